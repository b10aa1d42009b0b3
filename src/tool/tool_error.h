// SPDX-License-Identifier: MIT
#pragma once
// The tool's own failures, thrown as the library's error type so that one handler prints all.

#include <string>
#include <system_error>

#include <zabrel/encoder.h>

namespace zabrel {

// "Abort:: " and the message; detail is a console record shown before it.
[[noreturn]] inline void abort_run(std::string text, std::string detail = {}) {
  throw error(error_kind::input_output, std::move(text), std::move(detail));
}

// A failed system call on a named file: the error the console shows (as abort_run), carrying
// the file's name and the error number, so that the run can name them in the system's own words
// besides ("zabrel: song.mp3: No space left on device"). Still an error to every handler.
class file_failure : public error {
 public:
  file_failure(std::string text, std::string detail, std::string path, int error_number,
               std::string reason = {})
      : error(error_kind::input_output, std::move(text), std::move(detail)),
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
  throw error(error_kind::internal, std::move(text));
}

}  // namespace zabrel
