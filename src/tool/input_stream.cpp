// SPDX-License-Identifier: MIT
#include "input_stream.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zabrel {

// Reads a descriptor as a stream whose offset 0 is where the descriptor stood at construction, and
// lets a pipe be rewound too. A regular file is really sought, relative to base_; anything else
// keeps the bytes it has read in kept_ until release(), and read serves them again after a seek
// back. The stdio view passes its reads through the same read and position.
input_stream::input_stream(int fd, file_handle owner, std::string name)
    : fd_(fd), owner_(std::move(owner)), name_(std::move(name)) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at >= 0) {
      seekable_ = true;
      base_ = at;
      size_ = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - at);
    }
  }
}

input_stream::~input_stream() = default;

// Goes on after short reads and interrupted calls, so fewer than count bytes means the end or an
// error, which error_ records.
size_t input_stream::read_descriptor(unsigned char* to, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd_, to + got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error_ = errno;
      break;
    }
  }
  return got;
}

size_t input_stream::read(void* to, size_t count) {
  auto* out = static_cast<unsigned char*>(to);
  if (seekable_) {
    const size_t got = read_descriptor(out, count);
    position_ += static_cast<int64_t>(got);
    return got;
  }
  size_t got = 0;
  const int64_t kept_end = kept_start_ + static_cast<int64_t>(kept_.size());
  if (position_ < kept_end) {
    const size_t from = static_cast<size_t>(position_ - kept_start_);
    got = std::min(count, kept_.size() - from);
    std::memcpy(out, kept_.data() + from, got);
    position_ += static_cast<int64_t>(got);
  }
  // Once released and read through, the buffer is freed; the swap gives back its memory, which
  // clear() would not.
  if (!keep_ && position_ >= kept_end && !kept_.empty()) {
    kept_start_ = kept_end;
    std::vector<unsigned char>().swap(kept_);
  }
  if (got == count) return got;
  const size_t fresh = read_descriptor(out + got, count - got);
  // Either way kept_start_ plus the buffer's size stays the offset the descriptor has reached.
  if (keep_) kept_.insert(kept_.end(), out + got, out + got + fresh);
  else kept_start_ += static_cast<int64_t>(fresh);
  position_ += static_cast<int64_t>(fresh);
  return got + fresh;
}

// Without a seekable file, going back works only as far as kept_start_, so it fails for bytes
// already dropped.
bool input_stream::seek(int64_t to) {
  if (to < 0) return false;
  if (seekable_) {
    if (::lseek(fd_, static_cast<off_t>(base_ + to), SEEK_SET) < 0) return false;
    position_ = to;
    return true;
  }
  const int64_t kept_end = kept_start_ + static_cast<int64_t>(kept_.size());
  if (to < kept_start_) return false;
  if (to <= kept_end) {
    position_ = to;
    return true;
  }
  // Forward past what has been read: read on and discard.
  position_ = kept_end;
  unsigned char skip[4096];
  while (position_ < to) {
    const size_t step = static_cast<size_t>(std::min<int64_t>(to - position_, sizeof skip));
    if (read(skip, step) != step) return false;
  }
  return true;
}

void input_stream::release() { keep_ = false; }

namespace {

ssize_t cookie_read(void* cookie, char* to, size_t count) {
  auto* in = static_cast<input_stream*>(cookie);
  const size_t got = in->read(to, count);
  // Bytes read before an error are delivered first; the next empty read reports it.
  if (got == 0 && in->failed()) {
    errno = in->error_number();
    return -1;
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

// No close function is set, so closing the view leaves the descriptor open. The view points to
// this object and must not outlive it.
file_handle input_stream::stdio_view() {
  cookie_io_functions_t io{};
  io.read = cookie_read;
  return file_handle(::fopencookie(this, "rb", io));
}

}  // namespace zabrel
