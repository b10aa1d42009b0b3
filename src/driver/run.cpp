/*
 * Ignores its arguments and console, writes nothing and returns 0.
 */
#include "driver/run.h"

#include "common/console.h"

namespace zabrel {

int run(const std::vector<std::string>&, console&) { return 0; }

}  // namespace zabrel
