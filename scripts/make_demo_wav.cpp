// SPDX-License-Identifier: MIT
// Writes a 3-second 44.1 kHz stereo demo clip: a chord in the left channel, a rising tone in
// the right, and a click every half second.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Low byte first, as WAV stores its numbers, whatever the machine's own byte order; bits above the
// 16th are dropped.
void put16(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xff));
  out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_wav OUTPUT.wav\n");
    return 2;
  }
  const uint32_t rate = 44100, frames = 3 * rate;
  const double pi = 3.14159265358979323846;
  std::vector<unsigned char> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts what follows this field: 36 more header bytes and 132300 frames of 4
  // bytes, 529236.
  put32(out, 36 + frames * 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, rate);
  put32(out, rate * 4);
  put16(out, 4);
  put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put32(out, frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double left = 0.25 * (std::sin(2 * pi * 261.63 * t) + std::sin(2 * pi * 329.63 * t) +
                          std::sin(2 * pi * 392.0 * t));
    // The bracket multiplies t, so the heard frequency is the derivative of the product, 220 + 440
    // t / 3: it climbs from 220 Hz to 660 Hz.
    double right = 0.5 * std::sin(2 * pi * (220.0 + 220.0 * t / 3.0) * t);
    // The click lasts 40 frames, about 0.9 ms, with opposite signs in the two channels.
    if (i % (rate / 2) < 40) left += 0.5, right -= 0.5;
    // The left peak is at most (0.75 + 0.5) * 20000 = 25000, so the cast to 16 bits cannot wrap.
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(left * 20000))));
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(right * 20000))));
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
    std::perror(argv[1]);
    return 1;
  }
  // Closing flushes buffered data, so a write error may show only here.
  return std::fclose(f) == 0 ? 0 : 1;
}
