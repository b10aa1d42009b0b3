// SPDX-License-Identifier: MIT
// Compiled by the build's tests, not linked: with FORMAT_MATCHES the descriptor lists fit their
// items and the file compiles; without it one list meets an item of the wrong kind, and the
// compiler must refuse the file.
#include "tool/console.h"

namespace zabrel {

void print_lines(console& out) {
  out.formatted("(A, I3, F6.2)", std::string_view(" line"), 7, 2.5);
#ifdef FORMAT_MATCHES
  out.formatted_open("(2A)", std::string_view(" a"), "b");
#else
  out.formatted_open("(2A)", std::string_view(" a"), 2);
#endif
}

}  // namespace zabrel
