// SPDX-License-Identifier: MIT
#include <zabrel/encoder.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "bitstream/huffman.h"
#include "bitstream/info_frame.h"
#include "common/counters.h"
#include "common/failure.h"
#include "encoder/encoder_access.h"
#include "encoder/frame_pipeline.h"
#include "encoder/frame_pool.h"
#include "encoder/processors.h"
#include "encoder/resampler.h"
#include "encoder/sample_framer.h"
#include "encoder/settings_rules.h"
#include "common/stream_geometry.h"

namespace zabrel {

const char* version() noexcept { return ZABREL_VERSION; }

static_assert(encoder::delay_samples == encoder_delay + decoder_delay);

namespace {

// The rate and channels an encoder takes; the coded rate is coded_rate_for(sample_rate, resample).
void check_format(int sample_rate, int channels, int resample) {
  const std::string rate = std::to_string(sample_rate);
  if (sample_rate < encoder::min_sample_rate || sample_rate > encoder::max_sample_rate) {
    throw error(error_kind::invalid_argument,
                "sampling rate " + rate + " Hz is not supported: the encoder takes 8000 to 384000 Hz");
  }
  if (channels != 1 && channels != 2) {
    throw error(error_kind::invalid_argument,
                "channels must be 1 or 2, not " + std::to_string(channels));
  }
  const int coded = coded_rate_for(sample_rate, resample);
  if (coded != sample_rate && !resampling_available()) {
    throw error(error_kind::invalid_argument,
                "sampling rate " + rate + " Hz must be resampled to " + std::to_string(coded) +
                    " Hz, and this build has no resampler (libsoxr)");
  }
}

// Threads coding frames for a setting: the setting, or for 0 one per processor this process
// may use. A larger count than max_threads gains nothing and would only cost memory (each
// worker holds its own work arrays), so it is capped; the bytes do not depend on it.
int resolved_threads(int setting) {
  if (setting > 0) return std::min(setting, encoder::max_threads);
  return processors_available();
}

// The state of an encoder that has not been moved from; a moved-from one has none, and every
// call on it is refused. (A template, because encoder::state is private.)
template <class State>
State& live(const std::unique_ptr<State>& state) {
  if (!state) throw error(error_kind::invalid_argument, "use of a moved-from encoder");
  return *state;
}

// What a moved-from encoder's statistics() returns.
const zabrel::statistics no_statistics{};

}  // namespace

// What the Xing/Info frame needs of the stream, gathered frame by frame in fixed memory.
struct stream_record {
  int32_t tag_bytes = 0;          // the placeholder's and the tag frame's length
  frame_header first;             // the first audio frame's header
  frame_starts starts;            // of the audio frames
  uint16_t music_crc = 0;         // of every audio frame's bytes

  void add(std::span<const uint8_t> frame, std::vector<std::uint8_t>& out) {
    if (starts.frames() == 0) {
      out.insert(out.end(), static_cast<size_t>(tag_bytes), std::uint8_t{0});
      first = read_header(frame);
    }
    starts.add(static_cast<int32_t>(frame.size()));
    music_crc = info_crc16(frame, music_crc);
  }
};

// Not exported, though nested in an exported class.
struct __attribute__((visibility("hidden"))) encoder::state {
  state(const settings& s, int sample_rate, int channels)
      : options(stage_options(s)), channels(channels), threads(resolved_threads(s.threads)),
        xing(s.xing), sample_rate(sample_rate), coded_rate(coded_rate_for(sample_rate, s.resample)),
        geometry(geometry_for_rate(coded_rate)), framer(channels, geometry) {
    if (coded_rate != sample_rate) resample.emplace(sample_rate, coded_rate, channels);
    front_end first(options, geometry, run_header(s, geometry), channels);
    if (threads == 1) {
      back.emplace(options, geometry, channels, first.thresholds());
      front.emplace(std::move(first));
    } else {
      // The calling thread is one of the threads.
      pool = std::make_unique<frame_pool>(std::move(first), options, geometry, channels,
                                          threads - 1);
    }
    if (xing) {
      frame_header stream = run_header(s, geometry);
      stream.mode = channels == 1 ? 3 : 1;
      tag.tag_bytes = info_frame_bytes(stream, s.vbr);
    }
  }

  // Appends a coded frame to out (after the tag's placeholder when it is the first frame of a
  // xing stream) and adds its counters.
  void append(std::span<const uint8_t> frame, const zabrel::statistics& frame_counts,
              std::vector<std::uint8_t>& out) {
    if (xing) tag.add(frame, out);
    out.insert(out.end(), frame.begin(), frame.end());
    add_counts(counts, frame_counts);
    ++frames;
  }

  // The pool's way to append, in frame order.
  struct sink final : frame_output {
    sink(state& s, std::vector<std::uint8_t>& out) : s(s), out(out) {}
    void append(std::span<const uint8_t> frame, const zabrel::statistics& counts) override {
      s.append(frame, counts, out);
    }
    state& s;
    std::vector<std::uint8_t>& out;
  };

