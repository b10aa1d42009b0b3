// SPDX-License-Identifier: MIT
// A whole run of the tool: the first bytes choose the options (every option of the command
// line, extreme values included), the rest is the WAV file.
//
// Oracle: the exit status is the one the option list and the header call for (2 when the
// option list is refused, 0 when the input is usable, else 1); a successful run leaves an MP3
// of whole frames of their nominal length, as many as the frame-count rule gives for the data
// present (after the tag frame with -xing), that libmpg123 decodes without error; a run that
// does not succeed leaves the older MP3 as it was; no temporary file is ever left. A rate that
// the library resamples gives the frames of its rule for the resampled values. Bytes that
// the WAV reader refuses but libsndfile opens (mono or stereo at a rate the library takes) may
// end in 0 or, for data libsndfile cannot decode, 1; after 0 the MP3 is whole frames that
// decode, as many as the "total frames" line says. Option values read as more names before the input's make a run
// of several files: those names, relative to the scratch folder (the target's current one),
// name no file and fail, so it ends in 1, and the input is encoded as it would be alone.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <zabrel/encoder.h>

#if ZABREL_SNDFILE
#include <sndfile.h>
#endif

#include "arguments.h"
#include "command_line.h"
#include "console.h"
#include "mp3_frames.h"
#include "run.h"
#include "scratch_dir.h"
#include "support/decode.h"
#include "wav_walk.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& why, const std::string& console_text) {
  std::fprintf(stderr, "encode oracle: %s\n--- console ---\n%s\n", why.c_str(),
               console_text.c_str());
  std::abort();
}

