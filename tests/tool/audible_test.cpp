// SPDX-License-Identifier: MIT
// End to end: generated music-like signals through the whole encoder, judged by libmpg123.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "tool/console.h"
#include "common/constants.h"
#include "tool/run.h"
#include "support/bit_reader.h"
#include "support/decode.h"
#include "support/wav_file.h"

namespace {

namespace fs = std::filesystem;
using zabrel_test::decode_mp3;
using zabrel_test::decoded_mp3;
using zabrel::bit_reader;
using zabrel::bitrate_kbps;
using zabrel::sampling_rate_hz;

constexpr double pi = 3.14159265358979323846;
constexpr double seconds = 2.0;
constexpr int codec_delay = 577;  // samples, measured

// Small deterministic noise source (LCG), uniform in [-1, 1).
struct noise_source {
  uint32_t state;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

// Tones with vibrato, two noise bursts, a sharp transient and a quiet passage, in [-1, 1].
// Channel 1 shares the low tones with channel 0 at another level but has tones, vibrato and
// noise of its own, so the channels are partly correlated and clearly distinguishable.
std::vector<double> music_channel(int32_t rate, int count, int channel) {
  struct tone {
    double frequency, amplitude, vibrato_rate;
  };
  const std::vector<tone> shared = {{196.0, 0.16, 5.1}, {293.7, 0.12, 5.3}, {440.0, 0.10, 4.7}};
  const std::vector<tone> own0 = {{659.3, 0.08, 5.9}, {1318.5, 0.05, 6.1}, {2637.0, 0.03, 5.5},
                                  {5274.0, 0.015, 6.3}};
  const std::vector<tone> own1 = {{523.3, 0.09, 4.9}, {1046.5, 0.06, 5.7}, {3136.0, 0.025, 6.7},
                                  {7040.0, 0.01, 5.2}};
  const double shared_gain = channel == 0 ? 1.0 : 0.7;
  const std::vector<tone>& own = channel == 0 ? own0 : own1;
  noise_source noise{channel == 0 ? 12345u : 98765u};
  std::vector<double> phase(shared.size() + own.size(), 0.0);
  std::vector<double> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    size_t p = 0;
    for (const auto* set : {&shared, &own}) {
      for (const tone& tn : *set) {
        const double f = tn.frequency * (1.0 + 0.006 * std::sin(2.0 * pi * tn.vibrato_rate * t));
        phase[p] += 2.0 * pi * f / rate;
        v += (set == &shared ? shared_gain : 1.0) * tn.amplitude * std::sin(phase[p]);
        ++p;
      }
    }
    const double n = noise.next();
    for (double start : {0.30, 1.10}) {
      if (t >= start && t < start + 0.12) v += 0.2 * std::exp(-(t - start) * 25.0) * n;
    }
    if (t >= 0.75) {  // a click: an edge and a decaying ring
      const double dt = t - 0.75;
      v += 0.5 * std::exp(-dt * 400.0) * std::cos(2.0 * pi * 2500.0 * dt);
    }
    if (t >= 1.45 && t < 1.75) v *= 0.01;  // quiet passage, -40 dB
    out[static_cast<size_t>(i)] = v;
  }
  return out;
}

std::vector<int16_t> interleave(const std::vector<std::vector<double>>& channels) {
  std::vector<int16_t> out;
  const size_t n = channels[0].size();
  out.reserve(n * channels.size());
  for (size_t i = 0; i < n; ++i)
    for (const auto& c : channels)
      out.push_back(static_cast<int16_t>(std::lround(std::clamp(c[i], -1.0, 1.0) * 32767.0)));
  return out;
}

// One frame as its header tells, and the part2_3_length values of its side information.
struct frame_view {
  int bitrate_index = 0;
  int sampling_frequency = 0;
  int protection_bit = 0;
  int mode = 0;
  int mode_extension = 0;
  int bytes = 0;
  int main_data_begin = -1;
  std::vector<int> part2_3_length;  // coding order: granule outer, channel inner
  bool stuffing_only_zero = true;   // the bytes after the side information are all zero
};

// Walks the frames at the lengths their headers give. Returns false (with a reason) if a frame
// does not start with a valid MPEG-1 Layer III header or the walk does not end at the end.
bool walk_frames(const std::string& mp3, std::vector<frame_view>& frames, std::string& why) {
  size_t pos = 0;
  while (pos < mp3.size()) {
    if (pos + 4 > mp3.size()) {
      why = "truncated header at byte " + std::to_string(pos);
      return false;
    }
    bit_reader r(mp3, pos * 8);
    frame_view f;
    const uint32_t sync = r.get(11), id = r.get(2), layer = r.get(2);
    f.protection_bit = static_cast<int>(r.get(1));
    f.bitrate_index = static_cast<int>(r.get(4));
    f.sampling_frequency = static_cast<int>(r.get(2));
    const int padding = static_cast<int>(r.get(1));
    r.get(1);
    f.mode = static_cast<int>(r.get(2));
    f.mode_extension = static_cast<int>(r.get(2));
    r.get(4);
    if (sync != 0x7ff || id != 3 || layer != 1 || f.bitrate_index < 1 || f.bitrate_index > 14 ||
        f.sampling_frequency > 2) {
      why = "bad header at byte " + std::to_string(pos);
      return false;
    }
    f.bytes = 144000 * bitrate_kbps[f.bitrate_index] / sampling_rate_hz[f.sampling_frequency] +
              padding;
    if (pos + static_cast<size_t>(f.bytes) > mp3.size()) {
      why = "frame at byte " + std::to_string(pos) + " runs past the end";
      return false;
    }
    if (f.protection_bit == 0) r.get(16);
    const int nch = f.mode == 3 ? 1 : 2;
    f.main_data_begin = static_cast<int>(r.get(9));
    r.get(nch == 1 ? 5 + 4 : 3 + 8);
    for (int g = 0; g < 2 * nch; ++g) {
      f.part2_3_length.push_back(static_cast<int>(r.get(12)));
      r.get(47);
    }
    for (size_t b = r.position() / 8; b < pos + static_cast<size_t>(f.bytes); ++b)
      if (mp3[b] != 0) f.stuffing_only_zero = false;
    frames.push_back(f);
    pos += static_cast<size_t>(f.bytes);
  }
  return true;
}

int expected_frame_count(int count, int channels) {
  const int bytes = count * channels * 2;
  const int per_frame = 1152 * channels * 2;
  return bytes / per_frame + (bytes % per_frame > 480 ? 1 : 0);
}

struct encoded {
  int status = -1;
  std::string console_text;
  std::vector<frame_view> frames;
  decoded_mp3 decoded;
};

// Writes base.wav in a fresh directory, runs the encoder with args + base, walks and decodes the
// MP3 it writes.
encoded encode(const std::string& base, const std::vector<int16_t>& samples, int channels,
               int32_t rate, const std::vector<std::string>& args) {
  const fs::path dir = zabrel_test::fresh_directory("audible");
  zabrel_test::wav_layout layout;
  layout.channels = channels;
  layout.sample_rate = rate;
  zabrel_test::write_wav(dir / (base + ".wav"), samples, layout);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);  // the base name is relative to the working directory
  encoded e;
  std::ostringstream text;
  zabrel::console out(text);
  std::vector<std::string> arguments = args;
  arguments.push_back(base);
  e.status = zabrel::run(arguments, out);
  out.finish();
  fs::current_path(previous);
  e.console_text = text.str();
  if (e.status == 0 && fs::exists(dir / (base + ".mp3"))) {
    const std::string mp3 = zabrel_test::read_file(dir / (base + ".mp3"));
    std::string why;
    EXPECT_TRUE(walk_frames(mp3, e.frames, why)) << why;
    e.decoded = decode_mp3(dir / (base + ".mp3"));
  }
  return e;
}

