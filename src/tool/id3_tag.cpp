// SPDX-License-Identifier: MIT
#include "id3_tag.h"

#include <zabrel/encoder.h>

#include "tool_error.h"

#ifdef ZABREL_HAVE_TAGLIB

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include <aifffile.h>
#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mpegfile.h>
#include <tbytevectorstream.h>
#include <textidentificationframe.h>
#include <tfilestream.h>
#include <tpropertymap.h>
#include <wavfile.h>
#include <xiphcomment.h>

#endif

namespace zabrel {

// Carries metadata from an input file into an ID3v2.3 tag through TagLib, in two steps that meet
// in a copied_tags value. Reading picks helpers by the kind of file, which add fields, pictures
// and left_out names, and then settles the fields into forms the tag can hold. Rendering builds a
// tag from those fields and the options, reads the rendered bytes back to find properties that did
// not survive, and builds again without them. In a build without TagLib both entry points end in
// the abort here.
void taglib_missing() {
  abort_run("the tag options need TagLib, and this zabrel was built without it");
}

#ifndef ZABREL_HAVE_TAGLIB

copied_tags read_input_tags(const std::string&) { taglib_missing(); }

rendered_tag render_id3v2(const tag_request&, const copied_tags*, const std::string&) {
  taglib_missing();
}

#else

namespace {

using field_list = std::vector<std::pair<std::string, std::vector<std::string>>>;

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// Counterpart of utf8(): bytes are decoded as UTF-8, so text passes through copied_tags and back
// without a change of encoding.
TagLib::String tag_string(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

// A chunk's text: UTF-8 when it is that, else ISO-8859-1; cut at the first NUL, trailing blanks
// removed.
std::string chunk_text(const TagLib::ByteVector& data) {
  std::string text(data.data(), data.size());
  // With no NUL, find gives npos and substr keeps the whole text. "Song \0xyz" is cut to "Song ",
  // and the loop below then makes it "Song".
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  if (valid_utf8(text)) return text;
  return utf8(TagLib::String(text, TagLib::String::Latin1));
}

// The pointer goes into the fields vector, so it holds only until a field is added or erased. Null
// means the key is absent; the comparison is exact, case included.
std::vector<std::string>* find_field(field_list& fields, std::string_view key) {
  for (auto& [name, values] : fields) {
    if (name == key) return &values;
  }
  return nullptr;
}

void add_unique(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Fields a tag read earlier has not given yet are added; its unmapped frames are left out.
void add_properties(copied_tags& copy, const TagLib::PropertyMap& properties) {
  // The first tag to give a name wins, so the order in which read_input_tags calls the helpers
  // sets which tag has precedence.
  for (const auto& [key, values] : properties) {
    const std::string name = utf8(key);
    if (find_field(copy.fields, name) != nullptr) continue;
    std::vector<std::string> texts;
    for (const TagLib::String& value : values) texts.push_back(utf8(value));
    copy.fields.emplace_back(name, std::move(texts));
  }
  for (const TagLib::String& item : properties.unsupportedData()) {
    const std::string name = utf8(item);
    if (name != "APIC") add_unique(copy.left_out, name);  // pictures are copied on their own
  }
}

// Unlike add_properties, this joins comments: with "a" already under COMMENT, a further "b" makes
// its first value "a\nb". For other keys the earlier value stays and the new text is dropped.
void add_field(copied_tags& copy, const std::string& key, const std::string& text) {
  if (text.empty()) return;
  if (std::vector<std::string>* values = find_field(copy.fields, key)) {
    if (key == "COMMENT" && !values->empty()) values->front() += "\n" + text;
    return;
  }
  copy.fields.emplace_back(key, std::vector<std::string>{text});
}

// A picture as the tag takes it; without a MIME type, the one its first bytes give.
tag_picture picture_of(const TagLib::ByteVector& data, const TagLib::String& mime, int type,
                       const TagLib::String& description) {
  tag_picture picture;
  picture.data.assign(data.begin(), data.end());
  picture.mime = utf8(mime);
  if (picture.mime.empty()) picture.mime = picture_mime(picture.data);
  picture.type = type;
  picture.description = utf8(description);
  return picture;
}

// picture_of copies the bytes and strings, so the result stays valid after the TagLib file that
// owns these pictures is gone.
void add_xiph_pictures(copied_tags& copy, const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
  for (const TagLib::FLAC::Picture* p : pictures) {
    copy.pictures.push_back(
        picture_of(p->data(), p->mimeType(), static_cast<int>(p->type()), p->description()));
  }
}

void add_id3v2(copied_tags& copy, const TagLib::ID3v2::Tag& tag) {
  add_properties(copy, tag.properties());
  for (const TagLib::ID3v2::Frame* frame : tag.frameList("APIC")) {
    const auto* p = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
    // A frame listed under APIC that is not held as a picture frame has no picture to read, so it
    // is skipped.
    if (p == nullptr) continue;
    copy.pictures.push_back(
        picture_of(p->picture(), p->mimeType(), static_cast<int>(p->type()), p->description()));
  }
}

// The fields of a WAV file's LIST/INFO chunk that have an ID3v2 counterpart.
constexpr std::pair<std::string_view, std::string_view> info_fields[] = {
    {"INAM", "TITLE"},   {"IART", "ARTIST"},      {"IPRD", "ALBUM"},    {"ICMT", "COMMENT"},
    {"IGNR", "GENRE"},   {"ICRD", "DATE"},        {"IPRT", "TRACKNUMBER"},
    {"ITRK", "TRACKNUMBER"}, {"ICOP", "COPYRIGHT"}, {"ILNG", "LANGUAGE"},
};

// INFO ids found in info_fields become fields, the others are named in left_out. IPRT and ITRK
// share TRACKNUMBER, so the one met first fills it and the second is ignored.
void add_info(copied_tags& copy, const TagLib::RIFF::Info::Tag& info) {
  for (const auto& [id, value] : info.fieldListMap()) {
    const std::string field(id.data(), id.size());
    const std::string text = utf8(value);
    if (text.empty()) continue;
    const auto* match = std::find_if(std::begin(info_fields), std::end(info_fields),
                                     [&](const auto& entry) { return entry.first == field; });
    if (match == std::end(info_fields)) {
      add_unique(copy.left_out, field);
    } else {
      add_field(copy, std::string(match->second), text);
    }
  }
}

// An AIFF file with its chunks in reach: the text chunks NAME, AUTH, ANNO and "(c) ".
class aiff_chunks : public TagLib::RIFF::AIFF::File {
 public:
  // The chunk accessors are protected in TagLib's RIFF file class, hence the subclass. The false
  // skips reading audio properties, which are not needed here.
  explicit aiff_chunks(TagLib::IOStream* stream) : TagLib::RIFF::AIFF::File(stream, false) {}

  void add_to(copied_tags& copy) {
    static constexpr std::pair<std::string_view, std::string_view> text_chunks[] = {
        {"NAME", "TITLE"}, {"AUTH", "ARTIST"}, {"ANNO", "COMMENT"}, {"(c) ", "COPYRIGHT"}};
    // Chunk data is fetched only when the name matches, so the sound chunk is not loaded. Repeated
    // ANNO chunks are joined by add_field, while a repeated NAME keeps the first.
    for (unsigned int i = 0; i < chunkCount(); ++i) {
      const TagLib::ByteVector id = chunkName(i);
      const std::string name(id.data(), id.size());
      if (name == "COMT") add_unique(copy.left_out, name);  // comments with time stamps
      for (const auto& [chunk, key] : text_chunks) {
        if (name == chunk) add_field(copy, std::string(key), chunk_text(chunkData(i)));
      }
    }
  }
};

// The size test must come first: it keeps begin() + 4 within the text. "2004-xx" passes; "May
// 2004" and "99" do not.
bool year_first(std::string_view text) {
  return text.size() >= 4 && std::all_of(text.begin(), text.begin() + 4,
                                         [](char c) { return c >= '0' && c <= '9'; });
}


// N and TOTAL fields as N/TOTAL, a date ID3v2.3 can hold (else its year, else nothing), and the
// source's encoder fields out.
void settle(copied_tags& copy) {
  const std::pair<std::string_view, std::string_view> totals[] = {
      {"TRACKNUMBER", "TRACKTOTAL"}, {"TRACKNUMBER", "TOTALTRACKS"},
      {"DISCNUMBER", "DISCTOTAL"},   {"DISCNUMBER", "TOTALDISCS"}};
  // TRACKNUMBER "3" with TRACKTOTAL "12" becomes "3/12". If TOTALTRACKS is there too, the second
  // pass finds the slash and adds nothing. No field is added or erased inside the loop, so both
  // pointers stay valid together.
  for (const auto& [number_key, total_key] : totals) {
    std::vector<std::string>* total = find_field(copy.fields, total_key);
    if (total == nullptr) continue;
    std::vector<std::string>* number = find_field(copy.fields, number_key);
    if (number != nullptr && !number->empty() && !total->empty() &&
        number->front().find('/') == std::string::npos) {
      number->front() += "/" + total->front();
    }
    // Clearing instead of erasing keeps the vector's elements in place; the total goes even when
    // there was no number to join it to.
    total->clear();  // dropped below
  }
  for (auto& [key, values] : copy.fields) {
    if (key == "DATE") {
      for (std::string& value : values) {
        // A date that valid_date refuses is cut to its leading year, as "2004-xx" to "2004", or
        // emptied when it has none. Only an empty first value counts as a lost DATE, since the
        // erase below looks at the first value alone.
        if (!valid_date(value)) value = year_first(value) ? value.substr(0, 4) : "";
      }
      if (!values.empty() && values.front().empty()) add_unique(copy.left_out, key);
    }
    if (key == "ENCODER" || key == "ENCODING" || key == "ENCODERSETTINGS") {
      add_unique(copy.left_out, key);
      values.clear();
    }
  }
  // Runs last, because the steps above mark a field for removal by emptying it.
  std::erase_if(copy.fields, [](const auto& field) {
    return field.second.empty() || field.second.front().empty();
  });
}

// TagLib gives a tag object even when the file has no ID3v2 tag, so the has test decides whether
// there is anything to copy.
const TagLib::ID3v2::Tag* wav_id3(TagLib::RIFF::WAV::File& wav) {
  return wav.hasID3v2Tag() ? wav.ID3v2Tag() : nullptr;
}

// Frames of the options, in place of copied ones.
void replace_text_frame(TagLib::ID3v2::Tag& tag, const std::string& id, const std::string& text) {
  const TagLib::ByteVector frame_id(id.data(), static_cast<unsigned int>(id.size()));
  tag.removeFrames(frame_id);
  if (text.empty()) return;
  auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(frame_id,
                                                                         TagLib::String::Latin1);
  frame->setText(tag_string(text));
  // The tag takes ownership of the frame, so the unique_ptr must let go of it here or it would be
  // freed twice.
  tag.addFrame(frame.release());
}

void add_picture(TagLib::ID3v2::Tag& tag, const tag_picture& picture) {
  auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
  frame->setMimeType(tag_string(picture.mime));
  frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.type));
  frame->setDescription(tag_string(picture.description));
  frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(picture.data.data()),
                                       static_cast<unsigned int>(picture.data.size())));
  tag.addFrame(frame.release());
}

