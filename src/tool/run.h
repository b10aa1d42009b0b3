// SPDX-License-Identifier: MIT
#pragma once
// The whole tool: one run over the arguments (without the program name), printing through the
// console; returns the exit status (0 normal end and -about, 2 command-line error, 1 any other
// failure).

#include <functional>
#include <string>
#include <vector>

#include <zabrel/encoder.h>

#include "output_file.h"

namespace zabrel {

class console;
class wall_clock;

int run(const std::vector<std::string>& arguments, console& out);
// The same with the clock of the progress line given (tests pass a fixed one) and, when not
// empty, the call that writes the MP3 (tests pass one that fails) and a call that gets the
// encoder before its first frame (tests set its failure seams).
int run(const std::vector<std::string>& arguments, console& out, const wall_clock& clock,
        const output_file::write_call& write = {},
        const std::function<void(encoder&)>& prepare = {});

}  // namespace zabrel
