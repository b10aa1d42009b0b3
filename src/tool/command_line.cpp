#include "tool/command_line.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "tool/console.h"
#include "common/failure.h"

namespace zabrel {

namespace {

constexpr size_t argument_buffer = 80;  // an option or value is fetched into 80 characters

// The argument as fetched: cut at 80 characters, trailing blanks removed.
std::string fetched(const std::string& argument) {
  std::string text = argument.substr(0, argument_buffer);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

[[noreturn]] void argument_error(const std::string& text) {
  throw failure(failure_kind::usage, text);
}

[[noreturn]] void conversion_error(const char* kind, const std::string& text) {
  throw failure(failure_kind::conversion, std::string("conversion error: cannot read ") + kind +
                                              " value \"" + text + "\"");
}

// The field a value is read from: as many characters as the value has up to its last
// non-blank, written into the format as one digit, so 1 to 9 characters.
bool readable_length(const std::string& value) { return !value.empty() && value.size() <= 9; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer read of the field: optional sign and decimal digits, blanks ignored.
int32_t read_integer(const std::string& value) {
  if (!readable_length(value)) conversion_error("integer", value);
  std::string text;
  for (char c : value) {
    if (c != ' ') text.push_back(c);
  }
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) conversion_error("integer", value);
  int32_t result = 0;  // at most 9 digits: no overflow
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) conversion_error("integer", value);
    result = result * 10 + (text[i] - '0');
  }
  return negative ? -result : result;
}

// A real read of the field with no implied decimals: optional sign, digits with an optional
// point, an optional exponent (E, D or Q with optional sign and digits, or a sign and digits
// alone), blanks ignored; converted with correct rounding.
double read_real(const std::string& value) {
  if (!readable_length(value)) conversion_error("real", value);
  std::string text;
  for (char c : value) {
    if (c != ' ') text.push_back(c);
  }
  std::string normal;  // the same number in the syntax from_chars reads
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') normal.push_back('-');
    ++i;
  }
  int digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    normal.push_back(text[i]);
  }
  if (digits == 0) conversion_error("real", value);
  if (i < text.size()) {
    const char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
      ++i;
    } else if (c != '+' && c != '-') {
      conversion_error("real", value);
    }
    normal.push_back('e');
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
    if (i == text.size()) conversion_error("real", value);
    for (; i < text.size(); ++i) {
      if (!is_digit(text[i])) conversion_error("real", value);
      normal.push_back(text[i]);
    }
  }
  double result = 0.0;
  const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), result,
                                            std::chars_format::general);
  if (error != std::errc() || end != normal.data() + normal.size()) {
    conversion_error("real", value);  // out of range of a double
  }
  return result;
}

enum class option {
  b, switch_, ath_min, ath_max, crc, cut, xms, a, p, factor, pm, cuth, l, s, m, sm, v, rio500, c,
  o, ms, ns, nomask, noalias, noinfo, about, unknown
};

struct option_name {
  std::string_view name;
  option id;
};

// Compared in this order; the first equal name wins.
constexpr option_name option_names[] = {
    {"-b", option::b},           {"-switch", option::switch_}, {"-ath_min", option::ath_min},
    {"-ath_max", option::ath_max}, {"-crc", option::crc},       {"-cut", option::cut},
    {"-xms", option::xms},       {"-a", option::a},           {"-p", option::p},
    {"-factor", option::factor}, {"-pm", option::pm},         {"-cuth", option::cuth},
    {"-l", option::l},           {"-s", option::s},           {"-m", option::m},
    {"-sm", option::sm},         {"-v", option::v},           {"-rio500", option::rio500},
    {"-c", option::c},           {"-o", option::o},           {"-ms", option::ms},
    {"-ns", option::ns},         {"-nomask", option::nomask}, {"-noalias", option::noalias},
    {"-noinfo", option::noinfo}, {"-about", option::about},
};

option find_option(std::string_view text) {
  for (const option_name& entry : option_names) {
    if (entry.name == text) return entry.id;
  }
  return option::unknown;
}

}  // namespace

command_line parse_command_line(const std::vector<std::string>& arguments, frame_header& header,
                                console& out) {
  command_line result;
  encoder_options& o = result.options;
  if (arguments.empty()) throw failure(failure_kind::usage, "");

  size_t next = 0;
  std::string last;  // the argument read last, as fetched
  // The value of the option just read: the next argument, or the error line naming the option.
  auto value_argument = [&]() -> std::string {
    if (next == arguments.size()) argument_error(last);
    last = fetched(arguments[next++]);
    return last;
  };

  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    if (argument.empty() || argument.front() != '-') {
      result.base_name = argument;  // the file name, whole; later arguments are not looked at
      return result;
    }
    last = fetched(argument);
    ++next;
    switch (find_option(last)) {
      case option::b:
        header.bitrate_index = read_integer(value_argument());
        if (header.bitrate_index < 1 || header.bitrate_index > 14) argument_error(last);
        break;
      case option::switch_: o.switch_param = read_real(value_argument()); break;
      case option::ath_min: o.ath_min = read_real(value_argument()); break;
      case option::ath_max: o.ath_max = read_real(value_argument()); break;
      case option::crc: header.protection_bit = 0; break;
      case option::cut:
        o.cut_band = read_integer(value_argument());
        if (o.cut_band < 0 || o.cut_band > 32) argument_error(last);
        break;
      case option::xms: o.xms_param = read_real(value_argument()); break;
      case option::a: o.noise_a = read_real(value_argument()); break;
      case option::p: o.noise_p = read_real(value_argument()); break;
      case option::factor:
        o.factor = read_real(value_argument());
        if (!(o.factor >= 0.0 && o.factor <= 1.0)) {
          out.list({std::string_view("input out of range: 0 <= factor <= 1")});
          argument_error(last);
        }
        break;
      case option::pm: o.pm_param = read_real(value_argument()); break;
      case option::cuth: o.cuth_weight = 0.0; break;
      case option::l: o.short_block_mode = 0; break;
      case option::s:
        o.short_block_mode = 20;
        o.short_mixed_switch = false;
        break;
      case option::m:
        o.short_block_mode = 21;
        o.short_mixed_switch = false;
        break;
      case option::sm: o.short_mixed_switch = true; break;
      case option::v: o.vbr_enabled = true; break;
      case option::rio500: o.rio500_workaround = true; break;
      case option::c: header.copyright = 1; break;
      case option::o: header.original = 1; break;
      case option::ms: o.ms_enabled = true; break;
      case option::ns:
        o.ms_enabled = false;
        o.pm_param = 1.1;
        break;
      case option::nomask: o.masking_enabled = false; break;
      case option::noalias: o.antialias_enabled = false; break;
      case option::noinfo: o.info_enabled = false; break;
      case option::about:
        print_about(out);
        result.about = true;
        return result;
      case option::unknown: argument_error(last);
    }
  }
  argument_error(last);  // options only: no file name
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

void report_argument_error(std::string_view text, console& out) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  print_usage(out);
  if (text.empty()) return;  // no argument at all: the usage text alone
  out.list({});
  out.formatted("(2A)", {std::string_view(" >>>>>> Error near >>>>>>"), text});
}

}  // namespace zabrel
