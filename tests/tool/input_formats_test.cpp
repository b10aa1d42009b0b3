// SPDX-License-Identifier: MIT
// Whole runs of the tool on every input format: the same samples give the same MP3 bytes in
// every container, depth and float width, from a file and from a pipe; what cannot be coded is
// refused with its message and nothing written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/decode.h"
#include "support/sound_file.h"
#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/progress.h"
#include "tool/run.h"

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

// A stereo clip of 0.4 s reaching both ends of the 16-bit range.
std::vector<int16_t> clip(bool eight_bit = false) {
  std::vector<int16_t> s = zabrel_test::sine_samples(2, 44100, 17640, 997.0, 30000.0);
  for (size_t i = 0; i < s.size(); i += 101) s[i] = static_cast<int16_t>(s[i] * 37 % 32768);
  s[10] = -32768;
  s[11] = 32767;
  if (eight_bit)
    for (int16_t& v : s) v = static_cast<int16_t>(v & ~0xff);
  return s;
}

std::vector<double> scaled(const std::vector<int16_t>& s) {
  std::vector<double> out;
  for (int16_t v : s) out.push_back(v / 32768.0);
  return out;
}

class input_formats_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a refused pipe's writer sees EPIPE
    dir_ = zabrel_test::fresh_directory(
        std::string("formats_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    base_ = (dir_ / "clip").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path input() const { return base_ + ".wav"; }
  fs::path mp3() const { return base_ + ".mp3"; }

  // Runs the tool on the options and base_; keeps the console text.
  int encode(std::vector<std::string> options) {
    options.push_back(base_);
    std::ostringstream text;
    console out(text);
    const int status = run(options, out, clock_);
    text_ = text.str();
    return status;
  }
  // The MP3 bytes of a run (empty when none was written).
  std::string encoded(std::vector<std::string> options = {"-noinfo"}) {
    fs::remove(mp3());
    status_ = encode(std::move(options));
    return fs::exists(mp3()) ? zabrel_test::read_file(mp3()) : std::string();
  }
  // The same with the input's bytes given through a named pipe.
  std::string encoded_from_pipe(const std::string& bytes,
                                std::vector<std::string> options = {"-noinfo"}) {
    fs::remove(input());
    if (::mkfifo(input().c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    std::thread feeder([&] {
      const int fd = ::open(input().c_str(), O_WRONLY);
      if (fd < 0) return;
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    std::string mp3_bytes = encoded(std::move(options));
    feeder.join();
    fs::remove(input());
    return mp3_bytes;
  }

  fixed_clock clock_;
  fs::path dir_;
  std::string base_;
  std::string text_;
  int status_ = -1;
};

struct format_case {
  const char* name;
  int format;  // SF_FORMAT_* written by libsndfile
  bool eight_bit;
};

TEST_F(input_formats_test, every_format_gives_the_bytes_of_the_16_bit_wav) {
  zabrel_test::write_wav(input(), clip());
  const std::string reference = encoded();
  ASSERT_EQ(status_, 0) << text_;
  zabrel_test::write_wav(input(), clip(true));
  const std::string reference8 = encoded();
  ASSERT_EQ(status_, 0) << text_;
  ASSERT_NE(reference, reference8);

  const format_case cases[] = {
      {"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true},
      {"16-bit by libsndfile", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
      {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
      {"32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, false},
      {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
      {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, false},
      {"extensible 16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, false},
      {"extensible 24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, false},
      {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
      {"FLAC 24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
      {"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, false},
      {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
      {"CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int subtype = c.format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
      zabrel_test::write_sound_file(input(), c.format, 2, 44100, scaled(clip()));
    } else {
      zabrel_test::write_sound_file(input(), c.format, 2, 44100, clip(c.eight_bit));
    }
    const std::string& want = c.eight_bit ? reference8 : reference;
    EXPECT_TRUE(encoded() == want) << text_;
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(encoded_from_pipe(zabrel_test::read_file(input())) == want) << text_;
    EXPECT_EQ(status_, 0);
  }
}

// A 16-bit WAV through a pipe, with sizes a streaming writer leaves, and a regular file whose
// data size is 0 with the samples after it: all read to the real end.
TEST_F(input_formats_test, streaming_sizes_give_the_bytes_of_the_whole_file) {
  zabrel_test::write_wav(input(), clip());
  const std::string reference = encoded();
  ASSERT_EQ(status_, 0);
  EXPECT_TRUE(encoded_from_pipe(wav_bytes(clip())) == reference);
  EXPECT_NE(text_.find("Playtime   0: 0: 0\n\rProcessed...  6.25" + progress_tail),
            std::string::npos) << text_;
  for (const uint32_t size : {0xFFFFFFFFu, 0u}) {
    SCOPED_TRACE(size);
    wav_layout layout;
    layout.data_size = size;
    EXPECT_TRUE(encoded_from_pipe(wav_bytes(clip(), layout)) == reference);
    EXPECT_EQ(status_, 0);
    EXPECT_NE(text_.find("Playtime unknown\n\rProcessed...     1 frames  2004/"),
              std::string::npos) << text_;
  }
  // A regular file: the length is known.
  wav_layout zero;
  zero.data_size = 0;
  zabrel_test::write_wav(input(), clip(), zero);
  EXPECT_TRUE(encoded() == reference);
  EXPECT_EQ(text_, banner +
                       "\nMS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz  Playtime   0: 0: 0"
                       "\n\rProcessed...  6.25" + progress_tail +
                       "\rProcessed...100.00" + progress_tail +
                       "\ntotal frames 16"
                       "\nNormal End. \n");
}

TEST_F(input_formats_test, a_libsndfile_input_shows_its_container_and_depth) {
  zabrel_test::write_sound_file(input(), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 48000,
                                clip());
  ASSERT_FALSE(encoded().empty());
  EXPECT_EQ(text_, banner +
                       "\nFLAC audio Monoral 24bit Sampling rate 48000Hz  Playtime   0: 0: 0"
                       "\n\rProcessed...  3.23" + progress_tail +
                       "\rProcessed...100.00" + progress_tail +
                       "\ntotal frames 31"
                       "\nNormal End. \n");
}

// A tone at -105 dBFS, under one 16-bit step: coded from its 24-bit values (without masking
// below the threshold of hearing) it decodes at its level, where 16 bits would hold silence.
TEST_F(input_formats_test, a_24_bit_tone_below_one_16_bit_step_is_coded_at_its_level) {
  const double amplitude = std::pow(10.0, -105.0 / 20.0);  // of full scale
  std::vector<int32_t> samples;
  for (int i = 0; i < 44100; ++i) {
    const double v = amplitude * std::sin(2.0 * 3.14159265358979323846 * 1000.0 * i / 44100.0);
    samples.push_back(static_cast<int32_t>(std::lround(v * 8388608.0)) * 256);
  }
  zabrel_test::write_sound_file(input(), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, samples);
  ASSERT_FALSE(encoded({"-noinfo", "-nomask"}).empty()) << text_;
  const auto decoded = zabrel_test::decode_mp3(mp3(), true);
  ASSERT_EQ(decoded.decode_errors, 0) << decoded.error;
  double sum = 0.0;
  const size_t from = 4410, to = decoded.float_samples.size() - 4410;  // the steady middle
  for (size_t i = from; i < to; ++i) sum += double{decoded.float_samples[i]} * decoded.float_samples[i];
  const double rms_db = 10.0 * std::log10(sum / static_cast<double>(to - from));
  // A sine's RMS is its amplitude less 3.01 dB.
  EXPECT_NEAR(rms_db, -105.0 - 3.01, 1.5);
}

TEST_F(input_formats_test, float_samples_beyond_full_scale_are_clipped_and_said_once) {
  std::vector<double> loud = scaled(clip());
  for (size_t i = 0; i < loud.size(); i += 1000) loud[i] = 1.5;
  loud[1] = -3.0;
  zabrel_test::write_sound_file(input(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, loud);
  ASSERT_FALSE(encoded().empty());
  EXPECT_EQ(status_, 0);
  EXPECT_NE(text_.find("\ntotal frames 16\n37 samples beyond full scale were clipped\nNormal End. "),
            std::string::npos) << text_;
  const auto decoded = zabrel_test::decode_mp3(mp3());
  EXPECT_EQ(decoded.decode_errors, 0);
  EXPECT_EQ(decoded.frames, 16);
}

#ifndef ZABREL_CLI_PATH
#error "ZABREL_CLI_PATH: the path of the built tool"
#endif

// Runs the built tool with the arguments and bytes on its standard input (a pipe); the console
// goes to console_file. Returns the exit status (-1 for a signal).
int run_tool_on_pipe(const std::vector<std::string>& arguments, const std::string& bytes,
                     const fs::path& console_file) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    const int out = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (::dup2(fds[0], 0) < 0 || out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) _exit(125);
    std::vector<char*> argv = {const_cast<char*>("zabrel")};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ZABREL_CLI_PATH, argv.data());
    _exit(127);
  }
  ::close(fds[0]);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The tool reading standard input ("-"): a 16-bit WAV plain and with the sizes streaming
// writers leave, and formats libsndfile reads from a pipe, give the bytes of the 16-bit WAV.
TEST_F(input_formats_test, standard_input_gives_the_bytes_of_the_16_bit_wav) {
  zabrel_test::write_wav(input(), clip());
  const std::string reference = encoded();
  ASSERT_EQ(status_, 0);
  struct pipe_case {
    const char* name;
    std::string bytes;
    const char* play_time;  // the play time line's end
  };
  wav_layout streaming;
  streaming.data_size = 0xFFFFFFFFu;
  wav_layout zero;
  zero.data_size = 0;
  std::vector<pipe_case> cases = {
      {"16-bit WAV", wav_bytes(clip()), "Playtime   0: 0: 0"},
      {"sizes 0xFFFFFFFF", wav_bytes(clip(), streaming), "Playtime unknown"},
      {"size 0", wav_bytes(clip(), zero), "Playtime unknown"},
  };
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                           SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_CAF | SF_FORMAT_PCM_16}) {
    zabrel_test::write_sound_file(input(), format, 2, 44100, clip());
    cases.push_back({"libsndfile", zabrel_test::read_file(input()), "Playtime unknown"});
  }
  const fs::path out = dir_ / "out.mp3";
  for (const pipe_case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.bytes.substr(0, 4));
    fs::remove(out);
    const int status =
        run_tool_on_pipe({"-noinfo", "-", out.string()}, c.bytes, dir_ / "console.txt");
    const std::string console_text = zabrel_test::read_file(dir_ / "console.txt");
    EXPECT_EQ(status, 0) << console_text;
    EXPECT_NE(console_text.find(c.play_time), std::string::npos) << console_text;
    EXPECT_TRUE(fs::exists(out) && zabrel_test::read_file(out) == reference) << console_text;
  }
}

// Inputs at rates the stream is not coded at: resampled by the library, one console line saying
// so, the decoded length of the resampled stream, the same bytes on 1 and 8 threads.
TEST_F(input_formats_test, other_rates_are_resampled_alike_on_every_thread_count) {
  struct rate_case {
    int rate;
    int coded;
    bool wide;  // a 24-bit input
  };
  const rate_case cases[] = {
      {96000, 48000, true}, {88200, 44100, false}, {20000, 22050, false}, {9000, 8000, false}};
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.rate);
    const int count = c.rate * 3 / 10;  // 0.3 s
    const std::vector<int16_t> tone = zabrel_test::sine_samples(2, c.rate, count, 440.0, 12000.0);
    if (c.wide) {
      zabrel_test::write_sound_file(input(), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, c.rate, tone);
    } else {
      zabrel_test::write_wav(input(), tone, [&] {
        wav_layout layout;
        layout.sample_rate = c.rate;
        return layout;
      }());
    }
    const std::string one = encoded({"-noinfo", "-xing", "-threads", "1"});
    ASSERT_EQ(status_, 0) << text_;
    const std::string line = "resampled from " + std::to_string(c.rate) + " Hz to " +
                             std::to_string(c.coded) + " Hz";
    // On the line the progress line would have taken, which then takes the next one.
    EXPECT_NE(text_.find("Playtime   0: 0: 0\n\r" + line + "\n\rProcessed..."),
              std::string::npos)
        << text_;
    EXPECT_TRUE(encoded({"-noinfo", "-xing", "-threads", "8"}) == one);
    const auto decoded = zabrel_test::decode_mp3(mp3(), false, true);
    ASSERT_EQ(decoded.decode_errors, 0) << decoded.error;
    EXPECT_EQ(decoded.sample_rate, c.coded);
    // libmpg123 trims the delay and padding that the tag gives: the resampled length remains,
    // the input's length times coded / input rate, rounded.
    const auto expected = static_cast<size_t>(
        std::floor(static_cast<double>(count) / (static_cast<double>(c.rate) / c.coded) + 0.5));
    EXPECT_EQ(decoded.samples.size() / 2, expected);
  }
}

struct refusal_case {
  const char* name;
  std::string bytes;
  const char* console;  // after the banner
};

TEST_F(input_formats_test, refusals_give_status_1_a_message_and_no_output) {
  const fs::path six = dir_ / "six.flac";
  zabrel_test::write_sound_file(six, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 6, 44100,
                                std::vector<int16_t>(6000, 100));
  std::string random(3000, '\0');
  uint32_t x = 99;
  for (char& ch : random) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  const refusal_case cases[] = {
      {"random bytes", random, "\nAbort::  This is not MS-RIFF file!\n"},
      {"6 channels", zabrel_test::read_file(six),
       "\nAbort::  6 channels: only mono and stereo can be encoded\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    zabrel_test::write_file(input(), c.bytes);
    EXPECT_TRUE(encoded().empty());
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(text_, banner + c.console);
    EXPECT_EQ(zabrel_test::read_file(input()), c.bytes);  // the input untouched
    const auto left = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    EXPECT_EQ(left, 2);  // the input and six.flac: nothing written
  }
}

}  // namespace
}  // namespace zabrel
