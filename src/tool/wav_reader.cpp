// SPDX-License-Identifier: MIT
#include "wav_reader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "console.h"
#include "tool_error.h"

namespace zabrel {

namespace {

int32_t le32(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) |
                              (static_cast<uint32_t>(b[3]) << 24));
}

uint32_t le32_unsigned(const unsigned char* b) { return static_cast<uint32_t>(le32(b)); }

// A 16-bit signed field widened to 32 bits.
int32_t le16(const unsigned char* b) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}

bool tag_is(const unsigned char* b, std::string_view tag) {
  return std::memcmp(b, tag.data(), 4) == 0;
}

}  // namespace

std::string io_error_record(int32_t status, int32_t unit, const std::string& name) {
  std::string padded = name;
  if (padded.size() < 40) padded.resize(40, ' ');
  return format_records("(A, I3, A, I3, 2A)",
                        std::string_view(" I/O error "), int64_t{status},
                        std::string_view(" occuerred. file ="), int64_t{unit},
                        std::string_view(" file name "), std::string_view(padded))
      .front();
}

void wav_reader::open_input(const std::string& input_name) {
  const char* const check = "Check input file! Suggestion: Is file name correct?";
  std::error_code ec;
  // A directory opens as a stream on some platforms and fails only on the first read: refuse
  // it here with the error number of that read.
  if (std::filesystem::is_directory(input_name, ec))
    abort_file(check, io_error_record(EISDIR, input_unit, input_name), input_name, EISDIR);
  errno = 0;
  file_.reset(std::fopen(input_name.c_str(), "rb"));
  if (!file_) {
    const int error_number = errno;
    abort_file(check, io_error_record(error_number, input_unit, input_name), input_name,
               error_number);
  }
  const auto size = std::filesystem::file_size(input_name, ec);
  file_size_ = ec ? -1 : static_cast<int64_t>(size);
  name_ = input_name;
  position_ = 0;
  data_remaining_ = 0;
}

void wav_reader::attach_input(file_handle file, int64_t file_size) {
  file_ = std::move(file);
  file_size_ = file_size;
  position_ = 0;
  data_remaining_ = 0;
}

void wav_reader::rewind_input() {
  std::rewind(file_.get());
  position_ = 0;
  data_remaining_ = 0;
}

void wav_reader::close_input() { file_.reset(); }

bool wav_reader::read_bytes(void* to, size_t count) {
  const size_t got = std::fread(to, 1, count, file_.get());
  position_ += static_cast<int64_t>(got);
  return got == count;
}

bool wav_reader::skip_bytes(uint64_t count) {
  while (count > 0) {
    const size_t step = count < bytes_.size() ? static_cast<size_t>(count) : bytes_.size();
    if (!read_bytes(bytes_.data(), step)) return false;
    count -= step;
  }
  return true;
}

void wav_reader::read_wav_header(wav_format& format, console& out) {
  format = wav_format{};
  unsigned char b[8];
  if (!read_bytes(b, 8) || !tag_is(b, "RIFF")) {
    // Only a short read can leave the first tag matching; its size is then missing too, and
    // "WAVE" cannot follow.
    if (position_ >= 4 && tag_is(b, "RIFF")) {
      out.record_open(" MS RIFF ");
      out.list({});
      abort_run("This is not WAV file!");
    }
    abort_run("This is not MS-RIFF file!");
  }
  out.record_open(" MS RIFF ");
  format.riff_size = le32(b + 4);
  if (!read_bytes(b, 4) || !tag_is(b, "WAVE")) {
    out.list({});
    abort_run("This is not WAV file!");
  }
  out.record_open("WAV audio ");

  // The chunks after "WAVE": each a tag, a 32-bit unsigned size, the body and a pad byte when
  // the size is odd. Every chunk but the first "fmt " and the "data" after it is skipped.
  bool have_fmt = false;
  for (;;) {
    if (!read_bytes(b, 8)) {
      abort_run(have_fmt ? "Cannot find fact chunk nor data chunk!"
                                  : "Cannot find format chunk!");
    }
    const uint32_t size = le32_unsigned(b + 4);
    if (tag_is(b, "fmt ") && !have_fmt) {
      read_fmt_chunk(size, format, out);
      have_fmt = true;
      continue;
    }
    if (tag_is(b, "data")) {
      if (!have_fmt) abort_run("Cannot find format chunk!");
      int64_t bytes = size;
      if (file_size_ < 0 && (size == 0 || size == 0xFFFFFFFFu)) {
        // A stream's samples without a length: read to its end.
        format.data_size = -1;
        data_remaining_ = std::numeric_limits<int64_t>::max();
        return;
      }
      if (file_size_ >= 0 && (size == 0 || bytes > file_size_ - position_))
        bytes = file_size_ - position_;
      format.data_size = bytes;
      data_remaining_ = bytes;
      return;
    }
    if (!skip_bytes(static_cast<uint64_t>(size) + (size & 1u))) {
      abort_run(have_fmt ? "Cannot find fact chunk nor data chunk!"
                                  : "Cannot find format chunk!");
    }
  }
}

void wav_reader::read_fmt_chunk(uint32_t size, wav_format& format, console& out) {
  unsigned char b[16];
  // The whole body must be there, pad byte aside; of a longer chunk only the first 16 bytes
  // are read.
  if (size < 16 || !read_bytes(b, 16) || !skip_bytes(size - 16))
    abort_run("Cannot find format chunk!");
  // A missing pad byte leaves the next chunk header short, which the walk reports.
  if ((size & 1u) != 0) skip_bytes(1);
  format.fmt_size = static_cast<int32_t>(size);
  format.format_tag = le16(b);
  format.channels = le16(b + 2);
  format.samples_per_sec = le32(b + 4);
  format.avg_bytes_per_sec = le32(b + 8);
  format.block_align = le16(b + 12);
  format.bits_per_sample = le16(b + 14);

  if (format.format_tag != 1) abort_run("Unknown WAVE format!");
  if (format.bits_per_sample != 16) abort_run("Not 16bit data!");
  if (format.channels != 1 && format.channels != 2) {
    abort_run("Wave channel must be 1 or 2!",
                       format_records("(A, I1)", std::string_view(" Number of wave channels is "),
                                                 int64_t{format.channels})
                           .front());
  }
  out.formatted_open("(A, I3, A, I6, A)",
                     std::string_view(format.channels == 1 ? "Monoral" : "Stereo"),
                     int64_t{format.bits_per_sample}, std::string_view("bit Sampling rate"),
                     int64_t{format.samples_per_sec}, std::string_view("Hz "));
}

}  // namespace zabrel
