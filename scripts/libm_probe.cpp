// SPDX-License-Identifier: MIT
// Measures how far the C library's results of the functions the encoder calls (pow, log, exp,
// sin, cos) agree between machines or libm variants. It computes them for fixed arguments: the
// tables the encoder builds once (|i|^(4/3), 2^(s/4), the threshold of hearing at every rate,
// the transforms' sines and cosines), and a few million pseudo-random arguments in the ranges the
// frame loop meets (the allowed noise's pow(x, 0.2), the start gain's log and exp). With --write
// it stores every result; with --compare it counts, per function, the results that differ from a
// stored file. The file is little-endian on every machine.
//
//   g++ -std=c++20 -O2 -ffp-contract=off scripts/libm_probe.cpp -o libm_probe
//   ./libm_probe --write x86-64.bin
//   GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA ./libm_probe --compare x86-64.bin
//   aarch64-linux-gnu-g++ -std=c++20 -O2 -ffp-contract=off scripts/libm_probe.cpp -o probe
//   qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib
//     ./probe --compare x86-64.bin          (one command)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct probe {
  std::string name;
  std::vector<double> values;
};

// splitmix64: the same argument sequence on every machine.
struct sequence {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Log-uniform in [2^lo, 2^hi): every binade alike, the mantissa uniform.
  // The mantissa is drawn first on every machine (the arguments of one call have no order).
  double binades(int lo, int hi) {
    const double mantissa = 1.0 + unit();
    const int exponent = lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo));
    return std::ldexp(mantissa, exponent);
  }
};

constexpr int random_count = 2'000'000;

probe random_probe(const std::string& name, uint64_t seed,
                   const std::function<double(sequence&)>& f) {
  probe p{name, {}};
  p.values.reserve(random_count);
  sequence s{seed};
  for (int i = 0; i < random_count; ++i) p.values.push_back(f(s));
  return p;
}

// The threshold of hearing in dB at f kHz, as the encoder computes it.
double ath_threshold_db(double f) {
  if (f <= 5.0) {
    const double d = f - 3.3;
    return std::min(65.0, 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (d * d)) + 5.1);
  }
  if (f <= 12.0) return 0.0;  // straight lines, no libm call
  return 0.001 * std::pow(f, 3.8) + 9.0;
}

std::vector<probe> probes() {
  std::vector<probe> all;
  probe tables{"tables: |i|^(4/3), 2^(s/4)", {}};
  for (int i = 0; i <= 8191; ++i)
    tables.values.push_back(std::pow(static_cast<double>(i), 4 / 3.0));
  for (int s = -320; s <= 320; ++s) tables.values.push_back(std::pow(2.0, s / 4.0));
  all.push_back(tables);

  probe ath{"tables: threshold of hearing", {}};
  for (const int32_t fs : {32000, 44100, 48000}) {
    for (int line = 0; line < 576; ++line) {
      const double f =
          static_cast<double>(line + 1) * (static_cast<double>(fs) / 2.0) / 576.0 / 1000.0;
      const double level = std::min(ath_threshold_db(f) - 95.0, 0.0);
      ath.values.push_back(std::pow(10.0, level / 20.0));
    }
  }
  all.push_back(ath);

  probe trig{"tables: sin, cos of the transforms", {}};
  const double pi = std::numbers::pi;
  for (int n = 0; n < 36; ++n) trig.values.push_back(std::sin(pi / 36.0 * (n + 0.5)));
  for (int n = 0; n < 12; ++n) trig.values.push_back(std::sin(pi / 12.0 * (n + 0.5)));
  for (int j = 0; j < 9; ++j) {
    trig.values.push_back(std::cos(2.0 * pi / 36.0 * (j + 0.125)));
    trig.values.push_back(std::sin(2.0 * pi / 36.0 * (j + 0.125)));
    trig.values.push_back(std::cos((2.0 * pi * j) / 9.0));
    trig.values.push_back(std::sin((2.0 * pi * j) / 9.0));
  }
  for (int j = 0; j < 3; ++j) {
    trig.values.push_back(std::cos(2.0 * pi / 12.0 * (j + 0.125)));
    trig.values.push_back(std::sin(2.0 * pi / 12.0 * (j + 0.125)));
    trig.values.push_back(std::cos((2.0 * pi * j) / 3.0));
    trig.values.push_back(std::sin((2.0 * pi * j) / 3.0));
  }
  for (int i = 0; i < 32; ++i)
    for (int k = 0; k < 32; ++k)
      trig.values.push_back(std::cos(pi / 64.0 * ((2 * i + 1) * k % 128)));
  all.push_back(trig);

  all.push_back(random_probe("pow(x, 0.2), x in [2^-40, 2^4)", 1,
                             [](sequence& s) { return std::pow(s.binades(-40, 4), 0.2); }));
  all.push_back(random_probe("pow(x, 0.5..0.01), x in [2^-40, 2^4)", 2, [](sequence& s) {
    const double p = 0.01 + 0.49 * s.unit();
    return std::pow(s.binades(-40, 4), p);
  }));
  all.push_back(random_probe("log(x), x in [2^-80, 2^8)", 3,
                             [](sequence& s) { return std::log(s.binades(-80, 8)); }));
  all.push_back(random_probe("exp(y), y in [-60, 5)", 4,
                             [](sequence& s) { return std::exp(-60.0 + 65.0 * s.unit()); }));
  all.push_back(random_probe("sin(x), x in [0, 2 pi)", 5, [](sequence& s) {
    return std::sin(2.0 * std::numbers::pi * s.unit());
  }));
  return all;
}

void put_le(std::string& out, uint64_t v) {
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
}

uint64_t get_le(const std::string& in, size_t at) {
  uint64_t v = 0;
  for (int b = 0; b < 8; ++b)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + b])) << (8 * b);
  return v;
}

uint64_t bits_of(double x) {
  uint64_t v;
  std::memcpy(&v, &x, sizeof v);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[1], "--write") != 0 && std::strcmp(argv[1], "--compare") != 0)) {
    std::fprintf(stderr, "usage: libm_probe --write FILE | --compare FILE\n");
    return 2;
  }
  const std::vector<probe> all = probes();
  if (std::strcmp(argv[1], "--write") == 0) {
    std::string out;
    for (const probe& p : all)
      for (double v : p.values) put_le(out, bits_of(v));
    std::ofstream(argv[2], std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
    return 0;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t at = 0;
  int status = 0;
  for (const probe& p : all) {
    long differ = 0;
    long ulp_max = 0;
    for (double v : p.values) {
      if (at + 8 > in.size()) {
        std::fprintf(stderr, "%s: shorter than this probe\n", argv[2]);
        return 2;
      }
      const uint64_t stored = get_le(in, at);
      at += 8;
      if (stored != bits_of(v)) {
        ++differ;
        const auto d =
            static_cast<long>(stored > bits_of(v) ? stored - bits_of(v) : bits_of(v) - stored);
        ulp_max = std::max(ulp_max, d);
        status = 1;
      }
    }
    std::printf("%-40s %9ld of %8zu differ (at most %ld ulp)\n", p.name.c_str(), differ,
                p.values.size(), ulp_max);
  }
  return status;
}
