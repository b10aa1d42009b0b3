// SPDX-License-Identifier: MIT
#pragma once
// The tag options of the command line (-tt, -ta, -tl, -ty, -tn, -tg, -tc, -ti, -tv, -copytags)
// read into a record, with every value checked before anything is written: texts are UTF-8 of
// any length, the picture a JPEG or PNG file. The ID3v2 tag itself is made from the record by
// id3_tag.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zabrel {

struct tag_picture {
  std::string mime;                // "image/jpeg", "image/png", or what a copied picture says
  std::vector<std::uint8_t> data;
  int type = 3;                    // the picture type of ID3v2's APIC frame: 3 front cover
  std::string description;         // UTF-8
};

struct tag_request {
  // Text frames by ID3v2 frame ID ("TIT2" from -tt, ...), UTF-8, in the order first given; a
  // repeated option replaces the text. An empty text leaves the frame out (also a copied one).
  std::vector<std::pair<std::string, std::string>> frames;
  std::optional<std::string> comment;       // -tc; empty: no comment
  std::optional<std::string> picture_file;  // -ti, as given
  std::optional<tag_picture> picture;       // read from picture_file by load_picture
  bool copy = false;                        // -copytags

  // Any tag option but -copytags (those that would give every file of a batch the same tag).
  bool sets_fields() const { return !frames.empty() || comment || picture_file; }
  bool any() const { return copy || sets_fields(); }
  // The text of a frame set by the options, if any.
  const std::string* frame(std::string_view id) const;
};

// When arguments[next] is a tag option: reads it and its value into request and returns the
// index after them; otherwise returns next. Throws error (usage, naming the option) for a
// missing value, and error (conversion) for a value that is not UTF-8, a track that is not N or
// N/TOTAL, a date that is not YYYY, YYYY-MM or YYYY-MM-DD, or a -tv value that is not ID=TEXT
// with ID a text frame of ID3v2.3 (the date frames excepted: -ty gives the date).
std::size_t read_tag_option(std::span<const std::string> arguments, std::size_t next,
                            tag_request& request);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view text);

// Whether text is a date -ty takes: YYYY, YYYY-MM or YYYY-MM-DD (month 01..12, day 01..31).
bool valid_date(std::string_view text);

// The picture of -ti: the whole file, a JPEG or PNG by its first bytes, as a front cover.
// Throws error (input_output) "-ti NAME: " and the system's reason when it cannot be read, or
// "is not a JPEG or PNG picture".
tag_picture load_picture(const std::string& file_name);

// The MIME type of a JPEG or PNG picture by its first bytes, else empty.
std::string picture_mime(std::span<const std::uint8_t> data);

}  // namespace zabrel
