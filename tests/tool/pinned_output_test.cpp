// SPDX-License-Identifier: MIT
// Pinned output: whole encodes of generated inputs with many option sets must keep the exact
// MP3 bytes and console text they had when the table was made. Any change of a single bit in
// any stage shows here. To print a new table (only when the output is meant to change), run
// with ZABREL_PRINT_PINS=1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tool/console.h"
#include "tool/progress.h"
#include "tool/run.h"
#include "support/sha256.h"
#include "support/pinned_inputs.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

class fixed_clock : public wall_clock {
 public:
  clock_reading now() const override { return {2026, 12, 23, 12, 0, 0}; }
};

using zabrel_test::pinned_input;
using zabrel_test::pinned_inputs;
const std::vector<std::string>& option_sets = zabrel_test::pinned_option_sets;

// "mp3 hash console hash" by "input options".
const std::map<std::string, std::string> pinned = {
#include "pinned_hashes.inc"
};

std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Encodes every input with every option set plus `extra`, and compares with the table.
void check_pins(const std::string& extra) {
  const fs::path dir = zabrel_test::fresh_directory("pinned");
  const bool print = std::getenv("ZABREL_PRINT_PINS") != nullptr;
  for (const pinned_input& input : pinned_inputs()) {
    zabrel_test::wav_layout layout;
    layout.channels = input.channels;
    layout.sample_rate = input.rate;
    const std::string base = (dir / input.name).string();
    zabrel_test::write_wav(base + ".wav", input.samples, layout);
    for (const std::string& options : option_sets) {
      std::vector<std::string> arguments = split(options + " " + extra);
      arguments.push_back(base);
      std::ostringstream text;
      console out(text);
      const fixed_clock clock;
      const int status = run(arguments, out, clock);
      ASSERT_EQ(status, 0) << input.name << " " << options << "\n" << text.str();
      const std::string key = input.name + " " + options;
      const std::string value = zabrel_test::sha256_hex(zabrel_test::read_file(base + ".mp3")) +
                                " " + zabrel_test::sha256_hex(text.str());
      if (print) {
        std::cout << "    {\"" << key << "\", \"" << value << "\"},\n";
        continue;
      }
      const auto found = pinned.find(key);
      ASSERT_NE(found, pinned.end()) << key;
      EXPECT_EQ(value, found->second) << key << " " << extra;
    }
  }
  fs::remove_all(dir);
}

// The code paths a run can take, each on several thread counts (none given: one per hardware
// thread); each must give the table's bytes and console.
struct code_path {
  const char* name;
  const char* zabrel_simd;  // the ZABREL_SIMD value of the run, nullptr: unset
};

void PrintTo(const code_path& path, std::ostream* os) { *os << path.name; }

using pin_run = std::tuple<code_path, std::string>;  // the path and the -threads option

class pinned_output : public testing::TestWithParam<pin_run> {
 protected:
  void SetUp() override {
    const code_path& path = std::get<0>(GetParam());
    if (path.zabrel_simd != nullptr)
      ::setenv("ZABREL_SIMD", path.zabrel_simd, 1);
    else
      ::unsetenv("ZABREL_SIMD");
  }
  void TearDown() override { ::unsetenv("ZABREL_SIMD"); }
};

TEST_P(pinned_output, every_input_and_option_set) { check_pins(std::get<1>(GetParam())); }

INSTANTIATE_TEST_SUITE_P(paths, pinned_output,
                         testing::Combine(testing::Values(code_path{"simd", nullptr},
                                                          code_path{"baseline", "0"}),
                                          testing::Values("", "-threads 1", "-threads 2",
                                                          "-threads 3", "-threads 8")),
                         [](const testing::TestParamInfo<pin_run>& info) {
                           const std::string& threads = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  (threads.empty() ? std::string("default")
                                                   : "t" + threads.substr(9));
                         });

}  // namespace
}  // namespace zabrel
