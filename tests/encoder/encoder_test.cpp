// SPDX-License-Identifier: MIT
// The public API: the same bytes however the samples arrive and as the tool writes them, the
// frame count rule, refusals and the order of calls.

#include <zabrel/encoder.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoder/encoder_access.h"
#include "encoder/processors.h"
#include "support/decode.h"
#include "support/failure.h"
#include "support/signals.h"
#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/run.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

// With xing, the tag frame is written over its placeholder, as a file writer does.
void place_info_frame(const encoder& enc, std::vector<uint8_t>& out) {
  const std::vector<uint8_t> tag = enc.info_frame();
  ASSERT_LE(tag.size(), out.size());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(tag.size())),
            std::vector<uint8_t>(tag.size(), 0))
      << "the placeholder is zero bytes";
  std::copy(tag.begin(), tag.end(), out.begin());
}

std::vector<uint8_t> encode_whole(const settings& s, int rate, int channels,
                                  const std::vector<int16_t>& samples) {
  encoder enc(s, rate, channels);
  std::vector<uint8_t> out;
  enc.encode(samples, out);
  enc.finish(out);
  if (s.xing) place_info_frame(enc, out);
  return out;
}

// Pieces of the sizes next_size() gives, to the end, through encode or feed.
enum class call { encode, feed };

template <typename Sizes>
std::vector<uint8_t> encode_in_pieces(const settings& s, int rate, int channels,
                                      const std::vector<int16_t>& samples, Sizes next_size,
                                      call how = call::encode) {
  encoder enc(s, rate, channels);
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at < samples.size()) {
    const size_t n = std::min(next_size(), samples.size() - at);
    if (how == call::encode) {
      enc.encode(std::span(samples).subspan(at, n), out);
    } else {
      enc.feed(std::span(samples).subspan(at, n), out);
    }
    at += n;
  }
  enc.finish(out);
  if (s.xing) place_info_frame(enc, out);
  return out;
}

// The frame lengths of a stream, walking its headers; 0 where a header is not a frame start.
std::vector<size_t> frame_lengths(const std::vector<uint8_t>& mp3) {
  static constexpr int rates[] = {44100, 48000, 32000};
  std::vector<size_t> lengths;
  for (size_t at = 0; at + 4 <= mp3.size();) {
    if (mp3[at] != 0xFF || (mp3[at + 1] & 0xE0) != 0xE0) return {0};
    const int index = mp3[at + 2] >> 4;
    const int rate = rates[(mp3[at + 2] >> 2) & 3];
    const size_t length = 144 * 1000 * bitrate_kbps[index] / rate + ((mp3[at + 2] >> 1) & 1);
    lengths.push_back(length);
    at += length;
  }
  return lengths;
}

