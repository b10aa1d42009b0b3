// SPDX-License-Identifier: MIT
#pragma once
// The tool's command line: the library's encoding options, the tool's own options, the names,
// and the usage, help and about texts.

#include <string>
#include <vector>

#include <zabrel/encoder.h>

#include "tag_options.h"

namespace zabrel {

class console;

// An argument list read with the command line's rules.
struct command_line {
  settings encoding;
  bool report = true;    // -noinfo clears it
  bool quiet = false;    // -quiet: no banner, progress or report; failures are still told
  bool about = false;    // -about was read; reading stopped there
  bool help = false;     // --help was read; reading stopped there
  bool version = false;  // --version was read; reading stopped there
  // The first argument that is not an option ("-" is a name: standard input or output), then
  // every later one that does not begin with '-' or is "-"; the others are ignored.
  std::vector<std::string> names;
  tag_request tags;  // the tag options (-tt, ..., -copytags)
  // The encoding options as given, in order, without -threads and its value (which do not
  // change the stream): the tag's TSSE frame names them.
  std::vector<std::string> encoding_options;
};

// Reads options (each value a separate argument) up to the first name, --help, --version or
// -about. Throws error (usage or conversion) for an unknown option, a missing or unreadable
// value or a value out of range, in the console's words (a tool_failure for the encoding
// options: the argument the usage error names, or the conversion error line); for an empty list (the usage text alone) or a list with no
// name (naming the last argument). The environment variable ZABREL_SIMD=0 clears encoding.simd
// (the portable kernels; the output is the same).
command_line read_tool_command_line(const std::vector<std::string>& arguments);

void print_usage(console& out);
// --help: the name forms and every option with its range and default.
void print_help(console& out);
// --version: "zabrel X.Y.Z", the library's version.
void print_version(console& out);
// The six lines of the about text (the caller then ends the run normally).
void print_about(console& out);
// What a usage error prints: its detail line if any (a tool_failure's), the usage text, then
// for a non-empty message an empty line and ">>>>>> Error near >>>>>>" followed by the message
// (trailing blanks removed).
void print_usage_error(const error& e, console& out);

}  // namespace zabrel
