// SPDX-License-Identifier: MIT
// Writes the seed corpus of the fuzz targets: DIR/wav_reader, DIR/encode and DIR/options.
// Usage: make_corpus DIR
//
// The WAV seeds cover MPEG-1 and low rates (and one the encoder resamples), mono and stereo,
// the chunk layouts the reader walks (fact, LIST, odd sizes, a longer fmt, a size above the
// data or 0xFFFFFFFF) and data from none to a few frames, around the 480-byte remainder rule. The
// encode seeds put option bytes (arguments.h) before some of them; the option seeds are the
// option bytes alone.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "support/wav_file.h"

namespace {

namespace fs = std::filesystem;
using zabrel_test::wav_layout;

// Option bytes: the count, then a choice byte per option (>= 128: a value byte follows).
std::string option_bytes(const std::vector<std::pair<int, int>>& options) {
  std::string out(1, static_cast<char>(options.size()));
  for (const auto& [name, value] : options) {
    out.push_back(static_cast<char>(value >= 0 ? name + 128 : name));
    if (value >= 0) out.push_back(static_cast<char>(value));
  }
  return out;
}

int name_index(const char* name) {
  int i = 0;
  for (const char* n : zabrel_fuzz::option_names) {
    if (std::string(n) == name) return i;
    ++i;
  }
  std::fprintf(stderr, "no option %s\n", name);
  std::exit(1);
}

// A value byte naming text in the value table.
int value_index(const char* text) {
  int i = 0;
  for (const char* v : zabrel_fuzz::values) {
    if (std::string(v) == text) return i;
    ++i;
  }
  std::fprintf(stderr, "no value %s\n", text);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  for (const char* sub : {"wav_reader", "encode", "options"}) fs::create_directories(dir / sub);
  int count = 0;
  const auto put = [&](const char* sub, const std::string& bytes) {
    zabrel_test::write_file(dir / sub / ("seed" + std::to_string(count++)), bytes);
  };

  std::vector<std::string> wavs;
  for (int32_t rate : {32000, 44100, 48000, 22050, 8000, 20000}) {
    for (int channels : {1, 2}) {
      wav_layout layout;
      layout.sample_rate = rate;
      layout.channels = channels;
      for (int per_channel : {0, 120, 121, 1152, 2 * 1152 + 200}) {
        wavs.push_back(zabrel_test::wav_bytes(
            zabrel_test::sine_samples(channels, rate, per_channel, 997.0), layout));
      }
    }
  }
  const std::vector<int16_t> tone = zabrel_test::sine_samples(2, 44100, 1500, 3000.0, 30000.0);
  std::vector<wav_layout> layouts(6);
  layouts[0].before_data = {{"fact", std::string("\x90\x01\0\0", 4)}, {"LIST", "abc"}};
  layouts[1].before_fmt = {{"JUNK", std::string(7, '\0')}};
  layouts[2].fmt_size = 18;
  layouts[3].data_size = 0xFFFFFFFFu;
  layouts[4].data_size = 20000;
  layouts[5].after_data = {{"LIST", std::string(9, 'x')}};
  for (const auto& layout : layouts) wavs.push_back(zabrel_test::wav_bytes(tone, layout));
  for (const auto& w : wavs) put("wav_reader", w);

  // Each option alone (with a value from the table where it takes one), then some sets that
  // change the stream's layout.
  std::vector<std::string> option_sets = {option_bytes({})};
  const std::vector<std::pair<const char*, const char*>> single = {
      {"-b", "1"},         {"-b", "14"},      {"-b", "15"},     {"-crc", nullptr},
      {"-c", nullptr},     {"-o", nullptr},   {"-cut", "0"},    {"-cut", "32"},
      {"-cuth", nullptr},  {"-v", nullptr},   {"-rio500", nullptr}, {"-l", nullptr},
      {"-s", nullptr},     {"-m", nullptr},   {"-sm", nullptr}, {"-switch", "1e30"},
      {"-ms", nullptr},    {"-ns", nullptr},  {"-xms", "0.0"},  {"-nomask", nullptr},
      {"-ath_min", "-200"}, {"-ath_max", "200"}, {"-a", "1e-30"}, {"-p", "1e30"},
      {"-factor", "0.0"},  {"-factor", "1.0"}, {"-pm", "nan"},  {"-noalias", nullptr},
      {"-xing", nullptr},  {"-threads", "2"},  {"-noinfo", nullptr}, {"-about", nullptr},
      {"-x", nullptr},
  };
  for (const auto& [name, value] : single) {
    option_sets.push_back(
        option_bytes({{name_index(name), value ? value_index(value) : -1}}));
  }
  option_sets.push_back(option_bytes({{name_index("-v"), -1}, {name_index("-rio500"), -1},
                                      {name_index("-ns"), -1}, {name_index("-noinfo"), -1}}));
  option_sets.push_back(option_bytes({{name_index("-crc"), -1},
                                      {name_index("-b"), value_index("14")},
                                      {name_index("-m"), -1}, {name_index("-noinfo"), -1}}));
  option_sets.push_back(option_bytes({{name_index("-xing"), -1}, {name_index("-v"), -1},
                                      {name_index("-noinfo"), -1}}));
  for (const auto& o : option_sets) put("options", o);
  // The tag options, as arbitrary text after the picked options.
  static constexpr char tag_arguments[] =
      "-tt\0T\xC3\xADtulo\0-tn\0003/12\0-tv\0TCOM=x\0-copytags\0song";
  put("options", option_bytes({{name_index("-v"), -1}}) +
                     std::string(tag_arguments, sizeof tag_arguments - 1));

  for (size_t i = 0; i < wavs.size(); ++i) put("encode", option_bytes({}) + wavs[i]);
  for (size_t i = 0; i < option_sets.size(); ++i)
    put("encode", option_sets[i] + wavs[wavs.size() - 1 - i % layouts.size()]);
  std::printf("%d seeds in %s\n", count, dir.c_str());
  return 0;
}