TEST(encoder, pieces_of_any_size_give_the_same_bytes) {
  const struct {
    int rate, channels;
    std::vector<int16_t> samples;
    std::vector<std::string> options;
  } cases[] = {
      {44100, 2, zabrel_test::music_like(44100, 20000), {}},
      {32000, 1, zabrel_test::speech_like(32000, 15000), {"-v", "-xing"}},
      {48000, 2, zabrel_test::music_like(48000, 9000), {"-crc", "-m", "-ns"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    settings s = settings_from_options(c.options);
    s.threads = 1;
    const std::vector<uint8_t> whole = encode_whole(s, c.rate, c.channels, c.samples);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(encode_in_pieces(s, c.rate, c.channels, c.samples, [] { return size_t{1}; }), whole);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      s.threads = threads;
      std::mt19937 rng(7);
      EXPECT_EQ(encode_in_pieces(s, c.rate, c.channels, c.samples,
                                 [&] { return size_t{rng() % 5000}; }),
                whole);
      EXPECT_EQ(encode_in_pieces(s, c.rate, c.channels, c.samples, [] { return size_t{2305}; }),
                whole);
      EXPECT_EQ(encode_in_pieces(s, c.rate, c.channels, c.samples, [] { return size_t{40000}; }),
                whole);
      // feed leaves frames in the threads' hands from call to call; finish gathers them.
      EXPECT_EQ(encode_in_pieces(s, c.rate, c.channels, c.samples,
                                 [&] { return size_t{rng() % 5000}; }, call::feed),
                whole);
    }
    for (int threads : {2, 8}) {
      SCOPED_TRACE(threads);
      s.threads = threads;
      EXPECT_EQ(encode_in_pieces(s, c.rate, c.channels, c.samples, [] { return size_t{2304}; },
                                 call::feed),
                whole);
    }
  }
}

// The tool and a program feeding the same samples with the same settings write the same bytes.
TEST(encoder, same_bytes_as_the_tool) {
  const fs::path dir = zabrel_test::fresh_directory("api_tool");
  const std::vector<int16_t> samples = zabrel_test::music_like(44100, 30000);
  zabrel_test::write_wav(dir / "song.wav", samples);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-v", "-crc"}, {"-b", "3", "-l", "-cut", "20"},
        {"-xing", "-b", "12", "-crc"}}) {
    std::vector<std::string> arguments = options;
    arguments.push_back((dir / "song").string());
    std::ostringstream text;
    console out(text);
    ASSERT_EQ(run(arguments, out), 0) << text.str();
    const std::string file = zabrel_test::read_file(dir / "song.mp3");
    const std::vector<uint8_t> api = encode_whole(settings_from_options(options), 44100, 2, samples);
    EXPECT_EQ(std::string(api.begin(), api.end()), file);
  }
  fs::remove_all(dir);
}

TEST(encoder, frames_have_their_length_and_decode_at_every_rate) {
  const fs::path dir = zabrel_test::fresh_directory("api_rates");
  for (int rate : {32000, 44100, 48000}) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << channels << " channels");
      const std::vector<int16_t> samples =
          channels == 2 ? zabrel_test::music_like(rate, 11520)
                        : zabrel_test::speech_like(rate, 11520);
      encoder enc(settings{}, rate, channels);
      std::vector<uint8_t> out;
      enc.encode(samples, out);
      enc.finish(out);
      const std::vector<size_t> lengths = frame_lengths(out);
      ASSERT_EQ(lengths.size(), 10u);
      EXPECT_EQ(enc.frames(), 10);
      size_t sum = 0;
      for (size_t l : lengths) sum += l;
      EXPECT_EQ(sum, out.size());
      const fs::path path = dir / "out.mp3";
      zabrel_test::write_file(path, std::string(out.begin(), out.end()));
      const zabrel_test::decoded_mp3 decoded = zabrel_test::decode_mp3(path);
      EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
      EXPECT_EQ(decoded.frames, 10);
      EXPECT_EQ(decoded.sample_rate, rate);
      EXPECT_EQ(decoded.channels, channels);
    }
  }
  fs::remove_all(dir);
}

// A remainder of 480 bytes (240 mono samples) gets no frame of its own; one more sample does.
TEST(encoder, remainder_rule) {
  const struct {
    int channels;
    size_t values;
    int64_t frames;
  } cases[] = {{1, 1152 * 3 + 240, 3}, {1, 1152 * 3 + 241, 4}, {2, 2304 * 2 + 240, 2},
               {2, 2304 * 2 + 241, 3}, {2, 1, 0},              {1, 241, 1}};
  for (const auto& c : cases) {
    encoder enc(settings{}, 44100, c.channels);
    std::vector<uint8_t> out;
    enc.encode(std::vector<int16_t>(c.values, 1000), out);
    enc.finish(out);
    EXPECT_EQ(enc.frames(), c.frames) << c.values;
    EXPECT_EQ(frame_lengths(out).size(), static_cast<size_t>(c.frames)) << c.values;
  }
}

uint64_t read_be(const std::vector<uint8_t>& bytes, size_t at, int count) {
  uint64_t v = 0;
  for (int k = 0; k < count; ++k) v = v << 8 | bytes[at + static_cast<size_t>(k)];
  return v;
}

