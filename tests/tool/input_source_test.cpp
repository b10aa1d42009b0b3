// SPDX-License-Identifier: MIT
#include "tool/input_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zabrel/encoder.h>

#include "support/sound_file.h"
#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/sndfile_reader.h"
#include "tool/tool_error.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;
using zabrel_test::wav_bytes;
using zabrel_test::wav_layout;

// A stereo clip reaching both ends of the 16-bit range.
std::vector<int16_t> clip() {
  // 3000 frames of two channels make 6000 interleaved values, or 12000 bytes at 16 bits. Tests
  // below spell that 12000 out, so a change of the frame count here has to be carried over to
  // them.
  std::vector<int16_t> s = zabrel_test::sine_samples(2, 44100, 3000, 997.0, 30000.0);
  // The sine peaks at 30000, so the extremes are set by hand. Values 10 and 11 are the left and
  // right of frame 5; 12 and 13, the smallest steps either side of zero, are frame 6.
  s[10] = -32768;
  s[11] = 32767;
  s[12] = -1;
  s[13] = 1;
  return s;
}

// What a source gives, as 16-bit values: wide values must be exactly v / 32768.
struct read_result {
  std::vector<int16_t> values;
  bool exact = true;  // every wide value was a multiple of 1/32768 in range
};

// Drains the source through the overload that matches its format. The choice matters because a
// wide source returns 0 from the 16-bit read, which would look like an empty clip. A return of 0
// ends the loop, and the 1000-value buffer makes the 6000-value clip take several reads, so joins
// between reads are covered too.
read_result read_all(input_source& source) {
  read_result r;
  if (source.format().wide) {
    std::vector<double> buffer(1000);
    for (size_t got; (got = source.read(std::span(buffer))) != 0;) {
      for (size_t i = 0; i < got; ++i) {
        // Multiplying by a power of two loses nothing in a double, so the product is whole only if
        // the sample was a multiple of 1/32768: 0.5 gives 16384, while 0.50001 gives about
        // 16384.33 and clears the flag.
        const double scaled = buffer[i] * 32768.0;
        const auto v = static_cast<int32_t>(scaled);
        // The range test catches whole numbers that 16 bits cannot hold, such as 1.0, which scales
        // to 32768. The value is stored even then, so the count stays right and the flag alone
        // reports the loss.
        if (scaled != v || v < -32768 || v > 32767) r.exact = false;
        r.values.push_back(static_cast<int16_t>(v));
      }
    }
  } else {
    std::vector<int16_t> buffer(1000);
    for (size_t got; (got = source.read(std::span(buffer))) != 0;)
      r.values.insert(r.values.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
  }
  return r;
}

// Gives each test its own directory, a console that writes into a string, and helpers that open
// the same bytes as a file or as a pipe. After open_pipe a test has to drop its source and call
// close_pipe, since TearDown removes only the directory and destroying a thread that was not
// joined ends the process.
class input_source_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default action of SIGPIPE would end the whole test process when close_pipe shuts the
    // read end while the writer still has bytes to send.
    std::signal(SIGPIPE, SIG_IGN);  // a refused pipe's writer sees EPIPE
    dir_ = zabrel_test::fresh_directory(
        std::string("input_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<input_source> open_file(const fs::path& path) {
    // Clearing the text first lets a test compare the whole string with what this one open
    // printed.
    text_.str("");
    console_ = std::make_unique<console>(text_);
    return open_input_file(path.string(), *console_);
  }
  // The bytes of path given through a pipe, written by another thread.
  std::unique_ptr<input_source> open_pipe(const std::string& bytes) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // A pipe holds a limited number of bytes, so writing on the reading thread could block for
    // good. The lambda has its own copy of the bytes because callers pass temporaries. Once it is
    // done or has failed it closes the write end, which is how the reader sees the end of the
    // stream. The previous writer must be joined by now, as assigning to a joinable thread
    // terminates the process.
    writer_ = std::thread([bytes, fd = fds[1]] {
      size_t at = 0;
      while (at < bytes.size()) {
        // One write may take only part of the bytes, so the loop goes on from where it stopped. An
        // error, such as EPIPE after the reader has gone, ends it.
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    // Stored before the open, which may throw: close_pipe can then still release the descriptor
    // and the writer after a refusal.
    read_fd_ = fds[0];
    text_.str("");
    console_ = std::make_unique<console>(text_);
    return open_input_descriptor(read_fd_, *console_);
  }
  // The read end is closed before the join: a writer blocked on a full pipe then fails and
  // returns, whereas joining first could wait forever. The -1 and the joinable check make a call
  // without an open pipe do nothing, which the file cases rely on.
  void close_pipe() {
    if (read_fd_ >= 0) ::close(read_fd_);
    read_fd_ = -1;
    if (writer_.joinable()) writer_.join();
  }
  // The failure that opening path ends in.
  // The failure, as the console shows it.
  std::optional<tool_failure> refusal(const fs::path& path) {
    // Turns the exception into a value, so that a test can check kind, message and detail in turn.
    // An open that succeeds gives nullopt and its source is dropped at once; exceptions of other
    // types pass through.
    try {
      open_file(path);
    } catch (const error& e) {
      return tool_failure(e.kind(), e.message(), detail_of(e));
    }
    return std::nullopt;
  }

  fs::path dir_;
  // Declared before console_, which writes to it, so it is destroyed after it.
  std::ostringstream text_;
  std::unique_ptr<console> console_;
  std::thread writer_;
  int read_fd_ = -1;
};

// libsndfile's writer for one format of the clip, or the WAV helper for the 16-bit WAV.
struct format_case {
  // Also the stem of the file the case is written to, so names must differ within the table.
  const char* name;
  int format;            // SF_FORMAT_* for libsndfile; 0: the 16-bit WAV of wav_file.h
  const char* line;      // the format line
  bool wide;
  bool eight_bit;        // the clip with its low bytes zero
};

// Integer formats of up to 16 bits are expected as narrow sources, and 24-bit, 32-bit and float
// ones as wide. Only the plain 16-bit WAV has a line starting with "MS RIFF"; the other lines
// start with the container's name. The trailing space is part of each line.
const format_case format_cases[] = {
    {"wav16", 0, "MS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz ", false, false},
    {"wav8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "WAV audio Stereo  8bit Sampling rate 44100Hz ",
     false, true},
    {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "WAV audio Stereo 24bit Sampling rate 44100Hz ",
     true, false},
    {"wav32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "WAV audio Stereo 32bit Sampling rate 44100Hz ",
     true, false},
    {"float32", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
     "WAV audio Stereo 32bit float Sampling rate 44100Hz ", true, false},
    {"float64", SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
     "WAV audio Stereo 64bit float Sampling rate 44100Hz ", true, false},
    {"extensible16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
     "WAVEX audio Stereo 16bit Sampling rate 44100Hz ", false, false},
    {"extensible24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24,
     "WAVEX audio Stereo 24bit Sampling rate 44100Hz ", true, false},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF audio Stereo 16bit Sampling rate 44100Hz ",
     false, false},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC audio Stereo 16bit Sampling rate 44100Hz ",
     false, false},
    {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC audio Stereo 24bit Sampling rate 44100Hz ",
     true, false},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "W64 audio Stereo 16bit Sampling rate 44100Hz ",
     false, false},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "RF64 audio Stereo 16bit Sampling rate 44100Hz ",
     false, false},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "CAF audio Stereo 16bit Sampling rate 44100Hz ",
     false, false},
};

