// SPDX-License-Identifier: MIT
#include <charconv>
#include <string>
#include <string_view>

#include <zabrel/encoder.h>

#include "encoder/resampler.h"

namespace zabrel {

namespace {

constexpr size_t argument_buffer = 80;  // an option or value is fetched into 80 characters

// The argument as fetched: cut at 80 characters, trailing blanks removed.
std::string fetched(const std::string& argument) {
  std::string text = argument.substr(0, argument_buffer);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The option being read: its name and the value as fetched, for the errors about it.
struct reading {
  std::string_view option;
  const std::string& value;
};

[[noreturn]] void out_of_range(const reading& r, const char* rule) {
  throw error(error_kind::usage, std::string(r.option) + " " + r.value + ": " + rule,
              std::string(r.option), r.value);
}

[[noreturn]] void conversion_error(const reading& r, const char* kind) {
  throw error(error_kind::conversion,
              std::string(r.option) + " \"" + r.value + "\": cannot be read as " + kind +
                  " (at most 9 characters)",
              std::string(r.option), r.value);
}

// The field a value is read from: as many characters as the value has up to its last
// non-blank, written into the format as one digit, so 1 to 9 characters.
bool readable_length(const std::string& value) { return !value.empty() && value.size() <= 9; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer read of the field: optional sign and decimal digits, blanks ignored.
int32_t read_integer(const reading& r) {
  const std::string& value = r.value;
  if (!readable_length(value)) conversion_error(r, "an integer");
  std::string text;
  for (char c : value) {
    if (c != ' ') text.push_back(c);
  }
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) conversion_error(r, "an integer");
  int32_t result = 0;  // at most 9 digits: no overflow
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) conversion_error(r, "an integer");
    result = result * 10 + (text[i] - '0');
  }
  return negative ? -result : result;
}

// A real read of the field with no implied decimals: optional sign, digits with an optional
// point, an optional exponent (E, D or Q with optional sign and digits, or a sign and digits
// alone), blanks ignored; converted with correct rounding.
double read_real(const reading& r) {
  const std::string& value = r.value;
  if (!readable_length(value)) conversion_error(r, "a real number");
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
  if (digits == 0) conversion_error(r, "a real number");
  if (i < text.size()) {
    const char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
      ++i;
    } else if (c != '+' && c != '-') {
      conversion_error(r, "a real number");
    }
    normal.push_back('e');
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
    if (i == text.size()) conversion_error(r, "a real number");
    for (; i < text.size(); ++i) {
      if (!is_digit(text[i])) conversion_error(r, "a real number");
      normal.push_back(text[i]);
    }
  }
  double result = 0.0;
  const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), result,
                                            std::chars_format::general);
  if (error != std::errc() || end != normal.data() + normal.size()) {
    conversion_error(r, "a real number");  // out of range of a double
  }
  return result;
}

enum class option {
  b, switch_, ath_min, ath_max, crc, cut, xms, a, p, factor, pm, cuth, l, s, m, sm, v, rio500, c,
  o, ms, ns, nomask, noalias, xing, threads, resample, unknown
};

struct option_name {
  std::string_view name;
  option id;
  bool takes_value = false;  // the next argument is its value
};

// Compared in this order; the first equal name wins.
constexpr option_name option_names[] = {
    {"-b", option::b, true},           {"-switch", option::switch_, true},
    {"-ath_min", option::ath_min, true}, {"-ath_max", option::ath_max, true},
    {"-crc", option::crc},             {"-cut", option::cut, true},
    {"-xms", option::xms, true},       {"-a", option::a, true},
    {"-p", option::p, true},           {"-factor", option::factor, true},
    {"-pm", option::pm, true},         {"-cuth", option::cuth},
    {"-l", option::l},                 {"-s", option::s},
    {"-m", option::m},                 {"-sm", option::sm},
    {"-v", option::v},                 {"-rio500", option::rio500},
    {"-c", option::c},                 {"-o", option::o},
    {"-ms", option::ms},               {"-ns", option::ns},
    {"-nomask", option::nomask},       {"-noalias", option::noalias},
    {"-xing", option::xing},           {"-threads", option::threads, true},
    {"-resample", option::resample, true},
};

option_name find_option(std::string_view text) {
  for (const option_name& entry : option_names) {
    if (entry.name == text) return entry;
  }
  return {text, option::unknown};
}

