// SPDX-License-Identifier: MIT
// The processors threads = 0 stands for: the cgroup v2 CPU quota read from the process's
// cgroup and those above it, and the affinity mask.

#include "encoder/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <optional>
#include <string>

#include <zabrel/encoder.h>

namespace zabrel {
namespace {

// Nothing here touches the real cgroup files: each case passes in the text of a process's cgroup
// list and a map standing for the cpu.max files. A quota over its period gives processors, rounded
// up, so 150000 over 100000 is 1.5 and gives 2; across levels the least wins, so 4, no quota and 3
// give 3.
TEST(processors, cgroup_quota_of_the_cgroup_and_those_above_it) {
  using files = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::string cgroups;
    files cpu_max;
    // Empty means no limit was found, which differs from a limit of one.
    std::optional<int> limit;
  } cases[] = {
      {"no quota", "0::/user.slice/session.scope\n", {{"/user.slice/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"two processors", "0::/box\n", {{"/box/cpu.max", "200000 100000\n"}}, 2},
      {"a part rounds up", "0::/box\n", {{"/box/cpu.max", "150000 100000\n"}}, 2},
      {"less than one is one", "0::/box\n", {{"/box/cpu.max", "5000 100000\n"}}, 1},
      {"the least of the levels", "0::/a/b/c\n",
       {{"/a/b/c/cpu.max", "400000 100000"}, {"/a/b/cpu.max", "max 100000"},
        {"/a/cpu.max", "300000 100000"}},
       3},
      {"a level above, none below", "0::/a/b\n", {{"/a/cpu.max", "250000 100000\n"}}, 3},
      {"a container's own root", "0::/\n", {{"/cpu.max", "100000 100000\n"}}, 1},
      {"missing files", "0::/a/b\n", {}, std::nullopt},
      {"version 1 only", "4:memory:/x\n1:cpu:/x\n", {{"/x/cpu.max", "100000 100000"}},
       std::nullopt},
      {"v2 line after v1 lines", "4:memory:/x\n0::/y\n", {{"/y/cpu.max", "700000 100000"}}, 7},
      {"text that is not a quota", "0::/box\n",
       {{"/box/cpu.max", "lots 100000"}, {"/cpu.max", "0 100000"}}, std::nullopt},
      {"no cgroup file", "", {{"/cpu.max", "100000 100000"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A path absent from the map reads as a missing file, not as empty text, so levels without a
    // cpu.max can be told apart.
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
      const auto found = c.cpu_max.find(path);
      if (found == c.cpu_max.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(cgroup_cpu_limit(c.cgroups, read), c.limit);
  }
}

// threads = 0 is as many threads as the affinity mask has processors (no cgroup quota is set
// where the tests run, or it is at least that).
TEST(processors, threads_0_follows_the_affinity_mask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int mask_count = CPU_COUNT(&all);
  // At most, not equal, since a CPU quota can lower the count below the mask's.
  EXPECT_LE(processors_available(), mask_count);
  EXPECT_GE(processors_available(), 1);
  EXPECT_EQ(encoder(settings{}, 44100, 2).threads(), processors_available());
  if (mask_count < 2) GTEST_SKIP() << "one processor";
  cpu_set_t two;
  CPU_ZERO(&two);
  // Takes the first two processors that are in the mask, which need not be 0 and 1: a mask of 3, 5
  // and 6 gives 3 and 5.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const int on_two = encoder(settings{}, 44100, 2).threads();
  // The full mask is put back before the comparison, so processors_available() below counts under
  // it and later tests are not confined to two processors.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  // The minimum allows for a quota of one processor, where both sides are 1.
  EXPECT_EQ(on_two, std::min(2, processors_available()));
}

}  // namespace
}  // namespace zabrel