  // The buffer the framer cuts the next frame into: a ring slot of the pool, or this thread's.
  frame_input& next_samples(std::vector<std::uint8_t>& out) {
    if (!pool) return samples;
    sink to(*this, out);
    return pool->next_samples(to);
  }

  // Codes the frame the framer has cut (or hands it to the pool) and appends to out every frame
  // that is done.
  void add_frame(std::vector<std::uint8_t>& out) {
    if (pool) {
      sink to(*this, out);
      pool->add_frame(to);
    } else {
      front->next_frame(widen(samples, channels, pcm_overlap + geometry.samples_per_frame, widened),
                        record);
      back->code_frame(front->subband(), record, bytes);
      append(bytes.view(), record.counts, out);
    }
    ++taken;
    framer.next_frame();
  }

  // Resamples the values where the stream needs it, cuts them into frames and codes them;
  // with wait, returns once all are appended.
  template <typename T>
  void take(std::span<const T> values, std::vector<std::uint8_t>& out, bool wait) {
    try {
      if (resample) {
        while (!values.empty()) {
          values = values.subspan(resample->take(values, clipped_input));
          if (resample->block_full()) frame_resampled(out);
        }
      } else {
        frame_values(values, out);
      }
      if (wait) flush(out);
    } catch (...) {
      failed = true;
      throw;
    }
  }

  template <typename T>
  void frame_values(std::span<const T> values, std::vector<std::uint8_t>& out) {
    while (!values.empty()) {
      values = values.subspan(framer.take(values, next_samples(out)));
      if (framer.frame_ready()) add_frame(out);
    }
  }

  // Frames the resampler's output while it gives any.
  void frame_resampled(std::vector<std::uint8_t>& out) {
    for (auto piece = resample->output(); !piece.empty(); piece = resample->output()) {
      frame_values(piece, out);
    }
  }

  // Appends every frame taken and not yet appended.
  void flush(std::vector<std::uint8_t>& out) {
    if (!pool) return;
    sink to(*this, out);
    pool->flush(to);
  }

  // Values at the coded rate that input_values values give: themselves, or after resampling
  // libsoxr's count of samples per channel (a lone left value counts as a whole sample).
  std::int64_t coded_values(std::int64_t input_values) const {
    if (!resample) return input_values;
    const std::int64_t samples = (input_values + channels - 1) / channels;
    return resampler::output_samples(samples, sample_rate, coded_rate) * channels;
  }

  // Input values that complete the first `frames` frames: whole input samples with resampling
  // (the fewest whose resampled count reaches the frames' samples).
  std::int64_t values_for(std::int64_t frames) const {
    if (frames == 0) return 0;
    const std::int64_t needed = framer.samples_for_frames(frames);
    if (!resample) return needed * channels;
    const auto coded = [&](std::int64_t samples) {
      return resampler::output_samples(samples, sample_rate, coded_rate);
    };
    // From an estimate by the ratio, to the exact count of the rule in doubles.
    auto samples = static_cast<std::int64_t>(static_cast<double>(needed) * sample_rate /
                                             coded_rate);
    while (samples > 0 && coded(samples - 1) >= needed) --samples;
    while (coded(samples) < needed) ++samples;
    return samples * channels;
  }

  // Frames that values values at the coded rate end with: the frame count rule, or with xing
  // enough to carry every sample out through the delay.
  std::int64_t frames_of(std::int64_t values) const {
    if (!xing) return frame_count(values, channels, geometry);
    return gapless_frames((values + channels - 1) / channels, geometry.samples_per_frame,
                          geometry.lead_in);
  }

  void check_open(const char* call) const {
    if (failed) throw error(error_kind::invalid_argument, std::string(call) + " after a failure");
    if (finished) throw error(error_kind::invalid_argument, std::string(call) + " after finish");
  }