// With xing: the placeholder, then the frames of the plain stream and the frames that carry
// the last sample out through the delay; the tag frame counts the audio frames, the counters
// count them too, and the tag frame is not one of them.
TEST(encoder, xing_adds_the_flush_frames_and_a_tag_frame) {
  const struct {
    int rate, channels;
    size_t values;
    std::vector<std::string> options;
    int64_t plain_frames, frames;  // without and with -xing
    size_t tag_bytes;
    const char* tag;
  } cases[] = {
      // 577 + 3 * 1152 + 575 = 4 * 1152: 4 frames; one sample more needs a fifth
      {44100, 1, 1152 * 3 + 575, {}, 4, 4, 417, "Info"},
      {44100, 1, 1152 * 3 + 576, {}, 4, 5, 417, "Info"},
      {48000, 2, 2 * (1152 * 5 + 100), {"-v", "-crc"}, 5, 6, 384, "Xing"},
      {32000, 2, 2 * (1152 * 2 + 1000), {"-b", "1"}, 3, 4, 216, "Info"},
      {44100, 2, 0, {"-v"}, 0, 1, 417, "Xing"},  // no input: one frame of silence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.values << " values");
    const std::vector<int16_t> samples = c.channels == 2
                                             ? zabrel_test::music_like(c.rate, static_cast<int>(c.values / 2))
                                             : zabrel_test::speech_like(c.rate, static_cast<int>(c.values));
    settings s = settings_from_options(c.options);
    const std::vector<uint8_t> plain = encode_whole(s, c.rate, c.channels, samples);
    s.xing = true;
    encoder enc(s, c.rate, c.channels);
    std::vector<uint8_t> out;
    enc.encode(samples, out);
    enc.finish(out);
    EXPECT_EQ(enc.frames(), c.frames);
    int64_t rate_counts = 0;
    for (int32_t n : enc.statistics().bitrate_histogram) rate_counts += n;
    EXPECT_EQ(rate_counts, c.frames);
    place_info_frame(enc, out);

    const std::vector<size_t> lengths = frame_lengths(out);
    ASSERT_EQ(lengths.size(), static_cast<size_t>(c.frames + 1));
    EXPECT_EQ(lengths[0], c.tag_bytes);
    EXPECT_EQ(frame_lengths(plain).size(), static_cast<size_t>(c.plain_frames));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + static_cast<long>(c.tag_bytes),
                                   out.begin() + static_cast<long>(c.tag_bytes + plain.size())),
              plain)
        << "the audio frames begin with those of the plain stream";

    const size_t table = 4 + (c.channels == 1 ? 17 : 32);
    EXPECT_EQ(std::string(out.begin() + static_cast<long>(table),
                          out.begin() + static_cast<long>(table) + 4),
              c.tag);
    EXPECT_EQ(read_be(out, table + 8, 4), static_cast<uint64_t>(c.frames));
    EXPECT_EQ(read_be(out, table + 12, 4), out.size());
    const int64_t per_channel = static_cast<int64_t>(c.values) / c.channels;
    EXPECT_EQ(read_be(out, table + 120 + 21, 3),
              static_cast<uint64_t>((48 << 12) | (c.frames * 1152 - 48 - per_channel)));
  }
}

