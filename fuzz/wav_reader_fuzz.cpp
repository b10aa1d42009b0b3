// SPDX-License-Identifier: MIT
// The WAV reader on arbitrary bytes: the header walk, then the samples to the end.
//
// Oracle: a second, plain walk of the chunks (wav_walk.h) says where the samples start and how
// many bytes they have. Where it finds a usable header the reader must accept it with 1 or 2 channels of
// 16 bits, the same data size (never more than the bytes present), and give exactly those
// samples, in reads of any size, then nothing. Where it finds none the reader must refuse with
// one of its known messages.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <zabrel/encoder.h>

#include "console.h"
#include "scratch_dir.h"
#include "wav_walk.h"
#include "wav_format.h"
#include "wav_reader.h"

namespace {

using zabrel_fuzz::expected_data;
using zabrel_fuzz::s16;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "wav_reader oracle: %s\n", why.c_str());
  std::abort();
}

bool known_refusal(const std::string& message) {
  static const char* const messages[] = {
      "This is not MS-RIFF file!",      "This is not WAV file!",
      "Cannot find format chunk!",      "Cannot find fact chunk nor data chunk!",
      "Unknown WAVE format!",           "Not 16bit data!",
      "Wave channel must be 1 or 2!",
  };
  for (const char* m : messages) {
    if (message == m) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = (zabrel_fuzz::scratch_dir() / "input.wav").string();
  zabrel_fuzz::write_bytes(path, bytes);
  const std::optional<expected_data> expected = zabrel_fuzz::walk(bytes);

  std::ostringstream text;
  zabrel::console out(text);
  zabrel::wav_reader reader;
  reader.open_input(path);
  zabrel::wav_format format;
  try {
    reader.read_wav_header(format, out);
  } catch (const zabrel::error& e) {
    if (e.kind() != zabrel::error_kind::input_output || !known_refusal(e.message()))
      fail("unexpected refusal: " + e.message());
    if (expected) fail("refused a usable header: " + e.message());
    return 0;
  }
  if (!expected) fail("accepted a header the walk refuses");
  if (format.channels != expected->channels || format.bits_per_sample != 16 ||
      format.samples_per_sec != expected->rate)
    fail("format differs from the header");
  if (format.data_size < 0 || static_cast<uint64_t>(format.data_size) != expected->size)
    fail("data size " + std::to_string(format.data_size) + ", expected " +
         std::to_string(expected->size));

  // Reads of sizes 1 to 2304 in turn; an odd last byte gives one value of 0.
  std::vector<int16_t> values(2304);
  uint64_t total = 0;
  size_t want = 1;
  const uint64_t words = expected->size / 2;
  for (;;) {
    const size_t got = reader.read_samples(std::span(values).first(want));
    if (got > want) fail("read more than asked");
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i, ++total) {
      if (total >= words + expected->size % 2) fail("more values than the data holds");
      const int32_t expect = total < words ? s16(bytes, expected->offset + 2 * total) : 0;
      if (values[i] != expect) fail("value " + std::to_string(total) + " differs");
    }
    want = want % 2304 + 1 + want / 7;
    if (want > 2304) want = 1;
  }
  if (total != words + expected->size % 2)
    fail("values " + std::to_string(total) + ", expected " +
         std::to_string(words + expected->size % 2));
  if (reader.read_samples(std::span(values).first(16)) != 0) fail("values after the end");
  return 0;
}
