// SPDX-License-Identifier: MIT
// Cutting samples into frames: which samples each frame's buffer holds (the same buffer from
// frame to frame, or a new one for each), and how many frames an input gives.

#include "encoder/sample_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace zabrel {
namespace {

// Sample i of channel 0 is i + 1, of channel 1 -(i + 1).
std::vector<int16_t> counting(int per_channel, int channels) {
  std::vector<int16_t> v;
  for (int i = 0; i < per_channel; ++i) {
    v.push_back(static_cast<int16_t>(i + 1));
    if (channels == 2) v.push_back(static_cast<int16_t>(-(i + 1)));
  }
  return v;
}

int16_t value(int index) { return static_cast<int16_t>(index + 1); }

// A frame's samples as the filterbank takes them: its 16-bit values widened, or its doubles.
std::unique_ptr<frame_samples> wide_of(const frame_input& in, int channels, int rows = 1632) {
  auto work = std::make_unique<frame_samples>();
  *work = widen(in, channels, rows, *work);
  return work;
}

// Frames of a stereo input of 1152 + 700 samples per channel: frame k holds samples
// 1152 (k - 1) .. 1152 (k - 1) + 1631, zeros past the end.
TEST(sample_framer, frames_overlap_by_480_samples_and_end_in_zeros) {
  const int per_channel = 1152 + 700;
  const std::vector<int16_t> input = counting(per_channel, 2);
  auto framer = std::make_unique<sample_framer>(2, geometry_for_rate(44100));
  auto pcm = std::make_unique<frame_input>();
  std::span<const int16_t> rest(input);
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    rest = rest.subspan(framer->take(rest, *pcm));
    if (!framer->frame_ready()) framer->pad_with_zeros(*pcm);
    EXPECT_TRUE(pcm->packed);
    const auto wide = wide_of(*pcm, 2);
    for (int r = 0; r < 1632; ++r) {
      const int index = 1152 * (frame - 1) + r;
      const int want = index < per_channel ? value(index) : 0;
      ASSERT_EQ((*wide)[0][r], want / 32768.0) << r;
      ASSERT_EQ((*wide)[1][r], -want / 32768.0) << r;
    }
    framer->next_frame();
  }
  EXPECT_EQ(framer->values(), 2 * per_channel);
}

// The low rates: 480 zeros lead in, so frame k holds samples 576 (k - 1) - 480 ..
// 576 (k - 1) + 575 in rows 0..1055 (the first frame's rows 0..479 zero, sample 0 in row 480);
// consecutive frames still share 480; rows 1056..1631 are never written.
TEST(sample_framer, one_granule_frames_take_576_new_samples) {
  const int per_channel = 3 * 576 + 100;
  const std::vector<int16_t> input = counting(per_channel, 2);
  for (const int32_t rate : {22050, 8000}) {
    SCOPED_TRACE(rate);
    auto framer = std::make_unique<sample_framer>(2, geometry_for_rate(rate));
    auto pcm = std::make_unique<frame_input>();
    // The lead-in rows are zeroed whatever the buffer held.
    std::fill(pcm->values.begin(), pcm->values.begin() + 2 * 480, int16_t{7});
    std::span<const int16_t> rest(input);
    for (int frame = 1; frame <= 4; ++frame) {
      SCOPED_TRACE(frame);
      rest = rest.subspan(framer->take(rest, *pcm));
      if (!framer->frame_ready()) framer->pad_with_zeros(*pcm);
      ASSERT_TRUE(framer->frame_ready());
      const auto wide = wide_of(*pcm, 2, 1056);
      for (int r = 0; r < 1632; ++r) {
        const int index = 576 * (frame - 1) - 480 + r;
        const int want = r < 1056 && index >= 0 && index < per_channel ? value(index) : 0;
        ASSERT_EQ((*wide)[0][r], want / 32768.0) << r;
        ASSERT_EQ((*wide)[1][r], -want / 32768.0) << r;
      }
      framer->next_frame();
    }
    EXPECT_TRUE(rest.empty());
    // Four frames: the last 100 samples are the new rows of the fourth; each frame takes 576.
    EXPECT_EQ(frame_count(2 * per_channel, 2, geometry_for_rate(rate)), 4);
    EXPECT_EQ(framer->samples_for_frames(1), 576);
    EXPECT_EQ(framer->samples_for_frames(4), 4 * 576);
  }
}

