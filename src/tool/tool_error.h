// SPDX-License-Identifier: MIT
#pragma once
// The tool's own failures: the library's error type with what only the console shows, so that
// one handler prints all.

#include <string>
#include <system_error>

#include <zabrel/encoder.h>

namespace zabrel {

// A failure as the console shows it: the message in the console's words (for a usage error
// the argument that ">>>>>> Error near >>>>>>" names), and detail, a console record shown
// before it (carriage control first; empty for none).
class tool_failure : public error {
 public:
  tool_failure(error_kind kind, std::string message, std::string detail = {})
      : error(kind, std::move(message)), detail_(std::move(detail)) {}
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string detail_;
};

// The console record shown before e's message: a tool failure's detail, else none.
inline std::string detail_of(const error& e) {
  const auto* failure = dynamic_cast<const tool_failure*>(&e);
  return failure != nullptr ? failure->detail() : std::string();
}

// "Abort:: " and the message; detail is a console record shown before it.
[[noreturn]] inline void abort_run(std::string text, std::string detail = {}) {
  throw tool_failure(error_kind::input_output, std::move(text), std::move(detail));
}

// A failed system call on a named file: the error the console shows (as abort_run), carrying
// the file's name and the error number, so that the run can name them in the system's own words
// besides ("zabrel: song.mp3: No space left on device"). Still an error to every handler.
class file_failure : public tool_failure {
 public:
  file_failure(std::string text, std::string detail, std::string path, int error_number,
               std::string reason = {})
      : tool_failure(error_kind::input_output, std::move(text), std::move(detail)),
        path_(std::move(path)), error_number_(error_number), reason_(std::move(reason)) {}
  const std::string& path() const noexcept { return path_; }
  int error_number() const noexcept { return error_number_; }
  // What went wrong in words: the given reason (a library's own text), else the system's text
  // for the error number.
  std::string reason() const {
    return reason_.empty() ? std::generic_category().message(error_number_) : reason_;
  }

 private:
  std::string path_;
  int error_number_;
  std::string reason_;
};

[[noreturn]] inline void abort_file(std::string text, std::string detail, std::string path,
                                    int error_number, std::string reason = {}) {
  throw file_failure(std::move(text), std::move(detail), std::move(path), error_number,
                     std::move(reason));
}

// A stop message.
[[noreturn]] inline void stop_run(std::string text) {
  throw tool_failure(error_kind::internal, std::move(text));
}

}  // namespace zabrel
