// SPDX-License-Identifier: MIT
// The Xing/Info frame of the tool's -xing files, judged by the real clients: the codec delay
// measured on impulses through libmpg123; the tag's counts and seek table against the file;
// libmpg123's gapless trimming down to exactly the input, in time; mp3val's warnings and
// ffprobe's duration.

#include <mpg123.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/info_frame.h"
#include "common/constants.h"
#include "common/stream_geometry.h"
#include "support/signals.h"
#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/run.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

// What libmpg123 saw in a file.
struct decoded {
  bool opened = false;
  int errors = 0;
  int frames = 0;             // frames decoded
  off_t length = -1;          // mpg123_length before decoding: samples per channel
  off_t frame_length = -1;    // mpg123_framelength before decoding
  std::vector<std::vector<double>> channels;  // decoded samples per channel
};

decoded decode(const fs::path& path, bool gapless) {
  decoded d;
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  if (mh == nullptr) return d;
  const long flags = MPG123_QUIET | MPG123_NO_RESYNC | (gapless ? MPG123_GAPLESS : 0);
  mpg123_param(mh, MPG123_FLAGS, flags, 0.0);
  mpg123_format_none(mh);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(mh, path.string().c_str()) == MPG123_OK) {
    d.opened = true;
    d.length = mpg123_length(mh);
    d.frame_length = mpg123_framelength(mh);
    int count = 0;
    for (;;) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      const int rc = mpg123_decode_frame(mh, &number, &audio, &bytes);
      if (rc == MPG123_NEW_FORMAT) {
        long rate = 0;
        int encoding = 0;
        mpg123_getformat(mh, &rate, &count, &encoding);
        d.channels.assign(static_cast<size_t>(count), {});
        continue;
      }
      if (rc == MPG123_DONE) break;
      if (rc != MPG123_OK) {
        ++d.errors;
        break;
      }
      ++d.frames;
      const auto* words = reinterpret_cast<const int16_t*>(audio);
      for (size_t k = 0; k < bytes / 2; ++k) {
        d.channels[k % static_cast<size_t>(count)].push_back(words[k] / 32768.0);
      }
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  return d;
}

// The lag in [lo, hi] of largest cross-correlation sum_n x[n] * y[n + lag].
int best_lag(const std::vector<double>& x, const std::vector<double>& y, int lo, int hi) {
  int best = lo;
  double best_sum = -1e300;
  for (int lag = lo; lag <= hi; ++lag) {
    double sum = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
      const long m = static_cast<long>(n) + lag;
      if (m >= 0 && m < static_cast<long>(y.size())) sum += x[n] * y[static_cast<size_t>(m)];
    }
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

// Lengths of the frames of an MP3 byte string, walked by their headers.
std::vector<int32_t> frame_lengths(const std::string& mp3) {
  std::vector<int32_t> sizes;
  size_t pos = 0;
  while (pos + 4 <= mp3.size()) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(mp3[pos + k]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) break;
    const int32_t id = (b(1) >> 3) & 3, index = b(2) >> 4, code = (b(2) >> 2) & 3;
    if (index < 1 || index > 14 || code > 2 || id == 1) break;
    sizes.push_back(geometry_for_header(id, code).frame_bits(index, (b(2) >> 1) & 1) / 8);
    pos += static_cast<size_t>(sizes.back());
  }
  EXPECT_EQ(pos, mp3.size()) << "the frames do not fill the file";
  return sizes;
}

std::vector<double> channel_of(const std::vector<int16_t>& interleaved, int channels, int ch) {
  std::vector<double> out;
  for (size_t k = static_cast<size_t>(ch); k < interleaved.size(); k += static_cast<size_t>(channels))
    out.push_back(interleaved[k] / 32768.0);
  return out;
}

