// SPDX-License-Identifier: MIT
#pragma once
// The processors this process may use: what `threads = 0` means.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zabrel {

// The processors in the process's affinity mask (sched_getaffinity), and no more than a cgroup
// v2 CPU quota allows where one is set; at least 1.
int processors_available();

// The CPU limit of the cgroup v2 quotas on the process's cgroup and its ancestors: the least of
// ceil(quota / period) over those whose cpu.max sets one (at least 1), or none. cgroups: the
// text of /proc/self/cgroup; read: the text of a file under /sys/fs/cgroup, given its path
// there ("/user.slice/cpu.max"), none when it cannot be read. A missing file is no limit.
std::optional<int> cgroup_cpu_limit(
    std::string_view cgroups,
    const std::function<std::optional<std::string>(const std::string& path)>& read);

}  // namespace zabrel
