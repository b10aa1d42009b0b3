// SPDX-License-Identifier: MIT
#pragma once
// The input: a file or standard input, read by the WAV reader (16-bit PCM, mono or stereo: its
// console lines and messages) or, for every other format, by libsndfile.
//
// The WAV reader first walks the header without printing anything. When it accepts the header
// it walks it again, printing its lines as always. When it refuses it, libsndfile is tried on
// the same bytes (a stream keeps what was read, see input_stream); when libsndfile cannot read
// them either, the WAV reader's walk runs again with its lines and its refusal, as always. So no
// line of one reader is left open when the other takes over.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zabrel {

class console;

struct input_format {
  int channels = 0;
  int sample_rate = 0;
  // Samples come through read(std::span<double>) at full scale +-1.0 (more than 16 bits, or
  // float); else through read(std::span<int16_t>).
  bool wide = false;
  // The samples' size counted as 16-bit values (the WAV reader: its data size), for the play
  // time and the progress line; -1 when it is not known before the end (a stream whose header
  // gives no length).
  int64_t data_size = -1;
  int64_t bytes_per_second = 0;  // divides data_size for the play time (0: 0:00:00)
};

class input_source {
 public:
  virtual ~input_source() = default;
  const input_format& format() const { return format_; }
  // Up to out.size() values, interleaved; 0 once the samples have ended. Each source fills the
  // type that format().wide names; the other gives 0. Ask for at least one value a channel.
  virtual std::size_t read(std::span<int16_t> out) = 0;
  virtual std::size_t read(std::span<double> out) = 0;

 protected:
  input_format format_;
};

// The file at path, or standard input. Prints the format line, leaving the console line open as
// the WAV reader always has. Throws error (input_output) with the WAV reader's messages for a
// file that neither reader takes, and for a channel count other than 1 or 2 ("6 channels: only
// mono and stereo can be encoded").
std::unique_ptr<input_source> open_input_file(const std::string& path, console& out);
std::unique_ptr<input_source> open_standard_input(console& out);
// The same for an open descriptor (standard input's is STDIN_FILENO), read from its present
// offset; fd is not closed.
std::unique_ptr<input_source> open_input_descriptor(int fd, console& out);

// " Playtime  h: m: s" from the data size, or " Playtime unknown" when it is not known.
void print_play_time(const input_format& format, console& out);

}  // namespace zabrel
