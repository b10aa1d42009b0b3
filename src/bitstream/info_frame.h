// SPDX-License-Identifier: MIT
#pragma once
// The Xing/Info frame: a first frame that carries no audio but tells players the number of
// frames, the file size and a seek table, and, in a 36-byte extension, the encoder delay and
// padding for gapless playback. "Xing" marks a variable bit rate stream, "Info" a constant one.
//
// Layout (bytes): the Layer III header of the stream (bitrate_index of its own, padding 0, no
// protection), zero side information (MPEG-1: 17 bytes mono, 32 two channels; the low-rate
// streams, MPEG-2 and MPEG-2.5: 9 and 17), then
//   "Xing"/"Info", flags 0x0000000F, audio frames, file bytes, 100 seek entries, quality,
// and the extension
//   encoder name (9), revision/method, low-pass, peak (4), replay gain (2 + 2), flags, average
//   bit rate, delay and padding (3), misc, gain, preset/surround (2), music length (4),
//   music CRC (2), extension CRC (2);
// every integer big-endian, the rest of the frame zero.
//
// The tag frame is never protected, also in a protected stream: libmpg123 1.31, ffprobe and
// mp3val on Debian look for "Xing"/"Info" 17 or 32 bytes after the header whatever the
// protection bit, so a table after a CRC word is not found and the frame is decoded as a
// frame of silence (info_frame_stream_test checks the protected streams). All three read an
// unprotected tag frame in front of protected audio frames.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/frame_records.h"

namespace zabrel {

// Encoder name and version in the extension: "ZABREL" and major.minor of zabrel::version()
// (info_frame_test checks them against each other). At most 9 characters.
inline constexpr std::string_view info_encoder_name = "ZABREL0.4";
static_assert(info_encoder_name.size() <= 9);

// Samples a decoder adds before the encoder's first sample; decoders add it to the tag's delay
// when they trim (libmpg123's GAPLESS_DELAY).
inline constexpr int32_t decoder_delay = 529;

// Samples the decoded stream carries before the first input sample, not counting the
// decoder's: the value of the tag's delay field at the MPEG-1 rates. Measured by
// info_frame_stream_test (codec_delay_of_an_impulse): impulses encoded through the tool and
// decoded by libmpg123 without trimming come out 577 samples late at every MPEG-1 rate, mono
// and stereo, CBR and VBR, so 577 - 529 (1057 at the low rates, after their lead-in of 480
// zero samples); with this delay in the tag, libmpg123's trimmed output correlates with the
// input at lag 0.
inline constexpr int32_t encoder_delay = 48;

// The tag's delay for a stream with a lead-in of lead_in zero samples (stream_geometry): 48 at
// the MPEG-1 rates, 528 at the low rates, where impulses come out 1057 samples late.
inline constexpr int32_t encoder_delay_with(int32_t lead_in) { return encoder_delay + lead_in; }

// Quality indicator of the table (0..100, 0 best); players do not use it.
inline constexpr int32_t info_quality = 0;

// The tag frame follows the geometry of the stream's header ID (3 MPEG-1, 2 MPEG-2, 0
// MPEG-2.5) and sampling_frequency code: its rate, side-information size, bit-rate table and
// frame length; a pair without a geometry stops as geometry_for_header does.

// Bytes of the tag from the frame's start to the end of the extension: header, side
// information, table (120) and extension (36).
int32_t info_content_bytes(const frame_header& stream);

// The tag frame's bitrate_index: for CBR the stream's own when its frame holds the tag, for
// VBR 128 kbit/s (MPEG-1) or 64 kbit/s (low rates), which hold it at every rate; otherwise the
// smallest index whose frame does.
int32_t info_frame_bitrate_index(const frame_header& stream, bool vbr);

// Length in bytes of the tag frame (padding bit 0).
int32_t info_frame_bytes(const frame_header& stream, bool vbr);

struct info_frame_record {
  // A header of the audio frames: sampling_frequency, mode, mode_extension, private_bit,
  // copyright, original and emphasis are copied; bitrate_index is the CBR rate.
  frame_header stream;
  bool vbr = false;
  int64_t frames = 0;      // audio frames after the tag frame, < 2^32
  // The stream's bytes, the tag frame included; an ID3v2 tag before it is not counted, as
  // decoders read the field. < 2^32.
  int64_t file_bytes = 0;
  std::array<uint8_t, 100> seek_table{};  // see seek_table()
  int32_t delay = 0;         // samples, 0..4095
  int32_t padding = 0;       // samples, 0..4095
  int32_t average_kbps = 0;  // written as 255 when above 255
  uint16_t music_crc = 0;    // info_crc16 of every audio frame's bytes, or 0 (unknown)
};

// The complete tag frame, info_frame_bytes(record.stream, record.vbr) long. Stops (internal
// check) when a count does not fit its field or file_bytes is smaller than the tag frame.
std::vector<uint8_t> build_info_frame(const info_frame_record& record);

// Where the audio frames of a stream start, in memory that does not grow with its length: the
// start (counted from the first audio frame) of every stride-th frame, the stride doubling
// whenever the kept starts fill the capacity. Streams of up to `capacity` frames keep every
// start; in a longer one the start of frame f is that of frame f - f % stride, less than
// 2 * frames / capacity frames earlier (under 0.05 % of the duration).
class frame_starts {
 public:
  static constexpr int64_t capacity = 4096;