std::vector<int16_t> expected_values(const format_case& c) {
  std::vector<int16_t> v = clip();
  // Clearing the low byte rounds downwards, not towards zero: 32767 becomes 32512, 1 becomes 0 and
  // -1 becomes -256.
  if (c.eight_bit)
    for (int16_t& s : v) s = static_cast<int16_t>(s & ~0xff);
  return v;
}

void write_case(const format_case& c, const fs::path& path) {
  if (c.format == 0) {
    zabrel_test::write_wav(path, clip());
  } else if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
             (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
    // Float files hold v / 32768.
    std::vector<double> scaled;
    // A 32-bit float has 24 significant bits, enough to hold any 16-bit value over 32768 exactly,
    // so both float formats can be held to exact equality.
    for (int16_t v : clip()) scaled.push_back(v / 32768.0);
    zabrel_test::write_sound_file(path, c.format, 2, 44100, scaled);
  } else {
    zabrel_test::write_sound_file(path, c.format, 2, 44100, clip());
  }
}

TEST_F(input_source_test, every_format_gives_the_clip_exactly_from_a_file_and_a_pipe) {
  for (const format_case& c : format_cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / (std::string(c.name) + ".audio");
    write_case(c, path);
    const std::vector<int16_t> want = expected_values(c);
    {
      auto source = open_file(path);
      EXPECT_EQ(text_.str(), c.line);
      EXPECT_EQ(source->format().channels, 2);
      EXPECT_EQ(source->format().sample_rate, 44100);
      EXPECT_EQ(source->format().wide, c.wide);
      // The length is counted as if the samples were 16-bit, whatever the file stores: 6000 values
      // give 12000 for the 8-bit and the 24-bit files alike.
      EXPECT_EQ(source->format().data_size, static_cast<int64_t>(want.size()) * 2);
      // Also counted in 16-bit samples: 44100 frames of 2 channels of 2 bytes.
      EXPECT_EQ(source->format().bytes_per_second, 176400);
      const read_result got = read_all(*source);
      EXPECT_TRUE(got.exact);
      EXPECT_EQ(got.values, want);
    }
    {
      auto source = open_pipe(zabrel_test::read_file(path));
      EXPECT_EQ(text_.str(), c.line);
      EXPECT_EQ(source->format().wide, c.wide);
      // A stream's length is the 16-bit WAV's header; libsndfile's claims are not taken.
      EXPECT_EQ(source->format().data_size, c.format == 0 ? int64_t{12000} : -1);
      const read_result got = read_all(*source);
      EXPECT_TRUE(got.exact);
      EXPECT_EQ(got.values, want);
      // The source reads from the pipe's descriptor, so it goes before the descriptor is closed.
      // Both steps must be done before the next case opens a pipe.
      source.reset();
      close_pipe();
    }
  }
}

