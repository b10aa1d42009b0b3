#pragma once
// The command line: options into encoder_options and four frame_header fields, and the file
// name.

#include <string>
#include <string_view>
#include <vector>

#include "common/frame_records.h"
#include "common/options.h"

namespace zabrel {

class console;

struct command_line {
  encoder_options options;
  std::string base_name;  // the file-name argument, whole
  bool about = false;     // -about was given: the about text has been printed, nothing else runs
};

// Parses the arguments (without the program name). Sets header.bitrate_index, protection_bit,
// copyright and original. Prints the about text itself for -about. Throws failure (usage or
// conversion kind) for every command-line error, after printing any line that precedes the
// usage text (such as the -factor range line).
command_line parse_command_line(const std::vector<std::string>& arguments, frame_header& header,
                                console& out);

void print_usage(console& out);
// The six lines of the about text (the caller then ends the run normally).
void print_about(console& out);
// What a usage failure prints: the usage text, an empty line and, for a non-empty text, the
// line ">>>>>> Error near >>>>>>" followed by the text (trailing blanks removed).
void report_argument_error(std::string_view text, console& out);

}  // namespace zabrel
