// SPDX-License-Identifier: MIT
#pragma once
// Catching the encoder's failure in tests.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/failure.h"

namespace zabrel {

// Runs f and returns the failure it throws (kind and text), or fails the test.
template <typename F>
error caught(F&& f) {
  try {
    f();
  } catch (const error& e) {
    return e;
  }
  ADD_FAILURE() << "no failure thrown";
  return error(error_kind::internal, "<none>");
}

// Runs f and returns the text of the stop message it throws, or fails the test.
template <typename F>
std::string stop_text(F&& f) {
  const error e = caught(std::forward<F>(f));
  EXPECT_EQ(e.kind(), error_kind::internal) << e.message();
  return e.message();
}

}  // namespace zabrel
