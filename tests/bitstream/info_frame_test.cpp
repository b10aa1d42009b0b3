// SPDX-License-Identifier: MIT
// The Xing/Info frame: layout field by field, its lengths and CRC words, the seek table, and the
// gapless counts (libmpg123 reading it: info_frame_decode_test).

#include "bitstream/info_frame.h"

#include <gtest/gtest.h>
#include <zabrel/encoder.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "support/bit_reader.h"
#include "support/failure.h"

namespace zabrel {
namespace {

// The extension's CRC-16, the reflected form: polynomial 0xA001, initial 0, least significant
// bit first.
uint16_t reflected_crc_reference(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0;
  for (size_t k = 0; k < count; ++k) {
    crc = static_cast<uint16_t>(crc ^ bytes[k]);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
  }
  return crc;
}

uint64_t read_be(const std::vector<uint8_t>& bytes, size_t at, int count) {
  uint64_t v = 0;
  for (int k = 0; k < count; ++k) v = v << 8 | bytes[at + static_cast<size_t>(k)];
  return v;
}

struct layout_case {
  int32_t rate;
  int32_t mode;  // 3 single channel, 1 joint stereo, 0 stereo
  bool vbr;
  bool crc;
  int32_t stream_index;  // the audio frames' bitrate_index
  int32_t tag_index;     // expected bitrate_index of the tag frame
  int32_t tag_bytes;     // expected length
};

// Needed bytes: 177 mono, 192 stereo (MPEG-1), 169 and 177 (low rates); a protected stream's tag
// frame is unprotected.
const layout_case layout_cases[] = {
    {44100, 3, false, false, 9, 9, 417},  // CBR keeps its own rate
    {44100, 1, false, false, 1, 5, 208},  // 32 kbit/s (104 bytes) is too small: 64 kbit/s
    {44100, 1, true, true, 3, 9, 417},    // VBR: 128 kbit/s
    {44100, 3, false, true, 4, 4, 182},   // 56 kbit/s holds 177 bytes
    {48000, 0, false, false, 5, 5, 192},  // exactly full
    {48000, 1, false, true, 4, 5, 192},   // 56 kbit/s (168 bytes) is too small
    {48000, 3, false, true, 3, 5, 192},
    {48000, 3, true, false, 1, 9, 384},
    {48000, 3, false, false, 14, 14, 960},
    {32000, 3, false, true, 2, 2, 180},
    {32000, 0, false, false, 2, 3, 216},
    {32000, 1, true, false, 12, 9, 576},
    {32000, 1, true, true, 14, 9, 576},
    {22050, 3, false, false, 1, 7, 182},   // 48 kbit/s (156 bytes) is too small: 56
    {22050, 1, false, false, 8, 8, 208},   // CBR keeps its own rate
    {24000, 1, true, false, 2, 8, 192},    // VBR: 64 kbit/s
    {24000, 3, false, true, 7, 8, 192},    // 56 kbit/s (168 bytes) is one byte short
    {16000, 0, false, true, 4, 5, 180},    // 32 kbit/s (144 bytes) is too small
    {16000, 3, true, true, 14, 8, 288},
    {11025, 3, false, false, 14, 14, 1044},
    {11025, 1, true, false, 1, 8, 417},
    {12000, 1, false, true, 3, 4, 192},    // 24 kbit/s (144 bytes) is too small
    {12000, 3, false, false, 5, 5, 240},
    {8000, 3, true, false, 5, 8, 576},
    {8000, 0, false, false, 2, 3, 216},    // 16 kbit/s (144 bytes) is too small
};

// The header's ID and sampling_frequency code of a rate; the bit rates and frame bytes per
// kbit/s of its table.
struct rate_format {
  int32_t id;
  int32_t code;
  const int32_t* kbps;
  int32_t bytes_per_kbps;
  size_t side_bytes_mono;
  size_t side_bytes_stereo;
};

constexpr int32_t low_rate_kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

rate_format format_of(int32_t rate) {
  const int32_t rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  const int32_t k = static_cast<int32_t>(std::find(rates, rates + 9, rate) - rates);
  if (k < 3) return {3, k, bitrate_kbps.data(), 144000, 17, 32};
  return {k < 6 ? 2 : 0, k % 3, low_rate_kbps, 72000, 9, 17};
}

TEST(info_frame, layout_field_by_field) {
  for (const layout_case& c : layout_cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, mode " + std::to_string(c.mode) +
                 (c.vbr ? ", VBR" : ", CBR") + (c.crc ? ", CRC" : "") + ", index " +
                 std::to_string(c.stream_index));
    const rate_format format = format_of(c.rate);
    info_frame_record r;
    r.stream.id = format.id;
    r.stream.sampling_frequency = format.code;
    r.stream.mode = c.mode;
    r.stream.mode_extension = c.mode == 1 ? 2 : 0;
    r.stream.protection_bit = c.crc ? 0 : 1;
    r.stream.copyright = c.vbr ? 1 : 0;
    r.stream.original = c.crc ? 1 : 0;
    r.stream.bitrate_index = c.stream_index;
    r.stream.padding_bit = 1;  // an audio frame's; the tag frame is never padded
    r.vbr = c.vbr;
    r.frames = 0x01020304;
    r.file_bytes = 0x7A0B0C0D;
    for (int i = 0; i < 100; ++i) r.seek_table[static_cast<size_t>(i)] = static_cast<uint8_t>(2 * i + 1);
    r.delay = 0xABC;
    r.padding = 0x123;
    r.average_kbps = c.vbr ? 300 : 128;  // 300 is written as 255
    r.music_crc = 0xBEEF;

    EXPECT_EQ(info_frame_bitrate_index(r.stream, c.vbr), c.tag_index);
    EXPECT_EQ(info_frame_bytes(r.stream, c.vbr), c.tag_bytes);
    const std::vector<uint8_t> f = build_info_frame(r);
    ASSERT_EQ(f.size(), static_cast<size_t>(c.tag_bytes));
    EXPECT_EQ(static_cast<int32_t>(f.size()),
              format.bytes_per_kbps * format.kbps[c.tag_index] / c.rate);  // nominal, unpadded

    bit_reader h(std::span<const uint8_t>(f.data(), f.size()));
    EXPECT_EQ(h.get(11), 0x7FFu);
    EXPECT_EQ(h.get(2), static_cast<uint32_t>(format.id));
    EXPECT_EQ(h.get(2), 1u);  // Layer III
    EXPECT_EQ(h.get(1), 1u);  // no protection, also in a protected stream
    EXPECT_EQ(h.get(4), static_cast<uint32_t>(c.tag_index));
    EXPECT_EQ(h.get(2), static_cast<uint32_t>(format.code));
    EXPECT_EQ(h.get(1), 0u);  // padding
    EXPECT_EQ(h.get(1), 0u);  // private
    EXPECT_EQ(h.get(2), static_cast<uint32_t>(c.mode));
    EXPECT_EQ(h.get(2), static_cast<uint32_t>(r.stream.mode_extension));
    EXPECT_EQ(h.get(1), static_cast<uint32_t>(r.stream.copyright));
    EXPECT_EQ(h.get(1), static_cast<uint32_t>(r.stream.original));
    EXPECT_EQ(h.get(2), 0u);  // emphasis
    const frame_header read = read_header(f);  // the same fields read back
    EXPECT_EQ(read.id, format.id);
    EXPECT_EQ(read.layer, 1);
    EXPECT_EQ(read.protection_bit, 1);
    EXPECT_EQ(read.bitrate_index, c.tag_index);
    EXPECT_EQ(read.sampling_frequency, format.code);
    EXPECT_EQ(read.padding_bit, 0);
    EXPECT_EQ(read.mode, c.mode);
    EXPECT_EQ(read.mode_extension, r.stream.mode_extension);
    EXPECT_EQ(read.copyright, r.stream.copyright);
    EXPECT_EQ(read.original, r.stream.original);

    const size_t side_bytes = c.mode == 3 ? format.side_bytes_mono : format.side_bytes_stereo;
    size_t at = 4;
    for (size_t k = 0; k < side_bytes; ++k) EXPECT_EQ(f[at + k], 0) << "side information " << k;
    at += side_bytes;

    EXPECT_EQ(std::string(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at) + 4),
              c.vbr ? "Xing" : "Info");
    EXPECT_EQ(read_be(f, at + 4, 4), 0xFu);
    EXPECT_EQ(read_be(f, at + 8, 4), 0x01020304u);
    EXPECT_EQ(read_be(f, at + 12, 4), 0x7A0B0C0Du);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(f[at + 16 + i], 2 * i + 1) << "seek entry " << i;
    EXPECT_EQ(read_be(f, at + 116, 4), static_cast<uint64_t>(info_quality));
    at += 120;