// Signal-to-noise ratio per channel (dB) of the decoded signal against the input after the
// decoder's delay: the lag is the one of largest cross-correlation of the channel sums.
struct comparison {
  int lag = 0;
  std::vector<double> snr;
};

comparison compare(const std::vector<int16_t>& input, const std::vector<int16_t>& output,
                   int channels) {
  const int n_in = static_cast<int>(input.size()) / channels;
  const int n_out = static_cast<int>(output.size()) / channels;
  auto mix = [channels](const std::vector<int16_t>& s, int i) {
    double v = 0.0;
    for (int c = 0; c < channels; ++c) v += s[static_cast<size_t>(i * channels + c)];
    return v;
  };
  comparison result;
  constexpr int max_lag = 2304;
  const int start = 4608;
  const int length = 16384;
  double best = -1.0;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    if (start + lag < 0 || start + lag + length > n_out) continue;
    double sum = 0.0;
    for (int i = start; i < start + length; ++i) sum += mix(input, i) * mix(output, i + lag);
    if (sum > best) {
      best = sum;
      result.lag = lag;
    }
  }
  const int first = 1152 + std::max(0, -result.lag);
  const int last = std::min(n_in, n_out - result.lag) - 1152;
  for (int c = 0; c < channels; ++c) {
    double signal = 0.0, error = 0.0;
    for (int i = first; i < last; ++i) {
      const double x = input[static_cast<size_t>(i * channels + c)];
      const double y = output[static_cast<size_t>((i + result.lag) * channels + c)];
      signal += x * x;
      error += (x - y) * (x - y);
    }
    result.snr.push_back(10.0 * std::log10(signal / std::max(error, 1e-9)));
  }
  return result;
}

