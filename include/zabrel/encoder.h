// SPDX-License-Identifier: MIT
#pragma once
// ZABREL: an MPEG Layer III (MP3) encoder.
//
// An encoder takes PCM samples (mono, or interleaved left/right stereo; 16-bit integers, or float
// or double at a nominal full scale of +-1.0) at any rate from 8000 to 384000 Hz and returns a
// stream of self-contained Layer III frames at 32000, 44100 or 48000 Hz (MPEG-1), 16000, 22050 or
// 24000 Hz (MPEG-2) or 8000, 11025 or 12000 Hz (MPEG-2.5); other rates are resampled. Every
// frame carries its own main data, so frames can be cut, joined and decoded on their own.
//
//     zabrel::settings s;                   // or zabrel::settings_from_options({"-v"})
//     zabrel::encoder enc(s, 44100, 2);
//     std::vector<std::uint8_t> mp3;
//     enc.encode(samples, mp3);             // as often as there are samples
//     enc.finish(mp3);                      // the last frames
//
// The bytes depend only on the settings and the samples: not on how the samples are split
// between calls, the thread count, the machine or the build. A stream that is resampled depends
// also on libsoxr: on its version, on the code it picks for the processor (on x86-64 its AVX
// code where the processor has AVX, else its plain code; the two differ in the last bits of
// some samples, and so may the frames) and on the SOXR_* variables it reads from the
// environment (SOXR_USE_SIMD, SOXR_COEF_INTERP, SOXR_MIN_DFT_SIZE, ...). It is the same for
// every thread count and kernel path (settings.simd).
//
// The header compiles as C++17 and later; the std::span overloads are there from C++20 on, and
// every call taking samples also takes a pointer and a count. C programs include <zabrel/zabrel.h>.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zabrel/export.h>

#if __cplusplus >= 202002L
#include <span>
#define ZABREL_SPAN 1
#else
#define ZABREL_SPAN 0
#endif

namespace zabrel {

// The library's version, "major.minor.patch".
ZABREL_API const char* version() noexcept;

enum class error_kind {
  input_output,      // a file or stream could not be read or written (the command-line tool's)
  internal,          // an internal consistency check failed
  usage,             // an option list is wrong: unknown option, missing value, value out of range
  conversion,        // an option's value cannot be read as a number
  invalid_argument,  // an encoder was made or called with a value out of range or out of order
};

// The one exception type of the library. The message stands on its own: an option list's
// error names the option, the value and what it may be ("-b 99: the bit rate index is 1 to 14");
// a failed internal check gives its lines, the values that failed first.
class ZABREL_API error : public std::exception {
 public:
  error(error_kind kind, std::string message);
  // An error about one argument of an option list (usage or conversion): option is the option
  // as read (option_text), value its value as read, empty when the value is missing and for an
  // argument that is not an encoding option.
  error(error_kind kind, std::string message, std::string option, std::string value);
  const char* what() const noexcept override;  // the message
  error_kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // The option and value an option list's error is about; empty for other errors.
  const std::string& option() const noexcept { return option_; }
  const std::string& value() const noexcept { return value_; }