    EXPECT_EQ(std::string(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at) + 9),
              std::string("ZABREL0.4"));
    EXPECT_EQ(f[at + 9], c.vbr ? 0x04 : 0x01);
    for (size_t k = 10; k < 20; ++k) EXPECT_EQ(f[at + k], 0) << "extension byte " << k;
    EXPECT_EQ(f[at + 20], c.vbr ? 255 : 128);
    EXPECT_EQ(read_be(f, at + 21, 3), 0xABC123u);
    for (size_t k = 24; k < 28; ++k) EXPECT_EQ(f[at + k], 0) << "extension byte " << k;
    EXPECT_EQ(read_be(f, at + 28, 4), 0x7A0B0C0Du - static_cast<uint64_t>(c.tag_bytes));
    EXPECT_EQ(read_be(f, at + 32, 2), 0xBEEFu);
    EXPECT_EQ(read_be(f, at + 34, 2), reflected_crc_reference(f.data(), at + 34));
    at += 36;
    EXPECT_EQ(static_cast<int32_t>(at), info_content_bytes(r.stream));
    for (size_t k = at; k < f.size(); ++k) ASSERT_EQ(f[k], 0) << "byte " << k;
  }
}

TEST(info_frame, values_that_do_not_fit_their_fields_stop) {
  info_frame_record good;
  good.frames = 10;
  good.file_bytes = 5000;
  EXPECT_EQ(build_info_frame(good).size(), 417u);
  const struct {
    const char* name;
    void (*change)(info_frame_record&);
  } cases[] = {
      {"delay", [](info_frame_record& r) { r.delay = 4096; }},
      {"padding", [](info_frame_record& r) { r.padding = -1; }},
      {"frames", [](info_frame_record& r) { r.frames = int64_t{1} << 32; }},
      {"file bytes", [](info_frame_record& r) { r.file_bytes = int64_t{1} << 32; }},
      {"file bytes", [](info_frame_record& r) { r.file_bytes = 416; }},  // below the tag's own
  };
  for (const auto& c : cases) {
    info_frame_record r = good;
    c.change(r);
    const std::string text = stop_text([&] { build_info_frame(r); });
    EXPECT_NE(text.find(c.name), std::string::npos) << text;
  }
}

