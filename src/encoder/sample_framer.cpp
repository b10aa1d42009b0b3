// SPDX-License-Identifier: MIT
#include "encoder/sample_framer.h"

#include <algorithm>

#include "common/constants.h"

namespace zabrel {

template <typename T>
std::size_t sample_framer::take_values(std::span<const T> values) {
  std::size_t used = 0;
  // The right value of a row whose left value came with the previous call.
  if (half_row_ && !values.empty() && row_ < rows_) {
    samples_[1][row_++] = to_signal(values[used++], clipped_);
    half_row_ = false;
  }
  // Whole rows in one pass.
  const auto channels = static_cast<std::size_t>(channels_);
  const std::size_t rows =
      std::min((values.size() - used) / channels, static_cast<std::size_t>(rows_ - row_));
  const T* in = values.data() + used;
  double* left = samples_[0].data() + row_;
  if (channels_ == 1) {
    for (std::size_t r = 0; r < rows; ++r) left[r] = to_signal(in[r], clipped_);
  } else {
    double* right = samples_[1].data() + row_;
    for (std::size_t r = 0; r < rows; ++r) {
      left[r] = to_signal(in[2 * r], clipped_);
      right[r] = to_signal(in[2 * r + 1], clipped_);
    }
  }
  row_ += static_cast<int>(rows);
  used += rows * channels;
  // A left value without its right one.
  if (channels_ == 2 && used < values.size() && row_ < rows_) {
    samples_[0][row_] = to_signal(values[used++], clipped_);
    half_row_ = true;
  }
  values_ += static_cast<int64_t>(used);
  return used;
}

template std::size_t sample_framer::take_values(std::span<const int16_t>);
template std::size_t sample_framer::take_values(std::span<const float>);
template std::size_t sample_framer::take_values(std::span<const double>);

void sample_framer::next_frame() {
  for (auto& column : samples_)
    std::copy(column.begin() + frame_samples_, column.begin() + rows_, column.begin());
  row_ = pcm_overlap;
}

void sample_framer::pad_with_zeros() {
  if (half_row_) {
    samples_[1][row_++] = 0.0;
    half_row_ = false;
  }
  for (auto& column : samples_) std::fill(column.begin() + row_, column.begin() + rows_, 0.0);
  row_ = rows_;
}

int64_t frame_count(int64_t values, int channels, const stream_geometry& geometry) {
  const int64_t bytes = 2 * values;
  const int64_t bytes_per_frame = int64_t{geometry.samples_per_frame} * channels * 2;
  int64_t count = bytes / bytes_per_frame;
  if (bytes % bytes_per_frame > pcm_overlap) ++count;
  return count;
}

}  // namespace zabrel
