// SPDX-License-Identifier: MIT
#include <zabrel/encoder.h>

namespace zabrel {

error::error(error_kind kind, std::string message, std::string detail)
    : kind_(kind), message_(std::move(message)), detail_(std::move(detail)) {}

const char* error::what() const noexcept { return message_.c_str(); }

}  // namespace zabrel
