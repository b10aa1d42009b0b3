// SPDX-License-Identifier: MIT
#include "tool/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tool/console.h"
#include "tool/tool_error.h"

namespace zabrel {
namespace {

// Turns argument lists into settings, names or errors and compares the result with tables of
// expected values, then checks the printed about and usage texts. The tool tests go through parse,
// which folds a returned command line or a thrown error into one parse_outcome, so accepted and
// refused lists are examined the same way. Later tests call settings_from_options and read_options
// directly, whose messages are worded differently from the tool's for the same fault. The printing
// tests write through a console onto a string stream and call finish() before reading the bytes.
// The ZABREL_SIMD environment variable is process-wide state, which the test that sets it unsets
// again at its end.
struct parse_outcome {
  bool ok = false;
  command_line line;
  // The starting value is one that no refused row expects, so a comparison of kind cannot pass
  // unless an error was really caught.
  error_kind kind = error_kind::internal;
  std::string message;
  std::string detail;
};

// Catches only the project's error type; another exception would leave this function and fail the
// running test. When reading throws, line keeps its default contents, because the assignment never
// took place.
parse_outcome parse(const std::vector<std::string>& arguments) {
  parse_outcome r;
  try {
    r.line = read_tool_command_line(arguments);
    // Set after the call has returned, so a throw leaves it false.
    r.ok = true;
  } catch (const error& f) {
    r.kind = f.kind();
    r.message = f.message();
    r.detail = detail_of(f);
  }
  return r;
}

using check = std::function<void(const command_line&)>;

// One row of the accepted table: the arguments, the first name expected from them, and a check
// that looks at the rest of the command line.
struct accepted_case {
  std::vector<std::string> arguments;
  std::string base_name;
  check expect;
};

// Every row is read into a fresh command_line, so options from one row cannot leak into the next,
// and a value a row does not set stays at its default.
TEST(read_tool_command_line, accepted_command_lines) {
  // At 120 characters the name is longer than the 80 to which a refused option is cut, so a name
  // shortened by that same limit would be noticed.
  const std::string long_name(120, 'n');
  const std::vector<accepted_case> cases = {
      {{"song"}, "song",
       [](const command_line& c) {
         // Supplies the expected factor from the settings type itself, so this row follows a
         // change of that default; the other defaults are written out and have to be edited here.
         const settings d;
         EXPECT_EQ(c.encoding.bitrate_index, 9);
         EXPECT_FALSE(c.encoding.crc);
         EXPECT_FALSE(c.encoding.copyright);
         EXPECT_FALSE(c.encoding.original);
         EXPECT_EQ(c.encoding.transient, transient_block::short_block);
         EXPECT_TRUE(c.encoding.short_and_mixed);
         EXPECT_TRUE(c.encoding.mid_side);
         EXPECT_EQ(c.encoding.factor, d.factor);
         EXPECT_EQ(c.encoding.pm, 1.0);
         EXPECT_FALSE(c.encoding.xing);
         EXPECT_EQ(c.encoding.threads, 0);
         EXPECT_FALSE(c.about);
       }},
      {{"-threads", "8", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.threads, 8); }},
      {{"-threads", "4", "-threads", " +1 ", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.threads, 1); }},
      {{"-threads  ", "0", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.threads, 0); }},
      // the file name ends the parsing
      {{"song", "-v", "ignore", "-v"}, "song",
       [](const command_line& c) { EXPECT_FALSE(c.encoding.vbr); }},
      {{"-b", "14", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.bitrate_index, 14); }},
      {{"-b", "1", "-b", "5", "song"}, "song",  // last wins
       [](const command_line& c) { EXPECT_EQ(c.encoding.bitrate_index, 5); }},
      {{"-b", " +7", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.bitrate_index, 7); }},
      {{"-cut", "0", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.cut, 0); }},
      {{"-cut", "32", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.cut, 32); }},
      {{"-factor", "1", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.factor, 1.0); }},
      {{"-factor", "0", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.factor, 0.0); }},
      {{"-ns", "-pm", "1.0", "song"}, "song",
       [](const command_line& c) {
         // -ns alone would leave pm at 1.1, as the next row shows. The later -pm replaces it with
         // 1.0, while mid_side stays off: options act in the order given.
         EXPECT_EQ(c.encoding.pm, 1.0);
         EXPECT_FALSE(c.encoding.mid_side);
       }},
      {{"-pm", "1.0", "-ns", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.pm, 1.1); }},
      {{"-ns", "-ms", "song"}, "song",
       [](const command_line& c) {
         // -ms turns mid_side back on but does not undo the other effect of -ns, so pm remains
         // 1.1.
         EXPECT_TRUE(c.encoding.mid_side);
         EXPECT_EQ(c.encoding.pm, 1.1);
       }},
      // a negative value is the value, not an option
      {{"-ath_max", "-30", "song"}, "song",
       [](const command_line& c) { EXPECT_EQ(c.encoding.ath_max, -30.0); }},
      {{"-s", "-sm", "song"}, "song",
       [](const command_line& c) {
         EXPECT_EQ(c.encoding.transient, transient_block::short_block);
         EXPECT_TRUE(c.encoding.short_and_mixed);
       }},
      {{"-m", "-sm", "song"}, "song",
       [](const command_line& c) {
         // -m clears short_and_mixed, which is on by default, and -sm sets it again without
         // touching the block type. The next row has the reverse order and ends with the flag off.
         EXPECT_EQ(c.encoding.transient, transient_block::mixed_block);
         EXPECT_TRUE(c.encoding.short_and_mixed);
       }},
      {{"-sm", "-m", "song"}, "song",
       [](const command_line& c) {
         EXPECT_EQ(c.encoding.transient, transient_block::mixed_block);
         EXPECT_FALSE(c.encoding.short_and_mixed);
       }},
      {{"-m", "-l", "song"}, "song",
       [](const command_line& c) {
         // -l replaces the block type chosen by -m, and the flag that -m cleared is still off
         // afterwards.
         EXPECT_EQ(c.encoding.transient, transient_block::long_block);
         EXPECT_FALSE(c.encoding.short_and_mixed);
       }},
      // value formats of a real read: a whole number, point, exponents, inner blanks
      {{"-xms", "0.7000000", "-a", "2", "-p", ".5", "-switch", "1.5e1", "-ath_min", "-1D2",
        "-pm", "25-1", "song"},
       "song",
       [](const command_line& c) {
         // "0.7000000" has nine characters, the longest value that is read. The comparison is
         // exact, so the reader must give the same double as the literal 0.7.
         EXPECT_EQ(c.encoding.xms, 0.7);
         EXPECT_EQ(c.encoding.a, 2.0);
         EXPECT_EQ(c.encoding.p, 0.5);
         EXPECT_EQ(c.encoding.switch_threshold, 15.0);
         // D works as an exponent letter like E: -1D2 is -1 times 10 to the 2, or -100.
         EXPECT_EQ(c.encoding.ath_min, -100.0);
         // A sign after the digits starts an exponent even without a letter: 25-1 is 25 times 10
         // to the -1, or 2.5.
         EXPECT_EQ(c.encoding.pm, 2.5);
       }},
      {{"-a", "1 . 5", "-p", "3q+1", "-xms", "+7.", "song"}, "song",
       [](const command_line& c) {
         // Blanks inside the number are skipped, so "1 . 5" reads as 1.5.
         EXPECT_EQ(c.encoding.a, 1.5);
         // A lower-case q is also an exponent letter: 3q+1 is 3 times 10, or 30.
         EXPECT_EQ(c.encoding.p, 30.0);
         EXPECT_EQ(c.encoding.xms, 7.0);
       }},
      // trailing blanks of an option are ignored
      {{"-crc  ", "-c", "-o", "-cuth", "-v", "-rio500", "-nomask", "-noalias", "-xing", "-noinfo",
        "song"},
       "song",
       [](const command_line& c) {
         EXPECT_TRUE(c.encoding.crc);
         EXPECT_TRUE(c.encoding.copyright);
         EXPECT_TRUE(c.encoding.original);
         EXPECT_TRUE(c.encoding.cuth);
         EXPECT_TRUE(c.encoding.vbr);
         EXPECT_TRUE(c.encoding.rio500);
         // -nomask and -noalias clear flags, whereas the options around them set theirs.
         EXPECT_FALSE(c.encoding.mask);
         EXPECT_FALSE(c.encoding.antialias);
         EXPECT_TRUE(c.encoding.xing);
         // -noinfo is an option of the tool and not of the encoder, so its result lies in the
         // command line itself and not in encoding.
         EXPECT_FALSE(c.report);
       }},
      // the file name is kept whole
      {{long_name}, long_name, [](const command_line&) {}},
  };
  for (const accepted_case& c : cases) {
    std::string joined;
    // The brackets make blanks and empty arguments visible in a failure report, for example
    // [-threads  ][0][song].
    for (const std::string& a : c.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const parse_outcome r = parse(c.arguments);
    // A fatal assertion ends the whole test, so rows after a wrongly refused one are not run; the
    // message tells why it was refused.
    ASSERT_TRUE(r.ok) << r.message;
    // front() on an empty vector is undefined behaviour, so this has to come first and has to be
    // fatal.
    ASSERT_FALSE(r.line.names.empty());
    EXPECT_EQ(r.line.names.front(), c.base_name);
    c.expect(r.line);
  }
}

