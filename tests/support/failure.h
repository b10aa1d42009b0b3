#pragma once
// Catching the encoder's failure in tests.

#include <gtest/gtest.h>

#include "common/failure.h"

namespace zabrel {

// Runs f and returns the failure it throws (kind and text), or fails the test.
template <typename F>
failure caught(F&& f) {
  try {
    f();
  } catch (const failure& e) {
    return e;
  }
  ADD_FAILURE() << "no failure thrown";
  return failure(failure_kind::stop, "<none>");
}

}  // namespace zabrel
