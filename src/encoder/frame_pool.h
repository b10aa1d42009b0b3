#pragma once
// Frames coded by worker threads. The calling thread hands in each frame's samples and runs the
// sequential front end; the workers run what depends on one frame alone: its filterbank (a pure
// function of the frame's samples) and its back end. Each worker owns its filterbank and back
// end, with their work arrays; the frames in flight live in a fixed ring of slots, a few per
// worker, so memory does not grow with the input and the frame loop allocates nothing. Frames
// are appended and their counters added strictly in frame order.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <zabrel/encoder.h>

#include "common/options.h"
#include "common/sfb_table.h"
#include "common/signal.h"
#include "encoder/frame_pipeline.h"
#include "encoder/sample_framer.h"

namespace zabrel {

// Where finished frames go, one call a frame, in frame order.
class frame_output {
 public:
  virtual void append(std::span<const uint8_t> frame, const statistics& counts) = 0;

 protected:
  ~frame_output() = default;
};

class frame_pool {
 public:
  // Slots for frames in flight per worker.
  static constexpr int slots_per_worker = 4;

  frame_pool(const encoder_options& options, const sfb_table& table, int channels,
             const psycho_result& thresholds, int workers);
  ~frame_pool();  // each worker ends the task in hand and is joined
  frame_pool(const frame_pool&) = delete;
  frame_pool& operator=(const frame_pool&) = delete;

  // Takes the next frame's samples (copied) and appends every earlier frame that is done.
  // Waits while every slot is in use.
  void add_frame(const frame_samples& samples, front_end& front, frame_output& out);

  // Waits for every frame taken and appends them.
  void flush(front_end& front, frame_output& out);

  // On an error in frame k (its front end or back end), every frame before k is appended first,
  // then the error is thrown; if an earlier frame fails too, its error is thrown instead. The
  // frames after k are dropped and the pool takes no more frames.

  // Test seam of every worker's back end.
  void fail_frame(int64_t index);

 private:
  enum class stage { free, filter, filtered, code, coded };

  struct slot {
    frame_samples samples{};
    subband_samples subband{};
    subband_digest digest{};
    frame_record record{};
    frame_bytes bytes{};
    std::exception_ptr failure;
    stage at = stage::free;
  };

  struct worker {
    worker(const encoder_options& options, const sfb_table& table, int channels,
           const psycho_result& thresholds)
        : filterbank(options.simd_enabled), back(options, table, channels, thresholds) {}
    pcm_buffer pcm{};
    polyphase_filterbank filterbank;
    back_end back;
    std::thread thread;
  };

  // The first 18 slots of a frame's signal history are the last 18 of the frame before.
  void take_history_tail(int64_t frame);
  slot& slot_of(int64_t frame) { return slots_[static_cast<size_t>((frame - 1) % size())]; }
  int64_t size() const { return static_cast<int64_t>(slots_.size()); }
  void run_worker(worker& w);
  // Decides and appends what is ready; with wait, first waits until something is.
  void advance(std::unique_lock<std::mutex>& lock, front_end& front, frame_output& out, bool wait);
  [[noreturn]] void fail(std::unique_lock<std::mutex>& lock, std::exception_ptr failure);
  void stop_workers();
  // A task was added (or, with now, this thread is about to wait): wakes a worker once per
  // batch of tasks; a woken worker wakes the next while tasks remain.
  void hand_out(std::unique_lock<std::mutex>& lock, bool now);
  int64_t pending() const { return next_decide_ - next_code_ + next_in_ - next_filter_; }

  int channels_;
  bool centroids_;  // the front end reads the centroids of the frames' digests
  // A slot is in use from the frame's samples until the next frame is appended: the next
  // frame's back end reads the end of its signal history.
  std::vector<slot> slots_;
  std::vector<std::unique_ptr<worker>> workers_;
  std::mutex mutex_;
  std::condition_variable work_;  // workers wait for tasks
  std::condition_variable done_;  // the calling thread waits for finished tasks
  // Frame numbers (from 1), each counter at or after the next: frames before next_out_ are
  // appended; before next_decide_ decided; before next_in_ taken. Workers claim back-end tasks
  // from next_code_ (up to next_decide_) ahead of filterbank tasks from next_filter_ (up to
  // next_in_): the older frames first.
  int64_t next_out_ = 1;
  int64_t next_code_ = 1;
  int64_t next_decide_ = 1;
  int64_t next_filter_ = 1;
  int64_t next_in_ = 1;
  static constexpr int batch = 4;  // tasks per wake-up from the calling thread
  int unannounced_ = 0;            // tasks added since the last wake-up
  int idle_ = 0;                   // workers waiting for a task
  bool caller_waiting_ = false;    // the calling thread waits for a finished task
  std::exception_ptr front_failure_;  // the front end's error at frame next_decide_
  bool stopping_ = false;
};

}  // namespace zabrel