TEST(sample_framer, mono_leaves_channel_one_zero_and_scales_by_two_to_the_minus_15) {
  const std::vector<int16_t> input = {32767, -32768, 1, -1};
  auto framer = std::make_unique<sample_framer>(1, geometry_for_rate(44100));
  auto pcm = std::make_unique<frame_input>();
  EXPECT_EQ(framer->take(input, *pcm), 4u);
  EXPECT_FALSE(framer->frame_ready());
  framer->pad_with_zeros(*pcm);
  const auto wide = wide_of(*pcm, 1);
  const frame_samples& buffer = *wide;
  EXPECT_EQ(buffer[0][0], 32767.0 / 32768.0);
  EXPECT_EQ(buffer[0][1], -1.0);
  EXPECT_EQ(buffer[0][2], 0x1p-15);
  EXPECT_EQ(buffer[0][3], -0x1p-15);
  for (int r = 4; r < 1632; ++r) ASSERT_EQ(buffer[0][r], 0.0);
  for (int r = 0; r < 1632; ++r) ASSERT_EQ(buffer[1][r], 0.0);
  EXPECT_EQ(framer->clipped(), 0);
}

// Float and double values in [-1, 1] are taken as they are; beyond it they are clipped and
// counted, NaN as 0; -0.0 becomes +0.0 (so a silent column is all +0.0, as from 16-bit zeros).
TEST(sample_framer, floats_and_doubles_are_clipped_to_full_scale_and_counted) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> floats = {0.25f, 1.0f, -1.0f, 1.5f, -3.0f, inf, -inf,
                                     std::numeric_limits<float>::quiet_NaN(), -0.0f};
  const std::vector<double> doubles = {0x1p-31, 1.0000000001, -1e300,
                                       -std::numeric_limits<double>::quiet_NaN()};
  const double want[] = {0.25, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 0.0, 0.0,
                         0x1p-31, 1.0, -1.0, 0.0};
  auto framer = std::make_unique<sample_framer>(1, geometry_for_rate(44100));
  auto pcm = std::make_unique<frame_input>();
  EXPECT_EQ(framer->take(floats, *pcm), floats.size());
  EXPECT_EQ(framer->clipped(), 5);
  EXPECT_EQ(framer->take(doubles, *pcm), doubles.size());
  EXPECT_EQ(framer->clipped(), 8);
  framer->pad_with_zeros(*pcm);
  EXPECT_FALSE(pcm->packed);
  for (size_t r = 0; r < std::size(want); ++r) {
    EXPECT_EQ(pcm->wide[0][r], want[r]) << r;
    EXPECT_FALSE(std::signbit(pcm->wide[0][r]) && want[r] == 0.0) << r;
  }
  EXPECT_EQ(framer->values(), 13);
}

// A full buffer takes no more values; a lone left value gets a right value of 0.
TEST(sample_framer, takes_up_to_a_full_frame_and_pads_a_lone_left_value) {
  auto framer = std::make_unique<sample_framer>(2, geometry_for_rate(44100));
  auto pcm = std::make_unique<frame_input>();
  const std::vector<int16_t> input = counting(2000, 2);
  EXPECT_EQ(framer->take(input, *pcm), 2u * 1632);
  EXPECT_TRUE(framer->frame_ready());
  EXPECT_EQ(framer->take(input, *pcm), 0u);
  framer->next_frame();
  const std::vector<int16_t> odd = {5, -5, 7};
  EXPECT_EQ(framer->take(odd, *pcm), 3u);
  framer->pad_with_zeros(*pcm);
  const auto wide = wide_of(*pcm, 2);
  EXPECT_EQ((*wide)[0][480], 5 / 32768.0);
  EXPECT_EQ((*wide)[1][480], -5 / 32768.0);
  EXPECT_EQ((*wide)[0][481], 7 / 32768.0);
  EXPECT_EQ((*wide)[1][481], 0.0);
  EXPECT_EQ((*wide)[0][482], 0.0);
}

