// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cstdlib>
#include <string_view>

#include "console.h"
#include "tool_error.h"

namespace zabrel {

namespace {

// The tool's own options; every other option is the library's (read_options).
enum class tool_option { noinfo, quiet, about, help, version };

// The name is a view of a string literal, so an entry owns nothing and the table can be constexpr.
struct tool_option_name {
  std::string_view name;
  tool_option id;
};

constexpr tool_option_name tool_options[] = {
    {"-noinfo", tool_option::noinfo}, {"-quiet", tool_option::quiet},
    {"-about", tool_option::about},   {"--help", tool_option::help},
    {"--version", tool_option::version},
};

// The whole text has to match, case included; abbreviations are not accepted. The pointer returned
// leads into the constant table and stays valid for the whole run, and null means the text is no
// tool option.
const tool_option_name* find_tool_option(std::string_view text) {
  for (const tool_option_name& entry : tool_options) {
    if (entry.name == text) return &entry;
  }
  return nullptr;
}

bool is_name(const std::string& argument) {
  // The empty test must come first, because front() may not be called on an empty string. An empty
  // argument therefore counts as a name and ends the options.
  return argument.empty() || argument.front() != '-' || argument == "-";
}

// Applies a tool option; returns true when reading stops after it.
bool apply(tool_option id, command_line& result) {
  // The two output switches let reading go on, while the three that ask for a text end it. Order
  // matters for that reason: "-quiet -about" sets both flags, but "-about -quiet" never reaches
  // the second.
  switch (id) {
    case tool_option::noinfo: result.report = false; return false;
    case tool_option::quiet: result.quiet = true; return false;
    case tool_option::about: result.about = true; return true;
    case tool_option::help: result.help = true; return true;
    case tool_option::version: result.version = true; return true;
  }
  // Every enumerator returns inside the switch; this line only gives the function a result for a
  // value outside them.
  return false;
}

// The names from the first one on: it, and each later argument that is "-" or does not begin
// with '-'.
std::vector<std::string> names_from(const std::vector<std::string>& arguments, size_t first) {
  std::vector<std::string> names{arguments[first]};
  for (size_t i = first + 1; i < arguments.size(); ++i) {
    // Each argument is judged alone, with no regard to options that take a value: after the first
    // name, "-v" is dropped, while in "-b 5" the "-b" is dropped and the "5" becomes a name.
    if (is_name(arguments[i])) names.push_back(arguments[i]);
  }
  return names;
}

// A library error about an encoding option in the console's words: a value that cannot be read
// is the conversion error line; a value out of range is the argument the usage error names,
// after a line with the range for -factor and -resample; a missing value names the option.
[[noreturn]] void console_option_error(const error& e) {
  if (e.kind() == error_kind::conversion) {
    // The library's error does not say which type was expected, so the option is looked up again;
    // whatever is not an integer option is reported as real. "-b abc" gives: conversion error:
    // cannot read integer value "abc".
    const bool integer = encoding_option(e.option()) == option_value::integer;
    throw tool_failure(error_kind::conversion, std::string("conversion error: cannot read ") +
                                                   (integer ? "integer" : "real") + " value \"" +
                                                   e.value() + "\"");
  }
  // An empty value stands for a missing one, and the option itself becomes the text shown as the
  // place of the error. This has to come before the range cases, which would otherwise add a range
  // line for a value that was never given.
  if (e.value().empty()) throw tool_failure(error_kind::usage, e.option());
  std::string detail;
  // These ranges are plain text, independent of the checks in read_options, so a changed limit
  // must be changed here and in the help text too. "-factor 2" prints this line before the usage
  // text and names "2" as the place of the error.
  if (e.option() == "-factor") detail = " input out of range: 0 <= factor <= 1";
  if (e.option() == "-resample") {
    detail = " input out of range: resample 0, 8000, 11025, 12000, 16000, 22050, 24000, 32000,"
             " 44100 or 48000";
  }
  throw tool_failure(error_kind::usage, e.value(), detail);
}

// read_options, its errors in the console's words.
size_t read_encoding_options(const std::vector<std::string>& arguments, size_t first,
                             settings& s) {
  try {
    // The result is the index of the first argument the library did not take; it equals first when
    // there was no encoding option there.
    return read_options(arguments, first, s);
  } catch (const error& e) {
    // An error that names no option cannot be reworded, so the same exception object goes on to
    // the caller unchanged.
    if (e.option().empty()) throw;
    // This call never returns, which is why no return statement follows the handler.
    console_option_error(e);
  }
}

}  // namespace

command_line read_tool_command_line(const std::vector<std::string>& arguments) {
  // The empty message makes print_usage_error stop after the usage text. This check also keeps
  // arguments.back() below valid.
  if (arguments.empty()) throw error(error_kind::usage, "");
  command_line result;
  size_t next = 0;
  // Each pass lets the library take as many encoding options as it can and then handles the one
  // argument that stopped it: a name ends the loop, a tag or tool option is taken and the next
  // pass begins. The three kinds of options can therefore be mixed in any order before the names.
  for (;;) {
    // The old position is kept because the arguments between it and the new one are exactly the
    // encoding options and values just read, already checked by read_options.
    const size_t first = next;
    next = read_encoding_options(arguments, next, result.encoding);
    for (size_t i = first; i < next; ++i) {
      if (option_text(arguments[i]) == "-threads") {
        // Together with the loop's own increment this steps over the option and its value, so "-b
        // 5 -threads 4 -v" is recorded as "-b 5 -v".
        ++i;
      } else {
        result.encoding_options.push_back(arguments[i]);
      }
    }
    // This test must stay ahead of every use of arguments[next] below, since next is then one past
    // the last argument.
    if (next == arguments.size()) {
      // Options only: the error names the last argument read, as an option is read.
      throw error(error_kind::usage, option_text(arguments.back()));
    }
    // Names are recognized before tag and tool options, so those two readers see only arguments
    // that begin with '-' and have more after it.
    if (is_name(arguments[next])) {
      result.names = names_from(arguments, next);
      break;
    }
    const size_t after_tag = read_tag_option(arguments, next, result.tags);
    // An unchanged index means the argument was not a tag option; otherwise the index has moved
    // past the option and any value it takes.
    if (after_tag != next) {
      next = after_tag;
      continue;
    }
    const std::string text = option_text(arguments[next]);
    const tool_option_name* found = find_tool_option(text);
    // Every other reader has passed on the argument by now, so a text missing from the tool's
    // table is an unknown option.
    if (found == nullptr) throw error(error_kind::usage, text);
    ++next;
    // This early return leaves names empty and skips the environment check, so callers must look
    // at about, help and version before they use names.
    if (apply(found->id, result)) return result;
  }
  // Reading the variable after the loop lets it have the last word over the options. Only the
  // exact text "0" counts; an unset variable gives a null pointer, and any other value leaves the
  // setting as it was.
  const char* simd = std::getenv("ZABREL_SIMD");
  if (simd != nullptr && std::string_view(simd) == "0") result.encoding.simd = false;
  return result;
}

// This is the short text for usage errors, while --help prints the longer one from print_help.
// Both are literals with no link to the option readers, so a new option or default has to be
// entered by hand wherever it is to appear.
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
  // Each line goes out as a list of one item, so the column alignment inside the literals is kept
  // as written.
  for (std::string_view line : lines) out.list({line});
}

