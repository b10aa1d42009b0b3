// SPDX-License-Identifier: MIT
// The tag options read into their record (values, refusals and their messages), the picture
// file, the ID3v2.3 tag TagLib renders from the record (read back frame by frame), and the
// metadata of FLAC, WAV (LIST/INFO, "id3 " chunk) and AIFF inputs carried over by -copytags.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <zabrel/encoder.h>

#include "support/wav_file.h"
#include "tool/id3_tag.h"
#include "tool/tag_options.h"

#ifdef ZABREL_HAVE_TAGLIB
#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tbytevectorstream.h>
#include <textidentificationframe.h>
#include <tpropertymap.h>
#include <xiphcomment.h>
#endif

namespace zabrel {
namespace {

namespace fs = std::filesystem;

// Walks the arguments as a caller of read_tag_option would: each call returns the index after what
// it took, and an unchanged index means the argument is no tag option. Errors are not caught here,
// so refusal_of can catch them.
tag_request read_options(const std::vector<std::string>& arguments) {
  tag_request request;
  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::size_t after = read_tag_option(arguments, next, request);
    // A stray argument fails the test but does not end it, and the next line steps over it.
    // Without that step the unchanged index would keep the loop on the same argument for ever.
    if (after == next) ADD_FAILURE() << arguments[next] << " is not a tag option";
    next = after == next ? next + 1 : after;
  }
  return request;
}

// The kind and message of a caught error, copied out as plain values so that a test can compare
// them after the handler has ended.
struct refusal {
  error_kind kind;
  std::string message;
};

// Turns the outcome of read_options into a value. Arguments that are accepted give internal and
// "accepted", which no expected row uses, so a wrong acceptance shows up as an ordinary mismatch.
refusal refusal_of(const std::vector<std::string>& arguments) {
  try {
    read_options(arguments);
  } catch (const error& e) {
    return {e.kind(), e.message()};
  }
  return {error_kind::internal, "accepted"};
}

// The rows sit on the borders of the encoding. F4 8F BF BF decodes to 10FFFF, the last code point,
// and F4 90 80 80 to 110000, one past it. C0 AF and E0 80 AF both carry the bits of 2F, which must
// be written in one byte, and ED A0 80 carries D800, the first surrogate.
TEST(utf8, well_formed_sequences_only) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain ASCII", true},
      {"Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga \xE2\x99\xAA", true},  // Björk – Jóga ♪
      {"\xF0\x9F\x8E\xB5 U+1F3B5", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"", true},
      {"\xB6", false},                  // a continuation byte alone
      {"Bj\xF6rk", false},              // ISO-8859-1
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xE2\x99", false},              // cut short
      {"\xE2\x28\xAA", false},          // a broken continuation
      {"\xF5\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
}

TEST(tag_options, each_option_sets_its_frame_and_a_repeat_replaces_it) {
  // A title of 5000 characters must come back whole, so the value itself is not shortened. It is
  // also the second -tt: the expected list has TIT2 once and still first, so a repeat replaces the
  // text in place and does not move the frame to the end.
  const std::string long_title(5000, 'x');
  const tag_request r = read_options(
      {"-tt", "first", "-ta", "Bj\xC3\xB6rk", "-tl", "Album", "-ty", "2004-05-17", "-tn", "3/12",
       "-tg", "Pop", "-tc", "A comment", "-tv", "TCOM=Composer", "-tv", "TPE2=Band", "-tt",
       long_title, "-ti", "cover.jpg", "-copytags"});
  // The comparison covers order as well as content. The date is recorded under TDRC whatever its
  // length, and -tc, -ti and -copytags add nothing here because they have members of their own.
  // -ti records only a name: no cover.jpg is made for this test.
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"TIT2", long_title}, {"TPE1", "Bj\xC3\xB6rk"}, {"TALB", "Album"}, {"TDRC", "2004-05-17"},
      {"TRCK", "3/12"},     {"TCON", "Pop"},          {"TCOM", "Composer"}, {"TPE2", "Band"}};
  EXPECT_EQ(r.frames, frames);
  EXPECT_EQ(r.comment, "A comment");
  EXPECT_EQ(r.picture_file, "cover.jpg");
  EXPECT_TRUE(r.copy);
  EXPECT_TRUE(r.sets_fields());
}

