// SPDX-License-Identifier: MIT
#pragma once
// The input file: opening, the RIFF/WAVE header walk, and the supply of its samples.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "file_handle.h"
#include "wav_format.h"

namespace zabrel {

class console;

// The console record of a failed open or read: " I/O error ", status (I3), " occuerred. file =",
// unit (I3), " file name ", then the name padded with blanks to 40 characters (a longer one whole).
std::string io_error_record(int32_t status, int32_t unit, const std::string& name);

class wav_reader {
 public:
  static constexpr int32_t input_unit = 10;  // identifies the input in the I/O error lines
  static constexpr int32_t maxbuff = 2304;   // words per step when skipping bytes

  // Opens input_name for reading. On failure: the " I/O error " line, then the abort
  // "Check input file! Suggestion: Is file name correct?" (a directory fails with EISDIR).
  void open_input(const std::string& input_name);
  // Reads an open stream instead: file_size is its length in bytes, -1 for a pipe or another
  // stream of unknown length.
  void attach_input(file_handle file, int64_t file_size);
  // Back to the first byte of a regular file, for a second walk of the header.
  void rewind_input();
  // Hands the open file over to another reader.
  file_handle release_input() { return std::move(file_); }
  // The file's length in bytes; -1 when it is not a regular file.
  int64_t file_size() const { return file_size_; }
  void close_input();

  // Walks the chunks up to the first sample byte, fills format and prints the format line,
  // leaving that console line open. Aborts on a header that is not 16-bit PCM with one or two
  // channels. A data size of 0 with bytes after it, as streaming writers leave it, is read like
  // 0xFFFFFFFF: to the real end of the file; in a stream of unknown length both sizes leave
  // the length unknown (data_size -1) and the samples are read to the end of the stream.
  void read_wav_header(wav_format& format, console& out);

  // Up to out.size() sample values, the 16-bit words of the data chunk in file order
  // (interleaved left/right for two channels); returns how many, 0 once the data has ended.
  // An odd last byte of the data gives one value of 0: it counts in the data size but is never
  // read as a sample.
  std::size_t read_samples(std::span<int16_t> out);

 private:
  bool read_bytes(void* to, size_t count);  // false when the file ends first
  bool skip_bytes(uint64_t count);
  void read_fmt_chunk(uint32_t size, wav_format& format, console& out);

  file_handle file_;
  std::string name_;           // the input's name, for the failures
  int64_t file_size_ = -1;     // bytes in the file, -1 when unknown
  int64_t position_ = 0;       // bytes consumed so far
  int64_t data_remaining_ = 0; // bytes of the data chunk not yet read
  std::array<unsigned char, 2 * maxbuff> bytes_{};
};

}  // namespace zabrel
