// SPDX-License-Identifier: MIT
#pragma once
// Option lists made from fuzz bytes: each option of the command line, with values that include
// the extremes (out of range, huge, tiny, negative, not a number, too long).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zabrel_fuzz {

// Reads the input from the front; past its end every byte is 0.
class byte_cursor {
 public:
  explicit byte_cursor(std::string_view bytes) : bytes_(bytes) {}
  uint8_t next() { return at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_++]) : 0; }
  std::string_view rest() const { return bytes_.substr(std::min(at_, bytes_.size())); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

inline constexpr const char* option_names[] = {
    "-b",     "-crc",   "-c",      "-o",       "-cut", "-cuth",    "-v",       "-rio500",
    "-l",     "-s",     "-m",      "-sm",      "-switch", "-ms",   "-ns",      "-xms",
    "-nomask", "-ath_min", "-ath_max", "-a",   "-p",   "-factor",  "-pm",      "-noalias",
    "-xing",  "-threads", "-noinfo", "-about", "-quiet", "--help", "--version", "-x",
    "",
};

inline constexpr const char* values[] = {
    "0",   "1",    "9",     "14",   "15",     "32",      "33",        "-1",  "2",
    "0.0", "1.0",  "0.5",   "0.7",  "-95",    "-200",    "200",       "1e30", "-1e30",
    "1e-30", "nan", "inf",  "-inf", "1e308",  "4.9e-324", "123456789", "1234567890",
    "x",   "",     "+5",    " 5",   "5 ",     "0x10",    "1e",        "--1", "2147483648",
    "-2147483649",
};

// A value: one from the table, or a number made from two bytes.
inline std::string pick_value(byte_cursor& in) {
  const uint8_t v = in.next();
  constexpr size_t table = sizeof values / sizeof values[0];
  if (v < table) return values[v];
  const uint8_t w = in.next();
  char text[32];
  if (v % 2 == 0) {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(w) - 64);
  } else {
    std::snprintf(text, sizeof text, "%.3g", (static_cast<int>(w) - 128) / 16.0);
  }
  return text;
}

// The first byte gives the number of options (0..15); each option is a byte for its name and,
// for every option, a value byte that follows it (so a value also lands where none is wanted).
inline std::vector<std::string> pick_options(byte_cursor& in) {
  std::vector<std::string> args;
  const int count = in.next() % 16;
  constexpr size_t names = sizeof option_names / sizeof option_names[0];
  for (int i = 0; i < count; ++i) {
    const uint8_t choice = in.next();
    args.emplace_back(option_names[choice % names]);
    if (choice >= 128) args.push_back(pick_value(in));
  }
  return args;
}

}  // namespace zabrel_fuzz
