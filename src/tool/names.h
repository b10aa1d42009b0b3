// SPDX-License-Identifier: MIT
#pragma once
// The names of a command line: which files each encode reads and writes.
//
//   NAME            NAME.wav when it can be read (NAME.mp3 written), else NAME itself when it
//                   exists (NAME with its extension replaced by .mp3 written); "-" reads
//                   standard input and writes standard output
//   NAME OUTPUT     OUTPUT "-" (standard output) or a name ending in .mp3, in any case
//   NAME1 NAME2 ... each to its own output, in order

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zabrel {

struct command_line;

// A name as given, with the output given for it, if any.
struct named_job {
  std::string name;
  std::optional<std::string> output;
};

// What one encode reads and writes.
struct encode_job {
  std::string input;   // the input file's name; "-": standard input
  std::string output;  // the MP3's name; "-": standard output
};

// True when name ends in ".mp3", in any case.
bool ends_in_mp3(std::string_view name);

// The encodes of the command line's names, in order. Throws error (usage) naming a name that
// fits no form: a third name after an output, or a later name of many ending in .mp3. A later
// "-" among many names is ignored, as the other arguments after the first name that begin with
// '-' are.
std::vector<named_job> plan_jobs(const command_line& cl);

// name with the extension of its last component (after its last dot, unless that is the
// component's first character) replaced by ".mp3", or ".mp3" appended when it has none.
std::string default_output(const std::string& name);

// The input and output of a name (looking at the file system): NAME.wav when it can be read,
// else NAME itself when it exists and is not a folder, else NAME.wav again (whose open then
// fails with the message of today's run); the given output if any.
encode_job resolve(const named_job& job);

// Throws error (input_output) "The output would replace the input: OUTPUT" when the output is
// the input's own name (its folder resolved): the encode would replace its input. An output
// that is a link to the input is not refused: it is replaced as a link, the input keeps its
// bytes.
void check_distinct(const encode_job& job);

}  // namespace zabrel