TEST(encoder, finish_without_samples_writes_nothing) {
  encoder enc(settings{}, 48000, 2);
  std::vector<uint8_t> out;
  enc.finish(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(enc.frames(), 0);
  EXPECT_EQ(enc.statistics().blocks_long, 0);
  EXPECT_EQ(enc.statistics().bitrate_histogram[8], 0);
}

// Frames are written as soon as their samples are in: frame k needs 1152 (k - 1) + 1632, on
// any number of threads.
TEST(encoder, frames_come_as_soon_as_their_samples_are_in) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    settings s;
    s.threads = threads;
    encoder enc(s, 44100, 1);
    std::vector<uint8_t> out;
    enc.encode(std::vector<int16_t>(1631, 0), out);
    EXPECT_EQ(enc.frames(), 0);
    enc.encode(std::vector<int16_t>(1, 0), out);
    EXPECT_EQ(enc.frames(), 1);
    EXPECT_EQ(out.size(), 418u);  // 128 kbit/s at 44.1 kHz, the first frame padded
    enc.encode(std::vector<int16_t>(1152 * 20, 0), out);
    EXPECT_EQ(enc.frames(), 21);
    const statistics& counts = enc.statistics();
    EXPECT_EQ(counts.bitrate_histogram[8], 21);
    EXPECT_EQ(counts.blocks_long, 42);
  }
}

TEST(encoder, thread_count) {
  const struct {
    int setting, threads;
  } cases[] = {{0, processors_available()}, {1, 1}, {3, 3}, {8, 8},
                 {encoder::max_threads, encoder::max_threads},
                 {1'000'000, encoder::max_threads}};
  for (const auto& c : cases) {
    settings s;
    s.threads = c.setting;
    EXPECT_EQ(encoder(s, 44100, 2).threads(), c.threads) << c.setting;
  }
  EXPECT_EQ(settings{}.threads, 0);
}

TEST(encoder, refusals_name_the_value) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto with = [](auto change) {
    settings s;
    change(s);
    return s;
  };
  const struct {
    settings s;
    int rate, channels;
    std::string message;
  } cases[] = {
      {{}, 4000, 2, "sampling rate 4000 Hz is not supported: the encoder takes 8000 to 384000 Hz"},
      {{}, 400000, 1,
       "sampling rate 400000 Hz is not supported: the encoder takes 8000 to 384000 Hz"},
      {{}, 7999, 1, "sampling rate 7999 Hz is not supported: the encoder takes 8000 to 384000 Hz"},
      {{}, 384001, 2,
       "sampling rate 384001 Hz is not supported: the encoder takes 8000 to 384000 Hz"},
      {{}, 0, 1, "sampling rate 0 Hz is not supported: the encoder takes 8000 to 384000 Hz"},
      {{}, -44100, 1,
       "sampling rate -44100 Hz is not supported: the encoder takes 8000 to 384000 Hz"},
      {{}, 96000, 3, "channels must be 1 or 2, not 3"},
      {{}, 44100, 0, "channels must be 1 or 2, not 0"},
      {{}, 44100, 3, "channels must be 1 or 2, not 3"},
      {with([](settings& s) { s.bitrate_index = 0; }), 44100, 2,
       "setting bitrate_index 0 out of range: 1 to 14"},
      {with([](settings& s) { s.bitrate_index = 15; }), 44100, 2,
       "setting bitrate_index 15 out of range: 1 to 14"},
      {with([](settings& s) { s.cut = 33; }), 44100, 2, "setting cut 33 out of range: 0 to 32"},
      {with([](settings& s) { s.cut = -1; }), 44100, 2, "setting cut -1 out of range: 0 to 32"},
      {with([](settings& s) { s.factor = 1.5; }), 44100, 2,
       "setting factor 1.5 out of range: 0 to 1"},
      {with([=](settings& s) { s.factor = nan; }), 44100, 2,
       "setting factor nan out of range: 0 to 1"},
      {with([](settings& s) { s.transient = static_cast<transient_block>(1); }), 44100, 2,
       "setting transient 1 out of range: long_block, short_block or mixed_block"},
      {with([=](settings& s) { s.p = inf; }), 44100, 2,
       "setting p inf out of range: a finite number"},
      {with([=](settings& s) { s.ath_min = nan; }), 44100, 2,
       "setting ath_min nan out of range: a finite number"},
      {with([](settings& s) { s.threads = -1; }), 44100, 2,
       "setting threads -1 out of range: 0 or more"},
      {with([](settings& s) { s.resample = 22000; }), 44100, 2,
       "setting resample 22000 out of range: 0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
       "44100 or 48000"},
      {with([](settings& s) { s.resample = -1; }), 4000, 2,
       "setting resample -1 out of range: 0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
       "44100 or 48000"},
  };
  for (const auto& c : cases) {
    try {
      encoder enc(c.s, c.rate, c.channels);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const error& e) {
      EXPECT_EQ(e.kind(), error_kind::invalid_argument);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_STREQ(e.what(), c.message.c_str());
    }
  }
}