// One row of the refused table. For a usage error, message holds just the argument near the fault;
// for a conversion error it is a whole sentence quoting the value.
struct refused_case {
  std::vector<std::string> arguments;
  error_kind kind;
  std::string message;
  std::string detail;  // the line printed before the usage text
};

// A value out of range is reported by the value ("15"), an unknown option by its own text, and no
// arguments at all by an empty message. An option that takes a value consumes the next argument
// whatever it is, so in "-threads song" the intended name is tried as an integer and fails as a
// conversion.
TEST(read_tool_command_line, refused_command_lines) {
  const std::string cut_option = "-" + std::string(79, 'x');  // 80 characters kept of 90
  const std::vector<refused_case> cases = {
      {{}, error_kind::usage, "", ""},
      {{"-b", "15", "song"}, error_kind::usage, "15", ""},
      {{"-b", "0", "song"}, error_kind::usage, "0", ""},
      {{"-cut", "33", "song"}, error_kind::usage, "33", ""},
      {{"-cut", "-1", "song"}, error_kind::usage, "-1", ""},
      {{"-threads", "-1", "song"}, error_kind::usage, "-1", ""},
      {{"-threads", "song"}, error_kind::conversion,
       "conversion error: cannot read integer value \"song\"", ""},
      {{"-threads", "2.5", "song"}, error_kind::conversion,
       "conversion error: cannot read integer value \"2.5\"", ""},
      {{"-threads", "1000000000", "song"}, error_kind::conversion,
       "conversion error: cannot read integer value \"1000000000\"", ""},
      {{"-v", "-threads"}, error_kind::usage, "-threads", ""},
      {{"-thread", "2", "song"}, error_kind::usage, "-thread", ""},
      {{"-factor", "1.01", "song"}, error_kind::usage, "1.01",
       " input out of range: 0 <= factor <= 1"},
      {{"-factor", "-0.1", "song"}, error_kind::usage, "-0.1",
       " input out of range: 0 <= factor <= 1"},
      {{"-debug", "song"}, error_kind::usage, "-debug", ""},
      {{"-B", "5", "song"}, error_kind::usage, "-B", ""},
      {{"-b5", "song"}, error_kind::usage, "-b5", ""},
      {{"--"}, error_kind::usage, "--", ""},
      {{"--help  x", "song"}, error_kind::usage, "--help  x", ""},
      {{"-quiet", "-v"}, error_kind::usage, "-v", ""},
      {{cut_option + "0123456789", "song"}, error_kind::usage, cut_option, ""},
      // a value option last names the option; options only name the last argument
      {{"-v", "-b"}, error_kind::usage, "-b", ""},
      {{"-v"}, error_kind::usage, "-v", ""},
      {{"-b", "5"}, error_kind::usage, "5", ""},
      {{"-v", "-noinfo  "}, error_kind::usage, "-noinfo", ""},
      // values that cannot be read
      {{"-xms", "0.70000000", "song"}, error_kind::conversion,
       "conversion error: cannot read real value \"0.70000000\"", ""},
      {{"-b", "0000000009", "song"}, error_kind::conversion,
       "conversion error: cannot read integer value \"0000000009\"", ""},
      {{"-b", "", "song"}, error_kind::conversion,
       "conversion error: cannot read integer value \"\"", ""},
      {{"-b", "1.0", "song"}, error_kind::conversion,
       "conversion error: cannot read integer value \"1.0\"", ""},
      {{"-b", "-", "song"}, error_kind::conversion,
       "conversion error: cannot read integer value \"-\"", ""},
      {{"-cut", "x", "song"}, error_kind::conversion,
       "conversion error: cannot read integer value \"x\"", ""},
      {{"-a", "1.5.", "song"}, error_kind::conversion,
       "conversion error: cannot read real value \"1.5.\"", ""},
      {{"-a", "1e", "song"}, error_kind::conversion,
       "conversion error: cannot read real value \"1e\"", ""},
      {{"-a", ".", "song"}, error_kind::conversion,
       "conversion error: cannot read real value \".\"", ""},
      {{"-a", "inf", "song"}, error_kind::conversion,
       "conversion error: cannot read real value \"inf\"", ""},
      {{"-a", "NAN", "song"}, error_kind::conversion,
       "conversion error: cannot read real value \"NAN\"", ""},
      {{"-a", "0x10", "song"}, error_kind::conversion,
       "conversion error: cannot read real value \"0x10\"", ""},
      {{"-a", "1e999", "song"}, error_kind::conversion,
       "conversion error: cannot read real value \"1e999\"", ""},
  };
  for (const refused_case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const parse_outcome r = parse(c.arguments);
    // Fatal because kind, message and detail hold only their starting values when the arguments
    // were accepted.
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.message, c.message);
    // Empty in the table except for -factor out of range, which has an explanatory line beginning
    // with a blank.
    EXPECT_EQ(r.detail, c.detail);
  }
}

