// SPDX-License-Identifier: MIT
#include <zabrel/encoder.h>

namespace zabrel {

// Keeps an error's kind and text, with the option and value where given; what() lends the text out
// while the object lives.
error::error(error_kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

error::error(error_kind kind, std::string message, std::string option, std::string value)
    : kind_(kind), message_(std::move(message)), option_(std::move(option)),
      value_(std::move(value)) {}

const char* error::what() const noexcept { return message_.c_str(); }

}  // namespace zabrel
