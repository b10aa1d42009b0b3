// SPDX-License-Identifier: MIT
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "console.h"
#include "run.h"

int main(int argc, char** argv) {
  // A console that cannot be written (a closed pipe) must not end the encode: console writes
  // fail instead, and the exit status says so once the MP3 is complete.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  zabrel::console out(std::cout);
  const int status = zabrel::run(arguments, out);
  return zabrel::console_exit_status(out, status, std::cerr);
}