struct audible_case {
  const char* name;
  int32_t rate;
  int channels;
  std::vector<std::string> args;
  double snr_floor;  // dB, every channel
};

// Shown by the test runner in place of the raw bytes of the case.
void PrintTo(const audible_case& c, std::ostream* os) {
  *os << c.name << " at " << c.rate << " Hz, " << c.channels << " channel(s)";
  for (const std::string& arg : c.args) *os << ' ' << arg;
}

std::vector<int16_t> music(int32_t rate, int channels, int count) {
  std::vector<std::vector<double>> c;
  for (int ch = 0; ch < channels; ++ch) c.push_back(music_channel(rate, count, ch));
  return interleave(c);
}

// Encodes one case and checks everything an outside judge can see; returns the lowest channel
// SNR.
double check_case(const audible_case& c) {
  const int count = static_cast<int>(seconds * c.rate) + 700;  // a partial last frame
  const std::vector<int16_t> input = music(c.rate, c.channels, count);
  const encoded e = encode("music", input, c.channels, c.rate, c.args);
  EXPECT_EQ(e.status, 0) << e.console_text;
  const int frame_count = expected_frame_count(count, c.channels);
  EXPECT_EQ(static_cast<int>(e.frames.size()), frame_count);
  const bool vbr = std::find(c.args.begin(), c.args.end(), "-v") != c.args.end();
  const bool crc = std::find(c.args.begin(), c.args.end(), "-crc") != c.args.end();
  const bool ns = std::find(c.args.begin(), c.args.end(), "-ns") != c.args.end();
  const bool all_ms = std::find(c.args.begin(), c.args.end(), "-xms") != c.args.end();
  int bitrate = 9;
  for (size_t i = 0; i + 1 < c.args.size(); ++i)
    if (c.args[i] == "-b") bitrate = std::stoi(c.args[i + 1]);
  const int overhead = (c.channels == 1 ? 168 : 288) + (crc ? 16 : 0);
  int ms_frames = 0;
  for (const frame_view& f : e.frames) {
    EXPECT_EQ(f.protection_bit, crc ? 0 : 1);
    EXPECT_EQ(f.sampling_frequency, c.rate == 44100 ? 0 : c.rate == 48000 ? 1 : 2);
    if (!vbr) {
      EXPECT_EQ(f.bitrate_index, bitrate);
    }
    EXPECT_EQ(f.mode, c.channels == 1 ? 3 : 1);
    if (c.channels == 1 || ns) {
      EXPECT_EQ(f.mode_extension, 0);
    }
    if (all_ms) {
      EXPECT_EQ(f.mode_extension, 2);
    }
    if (f.mode_extension == 2) ++ms_frames;
    EXPECT_EQ(f.main_data_begin, 0);
    int bits = overhead;
    for (int p : f.part2_3_length) bits += p;
    EXPECT_LE(bits, 8 * f.bytes);
  }
  const decoded_mp3& d = e.decoded;
  EXPECT_TRUE(d.opened) << d.error;
  EXPECT_EQ(d.decode_errors, 0) << d.error;
  EXPECT_EQ(d.frames, frame_count);
  EXPECT_EQ(d.channels, c.channels);
  EXPECT_EQ(d.sample_rate, c.rate);
  EXPECT_EQ(d.samples.size(), static_cast<size_t>(frame_count) * 1152 * c.channels);
  if (d.channels != c.channels ||
      d.samples.size() < static_cast<size_t>(frame_count) * 1152 * c.channels)
    return -999.0;
  const comparison cmp = compare(input, d.samples, c.channels);
  // The encoder's and libmpg123's delays together, the same in every mode, rate and bit rate: a
  // stage that shifts the signal (a granule or a slot off) moves it.
  EXPECT_EQ(cmp.lag, codec_delay);
  double lowest = 1e9;
  std::ostringstream line;
  line << c.name << ": lag " << cmp.lag << ", SNR";
  for (double s : cmp.snr) {
    line << ' ' << std::round(s * 100.0) / 100.0;
    lowest = std::min(lowest, s);
  }
  line << " dB, mid/side frames " << ms_frames << " of " << e.frames.size();
  std::cout << line.str() << '\n';
  for (double s : cmp.snr) EXPECT_GT(s, c.snr_floor) << line.str();
  return lowest;
}

class audible : public ::testing::TestWithParam<audible_case> {};

TEST_P(audible, decodes_to_the_input) { check_case(GetParam()); }