TEST(info_frame, encoder_name_follows_the_project_version) {
  const std::string version = zabrel::version();  // "major.minor.patch" of CMakeLists.txt
  const std::string major_minor = version.substr(0, version.rfind('.'));
  EXPECT_EQ(std::string(info_encoder_name), "ZABREL" + major_minor);
}

TEST(info_crc16, check_value_and_continuation) {
  const std::string text = "123456789";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(info_crc16(bytes), 0xBB3D);
  EXPECT_EQ(info_crc16(bytes.subspan(4), info_crc16(bytes.first(4))), 0xBB3D);
  EXPECT_EQ(info_crc16({}), 0);
  std::vector<uint8_t> ramp(300);
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<uint8_t>(k * 37 + 11);
  EXPECT_EQ(info_crc16(ramp), reflected_crc_reference(ramp.data(), ramp.size()));
}

TEST(seek_table, entries_by_hand) {
  // Tag of 1000 bytes and frames of 100, 200, 300, 400: 2000 bytes; frame starts 1000, 1100,
  // 1300, 1600, each holding a quarter of the duration.
  const std::vector<int32_t> sizes = {100, 200, 300, 400};
  const auto table = seek_table(frame_starts(sizes), 1000);
  for (int i = 0; i < 100; ++i) {
    const int expected = i < 25 ? 128 : i < 50 ? 140 : i < 75 ? 166 : 204;
    EXPECT_EQ(table[static_cast<size_t>(i)], expected) << i;
  }
  const auto empty = seek_table(frame_starts(), 417);
  for (uint8_t e : empty) EXPECT_EQ(e, 0);
}