// Sizes of 0 and 0xFFFFFFFF stand for a length the writer did not know. A file still yields the
// real 12000 bytes, a pipe can only report -1, and both must give all the samples.
TEST_F(input_source_test, streaming_sizes_are_read_to_the_real_end) {
  const std::vector<int16_t> samples = clip();
  struct size_case {
    const char* name;
    uint32_t data_size;
    bool pipe;
    int64_t known;  // data_size expected
  };
  const size_case cases[] = {
      {"pipe, 0xFFFFFFFF", 0xFFFFFFFFu, true, -1},
      {"pipe, 0", 0, true, -1},
      {"file, 0xFFFFFFFF", 0xFFFFFFFFu, false, 12000},
      {"file, 0", 0, false, 12000},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    wav_layout layout;
    // Only the declared size is changed; the samples that follow are complete.
    layout.data_size = c.data_size;
    const std::string bytes = wav_bytes(samples, layout);
    std::unique_ptr<input_source> source;
    if (c.pipe) {
      source = open_pipe(bytes);
    } else {
      zabrel_test::write_file(dir_ / "clip.wav", bytes);
      source = open_file(dir_ / "clip.wav");
    }
    EXPECT_EQ(text_.str(), "MS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz ");
    EXPECT_EQ(source->format().data_size, c.known);
    EXPECT_EQ(read_all(*source).values, samples);
    source.reset();
    close_pipe();
  }
}

