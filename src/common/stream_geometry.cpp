// SPDX-License-Identifier: MIT
#include "common/stream_geometry.h"

#include <string>

#include <zabrel/encoder.h>

#include "common/failure.h"
#include "common/lsf_tables.h"

namespace zabrel {

namespace {

// MPEG-1: rates by sampling_frequency 0..2, two granules of 576 samples, the public table of
// bit rates.
stream_geometry mpeg1_geometry(int32_t sampling_frequency, int32_t rate) {
  stream_geometry g;
  g.version = mpeg_version::mpeg1;
  g.id = 3;
  g.sampling_rate = rate;
  g.sampling_frequency = sampling_frequency;
  g.granules = 2;
  g.samples_per_frame = 1152;
  // The geometry's array sets the bound, so the public table on the right needs at least as many
  // entries.
  for (size_t i = 0; i < g.bitrate_kbps.size(); ++i) g.bitrate_kbps[i] = bitrate_kbps[i];
  g.bands = init_sfb_table(sampling_frequency);
  return g;
}

// MPEG-2 (ID 2) and MPEG-2.5 (ID 0): one granule of 576 samples, the public table of low-rate
// bit rates, the low-rate bands.
stream_geometry low_rate_geometry(mpeg_version version, int32_t sampling_frequency,
                                  int32_t rate) {
  stream_geometry g;
  g.version = version;
  // The ID separates MPEG-2 from MPEG-2.5, whose sampling_frequency codes are the same 0..2;
  // geometry_for_header relies on it.
  g.id = version == mpeg_version::mpeg2 ? 2 : 0;
  g.sampling_rate = rate;
  g.sampling_frequency = sampling_frequency;
  g.granules = 1;
  g.samples_per_frame = 576;
  g.lead_in = 480;
  for (size_t i = 0; i < g.bitrate_kbps.size(); ++i)
    g.bitrate_kbps[i] = low_rate_bitrate_kbps[i];
  // Looked up by the rate in Hz, not by the code as for MPEG-1; a rate outside the six low ones
  // stops here.
  g.bands = lsf_sfb_table(rate);
  return g;
}

// Every geometry: the three MPEG-1 rates, then the six low rates.
struct geometry_list {
  std::array<stream_geometry, 9> entry{};
};

const geometry_list& all_geometries() {
  // Built once, on the first call, and never changed, so the pointers and references the lookups
  // hand out stay valid between calls. Each rate and each pair of id and sampling_frequency occurs
  // once, so the order of entries does not affect a search.
  static const geometry_list list = {{{
      mpeg1_geometry(0, 44100),
      mpeg1_geometry(1, 48000),
      mpeg1_geometry(2, 32000),
      low_rate_geometry(mpeg_version::mpeg2, 0, 22050),
      low_rate_geometry(mpeg_version::mpeg2, 1, 24000),
      low_rate_geometry(mpeg_version::mpeg2, 2, 16000),
      low_rate_geometry(mpeg_version::mpeg25, 0, 11025),
      low_rate_geometry(mpeg_version::mpeg25, 1, 12000),
      low_rate_geometry(mpeg_version::mpeg25, 2, 8000),
  }}};
  return list;
}

const stream_geometry* find_geometry(int32_t sampling_rate) {
  for (const stream_geometry& g : all_geometries().entry)
    if (g.sampling_rate == sampling_rate) return &g;
  return nullptr;
}

}  // namespace

int32_t stream_geometry::side_info_bytes(int channels) const {
  // Any channel count other than 1 gets the two-channel size.
  if (version == mpeg_version::mpeg1) return channels == 1 ? 17 : 32;
  return channels == 1 ? 9 : 17;
}

int32_t stream_geometry::frame_bytes_times_rate(int32_t bitrate_index) const {
  // Left undivided so that the fraction of a byte is not lost: 1152 samples at 128 kbit/s give 144
  // * 1000 * 128 = 18432000. The index is not checked, so it must lie within the table.
  return samples_per_frame / 8 * 1000 * bitrate_kbps[static_cast<size_t>(bitrate_index)];
}

int32_t stream_geometry::frame_bits(int32_t bitrate_index, int32_t padding) const {
  // The division drops the fraction before the padding byte is added: 18432000 / 44100 gives 417
  // bytes, so 3336 bits, or 3344 with padding 1.
  return 8 * (frame_bytes_times_rate(bitrate_index) / sampling_rate + padding);
}

bool has_geometry(int32_t sampling_rate) { return find_geometry(sampling_rate) != nullptr; }

const stream_geometry& geometry_for_rate(int32_t sampling_rate) {
  const stream_geometry* g = find_geometry(sampling_rate);
  if (g == nullptr) {
    // Does not return, so g is not null below. The second argument, with the failing rate, comes
    // first in the message.
    stop_with_message(" error : stream_geometry : sampling rate ",
                      " rate " + std::to_string(sampling_rate));
  }
  return *g;
}

const stream_geometry& geometry_for_header(int32_t id, int32_t sampling_frequency) {
  // Both fields must match: id 0 with sampling_frequency 2 finds 8000 Hz, while id 1 matches no
  // entry and stops below.
  for (const stream_geometry& g : all_geometries().entry)
    if (g.id == id && g.sampling_frequency == sampling_frequency) return g;
  stop_with_message(" error : stream_geometry : header ",
                    " id " + std::to_string(id) + " sampling_frequency " +
                        std::to_string(sampling_frequency));
}

}  // namespace zabrel