TEST(read_tool_command_line, nine_character_value_is_read_ten_is_not) {
  EXPECT_EQ(parse({"-xms", "0.7000000", "song"}).line.encoding.xms, 0.7);
  // The limit counts characters and not significant digits: eight zeros and a 9 are nine
  // characters and read as 9, while one more zero is refused in the table above.
  EXPECT_EQ(parse({"-b", "000000009", "song"}).line.encoding.bitrate_index, 9);
  EXPECT_EQ(parse({"-xms", "0.70000000", "song"}).kind, error_kind::conversion);
}

// "-debug" would be a usage error if it were reached, so success shows that reading ended at
// -about. No file name is needed then, and the -b 3 before it still takes effect.
TEST(read_tool_command_line, about_stops_reading) {
  const parse_outcome r = parse({"-b", "3", "-about", "-debug"});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.line.about);
  EXPECT_TRUE(r.line.names.empty());
  EXPECT_EQ(r.line.encoding.bitrate_index, 3);
}

// The names: the first argument that is not an option ("-" is one), then each later argument
// that is "-" or does not begin with '-'; the options before the first name only.
TEST(read_tool_command_line, names_after_the_options) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> names;
    bool vbr;
  } cases[] = {
      {{"song"}, {"song"}, false},
      {{"-"}, {"-"}, false},
      {{"-v", "-", "-"}, {"-", "-"}, true},
      {{"song", "-v", "ignore", "-v"}, {"song", "ignore"}, false},
      // after the first name an option is not read: "-b" is ignored, its value is a name
      {{"-v", "a.wav", "-b", "5", "b.flac", "-", "take 3.aiff"},
       {"a.wav", "5", "b.flac", "-", "take 3.aiff"}, true},
      {{"", "x"}, {"", "x"}, false},
      {{"song", "-noinfo", "-", "out.mp3"}, {"song", "-", "out.mp3"}, false},
  };
  for (const auto& c : cases) {
    // The trace gives just the number of arguments, which is not unique among the rows; the
    // comparison of names below shows which row failed.
    SCOPED_TRACE(c.arguments.size());
    const parse_outcome r = parse(c.arguments);
    ASSERT_TRUE(r.ok) << r.message;
    // The whole list is compared in order, so repeated "-" entries and an empty string both count
    // as names.
    EXPECT_EQ(r.line.names, c.names);
    EXPECT_EQ(r.line.encoding.vbr, c.vbr);
    EXPECT_TRUE(r.line.report);  // -noinfo after the first name is ignored
  }
}

