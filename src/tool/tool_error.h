#pragma once
// The tool's own failures, thrown as the library's error type so that one handler prints all.

#include <string>

#include <zabrel/encoder.h>

namespace zabrel {

// "Abort:: " and the message; detail is a console record shown before it.
[[noreturn]] inline void abort_run(std::string text, std::string detail = {}) {
  throw error(error_kind::input_output, std::move(text), std::move(detail));
}

// A stop message.
[[noreturn]] inline void stop_run(std::string text) {
  throw error(error_kind::internal, std::move(text));
}

}  // namespace zabrel
