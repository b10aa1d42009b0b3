// SPDX-License-Identifier: MIT
// The tool's runs with tag options, judged by outside readers: every option read back by
// Python's mutagen and by ffprobe; the audio frames after the tag byte for byte those of the run
// without tag options; with -xing the Info/Xing frame right after the tag, its byte count and
// seek table counted from it, and libmpg123's gapless length exactly the input's; -copytags
// from WAV files with LIST/INFO and "id3 " chunks; refusals before anything is written.
// Readers that are not installed skip their checks with a message.

#include <mpg123.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zabrel/encoder.h>

#if ZABREL_SNDFILE
#include <sndfile.h>
#endif
#ifdef ZABREL_HAVE_TAGLIB
#include <flacfile.h>
#include <flacpicture.h>
#include <vorbisfile.h>
#include <xiphcomment.h>
#endif

#include "support/sha256.h"
#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/id3_tag.h"
#include "tool/progress.h"
#include "tool/run.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

class fixed_clock : public wall_clock {
 public:
  // The same reading comes back on each call, so nothing the console derives from the clock can
  // differ between two runs. The exact comparisons of text_ with plain_text_ depend on this.
  clock_reading now() const override { return {2004, 3, 5, 9, 7, 3}; }
};

#ifdef ZABREL_HAVE_TAGLIB

// Standard output of a shell command, and its exit status.
struct command_result {
  // Stays -1 when popen fails; otherwise it holds what pclose returned, which is a wait status and
  // not the plain exit code (on Linux an exit with 1 reads as 256). Compare it with 0 only.
  int status = -1;
  std::string output;
};

command_result shell(const std::string& command) {
  command_result result;
  // The redirection is appended to the command's text, so in a pipeline it applies to the last
  // command.
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // pclose waits for the command, so it comes after the output has been read to its end; closing
  // the pipe earlier could cut off a command that is still writing.
  result.status = pclose(pipe);
  return result;
}

// Makes text one word for the shell: inside single quotes nothing is special except the quote
// itself, which is written by closing, adding an escaped quote and opening again, so it's becomes
// 'it'\''s'. Newlines pass unchanged, which lets a whole Python script be one argument.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Lines "key=value" as a multimap.
std::multimap<std::string, std::string> key_values(const std::string& text) {
  std::multimap<std::string, std::string> result;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The split is at the first equals sign, so a value may hold more of them: "TIT2=a=b" gives
    // TIT2 and a=b. A line without one is dropped, which is what happens to the second line of a
    // comment that ffprobe prints on two lines.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) result.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return result;
}

// Meant for keys expected once. A missing key gives "(none)", which differs from an empty value,
// and repeated keys are joined in the order they were read, so two frames "a" and "b" give "a|b"
// and fail a comparison with either one.
std::string only(const std::multimap<std::string, std::string>& map, const std::string& key) {
  const auto [first, last] = map.equal_range(key);
  if (first == last) return "(none)";
  std::string joined;
  for (auto it = first; it != last; ++it) joined += (joined.empty() ? "" : "|") + it->second;
  return joined;
}

// Asks the same interpreter that mutagen_frames runs, by its full path, since another python3 on
// the PATH may have other modules.
bool mutagen_installed() { return shell("/usr/bin/python3 -c 'import mutagen'").status == 0; }
bool ffprobe_installed() { return shell("ffprobe -version").status == 0; }

// The ID3v2 frames as mutagen reads them, without translating ID3v2.3 frames to ID3v2.4:
// "version=2.3", then FRAME=text (several texts joined with "/", newlines as "\n"), COMM=text,
// TXXX:desc=text, APIC=type mime bytes sha256, and ENC:FRAME=the text encoding number.
std::multimap<std::string, std::string> mutagen_frames(const fs::path& path) {
  // Each frame has to stay on one line for key_values, hence the escaped newlines. APIC is handled
  // first because it has no text or encoding to print; its size and hash stand in for the
  // picture's bytes. If the script fails, the map is empty and each lookup gives "(none)".
  static const std::string script = R"(
import hashlib, sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
print("version=%d.%d" % t.version[:2])
for f in t.values():
    k = f.FrameID
    if k == "APIC":
        print("APIC=%d %s %d %s" % (f.type, f.mime, len(f.data), hashlib.sha256(f.data).hexdigest()))
        continue
    if k == "TXXX":
        k = "TXXX:" + f.desc
    print(k + "=" + "/".join(str(x) for x in f.text).replace("\n", "\\n"))
    print("ENC:" + k + "=" + str(int(f.encoding)))
)";
  return key_values(shell("/usr/bin/python3 -c " + quote(script) + " " + quote(path.string()))
                        .output);
}