 private:
  error_kind kind_;
  std::string message_;
  std::string option_;
  std::string value_;
};

// Bit rates in kbit/s by bitrate_index 1..14 (index 0, free format, is never written) of the
// streams coded at 32000, 44100 and 48000 Hz (MPEG-1).
inline constexpr std::array<int, 15> bitrate_kbps = {0,   32,  40,  48,  56,  64,  80, 96,
                                                     112, 128, 160, 192, 224, 256, 320};
// The same of the low-rate streams, coded at 16000, 22050, 24000 Hz (MPEG-2) and 8000, 11025,
// 12000 Hz (MPEG-2.5).
inline constexpr std::array<int, 15> low_rate_bitrate_kbps = {0,  8,  16, 24,  32,  40,  48, 56,
                                                              64, 80, 96, 112, 128, 144, 160};

// The bit-rate table of a stream coded at coded_rate Hz (encoder::coded_rate()), which
// bitrate_index and the statistics' bitrate_histogram index: bitrate_kbps from 32000 Hz up,
// low_rate_bitrate_kbps below.
constexpr const std::array<int, 15>& bitrate_table(int coded_rate) noexcept {
  return coded_rate >= 32000 ? bitrate_kbps : low_rate_bitrate_kbps;
}

// The block coded for a transient (-l, -s, -m).
enum class transient_block { long_block = 0, short_block = 20, mixed_block = 21 };

// Every encoding option, with the defaults of the command line; the command line's option is
// named after each field.
struct settings {
  int bitrate_index = 9;        // -b 1..14: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192,
                                // 224, 256, 320 kbit/s (CBR; the first VBR frame's is chosen)
  bool crc = false;             // -crc: CRC-16 error protection
  bool vbr = false;             // -v: bit rate chosen frame by frame
  bool rio500 = false;          // -rio500: first VBR frame at 112 kbit/s
  bool copyright = false;       // -c
  bool original = false;        // -o
  transient_block transient = transient_block::short_block;  // -l, -s, -m
  bool short_and_mixed = true;  // -sm sets it; -s and -m clear it
  double switch_threshold = 2.0;  // -switch: long/short switching parameter
  bool mid_side = true;           // -ms sets it, -ns clears it
  double xms = 0.7;               // -xms: mid/side against left/right switching parameter
  bool mask = true;               // -nomask clears it: lines below the threshold of hearing
  double ath_min = -95.0;         // -ath_min: minimum of the threshold of hearing, dB
  double ath_max = 0.0;           // -ath_max: ceiling of the threshold of hearing, dB
  double a = 1.0;                 // -a: allowed noise 0.01 * a * |x|^p
  double p = 0.2;                 // -p
  double factor = 0.4;            // -factor 0..1: bit distribution among granules and channels
  double pm = 1.0;                // -pm: VBR centroid factor (-ns sets 1.1)
  bool antialias = true;          // -noalias clears it: aliasing reduction of mixed blocks
  int cut = 32;                   // -cut 0..32: subbands coded (32: all)
  bool cuth = false;              // -cuth: cut long band 21 and short band 12
  bool xing = false;              // -xing: a Xing/Info frame first and the delay flushed (see
                                  // encoder::info_frame)
  bool simd = true;               // false forces the portable baseline kernels; the output is
                                  // the same
  int threads = 0;                // -threads: threads coding frames, the calling one
                                  // included (0: one per processor this process may use;
                                  // 1: all on the calling thread); the bytes are the same
                                  // for every count (see encoder::threads)
  int resample = 0;               // -resample: the coded rate, 8000, 11025, 12000, 16000,
                                  // 22050, 24000, 32000, 44100 or 48000 (the input is
                                  // resampled to it, also from one of these rates); 0 chooses
                                  // it from the input's rate (see encoder)
};

// An argument as the option reader reads it: its first 80 characters, trailing blanks removed.
ZABREL_API std::string option_text(std::string_view argument);

// What an encoding option takes: nothing (a flag such as -v), an integer (such as -b) or a real
// number (such as -factor); not_an_option for any other argument (option_text is applied).
enum class option_value { not_an_option, none, integer, real };
ZABREL_API option_value encoding_option(std::string_view argument);

// Reads encoding options and their values (each a separate argument) into s, from
// arguments[first] on, and returns the index of the first argument it did not read:
// arguments.size() when it read them all, else an argument that is not an encoding option (a
// name, or an option of the caller's own, such as the command-line tool's -noinfo). Throws error
// (usage or conversion; option() and value() say which) for a missing or unreadable value or a
// value out of range:
//   "-b 99: the bit rate index is 1 to 14"
//   "-b: the value is missing"
//   "-b \"x\": not an integer (a sign and up to 9 digits)"
ZABREL_API std::size_t read_options(const std::vector<std::string>& arguments, std::size_t first,
                                    settings& s);

// The settings of an option list such as {"-v", "-b", "5"}: read_options over the whole list,
// and an argument that is not an encoding option is a usage error naming it
// ("\"-x\" is not an encoding option").
ZABREL_API settings settings_from_options(const std::vector<std::string>& options);

// The run's counters: decisions of the block switching, the stereo mode, the noise allocation
// and the Huffman coding, over the frames written.
struct statistics {
  std::int32_t blocks_long = 0;   // granules (per channel) of each block type
  std::int32_t blocks_short = 0;
  std::int32_t blocks_mixed = 0;
  std::int32_t blocks_type1 = 0;  // start blocks
  std::int32_t blocks_type3 = 0;  // stop blocks
  std::int32_t stereo_ms = 0;     // frames coded mid/side
  std::int32_t stereo_ns1 = 0;    // frames coded left/right by the first rule
  std::int32_t stereo_ns2 = 0;    // ... and by the second
  std::int32_t switch_count_a = 0;  // transients seen in the low subbands
  std::int32_t switch_count_b = 0;  // ... and in the high subbands
  std::int32_t long_sf_granules = 0;   // granules with a non-zero long scalefactor
  std::int32_t short_sf_granules = 0;  // granules with a non-zero short scalefactor
  std::array<double, 21> long_sf_sum{};                  // [band 0..20]
  std::array<std::array<double, 12>, 3> short_sf_sum{};  // [window 0..2][band 0..11]
  std::int32_t preflag_count = 0;
  std::int32_t scalefac_scale_count = 0;
  std::int32_t subblock_gain_count = 0;
  double max_distortion = 0.0;
  std::array<std::int32_t, 32> table_select_histogram{};  // [Huffman table 0..31]
  std::array<std::int32_t, 2> count1_table_histogram{};   // [0 = table A, 1 = table B]
  std::array<std::int32_t, 14> bitrate_histogram{};       // [bitrate_index - 1]
};

class ZABREL_API encoder {
 public:
  // sample_rate is the input's, from min_sample_rate to max_sample_rate Hz. The stream is coded
  // at settings.resample when it is set; else the nine coded rates (8000, 11025, 12000, 16000,
  // 22050, 24000, 32000, 44100, 48000 Hz) as they are, other rates up to 48000 Hz at the nearest
  // of them (halfway between two, the higher), and rates above 48000 Hz at 44100 for multiples
  // of 11025 Hz and at 48000 for the others. Below 32000 Hz the stream is MPEG-2 (16000 Hz and
  // up) or MPEG-2.5, with frames of 576 samples and bitrate_index into low_rate_bitrate_kbps.
  // Where the coded
  // rate differs from the input's, the samples are resampled with libsoxr (very high quality,
  // linear phase) on the calling thread, in order, before they are cut into frames.
  // Throws error (invalid_argument) for a setting out of range (the first found: "setting cut
  // 33 out of range: 0 to 32"), then:
  //   "sampling rate R Hz is not supported: the encoder takes 8000 to 384000 Hz"
  //   "channels must be 1 or 2, not C"
  //   "sampling rate R Hz must be resampled to S Hz, and this build has no resampler (libsoxr)"
  encoder(const settings& s, int sample_rate, int channels);
  static constexpr int min_sample_rate = 8000;
  static constexpr int max_sample_rate = 384000;
  ~encoder();
  // A moved-from encoder holds no stream: encode, feed, finish and info_frame on it throw error
  // (invalid_argument, "use of a moved-from encoder"), and so do frames_for and
  // values_for_frames; statistics() gives all zeros, frames(), clipped_samples(), threads(),
  // sample_rate() and coded_rate() 0. Assigning another encoder to it makes it usable again.
  encoder(encoder&&) noexcept;
  encoder& operator=(encoder&&) noexcept;

