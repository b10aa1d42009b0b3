#include "tool/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tool/console.h"
#include "tool/progress.h"
#include "support/decode.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;
using zabrel_test::wav_bytes;
using zabrel_test::wav_layout;

class fixed_clock : public wall_clock {
 public:
  clock_reading now() const override { return {2004, 3, 5, 9, 7, 3}; }
};

const std::string banner =
    "ZABREL (MP3 Encoder/C++) Ver.0.4b MPEG-1 Layer III encoder, ZABREL team 2026";
const std::string progress_tail = "%  2004/ 3/ 5 09:07:03 time elapsed   00min 00sec";

class run_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zabrel_test::fresh_directory(
        std::string("run_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    base_ = (dir_ / "clip").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool on the arguments, then base_; keeps the console text.
  int encode(std::vector<std::string> options) {
    options.push_back(base_);
    std::ostringstream text;
    console out(text);
    const int status = run(options, out, clock_);
    text_ = text.str();
    return status;
  }
  void write_input(const std::string& bytes) { zabrel_test::write_file(base_ + ".wav", bytes); }
  fs::path mp3() const { return base_ + ".mp3"; }

  fixed_clock clock_;
  fs::path dir_;
  std::string base_;
  std::string text_;
};

// A data chunk of exactly `bytes` bytes of silence (odd sizes included).
std::string silent_wav(int64_t bytes, int32_t channels = 2, int32_t rate = 44100) {
  wav_layout layout;
  layout.channels = channels;
  layout.sample_rate = rate;
  layout.data_size = static_cast<uint32_t>(bytes);
  return wav_bytes({}, layout) + std::string(static_cast<size_t>(bytes), '\0');
}

TEST_F(run_test, console_of_a_whole_run) {
  write_input(silent_wav(3 * 4608 + 481));
  ASSERT_EQ(encode({"-noinfo"}), 0);
  EXPECT_EQ(text_, banner +
                       "\nMS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz  Playtime   0: 0: 0"
                       "\n\rProcessed... 25.00" + progress_tail +
                       "\rProcessed...100.00" + progress_tail +
                       "\ntotal frames 4"
                       "\nNormal End. \n");
}

// Progress after frames 1 and 51 and after the loop; -crc adds its line after the banner; the
// report follows "Normal End." unless -noinfo.
TEST_F(run_test, console_of_a_52_frame_mono_run_with_crc_and_report) {
  write_input(silent_wav(52 * 2304, 1, 32000));
  ASSERT_EQ(encode({"-crc"}), 0);
  const std::string expected_start =
      banner + "\nCRC16 error protection enabled"
               "\nMS RIFF WAV audio Monoral 16bit Sampling rate 32000Hz  Playtime   0: 0: 1"
               "\n\rProcessed...  1.92" + progress_tail +
               "\rProcessed... 98.08" + progress_tail +
               "\rProcessed...100.00" + progress_tail +
               "\ntotal frames 52"
               "\nNormal End. \n";
  ASSERT_GT(text_.size(), expected_start.size());
  EXPECT_EQ(text_.substr(0, expected_start.size()), expected_start);
  EXPECT_EQ(text_.back(), '\n');
}

TEST_F(run_test, play_time_of_one_hour) {
  // The data size counts as given when the file holds it all: 3600 s of 4 bytes at 8 bytes/s.
  wav_layout layout;
  layout.byte_rate = 4;
  layout.data_size = 14400;
  write_input(wav_bytes({}, layout) + std::string(14400, '\0'));
  ASSERT_EQ(encode({"-noinfo"}), 0);
  EXPECT_NE(text_.find("Hz  Playtime   1: 0: 0\n"), std::string::npos) << text_;
}

TEST_F(run_test, frame_count_rule_and_every_frame_decodes) {
  const struct {
    int64_t data_bytes;
    int32_t channels;
    int frames;
  } cases[] = {{0, 2, 0},          {480, 2, 0},         {481, 2, 1},
               {3 * 4608 + 480, 2, 3}, {3 * 4608 + 481, 2, 4}, {3 * 2304 + 481, 1, 4},
               {3 * 2304 + 480, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_bytes);
    write_input(silent_wav(c.data_bytes, c.channels));
    ASSERT_EQ(encode({"-noinfo"}), 0) << text_;
    EXPECT_NE(text_.find("\ntotal frames " + std::to_string(c.frames) + "\n"), std::string::npos)
        << text_;
    ASSERT_TRUE(fs::exists(mp3()));
    if (c.frames == 0) {
      EXPECT_EQ(fs::file_size(mp3()), 0u);
      continue;
    }
    if (c.frames == 1) {
      // libmpg123 needs a second frame header to accept a stream: check the one frame's size
      // (128 kbit/s at 44.1 kHz, with or without padding) and its sync bytes instead.
      const std::string bytes = zabrel_test::read_file(mp3());
      EXPECT_TRUE(bytes.size() == 417 || bytes.size() == 418) << bytes.size();
      EXPECT_EQ(bytes.substr(0, 2), "\xff\xfb");
      continue;
    }
    const auto decoded = zabrel_test::decode_mp3(mp3());
    EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
    EXPECT_EQ(decoded.frames, c.frames);
    EXPECT_EQ(decoded.channels, c.channels);
    EXPECT_TRUE(std::all_of(decoded.samples.begin(), decoded.samples.end(),
                            [](int16_t s) { return s == 0; }));
  }
}

// Generated tones at each rate, mono and stereo, with the options that change the frame layout.
TEST_F(run_test, encoded_tones_decode_without_error) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"-noinfo"}, {"-noinfo", "-crc"}, {"-noinfo", "-b", "1"}, {"-noinfo", "-b", "14"}};
  for (int32_t rate : {32000, 44100, 48000}) {
    for (int32_t channels : {1, 2}) {
      wav_layout layout;
      layout.channels = channels;
      layout.sample_rate = rate;
      const int per_channel = 10 * 1152 + 700;  // 11 frames (remainder above 480 bytes)
      write_input(wav_bytes(zabrel_test::sine_samples(channels, rate, per_channel, 440.0), layout));
      for (const auto& options : option_sets) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch, " +
                     options.back());
        ASSERT_EQ(encode(options), 0) << text_;
        EXPECT_NE(text_.find("\ntotal frames 11\n"), std::string::npos) << text_;
        const auto decoded = zabrel_test::decode_mp3(mp3());
        EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
        EXPECT_EQ(decoded.frames, 11);
        EXPECT_EQ(decoded.sample_rate, rate);
        EXPECT_EQ(decoded.channels, channels);
      }
    }
  }
}