// The text describes encoding, tag and tool options together, although three different readers
// handle them. Its defaults and ranges are typed in, not taken from settings, and must follow any
// change there.
void print_help(console& out) {
  static constexpr std::string_view lines[] = {
      "Usage: zabrel [options] NAME",
      "  reads NAME.wav and writes NAME.mp3; without a NAME.wav, reads the file NAME",
      "  (any extension, in any case) and writes NAME with .mp3 for its extension",
      "Usage: zabrel [options] NAME OUTPUT",
      "  writes OUTPUT: a name ending in .mp3 (in any case), or - for standard output",
      "Usage: zabrel [options] NAME1 NAME2 ...",
      "  encodes each to its own .mp3 in turn, then prints one summary line",
      "NAME - reads standard input; zabrel - writes standard output. With the MP3 on",
      "standard output every console line goes to standard error.",
      "",
      "Options come before the names, each value an argument of its own (-b 5); the",
      "last of a repeated option wins.",
      "",
      "Encoding:",
      "  -b 1..14       bit rate index, kbit/s at 32 to 48 kHz: 32 40 48 56 64 80 96",
      "                 112 128 160 192 224 256 320; at 8 to 24 kHz: 8 16 24 32 40 48",
      "                 56 64 80 96 112 128 144 160 (CBR; the first frame's with -v)",
      "                                             (default 9: 128, at 8 to 24 kHz 80)",
      "  -v             VBR: the bit rate chosen frame by frame          (default off)",
      "  -rio500        VBR avoiding the Rio 500 skip problem            (default off)",
      "  -crc           CRC16 error protection                           (default off)",
      "  -c             copyright flag                                   (default off)",
      "  -o             original flag                                    (default off)",
      "  -cut 0..32     subbands coded                               (default 32: all)",
      "  -cuth          cut band 21 (long) or 12 (short/mixed)           (default off)",
      "  -l             long blocks only                                 (default off)",
      "  -s             short blocks for transients                      (default off)",
      "  -m             mixed blocks for transients                      (default off)",
      "  -sm            short and mixed blocks for transients             (default on)",
      "  -switch x      long/short switching parameter                   (default 2.0)",
      "  -ms, -ns       stereo mode: mid/side or normal             (default mid/side)",
      "  -xms x         mid/side against normal switching parameter     (default 0.70)",
      "  -nomask        masking below the threshold of hearing off        (default on)",
      "  -ath_min x     minimum of the threshold of hearing, dB        (default -95.0)",
      "  -ath_max x     ceiling of the threshold of hearing, dB          (default 0.0)",
      "  -a x, -p x     allowed noise 0.01 * a * |x|^p             (default 1.0, 0.20)",
      "  -factor 0..1   bit distribution among granules and channels    (default 0.40)",
      "  -pm x          VBR centroid factor (-ns sets 1.1)               (default 1.0)",
      "  -noalias       aliasing reduction of mixed blocks off            (default on)",
      "  -xing          a Xing/Info frame first (length, seeking, gapless playback)",
      "                 and the delay flushed; none on a pipe            (default off)",
      "  -resample r    code at r Hz, 8000 11025 12000 16000 22050 24000 32000 44100",
      "                 or 48000, resampling the input; 0 by the input's rate: those",
      "                 nine as they are, others up to 48 kHz the nearest (halfway,",
      "                 the higher), above 48 kHz 44100 for multiples of 11025, else",
      "                 48000                                              (default 0)",
      "  -threads n     threads coding frames, the calling one included: 0 one per",
      "                 usable processor, at most 256; the same bytes      (default 0)",
      "",
      "Tags (an ID3v2.3 tag first; without these options the file is the frames alone):",
      "  -tt text       title",
      "  -ta text       artist",
      "  -tl text       album",
      "  -ty date       year or date: YYYY, YYYY-MM or YYYY-MM-DD",
      "  -tn n[/total]  track number, and the number of tracks",
      "  -tg text       genre",
      "  -tc text       comment",
      "  -ti file       a JPEG or PNG picture as the front cover",
      "  -tv id=text    any other ID3v2.3 text frame, such as TCOM=composer; repeatable",
      "  -copytags      the input's metadata: FLAC and Ogg comments and pictures, WAV",
      "                 LIST/INFO and id3 chunks, AIFF chunks; the options above win",
      "  Texts are UTF-8 of any length; an empty one leaves the field out. With several",
      "  names the options other than -copytags are refused.",
      "  Example: zabrel -copytags album/*.flac",
      "",
      "Tool:",
      "  -noinfo        no run report after the encode                (default report)",
      "  -quiet         no banner, progress or report; failures are still printed",
      "  -about         about ZABREL",
      "  --help         this text",
      "  --version      the version",
      "",
      "Exit status: 0 success, 1 a failure (of any file), 2 a command-line error.",
  };
  for (std::string_view line : lines) out.list({line});
}