TEST(tag_options, copytags_alone_sets_no_field_and_other_arguments_are_not_read) {
  // The last -tt has no value and would be refused if it were read. The two calls below succeed,
  // so read_tag_option looks at the option at the given index and does not check the rest of the
  // line.
  const std::vector<std::string> arguments = {"-copytags", "-v", "-tt"};
  tag_request r;
  EXPECT_EQ(read_tag_option(arguments, 0, r), 1u);
  EXPECT_EQ(read_tag_option(arguments, 1, r), 1u);  // -v is not a tag option
  EXPECT_TRUE(r.copy);
  // The two questions differ: sets_fields() is about values given by options, while any() is also
  // true for a request that only copies.
  EXPECT_FALSE(r.sets_fields());
  EXPECT_TRUE(r.any());
}

TEST(tag_options, accepted_dates_and_tracks) {
  // An empty value is accepted and still recorded as a frame with empty text, which front() relies
  // on. The frame has to exist in the record so that rendering can tell "leave this out" from "not
  // mentioned".
  for (const char* date : {"2004", "2004-05", "2004-12-31", ""}) {
    EXPECT_EQ(read_options({"-ty", date}).frames.front().second, date);
  }
  // The longest numbers allowed have nine digits on either side of the slash; the refusals below
  // include one of ten. The text is stored as typed, so "03" keeps its zero.
  for (const char* track : {"3", "03", "3/12", "123456789/987654321", ""}) {
    EXPECT_EQ(read_options({"-tn", track}).frames.front().second, track);
  }
}

// An option without its value is a usage error whose message is the option alone; a bad value is a
// conversion error. Month 13 and day 32 have the right shape, so ranges are checked too. For -tv
// the message quotes the whole argument when it has no "=", and only the ID when the ID is
// refused. Text that is not UTF-8 is not quoted at all.
TEST(tag_options, refusals_name_the_option_and_the_value) {
  const struct {
    std::vector<std::string> arguments;
    error_kind kind;
    std::string message;
  } cases[] = {
      {{"-tt"}, error_kind::usage, "-tt"},
      {{"-ta", "x", "-ti"}, error_kind::usage, "-ti"},
      {{"-tt", "Bj\xF6rk"}, error_kind::conversion, "-tt: the text is not valid UTF-8"},
      {{"-tv", "TCOM=\xC0\xAF"}, error_kind::conversion, "-tv: the text is not valid UTF-8"},
      {{"-tn", "3 of 12"}, error_kind::conversion,
       "-tn \"3 of 12\": a track is N or N/TOTAL, in whole numbers"},
      {{"-tn", "/12"}, error_kind::conversion,
       "-tn \"/12\": a track is N or N/TOTAL, in whole numbers"},
      {{"-tn", "1234567890"}, error_kind::conversion,
       "-tn \"1234567890\": a track is N or N/TOTAL, in whole numbers"},
      {{"-ty", "17.5.2004"}, error_kind::conversion,
       "-ty \"17.5.2004\": a year or date is YYYY, YYYY-MM or YYYY-MM-DD"},
      {{"-ty", "2004-13"}, error_kind::conversion,
       "-ty \"2004-13\": a year or date is YYYY, YYYY-MM or YYYY-MM-DD"},
      {{"-ty", "2004-05-32"}, error_kind::conversion,
       "-ty \"2004-05-32\": a year or date is YYYY, YYYY-MM or YYYY-MM-DD"},
      {{"-tv", "Composer"}, error_kind::conversion,
       "-tv \"Composer\": a frame is given as ID=TEXT, such as TCOM=Name"},
      {{"-tv", "TYER=2004"}, error_kind::conversion, "-tv \"TYER\": the date is given with -ty"},
      {{"-tv", "TXXX=x"}, error_kind::conversion,
       "-tv \"TXXX\": not a text frame of ID3v2.3 (such as TCOM or TPE2)"},
      {{"-tv", "tcom=x"}, error_kind::conversion,
       "-tv \"tcom\": not a text frame of ID3v2.3 (such as TCOM or TPE2)"},
      {{"-tv", "TMOO=happy"}, error_kind::conversion,
       "-tv \"TMOO\": not a text frame of ID3v2.3 (such as TCOM or TPE2)"},
  };
  for (const auto& c : cases) {
    const refusal r = refusal_of(c.arguments);
    EXPECT_EQ(r.kind, c.kind) << c.message;
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(tag_options, a_long_value_is_cut_in_the_message_between_characters) {
  // The value is 79 + 2 + 1 = 82 bytes. A cut after 80 bytes would keep C3 without its A9 and make
  // the message itself invalid UTF-8, so the expected text stops at 79. The value also has to be a
  // bad track number, or there would be no message to look at.
  const std::string value = std::string(79, '1') + "\xC3\xA9" + "x";  // é across byte 80
  const refusal r = refusal_of({"-tn", value});
  EXPECT_EQ(r.message, "-tn \"" + std::string(79, '1') + "...\": a track is N or N/TOTAL, in " +
                           "whole numbers");
}

class picture_file : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so dir is made afresh every time, and
  // TearDown removes it even after a failed assertion.
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir = zabrel_test::fresh_directory("picture_file");
};

TEST_F(picture_file, jpeg_and_png_by_their_first_bytes) {
  // The long body makes the comparison below cover the whole file of 300004 bytes, not just the
  // signature that decides the type.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300000, 'j');
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(100, 'p');
  zabrel_test::write_file(dir / "cover.jpg", jpeg);
  zabrel_test::write_file(dir / "cover.bin", png);  // the name does not matter
  const tag_picture j = load_picture((dir / "cover.jpg").string());
  EXPECT_EQ(j.mime, "image/jpeg");
  // Type 3 is the front cover in ID3v2. load_picture sets it itself, since a JPEG or PNG file does
  // not say which cover it is.
  EXPECT_EQ(j.type, 3);
  EXPECT_EQ(std::string(j.data.begin(), j.data.end()), jpeg);
  const tag_picture p = load_picture((dir / "cover.bin").string());
  EXPECT_EQ(p.mime, "image/png");
  EXPECT_EQ(std::string(p.data.begin(), p.data.end()), png);
}

// The first two reasons are the system's own wording for a failed open or read; the other three
// come from looking at the content. An empty file is refused for its content, not as a read error.
TEST_F(picture_file, refusals_say_why) {
  zabrel_test::write_file(dir / "cover.gif", "GIF89a" + std::string(100000, 'g'));
  zabrel_test::write_file(dir / "empty.jpg", "");
  // Only four of the eight signature bytes of a PNG: a matching start is not enough.
  zabrel_test::write_file(dir / "short.png", "\x89PNG");
  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {dir / "missing.jpg", "No such file or directory"},
      {dir, "Is a directory"},
      {dir / "cover.gif", "not a JPEG or PNG picture"},
      {dir / "empty.jpg", "not a JPEG or PNG picture"},
      {dir / "short.png", "not a JPEG or PNG picture"},
  };
  for (const auto& c : cases) {
    try {
      load_picture(c.path.string());
      // This failure does not stop the test, so the remaining rows still run.
      ADD_FAILURE() << c.path << " accepted";
    } catch (const error& e) {
      EXPECT_EQ(e.kind(), error_kind::input_output);
      EXPECT_EQ(e.message(), "-ti " + c.path.string() + ": " + c.reason);
    }
  }
}

