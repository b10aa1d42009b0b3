// SPDX-License-Identifier: MIT
#pragma once
// Absolute threshold of hearing per spectral line of a long block, and its tables by block code.

#include <array>
#include <cstdint>

#include "common/constants.h"
#include "common/signal.h"

namespace zabrel {

// [line 0..575] of a long-block spectrum: threshold amplitudes.
using ath_lines = std::array<double, granule_lines>;

// Upper edge of spectral line i (0..575) in kHz at sampling rate fs_hz.
double ath_frequency_khz(int line, int32_t fs_hz);

// Threshold of hearing in dB at f kHz, before the -ath_min shift and the -ath_max ceiling.
double ath_threshold_db(double f_khz);

// A line at the low rates is rate / 1152 Hz wide, narrower than at the MPEG-1 rates, so a sound
// of the same spectral density puts less energy into it. The threshold amplitudes there are
// multiplied by sqrt(rate / ath_reference_rate_hz), which scales the energy threshold with the
// line width and keeps the MPEG-1 decision (32000 Hz) for the same density. 1.0 at the MPEG-1
// rates.
inline constexpr int32_t ath_reference_rate_hz = 32000;
double ath_width_factor(int32_t fs_hz);

// A short window's 12-point transform is not normalized like the long block's 36-point one, so
// the same sound gives short-block lines about 12/36 of the long lines' amplitude (within 3 %
// for a tone). At the low rates, where a granule lasts 24 to 72 ms and many more granules take
// short blocks, the short-block threshold (and the short part of a mixed block) is therefore
// multiplied by 1/3: a short line is zeroed just where the long line of the same sound would
// be. 1.0 at the MPEG-1 rates, whose tables stay as they are.
double ath_short_gain(int32_t fs_hz);

// Fills ath_line (width factor times 10^(L/20) with L = min(T + ath_min, ath_max)) and the three
// tables of result (the short ones: the least of three lines, times the short gain).
void ath_init(int32_t fs_hz, double ath_min, double ath_max, ath_lines& ath_line,
              psycho_result& result);

}  // namespace zabrel
