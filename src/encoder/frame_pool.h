// SPDX-License-Identifier: MIT
#pragma once
// Frames coded by worker threads. The calling thread hands in each frame's samples and takes
// the coded frames; the threads run each frame's filterbank (a pure function of the frame's
// samples), the front end (whichever thread filtered the run next in order runs it, one at a
// time) and the back end. Frames travel in runs of a few consecutive frames, one hand-over per
// run instead of one per frame, and a run's back end codes its frames one after the other. A
// worker filters a run into its own arrays and codes it itself, so that the run's subband
// signal stays in that core's cache and no other core writes or reads it (the run's last frame
// excepted, which the next run's first transform reads from the ring). The calling thread is
// one of the threads: rather than wait, it filters runs itself (into the ring, for any thread
// to code), and codes one when the workers have more than a run each waiting. Each thread owns
// its filterbank and back end, with their work arrays (a worker makes them on its own thread);
// the runs in flight live in a fixed ring, a few per worker, so memory does not grow with the
// input and the frame loop allocates nothing. Frames are appended and their counters added
// strictly in frame order.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <zabrel/encoder.h>

#include "common/options.h"
#include "common/stream_geometry.h"
#include "common/signal.h"
#include "encoder/frame_pipeline.h"
#include "encoder/sample_framer.h"
#include "psycho/subband_digest.h"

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
  // Consecutive frames in a run.
  static constexpr int frames_per_run = 4;
  // Runs in flight per worker.
  static constexpr int runs_per_worker = 3;
  // Runs a worker can hold filtered into its own arrays, waiting to be coded by it.
  static constexpr int own_runs = 2;

  // front: the run's front end, before its first frame; workers: the threads wanted besides
  // the calling one (at least 1). They start with the first frame, as many as the process's
  // thread budget grants and the system lets start (see thread_budget.h), down to none; the ring
  // of runs is made then too.
  frame_pool(front_end front, const encoder_options& options, const stream_geometry& geometry,
             int channels, int workers);
  ~frame_pool();  // each worker ends the task in hand and is joined; the budget gets them back
  frame_pool(const frame_pool&) = delete;
  frame_pool& operator=(const frame_pool&) = delete;

  // The ring slot the next frame's samples are cut into (by the sample framer), so that they
  // are written where the frame is coded from: opens a run when none is being filled, waiting
  // while every run of the ring is in use (appending every earlier frame that is done). The
  // same slot until add_frame takes the frame; no other thread reads it before. Ask again
  // before each write: a flush moves a frame begun in the run it hands over to the next run.
  frame_input& next_samples(frame_output& out);

  // Takes the frame cut into next_samples() and appends every earlier frame that is done.
  void add_frame(frame_output& out);

  // Waits for every frame taken and appends them.
  void flush(frame_output& out);

  // On an error in frame k (its front end or back end), every frame before k is appended first,
  // then the error is thrown; if an earlier frame fails too, its error is thrown instead. The
  // frames after k are dropped and the pool takes no more frames.

  // Test seams of every back end and of the front end.
  void fail_frame(int64_t index);
  void fail_front_frame(int64_t index);
  // Test seam: starting a thread fails (as std::thread does when the system refuses) once
  // `count` workers have started; before the first frame.
  void limit_threads(int count) { thread_limit_ = count; }
  // Workers started (0 before the first frame).
  int workers() const { return static_cast<int>(workers_.size()); }

 private:
  // filling: the calling thread adds frames, writing their samples in place; filter: waits for
  // a thread; filtering; filtered: waits for the front end; code: decided, waits for a thread;
  // coding; coded: waits to be appended; free again once the next run has been coded (its first
  // frame's transform reads this run's last frame).
  enum class stage { free, filling, filter, filtering, filtered, code, coding, coded };

  // The samples and the subband signal are not zeroed when the ring is made: each is written
  // before it is read, so its pages are first touched by the thread that writes them, not all
  // at once by the calling thread at the first frame. Channel 1 of one-channel input's wide
  // samples, which the framer leaves as it is, is zeroed once when the ring place is first used.
  struct frame_slot {
    frame_input samples;
    subband_samples subband;
    subband_digest digest{};
    frame_record record{};
    frame_bytes bytes{};
  };

  struct run {
    std::array<frame_slot, frames_per_run> frames;
    int64_t first = 0;   // the number of its first frame (from 1)
    int count = 0;       // frames taken
    int decided = 0;     // frames decided: all of them, unless the front end failed in this run
    int coded = 0;       // frames coded; with failure, the failing frame is frames[coded]
    int appended = 0;    // frames appended
    std::exception_ptr failure;  // the back end's error
    stage at = stage::free;
    // The worker whose own arrays hold the subband signal of every frame but the last (-1:
    // all of it is in the ring, and any thread may code the run), and those arrays. The last
    // frame's is always in the ring: the next run's first transform reads it.
    int owner = -1;
    subband_samples* own_bands = nullptr;
    bool used = false;  // the ring place has held a run
    // Frame i's subband signal.
    subband_samples& band(int i) {
      if (own_bands != nullptr && i < count - 1) return own_bands[i];
      return frames[static_cast<size_t>(i)].subband;
    }
  };

  // A worker's arrays for the subband signal of the runs it filters and then codes itself: they
  // stay in its core's cache between the two, and no other core writes them.
  using own_band_set = std::array<subband_samples, frames_per_run - 1>;

  // A thread's filterbank and back end. A pool worker makes them on its own thread, in parallel
  // with the others and in its own core's cache (make), before it takes a task.
  struct worker {
    explicit worker(int number) : index(number) {}
    void make(const encoder_options& options, const stream_geometry& geometry, int channels,
              const psycho_result& thresholds) {
      filterbank.emplace(options.simd_enabled, subband_lines * geometry.granules);
      back.emplace(options, geometry, channels, thresholds);
      widened = std::make_unique<frame_samples>();  // zeros: rows and channels widen leaves
    }
    std::optional<polyphase_filterbank> filterbank;
    std::unique_ptr<frame_samples> widened;  // a packed frame as the filterbank takes it
    std::optional<back_end> back;
    bool made = false;        // filterbank and back end are there
    int index;                // its place in workers_ (-1: the calling thread)
    std::array<own_band_set, own_runs> bands;   // written before they are read
    std::array<int64_t, own_runs> holds{};      // the run each set of bands holds (0: none)
    std::condition_variable wake;
    bool idle = false;        // waits for `task`
    bool spun = false;        // has watched for a task since its last one
    int64_t task = 0;         // the run handed to it while idle (0: none)
    std::thread thread;
  };

  // Run numbers count from 1; run r lives in ring place (r - 1) % size.
  run& run_of(int64_t r) { return runs_[static_cast<size_t>((r - 1) % size())]; }
  const run& run_of(int64_t r) const { return runs_[static_cast<size_t>((r - 1) % size())]; }
  int64_t size() const { return ring_size_; }

  void run_worker(worker& w);
  // Runs the claimed run's task (its filterbank or its back end) with w's work arrays, then
  // moves the run on: the front end for a filtered run, the calling thread told of a coded one.
  void run_task(std::unique_lock<std::mutex>& lock, worker& w, int64_t number);
  void filter_run(worker& w, run& r);
  // After coding run `number`: frees the bands w holds for it.
  static void release_bands(worker& w, int64_t number);
  void code_run(worker& w, int64_t number);
  // Claims the run a worker should take next (0: none): the oldest decided run whose bands it
  // holds, else the oldest decided run any thread may code, else the oldest run waiting for its
  // filterbank.
  int64_t claim(worker& w);
  // The oldest decided run any thread may code, waiting for one (0: none), and how many wait.
  std::pair<int64_t, size_t> decided_waiting() const;
  // The oldest decided run waiting whose bands worker `index` holds, and the oldest any thread
  // may code (0: none).
  std::pair<int64_t, int64_t> decided_for(int index) const;
  int64_t claim_code(int64_t number);  // returns number
  // Claims the oldest run waiting for its filterbank (0: none), for w: into a free set of w's own
  // bands if there is one (only a pool worker's).
  int64_t claim_filter(worker& w);
  // Claims the calling thread's task (0: none): a run to filter, else the oldest decided run
  // when more runs wait than there are workers.
  int64_t claim_for_caller();
  // Hands tasks to idle workers while there are any.
  void hand_out(std::unique_lock<std::mutex>& lock);
  // Hands the filling run to the workers.
  void publish(std::unique_lock<std::mutex>& lock);
  // Makes run next_in_ the filling one, with no frames yet.
  void open_run();
  // After a run was filtered: runs the front end over the filtered runs next in order, unless
  // another thread is at it.
  void decide_ready(std::unique_lock<std::mutex>& lock);
  // Wakes the calling thread if it waits.
  void tell_caller(std::unique_lock<std::mutex>& lock);
  // Appends what is ready; with wait, until something was, taking tasks itself rather than
  // sleeping.
  void advance(std::unique_lock<std::mutex>& lock, frame_output& out, bool wait);
  [[noreturn]] void fail(std::unique_lock<std::mutex>& lock, std::exception_ptr failure);
  void stop_workers();
  void start();  // the workers and the ring, at the first frame

  front_end front_;
  encoder_options options_;    // what the workers are made from
  const stream_geometry* geometry_;  // constant, built once
  psycho_result thresholds_;
  bool deciding_ = false;  // a thread runs front_
  int channels_;
  int rows_;  // of a frame's samples: 480 + the samples per frame
  bool centroids_;  // the front end reads the centroids of the frames' digests
  // The calling thread's own filterbank and back end: it takes tasks while it would wait.
  std::unique_ptr<worker> own_;
  int wanted_;                  // workers asked for
  bool started_ = false;        // the first frame has come: workers and ring made
  int thread_limit_ = -1;       // the test seam's thread count (-1: none)
  int64_t back_fault_ = 0;      // the back ends' test seam, for workers made later
  std::unique_ptr<run[]> runs_;  // the ring, made at the first frame
  int64_t ring_size_ = 0;
  std::vector<std::unique_ptr<worker>> workers_;
  std::mutex mutex_;
  std::condition_variable done_;  // the calling thread waits for a finished task
  // Run numbers, each at or after the next: runs before next_out_ are appended; before
  // next_decide_ decided; before next_filter_ claimed for their filterbank; before next_in_
  // handed to the workers; next_in_ is the run being filled.
  int64_t next_out_ = 1;
  int64_t next_decide_ = 1;
  int64_t next_filter_ = 1;
  int64_t next_in_ = 1;
  bool filling_ = false;           // run next_in_ is open for frames
  frame_input* open_ = nullptr;  // the slot of next_samples(), in run next_in_
  int64_t frames_in_ = 0;          // frames taken
  int64_t frames_out_ = 0;         // frames appended
  bool caller_waiting_ = false;    // the calling thread waits for a finished task
  // Bumped under the lock whenever a task may have come (or the workers are to stop): a worker
  // out of tasks watches it for watch_time before it sleeps.
  std::atomic<uint64_t> news_{0};
  static constexpr std::chrono::microseconds watch_time{200};
  std::exception_ptr front_failure_;  // the front end's error
  int64_t failing_frame_ = 0;         // the frame of front_failure_
  bool failed_ = false;               // an error was thrown: no more tasks are handed out
  bool stopping_ = false;
};

}  // namespace zabrel