TEST(seek_table, entries_point_at_frame_starts_and_never_decrease) {
  uint32_t state = 99;
  for (int frames : {1, 7, 99, 100, 101, 1234}) {
    SCOPED_TRACE(frames);
    std::vector<int32_t> sizes;
    for (int k = 0; k < frames; ++k) {
      state = state * 1664525u + 1013904223u;
      sizes.push_back(96 + static_cast<int32_t>(state >> 22));  // 96..1119 bytes
    }
    const int32_t info = 417;
    std::vector<int64_t> starts = {info};  // file position of every frame, then the end
    for (int32_t s : sizes) starts.push_back(starts.back() + s);
    const int64_t file_bytes = starts.back();
    const auto table = seek_table(frame_starts(sizes), info);
    for (size_t i = 0; i < 100; ++i) {
      if (i > 0) {
        EXPECT_GE(table[i], table[i - 1]) << i;
      }
      // The frame in which i percent of the duration starts: i * frames / 100 <= k, so frame k
      // starts at or after that time, and k is the first such frame.
      const size_t k = i * static_cast<size_t>(frames) / 100;
      ASSERT_LT(starts[k], file_bytes);
      EXPECT_LE(static_cast<double>(k) / frames, i / 100.0);
      EXPECT_GT(static_cast<double>(k + 1) / frames, i / 100.0);
      EXPECT_EQ(table[i], 256 * starts[k] / file_bytes) << i;
    }
  }
}

// Past the capacity the kept starts thin out, but each entry still points at a frame start
// no more than stride - 1 frames before the exact one, and the counts stay exact.
TEST(seek_table, long_streams_keep_starts_in_fixed_memory) {
  uint32_t state = 7;
  for (int64_t frames : {frame_starts::capacity, frame_starts::capacity + 1,
                         3 * frame_starts::capacity + 5, 20 * frame_starts::capacity}) {
    SCOPED_TRACE(frames);
    std::vector<int32_t> sizes;
    for (int64_t k = 0; k < frames; ++k) {
      state = state * 1664525u + 1013904223u;
      sizes.push_back(96 + static_cast<int32_t>(state >> 22));
    }
    const frame_starts kept(sizes);
    EXPECT_EQ(kept.frames(), frames);
    std::vector<int64_t> starts = {0};
    for (int32_t s : sizes) starts.push_back(starts.back() + s);
    EXPECT_EQ(kept.bytes(), starts.back());
    EXPECT_LT(kept.stride(), 2 * frames / frame_starts::capacity + 1);
    for (int64_t f = 0; f < frames; f += 997)
      EXPECT_EQ(kept.start_near(f), starts[static_cast<size_t>(f - f % kept.stride())]) << f;
    const int32_t info = 417;
    const int64_t file_bytes = info + starts.back();
    const auto table = seek_table(kept, info);
    for (size_t i = 0; i < 100; ++i) {
      const int64_t target = static_cast<int64_t>(i) * frames / 100;
      const int64_t k = target - target % kept.stride();
      EXPECT_EQ(table[i], 256 * (info + starts[static_cast<size_t>(k)]) / file_bytes) << i;
      EXPECT_GT(k, target - kept.stride());
    }
  }
}

