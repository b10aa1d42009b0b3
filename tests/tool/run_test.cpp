// SPDX-License-Identifier: MIT
#include "tool/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoder/encoder_access.h"
#include "support/signals.h"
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

  // Runs the tool on the arguments, then base_; keeps the console text. write, when given,
  // writes the MP3.
  int encode(std::vector<std::string> options, const output_file::write_call& write = {},
             const std::function<void(encoder&)>& prepare = {}) {
    options.push_back(base_);
    std::ostringstream text, notes;
    console out(text, notes);
    const int status = run(options, out, clock_, write, prepare);
    text_ = text.str();
    notes_ = notes.str();
    return status;
  }
  // The names in the folder, sorted: what a run left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  void write_input(const std::string& bytes) { zabrel_test::write_file(base_ + ".wav", bytes); }
  fs::path mp3() const { return base_ + ".mp3"; }

  fixed_clock clock_;
  fs::path dir_;
  std::string base_;
  std::string text_;
  std::string notes_;  // what went to standard error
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
  EXPECT_EQ(notes_, "");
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

// The name forms: NAME.wav when it exists, else the whole name with its extension replaced;
// an output given second; the message of today's run for a missing NAME.wav.
TEST_F(run_test, name_forms) {
  const std::string input = wav_bytes(zabrel_test::sine_samples(2, 44100, 3 * 1152, 440.0));
  zabrel_test::write_file(base_ + ".wav", input);
  ASSERT_EQ(encode({"-noinfo"}), 0) << text_;
  const std::string reference = zabrel_test::read_file(mp3());
  fs::remove(mp3());
  fs::create_directory(dir_ / "a.b");
  const struct {
    std::vector<std::string> present;  // files holding the WAV, beside clip.wav
    std::vector<std::string> names;    // after the options, relative to the folder
    std::string written;               // the one MP3 written
  } cases[] = {
      {{}, {"clip"}, "clip.mp3"},
      {{"song.wav"}, {"song.wav"}, "song.mp3"},
      {{"Song.FLAC"}, {"Song.FLAC"}, "Song.mp3"},
      {{"take 3.aiff"}, {"take 3.aiff"}, "take 3.mp3"},
      {{"two.dots.wav"}, {"two.dots.wav"}, "two.dots.mp3"},
      {{"noext"}, {"noext"}, "noext.mp3"},
      {{"trailing."}, {"trailing."}, "trailing.mp3"},
      {{".hidden"}, {".hidden"}, ".hidden.mp3"},  // a leading dot starts no extension
      {{"a.b/clip"}, {"a.b/clip"}, "a.b/clip.mp3"},
      {{"X.MP3"}, {"X.MP3"}, "X.mp3"},  // another name than the input's
      {{"song", "song.wav"}, {"song"}, "song.mp3"},  // song.wav first
      {{}, {"clip", "out.MP3"}, "out.MP3"},
      {{"s.ogg"}, {"s.ogg", "a.b/other.mp3"}, "a.b/other.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.front());
    for (const std::string& name : c.present) zabrel_test::write_file(dir_ / name, input);
    std::vector<std::string> arguments = {"-noinfo"};
    for (const std::string& name : c.names) arguments.push_back((dir_ / name).string());
    std::ostringstream text;
    console out(text);
    ASSERT_EQ(run(arguments, out, clock_), 0) << text.str();
    EXPECT_EQ(zabrel_test::read_file(dir_ / c.written), reference);
    fs::remove(dir_ / c.written);
    for (const std::string& name : c.present) {
      EXPECT_EQ(zabrel_test::read_file(dir_ / name), input);
      fs::remove(dir_ / name);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.b", "clip.wav"}));
  }
}

// An MP3 given as the input whose output would be its own name: refused before anything is
// written, and the input keeps its bytes.
TEST_F(run_test, an_output_that_would_replace_the_input_is_refused) {
  const std::string older = "an older encode";
  zabrel_test::write_file(dir_ / "x.mp3", older);
  const std::string name = (dir_ / "x.mp3").string();
  const std::string dotted = (dir_ / "." / "x.mp3").string();
  for (const auto& names : {std::vector<std::string>{name},
                            std::vector<std::string>{name, dotted}}) {
    SCOPED_TRACE(names.size());
    std::ostringstream text;
    console out(text);
    std::vector<std::string> arguments = {"-noinfo"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    EXPECT_EQ(run(arguments, out, clock_), 1);
    EXPECT_EQ(text.str(), banner + "\nAbort::  The output would replace the input: " +
                              names.back() + "\n");
    EXPECT_EQ(zabrel_test::read_file(dir_ / "x.mp3"), older);
    EXPECT_EQ(entries(), (std::vector<std::string>{"x.mp3"}));
  }
}

// Names that fit no form are usage errors naming them, before anything is read or written.
TEST_F(run_test, names_that_fit_no_form) {
  write_input(silent_wav(4608));
  const struct {
    std::vector<std::string> names;
    std::string named;
  } cases[] = {{{"clip", "out.mp3", "third"}, "third"},
               {{"clip", "-", "third"}, "third"},
               {{"clip", "b", "c.Mp3"}, "c.Mp3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> arguments = {"-noinfo"};
    for (const std::string& name : c.names)
      arguments.push_back(name == "-" ? name : (dir_ / name).string());
    std::ostringstream text;
    console out(text);
    EXPECT_EQ(run(arguments, out, clock_), 2);
    const std::string tail = "\n\n>>>>>> Error near >>>>>>" + (dir_ / c.named).string() + "\n";
    ASSERT_GE(text.str().size(), tail.size());
    EXPECT_EQ(text.str().substr(text.str().size() - tail.size()), tail);
    EXPECT_EQ(entries(), (std::vector<std::string>{"clip.wav"}));
  }
}

// Three files in one call, the second not a WAV: the other two are written, the second's
// failure is told in its place, one summary line ends the run, and the status is 1.
TEST_F(run_test, many_files_in_one_call) {
  const std::string good = silent_wav(2 * 4608);
  std::string broken = good;
  broken[0] = 'X';
  zabrel_test::write_file(dir_ / "a.wav", good);
  zabrel_test::write_file(dir_ / "b.wav", broken);
  zabrel_test::write_file(dir_ / "c.flac", good);
  const std::string a = (dir_ / "a").string(), b = (dir_ / "b").string(),
                    c = (dir_ / "c.flac").string();
  std::ostringstream text;
  console out(text);
  EXPECT_EQ(run({"-noinfo", a, "-v", b, c}, out, clock_), 1);
  const std::string one_frame =
      "\nMS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz  Playtime   0: 0: 0"
      "\n\rProcessed... 50.00" + progress_tail + "\rProcessed...100.00" + progress_tail +
      "\ntotal frames 2\nNormal End. ";
  EXPECT_EQ(text.str(), "[1/3] " + a + ".wav -> " + a + ".mp3\n" + banner + one_frame +
                            "\n[2/3] " + b + ".wav -> " + b + ".mp3\n" + banner +
                            "\nAbort::  This is not MS-RIFF file!"
                            "\n[3/3] " + c + " -> " + (dir_ / "c.mp3").string() + "\n" +
                            banner + one_frame + "\nFiles encoded: 2, failed: 1\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.mp3", "a.wav", "b.wav", "c.flac", "c.mp3"}));
  EXPECT_EQ(zabrel_test::read_file(dir_ / "a.mp3"), zabrel_test::read_file(dir_ / "c.mp3"));
  EXPECT_EQ(zabrel_test::decode_mp3(dir_ / "a.mp3").frames, 2);

  // All good: status 0.
  zabrel_test::write_file(dir_ / "b.wav", good);
  std::ostringstream again;
  console out_again(again);
  EXPECT_EQ(run({"-noinfo", a, b}, out_again, clock_), 0);
  EXPECT_NE(again.str().find("\nFiles encoded: 2, failed: 0\n"), std::string::npos) << again.str();
}

// A rate the library does not take (it resamples 8000 to 384000 Hz): refused as the input,
// with the library's message, and no output.
TEST_F(run_test, unsupported_rate_stops_before_the_output_exists) {
  write_input(silent_wav(8000, 1, 4000));
  EXPECT_EQ(encode({}), 1);
  EXPECT_EQ(text_, banner +
                       "\nMS RIFF WAV audio Monoral 16bit Sampling rate  4000Hz  Playtime   0: 0: 1"
                       "\n"
                       "\nAbort::  sampling rate 4000 Hz is not supported: the encoder takes 8000 "
                       "to 384000 Hz\n");
  EXPECT_FALSE(fs::exists(mp3()));
  EXPECT_EQ(entries(), std::vector<std::string>{"clip.wav"});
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

// The console tail of a run stopped by a failed write of the MP3.
std::string output_failure_tail(int error_number, std::string name) {
  if (name.size() < 40) name.resize(40, ' ');
  std::string status = std::to_string(error_number);
  status.insert(0, 3 - status.size(), ' ');
  return "\nI/O error " + status + " occuerred. file =  9 file name " + name +
         "\nAbort::  Check output file! Suggestion: File may be in use.\n";
}

// A failure of the input or the output adds one line on standard error naming the file and
// the system's error; the console's lines are those of each case's own test.
TEST_F(run_test, file_failures_name_the_system_error_on_standard_error) {
  const std::string mp3_name = mp3().string(), wav_name = base_ + ".wav";
  const struct {
    const char* what;
    int error_number;  // of the write seam (0: none)
    std::function<void()> prepare;
    std::string note;
  } cases[] = {
      {"missing input", 0, [] {}, wav_name + ": No such file or directory"},
      {"input a folder", 0, [&] { fs::create_directory(wav_name); }, wav_name + ": Is a directory"},
      {"output a folder", 0,
       [&] {
         write_input(silent_wav(3 * 4608));
         fs::create_directory(mp3_name);
       },
       mp3_name + ": Is a directory"},
      {"disk full", ENOSPC, [] {}, mp3_name + ": No space left on device"},
      {"file too large", EFBIG, [] {}, mp3_name + ": File too large"},
      {"read-only", EROFS, [] {}, mp3_name + ": Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(wav_name);
    fs::remove_all(mp3_name);
    if (c.error_number != 0) write_input(silent_wav(3 * 4608));
    c.prepare();
    const int status = encode({"-noinfo"}, [&](int fd, const void* data, size_t size) -> ssize_t {
      if (c.error_number == 0) return ::write(fd, data, size);
      errno = c.error_number;
      return -1;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(notes_, "zabrel: " + c.note + "\n");
    EXPECT_NE(text_.find("Abort:: "), std::string::npos) << text_;
    if (c.error_number != 0) {
      EXPECT_EQ(text_.substr(text_.size() - output_failure_tail(c.error_number, mp3_name).size()),
                output_failure_tail(c.error_number, mp3_name));
    }
  }
}

// clip.mp3 a symbolic or a hard link to clip.wav: the input keeps every byte and the MP3 is a
// file of its own.
TEST_F(run_test, an_output_linked_to_the_input_leaves_the_input_whole) {
  const std::string input =
      wav_bytes(zabrel_test::sine_samples(2, 44100, 4 * 1152, 440.0));  // 4 frames
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    fs::remove(mp3());
    write_input(input);
    if (symbolic) {
      fs::create_symlink("clip.wav", mp3());
    } else {
      fs::create_hard_link(base_ + ".wav", mp3());
    }
    ASSERT_EQ(encode({"-noinfo"}), 0) << text_;
    EXPECT_EQ(zabrel_test::read_file(base_ + ".wav"), input);
    EXPECT_EQ(fs::hard_link_count(base_ + ".wav"), 1u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mp3())));
    const auto decoded = zabrel_test::decode_mp3(mp3());
    EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
    EXPECT_EQ(decoded.frames, 4);
    EXPECT_EQ(entries(), (std::vector<std::string>{"clip.mp3", "clip.wav"}));
  }
}

TEST_F(run_test, a_replaced_output_keeps_its_permission_bits) {
  write_input(silent_wav(2 * 4608));
  for (mode_t mode : {0600u, 0640u, 0755u}) {
    SCOPED_TRACE(mode);
    zabrel_test::write_file(mp3(), "an older encode");
    ASSERT_EQ(chmod(mp3().c_str(), mode), 0);
    ASSERT_EQ(encode({"-noinfo"}), 0) << text_;
    struct stat st {};
    ASSERT_EQ(stat(mp3().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(zabrel_test::decode_mp3(mp3()).frames, 2);
  }
}

// A run stopped by its output after the output was opened (the first write fails: no frame is
// kept) or in the middle (the 5th frame's write fails): the console tells the failure, the
// existing clip.mp3 keeps its bytes, and no temporary file is left.
TEST_F(run_test, a_failed_write_keeps_the_existing_output) {
  write_input(silent_wav(12 * 4608));
  const struct {
    int fail_at;
    int error_number;
  } cases[] = {{1, EIO}, {5, ENOSPC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    zabrel_test::write_file(mp3(), "an older encode");
    int calls = 0;
    // One thread: one frame a call of the encoder, so one write a frame.
    const int status = encode({"-noinfo", "-threads", "1"},
                              [&](int fd, const void* data, size_t size) -> ssize_t {
      if (++calls == c.fail_at) {
        errno = c.error_number;
        return -1;
      }
      return ::write(fd, data, size);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(calls, c.fail_at);
    EXPECT_EQ(text_, banner +
                         "\nMS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz"
                         "  Playtime   0: 0: 0"
                         "\n\rProcessed...  8.33" + progress_tail +
                         output_failure_tail(c.error_number, mp3().string()));
    EXPECT_EQ(zabrel_test::read_file(mp3()), "an older encode");
    EXPECT_EQ(entries(), (std::vector<std::string>{"clip.mp3", "clip.wav"}));
  }
}

// A frame that fails stops the run as on one thread, whichever thread meets it first: the same
// console (the progress of every frame before it, then the error), the same status, and the
// older output kept with no temporary file left. The progress line shows frames 1, 51, 101:
// a failure at frame 52 shows whether frame 51 was delivered.
TEST_F(run_test, a_failing_frame_ends_the_run_alike_at_every_thread_count) {
  zabrel_test::write_wav(base_ + ".wav", zabrel_test::music_like(44100, 110 * 1152));
  const struct {
    int64_t back, front;
  } cases[] = {{52, 0}, {0, 52}, {53, 52}, {7, 0}, {110, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "back " << c.back << ", front " << c.front);
    auto seams = [&](encoder& e) {
      encoder_access::fail_frame(e, c.back);
      encoder_access::fail_front_frame(e, c.front);
    };
    std::string serial;
    for (const char* threads : {"1", "2", "4"}) {
      SCOPED_TRACE(threads);
      zabrel_test::write_file(mp3(), "an older encode");
      EXPECT_EQ(encode({"-threads", threads}, {}, seams), 1);
      EXPECT_NE(text_.find(" error : injected fault "), std::string::npos) << text_;
      if (serial.empty()) serial = text_;
      EXPECT_EQ(text_, serial);
      EXPECT_EQ(zabrel_test::read_file(mp3()), "an older encode");
      EXPECT_EQ(entries(), (std::vector<std::string>{"clip.mp3", "clip.wav"}));
    }
  }
}

// A failed check of the library gives the values that failed in lines before its stop text:
// each is a console record before the stop message.
TEST_F(run_test, a_failed_check_shows_its_values_before_the_stop_message) {
  write_input(silent_wav(4608));
  const auto failing = [](encoder&) {
    throw error(error_kind::internal, " input value 16\n error : FUNCTION iget_len ");
  };
  EXPECT_EQ(encode({}, {}, failing), 1);
  EXPECT_EQ(text_, banner +
                       "\nMS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz  Playtime   0: 0: 0"
                       "\n"
                       "\ninput value 16"
                       "\n error : FUNCTION iget_len \n");
  EXPECT_EQ(entries(), std::vector<std::string>{"clip.wav"});
}

// The input a named pipe whose header claims 0xFFFFFFFF data bytes (a stream of unknown length)
// and which then gives 0.5 s of audio: the frames of 0.5 s (88200 bytes: 19 whole frames and a
// remainder of 648 bytes), and the progress line ends at 100.00.
TEST_F(run_test, a_named_pipe_ends_at_its_real_end) {
  wav_layout layout;
  layout.data_size = 0xFFFFFFFFu;
  const std::vector<int16_t> samples = zabrel_test::sine_samples(2, 44100, 22050, 440.0);
  const std::string bytes = wav_bytes(samples, layout);
  ASSERT_EQ(mkfifo((base_ + ".wav").c_str(), 0600), 0);
  std::thread feeder([&] {
    const int fd = open((base_ + ".wav").c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  const int status = encode({"-noinfo"});
  feeder.join();
  ASSERT_EQ(status, 0) << text_;
  // The length is not known before the end: no play time, the frames done in place of a
  // percentage, then 100.00 at the end.
  EXPECT_EQ(text_, banner +
                       "\nMS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz  Playtime unknown"
                       "\n\rProcessed...     1 frames  2004/ 3/ 5 09:07:03 time elapsed   00min 00sec"
                       "\rProcessed...100.00" + progress_tail +
                       "\ntotal frames 20"
                       "\nNormal End. \n");
  const auto decoded = zabrel_test::decode_mp3(mp3());
  EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
  EXPECT_EQ(decoded.frames, 20);
}

// An input cut short while it is read (here when the 2nd frame is written): the frames of the
// data left, counted by the same rule, and the progress line ends at 100.00.
TEST_F(run_test, an_input_that_shrinks_ends_at_its_real_end) {
  const std::string bytes = silent_wav(40 * 4608);
  write_input(bytes);
  const size_t header = bytes.size() - 40 * 4608;
  int calls = 0;
  // One thread: one frame a call of the encoder, so one write a frame.
  const int status = encode({"-noinfo", "-threads", "1"},
                            [&](int fd, const void* data, size_t size) -> ssize_t {
    if (++calls == 2 && truncate((base_ + ".wav").c_str(), header + 20 * 4608 + 600) != 0)
      return -1;
    return ::write(fd, data, size);
  });
  ASSERT_EQ(status, 0) << text_;
  EXPECT_EQ(text_, banner +
                       "\nMS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz  Playtime   0: 0: 1"
                       "\n\rProcessed...  2.50" + progress_tail +
                       "\rProcessed...100.00" + progress_tail +
                       "\ntotal frames 21"
                       "\nNormal End. \n");
  EXPECT_EQ(zabrel_test::decode_mp3(mp3()).frames, 21);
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
