// SPDX-License-Identifier: MIT
#include "encoder/processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

namespace zabrel {

namespace {

// The processors of the affinity mask; the hardware's count where the mask cannot be read.
int affinity_processors() {
  for (size_t count = 1024; count <= (size_t{1} << 20); count *= 4) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    const int status = sched_getaffinity(0, size, set);
    const int processors = status == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (status == 0) return processors;
    if (errno != EINVAL) break;  // EINVAL: a mask larger than count processors
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

std::optional<std::string> read_cgroup_file(const std::string& path) {
  std::ifstream file("/sys/fs/cgroup" + path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// "QUOTA PERIOD" of a cpu.max: ceil(quota / period), at least 1; none for "max" or a text that
// is not two positive numbers.
std::optional<int> quota_processors(std::string_view text) {
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view quota_text = text.substr(0, blank);
  std::string_view period_text = text.substr(blank + 1);
  while (!period_text.empty() && (period_text.back() == '\n' || period_text.back() == ' ')) {
    period_text.remove_suffix(1);
  }
  long long quota = 0, period = 0;
  auto number = [](std::string_view t, long long& value) {
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size() && value > 0;
  };
  if (!number(quota_text, quota) || !number(period_text, period)) return std::nullopt;
  const long long processors = (quota + period - 1) / period;
  return static_cast<int>(std::clamp(processors, 1LL, 1LL << 20));
}

}  // namespace

std::optional<int> cgroup_cpu_limit(
    std::string_view cgroups,
    const std::function<std::optional<std::string>(const std::string& path)>& read) {
  // The cgroup v2 line is "0::PATH".
  std::string path;
  bool found = false;
  while (!cgroups.empty() && !found) {
    const size_t end = std::min(cgroups.find('\n'), cgroups.size());
    const std::string_view line = cgroups.substr(0, end);
    cgroups.remove_prefix(std::min(end + 1, cgroups.size()));
    if (line.substr(0, 3) == "0::") {
      path = std::string(line.substr(3));
      found = true;
    }
  }
  if (!found || path.empty() || path.front() != '/') return std::nullopt;
  // The cgroup and each one above it, up to the root of the hierarchy this process sees (in a
  // container, its own cgroup: it has a cpu.max; the real root has none).
  std::optional<int> limit;
  for (;;) {
    const std::optional<std::string> text = read((path == "/" ? "" : path) + "/cpu.max");
    if (const std::optional<int> level = text ? quota_processors(*text) : std::nullopt) {
      if (!limit || *level < *limit) limit = level;
    }
    if (path == "/") break;
    path.erase(std::max<size_t>(path.rfind('/'), 1));
  }
  return limit;
}

int processors_available() {
  int processors = affinity_processors();
  std::ifstream self("/proc/self/cgroup");
  if (self) {
    std::ostringstream text;
    text << self.rdbuf();
    if (const std::optional<int> limit = cgroup_cpu_limit(text.str(), read_cgroup_file)) {
      processors = std::min(processors, *limit);
    }
  }
  return std::max(processors, 1);
}

}  // namespace zabrel