TEST(encoder, calls_after_finish_are_refused) {
  encoder enc(settings{}, 44100, 2);
  std::vector<uint8_t> out;
  enc.encode(std::vector<int16_t>(5000, 3), out);
  enc.finish(out);
  const size_t written = out.size();
  const struct {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[&] { enc.encode(std::vector<int16_t>(10, 0), out); }, "encode after finish"},
      {[&] { enc.feed(std::vector<int16_t>(10, 0), out); }, "feed after finish"},
      {[&] { enc.finish(out); }, "finish after finish"},
      {[&] { (void)enc.info_frame(); }, "info_frame without xing"},
      {[&] {
         settings s;
         s.xing = true;
         encoder open(s, 44100, 2);
         (void)open.info_frame();
       },
       "info_frame before finish"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const error& e) {
      EXPECT_EQ(e.kind(), error_kind::invalid_argument);
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_EQ(out.size(), written);
}

// values_for_frames(k) values complete exactly the first k frames: one value fewer leaves the
// k-th to come. The count is the 480 samples of look-ahead and the frames' own, of each channel,
// whatever the pieces the values came in and the thread count.
TEST(encoder, values_for_frames_end_on_a_frame) {
  for (const int rate : {44100, 32000}) {
    for (const int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << channels << " channels");
      settings s;
      s.threads = 1;
      const encoder probe(s, rate, channels);
      EXPECT_EQ(probe.values_for_frames(0), 0);
      EXPECT_EQ(probe.values_for_frames(1), (480 + 1152) * channels);
      EXPECT_EQ(probe.values_for_frames(7) - probe.values_for_frames(6), 1152 * channels);
      for (const int64_t k : {1, 2, 5}) {
        const auto values = static_cast<size_t>(probe.values_for_frames(k));
        std::vector<int16_t> samples(values);
        for (size_t i = 0; i < values; ++i) samples[i] = static_cast<int16_t>((i * 7919) % 20000);
        for (const int threads : {1, 3}) {
          s.threads = threads;
          encoder enc(s, rate, channels);
          std::vector<uint8_t> out;
          enc.encode(samples.data(), values / 2, out);
          enc.encode(samples.data() + values / 2, values - values / 2 - 1, out);
          EXPECT_EQ(enc.frames(), k - 1) << k << " frames, " << threads << " threads";
          enc.encode(samples.data() + values - 1, 1, out);
          EXPECT_EQ(enc.frames(), k) << k << " frames, " << threads << " threads";
        }
      }
    }
  }
  const encoder enc(settings{}, 44100, 2);
  for (const int64_t frames : {int64_t{-1}, (int64_t{1} << 40) + 1}) {
    const error e = caught([&] { (void)enc.values_for_frames(frames); });
    EXPECT_EQ(e.kind(), error_kind::invalid_argument);
    EXPECT_EQ(e.message(), "values_for_frames: frame count " + std::to_string(frames) +
                               " out of range: 0 to 2^40");
  }
}

// What a run with failing frames leaves: the error, the bytes, the frames and the refusal of a
// later call.
struct failed_run {
  error_kind kind = error_kind::usage;
  std::string message, later;
  std::vector<uint8_t> out;
  int64_t frames = -1;
  bool operator==(const failed_run&) const = default;
};

