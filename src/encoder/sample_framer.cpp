// SPDX-License-Identifier: MIT
#include "encoder/sample_framer.h"

#include <algorithm>

#include "common/constants.h"

namespace zabrel {

void sample_framer::begin(frame_samples& into) {
  if (carried_ != nullptr) {
    // Rows N..N + 479 of the finished frame; for the same buffer these do not overlap rows
    // 0..479, as N >= 576.
    for (int c = 0; c < channels_; ++c) {
      const auto& from = (*carried_)[static_cast<std::size_t>(c)];
      std::copy(from.begin() + frame_samples_, from.begin() + rows_,
                into[static_cast<std::size_t>(c)].begin());
    }
    carried_ = nullptr;
  } else if (current_ == nullptr) {
    // The first frame: its lead-in rows are zeros, whatever the buffer held.
    for (int c = 0; c < channels_; ++c) {
      auto& column = into[static_cast<std::size_t>(c)];
      std::fill(column.begin(), column.begin() + lead_in_, 0.0);
    }
  }
  current_ = &into;
}

template <typename T>
std::size_t sample_framer::take_values(std::span<const T> values, frame_samples& into) {
  begin(into);
  std::size_t used = 0;
  // The right value of a row whose left value came with the previous call.
  if (half_row_ && !values.empty() && row_ < rows_) {
    into[1][row_++] = to_signal(values[used++], clipped_);
    half_row_ = false;
  }
  // Whole rows in one pass.
  const auto channels = static_cast<std::size_t>(channels_);
  const std::size_t rows =
      std::min((values.size() - used) / channels, static_cast<std::size_t>(rows_ - row_));
  const T* in = values.data() + used;
  double* left = into[0].data() + row_;
  if (channels_ == 1) {
    for (std::size_t r = 0; r < rows; ++r) left[r] = to_signal(in[r], clipped_);
  } else {
    double* right = into[1].data() + row_;
    for (std::size_t r = 0; r < rows; ++r) {
      left[r] = to_signal(in[2 * r], clipped_);
      right[r] = to_signal(in[2 * r + 1], clipped_);
    }
  }
  row_ += static_cast<int>(rows);
  used += rows * channels;
  // A left value without its right one.
  if (channels_ == 2 && used < values.size() && row_ < rows_) {
    into[0][row_] = to_signal(values[used++], clipped_);
    half_row_ = true;
  }
  values_ += static_cast<int64_t>(used);
  return used;
}

template std::size_t sample_framer::take_values(std::span<const int16_t>, frame_samples&);
template std::size_t sample_framer::take_values(std::span<const float>, frame_samples&);
template std::size_t sample_framer::take_values(std::span<const double>, frame_samples&);

void sample_framer::next_frame() {
  carried_ = current_;
  row_ = pcm_overlap;
}

void sample_framer::pad_with_zeros(frame_samples& into) {
  begin(into);
  if (half_row_) {
    into[1][row_++] = 0.0;
    half_row_ = false;
  }
  for (int c = 0; c < channels_; ++c) {
    auto& column = into[static_cast<std::size_t>(c)];
    std::fill(column.begin() + row_, column.begin() + rows_, 0.0);
  }
  row_ = rows_;
}

int64_t frame_count(int64_t values, int channels, const stream_geometry& geometry) {
  const int64_t bytes = 2 * values;
  const int64_t bytes_per_frame = int64_t{geometry.samples_per_frame} * channels * 2;
  int64_t count = bytes / bytes_per_frame;
  const int64_t remainder = bytes % bytes_per_frame;
  if (geometry.lead_in > 0 ? remainder > 0 : remainder > pcm_overlap) ++count;
  return count;
}

}  // namespace zabrel
