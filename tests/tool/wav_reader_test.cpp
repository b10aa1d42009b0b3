// SPDX-License-Identifier: MIT
#include "tool/wav_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tool/console.h"
#include "common/failure.h"
#include "tool/tool_error.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

using zabrel_test::wav_bytes;
using zabrel_test::wav_chunk;
using zabrel_test::wav_layout;

// Each test writes WAV bytes to a file, has the reader open it and parse the header, then compares
// the parsed fields, the samples, the console text or the failure with what the bytes call for.
// The fixture holds the directory, console, reader and format that these steps share. The header
// has to be read before any samples, because that leaves the reader at the first sample byte.
// Tests that run a table of cases through the header put a new reader in place before each one.
// The last-line formatter for I/O errors is tested without the fixture.
class wav_reader_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running test's name is passed on, so tests with different names do not write to the same
    // input.wav.
    dir_ = zabrel_test::fresh_directory(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Opens the bytes as a WAV file and reads its header.
  void open(const std::string& bytes) {
    const auto path = dir_ / "input.wav";
    zabrel_test::write_file(path, bytes);
    reader_.open_input(path.string());
    reader_.read_wav_header(format_, console_);
  }

  // The failure that reading these bytes as a header ends in, as the console shows it.
  std::optional<tool_failure> header_failure(const std::string& bytes) {
    // Only the project's error type is turned into a value; any other exception escapes and fails
    // the test. An empty result means the header was accepted.
    try {
      open(bytes);
    } catch (const error& f) {
      return tool_failure(f.kind(), f.message(), detail_of(f));
    }
    return std::nullopt;
  }

  std::filesystem::path dir_;
  std::ostringstream text_;
  // Must stay declared after text_: members are initialized in declaration order, and the console
  // is built on that stream.
  console console_{text_};
  wav_reader reader_;
  wav_format format_;

  // Every sample value to the end of the data, read `chunk` values at a time.
  std::vector<int16_t> read_all(size_t chunk = 7) {
    std::vector<int16_t> all;
    std::vector<int16_t> buffer(chunk);
    // Only a count of 0 ends the loop, so a short read is kept and followed by another. With 1000
    // values and a chunk of 7, there are 142 full reads, one of 6, then 0. The odd default also
    // makes reads split stereo pairs.
    for (size_t got; (got = reader_.read_samples(buffer)) != 0;)
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
    return all;
  }
};

