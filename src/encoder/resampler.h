// SPDX-License-Identifier: MIT
#pragma once
// The input's sampling rate to the coded one, with libsoxr (very high quality, one thread),
// before the sample framer. The input is cut into blocks of a fixed size and each block is
// handed to libsoxr in the same calls whatever the pieces it came in, so that the output
// depends on nothing but the samples.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zabrel {

// The nine rates a stream is coded at, ascending: MPEG-2.5 (8000, 11025, 12000), MPEG-2 (16000,
// 22050, 24000) and MPEG-1 (32000, 44100, 48000).
inline constexpr std::array<int, 9> coded_rates = {8000,  11025, 12000, 16000, 22050,
                                                   24000, 32000, 44100, 48000};
bool is_coded_rate(int rate);

// The rate a stream of input_rate Hz is coded at: forced (one of the nine) when not 0; else a
// coded rate as it is; from 8000 to 48000 Hz the nearest coded rate (by the difference in Hz;
// halfway between two, such as 14000 or 46050, the higher, which keeps the input's band); above
// 48000 44100 for multiples of 11025 and 48000 for the others.
int coded_rate_for(int input_rate, int forced);

// Whether this build resamples (it was built with libsoxr).
bool resampling_available() noexcept;

class resampler {
 public:
  // Throws error (internal) when libsoxr refuses; only where resampling_available().
  resampler(int input_rate, int output_rate, int channels);
  ~resampler();
  resampler(const resampler&) = delete;
  resampler& operator=(const resampler&) = delete;

  // Takes values (interleaved) into the block as the framer would (to_signal: clipped and
  // counted in clipped) until the block is full or the values run out; returns how many.
  std::size_t take(std::span<const int16_t> values, int64_t& clipped);
  std::size_t take(std::span<const float> values, int64_t& clipped);
  std::size_t take(std::span<const double> values, int64_t& clipped);
  bool block_full() const { return filled_ == block_.size(); }

  // No more input comes: the block as it is (a left value without its right one gets a right
  // value of 0), then the resampler's tail.
  void end();

  // After block_full() or end(): the next piece of output (interleaved values); empty once the
  // block is used up, or after end() once the output is complete. The piece stays valid until
  // the next call.
  std::span<const double> output();

  // Output samples per channel that input_samples samples per channel give in all: libsoxr's
  // own count, input_samples / (input_rate / output_rate) + 0.5 rounded down, in doubles.
  static int64_t output_samples(int64_t input_samples, int input_rate, int output_rate);

 private:
  template <typename T>
  std::size_t take_values(std::span<const T> values, int64_t& clipped);

  struct engine;
  std::unique_ptr<engine> engine_;
  int channels_;
  std::vector<double> block_;    // input values, interleaved
  std::size_t filled_ = 0;       // values in block_
  std::size_t used_ = 0;         // values of block_ taken by libsoxr
  std::vector<double> piece_;    // output values, interleaved
  bool ending_ = false;          // end() was called
  bool done_ = false;            // the tail is out
};

}  // namespace zabrel