// Multiple values of a field joined with "/", as ID3v2.3 separates them.
TagLib::PropertyMap copied_properties(const copied_tags& copy,
                                      const std::vector<std::string>& without) {
  TagLib::PropertyMap map;
  for (const auto& [key, values] : copy.fields) {
    if (std::find(without.begin(), without.end(), key) != without.end()) continue;
    std::string joined;
    for (const std::string& value : values) joined += (joined.empty() ? "" : "/") + value;
    map.insert(tag_string(key), TagLib::StringList(tag_string(joined)));
  }
  return map;
}

// Order gives precedence: copied data first, then the encoder settings, then the option frames,
// each replacing what came before under its id. Names TagLib cannot turn into frames are added to
// refused.
std::unique_ptr<TagLib::ID3v2::Tag> build(const tag_request& request, const copied_tags* copy,
                                          const std::vector<std::string>& without,
                                          const std::string& encoder_settings,
                                          std::vector<std::string>& refused) {
  auto tag = std::make_unique<TagLib::ID3v2::Tag>();
  if (copy != nullptr) {
    const TagLib::PropertyMap rest = tag->setProperties(copied_properties(*copy, without));
    for (const auto& [key, values] : rest) add_unique(refused, utf8(key));
    for (const tag_picture& picture : copy->pictures) {
      // The copied cover is dropped on picture_file, but the new one is added below from
      // request.picture, so the caller must have loaded it by then. Pictures of other types are
      // kept.
      if (request.picture_file && picture.type == 3) continue;  // -ti replaces the front cover
      add_picture(*tag, picture);
    }
  }
  replace_text_frame(*tag, "TSSE", encoder_settings);
  for (const auto& [id, text] : request.frames) replace_text_frame(*tag, id, text);
  if (request.comment) {
    // Loops over a copy of the frame list, because removeFrame changes the tag's own list and
    // deletes the frame. Comments with a description are kept, as they serve other uses than the
    // plain comment.
    for (TagLib::ID3v2::Frame* frame : TagLib::ID3v2::FrameList(tag->frameList("COMM"))) {
      const auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
      if (comment != nullptr && comment->description().isEmpty()) tag->removeFrame(frame);
    }
    // A comment option given with empty text only removes the copied comment.
    if (!request.comment->empty()) {
      auto frame = std::make_unique<TagLib::ID3v2::CommentsFrame>(TagLib::String::Latin1);
      frame->setLanguage("XXX");  // unknown
      frame->setText(tag_string(*request.comment));
      tag->addFrame(frame.release());
    }
  }
  if (request.picture) add_picture(*tag, *request.picture);
  // ISO-8859-1 where it holds the text; TagLib writes UTF-16 for the others.
  for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
    if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
      text->setTextEncoding(TagLib::String::Latin1);
    } else if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
      comment->setTextEncoding(TagLib::String::Latin1);
    } else if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      picture->setTextEncoding(TagLib::String::Latin1);
    }
  }
  return tag;
}

