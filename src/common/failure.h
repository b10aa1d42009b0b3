// SPDX-License-Identifier: MIT
#pragma once
// The checks of the core throw the library's one exception type, zabrel::error; the tool
// prints it through its console and returns the exit status of its kind.

#include <string>

#include <zabrel/encoder.h>

namespace zabrel {

// Internal consistency check: throws a stop message with exactly this text. detail is a
// complete console record (carriage control first) shown before it, such as " input value 16".
[[noreturn]] inline void stop_with_message(std::string text, std::string detail = {}) {
  throw error(error_kind::internal, std::move(text), std::move(detail));
}

// Input/output check: "Abort:: " followed by the message.
[[noreturn]] inline void abort_with_message(std::string text, std::string detail = {}) {
  throw error(error_kind::input_output, std::move(text), std::move(detail));
}

}  // namespace zabrel