// The tool's own options, and where reading stops.
TEST(read_tool_command_line, tool_options) {
  // Tool options and encoding options may be mixed in front of the name, and trailing blanks are
  // ignored for both sorts.
  const parse_outcome quiet = parse({"-quiet", "-noinfo  ", "-b", "3", "song"});
  ASSERT_TRUE(quiet.ok) << quiet.message;
  EXPECT_TRUE(quiet.line.quiet);
  EXPECT_FALSE(quiet.line.report);
  EXPECT_EQ(quiet.line.encoding.bitrate_index, 3);
  // "-nosuch" would be refused if it were read, so --help ends the reading as -about does, while
  // the -v before it is kept.
  const parse_outcome help = parse({"-v", "--help", "-nosuch"});
  ASSERT_TRUE(help.ok) << help.message;
  EXPECT_TRUE(help.line.help);
  EXPECT_TRUE(help.line.encoding.vbr);
  // Accepted without a file name, unlike "-v" alone, which is refused in the table above.
  const parse_outcome version = parse({"--version"});
  ASSERT_TRUE(version.ok) << version.message;
  EXPECT_TRUE(version.line.version);
  EXPECT_FALSE(version.line.help);
  EXPECT_FALSE(parse({"-b", "x", "--help"}).ok);  // an error before it still counts
}

