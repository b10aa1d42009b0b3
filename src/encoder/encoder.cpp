#include <zabrel/encoder.h>

#include <memory>

#include "bitstream/huffman.h"
#include "common/failure.h"
#include "encoder/encoder_access.h"
#include "encoder/frame_pipeline.h"
#include "encoder/sample_framer.h"
#include "encoder/settings_rules.h"
#include "common/sfb_table.h"

namespace zabrel {

const char* version() noexcept { return ZABREL_VERSION; }

namespace {

void check_format(int sample_rate, int channels) {
  if (sampling_frequency_code(sample_rate) < 0) {
    throw error(error_kind::invalid_argument,
                "sampling rate " + std::to_string(sample_rate) + " is not supported in MPEG-1.");
  }
  if (channels != 1 && channels != 2) {
    throw error(error_kind::invalid_argument,
                "channels must be 1 or 2, not " + std::to_string(channels));
  }
}

}  // namespace

struct encoder::state {
  state(const settings& s, int sample_rate, int channels)
      : options(stage_options(s)), channels(channels), framer(channels),
        front(options, run_header(s, sampling_frequency_code(sample_rate)), channels),
        back(options, init_sfb_table(sampling_frequency_code(sample_rate)), channels,
             front.thresholds()) {}

  // Codes the frame the framer holds and appends it to out.
  void code_frame(std::vector<std::uint8_t>& out) {
    front.next_frame(framer.pcm(), record);
    back.code_frame(record, bytes);
    out.insert(out.end(), bytes.bytes.begin(), bytes.bytes.begin() + bytes.size);
    add_counts(counts, record.counts);
    ++frames;
    framer.next_frame();
  }

  void check_open(const char* call) const {
    if (failed) throw error(error_kind::invalid_argument, std::string(call) + " after a failure");
    if (finished) throw error(error_kind::invalid_argument, std::string(call) + " after finish");
  }

  encoder_options options;
  int channels;
  sample_framer framer;
  front_end front;
  back_end back;
  frame_record record;
  frame_bytes bytes;
  zabrel::statistics counts;
  std::int64_t frames = 0;
  bool finished = false;
  bool failed = false;
};

encoder::encoder(const settings& s, int sample_rate, int channels) {
  check_settings(s);
  check_format(sample_rate, channels);
  huffman_tables();  // built once, before any frame needs them
  state_ = std::make_unique<state>(s, sample_rate, channels);
}

encoder::~encoder() = default;
encoder::encoder(encoder&&) noexcept = default;
encoder& encoder::operator=(encoder&&) noexcept = default;

void encoder::encode(std::span<const std::int16_t> interleaved, std::vector<std::uint8_t>& out) {
  state& s = *state_;
  s.check_open("encode");
  try {
    while (!interleaved.empty()) {
      interleaved = interleaved.subspan(s.framer.take(interleaved));
      if (s.framer.frame_ready()) s.code_frame(out);
    }
  } catch (...) {
    s.failed = true;
    throw;
  }
}

void encoder::finish(std::vector<std::uint8_t>& out) {
  state& s = *state_;
  s.check_open("finish");
  s.finished = true;
  try {
    const std::int64_t total = frame_count(s.framer.values(), s.channels);
    while (s.frames < total) {
      s.framer.pad_with_zeros();
      s.code_frame(out);
    }
  } catch (...) {
    s.failed = true;
    throw;
  }
}

void encoder_access::fail_frame(encoder& e, std::int64_t index) {
  e.state_->back.fail_frame(index);
}

const zabrel::statistics& encoder::statistics() const noexcept { return state_->counts; }

std::int64_t encoder::frames() const noexcept { return state_->frames; }

}  // namespace zabrel
