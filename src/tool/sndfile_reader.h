// SPDX-License-Identifier: MIT
#pragma once
// Every input format the WAV reader does not take, read by libsndfile (WAV at other depths and
// in float, WAVE_FORMAT_EXTENSIBLE, RF64, FLAC, AIFF, W64, CAF, Ogg and the rest), from a file or
// a stream. Sources of at most 16 bits give int16 values (8-bit unsigned v as (v - 128) * 256);
// wider and float sources give doubles at full scale +-1.0, unclipped.

#include <memory>
#include <string>

#include "input_source.h"
#include "input_stream.h"

namespace zabrel {

class console;

// False in a build without libsndfile.
bool sndfile_available();

// libsndfile on the stream from its first byte. Null when it finds no format it reads there (in
// a build without libsndfile: always). Prints the format line (left open). Throws error
// (input_output) for a channel count other than 1 or 2.
std::unique_ptr<input_source> open_sndfile(std::unique_ptr<input_stream>& in, console& out);

// What the first bytes of a file show it to be, for the refusal of a build without libsndfile:
// "FLAC", "AIFF", "RF64", "W64", "CAF", "Ogg", "AU"; "" for anything else.
std::string known_container(input_stream& in);

}  // namespace zabrel