  // Takes any number of samples (interleaved for stereo) and appends every frame that is complete.
  // Samples are 16-bit integers, or float or double values at a nominal full scale of +-1.0 (double
  // carries 24- and 32-bit integer samples exactly: v / 2^23, v / 2^31). A 16-bit value v and the
  // float or double v / 32768 give the same bytes, and calls of the three types may follow each
  // other on one encoder. A float or double beyond [-1, 1] is clipped to -1 or 1 and NaN taken as
  // 0: never an error, and the frames stay whole; clipped_samples() counts them. With resampling
  // the values are resampled first and the frame-count rules of finish() apply to the resampled
  // values. With more than one thread the frames of one call are coded side by side, and the call
  // returns once every one of them is appended, in order: what out and frames() hold after a call
  // does not depend on the thread count; the threads wait for the next call once its frames are
  // done (feed keeps them busy). On an error, out holds every frame before the one that failed (the
  // earliest failing frame's error is thrown), and the encoder takes no more calls.
  void encode(const std::int16_t* interleaved, std::size_t count, std::vector<std::uint8_t>& out);
  void encode(const float* interleaved, std::size_t count, std::vector<std::uint8_t>& out);
  void encode(const double* interleaved, std::size_t count, std::vector<std::uint8_t>& out);
#if ZABREL_SPAN
  void encode(std::span<const std::int16_t> interleaved, std::vector<std::uint8_t>& out) {
    encode(interleaved.data(), interleaved.size(), out);
  }
  void encode(std::span<const float> interleaved, std::vector<std::uint8_t>& out) {
    encode(interleaved.data(), interleaved.size(), out);
  }
  void encode(std::span<const double> interleaved, std::vector<std::uint8_t>& out) {
    encode(interleaved.data(), interleaved.size(), out);
  }
#endif

