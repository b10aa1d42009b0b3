#pragma once
// The input file: opening, the RIFF/WAVE header walk, and the supply of samples into the
// sample buffer, one frame at a time.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/signal.h"
#include "tool/wav_format.h"

namespace zabrel {

class console;

// The console record of a failed open or read: " I/O error ", status (I3), " occuerred. file =",
// unit (I3), " file name ", then the name padded with blanks to 40 characters (a longer one whole).
std::string io_error_record(int32_t status, int32_t unit, const std::string& name);

class wav_reader {
 public:
  static constexpr int32_t input_unit = 10;  // identifies the input in the I/O error lines
  static constexpr int32_t maxbuff = 2304;   // words per read: 1152 samples of two channels

  // Opens input_name for reading. On failure: the " I/O error " line, then the abort
  // "Check input file! Suggestion: Is file name correct?" (a directory fails with EISDIR).
  void open_input(const std::string& input_name);
  void close_input();

  // Walks the chunks up to the first sample byte, fills format and prints the format line,
  // leaving that console line open. Aborts on a header that is not 16-bit PCM with one or two
  // channels.
  void read_wav_header(wav_format& format, console& out);

  // Rows first..first+n-1 (0-based) of pcm get the next n * ichannel sample words, scaled by
  // 2^-15: interleaved left/right for ichannel 2; for ichannel 1 channel 0 gets the words and
  // channel 1 gets 0.0. Reads stop at the end of the data chunk; a read that meets it keeps the
  // whole words it got and zero-fills the rest.
  void wav_get(pcm_buffer& pcm, int32_t first, int32_t n, int32_t ichannel);

  // Before the first frame: the first 480 samples of each channel into rows 1152..1631.
  void prime_pcm_buffer(pcm_buffer& pcm, int32_t channels);
  // Each frame: rows 0..479 take rows 1152..1631, rows 480..1631 the next 1152 samples (0.0
  // where the data has ended); both columns move whatever the channel count.
  void advance_pcm_buffer(pcm_buffer& pcm, int32_t channels);

 private:
  struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  bool read_bytes(void* to, size_t count);  // false when the file ends first
  bool skip_bytes(uint64_t count);
  void read_fmt_chunk(uint32_t size, wav_format& format, console& out);
  void read_sample_words(int32_t k);

  std::unique_ptr<std::FILE, file_closer> file_;
  int64_t file_size_ = -1;     // bytes in the file, -1 when unknown
  int64_t position_ = 0;       // bytes consumed so far
  int64_t data_remaining_ = 0; // bytes of the data chunk not yet read
  std::array<int16_t, maxbuff> words_{};
  std::array<unsigned char, 2 * maxbuff> bytes_{};
};

}  // namespace zabrel