// Only the exact text "0" turns simd off; an empty value, "00" and "1" leave it on like an unset
// variable. The variable has to be looked up again on each parse, since all five states are tried
// in one process.
TEST(read_tool_command_line, zabrel_simd_0_forces_the_baseline_kernels) {
  const struct {
    const char* value;  // nullptr: unset
    bool simd;
  } cases[] = {{nullptr, true}, {"0", false}, {"1", true}, {"", true}, {"00", true}};
  for (const auto& c : cases) {
    // setenv needs a real string, so the unset state is made by a separate call. The overwrite
    // argument 1 lets each row replace the value left by the one before.
    if (c.value != nullptr)
      ::setenv("ZABREL_SIMD", c.value, 1);
    else
      ::unsetenv("ZABREL_SIMD");
    EXPECT_EQ(parse({"song"}).line.encoding.simd, c.simd) << (c.value ? c.value : "unset");
  }
  ::unsetenv("ZABREL_SIMD");
}

TEST(print_about, six_lines) {
  std::ostringstream bytes;
  console out(bytes);
  print_about(out);
  // Ends the last line, which the console may still hold open, before the bytes are split into
  // lines.
  out.finish();
  std::vector<std::string> lines;
  std::istringstream in(bytes.str());
  // getline gives no extra empty entry for the final newline, so the count is the number of
  // printed lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  // The 77 are the 58 characters compared next plus 19 for the rest, which include six trailing
  // blanks; trimming the line would break this.
  EXPECT_EQ(lines[0].size(), 77u);
  EXPECT_EQ(lines[0].substr(0, 58), " ******* ZABREL is an MPEG-I/Layer-III encoder written in ");
  EXPECT_EQ(lines[0].substr(58), "C++. ********      ");
  EXPECT_FALSE(lines[1].empty());
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "https://zabrel.example.org/ja/ (Japanese page)");
  EXPECT_EQ(lines[5], "https://zabrel.example.org/en/ (English  page)");
}

