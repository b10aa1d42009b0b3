// SPDX-License-Identifier: MIT
#include "encoder/sample_framer.h"

#include <algorithm>

#include "common/constants.h"

namespace zabrel {

// Cuts interleaved input into frames of rows_ rows, where the last rows of one frame are repeated
// at the front of the next. Taking and padding both go through begin, which fills those front rows
// once per frame; new values then go in at row_, and half_row_ marks a stereo row still without
// its right value. A frame holds 16-bit values packed until another sample type arrives, when it
// is widened to doubles. Once a frame is full, next_frame must be called before more is taken, and
// the finished buffer must stay intact until begin has copied from it.
void sample_framer::begin(frame_input& into) {
  if (carried_ != nullptr) {
    // Rows N..N + 479 of the finished frame; for the same buffer these do not overlap rows
    // 0..479, as N >= 576.
    into.packed = carried_->packed;
    // The form is inherited, so after one frame has been widened the following ones are wide too,
    // even for 16-bit input.
    if (into.packed) {
      const auto& from = carried_->values;
      std::copy(from.begin() + frame_samples_ * channels_, from.begin() + rows_ * channels_,
                into.values.begin());
    } else {
      for (int c = 0; c < channels_; ++c) {
        const auto& from = carried_->wide[static_cast<std::size_t>(c)];
        std::copy(from.begin() + frame_samples_, from.begin() + rows_,
                  into.wide[static_cast<std::size_t>(c)].begin());
      }
    }
    // The copy must happen once per frame: in a reused buffer, a second one would read rows that
    // new values have since overwritten.
    carried_ = nullptr;
  } else if (current_ == nullptr) {
    // The first frame: its lead-in rows are zeros, whatever the buffer held.
    into.packed = true;
    std::fill(into.values.begin(), into.values.begin() + lead_in_ * channels_, int16_t{0});
  }
  current_ = &into;
}

void sample_framer::widen_current(frame_input& into) {
  // The whole rows in, then the left value of a half row.
  widen(into, channels_, row_, into.wide);
  if (half_row_) {
    into.wide[0][static_cast<std::size_t>(row_)] =
        to_signal(into.values[static_cast<std::size_t>(row_ * channels_)], clipped_);
  }
  // Cleared only after the widening, since widen converts nothing when the frame is not packed.
  into.packed = false;
}

std::size_t sample_framer::take(std::span<const int16_t> values, frame_input& into) {
  begin(into);
  if (!into.packed) return take_values(values, into);
  // The values as they came, from the next free place on.
  const auto at = static_cast<std::size_t>(row_ * channels_ + (half_row_ ? 1 : 0));
  const std::size_t used =
      std::min(values.size(), static_cast<std::size_t>(rows_ * channels_) - at);
  std::copy_n(values.begin(), used, into.values.begin() + static_cast<std::ptrdiff_t>(at));
  const std::size_t next = at + used;
  // In stereo, row_ 480 with a half row gives at = 961; 4 more values make next 965, which is row
  // 482 with its left value in.
  row_ = static_cast<int>(next) / channels_;
  half_row_ = static_cast<int>(next) % channels_ != 0;
  values_ += static_cast<int64_t>(used);
  return used;
}

template <typename T>
std::size_t sample_framer::take_values(std::span<const T> values, frame_input& into) {
  begin(into);
  if (into.packed) widen_current(into);
  auto& wide = into.wide;
  std::size_t used = 0;
  // The right value of a row whose left value came with the previous call.
  if (half_row_ && !values.empty() && row_ < rows_) {
    wide[1][row_++] = to_signal(values[used++], clipped_);
    half_row_ = false;
  }
  // Whole rows in one pass.
  const auto channels = static_cast<std::size_t>(channels_);
  // Limited by the input and by the room left in the frame; what does not fit stays with the
  // caller, who sees it from the returned count.
  const std::size_t rows =
      std::min((values.size() - used) / channels, static_cast<std::size_t>(rows_ - row_));
  const T* in = values.data() + used;
  double* left = wide[0].data() + row_;
  if (channels_ == 1) {
    for (std::size_t r = 0; r < rows; ++r) left[r] = to_signal(in[r], clipped_);
  } else {
    double* right = wide[1].data() + row_;
    for (std::size_t r = 0; r < rows; ++r) {
      left[r] = to_signal(in[2 * r], clipped_);
      right[r] = to_signal(in[2 * r + 1], clipped_);
    }
  }
  row_ += static_cast<int>(rows);
  used += rows * channels;
  // A left value without its right one.
  if (channels_ == 2 && used < values.size() && row_ < rows_) {
    wide[0][row_] = to_signal(values[used++], clipped_);
    half_row_ = true;
  }
  values_ += static_cast<int64_t>(used);
  return used;
}

template std::size_t sample_framer::take_values(std::span<const int16_t>, frame_input&);
template std::size_t sample_framer::take_values(std::span<const float>, frame_input&);
template std::size_t sample_framer::take_values(std::span<const double>, frame_input&);

// The next buffer is not known yet, so the copy is left to begin, and row_ already stands after
// the rows it will fill.
void sample_framer::next_frame() {
  carried_ = current_;
  row_ = pcm_overlap;
}

// Calls begin first, so that the carried rows are there even if no value came for this frame. The
// frame ends up full, and values_ does not count the padding.
void sample_framer::pad_with_zeros(frame_input& into) {
  begin(into);
  if (into.packed) {
    const auto at = static_cast<std::size_t>(row_ * channels_ + (half_row_ ? 1 : 0));
    std::fill(into.values.begin() + static_cast<std::ptrdiff_t>(at),
              into.values.begin() + rows_ * channels_, int16_t{0});
    half_row_ = false;
    row_ = rows_;
    return;
  }
  if (half_row_) {
    into.wide[1][row_++] = 0.0;
    half_row_ = false;
  }
  for (int c = 0; c < channels_; ++c) {
    auto& column = into.wide[static_cast<std::size_t>(c)];
    std::fill(column.begin() + row_, column.begin() + rows_, 0.0);
  }
  row_ = rows_;
}

// The caller must use the returned reference: work stays untouched when the frame is already wide.
// Otherwise -32768 becomes -1.0 and 16384 becomes 0.5, and rows or channels beyond those asked for
// are left as they were.
const frame_samples& widen(const frame_input& in, int channels, int rows, frame_samples& work) {
  if (!in.packed) return in.wide;
  const int16_t* values = in.values.data();
  double* left = work[0].data();
  if (channels == 1) {
    for (int r = 0; r < rows; ++r) left[r] = values[r] * (1.0 / 32768.0);
  } else {
    double* right = work[1].data();
    for (int r = 0; r < rows; ++r) {
      left[r] = values[2 * r] * (1.0 / 32768.0);
      right[r] = values[2 * r + 1] * (1.0 / 32768.0);
    }
  }
  return work;
}

int64_t frame_count(int64_t values, int channels, const stream_geometry& geometry) {
  const int64_t bytes = 2 * values;
  const int64_t bytes_per_frame = int64_t{geometry.samples_per_frame} * channels * 2;
  // With a lead-in, 1152 samples per frame and two channels, 2500 values are 5000 bytes: 5000 /
  // 4608 gives 1, and the remaining 392 add a second frame.
  int64_t count = bytes / bytes_per_frame;
  const int64_t remainder = bytes % bytes_per_frame;
  if (geometry.lead_in > 0 ? remainder > 0 : remainder > pcm_overlap) ++count;
  return count;
}

}  // namespace zabrel