// Floors about 3 dB below the SNR measured for each case (listed in the comments): a wrong sign,
// swapped channels or a misplaced band costs far more.
const std::vector<audible_case> option_cases = {
    {"stereo_44100", 44100, 2, {}, 18.0},             // 23.1 / 21.0
    {"stereo_48000", 48000, 2, {}, 17.5},             // 22.6 / 20.6
    {"stereo_32000", 32000, 2, {}, 21.0},             // 26.4 / 24.0
    {"mono_44100", 44100, 1, {}, 22.0},               // 25.2
    {"mono_48000_vbr", 48000, 1, {"-v"}, 21.5},       // 24.6
    {"mono_32000_320k", 32000, 1, {"-b", "14"}, 35.0},  // 37.9
    {"vbr", 44100, 2, {"-v"}, 19.5},                  // 24.6 / 22.5
    {"crc", 44100, 2, {"-crc"}, 18.0},                // 23.1 / 20.9
    {"mono_crc", 32000, 1, {"-crc"}, 31.5},           // 34.7
    {"long_only", 44100, 2, {"-l"}, 18.0},            // 23.0 / 20.8
    {"short", 44100, 2, {"-s"}, 18.0},                // 23.1 / 20.9
    {"mixed", 44100, 2, {"-m"}, 18.0},                // 23.0 / 21.0
    {"all_mid_side", 44100, 2, {"-xms", "1.0"}, 18.0},    // 23.1 / 21.0, every frame mid/side
    {"no_mid_side", 44100, 2, {"-ns"}, 18.0},         // 23.4 / 21.2
    {"no_mask", 44100, 2, {"-nomask"}, 18.0},         // 23.1 / 21.1
    {"no_alias", 44100, 2, {"-m", "-noalias"}, 17.5},  // 22.3 / 20.8
    {"cut", 44100, 2, {"-cut", "20", "-cuth"}, 17.5},  // 22.7 / 20.6
    {"factor_0", 44100, 2, {"-factor", "0"}, 18.0},   // 23.0 / 21.0
    {"factor_1", 44100, 2, {"-factor", "1"}, 17.0},   // 22.1 / 19.9
};

INSTANTIATE_TEST_SUITE_P(options, audible, ::testing::ValuesIn(option_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// More bits, less noise: 32 < 128 < 320 kbit/s on the same signal.
TEST(audible_bit_rate, snr_rises_with_the_bit_rate) {
  for (int channels : {2, 1}) {
    SCOPED_TRACE(channels);
    // Measured: stereo 16.5 / 14.3, 23.1 / 21.0, 25.4 / 23.4 dB; mono 19.7, 25.2, 25.5 dB.
    const double low = check_case({"32k", 44100, channels, {"-b", "1"}, channels == 2 ? 11.0 : 16.5});
    const double mid = check_case({"128k", 44100, channels, {}, channels == 2 ? 18.0 : 22.0});
    const double high = check_case({"320k", 44100, channels, {"-b", "14"}, channels == 2 ? 20.0 : 22.5});
    EXPECT_LT(low, mid);
    EXPECT_LT(mid, high);
  }
}

// Digital silence: every frame is header, side information with no main data, and zero
// stuffing; it decodes to silence.
TEST(audible_silence, frames_of_side_information_and_stuffing) {
  struct silence_case {
    int32_t rate;
    int channels;
    std::vector<std::string> args;
  };
  for (const silence_case& c : {silence_case{44100, 2, {}}, silence_case{32000, 1, {"-crc"}},
                                silence_case{48000, 2, {"-v"}}}) {
    SCOPED_TRACE(c.rate);
    const int count = c.rate;  // one second
    const std::vector<int16_t> zeros(static_cast<size_t>(count * c.channels), 0);
    const encoded e = encode("quiet", zeros, c.channels, c.rate, c.args);
    ASSERT_EQ(e.status, 0) << e.console_text;
    const int frame_count = expected_frame_count(count, c.channels);
    ASSERT_EQ(static_cast<int>(e.frames.size()), frame_count);
    for (const frame_view& f : e.frames) {
      for (int p : f.part2_3_length) EXPECT_EQ(p, 0);
      EXPECT_TRUE(f.stuffing_only_zero);
      EXPECT_EQ(f.mode, c.channels == 1 ? 3 : 1);
    }
    EXPECT_EQ(e.decoded.decode_errors, 0) << e.decoded.error;
    EXPECT_EQ(e.decoded.frames, frame_count);
    EXPECT_EQ(e.decoded.samples.size(), static_cast<size_t>(frame_count) * 1152 * c.channels);
    EXPECT_TRUE(std::all_of(e.decoded.samples.begin(), e.decoded.samples.end(),
                            [](int16_t s) { return s == 0; }));
  }
}

}  // namespace