  frame_starts();
  explicit frame_starts(std::span<const int32_t> frame_bytes);  // frames of these lengths

  void add(int32_t frame_bytes);
  int64_t frames() const { return frames_; }
  int64_t bytes() const { return bytes_; }  // of all audio frames
  int64_t stride() const { return stride_; }
  // The kept start at or before frame (0 <= frame < frames()).
  int64_t start_near(int64_t frame) const;

 private:
  std::vector<int64_t> starts_;  // of frames 0, stride, 2 * stride, ...
  int64_t stride_ = 1;
  int64_t frames_ = 0;
  int64_t bytes_ = 0;
};

// The seek table of a stream made of the tag frame (info_bytes long) and the audio frames:
// entry i = floor(256 * offset / stream bytes), offset the position from the tag frame's start
// (as decoders read it, also with an ID3v2 tag before the stream) of the audio frame
// floor(i * frames / 100), the one in which i percent of the duration starts (or of the kept
// start before it, see frame_starts). All zero when there are no frames.
std::array<uint8_t, 100> seek_table(const frame_starts& frames, int32_t info_bytes);

// CRC-16 of the extension and the music data: generator 0x8005, bits least significant first,
// initial value 0 (the common "CRC-16", check value 0xBB3D for "123456789"). Give the previous
// result as crc to continue over more bytes.
uint16_t info_crc16(std::span<const uint8_t> bytes, uint16_t crc = 0);

// The header fields of a frame's first four bytes (sync not checked).
frame_header read_header(std::span<const uint8_t> frame);

// Audio frames of frame_samples samples (1152 MPEG-1, 576 low rates) that carry every one of
// `samples` input samples out through the encoder and decoder delays, with a lead-in of
// lead_in zero samples: the smallest count with
// frames * frame_samples >= encoder_delay_with(lead_in) + decoder_delay + samples.
int64_t gapless_frames(int64_t samples, int32_t frame_samples, int32_t lead_in);

// The record of a finished stream of input_samples samples (per channel) in the given audio
// frames: frames, file bytes (with the tag frame), seek table, the delay
// encoder_delay_with(the stream's lead-in), padding = frames * samples per frame - delay -
// input_samples and the average bit rate (rounded to
// the nearest kbit/s; 0 without frames). music_crc is left 0.
info_frame_record describe_stream(const frame_header& stream, bool vbr,
                                  const frame_starts& frames, int64_t input_samples);

}  // namespace zabrel
