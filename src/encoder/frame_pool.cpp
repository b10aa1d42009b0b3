#include "encoder/frame_pool.h"

namespace zabrel {

frame_pool::frame_pool(const encoder_options& options, const sfb_table& table, int channels,
                       const psycho_result& thresholds, int workers)
    : channels_(channels), centroids_(options.vbr_enabled),
      slots_(static_cast<size_t>(workers) * slots_per_worker + 1) {
  workers_.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    workers_.push_back(std::make_unique<worker>(options, table, channels, thresholds));
  }
  try {
    for (auto& w : workers_) w->thread = std::thread([this, &w = *w] { run_worker(w); });
  } catch (...) {
    stop_workers();  // the threads started so far
    throw;
  }
}

frame_pool::~frame_pool() { stop_workers(); }

void frame_pool::stop_workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void frame_pool::fail_frame(int64_t index) {
  std::lock_guard lock(mutex_);
  for (auto& w : workers_) w->back.fail_frame(index);
}

void frame_pool::run_worker(worker& w) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || pending() > 0; });
    --idle_;
    if (stopping_) return;
    const bool code = next_code_ < next_decide_;
    const int64_t frame = code ? next_code_++ : next_filter_++;
    slot& s = slot_of(frame);
    // Tasks left for others: wake one (the calling thread wakes one per batch).
    const bool wake = idle_ > 0 && pending() > 0;
    lock.unlock();
    if (wake) work_.notify_one();
    if (code) {
      take_history_tail(frame);
      try {
        w.back.code_frame(s.record, s.bytes);
      } catch (...) {
        s.failure = std::current_exception();
      }
    } else {
      to_pcm(s.samples, w.pcm);
      w.filterbank.analysis_filterbank(w.pcm, s.subband);
      s.digest = digest_subbands(s.subband, channels_, centroids_);
      push_mdct_history(s.subband, channels_, s.record.history);  // slots 18..53 are this frame's
    }
    lock.lock();
    s.at = code ? stage::coded : stage::filtered;
    if (caller_waiting_) {
      caller_waiting_ = false;
      lock.unlock();
      done_.notify_one();
      lock.lock();
    }
  }
}

void frame_pool::take_history_tail(int64_t frame) {
  mdct_history& history = slot_of(frame).record.history;
  for (int ch = 0; ch < channels_; ++ch) {
    if (frame == 1) {
      for (int t = 0; t < 18; ++t) history[ch][t].fill(0.0);
    } else {
      const mdct_history& previous = slot_of(frame - 1).record.history;
      for (int t = 0; t < 18; ++t) history[ch][t] = previous[ch][36 + t];
    }
  }
}

void frame_pool::add_frame(const frame_samples& samples, front_end& front, frame_output& out) {
  std::unique_lock lock(mutex_);
  // After a front end's error only the frames before it are still to come.
  while (front_failure_ || next_in_ - next_out_ == size() - 1) advance(lock, front, out, true);
  slot& s = slot_of(next_in_);
  lock.unlock();
  s.samples = samples;  // a free slot: no worker reads it until it is counted in
  lock.lock();
  s.at = stage::filter;
  ++next_in_;
  hand_out(lock, false);
  advance(lock, front, out, false);
}

void frame_pool::flush(front_end& front, frame_output& out) {
  std::unique_lock lock(mutex_);
  while (next_out_ < next_in_) advance(lock, front, out, true);
}

void frame_pool::advance(std::unique_lock<std::mutex>& lock, front_end& front, frame_output& out,
                         bool wait) {
  bool moved = false;
  for (;;) {
    if (next_out_ < next_decide_ && slot_of(next_out_).at == stage::coded) {
      slot& s = slot_of(next_out_);
      if (s.failure) fail(lock, s.failure);
      lock.unlock();
      out.append(s.bytes.view(), s.record.counts);
      lock.lock();
      s.at = stage::free;
      ++next_out_;
      moved = true;
      continue;
    }
    if (front_failure_ && next_out_ == next_decide_) fail(lock, front_failure_);
    if (!front_failure_ && next_decide_ < next_in_ && slot_of(next_decide_).at == stage::filtered) {
      // The front end runs here, frame after frame; no worker touches a filtered slot.
      slot& s = slot_of(next_decide_);
      lock.unlock();
      try {
        front.decide(s.digest, s.record);
      } catch (...) {
        lock.lock();
        front_failure_ = std::current_exception();  // thrown once the frames before are out
        continue;
      }
      lock.lock();
      s.at = stage::code;
      ++next_decide_;
      hand_out(lock, false);
      moved = true;
      continue;
    }
    if (moved || !wait) return;
    caller_waiting_ = true;
    hand_out(lock, true);  // no task waits unannounced while this thread sleeps
    // A task that ended while hand_out had the lock released cleared the flag: look again.
    if (caller_waiting_) done_.wait(lock);
  }
}

void frame_pool::hand_out(std::unique_lock<std::mutex>& lock, bool now) {
  if (idle_ == 0) {
    unannounced_ = 0;  // every worker is busy and looks for tasks before it waits
    return;
  }
  if (++unannounced_ < batch && !now) return;
  unannounced_ = 0;
  lock.unlock();
  work_.notify_one();
  lock.lock();
}

void frame_pool::fail(std::unique_lock<std::mutex>& lock, std::exception_ptr failure) {
  // Tasks not yet claimed are dropped; those in hand end on their own and nothing reads them.
  next_code_ = next_decide_;
  next_filter_ = next_in_;
  lock.unlock();
  std::rethrow_exception(failure);
}

}  // namespace zabrel