// The property names of a rendered tag, read back.
std::vector<std::string> rendered_keys(const TagLib::ByteVector& bytes) {
  TagLib::ByteVector copy = bytes;
  TagLib::ByteVectorStream stream(copy);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  std::vector<std::string> keys;
  if (file.hasID3v2Tag()) {
    for (const auto& [key, values] : file.ID3v2Tag()->properties()) keys.push_back(utf8(key));
  }
  return keys;
}

}  // namespace

// Early returns leave read false and the rest empty. Past the validity check read is true even if
// no tag is found, so a caller can tell an untagged file from an unreadable one.
copied_tags read_input_tags(const std::string& file_name) {
  copied_tags copy;
  struct stat info {};
  // Only a regular file is opened a second time: reading a pipe would take the audio.
  if (stat(file_name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return copy;
  // Opened read-only. The stream is declared before the FileRef that uses it, so it is destroyed
  // after it.
  TagLib::FileStream stream(file_name.c_str(), true);
  if (!stream.isOpen()) return copy;
  TagLib::FileRef ref(&stream, false);
  TagLib::File* file = ref.file();
  if (file == nullptr || !file->isValid()) return copy;
  copy.read = true;
  // The Vorbis comment is read before any ID3v2 tag, so its fields win. Pictures are appended from
  // each place that holds them.
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    if (flac->hasXiphComment()) {
      add_properties(copy, flac->xiphComment()->properties());
      add_xiph_pictures(copy, flac->xiphComment()->pictureList());
    }
    if (flac->hasID3v2Tag()) add_id3v2(copy, *flac->ID3v2Tag());
    add_xiph_pictures(copy, flac->pictureList());
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    if (const TagLib::ID3v2::Tag* id3 = wav_id3(*wav)) add_id3v2(copy, *id3);
    // INFO comes after the ID3v2 tag and so fills gaps, except that ICMT text is appended to a
    // comment already copied.
    if (wav->hasInfoTag()) add_info(copy, *wav->InfoTag());
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (aiff->hasID3v2Tag()) add_id3v2(copy, *aiff->tag());
    // The chunk walk gets a stream of its own, as the first one is still in use by ref.
    TagLib::FileStream chunk_stream(file_name.c_str(), true);
    aiff_chunks chunks(&chunk_stream);
    if (chunks.isValid()) chunks.add_to(copy);
  } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
    add_properties(copy, xiph->properties());
    add_xiph_pictures(copy, xiph->pictureList());
  } else {
    add_properties(copy, file->properties());
  }
  // Must follow the last reader: a number and its total may come from different tags, and a total
  // added later would not be joined.
  settle(copy);
  return copy;
}

