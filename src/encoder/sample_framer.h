// SPDX-License-Identifier: MIT
#pragma once
// Cuts samples into the sample buffer of each frame: frame k (from 1) holds samples
// (k - 1) * N - L .. (k - 1) * N - L + 479 + N of each channel, N the geometry's samples per
// frame (1152 for MPEG-1: rows 0..1631) and L its lead-in (0 for MPEG-1, 480 at the low
// rates), samples before the input being 0; consecutive frames share 480. The buffers are the
// caller's (the pool's ring slots, where the frame is coded from), so a frame is written once,
// where it is read, and never copied whole.
// The filterbank's input is 16-bit values divided by 32768 (exact), and float and double values
// as they are, clipped to [-1, 1]: a 16-bit value v and the float or double v / 32768 give the
// same input. A frame cut from 16-bit values only keeps them as they came (see frame_input).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/signal.h"
#include "common/stream_geometry.h"

namespace zabrel {

// [channel 0..1][row 0..1631]: one frame's samples (rows 0..479 + N); channel 1 is 0.0 for one
// channel.
using frame_samples = pcm_buffer;

// A frame as the framer cuts it. While every value it holds came as a 16-bit value (the usual
// input), they stay 16-bit and interleaved as they came, 6.5 KB a frame instead of 26 KB of
// doubles: the thread that cuts frames writes little, and the thread that filters the frame
// widens it into an array of its own (widen). Once a value of another type comes, the frame and
// every frame after it are cut as doubles (wide).
struct frame_input {
  bool packed = true;
  // While packed: row r's value of channel c at r * channels + c.
  std::array<int16_t, 2 * pcm_rows> values;
  frame_samples wide;  // otherwise
};

// The filterbank's input of a frame of `rows` rows (480 + N): its wide samples, or its 16-bit
// values divided by 32768 written into `work` (rows 0..rows - 1 of the input's channels; the
// other rows and channels of `work` are left as they are, so zero them once).
const frame_samples& widen(const frame_input& in, int channels, int rows, frame_samples& work);

// A value as the filterbank takes it: v / 32768 for a 16-bit value; a float or double in
// [-1, 1] as it is (-0.0 as +0.0), one beyond it clipped to -1 or 1, NaN as 0. Counts in
// clipped every value it had to clip (NaN included).
inline double to_signal(int16_t v, int64_t&) { return v * (1.0 / 32768.0); }
inline double to_signal(double v, int64_t& clipped) {
  if (v >= -1.0 && v <= 1.0) return v + 0.0;  // + 0.0 turns -0.0 into +0.0, nothing else
  ++clipped;
  if (v > 1.0) return 1.0;
  if (v < -1.0) return -1.0;
  return 0.0;  // NaN
}
inline double to_signal(float v, int64_t& clipped) {
  return to_signal(static_cast<double>(v), clipped);
}

class sample_framer {
 public:
  sample_framer(int channels, const stream_geometry& geometry)
      : channels_(channels), frame_samples_(geometry.samples_per_frame),
        lead_in_(geometry.lead_in), rows_(pcm_overlap + geometry.samples_per_frame),
        row_(geometry.lead_in) {}

  // Takes values (interleaved left/right for two channels) from the front of `values` into
  // `into`, the buffer of the frame being cut, until the frame is full or the values run out;
  // returns how many it took. Every call for one frame gives the same buffer, or one holding
  // what the earlier calls wrote. Channel 1 of the wide samples is not written for one channel
  // (it stays 0 in a zeroed buffer), nor are the rows past 480 + N. Calls of the three types
  // may follow each other in any order.
  std::size_t take(std::span<const int16_t> values, frame_input& into);
  std::size_t take(std::span<const float> values, frame_input& into) {
    return take_values(values, into);
  }
  std::size_t take(std::span<const double> values, frame_input& into) {
    return take_values(values, into);
  }

  bool frame_ready() const { return row_ == rows_; }

  // After a ready frame: the next frame begins with rows N..N + 479 of the buffer this one was
  // cut into, copied to rows 0..479 of the next frame's buffer (the same or another) by the
  // next call of take or pad_with_zeros; until then that buffer must stay as it is.
  void next_frame();

  // At the end of the input: a left value without its right one gets a right value of 0, and
  // every row not filled yet becomes 0, so that the frame in `into` is ready.
  void pad_with_zeros(frame_input& into);

  // Values taken in all.
  int64_t values() const { return values_; }
  // Samples per channel that fill the first `frames` frames (frames >= 1): the 480 the first
  // frame starts with less the lead-in's zeros, and each frame's own.
  int64_t samples_for_frames(int64_t frames) const {
    return (rows_ - frame_samples_ - lead_in_) + frames * frame_samples_;
  }
  // Values clipped to full scale (NaN to 0) in all.
  int64_t clipped() const { return clipped_; }

 private:
  // Float and double values, into the wide samples (widening a packed frame first).
  template <typename T>
  std::size_t take_values(std::span<const T> values, frame_input& into);
  // Gives a new frame's buffer the rows it shares with the frame before, once, packed when the
  // frame before is (or for the first frame); notes the buffer.
  void begin(frame_input& into);
  // Turns the packed values written so far into wide samples; every later frame is cut wide.
  void widen_current(frame_input& into);

  int channels_;
  int frame_samples_;  // N
  int lead_in_;        // L
  int rows_;           // 480 + N
  frame_input* current_ = nullptr;         // the buffer of the frame being cut
  const frame_input* carried_ = nullptr;   // the finished frame's, while its rows wait
  int row_;                // the next row to fill (L at first: rows 0..L - 1 are zeroed)
  bool half_row_ = false;  // the left value of row_ is in, its right one not yet
  int64_t values_ = 0;
  int64_t clipped_ = 0;
};

// Frames that values input values give (each counted as 2 bytes): whole frames of the
// geometry's samples per channel, and one more for a remainder of over 480 bytes; with a
// lead-in (the low rates) one more for any remainder, so that the last value enters the last
// frame's new rows.
int64_t frame_count(int64_t values, int channels, const stream_geometry& geometry);

}  // namespace zabrel
