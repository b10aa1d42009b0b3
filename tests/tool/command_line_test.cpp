#include "tool/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tool/console.h"
#include "common/failure.h"

namespace zabrel {
namespace {

struct parse_outcome {
  bool ok = false;
  command_line line;
  frame_header header;
  failure_kind kind = failure_kind::stop;
  std::string message;
  std::string console_bytes;
};

parse_outcome parse(const std::vector<std::string>& arguments) {
  parse_outcome r;
  std::ostringstream bytes;
  console out(bytes);
  try {
    r.line = parse_command_line(arguments, r.header, out);
    r.ok = true;
  } catch (const failure& f) {
    r.kind = f.kind();
    r.message = f.message();
  }
  out.finish();
  r.console_bytes = bytes.str();
  return r;
}

using check = std::function<void(const command_line&, const frame_header&)>;

struct accepted_case {
  std::vector<std::string> arguments;
  std::string base_name;
  check expect;
};

TEST(parse_command_line, accepted_command_lines) {
  const std::string long_name(120, 'n');
  const std::vector<accepted_case> cases = {
      {{"song"}, "song",
       [](const command_line& c, const frame_header& h) {
         const encoder_options d;
         EXPECT_EQ(h.bitrate_index, 9);
         EXPECT_EQ(h.protection_bit, 1);
         EXPECT_EQ(h.copyright, 0);
         EXPECT_EQ(h.original, 0);
         EXPECT_EQ(c.options.short_block_mode, 20);
         EXPECT_TRUE(c.options.short_mixed_switch);
         EXPECT_TRUE(c.options.ms_enabled);
         EXPECT_EQ(c.options.factor, d.factor);
         EXPECT_EQ(c.options.pm_param, 1.0);
         EXPECT_FALSE(c.about);
       }},
      // the file name ends the parsing
      {{"song", "-v", "ignore", "-v"}, "song",
       [](const command_line& c, const frame_header&) { EXPECT_FALSE(c.options.vbr_enabled); }},
      {{"-b", "14", "song"}, "song",
       [](const command_line&, const frame_header& h) { EXPECT_EQ(h.bitrate_index, 14); }},
      {{"-b", "1", "-b", "5", "song"}, "song",  // last wins
       [](const command_line&, const frame_header& h) { EXPECT_EQ(h.bitrate_index, 5); }},
      {{"-b", " +7", "song"}, "song",
       [](const command_line&, const frame_header& h) { EXPECT_EQ(h.bitrate_index, 7); }},
      {{"-cut", "0", "song"}, "song",
       [](const command_line& c, const frame_header&) { EXPECT_EQ(c.options.cut_band, 0); }},
      {{"-cut", "32", "song"}, "song",
       [](const command_line& c, const frame_header&) { EXPECT_EQ(c.options.cut_band, 32); }},
      {{"-factor", "1", "song"}, "song",
       [](const command_line& c, const frame_header&) { EXPECT_EQ(c.options.factor, 1.0); }},
      {{"-factor", "0", "song"}, "song",
       [](const command_line& c, const frame_header&) { EXPECT_EQ(c.options.factor, 0.0); }},
      {{"-ns", "-pm", "1.0", "song"}, "song",
       [](const command_line& c, const frame_header&) {
         EXPECT_EQ(c.options.pm_param, 1.0);
         EXPECT_FALSE(c.options.ms_enabled);
       }},
      {{"-pm", "1.0", "-ns", "song"}, "song",
       [](const command_line& c, const frame_header&) { EXPECT_EQ(c.options.pm_param, 1.1); }},
      {{"-ns", "-ms", "song"}, "song",
       [](const command_line& c, const frame_header&) {
         EXPECT_TRUE(c.options.ms_enabled);
         EXPECT_EQ(c.options.pm_param, 1.1);
       }},
      // a negative value is the value, not an option
      {{"-ath_max", "-30", "song"}, "song",
       [](const command_line& c, const frame_header&) { EXPECT_EQ(c.options.ath_max, -30.0); }},
      {{"-s", "-sm", "song"}, "song",
       [](const command_line& c, const frame_header&) {
         EXPECT_EQ(c.options.short_block_mode, 20);
         EXPECT_TRUE(c.options.short_mixed_switch);
       }},
      {{"-m", "-sm", "song"}, "song",
       [](const command_line& c, const frame_header&) {
         EXPECT_EQ(c.options.short_block_mode, 21);
         EXPECT_TRUE(c.options.short_mixed_switch);
       }},
      {{"-sm", "-m", "song"}, "song",
       [](const command_line& c, const frame_header&) {
         EXPECT_EQ(c.options.short_block_mode, 21);
         EXPECT_FALSE(c.options.short_mixed_switch);
       }},
      {{"-m", "-l", "song"}, "song",
       [](const command_line& c, const frame_header&) {
         EXPECT_EQ(c.options.short_block_mode, 0);
         EXPECT_FALSE(c.options.short_mixed_switch);
       }},
      // value formats of a real read: a whole number, point, exponents, inner blanks
      {{"-xms", "0.7000000", "-a", "2", "-p", ".5", "-switch", "1.5e1", "-ath_min", "-1D2",
        "-pm", "25-1", "song"},
       "song",
       [](const command_line& c, const frame_header&) {
         EXPECT_EQ(c.options.xms_param, 0.7);
         EXPECT_EQ(c.options.noise_a, 2.0);
         EXPECT_EQ(c.options.noise_p, 0.5);
         EXPECT_EQ(c.options.switch_param, 15.0);
         EXPECT_EQ(c.options.ath_min, -100.0);
         EXPECT_EQ(c.options.pm_param, 2.5);
       }},
      {{"-a", "1 . 5", "-p", "3q+1", "-xms", "+7.", "song"}, "song",
       [](const command_line& c, const frame_header&) {
         EXPECT_EQ(c.options.noise_a, 1.5);
         EXPECT_EQ(c.options.noise_p, 30.0);
         EXPECT_EQ(c.options.xms_param, 7.0);
       }},
      // trailing blanks of an option are ignored
      {{"-crc  ", "-c", "-o", "-cuth", "-v", "-rio500", "-nomask", "-noalias", "-noinfo", "song"},
       "song",
       [](const command_line& c, const frame_header& h) {
         EXPECT_EQ(h.protection_bit, 0);
         EXPECT_EQ(h.copyright, 1);
         EXPECT_EQ(h.original, 1);
         EXPECT_EQ(c.options.cuth_weight, 0.0);
         EXPECT_TRUE(c.options.vbr_enabled);
         EXPECT_TRUE(c.options.rio500_workaround);
         EXPECT_FALSE(c.options.masking_enabled);
         EXPECT_FALSE(c.options.antialias_enabled);
         EXPECT_FALSE(c.options.info_enabled);
       }},
      // the file name is kept whole
      {{long_name}, long_name, [](const command_line&, const frame_header&) {}},
  };
  for (const accepted_case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const parse_outcome r = parse(c.arguments);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.line.base_name, c.base_name);
    EXPECT_EQ(r.console_bytes, "");
    c.expect(r.line, r.header);
  }
}

struct refused_case {
  std::vector<std::string> arguments;
  failure_kind kind;
  std::string message;
  std::string console_bytes;  // printed before the failure, finished by a "\n"
};

TEST(parse_command_line, refused_command_lines) {
  const std::string cut_option = "-" + std::string(79, 'x');  // 80 characters kept of 90
  const std::vector<refused_case> cases = {
      {{}, failure_kind::usage, "", ""},
      {{"-b", "15", "song"}, failure_kind::usage, "15", ""},
      {{"-b", "0", "song"}, failure_kind::usage, "0", ""},
      {{"-cut", "33", "song"}, failure_kind::usage, "33", ""},
      {{"-cut", "-1", "song"}, failure_kind::usage, "-1", ""},
      {{"-factor", "1.01", "song"}, failure_kind::usage, "1.01",
       "input out of range: 0 <= factor <= 1\n"},
      {{"-factor", "-0.1", "song"}, failure_kind::usage, "-0.1",
       "input out of range: 0 <= factor <= 1\n"},
      {{"-debug", "song"}, failure_kind::usage, "-debug", ""},
      {{"-B", "5", "song"}, failure_kind::usage, "-B", ""},
      {{"-b5", "song"}, failure_kind::usage, "-b5", ""},
      {{"-"}, failure_kind::usage, "-", ""},
      {{cut_option + "0123456789", "song"}, failure_kind::usage, cut_option, ""},
      // a value option last names the option; options only name the last argument
      {{"-v", "-b"}, failure_kind::usage, "-b", ""},
      {{"-v"}, failure_kind::usage, "-v", ""},
      {{"-b", "5"}, failure_kind::usage, "5", ""},
      {{"-v", "-noinfo  "}, failure_kind::usage, "-noinfo", ""},
      // values that cannot be read
      {{"-xms", "0.70000000", "song"}, failure_kind::conversion,
       "conversion error: cannot read real value \"0.70000000\"", ""},
      {{"-b", "0000000009", "song"}, failure_kind::conversion,
       "conversion error: cannot read integer value \"0000000009\"", ""},
      {{"-b", "", "song"}, failure_kind::conversion,
       "conversion error: cannot read integer value \"\"", ""},
      {{"-b", "1.0", "song"}, failure_kind::conversion,
       "conversion error: cannot read integer value \"1.0\"", ""},
      {{"-b", "-", "song"}, failure_kind::conversion,
       "conversion error: cannot read integer value \"-\"", ""},
      {{"-cut", "x", "song"}, failure_kind::conversion,
       "conversion error: cannot read integer value \"x\"", ""},
      {{"-a", "1.5.", "song"}, failure_kind::conversion,
       "conversion error: cannot read real value \"1.5.\"", ""},
      {{"-a", "1e", "song"}, failure_kind::conversion,
       "conversion error: cannot read real value \"1e\"", ""},
      {{"-a", ".", "song"}, failure_kind::conversion,
       "conversion error: cannot read real value \".\"", ""},
      {{"-a", "inf", "song"}, failure_kind::conversion,
       "conversion error: cannot read real value \"inf\"", ""},
      {{"-a", "NAN", "song"}, failure_kind::conversion,
       "conversion error: cannot read real value \"NAN\"", ""},
      {{"-a", "0x10", "song"}, failure_kind::conversion,
       "conversion error: cannot read real value \"0x10\"", ""},
      {{"-a", "1e999", "song"}, failure_kind::conversion,
       "conversion error: cannot read real value \"1e999\"", ""},
  };
  for (const refused_case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const parse_outcome r = parse(c.arguments);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.console_bytes, c.console_bytes);
  }
}