failed_run run_failing(int threads, int64_t back_frame, int64_t front_frame, size_t piece,
                       call how, const std::vector<int16_t>& samples) {
  settings s;
  s.threads = threads;
  encoder enc(s, 44100, 2);
  encoder_access::fail_frame(enc, back_frame);
  encoder_access::fail_front_frame(enc, front_frame);
  failed_run r;
  try {
    for (size_t at = 0; at < samples.size(); at += piece) {
      const auto values = std::span(samples).subspan(at, std::min(piece, samples.size() - at));
      if (how == call::encode) {
        enc.encode(values, r.out);
      } else {
        enc.feed(values, r.out);
      }
    }
    enc.finish(r.out);
    ADD_FAILURE() << "no failure";
  } catch (const error& e) {
    r.kind = e.kind();
    r.message = e.message();
  }
  r.frames = enc.frames();
  try {
    enc.finish(r.out);
  } catch (const error& e) {
    r.later = e.message();
  }
  return r;
}

// A frame that fails (in the back end, or in the front end, which runs ahead of the frames being
// coded) leaves out holding every frame before it and throws its error; of two, the earlier
// wins; the encoder then takes no more. Threads change none of it, nor does feed, whose error
// may come with a later call.
TEST(encoder, failure_keeps_the_frames_before_it) {
  const std::vector<int16_t> samples = zabrel_test::music_like(44100, 20000);  // 18 frames
  settings serial;
  serial.threads = 1;
  const std::vector<uint8_t> whole = encode_whole(serial, 44100, 2, samples);
  const std::vector<size_t> lengths = frame_lengths(whole);
  ASSERT_EQ(lengths.size(), 18u);
  const struct {
    int64_t back, front, failing;
  } cases[] = {
      {1, 0, 1}, {7, 0, 7}, {17, 0, 17},  // 17 and 18 are coded by finish
      {0, 5, 5}, {0, 18, 18}, {7, 9, 7}, {9, 7, 7}, {6, 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "back " << c.back << ", front " << c.front);
    failed_run expected;
    expected.kind = error_kind::internal;
    expected.message = " error : injected fault ";
    expected.later = "finish after a failure";
    expected.frames = c.failing - 1;
    size_t before = 0;
    for (int64_t k = 0; k < c.failing - 1; ++k) before += lengths[static_cast<size_t>(k)];
    expected.out.assign(whole.begin(), whole.begin() + static_cast<long>(before));
    const struct {
      int threads;
      size_t piece;
      call how;
    } runs[] = {{1, samples.size(), call::encode}, {4, samples.size(), call::encode},
                {4, 3001, call::encode},           {1, 3001, call::feed},
                {2, 3001, call::feed},             {4, 3001, call::feed}};
    for (const auto& [threads, piece, how] : runs) {
      const failed_run r = run_failing(threads, c.back, c.front, piece, how, samples);
      EXPECT_TRUE(r == expected) << threads << " threads, pieces of " << piece
                                 << (how == call::feed ? " fed: " : ": ") << r.frames
                                 << " frames, " << r.out.size() << " bytes, " << r.message
                                 << ", " << r.later;
    }
  }
  settings xing;
  xing.xing = true;
  encoder tagged(xing, 44100, 2);
  encoder_access::fail_frame(tagged, 2);
  std::vector<uint8_t> out;
  try {
    tagged.encode(samples, out);
    ADD_FAILURE() << "no failure";
  } catch (const error&) {
  }
  try {
    (void)tagged.info_frame();
    ADD_FAILURE() << "info_frame accepted";
  } catch (const error& e) {
    EXPECT_EQ(e.kind(), error_kind::invalid_argument);
    EXPECT_EQ(e.message(), "info_frame after a failure");
  }
}

