// SPDX-License-Identifier: MIT
// The option lists of the API and the tool: read_options, settings_from_options and the tool's
// read_tool_command_line on arguments made from the bytes (each option of the command line,
// extreme values, arbitrary text).
//
// Oracle: a refusal is a usage or conversion error; settings_from_options is read_options over
// the whole list (the same error, or a usage error naming the argument where read_options
// stopped, or the same settings); the tool reads the library's options alike; accepted settings
// are in range, and an encoder takes them and writes frames of their nominal length.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zabrel/encoder.h>

#include "arguments.h"
#include "command_line.h"
#include "mp3_frames.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "options oracle: %s\n", why.c_str());
  std::abort();
}

void check_refusal(const zabrel::error& e) {
  if ((e.kind() != zabrel::error_kind::usage && e.kind() != zabrel::error_kind::conversion))
    fail("refusal of kind " + std::to_string(static_cast<int>(e.kind())) + ": " + e.message());
}

// A refusal of the library's reader names the argument it is about: read_options refuses only
// a value of an option it knows; settings_from_options also any other argument (an empty one
// too).
void check_library_refusal(const zabrel::error& e, bool known_option) {
  check_refusal(e);
  if ((known_option && e.option().empty()) || e.message().find(e.option()) == std::string::npos ||
      e.message().find(e.value()) == std::string::npos)
    fail("a refusal that does not name its option and value: " + e.message());
}

bool same(const zabrel::settings& a, const zabrel::settings& b) {
  const auto same_double = [](double x, double y) {
    return x == y || (x != x && y != y);  // NaN read twice is the same setting
  };
  return a.bitrate_index == b.bitrate_index && a.crc == b.crc && a.vbr == b.vbr &&
         a.rio500 == b.rio500 && a.copyright == b.copyright && a.original == b.original &&
         a.transient == b.transient && a.short_and_mixed == b.short_and_mixed &&
         same_double(a.switch_threshold, b.switch_threshold) && a.mid_side == b.mid_side &&
         same_double(a.xms, b.xms) && a.mask == b.mask && same_double(a.ath_min, b.ath_min) &&
         same_double(a.ath_max, b.ath_max) && same_double(a.a, b.a) && same_double(a.p, b.p) &&
         same_double(a.factor, b.factor) && same_double(a.pm, b.pm) &&
         a.antialias == b.antialias && a.cut == b.cut && a.cuth == b.cuth &&
         a.xing == b.xing && a.threads == b.threads && a.resample == b.resample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zabrel_fuzz::byte_cursor in(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> arguments = zabrel_fuzz::pick_options(in);
  // Arbitrary text too: the rest, cut at zero bytes into further arguments.
  std::string_view rest = in.rest();
  while (!rest.empty() && arguments.size() < 40) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }

  std::optional<size_t> end;
  zabrel::settings read;
  std::string read_error;
  try {
    end = zabrel::read_options(arguments, 0, read);
  } catch (const zabrel::error& e) {
    check_library_refusal(e, true);
    read_error = e.message();
  }
  std::optional<zabrel::settings> s;
  std::string options_error;
  std::string options_error_option;
  try {
    s = zabrel::settings_from_options(arguments);
  } catch (const zabrel::error& e) {
    check_library_refusal(e, false);
    options_error = e.message();
    options_error_option = e.option();
  }
  if (!end) {
    if (s || options_error != read_error) fail("settings_from_options read past an error");
  } else if (*end < arguments.size()) {
    if (s || options_error_option != zabrel::option_text(arguments[*end]))
      fail("settings_from_options took an argument read_options did not read");
  } else if (!s || !same(read, *s)) {
    fail("the two readings differ");
  }

  std::optional<zabrel::command_line> cl;
  try {
    cl = zabrel::read_tool_command_line(arguments);
  } catch (const zabrel::error& e) {
    check_refusal(e);
  }
  if (!cl || cl->about || cl->help || cl->version) return 0;
  // Without the tool's own options (the tag options among them), the tool reads the library's
  // options up to its first name.
  const bool tool_options = std::any_of(arguments.begin(), arguments.end(), [](const auto& a) {
    const std::string text = zabrel::option_text(a);
    return text == "-noinfo" || text == "-quiet" || text == "-copytags" ||
           (text.size() == 3 && text.compare(0, 2, "-t") == 0 &&
            std::string_view("talyngciv").find(text[2]) != std::string_view::npos);
  });
  if (!tool_options) {
    if (!end || *end >= arguments.size() || arguments[*end] != cl->names.front() ||
        !same(read, cl->encoding))
      fail("the tool read the options differently");
  }

  const zabrel::settings& settings = cl->encoding;
  if (settings.bitrate_index < 1 || settings.bitrate_index > 14 || settings.cut < 0 ||
      settings.cut > 32 ||
      (settings.resample != 0 && settings.resample != 8000 && settings.resample != 11025 &&
       settings.resample != 12000 && settings.resample != 16000 && settings.resample != 22050 &&
       settings.resample != 24000 && settings.resample != 32000 && settings.resample != 44100 &&
       settings.resample != 48000))
    fail("accepted settings out of range");
  try {
    zabrel::encoder enc(settings, 44100, 2);
    std::vector<int16_t> samples(2 * 1152);  // one frame
    uint32_t x = 12345;
    for (auto& v : samples) {
      x = x * 1103515245u + 12345u;
      v = static_cast<int16_t>(x >> 16);
    }
    std::vector<uint8_t> out;
    enc.encode(samples, out);
    enc.finish(out);
    // With -xing the tag frame goes over its placeholder, and the delay takes one more frame;
    // resampled by -resample, the frames of the resampled samples.
    int64_t expected = settings.xing ? 3 : 1;
    if (enc.coded_rate() != 44100) expected = enc.frames_for(2 * 1152) + (settings.xing ? 1 : 0);
    if (settings.xing) {
      const std::vector<uint8_t> tag = enc.info_frame();
      if (tag.size() > out.size()) fail("a tag frame longer than the stream");
      std::copy(tag.begin(), tag.end(), out.begin());
    }
    std::string problem;
    const int64_t frames = zabrel_fuzz::count_frames(
        std::string_view(reinterpret_cast<const char*>(out.data()), out.size()),
        enc.coded_rate(), problem);
    if (frames != expected) fail("frames: " + std::to_string(frames) + " " + problem);
  } catch (const zabrel::error& e) {
    fail("the encoder refused settings the option list gave: " + e.message());
  }
  return 0;
}
