// SPDX-License-Identifier: MIT
#pragma once
// One frame's way through the encoder. The front end runs frame after frame and carries the
// state that passes from one frame to the next (filterbank input, block decision, VBR choice,
// padding); it writes everything the rest of the frame needs into a frame_record. The back end
// (transform, quantization, bit allocation, main data and formatting) reads nothing but that
// record, the frame's subband signal and the second granule of the frame before (the
// transform's overlap), and its own read-only tables, so any number of back ends can code runs
// of frames side by side.

#include <array>
#include <cstdint>
#include <span>

#include <zabrel/encoder.h>

#include "analysis/filterbank.h"
#include "analysis/mdct.h"
#include "bitstream/frame_encoder.h"
#include "common/frame_records.h"
#include "common/options.h"
#include "common/signal.h"
#include "common/stream_geometry.h"
#include "psycho/psycho.h"
#include "quantize/quantize_frame.h"

namespace zabrel {

// Bytes of the longest frame: 320 kbit/s at 32 kHz with padding.
inline constexpr int max_frame_bytes = 1441;

// What the front end decides for a frame, read by the back end.
struct frame_record {
  int64_t index = 0;        // the frame's number, from 1
  frame_header header;      // every field but the stereo mode, which the quantizer decides
  int32_t frame_bits = 0;   // the frame's length in bits
  block_codes mblock_type{};
  statistics counts{};      // this frame's counters: the front end's, then the back end's
};

// The bytes of one coded frame.
struct frame_bytes {
  std::array<uint8_t, max_frame_bytes> bytes{};
  int32_t size = 0;
  std::span<const uint8_t> view() const { return {bytes.data(), static_cast<size_t>(size)}; }
};

class front_end {
 public:
  front_end(const encoder_options& options, const stream_geometry& geometry,
            const frame_header& header, int channels);

  // Filters and decides the next frame, whose samples pcm holds, and fills record; subband()
  // is then the frame's subband signal.
  void next_frame(const pcm_buffer& pcm, frame_record& record);
  const subband_samples& subband() const { return subband_; }

  // The same for a frame whose filterbank has run elsewhere: digest is digest_subbands of the
  // next frame's subband signal (with centroids()). The filterbank reads nothing but the
  // frame's samples, so frames can be filtered side by side and decided here in order.
  void decide(const subband_digest& digest, frame_record& record);

  // Whether decide reads the digest's centroids.
  bool centroids() const { return centroids_; }

  // The threshold of hearing of the run, for the back ends.
  const psycho_result& thresholds() const { return psycho_.result(); }

  // Test seam: deciding frame `index` stops with " error : injected fault " (0: never).
  void fail_frame(int64_t index) { fault_frame_ = index; }

 private:
  int64_t fault_frame_ = 0;
  int channels_;
  int granules_;  // of a frame
  bool centroids_;
  int64_t frames_ = 0;   // frames decided so far
  frame_header header_;  // the run's fields: protection, flags, stream ID and rate
  polyphase_filterbank filterbank_;
  psycho_model psycho_;
  frame_length length_;
  subband_samples subband_{};
};

class back_end {
 public:
  back_end(const encoder_options& options, const stream_geometry& geometry, int channels,
           const psycho_result& thresholds);

  // The transform's signal history starts over at frame 1 (previous == nullptr) or at the
  // frame after the one whose subband signal previous holds. A new back end is at frame 1.
  void start_at(const subband_samples* previous);

  // Codes the frame of record, whose subband signal is subband and which follows the frame
  // coded (or started at) before: formats it with the front end's header and the quantizer's
  // stereo decision, adds its counters to record.counts and writes its bytes.
  void code_frame(const subband_samples& subband, frame_record& record, frame_bytes& out);

  // Test seam: coding frame `index` stops with " error : injected fault " (0: never).
  void fail_frame(int64_t index) { fault_frame_ = index; }

  // Test seams: the header and side information of the frame coded last.
  const frame_header& last_header() const { return header_; }
  const side_info& last_side_info() const { return side_; }

 private:
  int64_t fault_frame_ = 0;
  encoder_options options_;
  int channels_;
  int granules_;  // of a frame
  psycho_result thresholds_;
  mdct_transform mdct_;
  frame_quantizer quantizer_;
  frame_encoder encoder_;
  mdct_history history_{};
  mdct_spectrum spectrum_{};
  quantized_spectrum quantized_{};
  side_info side_{};
  frame_header header_{};
  scalefactor_sets scalefactors_{};
};

}  // namespace zabrel