// A size of 0 with bytes after it, in a format that libsndfile reads: the same, from a file and
// a pipe.
TEST_F(input_source_test, zero_data_size_of_a_24_bit_file_is_read_to_the_end) {
  const fs::path path = dir_ / "clip24.wav";
  zabrel_test::write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, clip());
  std::string bytes = zabrel_test::read_file(path);
  // The chunk's name is followed by its 4-byte size, hence the offset of 4 below.
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  std::memset(bytes.data() + data + 4, 0, 4);
  zabrel_test::write_file(path, bytes);
  {
    auto source = open_file(path);
    // Again in 16-bit terms: 3000 frames of 2 channels of 2 bytes, although the chunk holds 18000
    // bytes of 24-bit samples.
    EXPECT_EQ(source->format().data_size, 12000);
    EXPECT_EQ(read_all(*source).values, clip());
  }
  auto source = open_pipe(bytes);
  EXPECT_EQ(source->format().data_size, -1);
  EXPECT_EQ(read_all(*source).values, clip());
  source.reset();
  close_pipe();
}

// BW64 is RF64 under another name: read alike, from a file and a pipe.
TEST_F(input_source_test, bw64_is_read_as_rf64) {
  const fs::path path = dir_ / "clip.bw64";
  zabrel_test::write_sound_file(path, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 44100, clip());
  std::string bytes = zabrel_test::read_file(path);
  ASSERT_EQ(bytes.substr(0, 4), "RF64");
  // The new name has the same length, so every later offset in the file stays valid.
  bytes.replace(0, 4, "BW64");
  zabrel_test::write_file(path, bytes);
  auto source = open_file(path);
  // The line names the format RF64 even though the file now starts with BW64.
  EXPECT_EQ(text_.str(), "RF64 audio Stereo 24bit Sampling rate 44100Hz ");
  EXPECT_EQ(read_all(*source).values, clip());
  source = open_pipe(bytes);
  EXPECT_EQ(read_all(*source).values, clip());
  source.reset();
  close_pipe();
}

// One 16-bit step is 256 steps of 24 bits, so these samples would be cut to 0 or -1 if they passed
// through 16 bits. The shift by 8 puts a 24-bit value in the top of a 32-bit one: -3 is written as
// -768 and must come back as -3 / 8388608, where 8388608 is 2 to the 23rd.
TEST_F(input_source_test, a_tone_below_one_16_bit_step_keeps_its_24_bit_values) {
  std::vector<int32_t> samples;
  for (int i = 0; i < 200; ++i) samples.push_back(((i % 7) - 3) << 8);  // -3..3 of 24 bits
  const fs::path path = dir_ / "quiet.wav";
  zabrel_test::write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000, samples);
  auto source = open_file(path);
  EXPECT_EQ(text_.str(), "WAV audio Monoral 24bit Sampling rate 48000Hz ");
  ASSERT_TRUE(source->format().wide);
  std::vector<double> values(500);
  ASSERT_EQ(source->read(std::span(values)), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(values[i], ((i % 7) - 3) / 8388608.0);
  std::vector<int16_t> narrow(10);
  EXPECT_EQ(source->read(std::span(narrow)), 0u);  // a wide source gives no 16-bit values
}

// WAVE_FORMAT_EXTENSIBLE of 20 valid bits in 24: the bits below the valid ones are dropped.
TEST_F(input_source_test, extensible_valid_bits_are_honoured) {
  std::vector<int32_t> samples;
  // The 24-bit value is i * 1000 + 7. As 1000 is a multiple of 8, its low three bits are set for
  // every i, so each sample has something to lose below the 20 valid bits.
  for (int i = -100; i <= 100; ++i) samples.push_back((i * 1000 + 7) * 256);  // low bits set
  const fs::path path = dir_ / "valid20.wav";
  zabrel_test::write_sound_file(path, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1, 48000, samples);
  std::string bytes = zabrel_test::read_file(path);
  const size_t fmt = bytes.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  // The chunk's content starts 8 bytes after its name, and the field lies 18 bytes into it. It is
  // little-endian, so changing the low byte is enough to turn 24 into 20.
  ASSERT_EQ(static_cast<unsigned char>(bytes[fmt + 8 + 18]), 24);  // wValidBitsPerSample
  bytes[fmt + 8 + 18] = 20;
  zabrel_test::write_file(path, bytes);
  auto source = open_file(path);
  EXPECT_EQ(text_.str(), "WAVEX audio Monoral 20bit Sampling rate 48000Hz ");
  std::vector<double> values(300);
  ASSERT_EQ(source->read(std::span(values)), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const int32_t v24 = samples[i] / 256;
    // Four of the 24 bits are masked off, which rounds downwards: 1007 becomes 992 and -993
    // becomes -1008.
    EXPECT_EQ(values[i], (v24 & ~0xf) / 8388608.0) << i;
  }
}