// ffprobe's tags of the file (TAG:name=value).
std::multimap<std::string, std::string> ffprobe_tags(const fs::path& path) {
  return key_values(shell("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                          quote(path.string()))
                        .output);
}

double ffprobe_duration(const fs::path& path) {
  // nk=1 leaves out the key, so the output is a bare number that atof can read. A failed command
  // gives -1, which no real duration comes near.
  const command_result r = shell("ffprobe -v error -show_entries format=duration -of "
                                 "default=nw=1:nk=1 " + quote(path.string()));
  return r.status == 0 ? std::atof(r.output.c_str()) : -1.0;
}

// The size of the ID3v2 tag at the start of bytes, 0 for none.
std::size_t id3_size(const std::string& bytes) {
  if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return 0;
  std::size_t size = 0;
  // The size is stored in bytes 6 to 9 with seven bits in each, highest first: 00 00 02 01 is 2 *
  // 128 + 1 = 257. It does not count the ten header bytes, so the result here is 267, the offset
  // of the first byte after the tag.
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
  return size + 10;
}

// The offsets, from start, of the MPEG-1 Layer III frames from start to the end.
std::vector<std::size_t> frame_offsets(const std::string& bytes, std::size_t start) {
  // Indexed by the four bitrate bits of the header. There is no entry for 15, so that index has to
  // be refused before the lookup; 0 names no fixed rate, and a length could not be computed from
  // it.
  static constexpr int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr int rates[] = {44100, 48000, 32000};
  std::vector<std::size_t> offsets;
  std::size_t at = start;
  while (at + 4 <= bytes.size()) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    // The mask drops the lowest bit of the second byte, so headers with and without a CRC (0xFA
    // and 0xFB) both pass, while other MPEG versions and layers end the walk.
    if (b(0) != 0xFF || (b(1) & 0xFE) != 0xFA) break;
    const int index = b(2) >> 4;
    const int rate = (b(2) >> 2) & 3;
    if (index == 0 || index == 15 || rate == 3) break;
    offsets.push_back(at - start);
    // A frame holds 1152 samples, so its length is 144 * bitrate / sample rate, rounded down, plus
    // one byte when the padding bit is set. 128 kbit/s at 44100 Hz gives 18432000 / 44100 = 417,
    // or 418 with padding.
    at += static_cast<std::size_t>(144000 * kbps[index] / rates[rate] + ((b(2) >> 1) & 1));
  }
  // Catches both ways the walk can go wrong: a bad header stops it short of the end, and a cut-off
  // last frame carries it past the end.
  EXPECT_EQ(at, bytes.size()) << "the frames do not end at the end of the file";
  return offsets;
}

