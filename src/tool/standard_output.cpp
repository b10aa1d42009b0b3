// SPDX-License-Identifier: MIT
#include "standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tool_error.h"
#include "wav_reader.h"

namespace zabrel {

// Sends a byte stream to a descriptor that is already open and, where possible, rewrites parts of
// it later. The constructor settles once whether rewriting is allowed and records where the stream
// began. append then advances the descriptor's own offset, while write_at goes through pwrite,
// which leaves that offset alone, so later appends still continue at the end. Failures throw
// through fail.
standard_output::standard_output(output_file::write_call write, int fd)
    : write_(write ? std::move(write) : output_file::write_call(::write)), fd_(fd) {
  struct stat st {};
  if (fstat(fd_, &st) != 0) fail(errno);
  const int flags = fcntl(fd_, F_GETFL);
  const off_t start = lseek(fd_, 0, SEEK_CUR);
  // pwrite on a descriptor opened with O_APPEND appends: such a file is written in order too.
  rewritable_ = S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 && start >= 0;
  if (rewritable_) start_ = start;
}

void standard_output::append(std::span<const uint8_t> bytes) {
  uint64_t written = 0;
  if (const int e = output_file::write_all(write_, fd_, bytes, written); e != 0) fail(e);
}

void standard_output::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!rewritable_) fail(ESPIPE);
  const uint8_t* next = bytes.data();
  size_t left = bytes.size();
  // Offsets count from start_: with a start of 100, offset 4 lands on byte 104 of the file.
  off_t at = static_cast<off_t>(start_ + static_cast<int64_t>(offset));
  while (left > 0) {
    const ssize_t written = pwrite(fd_, next, left, at);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // Zero bytes written sets no errno, and retrying could loop forever.
    if (written == 0) fail(EIO);
    next += written;
    at += written;
    left -= static_cast<size_t>(written);
  }
}

void standard_output::fail(int error_number) const {
  abort_file("Check output file! Suggestion: File may be in use.",
             io_error_record(error_number, output_file::unit, display_name), display_name,
             error_number);
}

}  // namespace zabrel