#ifndef ZABREL_HAVE_TAGLIB

TEST(id3_tag, without_taglib_the_tag_is_refused_naming_taglib) {
  EXPECT_FALSE(tags_available());
  try {
    // The option itself is read without TagLib; it is the rendering that refuses. A refusal from
    // read_options would also land in the handler below, but with another message.
    render_id3v2(read_options({"-tt", "x"}), nullptr, "ZABREL");
    ADD_FAILURE() << "rendered";
  } catch (const error& e) {
    EXPECT_EQ(e.kind(), error_kind::input_output);
    EXPECT_EQ(e.message(),
              "the tag options need TagLib, and this zabrel was built without it");
  }
}

#else

// A rendered tag read back by TagLib.
class read_back {
 public:
  // The bytes are copied, so a temporary tag can be passed in. file_ holds a pointer to stream_,
  // so the members must stay declared in this order: the stream is built before the file and
  // destroyed after it. The final false skips the audio properties, as there are no MPEG frames
  // behind the tag.
  explicit read_back(const std::vector<std::uint8_t>& bytes)
      : bytes_(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size())),
        stream_(bytes_),
        file_(&stream_, TagLib::ID3v2::FrameFactory::instance(), false) {}

  // The tag belongs to file_, so this reference and the frames reached through it last only as
  // long as this object.
  const TagLib::ID3v2::Tag& tag() { return *file_.ID3v2Tag(); }
  bool has_tag() { return file_.hasID3v2Tag(); }

  // The text of the one frame of this ID, "" when there is none.
  std::string text(const char* id) {
    const TagLib::ID3v2::FrameList& frames = tag().frameList(id);
    if (frames.isEmpty()) return "";
    // A second frame of the same ID is reported here without ending the test, and the text of the
    // first is still returned.
    EXPECT_EQ(frames.size(), 1u) << id;
    // The argument true asks for UTF-8; the default would convert to ISO-8859-1 and lose
    // characters such as ♪.
    return frames.front()->toString().to8Bit(true);
  }

  // The text encoding the frame was written in.
  int encoding(const char* id) {
    // The encoding can only be asked of the concrete frame classes, hence the casts. -1 means no
    // frame and -2 a frame of another class; neither is a TagLib encoding value, so they cannot
    // pass for an expected one.
    const TagLib::ID3v2::FrameList& frames = tag().frameList(id);
    if (frames.isEmpty()) return -1;
    if (auto* t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front())) {
      return t->textEncoding();
    }
    if (auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frames.front())) {
      return c->textEncoding();
    }
    return -2;
  }

  // The pointers stay owned by the tag and must not outlive this object. They come in the order of
  // the tag's APIC frames, which the tests index by position.
  std::vector<const TagLib::ID3v2::AttachedPictureFrame*> pictures() {
    std::vector<const TagLib::ID3v2::AttachedPictureFrame*> result;
    for (auto* frame : tag().frameList("APIC")) {
      result.push_back(dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame));
    }
    return result;
  }

 private:
  TagLib::ByteVector bytes_;
  TagLib::ByteVectorStream stream_;
  TagLib::MPEG::File file_;
};

