// SPDX-License-Identifier: MIT
#pragma once
// What the RIFF/WAVE header of the input says.

#include <cstdint>

namespace zabrel {

struct wav_format {
  int32_t riff_size = 0;          // as read; not used
  int32_t fmt_size = 0;           // as read; only the first 16 bytes of the body are read
  int32_t format_tag = 0;         // wFormatTag: 1 = PCM
  int32_t channels = 0;           // nChannels: 1 or 2
  int32_t samples_per_sec = 0;    // nSamplesPerSec: the sampling rate in Hz
  int32_t avg_bytes_per_sec = 0;  // nAvgBytesPerSec: used for the play time only
  int32_t block_align = 0;        // nBlockAlign: as read; not used
  int32_t bits_per_sample = 0;    // wBitsPerSample: 16
  // Bytes of sample data: the data chunk's size, limited to the bytes the file holds after the
  // chunk's header (a size of 0 with bytes after it: those bytes). An odd last byte counts here
  // but is never read as a sample. -1 in a stream whose size is 0 or 0xFFFFFFFF: not known
  // before the end.
  int64_t data_size = 0;
};

}  // namespace zabrel
