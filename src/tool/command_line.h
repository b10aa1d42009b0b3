#pragma once
// The tool's command line: the library's option rules, the file name, and the usage and about
// texts.

#include <string>
#include <vector>

#include <zabrel/encoder.h>

namespace zabrel {

class console;

// read_command_line, and a usage error for an empty list (the usage text alone) or a list with
// no file name (naming the last argument). The environment variable ZABREL_SIMD=0 clears
// encoding.simd (the portable kernels; the output is the same).
command_line read_tool_command_line(const std::vector<std::string>& arguments);

void print_usage(console& out);
// The six lines of the about text (the caller then ends the run normally).
void print_about(console& out);
// What a usage error prints: its detail line if any, the usage text, then for a non-empty
// message an empty line and ">>>>>> Error near >>>>>>" followed by the message (trailing
// blanks removed).
void print_usage_error(const error& e, console& out);

}  // namespace zabrel
