// SPDX-License-Identifier: MIT
#include "encoder/resampler.h"

#include <zabrel/encoder.h>

#include <algorithm>
#include <cstdlib>

#include "encoder/sample_framer.h"

#if ZABREL_SOXR
#include <soxr.h>
#endif

namespace zabrel {

namespace {

// Samples per channel of a block, and the room for output per libsoxr call.
constexpr std::size_t block_samples = 4096;
constexpr std::size_t piece_samples = 4096;

}  // namespace

bool is_coded_rate(int rate) {
  return std::find(coded_rates.begin(), coded_rates.end(), rate) != coded_rates.end();
}

int coded_rate_for(int input_rate, int forced) {
  if (forced != 0) return forced;
  // 88200 is 8 * 11025 and becomes 44100; 96000 leaves 7800 over and becomes 48000.
  if (input_rate > 48000) return input_rate % 11025 == 0 ? 44100 : 48000;
  int nearest = coded_rates.front();
  for (int rate : coded_rates) {  // ascending: a tie goes to the later, higher one
    // For 14000, both 12000 and 16000 are 2000 away, and <= lets 16000 replace 12000. An input
    // below 8000 keeps 8000.
    if (std::abs(rate - input_rate) <= std::abs(nearest - input_rate)) nearest = rate;
  }
  return nearest;
}

int64_t resampler::output_samples(int64_t input_samples, int input_rate, int output_rate) {
  const double io_ratio = static_cast<double>(input_rate) / static_cast<double>(output_rate);
  // 1000 samples from 48000 to 44100 Hz are 918.75, and with 0.5 added the cast gives 919.
  return static_cast<int64_t>(static_cast<double>(input_samples) / io_ratio + 0.5);
}

#if ZABREL_SOXR

bool resampling_available() noexcept { return true; }

struct resampler::engine {
  soxr_t soxr = nullptr;
  // The handle belongs to engine, so it is also released when the resampler's constructor throws
  // after soxr_create.
  ~engine() { soxr_delete(soxr); }
};

resampler::resampler(int input_rate, int output_rate, int channels)
    : engine_(std::make_unique<engine>()), channels_(channels),
      block_(block_samples * static_cast<std::size_t>(channels)),
      piece_(piece_samples * static_cast<std::size_t>(channels)) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // on the calling thread only
  soxr_error_t failure = nullptr;
  engine_->soxr = soxr_create(input_rate, output_rate, static_cast<unsigned>(channels), &failure,
                              &io, &quality, &runtime);
  if (failure != nullptr || engine_->soxr == nullptr) {
    throw error(error_kind::internal,
                std::string("libsoxr refused the resampler: ") + soxr_strerror(failure));
  }
}

// Feeds the block to libsoxr piece by piece, with used_ keeping the place between calls. The
// caller repeats the call until the span is empty; only then does a full block have room for take
// again.
std::span<const double> resampler::output() {
  const auto channels = static_cast<std::size_t>(channels_);
  for (;;) {
    if (done_) return {};
    const std::size_t left = (filled_ - used_) / channels;
    if (left == 0 && !ending_) {
      filled_ = 0;
      used_ = 0;
      return {};
    }
    std::size_t taken = 0;
    std::size_t made = 0;
    // With the block used up after end(), a null input tells libsoxr to flush its tail.
    const soxr_error_t failure =
        soxr_process(engine_->soxr, left == 0 ? nullptr : block_.data() + used_, left, &taken,
                     piece_.data(), piece_samples, &made);
    if (failure != nullptr) {
      throw error(error_kind::internal, std::string("libsoxr failed: ") + failure);
    }
    // libsoxr counts samples per channel, used_ counts values: 4096 taken in stereo move it by
    // 8192.
    used_ += taken * channels;
    if (made > 0) return std::span<const double>(piece_).first(made * channels);
    // With left at 0 this was a flushing call, and one without output means the tail is complete.
    // If input was taken but nothing came out yet, the loop hands over the rest.
    if (left == 0) {
      done_ = true;
    } else if (taken == 0) {
      throw error(error_kind::internal, "libsoxr took no input and gave no output");
    }
  }
}

#else

bool resampling_available() noexcept { return false; }

struct resampler::engine {};

resampler::resampler(int, int, int channels) : channels_(channels) {
  throw error(error_kind::internal, "resampling needs libsoxr");
}

std::span<const double> resampler::output() { return {}; }

#endif

// Defined here, where engine is a complete type, as unique_ptr needs to delete it.
resampler::~resampler() = default;

template <typename T>
std::size_t resampler::take_values(std::span<const T> values, int64_t& clipped) {
  // A full block gives n = 0; the caller then has to drain output() before the remaining values
  // fit.
  const std::size_t n = std::min(values.size(), block_.size() - filled_);
  double* to = block_.data() + filled_;
  for (std::size_t i = 0; i < n; ++i) to[i] = to_signal(values[i], clipped);
  filled_ += n;
  return n;
}

std::size_t resampler::take(std::span<const int16_t> values, int64_t& clipped) {
  return take_values(values, clipped);
}
std::size_t resampler::take(std::span<const float> values, int64_t& clipped) {
  return take_values(values, clipped);
}
std::size_t resampler::take(std::span<const double> values, int64_t& clipped) {
  return take_values(values, clipped);
}

void resampler::end() {
  // The block's size is a multiple of channels_, so an incomplete row leaves a place for this
  // value. Without it the division in output() would drop the left value.
  if (filled_ % static_cast<std::size_t>(channels_) != 0) block_[filled_++] = 0.0;
  ending_ = true;
}

}  // namespace zabrel
