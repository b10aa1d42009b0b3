// SPDX-License-Identifier: MIT
#pragma once
// The library's own tests reach into an encoder through this.

#include <cstdint>

#include <zabrel/encoder.h>
#include <zabrel/zabrel.h>

namespace zabrel {

struct encoder_access {
  // Coding frame `index` (from 1) stops with " error : injected fault ".
  static void fail_frame(encoder& e, std::int64_t index);
  // The same in the front end, which decides frame after frame (and, with threads, runs ahead
  // of the frames being coded).
  static void fail_front_frame(encoder& e, std::int64_t index);
  // The encoder behind a C interface handle.
  static encoder& of(zabrel_encoder* handle);
  // Before the first frame: starting a worker thread fails, as when the system refuses one,
  // once `count` have started.
  static void limit_threads(encoder& e, int count);
  // The worker threads started (besides the calling one); 0 on one thread.
  static int workers(const encoder& e);
};

}  // namespace zabrel