// Random values in pieces of random sizes (odd ones split rows between calls), cut into one
// buffer or into three in turn (as into the pool's ring, each new frame's first 480 rows from
// the buffer before, each buffer holding an older frame): every frame holds exactly the samples
// the definition gives. The pieces are all int16 (the frames stay packed), or from part way
// through the third frame on each piece int16, float or double (v / 32768), so that a packed
// frame turns wide with some of its rows (and maybe half a row) in.
TEST(sample_framer, pieces_of_any_size_give_the_same_frames) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::uniform_int_distribution<int> piece(0, 2500);
  for (const int channels : {1, 2}) {
    for (const bool mixed : {false, true}) {
      for (const size_t buffers : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels, " << buffers << " buffers"
                                          << (mixed ? ", mixed types" : ""));
        const int per_channel = 7 * 1152 + 333;
        std::vector<int16_t> input(static_cast<size_t>(per_channel * channels));
        for (int16_t& v : input) v = static_cast<int16_t>(sample(rng));
        auto framer = std::make_unique<sample_framer>(channels, geometry_for_rate(44100));
        std::vector<frame_input> ring(buffers);
        // With mixed types: int16 up to an odd value part way through the third frame.
        const size_t switch_at = static_cast<size_t>((2 * 1152 + 700) * channels + 1);
        std::span<const int16_t> rest(input);
        for (int frame = 1; frame <= 8; ++frame) {
          frame_input& pcm = ring[static_cast<size_t>(frame - 1) % buffers];
          while (!framer->frame_ready() && !rest.empty()) {
            // Mostly pieces of 0..4 values, now and then one of up to 2500.
            const int wanted = piece(rng) % 4 == 0 ? piece(rng) : piece(rng) % 5;
            const size_t size = std::min(rest.size(), static_cast<size_t>(wanted));
            const std::span<const int16_t> part = rest.first(size);
            size_t taken = 0;
            const bool any_type = mixed && input.size() - rest.size() >= switch_at;
          switch (any_type ? rng() % 3 : 0) {
              case 0: taken = framer->take(part, pcm); break;
              case 1: {
                std::vector<float> f(part.begin(), part.end());
                for (float& v : f) v /= 32768.0f;
                taken = framer->take(f, pcm);
                break;
              }
              default: {
                std::vector<double> d(part.begin(), part.end());
                for (double& v : d) v /= 32768.0;
                taken = framer->take(d, pcm);
              }
            }
            rest = rest.subspan(taken);
          }
          if (!framer->frame_ready()) framer->pad_with_zeros(pcm);
          if (!mixed || frame < 3) {
            EXPECT_TRUE(pcm.packed) << frame;
          }
          const auto wide = wide_of(pcm, channels);
          for (int r = 0; r < 1632; ++r) {
            const int index = 1152 * (frame - 1) + r;
            for (int ch = 0; ch < 2; ++ch) {
              double want = 0.0;
              if (ch < channels && index < per_channel)
                want = input[static_cast<size_t>(index * channels + ch)] / 32768.0;
              ASSERT_EQ((*wide)[static_cast<size_t>(ch)][static_cast<size_t>(r)], want)
                  << frame << " " << r << " " << ch;
            }
          }
          framer->next_frame();
        }
        EXPECT_TRUE(rest.empty());
        EXPECT_EQ(framer->values(), static_cast<int64_t>(input.size()));
        if (mixed) {
          EXPECT_FALSE(ring[0].packed);
        }
      }
    }
  }
}

TEST(frame_count, whole_frames_and_a_remainder_above_480_bytes_or_any_at_the_low_rates) {
  const struct {
    int64_t values;
    int channels;
    int64_t frames;
  } cases[] = {
      {0, 1, 0},         {240, 1, 0},        {241, 1, 1},         {1152, 1, 1},
      {1152 + 240, 1, 1}, {1152 + 241, 1, 2}, {2304, 2, 1},        {2304 + 240, 2, 1},
      {2304 + 241, 2, 2}, {10 * 2304, 2, 10}, {10 * 2304 + 1, 2, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_count(c.values, c.channels, geometry_for_rate(44100)), c.frames) << c.values << " " << c.channels;
  }
  // One-granule frames of 576 samples after a lead-in of 480 zeros: a frame's new rows are
  // its own 576 samples, so any remainder makes one more frame (else it would be lost).
  const struct {
    int64_t values;
    int channels;
    int64_t frames;
  } low_rate[] = {{0, 1, 0},    {1, 1, 1},        {576, 1, 1},       {577, 1, 2},
                  {1152, 2, 1}, {1152 + 1, 2, 2}, {10 * 1152, 2, 10}, {10 * 1152 + 2, 2, 11}};
  for (const auto& c : low_rate) {
    EXPECT_EQ(frame_count(c.values, c.channels, geometry_for_rate(16000)), c.frames)
        << c.values << " " << c.channels;
  }
}

}  // namespace
}  // namespace zabrel
