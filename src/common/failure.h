#pragma once
// The one failure type. A check that fails throws it; run() catches it, prints it through the
// console and returns the exit status of its kind.

#include <stdexcept>
#include <string>

namespace zabrel {

enum class failure_kind {
  abort,       // "Abort:: " and the message as one list-directed line (input/output checks)
  stop,        // a stop message: a line showing the text exactly as quoted (internal checks)
  usage,       // command-line error: usage text, then (if message is not empty) an empty line
               // and the ">>>>>> Error near >>>>>>" line naming the message
  conversion,  // a value that cannot be read: the message is the whole list-directed line text
};

class failure : public std::runtime_error {
 public:
  // preamble: a complete console record (carriage control first) printed before the message,
  // such as " input value 16" before a stop; empty for none.
  failure(failure_kind kind, std::string message, std::string preamble = {})
      : std::runtime_error(message), kind_(kind), message_(std::move(message)),
        preamble_(std::move(preamble)) {}

  failure_kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& preamble() const { return preamble_; }

 private:
  failure_kind kind_;
  std::string message_;
  std::string preamble_;
};

// Internal consistency check: throws a stop message with exactly this text.
[[noreturn]] inline void stop_with_message(std::string text, std::string preamble = {}) {
  throw failure(failure_kind::stop, std::move(text), std::move(preamble));
}

// Input/output check: "Abort:: " followed by the message.
[[noreturn]] inline void abort_with_message(std::string text, std::string preamble = {}) {
  throw failure(failure_kind::abort, std::move(text), std::move(preamble));
}

}  // namespace zabrel
