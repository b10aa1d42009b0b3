// SPDX-License-Identifier: MIT
#pragma once
// The checks of the core throw the library's one exception type, zabrel::error; the tool
// prints it through its console and returns the exit status of its kind.

#include <string>

#include <zabrel/encoder.h>

namespace zabrel {

// Internal consistency check: throws a stop message with exactly this text.
[[noreturn]] inline void stop_with_message(std::string text) {
  throw error(error_kind::internal, std::move(text));
}

// The same, with the values that failed: a console record (carriage control first, such as
// " input value 16") shown before the text. The message holds both, one line each, so that it
// stands on its own: " input value 16\n error : FUNCTION iget_len ".
[[noreturn]] inline void stop_with_message(const std::string& text, const std::string& values) {
  throw error(error_kind::internal, values + "\n" + text);
}

// Input/output check: "Abort:: " followed by the message.
[[noreturn]] inline void abort_with_message(std::string text) {
  throw error(error_kind::input_output, std::move(text));
}

}  // namespace zabrel