// The name is used whole, however long, and ".wav" is appended even to a name ending in it.
TEST_F(run_test, file_names_are_the_whole_argument_plus_the_extension) {
  for (const std::string& name : {std::string(70, 'n'), std::string("song.wav")}) {
    SCOPED_TRACE(name);
    base_ = (dir_ / name).string();
    write_input(silent_wav(4608));
    ASSERT_EQ(encode({"-noinfo"}), 0) << text_;
    EXPECT_TRUE(fs::exists(dir_ / (name + ".mp3")));
  }
  EXPECT_FALSE(fs::exists(dir_ / "song.mp3"));
  EXPECT_FALSE(fs::exists(dir_ / std::string(40, 'n').append(".mp3")));
}

TEST_F(run_test, unsupported_rate_stops_before_the_output_exists) {
  write_input(silent_wav(8820, 1, 22050));
  EXPECT_EQ(encode({}), 1);
  EXPECT_EQ(text_, banner +
                       "\nMS RIFF WAV audio Monoral 16bit Sampling rate 22050Hz  Playtime   0: 0: 0"
                       "\n"
                       "\nsampling rate  22050  is not supported in MPEG-1."
                       "\nabnormal end\n");
  EXPECT_FALSE(fs::exists(mp3()));
}

TEST_F(run_test, refused_input_creates_no_output_and_is_not_written) {
  std::string not_riff = silent_wav(4608);
  not_riff[0] = 'X';
  write_input(not_riff);
  EXPECT_EQ(encode({}), 1);
  EXPECT_EQ(text_, banner + "\nAbort::  This is not MS-RIFF file!\n");
  EXPECT_FALSE(fs::exists(mp3()));
  EXPECT_EQ(zabrel_test::read_file(base_ + ".wav"), not_riff);

  std::string not_wave = silent_wav(4608);
  not_wave[8] = 'w';
  write_input(not_wave);
  EXPECT_EQ(encode({}), 1);
  EXPECT_EQ(text_, banner + "\nMS RIFF  \nAbort::  This is not WAV file!\n");
  EXPECT_FALSE(fs::exists(mp3()));

  write_input(silent_wav(4608, 6));
  EXPECT_EQ(encode({}), 1);
  EXPECT_EQ(text_, banner + "\nMS RIFF WAV audio  Number of wave channels is 6"
                            "\nAbort::  Wave channel must be 1 or 2!\n");
  EXPECT_FALSE(fs::exists(mp3()));
}

TEST_F(run_test, missing_input_file) {
  EXPECT_EQ(encode({}), 1);
  std::string name = base_ + ".wav";
  if (name.size() < 40) name.resize(40, ' ');
  EXPECT_EQ(text_, banner + "\nI/O error   2 occuerred. file = 10 file name " + name +
                       "\nAbort::  Check input file! Suggestion: Is file name correct?\n");
  EXPECT_FALSE(fs::exists(mp3()));
}

TEST_F(run_test, unwritable_output) {
  write_input(silent_wav(4608));
  fs::create_directory(mp3());  // a directory cannot be opened as the output file
  EXPECT_EQ(encode({}), 1);
  std::string name = mp3().string();
  if (name.size() < 40) name.resize(40, ' ');
  const std::string tail = "\nI/O error  21 occuerred. file =  9 file name " + name +
                           "\nAbort::  Check output file! Suggestion: File may be in use.\n";
  ASSERT_GE(text_.size(), tail.size());
  EXPECT_EQ(text_.substr(text_.size() - tail.size()), tail);
  EXPECT_TRUE(fs::is_directory(mp3()));
}

TEST_F(run_test, exit_statuses_of_the_command_line) {
  write_input(silent_wav(4608));
  std::ostringstream text;
  console out(text);
  EXPECT_EQ(run({}, out, clock_), 2);  // no argument at all
  EXPECT_EQ(encode({"-nosuchoption"}), 2);
  const std::string error_tail = "\n\n>>>>>> Error near >>>>>>-nosuchoption\n";
  ASSERT_GE(text_.size(), error_tail.size());
  EXPECT_EQ(text_.substr(text_.size() - error_tail.size()), error_tail);
  EXPECT_EQ(text_.substr(0, 34), "Usage : zabrel -options file_name ");
  EXPECT_EQ(encode({"-b", "15"}), 2);
  EXPECT_EQ(encode({"-b", "x"}), 2);
  EXPECT_EQ(text_, std::string("conversion error: cannot read integer value \"x\"\n"));
  EXPECT_FALSE(fs::exists(mp3()));
  EXPECT_EQ(encode({"-about"}), 0);
  EXPECT_FALSE(fs::exists(mp3()));
}

}  // namespace
}  // namespace zabrel