// Built with an explicit length, so that zero bytes inside pictures do not end the string.
std::string bytes_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

// The dash and the note lie outside ISO-8859-1, so this title forces UTF-16, while "Björk" alone
// fits the single-byte encoding. The encoding checks depend on that difference.
const std::string title = "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga \xE2\x99\xAA";  // Björk – Jóga ♪

TEST(id3_tag, every_option_in_an_id3v2_3_tag_with_the_encoder_named) {
  tag_request r = read_options({"-tt", title, "-ta", "Bj\xC3\xB6rk", "-tl", "Homogenic", "-ty",
                                "1997-09-22", "-tn", "4/10", "-tg", "Electronic", "-tc",
                                "Comment \xE2\x99\xAA", "-tv", "TCOM=Sj\xC3\xB3n"});
  tag_picture cover;
  cover.mime = "image/png";
  cover.data = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
  r.picture_file = "cover.png";
  // render_id3v2 is given picture data already in the record; the name set above is not opened,
  // and no cover.png exists here.
  r.picture = cover;
  const rendered_tag t = render_id3v2(r, nullptr, "ZABREL 0.4.0 -v");
  ASSERT_GE(t.bytes.size(), 10u);
  // Version 3, revision 0. The length 5 is needed because the literal holds a zero byte, and the
  // assertion above makes sure the range exists.
  EXPECT_EQ(std::string(t.bytes.begin(), t.bytes.begin() + 5), std::string("ID3\x03\x00", 5));
  EXPECT_TRUE(t.left_out.empty());
  read_back back(t.bytes);
  ASSERT_TRUE(back.has_tag());
  EXPECT_EQ(back.text("TIT2"), title);
  EXPECT_EQ(back.text("TPE1"), "Bj\xC3\xB6rk");
  EXPECT_EQ(back.text("TALB"), "Homogenic");
  EXPECT_EQ(back.text("TDRC"), "1997-09-22");  // TYER and TDAT in the file, joined by TagLib
  EXPECT_EQ(back.text("TRCK"), "4/10");
  EXPECT_EQ(back.text("TCON"), "Electronic");
  EXPECT_EQ(back.text("COMM"), "Comment \xE2\x99\xAA");
  EXPECT_EQ(back.text("TCOM"), "Sj\xC3\xB3n");
  EXPECT_EQ(back.text("TSSE"), "ZABREL 0.4.0 -v");
  // ISO-8859-1 (0) where the text fits it, else UTF-16 with a byte order mark (1).
  EXPECT_EQ(back.encoding("TIT2"), 1);
  EXPECT_EQ(back.encoding("COMM"), 1);
  EXPECT_EQ(back.encoding("TPE1"), 0);
  EXPECT_EQ(back.encoding("TALB"), 0);
  const auto pictures = back.pictures();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0]->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  EXPECT_EQ(pictures[0]->mimeType().to8Bit(), "image/png");
  EXPECT_EQ(bytes_of(pictures[0]->picture()), std::string(cover.data.begin(), cover.data.end()));
  // The comment's language is "unknown".
  auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(back.tag().frameList("COMM").front());
  EXPECT_EQ(bytes_of(comment->language()), "XXX");
}