// The library's form of the same rules: options only.
TEST(settings_from_options, options_only) {
  const settings s = settings_from_options({"-v", "-b", "5", "-crc", "-ns", "-cut", "20"});
  EXPECT_TRUE(s.vbr);
  EXPECT_EQ(s.bitrate_index, 5);
  EXPECT_TRUE(s.crc);
  EXPECT_FALSE(s.mid_side);
  // Comes from -ns, which sets pm to 1.1 as well as turning mid_side off.
  EXPECT_EQ(s.pm, 1.1);
  EXPECT_EQ(s.cut, 20);
  // An empty list is valid here and gives the defaults, whereas the tool's reader refuses an empty
  // command line.
  EXPECT_EQ(settings_from_options({}).bitrate_index, 9);
  // Each message names the option, the value and what it may be; option() and value() say
  // which argument it is about.
  const struct {
    std::vector<std::string> options;
    error_kind kind;
    // Trailing blanks are dropped from option and value but leading ones are kept, so " 0  " is
    // reported as " 0" and the message has two blanks after -b. A missing value and an empty one
    // both leave value empty; only the kind and the message tell them apart.
    std::string message, option, value;
  } refused[] = {
      {{"-v", "song"}, error_kind::usage, "\"song\" is not an encoding option", "song", ""},
      {{"-about"}, error_kind::usage, "\"-about\" is not an encoding option", "-about", ""},
      {{"-noinfo  "}, error_kind::usage, "\"-noinfo\" is not an encoding option", "-noinfo", ""},
      {{"-b"}, error_kind::usage, "-b: the value is missing", "-b", ""},
      {{"-v", "-factor  "}, error_kind::usage, "-factor: the value is missing", "-factor", ""},
      {{"-b", "15"}, error_kind::usage, "-b 15: the bit rate index is 1 to 14", "-b", "15"},
      {{"-b", " 0  "}, error_kind::usage, "-b  0: the bit rate index is 1 to 14", "-b", " 0"},
      {{"-cut", "33"}, error_kind::usage, "-cut 33: the subbands coded are 0 to 32", "-cut", "33"},
      {{"-threads", "-1"}, error_kind::usage,
       "-threads -1: the thread count is 0 (one per processor) or more", "-threads", "-1"},
      {{"-factor", "1.01"}, error_kind::usage,
       "-factor 1.01: the bit distribution factor is 0 to 1", "-factor", "1.01"},
      {{"-resample", "22000"}, error_kind::usage,
       "-resample 22000: the coded rate is 0 (by the input's rate), 8000, 11025, 12000, 16000, "
       "22050, 24000, 32000, 44100 or 48000 Hz",
       "-resample", "22000"},
      {{"-x"}, error_kind::usage, "\"-x\" is not an encoding option", "-x", ""},
      {{"-b", "x"}, error_kind::conversion,
       "-b \"x\": cannot be read as an integer (at most 9 characters)", "-b", "x"},
      {{"-b", ""}, error_kind::conversion,
       "-b \"\": cannot be read as an integer (at most 9 characters)", "-b", ""},
      {{"-xms", "0.70000000"}, error_kind::conversion,
       "-xms \"0.70000000\": cannot be read as a real number (at most 9 characters)", "-xms",
       "0.70000000"},
  };
  for (const auto& c : refused) {
    try {
      (void)settings_from_options(c.options);
      // Reached only when the options were wrongly accepted. The failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << c.message;
    } catch (const error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.message;
      EXPECT_EQ(e.message(), c.message);
      // what() must carry the same text as message(), so that code catching a plain std::exception
      // still gets the full wording.
      EXPECT_STREQ(e.what(), c.message.c_str());
      EXPECT_EQ(e.option(), c.option) << c.message;
      EXPECT_EQ(e.value(), c.value) << c.message;
    }
  }
}

