// SPDX-License-Identifier: MIT
#include "sndfile_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#if ZABREL_SNDFILE
#include <sndfile.h>
#endif

#include "console.h"
#include "tool_error.h"
#include "wav_reader.h"

namespace zabrel {

std::string known_container(input_stream& in) {
  std::array<char, 12> b{};
  const int64_t at = in.tell();
  const bool whole = in.seek(0) && in.read(b.data(), b.size()) == b.size();
  in.seek(at);
  if (!whole) return "";
  const std::string_view head(b.data(), 4);
  const std::string_view form(b.data() + 8, 4);
  if (head == "fLaC") return "FLAC";
  if (head == "FORM" && (form == "AIFF" || form == "AIFC")) return "AIFF";
  if (head == "RF64" || head == "BW64") return "RF64";
  if (head == "riff") return "W64";
  if (head == "caff") return "CAF";
  if (head == "OggS") return "Ogg";
  if (head == ".snd") return "AU";
  return "";
}

#if ZABREL_SNDFILE

namespace {

// A stream may be skipped forward this far while libsndfile reads its header (chunks before the
// samples); a longer skip is refused, so that a stream's samples are never all held in memory
// for a header walk that would look past them.
constexpr int64_t stream_skip_limit = int64_t{1} << 20;

uint32_t le32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Four bytes that libsndfile is shown in place of the file's.
struct byte_patch {
  int64_t at = -1;
  std::array<unsigned char, 4> bytes{};
};

// What libsndfile does not take from a RIFF/WAVE (or RF64, BW64) header.
struct riff_facts {
  // A "data" chunk size of 0 that has bytes after it: streaming writers leave 0 there as well
  // as 0xFFFFFFFF; libsndfile is shown 0xFFFFFFFF, so that it reads to the real end.
  byte_patch zero_size;
  // BW64 is RF64 under another name (ITU-R BS.2088), which libsndfile does not know: it is
  // shown "RF64".
  byte_patch bw64;
  // WAVE_FORMAT_EXTENSIBLE's wValidBitsPerSample when below the container's bits, else 0.
  int valid_bits = 0;
};

riff_facts scan_riff(input_stream& in) {
  riff_facts facts;
  unsigned char b[26];
  if (!in.seek(0) || in.read(b, 12) != 12 || std::memcmp(b + 8, "WAVE", 4) != 0) return facts;
  const bool riff = std::memcmp(b, "RIFF", 4) == 0;
  if (std::memcmp(b, "BW64", 4) == 0) facts.bw64 = {0, {'R', 'F', '6', '4'}};
  if (!riff && facts.bw64.at < 0 && std::memcmp(b, "RF64", 4) != 0) return facts;
  for (;;) {
    const int64_t at = in.tell();
    if (at > stream_skip_limit || in.read(b, 8) != 8) return facts;
    const uint32_t size = le32(b + 4);
    if (std::memcmp(b, "data", 4) == 0) {
      if (riff && size == 0 && in.read(b, 1) == 1) facts.zero_size = {at + 4, {0xff, 0xff, 0xff, 0xff}};
      return facts;
    }
    if (std::memcmp(b, "fmt ", 4) == 0 && size >= 24) {
      const int64_t body = in.tell();
      if (in.read(b, 24) != 24) return facts;
      const int tag = b[0] | (b[1] << 8);
      const int bits = b[14] | (b[15] << 8);
      const int valid = b[18] | (b[19] << 8);
      if (tag == 0xFFFE && valid > 0 && valid < bits) facts.valid_bits = valid;
      if (!in.seek(body)) return facts;
    }
    if (!in.seek(in.tell() + size + (size & 1u))) return facts;
  }
}

class sndfile_source final : public input_source {
 public:
  explicit sndfile_source(std::unique_ptr<input_stream> in) : in_(std::move(in)) {}
  ~sndfile_source() override {
    if (file_ != nullptr) sf_close(file_);
  }

  // False when libsndfile reads no format here.
  bool open(console& out);
  std::size_t read(std::span<int16_t> out) override { return read_values(out); }
  std::size_t read(std::span<double> out) override { return read_values(out); }
  std::unique_ptr<input_stream>& stream() { return in_; }

 private:
  static sf_count_t vio_length(void* self);
  static sf_count_t vio_seek(sf_count_t offset, int whence, void* self);
  static sf_count_t vio_read(void* to, sf_count_t count, void* self);
  static sf_count_t vio_write(const void*, sf_count_t, void*) { return -1; }
  static sf_count_t vio_tell(void* self);