TEST(id3_tag, the_header_size_covers_the_tag) {
  const rendered_tag t = render_id3v2(read_options({"-tt", "x"}), nullptr, "ZABREL");
  ASSERT_GE(t.bytes.size(), 10u);
  std::uint32_t size = 0;
  // Bytes 6 to 9 carry seven bits each, the highest first. For example 00 00 02 01 gives 2 * 128 +
  // 1 = 257. The header's own ten bytes are not counted, so such a tag would be 267 bytes long.
  for (int i = 6; i < 10; ++i) {
    EXPECT_EQ(t.bytes[i] & 0x80, 0);  // sync-safe
    size = (size << 7) | t.bytes[i];
  }
  EXPECT_EQ(size + 10, t.bytes.size());
}

// The empty title sits in the frames list and the empty comment in its own member, so two separate
// paths must each drop the value. The artist shows that the rest of the tag is still written.
TEST(id3_tag, an_empty_value_leaves_its_frame_out) {
  const rendered_tag t = render_id3v2(read_options({"-tt", "", "-ta", "A", "-tc", ""}), nullptr,
                                      "ZABREL");
  read_back back(t.bytes);
  EXPECT_TRUE(back.tag().frameList("TIT2").isEmpty());
  EXPECT_TRUE(back.tag().frameList("COMM").isEmpty());
  EXPECT_EQ(back.text("TPE1"), "A");
}

