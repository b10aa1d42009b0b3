// SPDX-License-Identifier: MIT
#pragma once
// The input's bytes over a file descriptor, for the readers that look at its start before one of
// them takes it: a regular file seeks; a pipe, a FIFO or a terminal keeps what has been read of
// it, so that a reader can start again from the first byte after another one has looked.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_handle.h"

namespace zabrel {

class input_stream {
 public:
  // Reads descriptor fd, from its present offset (a regular file) or the next byte (a stream).
  // owner, when given, is the stream that owns fd: it is closed with this object and never read.
  // name is how failures name the input ("-" for standard input).
  input_stream(int fd, file_handle owner = {}, std::string name = "-");
  ~input_stream();
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;

  bool seekable() const { return seekable_; }
  // Bytes from the start to the end; -1 for a stream.
  int64_t size() const { return size_; }
  int64_t tell() const { return position_; }

  // Up to count bytes; fewer only at the end or on an error (errno set; see failed()).
  size_t read(void* to, size_t count);
  // Moves to byte `to`: anywhere in a regular file, in a stream anywhere in what is kept and
  // forward (reading on). False where that cannot be done.
  bool seek(int64_t to);
  // A stream keeps every byte it reads until release(); after it, what lies before the position
  // is dropped and seeking back there fails. Bounds the memory once a reader has taken over.
  void release();
  bool failed() const { return error_ != 0; }
  int error_number() const { return error_; }
  const std::string& name() const { return name_; }

  // A stdio stream reading from the present position, for readers written on stdio; it reads
  // through this object (which must outlive it) and closing it leaves the descriptor open.
  file_handle stdio_view();

 private:
  size_t read_descriptor(unsigned char* to, size_t count);

  int fd_;
  file_handle owner_;
  std::string name_;
  bool seekable_ = false;
  int64_t base_ = 0;        // a regular file's offset at the start
  int64_t size_ = -1;
  int64_t position_ = 0;    // bytes from the start
  int error_ = 0;
  std::vector<unsigned char> kept_;  // a stream's bytes from kept_start_ on
  int64_t kept_start_ = 0;
  bool keep_ = true;
};

}  // namespace zabrel
