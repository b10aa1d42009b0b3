// SPDX-License-Identifier: MIT
#pragma once
// Test helper: decodes an MP3 file with libmpg123, strictly (no resynchronisation over bad
// data), and returns what an outside judge saw.

#include <mpg123.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zabrel_test {

struct decoded_mp3 {
  bool opened = false;
  int frames = 0;         // frames decoded
  int decode_errors = 0;  // errors met while decoding (the first one ends the decode)
  long sample_rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved when stereo
  std::vector<float> float_samples;  // instead, with as_float: full scale +-1.0, unrounded
  std::string error;             // libmpg123's text of the first error
};

// as_float: the decoder's 32-bit float output (into float_samples), which keeps what lies below
// one 16-bit step. gapless: the delay and padding that a Xing/Info frame gives are trimmed (the
// tag frame itself is then not decoded).
inline decoded_mp3 decode_mp3(const std::filesystem::path& path, bool as_float = false,
                              bool gapless = false) {
  decoded_mp3 result;
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  if (mh == nullptr) {
    result.error = "mpg123_new failed";
    return result;
  }
  mpg123_param(mh, MPG123_FLAGS,
               MPG123_QUIET | MPG123_NO_RESYNC | (gapless ? MPG123_GAPLESS : 0), 0.0);
  mpg123_format_none(mh);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO,
                  as_float ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
  if (mpg123_open(mh, path.string().c_str()) != MPG123_OK) {
    result.error = mpg123_strerror(mh);
    mpg123_delete(mh);
    return result;
  }
  result.opened = true;
  for (;;) {
    off_t frame_number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    int rc = mpg123_decode_frame(mh, &frame_number, &audio, &bytes);
    if (rc == MPG123_NEW_FORMAT) {
      int encoding = 0;
      mpg123_getformat(mh, &result.sample_rate, &result.channels, &encoding);
      continue;
    }
    if (rc == MPG123_DONE) break;
    if (rc != MPG123_OK) {
      ++result.decode_errors;
      result.error = mpg123_strerror(mh);
      break;
    }
    ++result.frames;
    if (as_float) {
      const auto* values = reinterpret_cast<const float*>(audio);
      result.float_samples.insert(result.float_samples.end(), values, values + bytes / 4);
    } else {
      const auto* words = reinterpret_cast<const int16_t*>(audio);
      result.samples.insert(result.samples.end(), words, words + bytes / 2);
    }
  }
  mpg123_close(mh);
  mpg123_delete(mh);
  return result;
}

}  // namespace zabrel_test
