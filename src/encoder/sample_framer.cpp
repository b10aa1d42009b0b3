#include "encoder/sample_framer.h"

#include <algorithm>

#include "common/constants.h"

namespace zabrel {

std::size_t sample_framer::take(std::span<const int16_t> values) {
  std::size_t used = 0;
  while (used < values.size() && row_ < pcm_rows) {
    const double v = values[used++] / 32768.0;
    if (channels_ == 1) {
      pcm_[0][row_++] = v;
    } else if (!half_row_) {
      pcm_[0][row_] = v;
      half_row_ = true;
    } else {
      pcm_[1][row_++] = v;
      half_row_ = false;
    }
  }
  values_ += static_cast<int64_t>(used);
  return used;
}

void sample_framer::next_frame() {
  for (auto& column : pcm_)
    std::copy(column.begin() + samples_per_frame, column.end(), column.begin());
  row_ = pcm_overlap;
}

void sample_framer::pad_with_zeros() {
  if (half_row_) {
    pcm_[1][row_++] = 0.0;
    half_row_ = false;
  }
  for (auto& column : pcm_) std::fill(column.begin() + row_, column.end(), 0.0);
  row_ = pcm_rows;
}

int64_t frame_count(int64_t values, int channels) {
  const int64_t bytes = 2 * values;
  const int64_t bytes_per_frame = int64_t{samples_per_frame} * channels * 2;
  int64_t count = bytes / bytes_per_frame;
  if (bytes % bytes_per_frame > pcm_overlap) ++count;
  return count;
}

}  // namespace zabrel