// A moved encoder goes on where the first left off, with its threads.
TEST(encoder, moves) {
  const std::vector<int16_t> samples = zabrel_test::speech_like(44100, 12000);
  settings s;
  s.threads = 1;
  const std::vector<uint8_t> whole = encode_whole(s, 44100, 1, samples);
  for (int threads : {1, 4}) {
    s.threads = threads;
    encoder first(s, 44100, 1);
    std::vector<uint8_t> out;
    first.encode(std::span(samples).first(5000), out);
    encoder second = std::move(first);
    second.encode(std::span(samples).subspan(5000), out);
    encoder third(s, 44100, 1);
    third = std::move(second);
    third.finish(out);
    EXPECT_EQ(third.frames(), 11) << threads;
    EXPECT_EQ(out, whole) << threads;
  }
  EXPECT_STREQ(version(), "0.4.0");
}

// Every call on a moved-from encoder (by construction or by assignment) is refused with one
// message and changes nothing; the getters give 0; an encoder assigned to it works again.
TEST(encoder, a_moved_from_encoder_refuses_every_call) {
  settings s;
  s.xing = true;
  for (int threads : {1, 4}) {
    s.threads = threads;
    encoder source(s, 44100, 2);
    std::vector<uint8_t> out;
    source.encode(std::vector<int16_t>(5000, 3), out);
    const int64_t frames = source.frames();
    ASSERT_GT(frames, 0);
    encoder built = std::move(source);
    encoder assigned(s, 44100, 2);
    assigned = std::move(built);
    for (encoder* moved : {&source, &built}) {
      SCOPED_TRACE(threads);
      const size_t written = out.size();
      const std::function<void()> calls[] = {
          [&] { moved->encode(std::vector<int16_t>(10, 0), out); },
          [&] { moved->feed(std::vector<int16_t>(10, 0), out); },
          [&] { moved->encode(std::vector<float>(10, 0.0f), out); },
          [&] { moved->feed(std::vector<float>(10, 0.0f), out); },
          [&] { moved->encode(std::vector<double>(10, 0.0), out); },
          [&] { moved->feed(std::vector<double>(10, 0.0), out); },
          [&] { moved->finish(out); },
          [&] { (void)moved->info_frame(); },
          [&] { (void)moved->frames_for(100); },
          [&] { (void)moved->values_for_frames(1); },
          [&] { encoder_access::fail_frame(*moved, 1); },
          [&] { encoder_access::fail_front_frame(*moved, 1); },
      };
      for (const auto& c : calls) {
        const error e = caught(c);
        EXPECT_EQ(e.kind(), error_kind::invalid_argument);
        EXPECT_EQ(e.message(), "use of a moved-from encoder");
      }
      EXPECT_EQ(out.size(), written);
      EXPECT_EQ(moved->frames(), 0);
      EXPECT_EQ(moved->threads(), 0);
      EXPECT_EQ(moved->clipped_samples(), 0);
      EXPECT_EQ(moved->sample_rate(), 0);
      EXPECT_EQ(moved->coded_rate(), 0);
      const zabrel::statistics& counts = moved->statistics();
      EXPECT_EQ(counts.blocks_long, 0);
      EXPECT_EQ(counts.bitrate_histogram, (std::array<int32_t, 14>{}));
    }
    EXPECT_EQ(assigned.frames(), frames);
    source = std::move(assigned);
    source.finish(out);
    EXPECT_GT(source.frames(), frames) << "usable again";
    EXPECT_FALSE(source.info_frame().empty());
  }
}

// Threads of this process now.
int process_threads() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// When worker threads cannot be started (the seam fails the start of the n-th, as the system
// does under a memory or process limit), the encoder codes with those that did start, down to
// the calling thread alone, and writes the bytes of one thread.
TEST(encoder, threads_that_cannot_start_are_done_without) {
  const std::vector<int16_t> samples = zabrel_test::music_like(44100, 30000);
  settings s;
  s.threads = 1;
  const std::vector<uint8_t> serial = encode_whole(s, 44100, 2, samples);
  s.threads = 4;
  for (int limit : {0, 1, 2, 3}) {
    SCOPED_TRACE(limit);
    for (call how : {call::encode, call::feed}) {
      encoder enc(s, 44100, 2);
      encoder_access::limit_threads(enc, limit);
      EXPECT_EQ(encoder_access::workers(enc), 0) << "no thread before the first frame";
      std::vector<uint8_t> out;
      for (size_t at = 0; at < samples.size(); at += 5000) {
        const auto piece = std::span(samples).subspan(at, std::min<size_t>(5000, samples.size() - at));
        if (how == call::encode) {
          enc.encode(piece, out);
        } else {
          enc.feed(piece, out);
        }
      }
      EXPECT_EQ(encoder_access::workers(enc), std::min(limit, 3));
      enc.finish(out);
      EXPECT_TRUE(out == serial);
      EXPECT_EQ(enc.threads(), 4);
    }
  }
}

