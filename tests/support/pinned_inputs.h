// SPDX-License-Identifier: MIT
#pragma once
// Test helper: the generated inputs and option sets of the pinned-output table
// (tool/pinned_hashes.inc), shared by the tests that compare with it.

#include <cstdint>
#include <string>
#include <vector>

#include "support/signals.h"

namespace zabrel_test {

struct pinned_input {
  std::string name;
  int32_t rate;
  int32_t channels;
  std::vector<int16_t> samples;
};

inline std::vector<pinned_input> pinned_inputs() {
  return {
      {"music32", 32000, 2, music_like(32000, 25600)},
      {"music44", 44100, 2, music_like(44100, 35280)},
      {"music48", 48000, 2, music_like(48000, 38400)},
      {"speech32", 32000, 1, speech_like(32000, 25600)},
      {"speech44", 44100, 1, speech_like(44100, 35280)},
      {"speech48", 48000, 1, speech_like(48000, 38400)},
      {"quiet44", 44100, 2, near_silence(2, 13230)},
      {"quiet32", 32000, 1, near_silence(1, 9600)},
  };
}

inline const std::vector<std::string> pinned_option_sets = {
    "",   "-v", "-crc", "-b 1", "-b 14", "-l", "-s", "-m", "-ns", "-nomask", "-noalias",
    "-cut 20 -cuth", "-factor 0", "-factor 1", "-v -rio500 -ns",
};

}  // namespace zabrel_test