// Reads the value of option `found` (as fetched) into its setting; a value out of range is an
// error naming the option, the value and the range.
void set_value_option(const option_name& found, const std::string& value, settings& s) {
  const reading r{found.name, value};
  switch (found.id) {
    case option::b:
      s.bitrate_index = read_integer(r);
      if (s.bitrate_index < 1 || s.bitrate_index > 14) {
        out_of_range(r, "the bit rate index is 1 to 14");
      }
      break;
    case option::cut:
      s.cut = read_integer(r);
      if (s.cut < 0 || s.cut > 32) out_of_range(r, "the subbands coded are 0 to 32");
      break;
    case option::threads:
      s.threads = read_integer(r);
      if (s.threads < 0) out_of_range(r, "the thread count is 0 (one per processor) or more");
      break;
    case option::resample:
      s.resample = read_integer(r);
      if (s.resample != 0 && !is_coded_rate(s.resample)) {
        out_of_range(r, "the coded rate is 0 (by the input's rate), 8000, 11025, 12000, 16000, "
                        "22050, 24000, 32000, 44100 or 48000 Hz");
      }
      break;
    case option::factor:
      s.factor = read_real(r);
      if (!(s.factor >= 0.0 && s.factor <= 1.0)) {
        out_of_range(r, "the bit distribution factor is 0 to 1");
      }
      break;
    case option::switch_: s.switch_threshold = read_real(r); break;
    case option::ath_min: s.ath_min = read_real(r); break;
    case option::ath_max: s.ath_max = read_real(r); break;
    case option::xms: s.xms = read_real(r); break;
    case option::a: s.a = read_real(r); break;
    case option::p: s.p = read_real(r); break;
    case option::pm: s.pm = read_real(r); break;
    default: break;
  }
}

// Applies an option without a value.
void set_flag_option(option id, settings& s) {
  switch (id) {
    case option::crc: s.crc = true; break;
    case option::cuth: s.cuth = true; break;
    case option::l: s.transient = transient_block::long_block; break;
    case option::s:
      s.transient = transient_block::short_block;
      s.short_and_mixed = false;
      break;
    case option::m:
      s.transient = transient_block::mixed_block;
      s.short_and_mixed = false;
      break;
    case option::sm: s.short_and_mixed = true; break;
    case option::v: s.vbr = true; break;
    case option::rio500: s.rio500 = true; break;
    case option::c: s.copyright = true; break;
    case option::o: s.original = true; break;
    case option::ms: s.mid_side = true; break;
    case option::ns:
      s.mid_side = false;
      s.pm = 1.1;
      break;
    case option::nomask: s.mask = false; break;
    case option::noalias: s.antialias = false; break;
    case option::xing: s.xing = true; break;
    default: break;
  }
}

}  // namespace

std::string option_text(std::string_view argument) {
  return fetched(std::string(argument.substr(0, argument_buffer)));
}

option_value encoding_option(std::string_view argument) {
  const option_name found = find_option(option_text(argument));
  if (found.id == option::unknown) return option_value::not_an_option;
  if (!found.takes_value) return option_value::none;
  switch (found.id) {
    case option::b:
    case option::cut:
    case option::threads:
    case option::resample: return option_value::integer;
    default: return option_value::real;
  }
}

std::size_t read_options(const std::vector<std::string>& arguments, std::size_t first,
                         settings& s) {
  size_t next = first;
  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    if (argument.empty() || argument.front() != '-') return next;  // a name
    const option_name found = find_option(fetched(argument));
    if (found.id == option::unknown) return next;
    ++next;
    if (found.takes_value) {
      if (next == arguments.size()) {
        throw error(error_kind::usage, std::string(found.name) + ": the value is missing",
                    std::string(found.name), "");
      }
      set_value_option(found, fetched(arguments[next++]), s);
    } else {
      set_flag_option(found.id, s);
    }
  }
  return next;
}

settings settings_from_options(const std::vector<std::string>& options) {
  settings s;
  const size_t end = read_options(options, 0, s);
  if (end < options.size()) {
    const std::string text = option_text(options[end]);
    throw error(error_kind::usage, "\"" + text + "\" is not an encoding option", text, "");
  }
  return s;
}

}  // namespace zabrel
