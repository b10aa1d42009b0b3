// SPDX-License-Identifier: MIT
#pragma once
// The MP3 on standard output (the output name "-"): written as the frames come, straight to the
// descriptor, so that a reader of a pipe gets each delivery at once.
//
// A regular file opened without O_APPEND (zabrel song - > song.mp3) can be rewritten: write_at
// writes at offset bytes from where the stream began, as into a named output. A pipe, a
// terminal, a socket or an appending file cannot. Nothing makes it safe as a named output is
// (no temporary file): a failed write leaves what was written before it.

#include <cstdint>
#include <span>
#include <string>

#include "output_file.h"

namespace zabrel {

class standard_output {
 public:
  static constexpr const char* display_name = "standard output";  // in the error lines

  // Descriptor 1 (another one for tests), written with write (or the given call).
  explicit standard_output(output_file::write_call write = {}, int fd = 1);

  // Writes all of bytes (short writes continued, EINTR retried). Throws error (input_output),
  // as a named output's failed write does, naming "standard output": a closed pipe (EPIPE) or
  // descriptor (EBADF), a full device.
  void append(std::span<const uint8_t> bytes);
  // Only where rewritable(); the same failure.
  void write_at(uint64_t offset, std::span<const uint8_t> bytes);
  bool rewritable() const { return rewritable_; }

 private:
  [[noreturn]] void fail(int error_number) const;

  output_file::write_call write_;
  int fd_;
  bool rewritable_ = false;
  int64_t start_ = 0;  // the descriptor's offset where the stream began
};

}  // namespace zabrel
