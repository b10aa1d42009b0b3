// SPDX-License-Identifier: MIT
#include "tag_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <zabrel/encoder.h>

#include "file_handle.h"
#include "tool_error.h"

namespace zabrel {

namespace {

// The text frames of ID3v2.3 that -tv may set, and the sort-order and compilation frames that
// players read in ID3v2.3 tags too. The date frames TYER, TDAT, TIME and TRDA are left to -ty
// (the tag's writer makes them from one date), TSIZ is obsolete and TXXX needs a description.
constexpr std::string_view text_frame_ids[] = {
    "TALB", "TBPM", "TCOM", "TCON", "TCOP", "TDLY", "TENC", "TEXT", "TFLT", "TIT1", "TIT2",
    "TIT3", "TKEY", "TLAN", "TLEN", "TMED", "TOAL", "TOFN", "TOLY", "TOPE", "TORY", "TOWN",
    "TPE1", "TPE2", "TPE3", "TPE4", "TPOS", "TPUB", "TRCK", "TRSN", "TRSO", "TSRC", "TSSE",
    "TSOA", "TSOP", "TSOT", "TSO2", "TSOC", "TCMP",
};

// set_any_frame tests this list before text_frame_ids, so a date frame given to -tv gets the
// message that points to -ty instead of the one for an unknown frame.
constexpr std::string_view date_frame_ids[] = {"TYER", "TDAT", "TIME", "TRDA", "TDRC"};

// Selects how read_tag_option handles a matched option. All kinds but copy take the following
// argument as their value.
enum class tag_option { text, comment, picture, any_frame, copy };

struct tag_option_name {
  std::string_view name;
  tag_option id;
  std::string_view frame;  // the text frame a text option sets
};

// -ty is stored under TDRC, an ID that -tv refuses, so a date can enter the request only through
// the check in valid_date.
constexpr tag_option_name tag_options[] = {
    {"-tt", tag_option::text, "TIT2"},     {"-ta", tag_option::text, "TPE1"},
    {"-tl", tag_option::text, "TALB"},     {"-ty", tag_option::text, "TDRC"},
    {"-tn", tag_option::text, "TRCK"},     {"-tg", tag_option::text, "TCON"},
    {"-tc", tag_option::comment, ""},      {"-ti", tag_option::picture, ""},
    {"-tv", tag_option::any_frame, ""},    {"-copytags", tag_option::copy, ""},
};

// Pictures beyond this cannot go into an ID3v2 tag (its size field has 28 bits).
constexpr std::size_t max_picture_bytes = (std::size_t{1} << 28) - 4096;

// For a value that is present but unacceptable. A missing value is thrown as a usage error
// instead.
[[noreturn]] void value_error(std::string text) {
  throw error(error_kind::conversion, std::move(text));
}

// The value as a message shows it: quoted, at most 80 bytes (cut before a UTF-8 sequence).
std::string quoted(std::string_view value) {
  std::size_t n = value.size() <= 80 ? value.size() : 80;
  while (n < value.size() && n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  std::string text = "\"" + std::string(value.substr(0, n));
  if (n < value.size()) text += "...";
  return text + "\"";
}

// An empty text is false, which is what makes valid_track refuse "/5" and "5/".
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// N or N/TOTAL, whole numbers of 1 to 9 digits.
bool valid_track(std::string_view text) {
  // Splits at the first slash: "3/12" gives "3" and "12", while "1/2/3" leaves "2/3" as the total
  // and fails on its slash. Without a slash, substr takes the whole text as the number.
  const std::size_t slash = text.find('/');
  const std::string_view number = text.substr(0, slash);
  if (!all_digits(number) || number.size() > 9) return false;
  if (slash == std::string_view::npos) return true;
  const std::string_view total = text.substr(slash + 1);
  return all_digits(total) && total.size() <= 9;
}

// The text must hold at least two characters, both digits; valid_date checks this before each
// call.
int two_digits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }


bool listed(std::string_view id, std::span<const std::string_view> ids) {
  for (std::string_view entry : ids) {
    if (entry == id) return true;
  }
  return false;
}

// Keeps at most one entry per ID. A replaced text stays in its old place: -tt A -ta B -tt C leaves
// TIT2 = C, then TPE1 = B. -tv TIT2=D would change that same first entry.
void set_frame(tag_request& request, std::string_view id, std::string text) {
  for (auto& [frame_id, frame_text] : request.frames) {
    if (frame_id == id) {
      frame_text = std::move(text);
      return;
    }
  }
  request.frames.emplace_back(std::string(id), std::move(text));
}

// -tv ID=TEXT.
void set_any_frame(tag_request& request, const std::string& value) {
  // Only the first equals sign separates, so TCOM=A=B sets TCOM to "A=B".
  const std::size_t equals = value.find('=');
  if (equals == std::string::npos) {
    value_error("-tv " + quoted(value) + ": a frame is given as ID=TEXT, such as TCOM=Name");
  }
  const std::string id = value.substr(0, equals);
  if (listed(id, date_frame_ids)) {
    value_error("-tv " + quoted(id) + ": the date is given with -ty");
  }
  if (!listed(id, text_frame_ids)) {
    value_error("-tv " + quoted(id) + ": not a text frame of ID3v2.3 (such as TCOM or TPE2)");
  }
  set_frame(request, id, value.substr(equals + 1));
}

}  // namespace

// Null means no option set the frame; a pointer to an empty text means an option asked to leave it
// out. The pointer goes into frames, so adding another frame may invalidate it.
const std::string* tag_request::frame(std::string_view id) const {
  for (const auto& [frame_id, text] : frames) {
    if (frame_id == id) return &text;
  }
  return nullptr;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;  // a continuation byte, C0/C1 (always overlong) or F5..FF
    }
    // The sequence is cut off by the end of the text. Checking here keeps the loop below within
    // bounds.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to 0xD800, a surrogate.
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return false;
    // F0 80 80 80 is overlong, and F4 90 80 80 decodes to 0x110000, just past the last code point.
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return false;
    i += length;
  }
  return true;
}

