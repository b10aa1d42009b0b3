// SPDX-License-Identifier: MIT
// The C interface: the pinned table's bytes through an encode written in C, the same stream as
// the C++ API with -xing and in pieces of any size, the counters, and every refusal as a code
// with its message. Needs neither the tool nor a decoder.

#include <zabrel/zabrel.h>

#include <zabrel/encoder.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/c_api_calls.h"
#include "encoder/encoder_access.h"
#include "support/pinned_inputs.h"
#include "support/sha256.h"

namespace {

// "mp3 hash console hash" by "input options".
const std::map<std::string, std::string> pinned = {
#include "tool/pinned_hashes.inc"
};

// Splits at whitespace. Runs of spaces and a leading space give no empty word, so a key's options
// joined with " -threads 1" become a clean argument list.
std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Owns copies of what c_stream held, so it stays valid after c_stream_free. When code is not
// ZABREL_OK, bytes can still hold output, because c_encode appends what a call gave before it acts
// on the code.
struct c_result {
  int code;
  std::vector<uint8_t> bytes;
  int64_t frames;
  std::string message;
};

// piece counts single samples, not stereo pairs, and must not be 0: c_encode moves on by piece and
// would stay in its loop.
c_result encode_in_c(const std::vector<std::string>& options, int rate, int channels,
                     const std::vector<int16_t>& samples, size_t piece, bool feed = false) {
  std::vector<const char*> pointers;
  // The pointers borrow the strings in options, which outlive the call; nothing is copied here.
  for (const std::string& o : options) pointers.push_back(o.c_str());
  // Left uninitialised, since c_encode sets all of its fields on each path, also when the encoder
  // cannot be created.
  c_stream stream;
  const int code = c_encode(static_cast<int>(pointers.size()), pointers.data(), rate, channels,
                            samples.data(), samples.size(), piece, feed ? 1 : 0, &stream);
  // The copy has to come before c_stream_free. When nothing was written bytes is NULL and size 0,
  // which makes an empty range.
  c_result result{code, std::vector<uint8_t>(stream.bytes, stream.bytes + stream.size),
                  stream.frames, stream.message};
  c_stream_free(&stream);
  return result;
}

// The reference for the comparisons: all samples in one call, then finish. The tag frame is asked
// for after finish, since info_frame is refused earlier.
std::vector<uint8_t> encode_in_cpp(const std::vector<std::string>& options, int rate,
                                   int channels, const std::vector<int16_t>& samples) {
  const zabrel::settings s = zabrel::settings_from_options(options);
  zabrel::encoder enc(s, rate, channels);
  std::vector<uint8_t> out;
  enc.encode(samples.data(), samples.size(), out);
  enc.finish(out);
  if (s.xing) {
    const std::vector<uint8_t> tag = enc.info_frame();
    // Overwrites and does not insert: with -xing the stream begins with a placeholder, so the
    // length and the later frames stay as they are.
    std::copy(tag.begin(), tag.end(), out.begin());
  }
  return out;
}

std::string hash(const std::vector<uint8_t>& bytes) {
  // A view with an explicit length, so zero bytes inside the stream do not end it.
  return zabrel_test::sha256_hex(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Every input in every option set of the table, in pieces of 4096 samples on one thread and of
// 1000 through feed on three: the tool's bytes.
TEST(c_api, gives_the_pinned_bytes) {
  for (const zabrel_test::pinned_input& input : zabrel_test::pinned_inputs()) {
    for (const std::string& options : zabrel_test::pinned_option_sets) {
      const std::string key = input.name + " " + options;
      const auto found = pinned.find(key);
      // A key that is not in the table ends the test here, before found->second would read the end
      // iterator. The key has to match the included list to the character: input name, one space,
      // options.
      ASSERT_NE(found, pinned.end()) << key;
      // The value starts with the mp3's hash, and SHA-256 in hex is 64 characters long, so the
      // rest of the entry is cut off.
      const std::string expected = found->second.substr(0, 64);
      const c_result one = encode_in_c(split(options + " -threads 1"), input.rate,
                                       input.channels, input.samples, 4096);
      // Checked before the hash, so that a failed encode reports its own message and not just a
      // hash that differs.
      ASSERT_EQ(one.code, ZABREL_OK) << key << ": " << one.message;
      EXPECT_EQ(hash(one.bytes), expected) << key;
      // Thread count, piece size and entry point all change against the first run; the expected
      // hash does not.
      const c_result three = encode_in_c(split(options + " -threads 3"), input.rate,
                                         input.channels, input.samples, 1000, true);
      ASSERT_EQ(three.code, ZABREL_OK) << key << ": " << three.message;
      EXPECT_EQ(hash(three.bytes), expected) << key << " -threads 3, feed";
    }
  }
}

// With -xing, and in pieces of every awkward size (one sample, a split stereo pair, a frame
// less one), the C++ API's stream with the tag frame in place.
TEST(c_api, xing_and_pieces_as_the_cpp_api) {
  const std::vector<zabrel_test::pinned_input> inputs = zabrel_test::pinned_inputs();
  for (const std::string options : {"-xing", "-xing -v", "-xing -b 1 -crc", "-v"}) {
    // Positions in the list of inputs, which therefore needs at least four entries.
    for (const size_t index : {size_t{1}, size_t{3}}) {
      const zabrel_test::pinned_input& input = inputs[index];
      const std::vector<uint8_t> expected =
          encode_in_cpp(split(options), input.rate, input.channels, input.samples);
      for (const size_t piece : {size_t{1}, size_t{3}, size_t{1151}, size_t{100000}}) {
        // Pieces of one sample mean one C call per sample, so this case takes the first 5001
        // samples, and the input must have that many. The count is odd, so a two-channel stream
        // also ends on half a pair.
        const std::vector<int16_t> samples =
            piece == 1 ? std::vector<int16_t>(input.samples.begin(), input.samples.begin() + 5001)
                       : input.samples;
        // The shortened input needs a reference of its own; the other pieces share the one made
        // from the full input.
        const std::vector<uint8_t> want =
            piece == 1 ? encode_in_cpp(split(options), input.rate, input.channels, samples)
                       : expected;
        // Pieces of 3 go through feed, the other sizes through encode. The joined bytes have to
        // match in both cases, whatever share of them a single call hands back.
        const c_result got =
            encode_in_c(split(options + " -threads 2"), input.rate, input.channels, samples, piece,
                        piece == 3);
        ASSERT_EQ(got.code, ZABREL_OK) << got.message;
        EXPECT_EQ(got.bytes, want) << input.name << " " << options << " pieces of " << piece;
      }
    }
  }
}

// Gives each test a fresh encoder with default options, which the test may replace through make.
// data and size take the output of the latest call; nothing here frees data, and tests that need
// the bytes of several calls copy them out before the next one.
class c_encoder : public testing::Test {
 protected:
  void SetUp() override { make({}); }
  void TearDown() override { zabrel_encoder_destroy(enc); }
  // Replaces the current encoder. Destroying first works on the first call too, as
  // zabrel_encoder_destroy ignores NULL. A refused create leaves NULL in enc, so TearDown does not
  // destroy the old encoder a second time. ASSERT_EQ needs a function returning void and leaves
  // make, not the calling test.
  void make(std::vector<const char*> options, int rate = 44100, int channels = 2) {
    zabrel_encoder_destroy(enc);
    ASSERT_EQ(zabrel_encoder_create(static_cast<int>(options.size()), options.data(), rate,
                                    channels, &enc),
              ZABREL_OK)
        << zabrel_last_error(nullptr);
  }
  zabrel_encoder* enc = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<int16_t> samples = zabrel_test::music_like(44100, 5000);
};

TEST_F(c_encoder, counts_threads_rate_and_statistics_as_the_cpp_api) {
  make({"-v", "-threads", "3"}, 48000);
  zabrel::settings s = zabrel::settings_from_options({"-v", "-threads", "3"});
  zabrel::encoder cpp(s, 48000, 2);
  std::vector<uint8_t> out;
  // The reference gets the same samples, options and rate, and both encoders are finished before
  // their counters are compared.
  cpp.encode(samples.data(), samples.size(), out);
  cpp.finish(out);
  ASSERT_EQ(zabrel_encode_int16(enc, samples.data(), samples.size(), &data, &size), ZABREL_OK);
  ASSERT_EQ(zabrel_finish(enc, &data, &size), ZABREL_OK);
  EXPECT_EQ(zabrel_frames(enc), cpp.frames());
  EXPECT_EQ(zabrel_frames(enc), 5);
  EXPECT_EQ(zabrel_threads(enc), 3);
  EXPECT_EQ(zabrel_coded_rate(enc), 48000);

  zabrel_statistics st;
  // Fills the struct with a pattern, so a field that zabrel_get_statistics leaves unwritten shows
  // up as a mismatch and not as a lucky zero.
  std::memset(&st, 0xAB, sizeof st);
  // Set after the fill and before the call: it tells the library how many bytes the caller's
  // struct has.
  st.size = sizeof st;
  ASSERT_EQ(zabrel_get_statistics(enc, &st), ZABREL_OK);
  const zabrel::statistics& c = cpp.statistics();
  EXPECT_EQ(st.size, sizeof st);
  // The C value stands first, the C++ value second. A failure names the position in this list:
  // counter 3 is blocks_type1.
  const std::vector<std::pair<int32_t, int32_t>> counters = {
      {st.blocks_long, c.blocks_long},           {st.blocks_short, c.blocks_short},
      {st.blocks_mixed, c.blocks_mixed},         {st.blocks_type1, c.blocks_type1},
      {st.blocks_type3, c.blocks_type3},         {st.stereo_ms, c.stereo_ms},
      {st.stereo_ns1, c.stereo_ns1},             {st.stereo_ns2, c.stereo_ns2},
      {st.switch_count_a, c.switch_count_a},     {st.switch_count_b, c.switch_count_b},
      {st.long_sf_granules, c.long_sf_granules}, {st.short_sf_granules, c.short_sf_granules},
      {st.preflag_count, c.preflag_count},       {st.scalefac_scale_count, c.scalefac_scale_count},
      {st.subblock_gain_count, c.subblock_gain_count},
  };
  for (size_t i = 0; i < counters.size(); ++i) {
    EXPECT_EQ(counters[i].first, counters[i].second) << "counter " << i;
  }
  // Each frame counts under one of the three stereo modes, so they add up to the 5 frames.
  EXPECT_EQ(st.stereo_ms + st.stereo_ns1 + st.stereo_ns2, 5);
  EXPECT_GT(st.blocks_long + st.blocks_short + st.blocks_mixed + st.blocks_type1 + st.blocks_type3, 0);
  // Vectors make EXPECT_EQ compare elements where plain arrays would compare addresses. They
  // compare lengths too, so the C++ side must have 21 entries as well. The sums are compared
  // exactly, without a tolerance.
  EXPECT_EQ(std::vector<double>(st.long_sf_sum, st.long_sf_sum + 21),
            std::vector<double>(c.long_sf_sum.begin(), c.long_sf_sum.end()));
  for (int w = 0; w < 3; ++w) {
    EXPECT_EQ(std::vector<double>(st.short_sf_sum[w], st.short_sf_sum[w] + 12),
              std::vector<double>(c.short_sf_sum[w].begin(), c.short_sf_sum[w].end()));
  }
  EXPECT_EQ(st.max_distortion, c.max_distortion);
  EXPECT_EQ(std::vector<int32_t>(st.table_select_histogram, st.table_select_histogram + 32),
            std::vector<int32_t>(c.table_select_histogram.begin(), c.table_select_histogram.end()));
  EXPECT_EQ(std::vector<int32_t>(st.count1_table_histogram, st.count1_table_histogram + 2),
            std::vector<int32_t>(c.count1_table_histogram.begin(), c.count1_table_histogram.end()));
  EXPECT_EQ(std::vector<int32_t>(st.bitrate_histogram, st.bitrate_histogram + 14),
            std::vector<int32_t>(c.bitrate_histogram.begin(), c.bitrate_histogram.end()));
  // A frame adds one to the histogram, so its entries have to add up to the frame count.
  int bitrates = 0;
  for (const int32_t n : st.bitrate_histogram) bitrates += n;
  EXPECT_EQ(bitrates, 5);

  // A caller with a shorter struct (an older header) gets only its prefix.
  zabrel_statistics shorter;
  std::memset(&shorter, 0xAB, sizeof shorter);
  // The prefix ends right before blocks_short: blocks_long still lies inside and gets written,
  // blocks_short is the first field that must keep its fill.
  shorter.size = offsetof(zabrel_statistics, blocks_short);
  ASSERT_EQ(zabrel_get_statistics(enc, &shorter), ZABREL_OK);
  EXPECT_EQ(shorter.blocks_long, c.blocks_long);
  // Builds the value of four 0xAB bytes in the same way as the fill, so no signed constant has to
  // be spelled out.
  int32_t untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(shorter.blocks_short, untouched);
  // A size this small is refused with a code, not served as a very short prefix.
  shorter.size = 1;
  EXPECT_EQ(zabrel_get_statistics(enc, &shorter), ZABREL_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(zabrel_last_error(enc), "statistics size is too small");
}

// Refused encoders: the code, NULL in *encoder and the message for zabrel_last_error(NULL).
TEST(c_api, refuses_to_create) {
  struct refusal {
    std::vector<const char*> options;
    int rate;
    int channels;
    int code;
    const char* message;
  };
  // Each row has a single fault, so its code and message can come from one check only. A value
  // that reads as a number but is out of range is a usage error (-b 99); one that cannot be read
  // is a conversion error (-b x).
  const refusal cases[] = {
      {{}, 5000, 2, ZABREL_ERROR_INVALID_ARGUMENT,
       "sampling rate 5000 Hz is not supported: the encoder takes 8000 to 384000 Hz"},
      {{}, 44100, 3, ZABREL_ERROR_INVALID_ARGUMENT, "channels must be 1 or 2, not 3"},
      {{"-b", "99"}, 44100, 2, ZABREL_ERROR_USAGE, "-b 99: the bit rate index is 1 to 14"},
      {{"-v", "-b"}, 44100, 2, ZABREL_ERROR_USAGE, "-b: the value is missing"},
      {{"-bogus"}, 44100, 2, ZABREL_ERROR_USAGE, "\"-bogus\" is not an encoding option"},
      {{"song.wav"}, 44100, 2, ZABREL_ERROR_USAGE, "\"song.wav\" is not an encoding option"},
      {{"-about"}, 44100, 2, ZABREL_ERROR_USAGE, "\"-about\" is not an encoding option"},
      {{"-b", "x"}, 44100, 2, ZABREL_ERROR_CONVERSION,
       "-b \"x\": cannot be read as an integer (at most 9 characters)"},
      {{"-factor", "0,5"}, 44100, 2, ZABREL_ERROR_CONVERSION,
       "-factor \"0,5\": cannot be read as a real number (at most 9 characters)"},
      {{"-resample", "22000"}, 44100, 2, ZABREL_ERROR_USAGE,
       "-resample 22000: the coded rate is 0 (by the input's rate), 8000, 11025, 12000, 16000, "
       "22050, 24000, 32000, 44100 or 48000 Hz"},
      {{"-v", nullptr}, 44100, 2, ZABREL_ERROR_NULL_POINTER, "an option is NULL"},
  };
  for (const refusal& c : cases) {
    // The variable's own address is a handy value that is surely not NULL. It is not dereferenced
    // here; it lets the nullptr check below show that a refused create really writes to the
    // pointer.
    zabrel_encoder* enc = reinterpret_cast<zabrel_encoder*>(&enc);  // not NULL before the call
    EXPECT_EQ(zabrel_encoder_create(static_cast<int>(c.options.size()), c.options.data(), c.rate,
                                    c.channels, &enc),
              c.code)
        << c.message;
    EXPECT_EQ(enc, nullptr);
    EXPECT_STREQ(zabrel_last_error(nullptr), c.message);
  }
  zabrel_encoder* enc = nullptr;
  EXPECT_EQ(zabrel_encoder_create(1, nullptr, 44100, 2, &enc), ZABREL_ERROR_NULL_POINTER);
  EXPECT_STREQ(zabrel_last_error(nullptr), "options is NULL");
  // options is NULL here too, so the message also shows that the count is checked before the
  // pointer.
  EXPECT_EQ(zabrel_encoder_create(-1, nullptr, 44100, 2, &enc), ZABREL_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(zabrel_last_error(nullptr), "option_count is negative");
  EXPECT_EQ(zabrel_encoder_create(0, nullptr, 44100, 2, nullptr), ZABREL_ERROR_NULL_POINTER);
  EXPECT_STREQ(zabrel_last_error(nullptr), "encoder is NULL");
  // No options at all is the defaults.
  ASSERT_EQ(zabrel_encoder_create(0, nullptr, 32000, 1, &enc), ZABREL_OK);
  // enc now holds the encoder of the accepted call above; the refused ones left nothing to
  // destroy.
  zabrel_encoder_destroy(enc);
}

// Calls out of order fail with their message and keep the encoder usable for what is left.
// The coded rate, not the input's, when the input is resampled.
TEST_F(c_encoder, coded_rate_of_a_resampled_stream) {
  // Tries a 96000 Hz input first. If that is refused the test is skipped with the library's
  // reason, before make would turn the refusal into a failure. The fixture's own encoder is not
  // touched.
  zabrel_encoder* probe = nullptr;
  if (zabrel_encoder_create(0, nullptr, 96000, 2, &probe) != ZABREL_OK) {
    GTEST_SKIP() << zabrel_last_error(nullptr);
  }
  zabrel_encoder_destroy(probe);
  make({}, 96000);
  // 96000 Hz is not one of the coded rates, and without -resample the stream is coded at 48000 Hz.
  EXPECT_EQ(zabrel_coded_rate(enc), 48000);
  // 44100 Hz could be coded as it is, so this shows that an explicit rate wins.
  make({"-resample", "32000"}, 44100, 1);
  EXPECT_EQ(zabrel_coded_rate(enc), 32000);
}

// The bit-rate table of the coded rate: MPEG-1's from 32000 Hz up, the low-rate one below; an
// index outside 1..14 is refused with its message.
TEST(c_interface, bit_rate_of_an_index_at_a_coded_rate) {
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    const auto& table = rate < 32000 ? zabrel::low_rate_bitrate_kbps : zabrel::bitrate_kbps;
    for (int index = 1; index <= 14; ++index) {
      EXPECT_EQ(zabrel_bitrate_kbps(rate, index), table[static_cast<size_t>(index)]);
    }
  }
  // Literals on both sides of the boundary: the same index 4 means 32 kbit/s at 16000 Hz and 56 at
  // 32000 Hz, which does not lean on the tables used above.
  EXPECT_EQ(zabrel_bitrate_kbps(16000, 4), 32);
  EXPECT_EQ(zabrel_bitrate_kbps(32000, 4), 56);
  for (int index : {0, 15, -1}) {
    // The error code comes back in place of a bit rate. No encoder takes part, so the message is
    // kept under NULL.
    EXPECT_EQ(zabrel_bitrate_kbps(44100, index), ZABREL_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(zabrel_last_error(nullptr), "bitrate_index is not 1 to 14");
  }
}

TEST_F(c_encoder, refuses_calls_out_of_order) {
  // Before any failure the message is an empty string, not NULL.
  EXPECT_STREQ(zabrel_last_error(enc), "");
  EXPECT_EQ(zabrel_info_frame(enc, &data, &size), ZABREL_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(zabrel_last_error(enc), "info_frame without xing");
  // A refused call reports no bytes. c_encode relies on this, as it appends size bytes before it
  // looks at the code.
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(zabrel_finish(enc, &data, &size), ZABREL_OK);
  EXPECT_EQ(size, 0u);  // no samples: no frames
  // Holds the call unrun, so that the loop can check code, message and size right after it, before
  // the next call overwrites them.
  struct late_call {
    std::function<int()> call;
    const char* message;
  };
  // The lambdas capture by reference and write the fixture's data and size. The float calls pass
  // no samples at all: after finish even an empty call is refused, though an open encoder accepts
  // one.
  const late_call calls[] = {
      {[&] { return zabrel_encode_int16(enc, samples.data(), samples.size(), &data, &size); },
       "encode after finish"},
      {[&] { return zabrel_encode_float(enc, nullptr, 0, &data, &size); }, "encode after finish"},
      {[&] { return zabrel_feed_int16(enc, samples.data(), samples.size(), &data, &size); },
       "feed after finish"},
      {[&] { return zabrel_feed_float(enc, nullptr, 0, &data, &size); }, "feed after finish"},
      {[&] { return zabrel_finish(enc, &data, &size); }, "finish after finish"},
  };
  for (const late_call& c : calls) {
    EXPECT_EQ(c.call(), ZABREL_ERROR_INVALID_ARGUMENT) << c.message;
    EXPECT_STREQ(zabrel_last_error(enc), c.message);
    EXPECT_EQ(size, 0u) << c.message;
  }

  // The finished encoder cannot go on, so a new one with -xing checks the other refusal, which
  // depends on the order of calls and not on the options.
  make({"-xing"});
  ASSERT_EQ(zabrel_encode_int16(enc, samples.data(), samples.size(), &data, &size), ZABREL_OK);
  EXPECT_EQ(zabrel_info_frame(enc, &data, &size), ZABREL_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(zabrel_last_error(enc), "info_frame before finish");
  ASSERT_EQ(zabrel_finish(enc, &data, &size), ZABREL_OK);
  ASSERT_EQ(zabrel_info_frame(enc, &data, &size), ZABREL_OK);
  // The tag follows the 4 header bytes and the 32 side info bytes of a two-channel MPEG-1 frame: 4
  // + 32 = 36.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 36, 4), "Info");  // CBR
}

// A frame that fails to code: its code and message, the frames before it, and every later call
// refused; on one thread and on three.
TEST_F(c_encoder, a_failing_frame_gives_the_frames_before_it) {
  std::vector<uint8_t> clean;
  // The reference is encoded without a fault and not finished; its beginning is enough, since the
  // failing stream is compared as a prefix of it.
  zabrel::encoder whole(zabrel::settings_from_options({"-xing"}), 44100, 2);
  whole.encode(samples.data(), samples.size(), clean);
  for (const char* threads : {"1", "3"}) {
    make({"-xing", "-threads", threads});
    // Has to come after make, as the fault belongs to one encoder. Frame 3 fails, so 2 frames are
    // counted below.
    zabrel::encoder_access::fail_frame(zabrel::encoder_access::of(enc), 3);
    // The call fails and still hands out data: the frames finished before the fault are not lost
    // to the caller.
    EXPECT_EQ(zabrel_encode_int16(enc, samples.data(), samples.size(), &data, &size),
              ZABREL_ERROR_INTERNAL);
    EXPECT_STREQ(zabrel_last_error(enc), " error : injected fault ");
    EXPECT_EQ(zabrel_frames(enc), 2);
    ASSERT_GT(size, 0u);
    // Makes sure that clean[size] and clean[size + 1] exist before they are read.
    ASSERT_LT(size + 1, clean.size());
    // An MPEG audio frame starts with eleven set bits: 0xFF and the top three bits of the next
    // byte, which the mask 0xE0 picks out. Finding them at clean[size] shows that the output
    // stopped between frames.
    EXPECT_TRUE(clean[size] == 0xFF && (clean[size + 1] & 0xE0) == 0xE0) << "ends where a frame starts";
    EXPECT_EQ(std::vector<uint8_t>(data, data + size),
              std::vector<uint8_t>(clean.begin(), clean.begin() + static_cast<long>(size)))
        << "the placeholder and the two frames before the failing one";
    // A braced list is evaluated from left to right, so the three calls run in this order before
    // the loop starts. Their texts serve as labels in the loop; the encoder keeps the message of
    // the last call, which is checked after it.
    const std::pair<int, const char*> later[] = {
        {zabrel_feed_int16(enc, samples.data(), 10, &data, &size), "feed after a failure"},
        {zabrel_finish(enc, &data, &size), "finish after a failure"},
        {zabrel_info_frame(enc, &data, &size), "info_frame after a failure"},
    };
    for (const auto& [code, message] : later) EXPECT_EQ(code, ZABREL_ERROR_INVALID_ARGUMENT) << message;
    EXPECT_STREQ(zabrel_last_error(enc), "info_frame after a failure");
    EXPECT_EQ(size, 0u);
  }
}

// NULL where a pointer is needed: a code and a message, never a crash; the encoder still takes
// samples afterwards.
TEST_F(c_encoder, refuses_null_pointers) {
  struct null_call {
    const char* name;
    std::function<int()> call;
    // A call without an encoder has nowhere of its own to keep the message, so these rows read it
    // through NULL and the others through enc.
    const zabrel_encoder* kept_by;  // whose zabrel_last_error gives the message
    const char* message;
  };
  const int16_t* s = samples.data();
  // The rows with a real encoder pass a single NULL, so it is clear which pointer was refused. The
  // first statistics row passes two, and the encoder is the one reported. The fixture's encoder
  // has no -xing, so the last info_frame row also shows that pointers are checked before the
  // state.
  const null_call calls[] = {
      {"encode", [&] { return zabrel_encode_int16(nullptr, s, 4, &data, &size); }, nullptr,
       "encoder is NULL"},
      {"feed", [&] { return zabrel_feed_int16(nullptr, s, 4, &data, &size); }, nullptr,
       "encoder is NULL"},
      {"finish", [&] { return zabrel_finish(nullptr, &data, &size); }, nullptr, "encoder is NULL"},
      {"info_frame", [&] { return zabrel_info_frame(nullptr, &data, &size); }, nullptr,
       "encoder is NULL"},
      {"frames", [] { return static_cast<int>(zabrel_frames(nullptr)); }, nullptr,
       "encoder is NULL"},
      {"threads", [] { return zabrel_threads(nullptr); }, nullptr, "encoder is NULL"},
      {"coded_rate", [] { return zabrel_coded_rate(nullptr); }, nullptr, "encoder is NULL"},
      {"statistics", [] { return zabrel_get_statistics(nullptr, nullptr); }, nullptr,
       "encoder is NULL"},
      {"encode samples", [&] { return zabrel_encode_int16(enc, nullptr, 4, &data, &size); }, enc,
       "samples are NULL"},
      {"feed samples", [&] { return zabrel_feed_int16(enc, nullptr, 4, &data, &size); }, enc,
       "samples are NULL"},
      {"encode data", [&] { return zabrel_encode_int16(enc, s, 4, nullptr, &size); }, enc,
       "data or size is NULL"},
      {"feed size", [&] { return zabrel_feed_int16(enc, s, 4, &data, nullptr); }, enc,
       "data or size is NULL"},
      {"finish data", [&] { return zabrel_finish(enc, nullptr, &size); }, enc,
       "data or size is NULL"},
      {"info_frame size", [&] { return zabrel_info_frame(enc, &data, nullptr); }, enc,
       "data or size is NULL"},
      {"statistics", [&] { return zabrel_get_statistics(enc, nullptr); }, enc,
       "statistics is NULL"},
  };
  for (const null_call& c : calls) {
    EXPECT_EQ(c.call(), ZABREL_ERROR_NULL_POINTER) << c.name;
    EXPECT_STREQ(zabrel_last_error(c.kept_by), c.message) << c.name;
  }
  EXPECT_EQ(zabrel_encode_int16(enc, nullptr, 0, &data, &size), ZABREL_OK);  // nothing to take
  EXPECT_EQ(size, 0u);
  // The output has to equal that of a new C++ encoder given the same samples, which shows that the
  // refused calls took in no sample and did not mark the encoder as failed. Neither side is
  // finished, so just the frames handed out so far are compared.
  EXPECT_EQ(zabrel_encode_int16(enc, s, samples.size(), &data, &size), ZABREL_OK);
  zabrel::encoder cpp(zabrel::settings{}, 44100, 2);
  std::vector<uint8_t> out;
  cpp.encode(s, samples.size(), out);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), out);
  EXPECT_EQ(zabrel_frames(enc), cpp.frames());
  EXPECT_GT(zabrel_frames(enc), 0);
  zabrel_encoder_destroy(nullptr);  // ignored
}

// Float samples v / 32768 give the bytes of the 16-bit v, also mixed with 16-bit calls; values
// beyond full scale are clipped and counted.
TEST_F(c_encoder, takes_float_samples) {
  make({"-v", "-threads", "2"});
  std::vector<float> floats;
  // The division is exact: a 16-bit value fits a float's 24-bit significand, and 32768 is a power
  // of two. So 16384 becomes 0.5 and -32768 becomes -1.0, and equal bytes can be demanded.
  for (const int16_t v : samples) floats.push_back(static_cast<float>(v) / 32768.0f);
  std::vector<uint8_t> as_int16;
  {
    // The reference takes the integers in one call, with no -threads option, so the mixed calls
    // below differ in sample type, split and threads.
    zabrel::encoder cpp(zabrel::settings_from_options({"-v"}), 44100, 2);
    cpp.encode(samples.data(), samples.size(), as_int16);
    cpp.finish(as_int16);
  }
  std::vector<uint8_t> got;
  const size_t half = 3001;  // splits a stereo pair
  ASSERT_EQ(zabrel_encode_float(enc, floats.data(), half, &data, &size), ZABREL_OK);
  got.insert(got.end(), data, data + size);
  // The pair split by the odd count gets its first sample as a float and its second as an integer.
  // The last call then starts at 3001 + 1000 = 4001, so no sample is skipped or given twice.
  ASSERT_EQ(zabrel_feed_int16(enc, samples.data() + half, 1000, &data, &size), ZABREL_OK);
  got.insert(got.end(), data, data + size);
  ASSERT_EQ(zabrel_feed_float(enc, floats.data() + half + 1000, floats.size() - half - 1000, &data,
                              &size),
            ZABREL_OK);
  got.insert(got.end(), data, data + size);
  ASSERT_EQ(zabrel_finish(enc, &data, &size), ZABREL_OK);
  got.insert(got.end(), data, data + size);
  EXPECT_EQ(got, as_int16);
  EXPECT_EQ(zabrel_clipped_samples(enc), 0);

  // A new encoder starts counting clipped samples from zero.
  make({});
  const float loud[] = {1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f, 0.5f};
  ASSERT_EQ(zabrel_encode_float(enc, loud, 6, &data, &size), ZABREL_OK);
  // Counted are 1.5, -2.0 and the NaN. Exactly 1.0 and -1.0 still belong to the range.
  EXPECT_EQ(zabrel_clipped_samples(enc), 3);
  EXPECT_EQ(zabrel_encode_float(enc, nullptr, 6, &data, &size), ZABREL_ERROR_NULL_POINTER);
  EXPECT_STREQ(zabrel_last_error(enc), "samples are NULL");
  // The count's return value doubles as the error code when there is no encoder.
  EXPECT_EQ(zabrel_clipped_samples(nullptr), ZABREL_ERROR_NULL_POINTER);
}

TEST(c_api, version_and_code_texts) {
  // Compares the text, as the two functions need not return the same pointer.
  EXPECT_STREQ(zabrel_version(), zabrel::version());
  const std::vector<std::pair<int, const char*>> texts = {
      {ZABREL_OK, "success"},
      {ZABREL_ERROR_USAGE, "bad option list"},
      {ZABREL_ERROR_CONVERSION, "option value is not a number"},
      {ZABREL_ERROR_INVALID_ARGUMENT, "invalid argument"},
      {ZABREL_ERROR_INTERNAL, "internal error"},
      {ZABREL_ERROR_INPUT_OUTPUT, "input/output error"},
      {ZABREL_ERROR_NULL_POINTER, "null pointer"},
      {ZABREL_ERROR_OUT_OF_MEMORY, "out of memory"},
      {-8, "unknown error code"},
      {1, "unknown error code"},
  };
  // The last two rows, a negative and a positive number, are no known codes and still give a text
  // and not NULL.
  for (const auto& [code, text] : texts) EXPECT_STREQ(zabrel_strerror(code), text) << code;
}

}  // namespace
