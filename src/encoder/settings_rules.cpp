// SPDX-License-Identifier: MIT
#include "encoder/settings_rules.h"

#include <charconv>
#include <cmath>
#include <string>

#include "encoder/resampler.h"

namespace zabrel {

namespace {

// A value as the message shows it: the shortest text that reads back as it.
std::string shown(double value) {
  // The shortest round-trip text of a double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so 32 are enough and the error code needs no test. to_chars writes
  // no terminating zero, hence the length from result.ptr.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A cut of 40 gives "setting cut 40 out of range: 0 to 32".
[[noreturn]] void out_of_range(const char* name, const std::string& value, const char* rule) {
  throw error(error_kind::invalid_argument,
              std::string("setting ") + name + " " + value + " out of range: " + rule);
}

}  // namespace

void check_settings(const settings& s) {
  // In an MPEG audio header index 0 means free format and 15 is forbidden, so neither names a bit
  // rate.
  if (s.bitrate_index < 1 || s.bitrate_index > 14) {
    out_of_range("bitrate_index", std::to_string(s.bitrate_index), "1 to 14");
  }
  if (s.cut < 0 || s.cut > 32) out_of_range("cut", std::to_string(s.cut), "0 to 32");
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
  if (!(s.factor >= 0.0 && s.factor <= 1.0)) out_of_range("factor", shown(s.factor), "0 to 1");
  if (s.threads < 0) out_of_range("threads", std::to_string(s.threads), "0 or more");
  if (s.resample != 0 && !is_coded_rate(s.resample)) {
    out_of_range("resample", std::to_string(s.resample),
                 "0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000");
  }
  // An enum class can hold a number cast to it that matches no enumerator.
  if (s.transient != transient_block::long_block && s.transient != transient_block::short_block &&
      s.transient != transient_block::mixed_block) {
    out_of_range("transient", std::to_string(static_cast<int>(s.transient)),
                 "long_block, short_block or mixed_block");
  }
  const struct {
    double value;
    const char* name;
  } reals[] = {{s.switch_threshold, "switch_threshold"}, {s.xms, "xms"}, {s.ath_min, "ath_min"},
               {s.ath_max, "ath_max"}, {s.a, "a"}, {s.p, "p"}, {s.pm, "pm"}};
  for (const auto& r : reals) {
    if (!std::isfinite(r.value)) out_of_range(r.name, shown(r.value), "a finite number");
  }
}

// Checks nothing itself: the ranges hold in the result only if check_settings has accepted s.
encoder_options stage_options(const settings& s) {
  encoder_options o;
  o.factor = s.factor;
  o.pm_param = s.pm;
  o.noise_p = s.p;
  o.noise_a = s.a;
  o.xms_param = s.xms;
  o.switch_param = s.switch_threshold;
  o.ath_max = s.ath_max;
  o.ath_min = s.ath_min;
  // The sense is inverted: cuth on gives weight 0.0, off gives 1.0.
  o.cuth_weight = s.cuth ? 0.0 : 1.0;
  o.short_block_mode = to_block_code(static_cast<int32_t>(s.transient));
  o.cut_band = s.cut;
  o.rio500_workaround = s.rio500;
  o.vbr_enabled = s.vbr;
  o.short_mixed_switch = s.short_and_mixed;
  o.masking_enabled = s.mask;
  o.antialias_enabled = s.antialias;
  o.ms_enabled = s.mid_side;
  o.simd_enabled = s.simd;
  return o;
}

frame_header run_header(const settings& s, const stream_geometry& geometry) {
  frame_header header;
  header.id = geometry.id;
  header.bitrate_index = s.bitrate_index;
  // In the MPEG header a protection bit of 0 means that a CRC follows.
  header.protection_bit = s.crc ? 0 : 1;
  header.copyright = s.copyright ? 1 : 0;
  header.original = s.original ? 1 : 0;
  // The code names a rate only together with the ID: code 0 is 44100 Hz in MPEG-1 but 22050 Hz in
  // MPEG-2.
  header.sampling_frequency = geometry.sampling_frequency;
  return header;
}

}  // namespace zabrel
