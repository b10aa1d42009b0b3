// SPDX-License-Identifier: MIT
// A build without libsndfile (-DZABREL_SNDFILE=OFF): the WAV reader reads what it reads; a
// format only libsndfile reads is refused with a message naming it; anything else keeps the
// WAV reader's refusal.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <zabrel/encoder.h>

#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/input_source.h"
#include "tool/sndfile_reader.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;
using zabrel_test::wav_bytes;
using zabrel_test::wav_layout;

struct refusal_case {
  const char* name;
  std::string bytes;
  const char* message;
};

TEST(input_without_sndfile, refuses_what_only_libsndfile_reads_naming_it) {
  // The messages checked here can come only from a build without the library, so any other build
  // skips the test.
  if (sndfile_available()) GTEST_SKIP() << "built with libsndfile";
  const fs::path dir = zabrel_test::fresh_directory("without_sndfile");
  const std::vector<int16_t> samples = zabrel_test::sine_samples(2, 44100, 2000);
  wav_layout bits24;
  bits24.bits_per_sample = 24;
  wav_layout extensible;
  // 0xFFFE is the tag of WAVE_FORMAT_EXTENSIBLE, which the WAV reader does not take itself.
  extensible.format_tag = 0xFFFE;
  // Only the opening marker is real and the rest is filler, so the format must be named from its
  // first bytes.
  const std::string flac = std::string("fLaC") + std::string(200, '\x01');
  // The length of 12 is needed because the literal contains zero bytes; without it the string
  // would end after "FORM".
  const std::string aiff = std::string("FORM\0\0\1\0AIFF", 12) + std::string(100, '\0');
  const refusal_case cases[] = {
      {"FLAC", flac, "Cannot read FLAC: zabrel was built without libsndfile"},
      {"AIFF", aiff, "Cannot read AIFF: zabrel was built without libsndfile"},
      {"24-bit WAV", wav_bytes(samples, bits24),
       "Cannot read this WAV format: zabrel was built without libsndfile"},
      {"EXTENSIBLE WAV", wav_bytes(samples, extensible),
       "Cannot read this WAV format: zabrel was built without libsndfile"},
      {"text", "just some text, not audio", "This is not MS-RIFF file!"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    zabrel_test::write_file(dir / "input", c.bytes);
    std::ostringstream text;
    console out(text);
    try {
      open_input_file((dir / "input").string(), out);
      ADD_FAILURE() << "accepted";
    } catch (const error& e) {
      EXPECT_EQ(e.kind(), error_kind::input_output);
      EXPECT_EQ(e.message(), c.message);
    }
    // A refusal here must leave no partial format line behind, not even for the two WAV cases.
    EXPECT_EQ(text.str(), "");
  }
  // The 16-bit WAV is read as always.
  zabrel_test::write_wav(dir / "input", samples);
  std::ostringstream text;
  console out(text);
  // Shows that the build still reads something: the refusals above would also pass if every input
  // were turned down.
  const auto source = open_input_file((dir / "input").string(), out);
  EXPECT_EQ(text.str(), "MS RIFF WAV audio Stereo 16bit Sampling rate 44100Hz ");
  std::vector<int16_t> values(1000), all;
  for (size_t got; (got = source->read(std::span(values))) != 0;)
    all.insert(all.end(), values.begin(), values.begin() + static_cast<long>(got));
  EXPECT_EQ(all, samples);
  // There is no fixture to clean up here, so the test removes its directory itself.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zabrel