  // Like encode, but returns without waiting for the frames the threads are still coding:
  // appends, in order, the frames that are done and leaves the others to later calls and to
  // finish. The threads go on coding while the caller fetches its next samples, so small calls
  // keep them busy; the bytes of the whole stream are those of encode. An error is thrown by
  // the call that reaches the failing frame in order, with out holding every frame before it.
  // With one thread it is encode.
  void feed(const std::int16_t* interleaved, std::size_t count, std::vector<std::uint8_t>& out);
  void feed(const float* interleaved, std::size_t count, std::vector<std::uint8_t>& out);
  void feed(const double* interleaved, std::size_t count, std::vector<std::uint8_t>& out);
#if ZABREL_SPAN
  void feed(std::span<const std::int16_t> interleaved, std::vector<std::uint8_t>& out) {
    feed(interleaved.data(), interleaved.size(), out);
  }
  void feed(std::span<const float> interleaved, std::vector<std::uint8_t>& out) {
    feed(interleaved.data(), interleaved.size(), out);
  }
  void feed(std::span<const double> interleaved, std::vector<std::uint8_t>& out) {
    feed(interleaved.data(), interleaved.size(), out);
  }
#endif

  // Ends the stream: the frames still held, with zeros after the last sample. A frame is made for
  // each whole frame of input (1152 samples per channel) and one more for a remainder of over 480
  // bytes of input (each value counted as 2 bytes, whatever its type). With settings.xing, zero
  // samples are coded on until the last input sample is out through the codec delay
  // (delay_samples): the frame count is then the smallest with 1152 * frames >= delay_samples +
  // samples per channel. At the coded rates below 32000 Hz (576 samples a frame) the stream
  // starts with 480 zero samples before the first input sample, so the start is coded in full:
  // one more frame for any remainder, and the codec delay is delay_samples + 480 = 1057.
  // encode, feed or finish after finish throws.
  void finish(std::vector<std::uint8_t>& out);