// Inputs with metadata, made here.
class input_tags : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir = zabrel_test::fresh_directory("input_tags");

  // The sizes in IFF files have their highest byte first: 18 becomes 00 00 00 12. The braces build
  // a string of exactly four characters, zeros included.
  static std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
  }

  // A FLAC file of no audio frames (its STREAMINFO alone), then comments and pictures added by
  // TagLib.
  fs::path flac(const std::vector<std::pair<std::string, std::string>>& fields,
                const std::vector<std::pair<int, std::string>>& pictures,
                const std::string& name = "album.flac") {
    const fs::path path = dir / name;
    std::string bytes = "fLaC";
    // The 34 bytes are the fields added below: 4 + 6 + 8 + 16. Each literal has an explicit length
    // because it contains zero bytes. After the 20 bits of the rate (0AC44), the digits 2 and F
    // read 001 01111, which is channels minus 1 and bits minus 1.
    bytes += std::string("\x80\x00\x00\x22", 4);  // last block, STREAMINFO, 34 bytes
    bytes += std::string("\x10\x00\x10\x00", 4);   // block sizes 4096
    bytes += std::string(6, '\0');                  // frame sizes unknown
    // 44100 Hz (20 bits), 2 channels (3 bits: 1), 16 bits (5 bits: 15), 0 samples (36 bits).
    bytes += std::string("\x0A\xC4\x42\xF0\x00\x00\x00\x00", 8);
    bytes += std::string(16, '\0');  // MD5
    zabrel_test::write_file(path, bytes);
    // The bare file must be on disk before TagLib opens it, and the changes reach the disk only
    // with save() below. The object closes the file on return, before a test reads it again.
    TagLib::FLAC::File file(path.c_str(), false);
    EXPECT_TRUE(file.isValid());
    // The argument true creates the comment block, which the bare file does not have.
    TagLib::Ogg::XiphComment* comment = file.xiphComment(true);
    for (const auto& [key, value] : fields) {
      // The argument false adds a value beside those already there; with true the second ARTIST
      // would replace the first.
      comment->addField(key, TagLib::String(value, TagLib::String::UTF8), false);
    }
    for (const auto& [type, data] : pictures) {
      // addPicture takes ownership of the picture, so it is not deleted here.
      auto* p = new TagLib::FLAC::Picture;
      p->setType(static_cast<TagLib::FLAC::Picture::Type>(type));
      p->setMimeType("image/jpeg");
      p->setDescription(type == 3 ? "" : "back");
      p->setData(TagLib::ByteVector(data.data(), static_cast<unsigned>(data.size())));
      file.addPicture(p);
    }
    EXPECT_TRUE(file.save());
    return path;
  }

  // The chunks go before the silent samples. The name is fixed, so a second call in the same test
  // overwrites the first file; read one before making the next.
  fs::path wav(const std::vector<zabrel_test::wav_chunk>& chunks) {
    const fs::path path = dir / "take.wav";
    zabrel_test::wav_layout layout;
    layout.before_data = chunks;
    zabrel_test::write_file(path, zabrel_test::wav_bytes(std::vector<int16_t>(2304, 0), layout));
    return path;
  }

  static zabrel_test::wav_chunk info_list(
      const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body = "INFO";
    // Each text gets a terminating zero, which counts in its chunk's size. Adding the character,
    // not a literal, is what really appends that byte.
    for (const auto& [id, text] : fields) zabrel_test::put_chunk(body, {id, text + '\0'});
    return {"LIST", body};
  }

  // A chunk of big-endian size, padded to even length.
  static std::string aiff_chunk(const std::string& id, const std::string& body) {
    // The size counts the body without the padding. "Aiff author" has 11 bytes, so its chunk
    // states 11 and takes 4 + 4 + 11 + 1 = 20.
    std::string out = id + be32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2 == 1) out.push_back('\0');
    return out;
  }

  // The rate's exponent 400E is 16383 + 15, and its mantissa starts with AC44, which at that
  // exponent is the integer 44100. The SSND body is only its two four-byte fields, with no
  // samples. The FORM size covers "AIFF" and the chunks but not the eight bytes before them, so
  // the body is finished before the size is written.
  fs::path aiff(const std::vector<std::pair<std::string, std::string>>& chunks) {
    const fs::path path = dir / "take.aiff";
    // 2 channels, 0 frames, 16 bits, 44100 Hz as an 80-bit extended number.
    std::string comm = std::string("\x00\x02", 2) + be32(0) + std::string("\x00\x10", 2) +
                       std::string("\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00", 10);
    std::string body = "AIFF" + aiff_chunk("COMM", comm);
    for (const auto& [id, text] : chunks) body += aiff_chunk(id, text);
    body += aiff_chunk("SSND", std::string(8, '\0'));
    zabrel_test::write_file(path, "FORM" + be32(static_cast<std::uint32_t>(body.size())) + body);
    return path;
  }

  // Several values are joined with "|" to check their number and order in one comparison. "(none)"
  // marks a missing key, which an empty string would confuse with an empty value.
  static std::string field(const copied_tags& copy, const std::string& key) {
    for (const auto& [name, values] : copy.fields) {
      if (name == key) {
        std::string joined;
        for (const std::string& v : values) joined += (joined.empty() ? "" : "|") + v;
        return joined;
      }
    }
    return "(none)";
  }
};

