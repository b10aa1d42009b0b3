// SPDX-License-Identifier: MIT
#include "common/stream_geometry.h"

#include <gtest/gtest.h>

#include "support/failure.h"

namespace zabrel {
namespace {

// Looks up geometry records by sampling rate and by a header's id and sampling_frequency, and
// compares them with worked values. The two tables of cases cover three MPEG-1 rates and six lower
// ones, and in both tests the two lookups must lead to the same object. The last test asks for
// rates and header values that have no record and checks the text of the error raised.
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
    // Addresses are compared, so an equal copy would not pass.
    EXPECT_EQ(&g, &geometry_for_header(3, c.sampling_frequency));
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
    // The product is kept undivided: 144000 * 128 / 44100 is 417.96, and dropping the fraction
    // gives the 417 bytes of the first case.
    EXPECT_EQ(g.frame_bytes_times_rate(9), 144000 * 128);
    EXPECT_EQ(g.frame_bits(9, 0), 8 * c.bytes_128);
    // Padding adds one whole byte: 3336 bits become 3344 at 44100 Hz.
    EXPECT_EQ(g.frame_bits(9, 1), 8 * c.bytes_128 + 8);
    EXPECT_EQ(g.frame_bits(1, 0), 8 * c.bytes_32);
  }
}

struct low_rate_case {
  int32_t rate;
  mpeg_version version;
  int32_t id;
  int32_t sampling_frequency;
  int32_t bytes_8;    // unpadded frame bytes at 8 kbit/s (index 1)
  int32_t bytes_160;  // ... at 160 kbit/s (index 14)
};

TEST(stream_geometry, low_rates) {
  const low_rate_case cases[] = {
      {22050, mpeg_version::mpeg2, 2, 0, 26, 522},  {24000, mpeg_version::mpeg2, 2, 1, 24, 480},
      {16000, mpeg_version::mpeg2, 2, 2, 36, 720},  {11025, mpeg_version::mpeg25, 0, 0, 52, 1044},
      {12000, mpeg_version::mpeg25, 0, 1, 48, 960}, {8000, mpeg_version::mpeg25, 0, 2, 72, 1440},
  };
  for (const low_rate_case& c : cases) {
    SCOPED_TRACE(c.rate);
    const stream_geometry& g = geometry_for_rate(c.rate);
    EXPECT_EQ(&g, &geometry_for_header(c.id, c.sampling_frequency));
    EXPECT_EQ(g.version, c.version);
    EXPECT_EQ(g.id, c.id);
    EXPECT_EQ(g.sampling_frequency, c.sampling_frequency);
    EXPECT_EQ(g.granules, 1);
    EXPECT_EQ(g.samples_per_frame, 576);
    EXPECT_EQ(g.side_info_bytes(1), 9);
    EXPECT_EQ(g.side_info_bytes(2), 17);
    EXPECT_EQ(g.bitrate_kbps[1], 8);
    EXPECT_EQ(g.bitrate_kbps[14], 160);
    // Half the samples per frame halve the factor: 72000 * 8 / 22050 is 26.1, so 26 bytes.
    EXPECT_EQ(g.frame_bytes_times_rate(1), 72000 * 8);
    EXPECT_EQ(g.frame_bits(1, 0), 8 * c.bytes_8);
    EXPECT_EQ(g.frame_bits(14, 1), 8 * c.bytes_160 + 8);
    // The bands cover the granule: long band 20 ends below line 576, short band 11 below 192.
    EXPECT_LT(g.bands.long_end[20], 575);
    // Three windows of 192 lines make the 576 of a granule. Ends are inclusive, so an end below
    // 191 leaves at least one line above the last short band.
    EXPECT_LT(g.bands.short_end[11], 191);
  }
}

TEST(stream_geometry, a_rate_without_geometry_stops) {
  // 44099 is one off a known rate: the lookup has to match exactly and not take the nearest.
  for (int32_t rate : {0, 44099, 96000}) {
    EXPECT_FALSE(has_geometry(rate)) << rate;
    const error e = caught([&] { geometry_for_rate(rate); });
    EXPECT_EQ(e.message(),
              " rate " + std::to_string(rate) + "\n error : stream_geometry : sampling rate ");
  }
  // The two header failures differ: id 1 is none of the ids 3, 2 and 0 used above, while id 3 is
  // known but its sampling_frequency goes no further than 2.
  const error e = caught([] { geometry_for_header(1, 0); });
  EXPECT_EQ(e.message(), " id 1 sampling_frequency 0\n error : stream_geometry : header ");
  EXPECT_EQ(caught([] { geometry_for_header(3, 3); }).message(),
            " id 3 sampling_frequency 3\n error : stream_geometry : header ");
}

}  // namespace
}  // namespace zabrel
