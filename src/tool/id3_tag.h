// SPDX-License-Identifier: MIT
#pragma once
// The ID3v2 tag at the start of the MP3, rendered by TagLib: ID3v2.3, its texts in ISO-8859-1
// or, where they need more, UTF-16 (the version every player reads, older car and portable
// players and Windows' own tag reader included). And the metadata of an input file read
// through TagLib for -copytags: Vorbis comments and pictures of FLAC and Ogg files, the LIST/INFO
// and "id3 " chunks of WAV files, the ID3 and NAME/AUTH/ANNO/(c) chunks of AIFF files.
//
// Without TagLib (-DZABREL_TAGLIB=OFF) tags_available() is false and both calls throw
// taglib_missing().

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tag_options.h"

namespace zabrel {

// Metadata read from an input file.
struct copied_tags {
  // Fields under TagLib's property names (TITLE, ARTIST, ALBUM, DATE, TRACKNUMBER as N/TOTAL,
  // GENRE, COMMENT, COPYRIGHT, ...), UTF-8, each with its values.
  std::vector<std::pair<std::string, std::vector<std::string>>> fields;
  std::vector<tag_picture> pictures;
  // Names of what the file holds that the tag cannot carry (the source's own encoder fields
  // included: the tag's TSSE names this encoder).
  std::vector<std::string> left_out;
  bool read = false;  // false: the file is no kind TagLib reads tags from, or not a regular file
};

struct rendered_tag {
  std::vector<std::uint8_t> bytes;    // the whole tag: header, frames and padding
  std::vector<std::string> left_out;  // copied fields ID3v2.3 cannot hold, with copy.left_out
};

constexpr bool tags_available() {
#ifdef ZABREL_HAVE_TAGLIB
  return true;
#else
  return false;
#endif
}

// The error of a tag option in a build without TagLib (input_output).
[[noreturn]] void taglib_missing();

// Reads the metadata of a regular file; a file of no kind TagLib knows gives read false and
// nothing else. Never writes the file.
copied_tags read_input_tags(const std::string& file_name);

// The tag: the copied fields and pictures if any, then what the options set (request.picture
// loaded), each replacing a copied field of its own; a TSSE frame with encoder_settings.
// Throws error (input_output) when the tag would exceed ID3v2's 256 MiB.
rendered_tag render_id3v2(const tag_request& request, const copied_tags* copy,
                          const std::string& encoder_settings);

}  // namespace zabrel