class info_frame_stream : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zabrel_test::fresh_directory(
        std::string("xing_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Encodes the samples through the tool and returns the MP3 bytes.
  std::string encode(const std::vector<int16_t>& samples, int channels, int32_t rate,
                     std::vector<std::string> options, std::string* console_text = nullptr) {
    zabrel_test::wav_layout layout;
    layout.channels = channels;
    layout.sample_rate = rate;
    const std::string base = (dir_ / "clip").string();
    zabrel_test::write_wav(base + ".wav", samples, layout);
    options.push_back("-noinfo");
    options.push_back(base);
    std::ostringstream text;
    console out(text);
    EXPECT_EQ(run(options, out), 0) << text.str();
    if (console_text != nullptr) *console_text = text.str();
    return zabrel_test::read_file(base + ".mp3");
  }

  fs::path write(const std::string& name, const std::string& bytes) {
    zabrel_test::write_file(dir_ / name, bytes);
    return dir_ / name;
  }

  fs::path dir_;
};

struct stream_case {
  int32_t rate;
  int channels;
  std::vector<std::string> options;
};

const stream_case stream_cases[] = {
    {44100, 2, {}},
    {44100, 1, {"-v"}},
    {48000, 2, {"-v", "-crc"}},
    {48000, 1, {"-b", "14"}},
    {32000, 2, {"-b", "1", "-crc"}},
    {32000, 1, {"-v", "-crc"}},
    {24000, 2, {"-b", "14"}},
    {22050, 1, {"-v"}},
    {16000, 2, {"-v", "-crc"}},
    {12000, 1, {"-b", "1", "-crc"}},
    {11025, 2, {}},
    {8000, 1, {"-v"}},
};

const stream_geometry& geometry_of(const stream_case& c) { return geometry_for_rate(c.rate); }

std::string describe(const stream_case& c) {
  std::string text = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch";
  for (const auto& o : c.options) text += " " + o;
  return text;
}

// Impulses (each sample value alternating in sign, so that no DC builds up) at irregular
// places, decoded without trimming: the lag of the largest cross-correlation is the whole codec
// delay, the tag's delay and decoder_delay: 577 at the MPEG-1 rates, 1057 at the low rates
// (480 zero samples lead in there).
TEST_F(info_frame_stream, codec_delay_of_an_impulse) {
  for (const stream_case& c : stream_cases) {
    SCOPED_TRACE(describe(c));
    const int count = 12 * 1152;
    std::vector<int16_t> samples(static_cast<size_t>(count * c.channels), 0);
    int sign = 1;
    for (int at : {1, 2311, 4900, 7777, 10001, 12500}) {
      for (int ch = 0; ch < c.channels; ++ch)
        samples[static_cast<size_t>(at * c.channels + ch)] = static_cast<int16_t>(sign * 24000);
      sign = -sign;
    }
    const std::string mp3 = encode(samples, c.channels, c.rate, c.options);
    const decoded d = decode(write("plain.mp3", mp3), false);
    ASSERT_TRUE(d.opened);
    ASSERT_EQ(d.errors, 0);
    ASSERT_EQ(static_cast<int>(d.channels.size()), c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto input = channel_of(samples, c.channels, ch);
      EXPECT_EQ(best_lag(input, d.channels[static_cast<size_t>(ch)], 0, 1500),
                encoder_delay_with(geometry_of(c).lead_in) + decoder_delay)
          << "channel " << ch;
    }
  }
}

// Signal to noise ratio in dB of output against input over samples [from, to).
double snr_db(const std::vector<double>& input, const std::vector<double>& output, size_t from,
              size_t to) {
  double signal = 0.0, noise = 0.0;
  for (size_t i = from; i < to; ++i) {
    signal += input[i] * input[i];
    noise += (output[i] - input[i]) * (output[i] - input[i]);
  }
  return 10.0 * std::log10(signal / std::max(noise, 1e-9));
}

// Partials and noise at full level from the first sample to the last, with -xing through
// libmpg123: the
// first and the last 10 ms come back as well as the middle (the low rates lead in with 480 zero
// samples, so the first input sample is a new row of the first frame, not only window history,
// and the last ones enter the last frame).
TEST_F(info_frame_stream, full_level_start_and_end_decode_like_the_rest) {
  const stream_case cases[] = {{8000, 1, {"-xing", "-b", "4"}},  {11025, 2, {"-xing", "-b", "4"}},
                               {16000, 1, {"-xing", "-b", "4"}}, {24000, 2, {"-xing", "-b", "4"}},
                               {44100, 1, {"-xing", "-b", "4"}}};
  for (const stream_case& c : cases) {
    SCOPED_TRACE(describe(c));
    const int count = 20 * 576 + 97;  // per channel; the last frame holds 97 of them
    // Two partials over noise: coded at 32 kbit/s (56 at 44100 Hz) with an SNR of 13 to 27 dB.
    zabrel_test::oscillator a(300.0, c.rate), b(740.0, c.rate);
    zabrel_test::noise_source noise(777u);
    std::vector<int16_t> samples;
    for (int i = 0; i < count; ++i) {
      const double v = 10000.0 * a.next() + 6000.0 * b.next() + 4000.0 * noise.next();
      for (int ch = 0; ch < c.channels; ++ch)
        samples.push_back(zabrel_test::to_sample(ch == 0 ? v : -v));
    }
    const decoded out = decode(write("full.mp3", encode(samples, c.channels, c.rate, c.options)),
                               true);
    ASSERT_TRUE(out.opened);
    ASSERT_EQ(static_cast<int>(out.channels.size()), c.channels);
    const auto ms10 = static_cast<size_t>(c.rate / 100);
    const auto n = static_cast<size_t>(count);
    for (int ch = 0; ch < c.channels; ++ch) {
      const std::vector<double> input = channel_of(samples, c.channels, ch);
      const auto& output = out.channels[static_cast<size_t>(ch)];
      ASSERT_EQ(output.size(), n);
      const double middle = snr_db(input, output, ms10, n - ms10);
      EXPECT_GT(middle, 10.0) << "channel " << ch;
      // The MPEG-1 rates keep their start (the first 480 samples only history): not checked.
      if (c.rate < 32000) {
        EXPECT_GT(snr_db(input, output, 0, ms10), middle - 4.0) << "channel " << ch;
      }
      EXPECT_GT(snr_db(input, output, n - ms10, n), middle - 4.0) << "channel " << ch;
    }
  }
}

// Every rate, mono and stereo, CBR and VBR, with and without -crc.
std::vector<stream_case> xing_cases() {
  std::vector<stream_case> cases;
  for (int32_t rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
    for (int channels : {1, 2}) {
      for (bool vbr : {false, true}) {
        for (bool crc : {false, true}) {
          stream_case c{rate, channels, {"-xing"}};
          if (vbr) c.options.push_back("-v");
          if (crc) c.options.push_back("-crc");
          cases.push_back(c);
        }
      }
    }
  }
  return cases;
}

// The first channels of a music-like clip.
std::vector<int16_t> clip(int32_t rate, int channels, int samples_per_channel) {
  const std::vector<int16_t> music = zabrel_test::music_like(rate, samples_per_channel);
  std::vector<int16_t> samples;
  for (size_t k = 0; k < music.size(); k += 2) {
    for (int ch = 0; ch < channels; ++ch) samples.push_back(music[k + static_cast<size_t>(ch)]);
  }
  return samples;
}

uint32_t read_be32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<uint8_t>(bytes.at(at + k));
  return v;
}