// What each option takes, as the reader reads it; the tool's conversion line says integer or
// real from it.
TEST(encoding_option, flags_integers_and_reals) {
  const struct {
    const char* argument;
    option_value takes;
  } cases[] = {{"-v", option_value::none},          {"-xing  ", option_value::none},
               {"-b", option_value::integer},       {"-cut", option_value::integer},
               {"-threads", option_value::integer}, {"-resample", option_value::integer},
               {"-factor", option_value::real},     {"-ath_min", option_value::real},
               {"-pm", option_value::real},         {"-noinfo", option_value::not_an_option},
               {"song", option_value::not_an_option}, {"-B", option_value::not_an_option}};
  // -noinfo counts as not_an_option because it belongs to the tool, and -B because case matters.
  // The trailing blanks of "-xing  " do not hide the option.
  for (const auto& c : cases) EXPECT_EQ(encoding_option(c.argument), c.takes) << c.argument;
}

TEST(print_usage_error, usage_empty_line_and_error_line) {
  std::ostringstream bytes;
  console out(bytes);
  // The two trailing blanks must not appear in the output; the last line compared below ends
  // directly after -debug.
  print_usage_error(error(error_kind::usage, "-debug  "), out);
  out.finish();
  const std::string text = bytes.str();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Indexes 0 to 30: the usage text up to the VBR example at 28, an empty line at 29 and the error
  // line at 30.
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0], "Usage : zabrel -options file_name ");
  EXPECT_EQ(lines[2],
            "Option:-b  1..14   bitrate for CBR mode                 (default 9 : 128kbps)");
  EXPECT_EQ(lines[7], "       -cuth       cut band 21 (l) or 12 (s/m)          (default off) ");
  EXPECT_EQ(lines[24], "       -debug      print debug info                     (default on) ");
  EXPECT_EQ(lines[25], "       -about      about ZABREL ");
  // Eight blanks and not an empty line, so removing trailing blanks from the usage text would fail
  // here.
  EXPECT_EQ(lines[26], "        ");
  EXPECT_EQ(lines[28],
            "Example VBR NormalStereo   : zabrel -v -ns -cut 26 -ath_max -30 file_name ");
  EXPECT_EQ(lines[29], "");
  EXPECT_EQ(lines[30], ">>>>>> Error near >>>>>>-debug");

  std::ostringstream usage_bytes;
  console usage_out(usage_bytes);
  // An empty message is what the tool's reader gives for no arguments; neither the empty line nor
  // the error line is added then.
  print_usage_error(error(error_kind::usage, ""), usage_out);  // the usage text alone
  usage_out.finish();
  std::ostringstream plain_bytes;
  console plain_out(plain_bytes);
  print_usage(plain_out);
  plain_out.finish();
  EXPECT_EQ(usage_bytes.str(), plain_bytes.str());
  // The error part is only appended: the output starts with exactly the bytes that print_usage
  // writes by itself.
  EXPECT_EQ(text.substr(0, plain_bytes.str().size()), plain_bytes.str());
}

}  // namespace
}  // namespace zabrel