// Reads four bytes, highest first: 00 00 01 2C is 300. The caller must make sure that at + 4 is
// within bytes. The cast keeps bytes of 0x80 and above from being sign-extended into the higher
// bits.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Samples per channel that libmpg123 returns with its gapless trimming.
long gapless_length(const fs::path& path) {
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  if (mh == nullptr) return -1;
  mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
  // Remains -1 when the file cannot be opened, so that a failure differs from a file that decodes
  // to no samples.
  long samples = -1;
  if (mpg123_open(mh, path.string().c_str()) == MPG123_OK) {
    samples = 0;
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(mh, &rate, &channels, &encoding);
    for (;;) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      const int rc = mpg123_decode_frame(mh, &number, &audio, &bytes);
      // This result announces an output format rather than the end, so the channel count is read
      // again before more audio is counted.
      if (rc == MPG123_NEW_FORMAT) {
        mpg123_getformat(mh, &rate, &channels, &encoding);
        continue;
      }
      // The end of the stream and a decoding error both stop the count here; after an error the
      // count is that of the samples decoded so far, which the caller's exact comparison would
      // show.
      if (rc != MPG123_OK) break;
      // bytes covers all channels at two bytes a sample: 4608 bytes of stereo are 1152 samples per
      // channel.
      samples += static_cast<long>(bytes) / (2 * channels);
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  return samples;
}

// The dash and the note do not exist in ISO-8859-1, so a frame with this text needs UTF-16 in
// ID3v2.3, whereas "Björk" alone fits ISO-8859-1. The first test checks both encodings through
// this difference.
const std::string title = "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga \xE2\x99\xAA";  // Björk – Jóga ♪

#endif

class tag_run : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zabrel_test::fresh_directory(
        std::string("tag_run_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    base_ = (dir_ / "clip").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_input(const std::vector<zabrel_test::wav_chunk>& chunks = {}, int frames = 40) {
    zabrel_test::wav_layout layout;
    layout.before_data = chunks;
    // The extra 300 samples make the length no multiple of a frame: 40 frames give 46380 samples.
    // A gapless length that was merely rounded to whole frames would not match samples_.
    samples_ = frames * 1152 + 300;
    zabrel_test::write_file(base_ + ".wav",
                            zabrel_test::wav_bytes(
                                zabrel_test::sine_samples(2, 44100, samples_, 523.0), layout));
  }

  // Runs the tool on the options and base_; keeps the console text.
  int encode(std::vector<std::string> options) {
    // base_ has no extension: the tool reads clip.wav and writes clip.mp3. As it goes last, a test
    // that ends its options with another file name gets a batch of two inputs.
    options.push_back(base_);
    std::ostringstream text;
    console out(text);
    // Runs the tool's code inside the test process. The last argument is where the test of the
    // temporary file passes its own write function; here it is left empty. Each call replaces
    // text_.
    const int status = run(options, out, clock_, {});
    text_ = text.str();
    return status;
  }

  fs::path mp3() const { return base_ + ".mp3"; }
  std::string mp3_bytes() const { return zabrel_test::read_file(mp3()); }

  // The MP3 and console of the run without the tag options, then of the run with them.
  void encode_both(const std::vector<std::string>& plain, const std::vector<std::string>& tags) {
    // Both runs write the same clip.mp3, so the first result is read before the second run
    // overwrites it. Afterwards the file on disk and text_ belong to the run with tags, which is
    // what the outside readers open.
    ASSERT_EQ(encode(plain), 0) << text_;
    plain_ = mp3_bytes();
    plain_text_ = text_;
    std::vector<std::string> options = tags;
    options.insert(options.end(), plain.begin(), plain.end());
    ASSERT_EQ(encode(options), 0) << text_;
    tagged_ = mp3_bytes();
  }

  // A JPEG-looking cover of the given size.
  fs::path cover(std::size_t bytes) {
    std::string data = std::string("\xFF\xD8\xFF\xE0", 4);
    // The fixed seed gives the same bytes on each run. Only the four leading bytes resemble a
    // JPEG; the rest just fills the file to the requested size.
    std::mt19937 random(7);
    while (data.size() < bytes) data.push_back(static_cast<char>(random() & 0xFF));
    const fs::path path = dir_ / "cover.jpg";
    zabrel_test::write_file(path, data);
    return path;
  }

  fixed_clock clock_;
  fs::path dir_;
  std::string base_;
  std::string text_;
  int samples_ = 0;
  std::string plain_, plain_text_, tagged_;
};

#ifdef ZABREL_HAVE_TAGLIB

TEST_F(tag_run, every_option_read_back_by_mutagen_and_ffprobe) {
  write_input();
  const fs::path picture = cover(300 * 1024);
  encode_both({"-b", "11"}, {"-tt", title, "-ta", "Bj\xC3\xB6rk", "-tl", "Homogenic", "-ty",
                             "1997-09-22", "-tn", "4/10", "-tg", "Electronic", "-tc",
                             "Line one\nline two", "-tv", "TCOM=Sj\xC3\xB3n", "-tv",
                             "TPE2=Bj\xC3\xB6rk & friends", "-ti", picture.string()});
  // The audio frames after the tag are those of the run without tags; the console is the same.
  const std::size_t tag = id3_size(tagged_);
  // The tag has to be larger than the picture it carries, which also rules out a size of 0 before
  // the comparison that starts at this offset.
  ASSERT_GT(tag, 300u * 1024);
  EXPECT_TRUE(tagged_.compare(tag, std::string::npos, plain_) == 0);
  EXPECT_EQ(text_, plain_text_);
  EXPECT_EQ(id3_size(plain_), 0u);

  // The expected encoder line names the encoding options alone: -b 11 appears in it, the tag
  // options do not.
  const std::string encoder_line = std::string("ZABREL ") + version() + " -b 11";
  if (!mutagen_installed()) {
    std::puts("skipped: Python's mutagen (python3-mutagen) is not installed");
  } else {
    const auto m = mutagen_frames(mp3());
    EXPECT_EQ(only(m, "version"), "2.3");
    EXPECT_EQ(only(m, "TIT2"), title);
    EXPECT_EQ(only(m, "ENC:TIT2"), "1");  // UTF-16
    EXPECT_EQ(only(m, "TPE1"), "Bj\xC3\xB6rk");
    EXPECT_EQ(only(m, "ENC:TPE1"), "0");  // ISO-8859-1
    EXPECT_EQ(only(m, "TALB"), "Homogenic");
    EXPECT_EQ(only(m, "TYER"), "1997");
    // ID3v2.3 splits a date over two frames: the year goes to TYER and day and month to TDAT, so
    // 1997-09-22 gives 1997 and 2209. ffprobe puts them together again below.
    EXPECT_EQ(only(m, "TDAT"), "2209");
    EXPECT_EQ(only(m, "TRCK"), "4/10");
    EXPECT_EQ(only(m, "TCON"), "Electronic");
    EXPECT_EQ(only(m, "COMM"), "Line one\\nline two");
    EXPECT_EQ(only(m, "TCOM"), "Sj\xC3\xB3n");
    EXPECT_EQ(only(m, "TPE2"), "Bj\xC3\xB6rk & friends");
    EXPECT_EQ(only(m, "TSSE"), encoder_line);
    // Type 3 is the front cover, and 307200 is the 300 * 1024 bytes asked of cover(). The hash
    // shows that the picture came through unchanged.
    EXPECT_EQ(only(m, "APIC"),
              "3 image/jpeg 307200 " +
                  zabrel_test::sha256_hex(zabrel_test::read_file(picture)));
  }
  if (!ffprobe_installed()) {
    std::puts("skipped: ffprobe (ffmpeg) is not installed");
  } else {
    const auto f = ffprobe_tags(mp3());
    EXPECT_EQ(only(f, "TAG:title"), title);
    EXPECT_EQ(only(f, "TAG:artist"), "Bj\xC3\xB6rk");
    EXPECT_EQ(only(f, "TAG:album"), "Homogenic");
    EXPECT_EQ(only(f, "TAG:date"), "1997-09-22");
    EXPECT_EQ(only(f, "TAG:track"), "4/10");
    EXPECT_EQ(only(f, "TAG:genre"), "Electronic");
    EXPECT_EQ(only(f, "TAG:comment"), "Line one");  // ffprobe prints a line at a time
    EXPECT_EQ(only(f, "TAG:composer"), "Sj\xC3\xB3n");
    EXPECT_EQ(only(f, "TAG:album_artist"), "Bj\xC3\xB6rk & friends");
    EXPECT_EQ(only(f, "TAG:encoder"), encoder_line);
  }
}

TEST_F(tag_run, with_xing_the_info_frame_follows_the_tag_and_counts_from_itself) {
  write_input({}, 150);
  const fs::path picture = cover(100000);
  // -xing is in the plain options, so both runs have the tag frame. The comparison below therefore
  // also shows that its counts and seek table do not change when an ID3v2 tag stands before it.
  encode_both({"-v", "-xing"}, {"-tt", title, "-ti", picture.string()});
  const std::size_t tag = id3_size(tagged_);
  ASSERT_GT(tag, 100000u);
  EXPECT_TRUE(tagged_.compare(tag, std::string::npos, plain_) == 0);

  const std::vector<std::size_t> offsets = frame_offsets(tagged_, tag);
  ASSERT_GT(offsets.size(), 100u);
  const std::size_t table = tag + 4 + 32;  // after the header and the stereo side information
  ASSERT_EQ(tagged_.substr(table, 4), "Xing");
  // The first offset is that of the Xing frame itself, which the frame count leaves out although
  // the byte count includes it.
  const std::size_t audio_frames = offsets.size() - 1;
  EXPECT_EQ(be32(tagged_, table + 8), audio_frames);
  const std::size_t stream_bytes = tagged_.size() - tag;
  EXPECT_EQ(be32(tagged_, table + 12), stream_bytes);
  for (std::size_t i = 0; i < 100; ++i) {
    // Entry i is the position of the frame i percent of the way through, in 256ths of the stream.
    // The 1 skips the Xing frame: with 150 audio frames, entry 50 looks at offsets[76]. An offset
    // is smaller than stream_bytes, so the result fits a byte.
    const std::size_t offset = offsets[1 + i * audio_frames / 100];
    EXPECT_EQ(static_cast<unsigned char>(tagged_[table + 16 + i]), 256 * offset / stream_bytes)
        << "entry " << i;
  }
  EXPECT_EQ(gapless_length(mp3()), samples_);
  if (ffprobe_installed()) {
    // The tolerance is two frames, about 0.05 seconds; the exact length is checked through
    // libmpg123 above.
    EXPECT_NEAR(ffprobe_duration(mp3()), samples_ / 44100.0, 2 * 1152 / 44100.0);
  } else {
    std::puts("skipped: ffprobe (ffmpeg) is not installed");
  }
  if (shell("command -v mp3val").status != 0) {
    std::puts("skipped: mp3val is not installed");
  } else {
    const std::string verdict = shell("mp3val " + quote(mp3().string())).output;
    EXPECT_EQ(verdict.find("WARNING"), std::string::npos) << verdict;
  }
}

zabrel_test::wav_chunk info_list(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body = "INFO";
  // The text is stored with a closing zero byte, which counts as part of the chunk's data.
  for (const auto& [id, text] : fields) zabrel_test::put_chunk(body, {id, text + '\0'});
  return {"LIST", body};
}

TEST_F(tag_run, copytags_from_a_wav_info_list_with_an_option_winning_and_one_line_left_out) {
  write_input({info_list({{"INAM", title}, {"IART", "Artist"}, {"IPRD", "Album"},
                          {"ISFT", "Editor"}, {"IKEY", "words"}})});
  encode_both({}, {"-copytags", "-ta", "Option artist"});
  const std::size_t tag = id3_size(tagged_);
  ASSERT_GT(tag, 0u);
  EXPECT_TRUE(tagged_.compare(tag, std::string::npos, plain_) == 0);
  // One line more than the run without tags, before the blank line ahead of the progress.
  const std::string line = "-copytags left out: IKEY, ISFT\n";
  const std::size_t at = text_.find(line);
  ASSERT_NE(at, std::string::npos) << text_;
  // With that one line cut out, the console has to equal the plain run's exactly, so no other line
  // may have been added or changed. The line lists IKEY before ISFT although the file has them the
  // other way round.
  EXPECT_EQ(text_.substr(0, at) + text_.substr(at + line.size()), plain_text_);
  if (!mutagen_installed()) {
    std::puts("skipped: Python's mutagen (python3-mutagen) is not installed");
    return;
  }
  const auto m = mutagen_frames(mp3());
  EXPECT_EQ(only(m, "TIT2"), title);
  EXPECT_EQ(only(m, "TPE1"), "Option artist");
  EXPECT_EQ(only(m, "TALB"), "Album");
}

TEST_F(tag_run, copytags_from_a_wav_id3_chunk) {
  // The "id3 " chunk's tag, as a tagger writes it: ID3v2.4, one UTF-8 title frame.
  const std::size_t frame = 1 + title.size();
  ASSERT_LT(frame + 10, 128u);  // one byte of each sync-safe size
  // The lengths are given explicitly because the literals contain zero bytes, at which a plain
  // conversion to std::string would stop. The 3 before the title marks the text as UTF-8.
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00", 9) +
                          static_cast<char>(frame + 10) + "TIT2" + std::string(3, '\0') +
                          static_cast<char>(frame) + std::string("\x00\x00\x03", 3) + title;
  write_input({{"id3 ", id3}});
  encode_both({}, {"-copytags"});
  EXPECT_EQ(text_, plain_text_);  // nothing left out
  if (!mutagen_installed()) {
    std::puts("skipped: Python's mutagen (python3-mutagen) is not installed");
    return;
  }
  const auto m = mutagen_frames(mp3());
  EXPECT_EQ(only(m, "TIT2"), title);
  EXPECT_EQ(only(m, "TSSE"), std::string("ZABREL ") + version());
}

TEST_F(tag_run, batch_runs_take_copytags_only) {
  write_input();
  const std::string second = (dir_ / "second").string();
  fs::copy_file(base_ + ".wav", second + ".wav");  // no tags
  // Written after the copy was made, so that only clip.wav has a title and second.wav has none.
  write_input({info_list({{"INAM", "First"}})});
  // encode() adds base_, which makes two inputs. The refusal is a command-line error (2) and has
  // to come before either file is encoded, as the missing outputs below show.
  EXPECT_EQ(encode({"-tt", "One title", second}), 2);
  const std::string refusal =
      "\n>>>>>> Error near >>>>>>tag options other than -copytags are for one input: every file "
      "would get the same tag\n";
  ASSERT_GE(text_.size(), refusal.size());
  EXPECT_EQ(text_.substr(text_.size() - refusal.size()), refusal);
  EXPECT_FALSE(fs::exists(mp3()));
  EXPECT_FALSE(fs::exists(second + ".mp3"));

  // A file without tags is reported but does not fail the batch, and the other file still gets its
  // own tag.
  EXPECT_EQ(encode({"-copytags", "-noinfo", second}), 0) << text_;
  EXPECT_NE(text_.find("-copytags: no tags in " + second + ".wav\n"), std::string::npos);
  EXPECT_EQ(id3_size(zabrel_test::read_file(second + ".mp3")), 0u);  // nothing to carry
  EXPECT_GT(id3_size(mp3_bytes()), 0u);
  if (mutagen_installed()) {
    EXPECT_EQ(only(mutagen_frames(mp3()), "TIT2"), "First");
  }
}

#if ZABREL_SNDFILE

// Audio files made by libsndfile, their metadata added by TagLib: -copytags over a whole album
// (each file its own tag), an option winning over one field, and the AIFF text chunks
// libsndfile writes.
class tag_copy : public tag_run {
 protected:
  fs::path sound(const std::string& name, int format,
                 const std::vector<std::pair<int, std::string>>& strings = {}) {
    const fs::path path = dir_ / name;
    samples_ = 30 * 1152;
    const std::vector<int16_t> samples = zabrel_test::sine_samples(2, 44100, samples_, 440.0);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // The function returns a value, so it cannot use ASSERT; it reports through EXPECT and returns
    // the path, and the test then fails on the file as well.
    if (f == nullptr) return path;
    // The strings are set before any samples are written, so that libsndfile can place them ahead
    // of the audio.
    for (const auto& [kind, text] : strings) sf_set_string(f, kind, text.c_str());
    EXPECT_EQ(sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    return path;
  }

  static void add_comments(TagLib::Ogg::XiphComment& comment,
                           const std::vector<std::pair<std::string, std::string>>& fields,
                           const std::string& jpeg) {
    for (const auto& [key, value] : fields) {
      // The encoding is named because TagLib otherwise takes a std::string as Latin-1. The false
      // adds the value instead of replacing those already under the key.
      comment.addField(key, TagLib::String(value, TagLib::String::UTF8), false);
    }
    if (jpeg.empty()) return;
    auto* p = new TagLib::FLAC::Picture;
    p->setType(TagLib::FLAC::Picture::FrontCover);
    p->setMimeType("image/jpeg");
    p->setData(TagLib::ByteVector(jpeg.data(), static_cast<unsigned>(jpeg.size())));
    // The comment takes ownership of the picture, so it must not be deleted here.
    comment.addPicture(p);
  }

  fs::path flac(const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& fields,
                const std::string& jpeg) {
    const fs::path path = sound(name, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    TagLib::FLAC::File file(path.c_str(), false);
    // The picture is held back from the comments: FLAC has a metadata block of its own for
    // pictures, which file.addPicture fills below. Ogg files carry theirs inside the comment.
    add_comments(*file.xiphComment(true), fields, "");
    if (!jpeg.empty()) {
      auto* p = new TagLib::FLAC::Picture;
      p->setType(TagLib::FLAC::Picture::FrontCover);
      p->setMimeType("image/jpeg");
      p->setData(TagLib::ByteVector(jpeg.data(), static_cast<unsigned>(jpeg.size())));
      file.addPicture(p);
    }
    EXPECT_TRUE(file.save());
    return path;
  }

  // Like encode(), but the arguments are complete: base_ is not added, so the test names each
  // input and output itself.
  int encode_files(std::vector<std::string> arguments) {
    std::ostringstream text;
    console out(text);
    const int status = run(arguments, out, clock_, {});
    text_ = text.str();
    return status;
  }
};

TEST_F(tag_copy, an_album_of_flac_files_each_with_its_comments_and_cover) {
  const std::string jpeg = zabrel_test::read_file(cover(300 * 1024));
  const fs::path one = flac("01 one.flac", {{"TITLE", title}, {"ARTIST", "Artist"},
                                            {"ALBUM", "Album"}, {"TRACKNUMBER", "1"},
                                            {"TRACKTOTAL", "2"}, {"DATE", "2001"}}, jpeg);
  const fs::path two = flac("02 two.flac", {{"TITLE", "Two"}, {"ALBUM", "Album"},
                                            {"TRACKNUMBER", "2"}, {"TRACKTOTAL", "2"}}, "");
  ASSERT_EQ(encode_files({"-copytags", "-noinfo", one.string(), two.string()}), 0) << text_;
  const std::string one_mp3 = zabrel_test::read_file(dir_ / "01 one.mp3");
  const std::string two_mp3 = zabrel_test::read_file(dir_ / "02 two.mp3");
  // The same frames as without tags.
  ASSERT_EQ(encode_files({"-noinfo", one.string(), (dir_ / "plain.mp3").string()}), 0);
  const std::string plain = zabrel_test::read_file(dir_ / "plain.mp3");
  const std::size_t tag = id3_size(one_mp3);
  // The picture and texts must not affect the audio: after its tag, the first album file has to
  // match a run on the same input without tags.
  EXPECT_TRUE(one_mp3.compare(tag, std::string::npos, plain) == 0);

  // One of them again, an option winning over one field.
  ASSERT_EQ(encode_files({"-copytags", "-tl", "Other album", one.string(),
                          (dir_ / "other.mp3").string()}),
            0);
  if (!mutagen_installed()) {
    std::puts("skipped: Python's mutagen (python3-mutagen) is not installed");
    return;
  }
  const auto a = mutagen_frames(dir_ / "01 one.mp3");
  EXPECT_EQ(only(a, "TIT2"), title);
  EXPECT_EQ(only(a, "TPE1"), "Artist");
  EXPECT_EQ(only(a, "TALB"), "Album");
  // The file keeps number and total in two comments, and ID3 holds them in one frame, so 1 and 2
  // become 1/2.
  EXPECT_EQ(only(a, "TRCK"), "1/2");
  EXPECT_EQ(only(a, "TYER"), "2001");
  EXPECT_EQ(only(a, "APIC"), "3 image/jpeg 307200 " + zabrel_test::sha256_hex(jpeg));
  const auto b = mutagen_frames(dir_ / "02 two.mp3");
  EXPECT_EQ(only(b, "TIT2"), "Two");
  EXPECT_EQ(only(b, "TRCK"), "2/2");
  EXPECT_EQ(only(b, "APIC"), "(none)");
  const auto c = mutagen_frames(dir_ / "other.mp3");
  EXPECT_EQ(only(c, "TALB"), "Other album");
  EXPECT_EQ(only(c, "TIT2"), title);
  EXPECT_EQ(only(c, "APIC"), "3 image/jpeg 307200 " + zabrel_test::sha256_hex(jpeg));
  if (ffprobe_installed()) {
    const auto f = ffprobe_tags(dir_ / "other.mp3");
    EXPECT_EQ(only(f, "TAG:title"), title);
    EXPECT_EQ(only(f, "TAG:album"), "Other album");
    EXPECT_EQ(only(f, "TAG:track"), "1/2");
  }
}

TEST_F(tag_copy, ogg_vorbis_comments_and_picture) {
  const fs::path path = sound("take.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  {
    // The inner block closes TagLib's file before the tool opens the same path.
    TagLib::Ogg::Vorbis::File file(path.c_str(), false);
    ASSERT_TRUE(file.isValid());
    add_comments(*file.tag(), {{"TITLE", title}, {"GENRE", "Speech"}}, "\xFF\xD8\xFF ogg");
    ASSERT_TRUE(file.save());
  }
  ASSERT_EQ(encode_files({"-copytags", "-noinfo", path.string()}), 0) << text_;
  if (!mutagen_installed()) {
    std::puts("skipped: Python's mutagen (python3-mutagen) is not installed");
    return;
  }
  const auto m = mutagen_frames(dir_ / "take.mp3");
  EXPECT_EQ(only(m, "TIT2"), title);
  EXPECT_EQ(only(m, "TCON"), "Speech");
  // Three bytes of JPEG start and the four of " ogg" make 7. The space also ends the hex escape in
  // the literal.
  EXPECT_EQ(only(m, "APIC"), "3 image/jpeg 7 " + zabrel_test::sha256_hex("\xFF\xD8\xFF ogg"));
}

TEST_F(tag_copy, aiff_name_author_and_annotation_chunks) {
  const fs::path path =
      sound("take.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
            {{SF_STR_TITLE, "Aiff title"}, {SF_STR_ARTIST, "Aiff artist"},
             {SF_STR_COMMENT, "Aiff note"}});
  ASSERT_EQ(encode_files({"-copytags", "-noinfo", path.string()}), 0) << text_;
  if (!mutagen_installed()) {
    std::puts("skipped: Python's mutagen (python3-mutagen) is not installed");
    return;
  }
  const auto m = mutagen_frames(dir_ / "take.mp3");
  EXPECT_EQ(only(m, "TIT2"), "Aiff title");
  EXPECT_EQ(only(m, "TPE1"), "Aiff artist");
  EXPECT_EQ(only(m, "COMM"), "Aiff note");
}

#endif

// The tag goes to the temporary file, as the frames do: its write is the first, and when it
// fails the older MP3 stays and no temporary file is left.
TEST_F(tag_run, the_tag_is_written_to_the_temporary_file) {
  write_input();
  zabrel_test::write_file(mp3(), "older");
  // The failing run has to come first: it checks that "older" survives, and the successful run
  // then replaces that file.
  for (const bool fail : {true, false}) {
    std::vector<std::pair<std::string, std::size_t>> writes;  // file name, bytes
    std::ostringstream text;
    console out(text);
    const int status = run({"-tt", title, base_}, out, clock_,
                           [&](int fd, const void* data, std::size_t size) -> ssize_t {
      // Linux shows each open descriptor as a link in /proc/self/fd, so the file behind a write
      // can be named although the tool passes only its number.
      const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
      writes.emplace_back(target.filename().string(), size);
      if (fail) {
        // The replacement fails as write() does, with -1 and errno set, so the tool sees a full
        // disk from the first byte on.
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    });
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().first.rfind(".clip.mp3.", 0), 0u) << writes.front().first;
    if (fail) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(zabrel_test::read_file(mp3()), "older");
      std::size_t files = 0;
      for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
      EXPECT_EQ(files, 2u);  // clip.wav and the older clip.mp3
    } else {
      EXPECT_EQ(status, 0);
      // The first write is exactly as long as the tag, so the whole tag goes out in one call with
      // no frame data joined to it.
      EXPECT_EQ(writes.front().second, id3_size(mp3_bytes()));
    }
  }
}

// On standard output the tag comes first too: on a file, with the Info frame after it, the
// bytes of the named output; on a pipe, the tag and the frames of the run without -xing.
TEST_F(tag_run, standard_output_gets_the_tag_too) {
  write_input();
  ASSERT_EQ(encode({"-tt", title, "-xing", "-noinfo"}), 0);
  // The next run writes to the same name, so the bytes are kept before it starts.
  const std::string named = mp3_bytes();
  ASSERT_EQ(encode({"-tt", title, "-noinfo"}), 0);
  const std::string named_without_xing = mp3_bytes();
  // The built tool runs as a process here, since the shell has to give it a real standard output:
  // first a file, which can be rewritten, then a pipe, which cannot.
  const std::string command = std::string(ZABREL_CLI_PATH) + " -noinfo -xing -tt " +
                              quote(title) + " " + quote(base_ + ".wav") + " -";
  const fs::path file = dir_ / "file.mp3";
  const fs::path piped = dir_ / "piped.mp3";
  EXPECT_EQ(shell(command + " > " + quote(file.string())).status, 0);
  EXPECT_EQ(shell(command + " | cat > " + quote(piped.string())).status, 0);
  EXPECT_TRUE(zabrel_test::read_file(file) == named);
  // (The pipe's tag names -xing, given; the frames are those of the run without it.)
  const std::string pipe_bytes = zabrel_test::read_file(piped);
  // Each tag is measured separately because the two differ in their encoder line; only what
  // follows them can be compared.
  const std::size_t pipe_tag = id3_size(pipe_bytes);
  ASSERT_GT(pipe_tag, 0u);
  EXPECT_TRUE(pipe_bytes.compare(pipe_tag, std::string::npos, named_without_xing,
                                 id3_size(named_without_xing)) == 0);
  EXPECT_NE(pipe_bytes.find("TIT2"), std::string::npos);
}

TEST_F(tag_run, copytags_from_standard_input_says_it_has_none) {
  // The WAV data does hold a title, so the message and the title "T" below show that tags are not
  // taken from standard input.
  write_input({info_list({{"INAM", "Not read"}})});
  const command_result r = shell(std::string(ZABREL_CLI_PATH) + " -noinfo -copytags -tt T - " +
                                 quote(mp3().string()) + " < " + quote(base_ + ".wav") +
                                 " 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("\n-copytags: no tags in standard input\n"), std::string::npos)
      << r.output;
  if (mutagen_installed()) {
    EXPECT_EQ(only(mutagen_frames(mp3()), "TIT2"), "T");
  }
}

#else

TEST_F(tag_run, without_taglib_a_tag_option_is_refused_naming_taglib) {
  write_input();
  EXPECT_EQ(encode({"-tt", "x"}), 1);
  EXPECT_EQ(text_, "Abort::  the tag options need TagLib, and this zabrel was built without it\n");
  EXPECT_FALSE(fs::exists(mp3()));
}

#endif

TEST_F(tag_run, refusals_before_anything_is_written) {
  write_input();
  // This content shows whether a refused run touched the output: it has to read the same after
  // each case.
  zabrel_test::write_file(mp3(), "older");
  const std::string missing = (dir_ / "missing.jpg").string();
  const struct {
    std::vector<std::string> options;
    int status;
    std::string console;
  } cases[] = {
      {{"-tt", "Bj\xF6rk"}, 2, "-tt: the text is not valid UTF-8\n"},
      {{"-tn", "x"}, 2, "-tn \"x\": a track is N or N/TOTAL, in whole numbers\n"},
      {{"-ti", missing}, 1, "Abort::  -ti " + missing + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    // Without TagLib the cover file is never reached, so that case is left out. The two with
    // status 2 are faults in the command line itself and are expected in either build.
    if (!tags_available() && c.status == 1) continue;
    EXPECT_EQ(encode(c.options), c.status) << c.console;
    EXPECT_EQ(text_, c.console);
    EXPECT_EQ(zabrel_test::read_file(mp3()), "older");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  // A directory is listed in no fixed order. The exact comparison of names also shows that no
  // temporary file was left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip.mp3", "clip.wav"}));
}

}  // namespace
}  // namespace zabrel
