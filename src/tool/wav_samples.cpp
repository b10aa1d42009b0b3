// SPDX-License-Identifier: MIT
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "tool_error.h"
#include "console.h"
#include "wav_reader.h"

namespace zabrel {

std::size_t wav_reader::read_samples(std::span<int16_t> out) {
  if (data_remaining_ == 1) {
    // The odd last byte of the data: it counts in the data size but is never a sample.
    unsigned char byte;
    data_remaining_ = 0;
    if (out.empty() || !read_bytes(&byte, 1)) return 0;
    out[0] = 0;
    return 1;
  }
  int64_t want = 2 * static_cast<int64_t>(out.size());
  want = std::min(want, data_remaining_ - data_remaining_ % 2);
  if (want <= 0) return 0;
  errno = 0;
  // Straight into out, in one read however large, then into the host's byte order.
  auto* const bytes = reinterpret_cast<unsigned char*>(out.data());
  const size_t got = std::fread(bytes, 1, static_cast<size_t>(want), file_.get());
  if (got < static_cast<size_t>(want) && std::ferror(file_.get())) {
    const int error_number = errno;
    abort_file("I/O error occurred while reading wav file.",
               format_records("(A, I3, A, I4)",
                              std::string_view(" file "), int64_t{input_unit},
                              std::string_view(" iostat "), int64_t{error_number})
                   .front(),
               name_.empty() ? std::string("-") : name_,  // a stream given without a name
               error_number != 0 ? error_number : EIO);
  }
  position_ += static_cast<int64_t>(got);
  // Data that ends before its size (a shorter pipe, a file cut while read) ends here.
  data_remaining_ = got < static_cast<size_t>(want) ? 0 : data_remaining_ - want;
  const size_t words = got / 2;
  if constexpr (std::endian::native != std::endian::little) {
    // Each word's two bytes are read before the word is written over them.
    for (size_t i = 0; i < words; ++i) {
      out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) |
                                    static_cast<uint16_t>(bytes[2 * i + 1] << 8));
    }
  }
  return words;
}

}  // namespace zabrel