TEST(gapless, frame_count_carries_every_sample_out) {
  const int64_t through = encoder_delay + decoder_delay;  // 577
  EXPECT_EQ(through, 577);
  // With the low rates' lead-in of 480 zero samples: 1057.
  const int64_t lead = encoder_delay_with(480) + decoder_delay;
  EXPECT_EQ(lead, 1057);
  const struct {
    int64_t samples;
    int32_t frame_samples;
    int32_t lead_in;
    int64_t frames;
  } cases[] = {{0, 1152, 0, 1},          {1152 - through, 1152, 0, 1},
               {1152 - through + 1, 1152, 0, 2}, {44100, 1152, 0, 39},
               {10 * 1152 - through, 1152, 0, 10},
               {0, 576, 0, 2},           {1152 - through, 576, 0, 2},
               {1152 - through + 1, 576, 0, 3},  {10 * 576 - through, 576, 0, 10},
               {0, 576, 480, 2},         {1152 - lead, 576, 480, 2},
               {1152 - lead + 1, 576, 480, 3},   {16000, 576, 480, 30},
               {10 * 576 - lead, 576, 480, 10}};
  for (const auto& c : cases)
    EXPECT_EQ(gapless_frames(c.samples, c.frame_samples, c.lead_in), c.frames)
        << c.samples << " samples, frames of " << c.frame_samples << ", lead-in " << c.lead_in;
}

TEST(gapless, record_of_a_stream) {
  const struct {
    int32_t rate;
    int32_t mode;
    int32_t bitrate_index;
    int32_t bytes;  // of an unpadded audio frame; every other frame is padded
    int64_t samples;
    int64_t frames;
    int32_t frame_samples;
    int32_t tag_bytes;
    int32_t kbps;
  } cases[] = {
      {44100, 1, 9, 417, 44100, 39, 1152, 417, 128},  // 417.96 bytes a frame
      {22050, 1, 8, 208, 22050, 41, 576, 208, 64},    // 208.98
      {8000, 3, 2, 144, 8000, 16, 576, 216, 16},      // exactly 144: frames never padded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const rate_format format = format_of(c.rate);
    frame_header stream;
    stream.id = format.id;
    stream.sampling_frequency = format.code;
    stream.mode = c.mode;
    stream.bitrate_index = c.bitrate_index;
    const int32_t lead_in = c.frame_samples == 576 ? 480 : 0;
    const int32_t delay = encoder_delay + lead_in;
    ASSERT_EQ(gapless_frames(c.samples, c.frame_samples, lead_in), c.frames);
    const bool padded = format.bytes_per_kbps * format.kbps[c.bitrate_index] % c.rate != 0;
    std::vector<int32_t> sizes(static_cast<size_t>(c.frames), c.bytes);
    int64_t audio_bytes = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
      if (padded && k % 2 == 1) ++sizes[k];
      audio_bytes += sizes[k];
    }
    const info_frame_record r = describe_stream(stream, false, frame_starts(sizes), c.samples);
    EXPECT_EQ(info_frame_bytes(stream, false), c.tag_bytes);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_EQ(r.file_bytes, c.tag_bytes + audio_bytes);
    EXPECT_EQ(r.seek_table, seek_table(frame_starts(sizes), c.tag_bytes));
    EXPECT_EQ(r.delay, delay);
    EXPECT_EQ(r.padding, c.frames * c.frame_samples - delay - c.samples);
    EXPECT_EQ(r.average_kbps, c.kbps);
    EXPECT_EQ(r.music_crc, 0);
    // Too few frames for the samples: the padding would be negative.
    const int64_t too_many = c.frames * c.frame_samples;
    EXPECT_NE(stop_text([&] { describe_stream(stream, false, frame_starts(sizes), too_many); })
                  .find("padding"),
              std::string::npos);
  }
}

TEST(info_frame, header_id_or_rate_code_out_of_range_stops) {
  for (const auto& [id, code] : {std::pair{1, 0}, std::pair{3, 3}, std::pair{0, -1}}) {
    frame_header stream;
    stream.id = id;
    stream.sampling_frequency = code;
    EXPECT_EQ(stop_text([&] { info_frame_bytes(stream, false); }),
              " id " + std::to_string(id) + " sampling_frequency " + std::to_string(code) +
                  "\n error : stream_geometry : header ");
  }
}

}  // namespace
}  // namespace zabrel