TEST_F(input_tags, flac_comments_and_pictures_and_an_option_winning_over_one_field) {
  const std::string front(300000, 'F');
  const std::string back_cover = "\xFF\xD8\xFF back";
  const fs::path path =
      flac({{"TITLE", title}, {"ARTIST", "One"}, {"ARTIST", "Two"}, {"ALBUM", "Album"},
            {"DATE", "2001-02-03"}, {"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"},
            {"GENRE", "Folk"}, {"COMMENT", "From FLAC"}, {"MOOD", "calm"},
            {"REPLAYGAIN_TRACK_GAIN", "-3.1 dB"}, {"ENCODER", "other 1.0"}},
           {{3, front}, {4, back_cover}});
  // One copy serves two renderings below, so render_id3v2 must leave it as it was.
  const copied_tags copy = read_input_tags(path.string());
  ASSERT_TRUE(copy.read);
  EXPECT_EQ(field(copy, "TITLE"), title);
  EXPECT_EQ(field(copy, "ARTIST"), "One|Two");
  // The number and the total are joined while the input is read, as "3" and "12" into "3/12",
  // because ID3v2 has one frame for both. TRACKTOTAL must then be gone, or it would be reported as
  // left out.
  EXPECT_EQ(field(copy, "TRACKNUMBER"), "3/12");
  EXPECT_EQ(field(copy, "TRACKTOTAL"), "(none)");
  EXPECT_EQ(field(copy, "ENCODER"), "(none)");
  ASSERT_EQ(copy.pictures.size(), 2u);

  const rendered_tag t = render_id3v2(read_options({"-copytags", "-tl", "Other album"}), &copy,
                                      "ZABREL 0.4.0");
  // MOOD has an ID3v2.4 frame only; ENCODER describes the source's encoder.
  EXPECT_EQ(t.left_out, (std::vector<std::string>{"ENCODER", "MOOD"}));
  read_back back(t.bytes);
  EXPECT_EQ(back.text("TIT2"), title);
  // The two artists, still separate in the copy, become one text with a slash in the ID3v2.3
  // frame.
  EXPECT_EQ(back.text("TPE1"), "One/Two");
  EXPECT_EQ(back.text("TALB"), "Other album");
  EXPECT_EQ(back.text("TDRC"), "2001-02-03");
  EXPECT_EQ(back.text("TRCK"), "3/12");
  EXPECT_EQ(back.text("TCON"), "Folk");
  EXPECT_EQ(back.text("COMM"), "From FLAC");
  EXPECT_EQ(back.text("TSSE"), "ZABREL 0.4.0");
  EXPECT_TRUE(back.tag().frameList("TMOO").isEmpty());
  // This field has no frame ID of its own. It is written as a user text frame, which TagLib's
  // property map finds by its description.
  EXPECT_EQ(back.tag().properties()["REPLAYGAIN_TRACK_GAIN"].toString().to8Bit(), "-3.1 dB");
  const auto pictures = back.pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0]->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  EXPECT_EQ(bytes_of(pictures[0]->picture()), front);
  EXPECT_EQ(pictures[1]->type(), TagLib::ID3v2::AttachedPictureFrame::BackCover);
  EXPECT_EQ(pictures[1]->description().to8Bit(), "back");
  EXPECT_EQ(bytes_of(pictures[1]->picture()), back_cover);

  // -ti replaces the front cover and keeps the others.
  tag_request r = read_options({"-copytags", "-ti", "new.png"});
  // The picture is set by hand, so new.png need not exist. Its type 3 is what makes it take the
  // place of the copied front cover; the kept back cover then comes first and the new picture
  // last.
  r.picture = tag_picture{"image/png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 3, ""};
  read_back replaced(render_id3v2(r, &copy, "ZABREL").bytes);
  const auto now = replaced.pictures();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0]->type(), TagLib::ID3v2::AttachedPictureFrame::BackCover);
  EXPECT_EQ(now[1]->mimeType().to8Bit(), "image/png");
}

TEST_F(input_tags, wav_info_list) {
  const fs::path path =
      wav({info_list({{"INAM", title}, {"IART", "Artist"}, {"IPRD", "Album"},
                      {"ICRD", "1999-01-01"}, {"ITRK", "7"}, {"ICMT", "Made here"},
                      {"IGNR", "Jazz"}, {"ISFT", "Editor 2"}, {"IKEY", "words"}})});
  const copied_tags copy = read_input_tags(path.string());
  ASSERT_TRUE(copy.read);
  const rendered_tag t = render_id3v2(read_options({"-copytags"}), &copy, "ZABREL");
  // The names come in alphabetical order, although the file has ISFT before IKEY. Chunks with no
  // matching field are reported by their own IDs.
  EXPECT_EQ(t.left_out, (std::vector<std::string>{"IKEY", "ISFT"}));
  read_back back(t.bytes);
  EXPECT_EQ(back.text("TIT2"), title);
  EXPECT_EQ(back.text("TPE1"), "Artist");
  EXPECT_EQ(back.text("TALB"), "Album");
  EXPECT_EQ(back.text("TDRC"), "1999-01-01");
  EXPECT_EQ(back.text("TRCK"), "7");
  EXPECT_EQ(back.text("COMM"), "Made here");
  EXPECT_EQ(back.text("TCON"), "Jazz");
  // An empty option leaves a copied field out.
  read_back without(render_id3v2(read_options({"-copytags", "-tl", ""}), &copy, "Z").bytes);
  EXPECT_TRUE(without.tag().frameList("TALB").isEmpty());
  EXPECT_EQ(without.text("TPE1"), "Artist");
}

