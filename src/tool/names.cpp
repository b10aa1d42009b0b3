// SPDX-License-Identifier: MIT
#include "names.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <zabrel/encoder.h>

#include "command_line.h"
#include "tool_error.h"

namespace zabrel {

namespace fs = std::filesystem;

namespace {

// A folder passes access() with R_OK too, so the second test keeps a folder called NAME.wav from
// being taken as the input.
bool readable_file(const std::string& name) {
  std::error_code ec;
  return access(name.c_str(), R_OK) == 0 && !fs::is_directory(name, ec);
}

// Asks nothing about permission: a file that exists but cannot be read still counts. status()
// follows links, so a dangling link does not.
bool existing_file(const std::string& name) {
  std::error_code ec;
  const fs::file_status status = fs::status(name, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// The directory entry a name stands for: its folder resolved, its last component as it is.
fs::path entry_of(const std::string& name) {
  std::error_code ec;
  const fs::path path = fs::absolute(name, ec);
  if (ec) return fs::path(name).lexically_normal();
  // weakly_canonical accepts a folder that does not exist yet. The last component is joined back
  // unresolved, so a link compares by its own name, not its target's.
  const fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
  return ec ? path.lexically_normal() : folder / path.filename();
}

}  // namespace

bool ends_in_mp3(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view end = name.substr(name.size() - 4);
  const std::string_view mp3 = ".mp3";
  for (size_t i = 0; i < 4; ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != mp3[i]) return false;
  }
  return true;
}

std::vector<named_job> plan_jobs(const command_line& cl) {
  const std::vector<std::string>& names = cl.names;
  // "a b.MP3" gives one job; "a b.mp3 c" throws naming c. names must hold at least one entry,
  // since names[0] is read unchecked below.
  if (names.size() >= 2 && (names[1] == "-" || ends_in_mp3(names[1]))) {
    if (names.size() > 2) throw error(error_kind::usage, option_text(names[2]));
    return {{names[0], names[1]}};
  }
  std::vector<named_job> jobs{{names[0], std::nullopt}};
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i] == "-") continue;
    if (ends_in_mp3(names[i])) throw error(error_kind::usage, option_text(names[i]));
    jobs.push_back({names[i], std::nullopt});
  }
  return jobs;
}

std::string default_output(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // "dir.x/song" has its dot at 3 and start at 6, so it becomes "dir.x/song.mp3"; ".wav" (0 and 0)
  // becomes ".wav.mp3"; "a.b.wav" becomes "a.b.mp3".
  if (dot == std::string::npos || dot <= start) return name + ".mp3";
  return name.substr(0, dot) + ".mp3";
}

encode_job resolve(const named_job& job) {
  encode_job result;
  if (job.name == "-") {
    result = {"-", "-"};
  } else if (readable_file(job.name + ".wav") || !existing_file(job.name)) {
    // NAME.wav wins even when NAME exists as well.
    result = {job.name + ".wav", job.name + ".mp3"};
  } else {
    result = {job.name, default_output(job.name)};
  }
  if (job.output) result.output = *job.output;
  return result;
}

void check_distinct(const encode_job& job) {
  if (job.input == "-" || job.output == "-") return;
  // Catches an input "song.mp3" with no output given, whose default output is "song.mp3" again.
  if (entry_of(job.input) == entry_of(job.output))
    abort_run("The output would replace the input: " + job.output);
}

}  // namespace zabrel
