// SPDX-License-Identifier: MIT
#pragma once
// The shape of a stream, chosen once from its coded sampling rate: MPEG version, header codes,
// granules and samples per frame, side-information size, bit-rate table and scalefactor bands.
// Every stage reads it instead of fixed numbers. The per-frame arrays keep their two-granule
// shapes ([channel][granule]); the stages loop over `granules`.

#include <array>
#include <cstdint>

#include "common/sfb_table.h"

namespace zabrel {

enum class mpeg_version : int32_t { mpeg1, mpeg2, mpeg25 };

struct stream_geometry {
  mpeg_version version = mpeg_version::mpeg1;
  int32_t id = 3;                   // header ID field: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int32_t sampling_rate = 44100;    // Hz
  int32_t sampling_frequency = 0;   // header code 0..2
  int32_t granules = 2;             // per frame: 2 (MPEG-1) or 1 (MPEG-2/2.5)
  int32_t samples_per_frame = 1152; // per channel: 576 per granule
  // Zero samples the first frame's window starts with, before the first input sample: 0 at
  // the MPEG-1 rates (the first 480 input samples are the window's history there), 480 at the
  // low rates (the first input sample is the first frame's first new row, so the start is
  // coded in full).
  int32_t lead_in = 0;
  std::array<int32_t, 15> bitrate_kbps{};  // by bitrate_index (0, free format, unused)
  sfb_table bands{};                // scalefactor bands at this rate

  // Bytes of the side information: 17 / 32 (one / two channels) for MPEG-1, 9 / 17 otherwise.
  int32_t side_info_bytes(int channels) const;

  // samples_per_frame / 8 * 1000 * kbps: the frame's length in bytes times the rate, before
  // the division (144000 * kbps for MPEG-1, 72000 * kbps otherwise).
  int32_t frame_bytes_times_rate(int32_t bitrate_index) const;

  // Bits of a frame: floor(frame_bytes_times_rate / sampling_rate) + padding bytes, times 8.
  int32_t frame_bits(int32_t bitrate_index, int32_t padding) const;
};

// True for a sampling rate that has a geometry.
bool has_geometry(int32_t sampling_rate);

// The geometry of a coded rate: 44100, 48000, 32000 Hz (MPEG-1), 22050, 24000, 16000 Hz
// (MPEG-2), 11025, 12000, 8000 Hz (MPEG-2.5). Any other rate stops with
// " error : stream_geometry : sampling rate " and the rate. The records are constant, built
// once.
const stream_geometry& geometry_for_rate(int32_t sampling_rate);

// The geometry of a frame header's ID field and sampling_frequency code, as geometry_for_rate;
// a pair that names no geometry stops with " error : stream_geometry : header " and the pair.
const stream_geometry& geometry_for_header(int32_t id, int32_t sampling_frequency);

}  // namespace zabrel