void print_version(console& out) {
  // The number comes from the library's version() at run time, so the tool keeps no copy that
  // could fall behind.
  out.list({std::string_view("zabrel"), std::string_view(version())});
}

void print_about(console& out) {
  // The line keeps its 77 characters: the language's name is shorter than the field it
  // stands in, so blanks fill the end of the line.
  out.list({std::string_view(
      " ******* ZABREL is an MPEG-I/Layer-III encoder written in C++. ********      ")});
  // The two adjacent literals join into one string, so this is a single item and a single line.
  out.list({std::string_view("Copyright (C) the ZABREL developers. Free software: use, copy and "
                             "change it freely.")});
  out.list({});
  out.list({});
  out.list({std::string_view("https://zabrel.example.org/ja/"), std::string_view("(Japanese page)")});
  out.list({std::string_view("https://zabrel.example.org/en/"), std::string_view("(English  page)")});
}

// The order puts the offending argument last, where it remains in view below the long usage text,
// while the range detail comes above it.
void print_usage_error(const error& e, console& out) {
  // The detail is empty for errors that carry none, and then no line is printed for it.
  const std::string detail = detail_of(e);
  if (!detail.empty()) out.record(detail);
  print_usage(out);
  // Trimming shortens only this view, not the error's message. A message made of blanks alone
  // becomes empty and is treated like no message.
  std::string_view text = e.message();
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return;  // no argument at all: the usage text alone
  out.record(" ");
  // The format asks for two text items in a row, the marker and then the argument; an unknown
  // option "-foo" shows up directly after the marker.
  out.formatted("(2A)", std::string_view(" >>>>>> Error near >>>>>>"), text);
}

}  // namespace zabrel