// The signal mask of thread `task` of this process (SigBlk of /proc/self/task/TASK/status).
uint64_t blocked_signals(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  ADD_FAILURE() << "no SigBlk line for task " << task;
  return 0;
}

// The workers take no signal, so that a program's signals reach its own threads (the tool
// blocks its cleanup signals around the steps of its output file); the calling thread's mask
// is left as it was.
TEST(encoder, worker_threads_block_every_signal) {
  std::thread([] {}).join();  // a sanitizer's own thread, if any, is there before the count
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    before.push_back(entry.path().filename().string());
  }
  settings s;
  s.threads = 4;
  encoder enc(s, 44100, 2);
  std::vector<uint8_t> out;
  enc.encode(zabrel_test::music_like(44100, 20000), out);
  ASSERT_EQ(encoder_access::workers(enc), 3);
  const uint64_t sigint = uint64_t{1} << (SIGINT - 1);
  const uint64_t sigterm = uint64_t{1} << (SIGTERM - 1);
  int workers = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    const std::string task = entry.path().filename().string();
    if (std::find(before.begin(), before.end(), task) != before.end()) continue;
    ++workers;
    const uint64_t mask = blocked_signals(task);
    EXPECT_EQ(mask & (sigint | sigterm), sigint | sigterm) << "task " << task;
  }
  EXPECT_EQ(workers, 3);
  EXPECT_EQ(blocked_signals(std::to_string(gettid())) & (sigint | sigterm), 0u);
  enc.finish(out);
}

// 64 encoders of threads = 0 in one thread, all alive after coding: the worker threads of all
// of them stay within the process's budget, so the process holds at most twice the processors'
// count of threads; each writes the bytes of one thread; their threads end with them.
TEST(encoder, many_encoders_share_a_bounded_number_of_threads) {
  const std::vector<int16_t> samples = zabrel_test::speech_like(44100, 20000);
  settings serial;
  serial.threads = 1;
  const std::vector<uint8_t> expected = encode_whole(serial, 44100, 1, samples);
  // A thread started and ended first, so that a sanitizer's own thread (ThreadSanitizer starts
  // one with the first thread) is there before the count.
  std::thread([] {}).join();
  const int before = process_threads();  // this thread, and a sanitizer's
  {
    std::vector<encoder> encoders;
    std::vector<std::vector<uint8_t>> outs(64);
    for (int i = 0; i < 64; ++i) encoders.emplace_back(settings{}, 44100, 1);
    int workers = 0;
    for (int i = 0; i < 64; ++i) {
      encoders[static_cast<size_t>(i)].encode(samples, outs[static_cast<size_t>(i)]);
      workers += encoder_access::workers(encoders[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < 64; ++i) encoders[static_cast<size_t>(i)].finish(outs[static_cast<size_t>(i)]);
    const int processors = encoders.front().threads();
    EXPECT_LE(process_threads() - before + 1, 2 * processors);
    EXPECT_LE(workers, 2 * processors - 1);
    EXPECT_EQ(workers > 0, processors > 1) << "the first ones got threads";
    EXPECT_EQ(process_threads(), before + workers);
    for (const auto& out : outs) EXPECT_TRUE(out == expected);
  }
  EXPECT_EQ(process_threads(), before);
}

}  // namespace
}  // namespace zabrel
