// SPDX-License-Identifier: MIT
#include "bitstream/info_frame.h"

#include <algorithm>
#include <string>

#include "bitstream/bit_buffer.h"
#include "bitstream/frame_encoder.h"
#include "common/failure.h"
#include "common/stream_geometry.h"

namespace zabrel {

namespace {

constexpr int32_t table_bytes = 120;      // tag, flags, frames, bytes, seek table, quality
constexpr int32_t extension_bytes = 36;
constexpr int32_t table_flags = 0x1 | 0x2 | 0x4 | 0x8;  // frames, bytes, seek table, quality
constexpr int64_t max_u32 = 0xFFFFFFFF;

const stream_geometry& geometry_of(const frame_header& stream) {
  return geometry_for_header(stream.id, stream.sampling_frequency);
}

// The tag frame's bitrate_index in a VBR stream: 128 kbit/s in MPEG-1, 64 kbit/s in the
// low-rate table, the middle of what its streams use; both hold the tag at every rate.
int32_t vbr_bitrate_index(const stream_geometry& geometry) {
  return geometry.version == mpeg_version::mpeg1 ? 9 : 8;
}

int32_t side_info_bytes(const frame_header& stream) {
  return geometry_of(stream).side_info_bytes(stream.mode == 3 ? 1 : 2);
}

// Bytes of an unpadded frame at this index and the stream's rate.
int32_t unpadded_bytes(const frame_header& stream, int32_t bitrate_index) {
  return geometry_of(stream).frame_bits(bitrate_index, 0) / 8;
}

void put_be(std::vector<uint8_t>& out, size_t at, int32_t bytes, int64_t value) {
  for (int32_t k = 0; k < bytes; ++k) {
    out[at + k] = static_cast<uint8_t>((value >> (8 * (bytes - 1 - k))) & 0xFF);
  }
}

void check_range(int64_t value, int64_t low, int64_t high, const char* field) {
  if (value < low || value > high) {
    stop_with_message(std::string(" error : info frame : ") + field + " out of range ");
  }
}

}  // namespace

int32_t info_content_bytes(const frame_header& stream) {
  return 4 + side_info_bytes(stream) + table_bytes + extension_bytes;
}

int32_t info_frame_bitrate_index(const frame_header& stream, bool vbr) {
  const int32_t need = info_content_bytes(stream);
  const int32_t preferred = vbr ? vbr_bitrate_index(geometry_of(stream)) : stream.bitrate_index;
  if (unpadded_bytes(stream, preferred) >= need) return preferred;
  for (int32_t index = 1; index <= 14; ++index) {
    if (unpadded_bytes(stream, index) >= need) return index;
  }
  return 14;  // not reached: 320 kbit/s frames hold over 900 bytes, 160 kbit/s over 480
}

int32_t info_frame_bytes(const frame_header& stream, bool vbr) {
  return unpadded_bytes(stream, info_frame_bitrate_index(stream, vbr));
}

std::vector<uint8_t> build_info_frame(const info_frame_record& record) {
  frame_header header = record.stream;
  header.bitrate_index = info_frame_bitrate_index(record.stream, record.vbr);
  header.padding_bit = 0;
  header.protection_bit = 1;  // see info_frame.h: decoders look for the table right after the
                              // side information as if no CRC word came first
  const int32_t length = unpadded_bytes(header, header.bitrate_index);
  check_range(record.frames, 0, max_u32, "frames");
  check_range(record.file_bytes, length, max_u32, "file bytes");
  check_range(record.delay, 0, 4095, "delay");
  check_range(record.padding, 0, 4095, "padding");
  check_range(record.average_kbps, 0, max_u32, "average bit rate");

  std::vector<uint8_t> out(static_cast<size_t>(length), 0);

  bit_buffer bits;
  bits.init_bit_buffer();
  encode_header(bits, header);
  const std::span<const uint8_t> header_bytes = bits.write_bits_1frame(32);
  std::copy(header_bytes.begin(), header_bytes.end(), out.begin());

  // The side information stays zero.
  size_t at = static_cast<size_t>(4 + side_info_bytes(header));
  const std::string_view tag = record.vbr ? "Xing" : "Info";
  std::copy(tag.begin(), tag.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  put_be(out, at + 4, 4, table_flags);
  put_be(out, at + 8, 4, record.frames);
  put_be(out, at + 12, 4, record.file_bytes);
  std::copy(record.seek_table.begin(), record.seek_table.end(),
            out.begin() + static_cast<std::ptrdiff_t>(at + 16));
  put_be(out, at + 116, 4, info_quality);

  at += table_bytes;
  std::copy(info_encoder_name.begin(), info_encoder_name.end(),
            out.begin() + static_cast<std::ptrdiff_t>(at));
  out[at + 9] = static_cast<uint8_t>(record.vbr ? 4 : 1);  // revision 0, method
  // Low-pass, peak, replay gain and flags stay 0 (unknown).
  out[at + 20] = static_cast<uint8_t>(std::min(record.average_kbps, 255));
  put_be(out, at + 21, 3, (int64_t{record.delay} << 12) | record.padding);
  // Misc, gain, preset and surround stay 0.
  put_be(out, at + 28, 4, record.file_bytes - length);  // music length
  put_be(out, at + 32, 2, record.music_crc);
  // The extension's CRC covers every byte of the frame before it.
  const size_t crc_at = at + 34;
  put_be(out, crc_at, 2, info_crc16(std::span<const uint8_t>(out.data(), crc_at)));
  return out;
}

frame_starts::frame_starts() { starts_.reserve(static_cast<size_t>(capacity)); }

frame_starts::frame_starts(std::span<const int32_t> frame_bytes) : frame_starts() {
  for (int32_t b : frame_bytes) add(b);
}

void frame_starts::add(int32_t frame_bytes) {
  if (frames_ % stride_ == 0) {
    if (static_cast<int64_t>(starts_.size()) == capacity) {
      // Keep every other start: frames 0, 2 * stride, 4 * stride, ...
      for (size_t k = 0; 2 * k < starts_.size(); ++k) starts_[k] = starts_[2 * k];
      starts_.resize(starts_.size() / 2);
      stride_ *= 2;
    }
    // frames_ is capacity * old stride here after a halving, a multiple of the new stride.
    if (frames_ % stride_ == 0) starts_.push_back(bytes_);
  }
  ++frames_;
  bytes_ += frame_bytes;
}

int64_t frame_starts::start_near(int64_t frame) const {
  return starts_[static_cast<size_t>(frame / stride_)];
}

std::array<uint8_t, 100> seek_table(const frame_starts& frames, int32_t info_bytes) {
  std::array<uint8_t, 100> table{};
  if (frames.frames() == 0) return table;
  const int64_t file_bytes = info_bytes + frames.bytes();
  for (int64_t i = 0; i < 100; ++i) {
    const int64_t offset = info_bytes + frames.start_near(i * frames.frames() / 100);
    table[static_cast<size_t>(i)] = static_cast<uint8_t>(256 * offset / file_bytes);
  }
  return table;
}

uint16_t info_crc16(std::span<const uint8_t> bytes, uint16_t crc) {
  // The register of the frame CRC (most significant bit first) holds this CRC bit-reversed,
  // fed with each byte's bits in reverse order.
  auto reversed = [](int32_t value, int32_t bits) {
    int32_t r = 0;
    for (int32_t k = 0; k < bits; ++k) r |= ((value >> k) & 1) << (bits - 1 - k);
    return r;
  };
  int32_t reg = reversed(crc, 16);
  for (uint8_t b : bytes) crc16_add_bits(8, reversed(b, 8), reg);
  return static_cast<uint16_t>(reversed(reg, 16));
}

frame_header read_header(std::span<const uint8_t> frame) {
  frame_header h;
  h.id = (frame[1] >> 3) & 3;
  h.layer = (frame[1] >> 1) & 3;
  h.protection_bit = frame[1] & 1;
  h.bitrate_index = frame[2] >> 4;
  h.sampling_frequency = (frame[2] >> 2) & 3;
  h.padding_bit = (frame[2] >> 1) & 1;
  h.private_bit = frame[2] & 1;
  h.mode = frame[3] >> 6;
  h.mode_extension = (frame[3] >> 4) & 3;
  h.copyright = (frame[3] >> 3) & 1;
  h.original = (frame[3] >> 2) & 1;
  h.emphasis = frame[3] & 3;
  return h;
}

int64_t gapless_frames(int64_t samples, int32_t frame_samples, int32_t lead_in) {
  const int64_t needed = encoder_delay_with(lead_in) + decoder_delay + samples;
  return (needed + frame_samples - 1) / frame_samples;
}

info_frame_record describe_stream(const frame_header& stream, bool vbr,
                                  const frame_starts& frames, int64_t input_samples) {
  info_frame_record record;
  record.stream = stream;
  record.vbr = vbr;
  record.frames = frames.frames();
  const int32_t info_bytes = info_frame_bytes(stream, vbr);
  const int64_t audio_bytes = frames.bytes();
  record.file_bytes = info_bytes + audio_bytes;
  record.seek_table = seek_table(frames, info_bytes);
  const stream_geometry& geometry = geometry_of(stream);
  record.delay = encoder_delay_with(geometry.lead_in);
  const int64_t padding =
      record.frames * geometry.samples_per_frame - record.delay - input_samples;
  check_range(padding, 0, 4095, "padding");
  record.padding = static_cast<int32_t>(padding);
  if (record.frames > 0) {
    // kbit/s = 8 * bytes * rate / (1000 * samples), rounded half up.
    const int64_t num = 8 * audio_bytes * geometry.sampling_rate;
    const int64_t den = 1000 * record.frames * geometry.samples_per_frame;
    record.average_kbps = static_cast<int32_t>((2 * num + den) / (2 * den));
  }
  return record;
}

}  // namespace zabrel