// The tag is rendered once with without empty to learn what is lost, and a second time only if
// something was. With no copied tags the check is skipped.
rendered_tag render_id3v2(const tag_request& request, const copied_tags* copy,
                          const std::string& encoder_settings) {
  rendered_tag result;
  if (copy != nullptr) result.left_out = copy->left_out;
  std::vector<std::string> without;  // copied fields that ID3v2.3 loses
  std::unique_ptr<TagLib::ID3v2::Tag> tag =
      build(request, copy, without, encoder_settings, result.left_out);
  TagLib::ByteVector bytes = tag->render(TagLib::ID3v2::v3);
  if (copy != nullptr) {
    // A field TagLib keeps in ID3v2.4 frames only (MOOD, RELEASEDATE, ...) is lost when it
    // writes ID3v2.3: named and left out, and the tag made again without it.
    const std::vector<std::string> kept = rendered_keys(bytes);
    // Compares the properties of the tag in memory with those read back. A name present here but
    // missing from kept did not survive the rendering.
    for (const auto& [key, values] : tag->properties()) {
      const std::string name = utf8(key);
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) without.push_back(name);
    }
    if (!without.empty()) {
      for (const std::string& name : without) add_unique(result.left_out, name);
      // The second build reports the same refused names again; add_unique keeps left_out free of
      // repeats.
      tag = build(request, copy, without, encoder_settings, result.left_out);
      bytes = tag->render(TagLib::ID3v2::v3);
    }
  }
  // The size field in the header has 28 bits and does not count the 10 header bytes, so the
  // largest tag is 10 + 268435455 bytes.
  if (bytes.size() > 10 + 0x0FFFFFFFu) {
    abort_run("the tag is larger than ID3v2 allows (256 MiB)");
  }
  result.bytes.assign(bytes.begin(), bytes.end());
  return result;
}

#endif

}  // namespace zabrel
