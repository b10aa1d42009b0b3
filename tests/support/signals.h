// SPDX-License-Identifier: MIT
#pragma once
// Test helper: deterministic test signals built with +, -, * and / only (no library maths), so
// that every machine makes the same samples.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zabrel_test {

// A linear congruential generator: uniform values in [-1, 1).
class noise_source {
 public:
  explicit noise_source(uint32_t seed) : state_(seed) {}
  double next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }

 private:
  uint32_t state_;
};

// A sine oscillator that rotates a unit vector by a fixed rational rotation.
class oscillator {
 public:
  oscillator(double frequency, int32_t sample_rate) {
    const double t = 3.14159265358979323846 * frequency / sample_rate;
    c_ = (1.0 - t * t) / (1.0 + t * t);
    s_ = (2.0 * t) / (1.0 + t * t);
  }
  double next() {
    const double x = x_ * c_ - y_ * s_;
    y_ = x_ * s_ + y_ * c_;
    x_ = x;
    return y_;
  }

 private:
  double c_ = 1.0, s_ = 0.0, x_ = 1.0, y_ = 0.0;
};

inline int16_t to_sample(double v) {
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Stereo music: chords of partials with a slow envelope, a noise floor, and a loud attack of
// noise and a click at 40 % of the clip; the channels mix the partials differently.
inline std::vector<int16_t> music_like(int32_t rate, int frames_per_channel) {
  oscillator p1(220.0, rate), p2(330.0, rate), p3(554.0, rate), p4(1760.0, rate),
      p5(6400.0, rate);
  noise_source noise(12345u);
  std::vector<int16_t> out;
  const int attack = frames_per_channel * 2 / 5;
  for (int i = 0; i < frames_per_channel; ++i) {
    const double a = p1.next(), b = p2.next(), c = p3.next(), d = p4.next(), e = p5.next();
    const double envelope = 0.5 + 0.5 * static_cast<double>(i % 22050) / 22050.0;
    double burst = 0.0;
    if (i >= attack && i < attack + 2000) burst = 9000.0 * noise.next() * (attack + 2000 - i) / 2000.0;
    const double click = (i == attack) ? 20000.0 : 0.0;
    const double floor = 150.0 * noise.next();
    out.push_back(to_sample(envelope * (6000.0 * a + 3000.0 * b + 1500.0 * d) + 400.0 * e + burst +
                            click + floor));
    out.push_back(to_sample(envelope * (5000.0 * a + 3500.0 * c + 900.0 * d) - 300.0 * e + burst +
                            floor));
  }
  return out;
}

// Mono speech: a 120 Hz pulse train through two resonances, in syllables of about 0.2 s, with
// hiss between them.
inline std::vector<int16_t> speech_like(int32_t rate, int count) {
  noise_source noise(777u);
  std::vector<int16_t> out;
  const int period = rate / 120;
  const int syllable = rate / 5;
  double y1 = 0.0, y2 = 0.0, z1 = 0.0, z2 = 0.0;
  for (int i = 0; i < count; ++i) {
    const bool voiced = (i / syllable) % 3 != 2;
    const double excitation = voiced ? (i % period == 0 ? 1.0 : 0.0) : 0.05 * noise.next();
    const double y = excitation + 1.80 * y1 - 0.90 * y2;  // low resonance
    y2 = y1;
    y1 = y;
    const double z = excitation + 0.60 * z1 - 0.85 * z2;  // high resonance
    z2 = z1;
    z1 = z;
    out.push_back(to_sample(1800.0 * y + 2500.0 * z + 30.0 * noise.next()));
  }
  return out;
}

// Near silence: noise of at most two steps around 0.
inline std::vector<int16_t> near_silence(int channels, int count) {
  noise_source noise(4242u);
  std::vector<int16_t> out;
  for (int i = 0; i < count * channels; ++i) out.push_back(to_sample(2.5 * noise.next()));
  return out;
}

}  // namespace zabrel_test
