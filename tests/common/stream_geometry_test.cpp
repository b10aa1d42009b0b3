// SPDX-License-Identifier: MIT
#include "common/stream_geometry.h"

#include <gtest/gtest.h>

#include "support/failure.h"

namespace zabrel {
namespace {

struct geometry_case {
  int32_t rate;
  int32_t sampling_frequency;
  int32_t long20_end;  // of the rate's band table
  int32_t bytes_128;   // unpadded frame bytes at 128 kbit/s (index 9)
  int32_t bytes_32;    // ... at 32 kbit/s (index 1)
};

TEST(stream_geometry, mpeg1_rates) {
  const geometry_case cases[] = {
      {44100, 0, 417, 417, 104},
      {48000, 1, 383, 384, 96},
      {32000, 2, 549, 576, 144},
  };
  for (const geometry_case& c : cases) {
    SCOPED_TRACE(c.rate);
    const stream_geometry& g = geometry_for_rate(c.rate);
    EXPECT_EQ(&g, &geometry_for_rate(c.rate));  // one record per rate
    EXPECT_TRUE(has_geometry(c.rate));
    EXPECT_EQ(g.version, mpeg_version::mpeg1);
    EXPECT_EQ(g.id, 3);
    EXPECT_EQ(g.sampling_rate, c.rate);
    EXPECT_EQ(g.sampling_frequency, c.sampling_frequency);
    EXPECT_EQ(g.granules, 2);
    EXPECT_EQ(g.samples_per_frame, 1152);
    EXPECT_EQ(g.side_info_bytes(1), 17);
    EXPECT_EQ(g.side_info_bytes(2), 32);
    EXPECT_EQ(g.bitrate_kbps[1], 32);
    EXPECT_EQ(g.bitrate_kbps[9], 128);
    EXPECT_EQ(g.bitrate_kbps[14], 320);
    EXPECT_EQ(g.bands.long_end[20], c.long20_end);
    EXPECT_EQ(g.frame_bytes_times_rate(9), 144000 * 128);
    EXPECT_EQ(g.frame_bits(9, 0), 8 * c.bytes_128);
    EXPECT_EQ(g.frame_bits(9, 1), 8 * c.bytes_128 + 8);
    EXPECT_EQ(g.frame_bits(1, 0), 8 * c.bytes_32);
  }
}

TEST(stream_geometry, a_rate_without_geometry_stops) {
  for (int32_t rate : {0, 44099, 96000}) {
    EXPECT_FALSE(has_geometry(rate)) << rate;
    const error e = caught([&] { geometry_for_rate(rate); });
    EXPECT_EQ(e.message(), " error : stream_geometry : sampling rate ");
    EXPECT_EQ(e.detail(), " rate " + std::to_string(rate));
  }
}

}  // namespace
}  // namespace zabrel
