#pragma once
// Cuts 16-bit samples into the sample buffer of each frame: frame k (from 1) holds samples
// (k - 1) * 1152 .. (k - 1) * 1152 + 1631 of each channel, so consecutive frames share 480.
// The buffer keeps the 16-bit values; to_pcm gives the filterbank's input, so that the
// conversion can run wherever the frame is filtered.

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>

#include "common/signal.h"

namespace zabrel {

// [channel 0..1][row 0..1631]: one frame's 16-bit samples in the rows of a pcm_buffer; channel
// 1 is 0 for one channel.
using frame_samples = std::array<std::array<int16_t, pcm_rows>, 2>;

// out = samples / 32768, value by value (exact).
void to_pcm(const frame_samples& samples, pcm_buffer& out);

class sample_framer {
 public:
  explicit sample_framer(int channels) : channels_(channels) {}

  // Takes values (interleaved left/right for two channels) from the front of `values` until the
  // frame's buffer is full or the values run out; returns how many it took. Channel 1 stays 0
  // for one channel.
  std::size_t take(std::span<const int16_t> values);

  bool frame_ready() const { return row_ == pcm_rows; }
  const frame_samples& samples() const { return samples_; }

  // After a ready frame: rows 0..479 take rows 1152..1631 and the next values fill row 480 on.
  void next_frame();

  // At the end of the input: a left value without its right one gets a right value of 0, and
  // every row not filled yet becomes 0, so that the frame is ready.
  void pad_with_zeros();

  // Values taken in all.
  int64_t values() const { return values_; }

 private:
  int channels_;
  frame_samples samples_{};
  int row_ = 0;           // the next row to fill
  bool half_row_ = false;  // the left value of row_ is in, its right one not yet
  int64_t values_ = 0;
};

// Frames that values 16-bit values of input give: whole frames of 1152 samples per channel,
// and one more for a remainder of over 480 bytes.
int64_t frame_count(int64_t values, int channels);

}  // namespace zabrel
