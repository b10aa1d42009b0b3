// SPDX-License-Identifier: MIT
#include "encoder/frame_pool.h"

#include <signal.h>

#include <algorithm>
#include <bitset>
#include <new>
#include <system_error>

#include "encoder/thread_budget.h"

namespace zabrel {

frame_pool::frame_pool(front_end front, const encoder_options& options,
                       const stream_geometry& geometry, int channels, int workers)
    : front_(std::move(front)), options_(options), geometry_(&geometry),
      thresholds_(front_.thresholds()), channels_(channels),
      rows_(pcm_overlap + geometry.samples_per_frame), centroids_(front_.centroids()),
      own_(std::make_unique<worker>(-1)), wanted_(workers) {
  own_->make(options, geometry, channels, thresholds_);
  own_->made = true;
}

frame_pool::~frame_pool() {
  stop_workers();
  thread_budget::give_back(static_cast<int>(workers_.size()));
}

void frame_pool::start() {
  started_ = true;
  // As many workers as the process's budget grants and the system lets start; each one that
  // cannot be made (no memory for a stack, a limit of threads or processes) is one fewer, down
  // to none: the calling thread then does every task itself. The bytes are the same.
  const int granted = thread_budget::take(wanted_);
  ring_size_ = int64_t{std::max(granted, 1)} * runs_per_worker + 1;
  runs_ = std::make_unique_for_overwrite<run[]>(static_cast<size_t>(ring_size_));
  workers_.reserve(static_cast<size_t>(granted));
  // The workers take no signal: a thread inherits the mask of the thread that starts it, so
  // they are started with every signal blocked, and the program's signals reach its own
  // threads (which may block them around steps a handler must not interrupt).
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  for (int i = 0; i < granted; ++i) {
    try {
      if (thread_limit_ >= 0 && i >= thread_limit_) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      auto w = std::make_unique<worker>(i);
      worker& added = *w;
      {
        std::lock_guard lock(mutex_);
        workers_.push_back(std::move(w));
      }
      try {
        added.thread = std::thread([this, &added] { run_worker(added); });
      } catch (...) {
        std::lock_guard lock(mutex_);
        workers_.pop_back();
        throw;
      }
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  thread_budget::give_back(granted - static_cast<int>(workers_.size()));
}

void frame_pool::stop_workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    news_.fetch_add(1, std::memory_order_relaxed);
  }
  for (auto& w : workers_) w->wake.notify_one();
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void frame_pool::fail_frame(int64_t index) {
  std::lock_guard lock(mutex_);
  back_fault_ = index;
  for (auto& w : workers_) {
    if (w->made) w->back->fail_frame(index);  // else it takes back_fault_ once made
  }
  own_->back->fail_frame(index);
}

void frame_pool::fail_front_frame(int64_t index) {
  std::lock_guard lock(mutex_);
  front_.fail_frame(index);
}

void frame_pool::run_worker(worker& w) {
  w.make(options_, *geometry_, channels_, thresholds_);
  std::unique_lock lock(mutex_);
  w.back->fail_frame(back_fault_);
  w.made = true;
  for (;;) {
    if (stopping_) return;
    int64_t number = claim(w);
    if (number == 0 && !w.spun) {
      // Waking a sleeping thread costs the waker tens of microseconds on a virtual machine,
      // longer than the calling thread takes to cut a run: at the start of a stream, when the
      // workers outrun it, it would spend its time waking them. So a worker first watches for
      // a new task a little while; once per idle spell.
      w.spun = true;
      const uint64_t seen = news_.load(std::memory_order_relaxed);
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + watch_time;
      while (news_.load(std::memory_order_relaxed) == seen &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
      continue;
    }
    if (number == 0) {
      w.idle = true;
      w.wake.wait(lock, [&] { return stopping_ || w.task != 0; });
      w.idle = false;
      if (stopping_) return;
      number = w.task;
      w.task = 0;
    }
    w.spun = false;
    run_task(lock, w, number);
  }
}

void frame_pool::run_task(std::unique_lock<std::mutex>& lock, worker& w, int64_t number) {
  run& r = run_of(number);
  const bool filter = r.at == stage::filtering;
  lock.unlock();
  if (filter) {
    filter_run(w, r);
  } else {
    code_run(w, number);
  }
  lock.lock();
  if (filter) {
    r.at = stage::filtered;
    decide_ready(lock);
  } else {
    release_bands(w, number);
    r.at = stage::coded;
    // The calling thread waits for nothing but the run it appends next.
    if (number == next_out_) tell_caller(lock);
  }
}

void frame_pool::filter_run(worker& w, run& r) {
  for (int i = 0; i < r.count; ++i) {
    frame_slot& f = r.frames[static_cast<size_t>(i)];
    subband_samples& band = r.band(i);
    w.filterbank->analysis_filterbank(widen(f.samples, channels_, rows_, *w.widened), band);
    f.digest = digest_subbands(band, channels_, centroids_, geometry_->granules);
  }
}

void frame_pool::release_bands(worker& w, int64_t number) {
  for (int64_t& held : w.holds) {
    if (held == number) held = 0;
  }
}

void frame_pool::code_run(worker& w, int64_t number) {
  run& r = run_of(number);
  // The run's first transform overlaps the last frame of the run before, which stays in the
  // ring until this run is coded.
  if (r.first == 1) {
    w.back->start_at(nullptr);
  } else {
    const run& previous = run_of(number - 1);
    w.back->start_at(&previous.frames[static_cast<size_t>(previous.count - 1)].subband);
  }
  for (int i = 0; i < r.decided; ++i) {
    frame_slot& f = r.frames[static_cast<size_t>(i)];
    try {
      w.back->code_frame(r.band(i), f.record, f.bytes);
    } catch (...) {
      r.failure = std::current_exception();
      return;
    }
    r.coded = i + 1;
  }
}

void frame_pool::tell_caller(std::unique_lock<std::mutex>& lock) {
  if (!caller_waiting_) return;
  caller_waiting_ = false;
  lock.unlock();
  done_.notify_one();
  lock.lock();
}

void frame_pool::decide_ready(std::unique_lock<std::mutex>& lock) {
  if (deciding_) return;  // that thread looks at this run before it stops
  deciding_ = true;
  while (!front_failure_ && !failed_ && next_decide_ < next_in_ &&
         run_of(next_decide_).at == stage::filtered) {
    // No other thread touches a filtered run, nor front_ while deciding_ is set.
    run& r = run_of(next_decide_);
    lock.unlock();
    std::exception_ptr failure;
    int decided = 0;
    for (; decided < r.count; ++decided) {
      frame_slot& f = r.frames[static_cast<size_t>(decided)];
      try {
        front_.decide(f.digest, f.record);
      } catch (...) {
        failure = std::current_exception();
        break;
      }
    }
    lock.lock();
    r.decided = decided;
    if (decided > 0) r.at = stage::code;
    ++next_decide_;
    if (failure) {
      front_failure_ = failure;  // thrown once the frames before it are out
      failing_frame_ = r.first + decided;
      tell_caller(lock);
    }
    hand_out(lock);
  }
  deciding_ = false;
}

std::pair<int64_t, size_t> frame_pool::decided_waiting() const {
  int64_t oldest = 0;
  size_t waiting = 0;
  for (int64_t n = next_out_; n < next_decide_; ++n) {
    const run& r = run_of(n);
    if (r.at != stage::code || r.owner >= 0) continue;
    if (oldest == 0) oldest = n;
    ++waiting;
  }
  return {oldest, waiting};
}

std::pair<int64_t, int64_t> frame_pool::decided_for(int index) const {
  int64_t own = 0;
  int64_t shared = 0;
  for (int64_t n = next_out_; n < next_decide_ && (own == 0 || shared == 0); ++n) {
    const run& r = run_of(n);
    if (r.at != stage::code) continue;
    if (own == 0 && r.owner == index && index >= 0) own = n;
    if (shared == 0 && r.owner < 0) shared = n;
  }
  return {own, shared};
}

int64_t frame_pool::claim_code(int64_t number) {
  run_of(number).at = stage::coding;
  return number;
}

int64_t frame_pool::claim(worker& w) {
  if (stopping_ || failed_) return 0;
  const auto [own, shared] = decided_for(w.index);
  if (own != 0) return claim_code(own);
  if (shared != 0) return claim_code(shared);
  return claim_filter(w);
}

int64_t frame_pool::claim_for_caller() {
  if (const int64_t number = claim_filter(*own_); number != 0) return number;
  if (stopping_ || failed_) return 0;
  // A run takes this thread away from the output for a while: only when the workers have a run
  // each waiting besides.
  const auto [oldest, waiting] = decided_waiting();
  if (oldest == 0 || waiting <= workers_.size()) return 0;
  return claim_code(oldest);
}

int64_t frame_pool::claim_filter(worker& w) {
  if (stopping_ || failed_ || next_filter_ == next_in_) return 0;
  run& r = run_of(next_filter_);
  r.at = stage::filtering;
  r.owner = -1;
  r.own_bands = nullptr;
  if (w.index >= 0) {
    for (size_t i = 0; i < w.holds.size(); ++i) {
      if (w.holds[i] != 0) continue;
      w.holds[i] = next_filter_;
      r.owner = w.index;
      r.own_bands = w.bands[i].data();
      break;
    }
  }
  return next_filter_++;
}

void frame_pool::hand_out(std::unique_lock<std::mutex>& lock) {
  news_.fetch_add(1, std::memory_order_relaxed);  // for the workers watching for a task
  // Claimed under the lock, woken after it: a woken worker finds its task at once. There are
  // fewer workers than max_threads.
  std::bitset<encoder::max_threads> woken;
  // First each idle worker's own decided runs, which no other thread may take, then any task.
  for (size_t i = 0; i < workers_.size(); ++i) {
    worker& w = *workers_[i];
    if (!w.idle || w.task != 0) continue;
    const int64_t own = decided_for(w.index).first;
    if (own == 0) continue;
    w.task = claim_code(own);
    woken.set(i);
  }
  for (size_t i = 0; i < workers_.size(); ++i) {
    worker& w = *workers_[i];
    if (!w.idle || w.task != 0) continue;
    const int64_t number = claim(w);
    if (number == 0) break;  // no task left for any worker
    w.task = number;
    woken.set(i);
  }
  if (woken.none()) return;
  lock.unlock();
  for (size_t i = 0; i < workers_.size(); ++i) {
    if (woken.test(i)) workers_[i]->wake.notify_one();
  }
  lock.lock();
}

void frame_pool::publish(std::unique_lock<std::mutex>& lock) {
  run_of(next_in_).at = stage::filter;
  ++next_in_;
  filling_ = false;
  hand_out(lock);
}

void frame_pool::open_run() {
  run& r = run_of(next_in_);
  r.first = frames_in_ + 1;
  r.count = 0;
  r.decided = 0;
  r.coded = 0;
  r.appended = 0;
  r.failure = nullptr;
  r.at = stage::filling;
  filling_ = true;
  if (!r.used && channels_ == 1) {
    for (frame_slot& f : r.frames) f.samples.wide[1].fill(0.0);
  }
  r.used = true;
}

frame_input& frame_pool::next_samples(frame_output& out) {
  if (open_ != nullptr) return *open_;  // only this thread sets it
  if (!started_) start();
  std::unique_lock lock(mutex_);
  // After a front end's error only the frames before it are still to come. A new run needs the
  // ring place of the run size() before it, free once the run after that one is coded.
  while (front_failure_ || (!filling_ && next_in_ - next_out_ >= size() - 1)) {
    advance(lock, out, true);
  }
  if (!filling_) open_run();
  run& r = run_of(next_in_);
  open_ = &r.frames[static_cast<size_t>(r.count)].samples;  // no worker reads a filling run
  return *open_;
}

void frame_pool::add_frame(frame_output& out) {
  std::unique_lock lock(mutex_);
  run& r = run_of(next_in_);  // the slot of next_samples() is its frame r.count
  open_ = nullptr;
  ++r.count;
  ++frames_in_;
  if (r.count == frames_per_run) publish(lock);
  advance(lock, out, false);
}

void frame_pool::flush(frame_output& out) {
  if (!started_) return;  // no frame taken
  std::unique_lock lock(mutex_);
  // A frame begun in the run handed over moves to the next run once this one is out.
  const frame_input* begun = nullptr;
  if (filling_ && run_of(next_in_).count > 0) {
    begun = open_;
    publish(lock);
  }
  while (frames_out_ < frames_in_) advance(lock, out, true);
  if (begun != nullptr) {
    // Every run is out, so the ring has room; the run handed over keeps its samples until the
    // next one is coded.
    open_run();
    open_ = &run_of(next_in_).frames[0].samples;
    *open_ = *begun;
  }
}

void frame_pool::advance(std::unique_lock<std::mutex>& lock, frame_output& out, bool wait) {
  bool moved = false;
  for (;;) {
    if (next_out_ < next_in_ && run_of(next_out_).at == stage::coded) {
      run& r = run_of(next_out_);
      if (r.appended < r.coded) {
        // A coded run is the calling thread's alone until it is appended.
        lock.unlock();
        for (; r.appended < r.coded; ++r.appended) {
          const frame_slot& f = r.frames[static_cast<size_t>(r.appended)];
          out.append(f.bytes.view(), f.record.counts);
          ++frames_out_;
        }
        lock.lock();
        moved = true;
      }
      if (r.failure) fail(lock, r.failure);
      if (r.appended == r.count) {
        ++next_out_;
        moved = true;
        continue;
      }
    }
    if (front_failure_ && frames_out_ + 1 == failing_frame_) fail(lock, front_failure_);
    if (moved || !wait) return;
    if (const int64_t number = claim_for_caller(); number != 0) {
      run_task(lock, *own_, number);  // rather than wait, this thread takes a task itself
      continue;
    }
    caller_waiting_ = true;
    done_.wait(lock);
    caller_waiting_ = false;
  }
}

void frame_pool::fail(std::unique_lock<std::mutex>& lock, std::exception_ptr failure) {
  // Tasks not yet claimed are dropped; those in hand end on their own and nothing reads them.
  failed_ = true;
  lock.unlock();
  std::rethrow_exception(failure);
}

}  // namespace zabrel
