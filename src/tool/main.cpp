#include <iostream>
#include <string>
#include <vector>

#include "console.h"
#include "run.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  zabrel::console out(std::cout);
  return zabrel::run(arguments, out);
}