  void print_format_line(console& out) const;
  sf_count_t read_frames(int16_t* to, sf_count_t frames) { return sf_readf_short(file_, to, frames); }
  sf_count_t read_frames(double* to, sf_count_t frames) { return sf_readf_double(file_, to, frames); }
  template <typename T>
  std::size_t read_values(std::span<T> out);
  [[noreturn]] void read_failed() const;
  void keep_valid_bits(std::span<double> values) const;
  void keep_valid_bits(std::span<int16_t> values) const;

  std::unique_ptr<input_stream> in_;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  std::array<byte_patch, 2> patches_{};  // bytes libsndfile is shown in place of the file's
  int valid_bits_ = 0;         // integer samples keep these high bits (0: all)
  bool opening_ = false;       // a stream's skips are bounded while the header is read
  int64_t read_end_ = 0;       // the furthest byte read while opening
};

sf_count_t sndfile_source::vio_length(void* self) {
  const input_stream& in = *static_cast<sndfile_source*>(self)->in_;
  // A stream's length is not known: libsndfile then takes the header's sizes and reads on to
  // the end of the samples.
  return in.seekable() ? in.size() : std::numeric_limits<sf_count_t>::max();
}

sf_count_t sndfile_source::vio_seek(sf_count_t offset, int whence, void* self) {
  auto& source = *static_cast<sndfile_source*>(self);
  input_stream& in = *source.in_;
  int64_t to = offset;
  if (whence == SEEK_CUR) to += in.tell();
  if (whence == SEEK_END) {
    if (!in.seekable()) return -1;
    to += in.size();
  }
  if (!in.seekable() && source.opening_ && to > source.read_end_ + stream_skip_limit) return -1;
  if (!in.seek(to)) return -1;
  source.read_end_ = std::max(source.read_end_, to);
  return in.tell();
}

sf_count_t sndfile_source::vio_read(void* to, sf_count_t count, void* self) {
  auto& source = *static_cast<sndfile_source*>(self);
  input_stream& in = *source.in_;
  const int64_t at = in.tell();
  const size_t got = in.read(to, static_cast<size_t>(count));
  source.read_end_ = std::max(source.read_end_, in.tell());
  // The patched bytes this read covers.
  auto* bytes = static_cast<unsigned char*>(to);
  const int64_t end = at + static_cast<int64_t>(got);
  for (const byte_patch& p : source.patches_) {
    if (p.at < 0) continue;
    for (int64_t i = std::max(p.at, at); i < std::min(p.at + 4, end); ++i)
      bytes[i - at] = p.bytes[static_cast<size_t>(i - p.at)];
  }
  return static_cast<sf_count_t>(got);
}

sf_count_t sndfile_source::vio_tell(void* self) {
  return static_cast<sndfile_source*>(self)->in_->tell();
}

// Subtypes read as 16-bit values: at most 16 bits a sample.
bool narrow(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610: case SF_FORMAT_VOX_ADPCM: case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24: case SF_FORMAT_G723_40: case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16: case SF_FORMAT_DPCM_8: case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
      return true;
    default:
      return false;
  }
}

// Bits a sample of a plain PCM or float subtype; 0 for a codec.
int subtype_bits(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 0;
  }
}

// libsndfile's name of a major format or subtype, up to its first " (": "FLAC", "WAVEX".
std::string format_name(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
    return "audio";
  const std::string_view name(info.name);
  return std::string(name.substr(0, name.find(" (")));
}

bool sndfile_source::open(console& out) {
  const riff_facts facts = scan_riff(*in_);
  patches_ = {facts.zero_size, facts.bw64};
  if (!in_->seek(0)) return false;
  SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
  opening_ = true;
  read_end_ = 0;
  file_ = sf_open_virtual(&io, SFM_READ, &info_, this);
  opening_ = false;
  if (file_ == nullptr) return false;
  in_->release();
  if (info_.channels != 1 && info_.channels != 2)
    abort_run(std::to_string(info_.channels) + " channels: only mono and stereo can be encoded");
  // Integer samples are normalised to +-1.0; float samples are passed as they are.
  sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  sf_command(file_, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_FALSE);
  format_.channels = info_.channels;
  format_.sample_rate = info_.samplerate;
  const int subtype = info_.format & SF_FORMAT_SUBMASK;
  format_.wide = !narrow(subtype);
  // Valid bits below the container's, of integer samples only.
  if (facts.valid_bits != 0 && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE &&
      facts.valid_bits < subtype_bits(subtype))
    valid_bits_ = facts.valid_bits;
  // Only a file's frame count is sure: a stream's header may claim any length.
  const sf_count_t frames = info_.frames;
  if (in_->seekable() && frames >= 0 &&
      frames < std::numeric_limits<int64_t>::max() / 4 / info_.channels)
    format_.data_size = int64_t{frames} * info_.channels * 2;
  format_.bytes_per_second = int64_t{info_.samplerate} * info_.channels * 2;
  print_format_line(out);
  return true;
}

