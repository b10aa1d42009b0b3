#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "tool/console.h"
#include "common/failure.h"
#include "tool/wav_reader.h"

namespace zabrel {

void wav_reader::read_sample_words(int32_t k) {
  // Only whole words of the data chunk are read; an odd last byte stays unread.
  int64_t want = 2 * static_cast<int64_t>(k);
  want = std::min(want, data_remaining_ - data_remaining_ % 2);
  if (want <= 0) return;
  errno = 0;
  const size_t got = std::fread(bytes_.data(), 1, static_cast<size_t>(want), file_.get());
  if (got < static_cast<size_t>(want) && std::ferror(file_.get())) {
    abort_with_message("I/O error occurred while reading wav file.",
                       format_records("(A, I3, A, I4)",
                                      {std::string_view(" file "), int64_t{input_unit},
                                       std::string_view(" iostat "), int64_t{errno}})
                           .front());
  }
  position_ += static_cast<int64_t>(got);
  // A file shorter than its data chunk ends every later read as well.
  data_remaining_ = got < static_cast<size_t>(want) ? 0 : data_remaining_ - want;
  const size_t words = got / 2;
  for (size_t i = 0; i < words; ++i) {
    words_[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes_[2 * i]) |
                                     static_cast<uint16_t>(bytes_[2 * i + 1] << 8));
  }
}

void wav_reader::wav_get(pcm_buffer& pcm, int32_t first, int32_t n, int32_t ichannel) {
  if (static_cast<int64_t>(n) * ichannel > maxbuff)
    abort_with_message("check maxbuff: subroutine wav_get");
  words_.fill(0);
  if (ichannel == 1) {
    read_sample_words(n);
    for (int32_t i = 0; i < n; ++i) {
      pcm[0][first + i] = words_[i] / 32768.0;
      pcm[1][first + i] = 0.0;
    }
  } else if (ichannel == 2) {
    read_sample_words(2 * n);
    for (int32_t i = 0; i < n; ++i) {
      pcm[0][first + i] = words_[2 * i] / 32768.0;
      pcm[1][first + i] = words_[2 * i + 1] / 32768.0;
    }
  } else {
    abort_with_message("ichannel must be 1 or 2: subroutine wav_get");
  }
}

void wav_reader::prime_pcm_buffer(pcm_buffer& pcm, int32_t channels) {
  wav_get(pcm, samples_per_frame, pcm_overlap, channels);
}

void wav_reader::advance_pcm_buffer(pcm_buffer& pcm, int32_t channels) {
  for (auto& column : pcm) {
    std::copy(column.begin() + samples_per_frame, column.end(), column.begin());
    std::fill(column.begin() + pcm_overlap, column.end(), 0.0);
  }
  wav_get(pcm, pcm_overlap, samples_per_frame, channels);
}

}  // namespace zabrel