// What a command printed (standard output and error) and its exit status.
struct command_output {
  int status = -1;
  std::string text;
};

command_output run_command(const std::string& command, const fs::path& output) {
  command_output r;
  r.status = std::system((command + " >'" + output.string() + "' 2>&1").c_str());
  r.text = zabrel_test::read_file(output);
  return r;
}

const int clip_samples = 9 * 1152 + 345;  // per channel

// A -xing file, judged by libmpg123 and mp3val and walked frame by frame: the tag counts the
// audio frames and bytes, its seek table points at frame starts, libmpg123 trims the decoded
// stream to exactly the input's samples, in time with the input, and mp3val finds nothing to
// warn about but the missing ID3 tags.
TEST_F(info_frame_stream, xing_files_decode_to_the_input) {
  for (const stream_case& c : xing_cases()) {
    SCOPED_TRACE(describe(c));
    const std::vector<int16_t> samples = clip(c.rate, c.channels, clip_samples);
    std::string console_text;
    const std::string mp3 = encode(samples, c.channels, c.rate, c.options, &console_text);
    const stream_geometry& geometry = geometry_of(c);
    const int64_t frames =
        gapless_frames(clip_samples, geometry.samples_per_frame, geometry.lead_in);
    EXPECT_NE(console_text.find("total frames " + std::to_string(frames) + "\n"),
              std::string::npos)
        << console_text;

    // The tag frame, then the audio frames.
    const std::vector<int32_t> sizes = frame_lengths(mp3);
    ASSERT_EQ(static_cast<int64_t>(sizes.size()), frames + 1);
    const bool vbr = std::find(c.options.begin(), c.options.end(), "-v") != c.options.end();
    const auto table = static_cast<size_t>(4 + geometry.side_info_bytes(c.channels));
    EXPECT_EQ(mp3.substr(table, 4), vbr ? "Xing" : "Info");
    EXPECT_EQ(read_be32(mp3, table + 8), frames);
    EXPECT_EQ(read_be32(mp3, table + 12), mp3.size());
    std::vector<int64_t> starts;  // file position of each audio frame
    for (size_t k = 1, at = static_cast<size_t>(sizes[0]); k < sizes.size(); ++k) {
      starts.push_back(static_cast<int64_t>(at));
      at += static_cast<size_t>(sizes[k]);
    }
    const auto entry = [&](int i) { return static_cast<uint8_t>(mp3[table + 16 + static_cast<size_t>(i)]); };
    for (int i = 0; i < 100; ++i) {
      if (i > 0) {
        EXPECT_LE(entry(i - 1), entry(i)) << "seek entry " << i;
      }
      const int64_t start = starts[static_cast<size_t>(i * frames / 100)];
      EXPECT_EQ(entry(i), 256 * start / static_cast<int64_t>(mp3.size())) << "seek entry " << i;
    }
    // The tag frame's header is the audio frames' but for its own bit rate, no padding and no
    // protection.
    const auto bytes_at = [&](size_t at) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(mp3.data()) + at, 4);
    };
    const frame_header tag = read_header(bytes_at(0));
    const frame_header audio = read_header(bytes_at(static_cast<size_t>(sizes[0])));
    EXPECT_EQ(tag.id, geometry.id);
    EXPECT_EQ(audio.id, geometry.id);
    EXPECT_EQ(tag.protection_bit, 1);
    EXPECT_EQ(audio.protection_bit, describe(c).find("-crc") == std::string::npos ? 1 : 0);
    EXPECT_EQ(tag.padding_bit, 0);
    EXPECT_EQ(tag.sampling_frequency, audio.sampling_frequency);
    EXPECT_EQ(tag.mode, audio.mode);
    EXPECT_EQ(tag.mode_extension, audio.mode_extension);
    EXPECT_EQ(tag.emphasis, audio.emphasis);
    const fs::path path = write("tagged.mp3", mp3);

    const decoded trimmed = decode(path, true);
    ASSERT_TRUE(trimmed.opened);
    EXPECT_EQ(trimmed.errors, 0);
    EXPECT_EQ(trimmed.frame_length, frames);  // from the tag: the tag frame is not counted
    EXPECT_EQ(trimmed.length, clip_samples);
    // The trimmed delay, 1057 samples at the low rates, holds the whole first frame of 576
    // samples, which libmpg123 then does not hand out.
    EXPECT_EQ(trimmed.frames, geometry.samples_per_frame < 577 ? frames - 1 : frames);
    ASSERT_EQ(static_cast<int>(trimmed.channels.size()), c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto input = channel_of(samples, c.channels, ch);
      const auto& output = trimmed.channels[static_cast<size_t>(ch)];
      EXPECT_EQ(static_cast<int>(output.size()), clip_samples) << "channel " << ch;
      EXPECT_EQ(best_lag(input, output, -700, 700), 0) << "channel " << ch;
    }
    // Without trimming every audio frame comes out whole, and the tag frame adds no audio.
    const decoded whole = decode(path, false);
    EXPECT_EQ(whole.errors, 0);
    ASSERT_EQ(static_cast<int>(whole.channels.size()), c.channels);
    EXPECT_EQ(static_cast<int64_t>(whole.channels[0].size()),
              frames * geometry.samples_per_frame);

    const command_output check = run_command("mp3val '" + path.string() + "'", dir_ / "mp3val.txt");
    ASSERT_EQ(check.status, 0) << check.text;
    std::istringstream lines(check.text);
    int warnings = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) {
        ++warnings;
        EXPECT_NE(line.find("No supported tags in the file"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(warnings, 1) << check.text;
    EXPECT_NE(check.text.find(std::to_string(frames + 1) + " MPEG frames"), std::string::npos)
        << check.text;
  }
}

// ffprobe takes the duration from the tag's frame count: every audio frame, since it trims
// delay and padding only for other encoders' names: the input, the codec delay and the
// padding. The MPEG-1 rates in every form; each low rate in one, both channel counts, CBR and
// VBR and CRC among them.
TEST_F(info_frame_stream, ffprobe_duration_from_the_tag) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
  std::vector<stream_case> cases;
  for (const stream_case& c : xing_cases()) {
    if (c.rate >= 32000) cases.push_back(c);
  }
  for (const stream_case& c : stream_cases) {
    if (c.rate >= 32000) continue;
    cases.push_back(c);
    cases.back().options.push_back("-xing");
  }
  for (const stream_case& c : cases) {
    SCOPED_TRACE(describe(c));
    const std::string mp3 = encode(clip(c.rate, c.channels, clip_samples), c.channels, c.rate,
                                   c.options);
    const fs::path path = write("tagged.mp3", mp3);
    const command_output probe = run_command(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path.string() + "'",
        dir_ / "ffprobe.txt");
    ASSERT_EQ(probe.status, 0) << probe.text;
    // One line, the duration: no error or warning printed.
    EXPECT_EQ(std::count(probe.text.begin(), probe.text.end(), '\n'), 1) << probe.text;
    const double duration = std::stod(probe.text);
    const int32_t frame_samples = geometry_of(c).samples_per_frame;
    const double frame_seconds = static_cast<double>(frame_samples) / c.rate;
    EXPECT_NEAR(duration,
                static_cast<double>(
                    gapless_frames(clip_samples, frame_samples, geometry_of(c).lead_in)) *
                    frame_seconds,
                1e-5);
    // Longer than the input by the codec delay, and by less than a frame of padding.
    const int32_t through = encoder_delay_with(geometry_of(c).lead_in) + decoder_delay;
    EXPECT_GE(duration, static_cast<double>(clip_samples + through) / c.rate - 1e-5);
    EXPECT_LT(duration, static_cast<double>(clip_samples + through + frame_samples) / c.rate);
  }
}

}  // namespace
}  // namespace zabrel