  // With settings.xing, the stream's first bytes (at the start of what the first encode or finish
  // call appends) are a placeholder of zero bytes, as long as the tag frame; after finish,
  // info_frame() gives the final Xing (VBR) or Info (CBR) frame to write over them: the audio frame
  // count, the stream's byte count, a 100-entry seek table, and the encoder name, delay and padding
  // for gapless playback. The byte count and the seek table's offsets count from this frame's first
  // byte, as decoders and validators read them: a tag written before the stream (ID3v2) is not
  // counted, and the frame goes right after it. The placeholder is not an audio frame: frames() and
  // statistics() do not count it, and they do count the frames that flush the delay. Throws error
  // (invalid_argument) without settings.xing ("info_frame without xing"), before finish
  // ("info_frame before finish") and after a failure ("info_frame after a failure"). The seek
  // table's frame starts are kept in fixed memory: exact up to 4096 frames, beyond that an entry
  // may point at a frame start under 0.05 % of the duration early.
  std::vector<std::uint8_t> info_frame() const;

  // The counters of the frames written so far.
  const zabrel::statistics& statistics() const noexcept;
  // Audio frames written so far.
  std::int64_t frames() const noexcept;
  // Values clipped so far: float and double values beyond full scale (clipped to -1 or 1) or
  // NaN (taken as 0), and with resampling also resampled values that overshoot full scale (a
  // loud 16-bit input can). A client can say once that the input clipped. 0 for 16-bit input
  // at a coded rate.
  std::int64_t clipped_samples() const noexcept;
  // Audio frames that finish() ends with for a stream of input_values values in all (the count
  // every encode and feed call together pass, interleaved): the frame-count rule, resampling
  // and settings.xing included. Without resampling it is exact. With resampling the coded
  // values are libsoxr's count of output samples, input samples / (input rate / coded rate)
  // + 0.5 rounded down in doubles (a lone left value counting as a sample); this holds for
  // libsoxr 0.1.3, whose streaming output has exactly that length. Throws error
  // (invalid_argument) for a negative count and on a moved-from encoder.
  std::int64_t frames_for(std::int64_t input_values) const;
  // Input values (interleaved, counted from the stream's start as encode and feed take them)
  // that complete its first `frames` frames: a frame holds the stream's samples per frame of
  // each channel (1152 for an MPEG-1 stream) and needs the 480 samples after them too,
  // so the first k frames are complete with 480 + k * samples per frame samples of each channel
  // (0 for k = 0). A caller that gives the values up to each such count gets whole frames from
  // every call (the tool reads its input so). With resampling the count is of whole input
  // samples (all channels): the fewest whose resampled samples, as libsoxr gives them out in
  // all (see frames_for), reach that; while the stream goes on libsoxr holds back its filter's
  // delay, so the frames come out of a later call. Throws error (invalid_argument) for a
  // count below 0 or above 2^40 and on a moved-from encoder.
  std::int64_t values_for_frames(std::int64_t frames) const;
  // The input's rate, as given to the constructor, and the rate the stream is coded at (0 on a
  // moved-from encoder).
  int sample_rate() const noexcept;
  int coded_rate() const noexcept;
  // Threads coding frames, the calling one included: settings.threads (at most max_threads),
  // or for 0 the processors this process may use (its affinity mask, and a cgroup v2 CPU quota
  // where one is set; at least 1). With 1 every frame is coded on the calling thread.
  //
  // Those are the threads asked for. With more than 1, the worker threads start with the first
  // frame, and the worker threads of all encoders in the process together are at most
  // 2 * P - 1, P being the processors the process may use: an encoder that finds them taken by
  // others, or whose threads the system refuses to start (a memory or process limit), codes
  // with fewer, down to the calling thread alone, and never fails for it. So however many
  // encoders a thread holds, the process has at most 2 * P threads of theirs in all, its own
  // calling thread included. The bytes are the same either way.
  int threads() const noexcept;
  static constexpr int max_threads = 256;

  // Samples per channel that a decoder's output (its own 529 included) carries before the
  // first input sample: the delay that finish() flushes with settings.xing. At the coded rates
  // below 32000 Hz 480 more (see finish).
  static constexpr int delay_samples = 577;

 private:
  friend struct encoder_access;  // the library's own tests
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace zabrel