// " FLAC audio Stereo 24bit Sampling rate 96000Hz ", the WAV reader's line with the container
// and the depth (or the codec) read.
void sndfile_source::print_format_line(console& out) const {
  const std::string container = " " + format_name(info_.format & SF_FORMAT_TYPEMASK) + " audio ";
  const std::string_view mode = info_.channels == 1 ? "Monoral" : "Stereo";
  const int subtype = info_.format & SF_FORMAT_SUBMASK;
  const int bits = valid_bits_ != 0 ? valid_bits_ : subtype_bits(subtype);
  const bool is_float = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  if (bits != 0) {
    out.formatted_open("(2A, I3, A, I6, A)",
                       std::string_view(container), mode, int64_t{bits},
                       std::string_view(is_float ? "bit float Sampling rate" : "bit Sampling rate"),
                       int64_t{info_.samplerate}, std::string_view("Hz "));
  } else {
    const std::string codec = " " + format_name(subtype) + " Sampling rate";
    out.formatted_open("(3A, I6, A)", std::string_view(container), mode, std::string_view(codec),
                                      int64_t{info_.samplerate}, std::string_view("Hz "));
  }
}

void sndfile_source::read_failed() const {
  if (in_->failed()) {
    abort_file("I/O error occurred while reading wav file.",
               format_records("(A, I3, A, I4)",
                              std::string_view(" file "), int64_t{wav_reader::input_unit},
                              std::string_view(" iostat "), int64_t{in_->error_number()})
                   .front(),
               in_->name(), in_->error_number());
  }
  const std::string reason = sf_strerror(file_);
  abort_file("I/O error occurred while reading wav file.", " libsndfile: " + reason, in_->name(),
             0, reason);
}

template <typename T>
std::size_t sndfile_source::read_values(std::span<T> out) {
  const bool mine = std::is_same_v<T, double> == format_.wide;
  const auto channels = static_cast<std::size_t>(info_.channels);
  if (!mine || out.size() < channels) return 0;
  const sf_count_t want = static_cast<sf_count_t>(out.size() / channels);
  const sf_count_t got = read_frames(out.data(), want);
  if (got < want && (in_->failed() || sf_error(file_) != SF_ERR_NO_ERROR)) read_failed();
  const std::size_t values = static_cast<std::size_t>(got) * channels;
  if (valid_bits_ != 0) keep_valid_bits(out.first(values));
  return values;
}

// The bits below the valid ones, which a conforming file leaves 0, are dropped: a value keeps
// its valid_bits_ high bits (rounded toward minus infinity, as the shift of an integer would).
void sndfile_source::keep_valid_bits(std::span<double> values) const {
  const double steps = std::ldexp(1.0, valid_bits_ - 1);  // steps of the valid bits in +-1.0
  for (double& v : values) v = std::floor(v * steps) / steps;
}

void sndfile_source::keep_valid_bits(std::span<int16_t> values) const {
  const auto mask = static_cast<int16_t>(~((1 << (16 - valid_bits_)) - 1));
  for (int16_t& v : values) v = static_cast<int16_t>(v & mask);
}

}  // namespace

bool sndfile_available() { return true; }

std::unique_ptr<input_source> open_sndfile(std::unique_ptr<input_stream>& in, console& out) {
  auto source = std::make_unique<sndfile_source>(std::move(in));
  if (source->open(out)) return source;
  // Not a format libsndfile reads: the stream goes back, from its first byte.
  in = std::move(source->stream());
  return nullptr;
}

#else  // without libsndfile

bool sndfile_available() { return false; }

std::unique_ptr<input_source> open_sndfile(std::unique_ptr<input_stream>&, console&) {
  return nullptr;
}

#endif

}  // namespace zabrel
