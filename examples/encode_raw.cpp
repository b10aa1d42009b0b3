// SPDX-License-Identifier: MIT
// Encodes raw 16-bit little-endian PCM into an MP3 file with the ZABREL library.
//
//     encode_raw RATE CHANNELS input.raw output.mp3 [options...]
//
// The options are the zabrel tool's, such as -v or -b 5. With -xing the Xing/Info frame is
// written last, over the placeholder at the start of the file. C++17 or later.

#include <zabrel/encoder.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: encode_raw RATE CHANNELS input.raw output.mp3 [options...]\n";
    return 2;
  }
  try {
    const zabrel::settings settings =
        zabrel::settings_from_options(std::vector<std::string>(argv + 5, argv + argc));
    zabrel::encoder encoder(settings, std::stoi(argv[1]), std::stoi(argv[2]));

    std::ifstream in(argv[3], std::ios::binary);
    std::ofstream out(argv[4], std::ios::binary);
    if (!in || !out) {
      std::cerr << "encode_raw: cannot open the files\n";
      return 1;
    }
    std::vector<std::int16_t> samples(4096);
    std::vector<std::uint8_t> mp3;
    while (in) {
      in.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
      const auto count = static_cast<std::size_t>(in.gcount()) / sizeof(std::int16_t);
      // feed hands the samples over and returns with the frames done so far, so the threads
      // code on while the next samples are read (little-endian machines).
      encoder.feed(samples.data(), count, mp3);
      out.write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
      mp3.clear();
    }
    encoder.finish(mp3);
    out.write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
    if (settings.xing) {
      const std::vector<std::uint8_t> tag = encoder.info_frame();
      out.seekp(0);
      out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
    }
    std::cout << encoder.frames() << " frames\n";
    return out ? 0 : 1;
  } catch (const zabrel::error& e) {
    std::cerr << "encode_raw: " << e.what() << "\n";
    return 1;
  }
}