TEST(parse_command_line, nine_character_value_is_read_ten_is_not) {
  EXPECT_EQ(parse({"-xms", "0.7000000", "song"}).line.options.xms_param, 0.7);
  EXPECT_EQ(parse({"-b", "000000009", "song"}).header.bitrate_index, 9);
  EXPECT_EQ(parse({"-xms", "0.70000000", "song"}).kind, failure_kind::conversion);
}

TEST(parse_command_line, about_prints_six_lines_and_returns) {
  const parse_outcome r = parse({"-b", "3", "-about", "-debug"});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.line.about);
  std::vector<std::string> lines;
  std::istringstream in(r.console_bytes);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].size(), 77u);
  EXPECT_EQ(lines[0].substr(0, 58), " ******* ZABREL is an MPEG-I/Layer-III encoder written in ");
  EXPECT_EQ(lines[0].substr(58), "C++. ********      ");
  EXPECT_FALSE(lines[1].empty());
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "https://zabrel.example.org/ja/ (Japanese page)");
  EXPECT_EQ(lines[5], "https://zabrel.example.org/en/ (English  page)");
}

TEST(report_argument_error, usage_empty_line_and_error_line) {
  std::ostringstream bytes;
  console out(bytes);
  report_argument_error("-debug  ", out);
  out.finish();
  const std::string text = bytes.str();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0], "Usage : zabrel -options file_name ");
  EXPECT_EQ(lines[2],
            "Option:-b  1..14   bitrate for CBR mode                 (default 9 : 128kbps)");
  EXPECT_EQ(lines[7], "       -cuth       cut band 21 (l) or 12 (s/m)          (default off) ");
  EXPECT_EQ(lines[24], "       -debug      print debug info                     (default on) ");
  EXPECT_EQ(lines[25], "       -about      about ZABREL ");
  EXPECT_EQ(lines[26], "        ");
  EXPECT_EQ(lines[28],
            "Example VBR NormalStereo   : zabrel -v -ns -cut 26 -ath_max -30 file_name ");
  EXPECT_EQ(lines[29], "");
  EXPECT_EQ(lines[30], ">>>>>> Error near >>>>>>-debug");

  std::ostringstream usage_bytes;
  console usage_out(usage_bytes);
  report_argument_error("", usage_out);  // no argument at all: the usage text alone
  usage_out.finish();
  std::ostringstream plain_bytes;
  console plain_out(plain_bytes);
  print_usage(plain_out);
  plain_out.finish();
  EXPECT_EQ(usage_bytes.str(), plain_bytes.str());
  EXPECT_EQ(text.substr(0, plain_bytes.str().size()), plain_bytes.str());
}

}  // namespace
}  // namespace zabrel