// Lossy codecs: no exact values, but the line, the length and a signal of the clip's level,
// from a file and from a pipe.
TEST_F(input_source_test, ogg_vorbis_and_opus_are_read_from_a_file_and_a_pipe) {
  struct lossy_case {
    const char* name;
    int format;
    // Opus works at a few fixed rates, 48000 among them and 44100 not, so each codec has its own
    // rate.
    int rate;
    const char* line;
  };
  const lossy_case cases[] = {
      {"vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100,
       "OGG audio Stereo Vorbis Sampling rate 44100Hz "},
      {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, "OGG audio Stereo Opus Sampling rate 48000Hz "},
  };
  for (const lossy_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / (std::string(c.name) + ".ogg");
    const std::vector<int16_t> tone = zabrel_test::sine_samples(2, c.rate, 9600, 440.0, 16000.0);
    zabrel_test::write_sound_file(path, c.format, 2, c.rate, tone);
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "pipe" : "file");
      auto source = pipe ? open_pipe(zabrel_test::read_file(path)) : open_file(path);
      EXPECT_EQ(text_.str(), c.line);
      ASSERT_TRUE(source->format().wide);
      // The length is that of the decoded audio in 16-bit samples, 38400 bytes, not of the
      // compressed file.
      EXPECT_EQ(source->format().data_size, pipe ? -1 : int64_t{9600 * 2 * 2});
      std::vector<double> buffer(4096), all;
      for (size_t got; (got = source->read(std::span(buffer))) != 0;)
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
      // Equal counts mean that no codec delay or padding shows up as extra samples.
      EXPECT_EQ(all.size(), tone.size());
      // The level of the tone's left channel in the second half: a sine's RMS, 0.707 of its peak.
      double sum = 0.0;
      // The division is done first, then the lowest bit is cleared, so the index is even and falls
      // on a left sample. For 19200 values it is 9600.
      const size_t half = all.size() / 2 & ~size_t{1};
      for (size_t i = half; i < all.size(); i += 2) sum += all[i] * all[i];
      // 4800 left samples are averaged. The expected level is about 0.345, and 0.03 leaves room
      // for what the codec changes.
      EXPECT_NEAR(std::sqrt(sum / static_cast<double>((all.size() - half) / 2)),
                  0.7071 * 16000.0 / 32768.0, 0.03);
      source.reset();
      close_pipe();
    }
  }
}

TEST_F(input_source_test, float_samples_beyond_full_scale_pass_unclipped) {
  const fs::path path = dir_ / "loud.wav";
  // These four values are exact in a 32-bit float, so the comparisons below need no tolerance.
  zabrel_test::write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100,
                                std::vector<double>{0.5, 1.5, -2.0, 1.0});
  auto source = open_file(path);
  std::vector<double> values(8);
  ASSERT_EQ(source->read(std::span(values)), 4u);
  EXPECT_EQ(values[1], 1.5);
  EXPECT_EQ(values[2], -2.0);
}

struct refusal_case {
  const char* name;
  std::string bytes;     // written as the file
  const char* message;
  const char* detail;
  const char* console;   // printed before the refusal
};