// 1152 * 2 stereo samples counting up from 1 (left odd, right even), to see where reads start.
std::vector<int16_t> counting(int count) {
  std::vector<int16_t> s(static_cast<size_t>(count));
  // Starting at 1 keeps zeros out, and up to a count of 32767 the values are distinct, so a
  // shifted or repeated read shows up in a comparison.
  for (int i = 0; i < count; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
  return s;
}

// The layout may claim one data size while data_size holds the one the reader has to report, for
// example 5000 claimed and 2000 expected.
struct accepted_case {
  const char* name;
  wav_layout layout;
  int64_t data_size;  // expected
};

TEST_F(wav_reader_test, accepts_layouts_and_stops_at_the_first_sample_byte) {
  const std::vector<int16_t> samples = counting(1000);  // 500 stereo samples, 2000 bytes
  wav_layout fmt18;
  fmt18.fmt_size = 18;
  wav_layout fact;
  // The explicit length is needed because a string built from the bare literal would end at its
  // first zero byte.
  fact.before_data = {{"fact", std::string("\x90\x01\0\0", 4)}};
  wav_layout list;
  list.before_data = {{"LIST", std::string(26, 'i')}};
  wav_layout before_fmt;
  before_fmt.before_fmt = {{"JUNK", std::string(28, '\0')}, {"bext", "xyz"}};
  wav_layout odd;
  // RIFF follows an odd-sized body with a pad byte, so the 3-byte LIST takes up 4 bytes. A reader
  // that ignored the pad would look for the next chunk one byte too early.
  odd.before_data = {{"LIST", "abc"}, {"fact", std::string(4, '\0')}};
  wav_layout second_fmt;
  // If this second chunk were parsed, its filler would replace the tag, channels and rate that the
  // loop below expects from the first one.
  second_fmt.before_data = {{"fmt ", std::string(16, '\x7f')}};
  wav_layout trailing;
  trailing.after_data = {{"LIST", std::string(100, 'x')}};
  wav_layout claims_more;
  // The header promises 5000 bytes but only 2000 follow, so the reported size is limited to what
  // the file holds.
  claims_more.data_size = 5000;
  wav_layout streaming;
  streaming.data_size = 0xFFFFFFFFu;
  wav_layout streaming_zero;  // a streaming writer's 0: read to the end like 0xFFFFFFFF
  streaming_zero.data_size = 0;
  const accepted_case cases[] = {
      {"canonical", {}, 2000},         {"fmt of 18 bytes", fmt18, 2000},
      {"fact chunk", fact, 2000},      {"LIST before data", list, 2000},
      {"chunks before fmt", before_fmt, 2000}, {"odd-sized chunk", odd, 2000},
      {"second fmt skipped", second_fmt, 2000}, {"trailing chunk", trailing, 2000},
      {"size above the file", claims_more, 2000}, {"size 0xFFFFFFFF", streaming, 2000},
      {"size 0 with data after it", streaming_zero, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reader_ = wav_reader();
    open(wav_bytes(samples, c.layout));
    EXPECT_EQ(format_.format_tag, 1);
    EXPECT_EQ(format_.channels, 2);
    EXPECT_EQ(format_.samples_per_sec, 44100);
    EXPECT_EQ(format_.avg_bytes_per_sec, 176400);
    EXPECT_EQ(format_.block_align, 4);
    EXPECT_EQ(format_.bits_per_sample, 16);
    EXPECT_EQ(format_.data_size, c.data_size);
    // Comparing from the first value on proves where the header read stopped: one byte off would
    // garble every sample.
    EXPECT_EQ(read_all(), samples);
  }
}

TEST_F(wav_reader_test, canonical_header_is_44_bytes_and_fields_come_from_the_file) {
  wav_layout layout;
  layout.channels = 1;
  layout.sample_rate = 32000;
  layout.byte_rate = 12345;  // not checked against the other fields
  layout.block_align = 7;
  // One mono sample adds 2 bytes to the 44-byte header, giving 46. The RIFF size leaves out its
  // own 8-byte header, hence 38 below.
  std::string bytes = wav_bytes({-5}, layout);
  ASSERT_EQ(bytes.size(), 46u);
  open(bytes);
  EXPECT_EQ(format_.fmt_size, 16);
  EXPECT_EQ(format_.riff_size, 38);
  EXPECT_EQ(format_.channels, 1);
  EXPECT_EQ(format_.samples_per_sec, 32000);
  EXPECT_EQ(format_.avg_bytes_per_sec, 12345);
  EXPECT_EQ(format_.block_align, 7);
  EXPECT_EQ(format_.data_size, 2);
  EXPECT_EQ(read_all(), std::vector<int16_t>{-5});
}

TEST_F(wav_reader_test, format_line_stays_open) {
  open(wav_bytes({}, {}));
  // Recording right after the header shows that the format text has not ended its line: the bar
  // lands on it, and finish adds the newline.
  console_.record_open("|");
  console_.finish();
  EXPECT_EQ(text_.str(), "MS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz |\n");
}

TEST_F(wav_reader_test, format_line_of_a_mono_file) {
  wav_layout layout;
  layout.channels = 1;
  layout.sample_rate = 48000;
  open(wav_bytes({}, layout));
  console_.finish();
  // The space before the newline belongs to the format text itself, since nothing else was
  // recorded.
  EXPECT_EQ(text_.str(), "MS RIFF WAV audio Monoral 16bit Sampling rate 48000Hz \n");
}

// The preamble is compared with the failure's detail, and is empty where the message stands alone.
struct refusal_case {
  const char* name;
  std::string bytes;
  const char* message;
  const char* preamble;
};

// Varies just the three checked fields and keeps the other layout defaults, so a case can break
// one check at a time.
std::string with_format(int32_t tag, int32_t channels, int32_t bits) {
  wav_layout layout;
  layout.format_tag = tag;
  layout.channels = channels;
  layout.bits_per_sample = bits;
  return wav_bytes(counting(8), layout);
}

TEST_F(wav_reader_test, refuses_bad_headers_with_the_first_failed_check) {
  const std::string good = wav_bytes(counting(8));  // 44-byte header, 16 data bytes
  std::string riff_cut = good.substr(0, 6);
  std::string not_riff = good;
  // Offset 3 is the last letter of "RIFF", offset 8 the first of "WAVE", and offset 16 the low
  // byte of the little-endian fmt size.
  not_riff[3] = 'X';
  std::string not_wave = good;
  not_wave[8] = 'w';
  std::string fmt_short = good;
  fmt_short[16] = 14;  // fmt size 14
  wav_layout data_first;
  // A data chunk that comes first is refused even though a fmt chunk follows it.
  data_first.before_fmt = {{"data", "abcd"}};
  wav_layout no_data;
  no_data.with_data = false;
  no_data.after_data = {{"LIST", "abcd"}};
  wav_layout all_bad;  // 6 channels, 8 bits, format 3: the format tag is checked first
  all_bad.format_tag = 3;
  all_bad.channels = 6;
  all_bad.bits_per_sample = 8;
  // The cuts follow the 44-byte layout: 15 is 3 bytes into the fmt chunk header, 30 is 10 bytes
  // into its 16-byte body, 36 is just after it, and 42 is 6 bytes into the 8-byte data header. A
  // channel count of 10 does not fit the one-character field, so a star is printed.
  const refusal_case cases[] = {
      {"empty file", "", "This is not MS-RIFF file!", ""},
      {"three bytes", "RIF", "This is not MS-RIFF file!", ""},
      {"not RIFF", not_riff, "This is not MS-RIFF file!", ""},
      {"RIFF cut in its size", riff_cut, "This is not WAV file!", ""},
      {"RIFF only", "RIFF", "This is not WAV file!", ""},
      {"not WAVE", not_wave, "This is not WAV file!", ""},
      {"nothing after WAVE", good.substr(0, 12), "Cannot find format chunk!", ""},
      {"cut in a chunk header", good.substr(0, 15), "Cannot find format chunk!", ""},
      {"fmt body cut", good.substr(0, 30), "Cannot find format chunk!", ""},
      {"fmt size below 16", fmt_short, "Cannot find format chunk!", ""},
      {"data before fmt", wav_bytes(counting(8), data_first), "Cannot find format chunk!", ""},
      {"format tag 3", with_format(3, 2, 16), "Unknown WAVE format!", ""},
      {"extensible format", with_format(0xFFFE, 2, 16), "Unknown WAVE format!", ""},
      {"all checks fail", wav_bytes({}, all_bad), "Unknown WAVE format!", ""},
      {"8-bit", with_format(1, 2, 8), "Not 16bit data!", ""},
      {"six channels", with_format(1, 6, 16), "Wave channel must be 1 or 2!",
       " Number of wave channels is 6"},
      {"ten channels", with_format(1, 10, 16), "Wave channel must be 1 or 2!",
       " Number of wave channels is *"},
      {"no channel", with_format(1, 0, 16), "Wave channel must be 1 or 2!",
       " Number of wave channels is 0"},
      {"no data chunk", wav_bytes({}, no_data), "Cannot find fact chunk nor data chunk!", ""},
      {"cut after fmt", good.substr(0, 36), "Cannot find fact chunk nor data chunk!", ""},
      {"cut in the data header", good.substr(0, 42), "Cannot find fact chunk nor data chunk!",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reader_ = wav_reader();
    const auto f = header_failure(c.bytes);
    // Has to be fatal, because the checks below dereference the result.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind(), error_kind::input_output);
    EXPECT_EQ(f->message(), c.message);
    EXPECT_EQ(f->detail(), c.preamble);
  }
}

TEST_F(wav_reader_test, open_failures_print_the_io_error_line) {
  const std::string missing = (dir_ / "missing.wav").string();
  const struct {
    std::string name;
    int status;
  } cases[] = {{missing, ENOENT}, {dir_.string(), EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      reader_.open_input(c.name);
      // Reached only if nothing was thrown; it is non-fatal, so the remaining case still runs.
      ADD_FAILURE() << "opened";
    } catch (const error& f) {
      EXPECT_EQ(f.kind(), error_kind::input_output);
      EXPECT_EQ(f.message(), "Check input file! Suggestion: Is file name correct?");
      EXPECT_EQ(detail_of(f), io_error_record(c.status, 10, c.name));
    }
  }
}

TEST(io_error_record, pads_the_name_to_40_characters_and_keeps_a_longer_one_whole) {
  // The 5-character name gets 35 spaces to reach 40. The status and file numbers are
  // right-aligned, as the 13 and 9 below also show.
  EXPECT_EQ(io_error_record(2, 10, "a.wav"),
            " I/O error   2 occuerred. file = 10 file name a.wav" + std::string(35, ' '));
  const std::string longer(45, 'n');
  EXPECT_EQ(io_error_record(13, 9, longer), " I/O error  13 occuerred. file =  9 file name " + longer);
}

// The values in file order, stopping at the end of the data: a trailing chunk is never read.
TEST_F(wav_reader_test, samples_are_the_data_words_in_file_order) {
  // The extremes and the negative value catch mistakes in sign or byte order. The largest value
  // added next is 2999 * 7 = 20993, which still fits 16 bits.
  std::vector<int16_t> samples = {32767, -32768, 1, -1};
  for (int i = 0; i < 3000; ++i) samples.push_back(static_cast<int16_t>(i * 7));
  wav_layout layout;
  layout.after_data = {{"LIST", std::string(100, '\x55')}};
  // With 3004 values, 1 splits every stereo pair, 480 and 2304 end in a short read, and 5000 takes
  // everything at once.
  for (size_t chunk : {size_t{1}, size_t{480}, size_t{2304}, size_t{5000}}) {
    SCOPED_TRACE(chunk);
    reader_ = wav_reader();
    open(wav_bytes(samples, layout));
    EXPECT_EQ(read_all(chunk), samples);
  }
}

// A left word without its right partner is kept; an odd last byte gives one value of 0.
TEST_F(wav_reader_test, partial_last_read_keeps_whole_words_and_counts_the_odd_byte) {
  // Five words and one more byte: two stereo samples, a lone left word, an odd byte.
  const std::string data = zabrel_test::sample_bytes({100, -100, 200, -200, 300}) + "\x7f";
  wav_layout layout;
  // Set by hand because the bytes are appended after the header is built from no samples: 5 words
  // of 2 bytes plus 1 make 11.
  layout.data_size = static_cast<uint32_t>(data.size());
  open(wav_bytes({}, layout) + data);
  EXPECT_EQ(format_.data_size, 11);
  // The first read fills all 4 places; the second returns 2, the lone 300 and the 0 that stands
  // for the odd byte.
  EXPECT_EQ(read_all(4), (std::vector<int16_t>{100, -100, 200, -200, 300, 0}));
  std::vector<int16_t> more(4);
  EXPECT_EQ(reader_.read_samples(more), 0u);  // later reads give nothing
}

}  // namespace
}  // namespace zabrel