std::string read_all(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// libsndfile's channels and rate of a file, when it opens it.
struct sound_header {
  int channels;
  int rate;
};

std::optional<sound_header> sndfile_header(const std::string& path) {
#if ZABREL_SNDFILE
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return std::nullopt;
  sf_close(f);
  return sound_header{info.channels, info.samplerate};
#else
  (void)path;
  return std::nullopt;
#endif
}

// What the library makes of a rate and channel count with these settings, when it takes them:
// the rate it codes at (other rates are resampled) and the frames of a stream of `values`
// values.
struct library_view {
  int coded_rate;
  int64_t frames;
};

std::optional<library_view> library_takes(zabrel::settings s, int rate, int channels,
                                          int64_t values) {
  s.threads = 1;
  try {
    const zabrel::encoder enc(s, rate, channels);
    return library_view{enc.coded_rate(), enc.frames_for(values)};
  } catch (const zabrel::error&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = zabrel_fuzz::scratch_dir();
  static const bool moved = [&] { return chdir(dir.c_str()) == 0; }();
  if (!moved) fail("cannot enter the scratch folder", "");
  const std::string base = (dir / "input").string();
  zabrel_fuzz::byte_cursor in(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> arguments = zabrel_fuzz::pick_options(in);
  arguments.push_back(base);
  const std::string_view wav = in.rest();
  zabrel_fuzz::write_bytes(base + ".wav", wav);
  const std::string older = "an older encode";
  zabrel_fuzz::write_bytes(base + ".mp3", older);

  // What the run must do.
  int expected_status = 1;
  bool about = false;
  bool xing = false;
  // A value the options did not take is a name before the input's, relative to the scratch
  // folder (the current one), where no such file exists: a run of several files, that file
  // failing, the input encoded as alone.
  bool input_named = false;
  bool several = false;
  bool rate_ok = false;
  std::optional<sound_header> by_sndfile;  // the WAV reader refuses the bytes, libsndfile not
  std::optional<library_view> view;  // the library takes the input's rate and channels
  try {
    const zabrel::command_line cl = zabrel::read_tool_command_line(arguments);
    about = cl.about || cl.help || cl.version;
    xing = cl.encoding.xing;
    const auto header = zabrel_fuzz::walk(wav);
    if (header) {
      view = library_takes(cl.encoding, header->rate, header->channels,
                           static_cast<int64_t>((header->size + 1) / 2));
    }
    rate_ok = header && view;
    input_named = !about && !cl.names.empty() && cl.names.back() == base;
    several = cl.names.size() > 1;
    if (about || (input_named && !several && rate_ok)) expected_status = 0;
    if (input_named && !header) {
      const auto other = sndfile_header(base + ".wav");
      if (other && (other->channels == 1 || other->channels == 2)) {
        view = library_takes(cl.encoding, other->rate, other->channels, 0);
        if (view) by_sndfile = *other;
      }
    }
  } catch (const zabrel::error&) {
    expected_status = 2;
  }

  std::ostringstream text;
  zabrel::console out(text);
  const int status = zabrel::run(arguments, out);
  const std::string console_text = text.str();
  if (by_sndfile && !several && status == 0) expected_status = 0;
  if (status != expected_status)
    fail("status " + std::to_string(status) + ", expected " + std::to_string(expected_status),
         console_text);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  if (names != std::vector<std::string>{"input.mp3", "input.wav"})
    fail("files left: " + std::to_string(names.size()), console_text);

  const std::string mp3 = read_all(base + ".mp3");
  const bool written =
      input_named && (rate_ok || (by_sndfile && (several ? mp3 != older : status == 0)));
  if (!written) {
    if (mp3 != older) fail("the older MP3 changed", console_text);
    return 0;
  }
  if (by_sndfile) {
    std::string problem;
    const int64_t frames = zabrel_fuzz::count_frames(mp3, view->coded_rate, problem);
    if (frames < 0) fail(problem, console_text);
    const int64_t audio = xing ? frames - 1 : frames;
    if (console_text.find("\ntotal frames " + std::to_string(audio) + "\n") == std::string::npos)
      fail("total frames line", console_text);
    if (frames >= 2 && zabrel_test::decode_mp3(base + ".mp3").decode_errors != 0)
      fail("libmpg123 refuses the MP3 of a libsndfile input", console_text);
    return 0;
  }
  const auto header = zabrel_fuzz::walk(wav);
  // Audio frames of 1152 samples (576 below 32000 Hz): whole frames and one for a remainder
  // above 480 bytes (below 32000 Hz, after the lead-in of 480 zero samples, for any
  // remainder); with -xing, enough to carry every sample out through the delay (480 more below
  // 32000 Hz; an odd last byte is one more value).
  const uint64_t channels = static_cast<uint64_t>(header->channels);
  const bool low_rate = view->coded_rate < 32000;
  const uint64_t frame_samples = low_rate ? 576u : 1152u;
  const uint64_t per_frame = frame_samples * 2u * channels;
  const uint64_t remainder = header->size % per_frame;
  int64_t expected_frames = static_cast<int64_t>(
      header->size / per_frame + ((low_rate ? remainder > 0 : remainder > 480) ? 1 : 0));
  if (xing) {
    const uint64_t per_channel = (header->size / 2 + header->size % 2 + channels - 1) / channels;
    const uint64_t delay = zabrel::encoder::delay_samples + (low_rate ? 480u : 0u);
    expected_frames =
        static_cast<int64_t>((delay + per_channel + frame_samples - 1) / frame_samples);
  }
  // A resampled stream: the frames of the resampled values, by the library's rule.
  if (view->coded_rate != header->rate) expected_frames = view->frames;
  std::string problem;
  int64_t frames = zabrel_fuzz::count_frames(mp3, view->coded_rate, problem);
  if (frames < 0) fail(problem, console_text);
  if (xing) {
    // The tag frame first: a frame of its own length with "Xing" or "Info" in it.
    const std::string_view first(mp3.data(), std::min<size_t>(mp3.size(), 64));
    if (first.find("Xing") == std::string_view::npos &&
        first.find("Info") == std::string_view::npos)
      fail("no Xing or Info tag in the first frame", console_text);
    --frames;
  }
  if (frames != expected_frames)
    fail(std::to_string(frames) + " frames, expected " + std::to_string(expected_frames),
         console_text);
  if (console_text.find("\ntotal frames " + std::to_string(frames) + "\n") == std::string::npos)
    fail("total frames line", console_text);
  // libmpg123 accepts a stream from its second frame header on.
  if (frames >= 2) {
    const auto decoded = zabrel_test::decode_mp3(base + ".mp3");
    if (decoded.decode_errors != 0 || decoded.frames != frames || decoded.channels != header->channels)
      fail("libmpg123: " + std::to_string(decoded.frames) + " frames, " + decoded.error,
           console_text);
  }
  return 0;
}