TEST_F(input_source_test, refusals_keep_the_wav_readers_messages_and_name_the_channels) {
  // 600 values make 100 frames of 6 channels.
  const fs::path flac6 = dir_ / "six.flac";
  zabrel_test::write_sound_file(flac6, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 6, 44100,
                                std::vector<int16_t>(600, 100));
  const fs::path wav24_6 = dir_ / "six24.wav";
  zabrel_test::write_sound_file(wav24_6, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 44100,
                                std::vector<int16_t>(600, 100));
  // With 16-bit samples the six channels are refused in the WAV reader's own words, with a detail;
  // the FLAC and 24-bit files get the other message and no detail.
  wav_layout six;
  six.channels = 6;
  wav_layout unknown;
  unknown.format_tag = 0x1234;
  std::string random(5000, '\0');
  // A fixed seed gives the same bytes on every run. The arithmetic wraps at 32 bits, and the top
  // byte is used because the low bits of such a generator repeat after a short period.
  uint32_t x = 12345;
  for (char& ch : random) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  std::string riff_only = wav_bytes(clip());
  // Bytes 8 to 11 of a RIFF file name its type, after "RIFF" and the size. Replacing "WAVE" there
  // leaves the first check passing and makes the second fail.
  std::memcpy(riff_only.data() + 8, "AVIX", 4);
  // The console column shows how far reading got: nothing is printed for random bytes, "MS RIFF"
  // once the first name matched, and "WAV audio" when only the format was refused.
  const refusal_case cases[] = {
      {"random bytes", random, "This is not MS-RIFF file!", "", ""},
      {"not WAVE", riff_only, "This is not WAV file!", "", "MS RIFF  "},
      {"unknown format tag", wav_bytes(clip(), unknown), "Unknown WAVE format!", "",
       "MS RIFF WAV audio "},
      {"6 channels of 16-bit PCM", wav_bytes(std::vector<int16_t>(600), six),
       "Wave channel must be 1 or 2!", " Number of wave channels is 6", "MS RIFF WAV audio "},
      {"6 channels of FLAC", zabrel_test::read_file(flac6),
       "6 channels: only mono and stereo can be encoded", "", ""},
      {"6 channels of 24-bit WAV", zabrel_test::read_file(wav24_6),
       "6 channels: only mono and stereo can be encoded", "", ""},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one file name with a neutral extension, so the format has to be told from
    // the content.
    const fs::path path = dir_ / "input.bin";
    zabrel_test::write_file(path, c.bytes);
    const std::optional<tool_failure> e = refusal(path);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), error_kind::input_output);
    EXPECT_EQ(e->message(), c.message);
    EXPECT_EQ(e->detail(), c.detail);
    EXPECT_EQ(text_.str(), c.console);
    // The same bytes through a pipe.
    try {
      open_pipe(c.bytes);
      ADD_FAILURE() << "accepted through a pipe";
    } catch (const error& p) {
      EXPECT_EQ(p.message(), c.message);
      EXPECT_EQ(text_.str(), c.console);
    }
    // Stands after the try block so that it runs whether the pipe was refused or accepted;
    // otherwise the next open_pipe would assign to a thread not yet joined.
    close_pipe();
  }
}

TEST_F(input_source_test, a_missing_file_fails_as_the_wav_reader_does) {
  const std::optional<tool_failure> e = refusal(dir_ / "none.wav");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message(), "Check input file! Suggestion: Is file name correct?");
  // 2 is ENOENT, the system's code for a missing file. Only these 15 characters are compared, not
  // the text after them.
  EXPECT_EQ(e->detail().substr(0, 15), " I/O error   2 ");
}

TEST_F(input_source_test, play_time_shows_the_known_length_or_says_unknown) {
  std::ostringstream text;
  console out(text);
  input_format known;
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so each field of the output has a different
  // value. The product, 657090000, still fits a 32-bit int.
  known.data_size = 176400 * 3725;
  known.bytes_per_second = 176400;
  print_play_time(known, out);
  // Left with its default values, which must already mean an unknown length.
  input_format unknown;
  print_play_time(unknown, out);
  out.finish();
  EXPECT_EQ(text.str(), "Playtime   1: 2: 5\nPlaytime unknown\n");
}

}  // namespace
}  // namespace zabrel