bool valid_date(std::string_view text) {
  // The length picks the form, so the fixed positions used below are within the text.
  if (text.size() != 4 && text.size() != 7 && text.size() != 10) return false;
  if (!all_digits(text.substr(0, 4))) return false;
  if (text.size() >= 7) {
    if (text[4] != '-' || !all_digits(text.substr(5, 2))) return false;
    const int month = two_digits(text.substr(5, 2));
    if (month < 1 || month > 12) return false;
  }
  if (text.size() == 10) {
    if (text[7] != '-' || !all_digits(text.substr(8, 2))) return false;
    const int day = two_digits(text.substr(8, 2));
    if (day < 1 || day > 31) return false;
  }
  return true;
}

std::size_t read_tag_option(std::span<const std::string> arguments, std::size_t next,
                            tag_request& request) {
  // The name as every option is read: its first 80 characters, trailing blanks removed.
  std::string name = arguments[next].substr(0, 80);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  const tag_option_name* found = nullptr;
  for (const tag_option_name& entry : tag_options) {
    if (entry.name == name) found = &entry;
  }
  // An unchanged index tells the caller that this argument is not a tag option.
  if (found == nullptr) return next;
  // Handled before the value is looked for, because -copytags takes none and may be the last
  // argument.
  if (found->id == tag_option::copy) {
    request.copy = true;
    return next + 1;
  }
  if (next + 1 == arguments.size()) throw error(error_kind::usage, name);  // no value
  const std::string& value = arguments[next + 1];
  if (!valid_utf8(value)) value_error(name + ": the text is not valid UTF-8");
  // An empty value skips the format check, since it is the way to leave the frame out; the same
  // holds for -ty.
  if (name == "-tn" && !value.empty() && !valid_track(value)) {
    value_error("-tn " + quoted(value) + ": a track is N or N/TOTAL, in whole numbers");
  }
  if (name == "-ty" && !value.empty() && !valid_date(value)) {
    value_error("-ty " + quoted(value) + ": a year or date is YYYY, YYYY-MM or YYYY-MM-DD");
  }
  switch (found->id) {
    case tag_option::text: set_frame(request, found->frame, value); break;
    case tag_option::comment: request.comment = value; break;
    case tag_option::picture:
      request.picture_file = value;
      // A picture loaded for an earlier -ti must not stay beside the new file name.
      request.picture.reset();
      break;
    case tag_option::any_frame: set_any_frame(request, value); break;
    case tag_option::copy: break;
  }
  return next + 2;
}

std::string picture_mime(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The size is tested first, so data too short for a signature is never indexed beyond its end.
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    return "image/jpeg";
  }
  if (data.size() >= sizeof png && std::memcmp(data.data(), png, sizeof png) == 0) {
    return "image/png";
  }
  return {};
}

tag_picture load_picture(const std::string& file_name) {
  const std::string what = "-ti " + file_name + ": ";
  // Cleared so that a failure reports this call's error number and not an older one.
  errno = 0;
  file_handle file(std::fopen(file_name.c_str(), "rb"));
  if (!file) abort_run(what + std::strerror(errno));
  tag_picture picture;
  std::uint8_t buffer[65536];
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    picture.data.insert(picture.data.end(), buffer, buffer + n);
    // A short count means either the end of the file or a read error, and only ferror tells them
    // apart. EIO stands in when the error left no number.
    if (n < sizeof buffer) {
      if (std::ferror(file.get())) abort_run(what + std::strerror(errno != 0 ? errno : EIO));
      break;
    }
    // The kind is known from the first bytes: a long file of another kind is not read on.
    if (picture_mime(picture.data).empty()) break;
    if (picture.data.size() > max_picture_bytes) {
      abort_run(what + "larger than an ID3v2 tag can hold (256 MiB)");
    }
  }
  // Decides for every way out of the loop, including an empty file, which has no signature and is
  // refused.
  picture.mime = picture_mime(picture.data);
  if (picture.mime.empty()) abort_run(what + "not a JPEG or PNG picture");
  return picture;
}

}  // namespace zabrel