// The artist is in both places and the ID3 value must win, although the INFO list stands first in
// the file: the kind of chunk decides, not its position. The album is only in INFO and fills the
// gap.
TEST_F(input_tags, wav_id3_chunk_before_its_info_list) {
  TagLib::ID3v2::Tag source;
  source.setTitle(TagLib::String(title, TagLib::String::UTF8));
  source.setArtist("From ID3");
  auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
  picture->setMimeType("image/jpeg");
  picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  picture->setPicture(TagLib::ByteVector("\xFF\xD8\xFF jpeg", 8));
  // The tag takes ownership of the frame, so it is not deleted here.
  source.addFrame(picture);
  // The source is an ID3v2.4 tag, so copying it also takes its frames over into the ID3v2.3 tag
  // that is written.
  const TagLib::ByteVector id3 = source.render(TagLib::ID3v2::v4);
  const fs::path path = wav({info_list({{"IART", "From INFO"}, {"IPRD", "INFO album"}}),
                             {"id3 ", bytes_of(id3)}});
  const copied_tags copy = read_input_tags(path.string());
  read_back back(render_id3v2(read_options({"-copytags"}), &copy, "ZABREL").bytes);
  EXPECT_EQ(back.text("TIT2"), title);
  EXPECT_EQ(back.text("TPE1"), "From ID3");
  EXPECT_EQ(back.text("TALB"), "INFO album");
  ASSERT_EQ(back.pictures().size(), 1u);
  EXPECT_EQ(bytes_of(back.pictures()[0]->picture()), std::string("\xFF\xD8\xFF jpeg", 8));
}

TEST_F(input_tags, aiff_name_author_annotation_and_copyright_chunks) {
  const fs::path path = aiff({{"NAME", "Aiff title"}, {"AUTH", "Aiff author"},
                              {"ANNO", "First note"}, {"ANNO", "Second note"},
                              {"(c) ", "2020 Someone"}, {"COMT", std::string(20, '\0')}});
  const copied_tags copy = read_input_tags(path.string());
  ASSERT_TRUE(copy.read);
  // -ta replaces the AUTH text, while the two ANNO chunks end up as two lines of one comment
  // frame, not as two frames.
  const rendered_tag t = render_id3v2(read_options({"-copytags", "-ta", "Option"}), &copy, "Z");
  EXPECT_EQ(t.left_out, (std::vector<std::string>{"COMT"}));
  read_back back(t.bytes);
  EXPECT_EQ(back.text("TIT2"), "Aiff title");
  EXPECT_EQ(back.text("TPE1"), "Option");
  EXPECT_EQ(back.text("COMM"), "First note\nSecond note");
  EXPECT_EQ(back.text("TCOP"), "2020 Someone");
}

TEST_F(input_tags, files_without_tags_taglib_reads) {
  zabrel_test::write_file(dir / "noise.raw", std::string(4096, '\x5A'));
  // Input that cannot be read as a tagged file is no error: read is false and nothing is thrown. A
  // plain WAV file differs, with read true and both lists empty.
  EXPECT_FALSE(read_input_tags((dir / "noise.raw").string()).read);
  EXPECT_FALSE(read_input_tags((dir / "missing.flac").string()).read);
  EXPECT_FALSE(read_input_tags("/dev/null").read);  // not a regular file: never read
  const copied_tags plain = read_input_tags(wav({}).string());
  EXPECT_TRUE(plain.read);
  EXPECT_TRUE(plain.fields.empty());
  EXPECT_TRUE(plain.pictures.empty());
}

TEST_F(input_tags, a_date_id3v2_3_cannot_hold_keeps_its_year_or_is_left_out) {
  const copied_tags year =
      read_input_tags(flac({{"DATE", "2004-05-17T10:00"}, {"TITLE", "t"}}, {}, "a.flac").string());
  read_back back(render_id3v2(read_options({"-copytags"}), &year, "Z").bytes);
  // The time of day does not fit, and the whole date goes with it: the month and day are dropped
  // and only the year stays.
  EXPECT_EQ(back.text("TDRC"), "2004");
  // (TagLib drops such a date when it saves a FLAC file: the fixture is a WAV file.)
  const copied_tags none = read_input_tags(wav({info_list({{"ICRD", "May"}})}).string());
  const rendered_tag t = render_id3v2(read_options({"-copytags"}), &none, "Z");
  // "May" has no year to keep. The report uses the field name DATE, not the chunk ID ICRD, because
  // the text was recognised as a date field before it was refused.
  EXPECT_EQ(t.left_out, (std::vector<std::string>{"DATE"}));
  EXPECT_TRUE(read_back(t.bytes).tag().frameList("TDRC").isEmpty());
}

#endif

}  // namespace
}  // namespace zabrel