namespace zabrel {
namespace {

// The library's reader stops at the first argument that is not an encoding option and says
// where; the caller decides what that argument is.
TEST(read_options, returns_where_it_stopped) {
  // The indexes matter for the table below: -v is 0, -noinfo 1, -b 2, its value 3, song 4 and -crc
  // 5, so the size is 6.
  const std::vector<std::string> arguments = {"-v", "-noinfo", "-b", "5", "song", "-crc"};
  const struct {
    size_t first;
    // Index of the first argument not consumed. Starting at 2, -b takes the 5 with it and the
    // reader stops at 4; starting at 4 it stops at once; starting at 5 it reaches the size, 6,
    // which also answers a start at 6.
    size_t end;
    bool vbr;
    int bitrate_index;
  } cases[] = {{0, 1, true, 9}, {2, 4, false, 5}, {4, 4, false, 9}, {5, 6, false, 9},
               {6, 6, false, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The reader writes into the caller's object, so a new one is needed for each row; otherwise
    // vbr from the first row would show in the second.
    settings s;
    EXPECT_EQ(read_options(arguments, c.first, s), c.end);
    EXPECT_EQ(s.vbr, c.vbr);
    EXPECT_EQ(s.bitrate_index, c.bitrate_index);
  }
  settings s;
  // "-" and the empty string are not options, so the result equals the start index and the caller
  // can treat them as names.
  EXPECT_EQ(read_options(std::vector<std::string>{"-", "x"}, 0, s), 0u);
  EXPECT_EQ(read_options(std::vector<std::string>{"", "x"}, 0, s), 0u);
  // The unknown option -Q is not an error at this level: the reader stops in front of it and
  // returns its index.
  EXPECT_EQ(read_options(std::vector<std::string>{"-crc   ", "-Q"}, 0, s), 1u);
  EXPECT_TRUE(s.crc);
  try {
    (void)read_options(std::vector<std::string>{"-crc", "-b"}, 0, s);
    ADD_FAILURE() << "a missing value was read";
  } catch (const error& e) {
    // A known option without its value throws instead of returning an index. The message is the
    // library's sentence, where the tool's reader reports just "-b".
    EXPECT_EQ(e.kind(), error_kind::usage);
    EXPECT_EQ(e.message(), "-b: the value is missing");
    EXPECT_EQ(e.option(), "-b");
    EXPECT_EQ(e.value(), "");
  }
  // The text is cut to 80 characters, here from 85 and two blanks. The lines below show that
  // trailing blanks are removed and a leading one is kept.
  EXPECT_EQ(option_text(std::string(85, 'y') + "  "), std::string(80, 'y'));
  EXPECT_EQ(option_text("-noinfo  "), "-noinfo");
  EXPECT_EQ(option_text(" a "), " a");
}

// Tag options mix with the others before the names; their values are taken whole (not cut at
// nine characters). The encoding options are kept as given for the tag's TSSE frame, without
// -threads, which does not change the stream.
TEST(tool_command_line, tag_options_among_the_others) {
  // 200 characters exceed both the nine allowed for a number and the 80 kept of an option's text,
  // so either limit applied to a title would show.
  const std::string title(200, 't');
  const parse_outcome r = parse({"-v", "-tt", title, "-threads", "4", "-noinfo", "-copytags  ",
                                 "-b", "5", "-tv", "TCOM=c", "song", "-ta", "x"});
  ASSERT_TRUE(r.ok) << r.message;
  // After the first name options are not read, so -ta is ignored and its intended value "x"
  // becomes a second name.
  EXPECT_EQ(r.line.names, (std::vector<std::string>{"song", "x"}));
  // -tt fills the frame TIT2, and -tv splits its value at the equals sign, so "TCOM=c" becomes
  // TCOM with the text c. The frames keep the order of the arguments.
  EXPECT_EQ(r.line.tags.frames,
            (std::vector<std::pair<std::string, std::string>>{{"TIT2", title}, {"TCOM", "c"}}));
  EXPECT_TRUE(r.line.tags.copy);
  EXPECT_FALSE(r.line.report);
  EXPECT_EQ(r.line.encoding.threads, 4);
  // The tag options, -copytags and -noinfo are left out too, and -b is stored together with its
  // value as two entries.
  EXPECT_EQ(r.line.encoding_options, (std::vector<std::string>{"-v", "-b", "5"}));
  const parse_outcome missing = parse({"-v", "-tt"});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.kind, error_kind::usage);
  // A tag option without its value is reported like an encoding option of the tool: a usage error
  // whose message is the option itself.
  EXPECT_EQ(missing.message, "-tt");
}

}  // namespace
}  // namespace zabrel