  encoder_options options;
  int channels;
  int threads;
  bool xing;
  int sample_rate;  // of the input
  int coded_rate;   // of the stream
  std::optional<resampler> resample;  // between them, when they differ
  std::int64_t clipped_input = 0;     // values clipped before the resampler
  bool vbr = options.vbr_enabled;
  stream_record tag;
  const stream_geometry& geometry;  // of the coded rate
  sample_framer framer;
  std::optional<front_end> front;    // one thread: every frame decided here
  std::optional<back_end> back;      // and coded here
  std::unique_ptr<frame_pool> pool;  // more: the pool's threads decide and code
  frame_input samples{};  // the serial path's work arrays
  frame_samples widened{};
  frame_record record;
  frame_bytes bytes;
  zabrel::statistics counts;
  std::int64_t frames = 0;  // appended
  std::int64_t taken = 0;   // cut from the input
  bool finished = false;
  bool failed = false;
};

encoder::encoder(const settings& s, int sample_rate, int channels) {
  check_settings(s);
  check_format(sample_rate, channels, s.resample);
  huffman_tables();  // built once, before any frame needs them
  state_ = std::make_unique<state>(s, sample_rate, channels);
}

encoder::~encoder() = default;
encoder::encoder(encoder&&) noexcept = default;
encoder& encoder::operator=(encoder&&) noexcept = default;

void encoder::encode(const std::int16_t* interleaved, std::size_t count,
                     std::vector<std::uint8_t>& out) {
  state& s = live(state_);
  s.check_open("encode");
  s.take(std::span<const std::int16_t>(interleaved, count), out, true);
}

void encoder::encode(const float* interleaved, std::size_t count,
                     std::vector<std::uint8_t>& out) {
  state& s = live(state_);
  s.check_open("encode");
  s.take(std::span<const float>(interleaved, count), out, true);
}

void encoder::encode(const double* interleaved, std::size_t count,
                     std::vector<std::uint8_t>& out) {
  state& s = live(state_);
  s.check_open("encode");
  s.take(std::span<const double>(interleaved, count), out, true);
}

void encoder::feed(const std::int16_t* interleaved, std::size_t count,
                   std::vector<std::uint8_t>& out) {
  state& s = live(state_);
  s.check_open("feed");
  s.take(std::span<const std::int16_t>(interleaved, count), out, false);
}

void encoder::feed(const float* interleaved, std::size_t count,
                   std::vector<std::uint8_t>& out) {
  state& s = live(state_);
  s.check_open("feed");
  s.take(std::span<const float>(interleaved, count), out, false);
}

void encoder::feed(const double* interleaved, std::size_t count,
                   std::vector<std::uint8_t>& out) {
  state& s = live(state_);
  s.check_open("feed");
  s.take(std::span<const double>(interleaved, count), out, false);
}

void encoder::finish(std::vector<std::uint8_t>& out) {
  state& s = live(state_);
  s.check_open("finish");
  s.finished = true;
  try {
    if (s.resample) {
      s.resample->end();
      s.frame_resampled(out);
    }
    const std::int64_t total = s.frames_of(s.framer.values());
    while (s.taken < total) {
      s.framer.pad_with_zeros(s.next_samples(out));
      s.add_frame(out);
    }
    s.flush(out);
  } catch (...) {
    s.failed = true;
    throw;
  }
}

void encoder_access::fail_frame(encoder& e, std::int64_t index) {
  encoder::state& s = live(e.state_);
  if (s.pool) {
    s.pool->fail_frame(index);
  } else {
    s.back->fail_frame(index);
  }
}

void encoder_access::fail_front_frame(encoder& e, std::int64_t index) {
  encoder::state& s = live(e.state_);
  if (s.pool) {
    s.pool->fail_front_frame(index);
  } else {
    s.front->fail_frame(index);
  }
}

void encoder_access::limit_threads(encoder& e, int count) {
  encoder::state& s = live(e.state_);
  if (s.pool) s.pool->limit_threads(count);
}

int encoder_access::workers(const encoder& e) {
  const encoder::state& s = live(e.state_);
  return s.pool ? s.pool->workers() : 0;
}

std::vector<std::uint8_t> encoder::info_frame() const {
  const state& s = live(state_);
  if (!s.xing) throw error(error_kind::invalid_argument, "info_frame without xing");
  if (s.failed) throw error(error_kind::invalid_argument, "info_frame after a failure");
  if (!s.finished) throw error(error_kind::invalid_argument, "info_frame before finish");
  const std::int64_t samples = (s.framer.values() + s.channels - 1) / s.channels;
  info_frame_record record = describe_stream(s.tag.first, s.vbr, s.tag.starts, samples);
  record.music_crc = s.tag.music_crc;
  std::vector<std::uint8_t> frame = build_info_frame(record);
  if (static_cast<std::int32_t>(frame.size()) != s.tag.tag_bytes) {
    stop_with_message(" error : info frame : length differs from the placeholder ");
  }
  return frame;
}

const zabrel::statistics& encoder::statistics() const noexcept {
  return state_ ? state_->counts : no_statistics;
}

std::int64_t encoder::frames() const noexcept { return state_ ? state_->frames : 0; }

int encoder::threads() const noexcept { return state_ ? state_->threads : 0; }

std::int64_t encoder::clipped_samples() const noexcept {
  return state_ ? state_->clipped_input + state_->framer.clipped() : 0;
}

std::int64_t encoder::frames_for(std::int64_t input_values) const {
  const state& s = live(state_);
  if (input_values < 0) {
    throw error(error_kind::invalid_argument,
                "frames_for: negative value count " + std::to_string(input_values));
  }
  return s.frames_of(s.coded_values(input_values));
}

std::int64_t encoder::values_for_frames(std::int64_t frames) const {
  const state& s = live(state_);
  // 2^40 frames are far beyond any stream (a million years at 44100 Hz) and keep the counts,
  // also at the largest ratio of rates, well inside 64 bits.
  if (frames < 0 || frames > (std::int64_t{1} << 40)) {
    throw error(error_kind::invalid_argument, "values_for_frames: frame count " +
                                                  std::to_string(frames) +
                                                  " out of range: 0 to 2^40");
  }
  return s.values_for(frames);
}

int encoder::sample_rate() const noexcept { return state_ ? state_->sample_rate : 0; }

int encoder::coded_rate() const noexcept { return state_ ? state_->coded_rate : 0; }

}  // namespace zabrel
