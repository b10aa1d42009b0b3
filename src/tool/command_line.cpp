#include "command_line.h"

#include <cstdlib>
#include <string_view>

#include "console.h"

namespace zabrel {

command_line read_tool_command_line(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw error(error_kind::usage, "");
  command_line result = read_command_line(arguments);
  if (!result.file_name && !result.about) {
    // Options only: the error names the last argument read, as an option is fetched (80
    // characters at most).
    std::string last = arguments.back().substr(0, 80);
    while (!last.empty() && last.back() == ' ') last.pop_back();
    throw error(error_kind::usage, last);
  }
  const char* simd = std::getenv("ZABREL_SIMD");
  if (simd != nullptr && std::string_view(simd) == "0") result.encoding.simd = false;
  return result;
}

void print_usage(console& out) {
  static constexpr std::string_view lines[] = {
      "Usage : zabrel -options file_name ",
      "      : file_name.wav -> file_name.mp3",
      "Option:-b  1..14   bitrate for CBR mode                 (default 9 : 128kbps)",
      "       -crc        CRC16 error protection on            (default off)",
      "       -c          copyright flag on                    (default off)",
      "       -o          original  flag on                    (default off)",
      "       -cut 1..32  band cut-off threshold               (default 32 : nocut )",
      "       -cuth       cut band 21 (l) or 12 (s/m)          (default off) ",
      "       -v          VBR mode                             (default off)",
      "       -rio500     avoid RIO500 VBR skip bug            (default off)",
      "       -l          long-block-only                      (default off)",
      "       -s          short-mode for short-block           (default off)",
      "       -m          mixed-mode for short-block           (default off)",
      "       -sm         short & mixed-mode for short-block   (default on)",
      "       -switch xx  long/short switching parameter       (default 2.0)",
      "       -ms/-ns     stereo mode (MS/normal)              (default MS)",
      "       -xms xx     MS/NS      switching parameter       (default 0.70)",
      "       -nomask     masking off                          (default on)",
      "       -ath_min xx minimum of ATH  [ dB ]               (default -95.0)",
      "       -ath_max xx ceiling of ATH  [ dB ]               (default   0.0)",
      "       -a xx       a for allowed noise 0.01 * a * |x|^p (default 1.0)",
      "       -p xx       p for allowed noise 0.01 * a * |x|^p (default 0.20)",
      "       -factor xx  bit distribution among (gr, ch)      (default 0.40)",
      "       -noalias    anti-alias for mixed-block off       (default on)",
      "       -debug      print debug info                     (default on) ",
      "       -about      about ZABREL ",
      "        ",
      "Example CBR 128kbps CRC on : zabrel -crc   -cut 25      file_name ",
      "Example VBR NormalStereo   : zabrel -v -ns -cut 26 -ath_max -30 file_name ",
  };
  for (std::string_view line : lines) out.list({line});
}

void print_about(console& out) {
  // The line keeps its 77 characters: the language's name is shorter than the field it
  // stands in, so blanks fill the end of the line.
  out.list({std::string_view(
      " ******* ZABREL is an MPEG-I/Layer-III encoder written in C++. ********      ")});
  out.list({std::string_view("Copyright (C) the ZABREL developers. Free software: use, copy and "
                             "change it freely.")});
  out.list({});
  out.list({});
  out.list({std::string_view("https://zabrel.example.org/ja/"), std::string_view("(Japanese page)")});
  out.list({std::string_view("https://zabrel.example.org/en/"), std::string_view("(English  page)")});
}

void print_usage_error(const error& e, console& out) {
  if (!e.detail().empty()) out.record(e.detail());
  print_usage(out);
  std::string_view text = e.message();
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return;  // no argument at all: the usage text alone
  out.record(" ");
  out.formatted("(2A)", {std::string_view(" >>>>>> Error near >>>>>>"), text});
}

}  // namespace zabrel
