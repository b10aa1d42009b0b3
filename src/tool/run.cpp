// SPDX-License-Identifier: MIT
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <zabrel/encoder.h>

#include "command_line.h"
#include "console.h"
#include "id3_tag.h"
#include "names.h"
#include "input_source.h"
#include "output_file.h"
#include "progress.h"
#include "report.h"
#include "standard_output.h"
#include "tool_error.h"

namespace zabrel {

namespace {

// The banner: the name and version, then credits filling the line to 76 characters.
constexpr std::string_view banner_text =
    "ZABREL (MP3 Encoder/C++) Ver.0.4b MPEG-1 Layer III encoder, ZABREL team 2026";
static_assert(banner_text.size() == 76);

// What tests replace: the clock of the progress line, the call that writes the MP3 and the
// call that gets the encoder before its first frame.
struct run_hooks {
  const wall_clock& clock;
  const output_file::write_call& write;
  const std::function<void(encoder&)>& prepare;
};

// The MP3 as it is written: frames appended in order, the first bytes rewritten at the end
// where the output can be rewound, then made final.
class mp3_output {
 public:
  virtual ~mp3_output() = default;
  virtual void append(std::span<const uint8_t> bytes) = 0;
  virtual void write_at(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  virtual void commit() = 0;
  virtual bool rewritable() const = 0;  // write_at works (false: a pipe, a device, a socket)
};

// A named file: written under a temporary name, renamed over the name once complete.
class file_output final : public mp3_output {
 public:
  file_output(const std::string& name, const output_file::write_call& write)
      : file_(name, write) {}
  void append(std::span<const uint8_t> bytes) override { file_.append(bytes); }
  void write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    file_.write_at(offset, bytes);
  }
  void commit() override { file_.commit(); }
  bool rewritable() const override { return file_.rewritable(); }

 private:
  output_file file_;
};

// Standard output: written as the frames come.
class stream_output final : public mp3_output {
 public:
  explicit stream_output(const output_file::write_call& write) : stream_(write) {}
  void append(std::span<const uint8_t> bytes) override { stream_.append(bytes); }
  void write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    stream_.write_at(offset, bytes);
  }
  void commit() override {}
  bool rewritable() const override { return stream_.rewritable(); }

 private:
  standard_output stream_;
};

std::unique_ptr<mp3_output> open_output(const encode_job& job, const run_hooks& hooks) {
  if (job.output == "-") return std::make_unique<stream_output>(hooks.write);
  return std::make_unique<file_output>(job.output, hooks.write);
}

// The output as the console names it.
std::string shown_output(const encode_job& job) {
  return job.output == "-" ? standard_output::display_name : job.output;
}

// Frames the data size gives (the progress line counts against it); -1 for a length not known
// before the end. The WAV reader delivers an odd last data byte as a value 0, so the values are
// the size in 16-bit words rounded up.
int32_t announced_frames(const encoder& enc, int64_t data_size) {
  if (data_size < 0) return -1;
  return static_cast<int32_t>(enc.frames_for((data_size + 1) / 2));
}

// Frames coded so far go to the output, and the progress line follows them.
class frame_sink {
 public:
  frame_sink(mp3_output& output, progress_display& progress, int32_t announced, console& out)
      : output_(output), progress_(progress), announced_(announced), out_(out) {}

  void deliver(std::vector<uint8_t>& bytes, int64_t frames) {
    output_.append(bytes);
    bytes.clear();
    show(frames);
  }

  // The progress of frames coded, without writing them (a run that stops).
  void show(int64_t frames) {
    while (shown_ < frames) {
      ++shown_;
      if (shown_ % 50 == 1) progress_.show_progress(static_cast<int32_t>(shown_), announced_, out_);
    }
  }

 private:
  mp3_output& output_;
  progress_display& progress_;
  int32_t announced_;
  console& out_;
  int64_t shown_ = 0;  // frames whose progress is settled
};

// Reads every sample of input into enc and delivers the frames to sink; returns once the
// encoder is finished. On a failure the progress of the frames coded before it is shown.
// Sample is int16_t or, for a wide input, double.
template <typename Sample>
void encode_samples(input_source& input, encoder& enc, frame_sink& sink) {
  std::vector<uint8_t> bytes;
  // Frames per call of the encoder: one on one thread; with more, a few, handed over without
  // waiting for them (feed), so that the threads code on while the next samples are read.
  // Each call takes the values up to the end of its last frame, as the encoder counts them.
  const int64_t frames_per_call = enc.threads() == 1 ? 1 : 16;
  int64_t frames_asked = 0;
  int64_t given = 0;  // values handed to the encoder
  std::vector<Sample> samples(static_cast<size_t>(enc.values_for_frames(frames_per_call)));
  try {
    for (;;) {
      frames_asked += frames_per_call;
      const auto want = static_cast<size_t>(enc.values_for_frames(frames_asked) - given);
      if (want > samples.size()) samples.resize(want);
      size_t got = 0;
      try {
        while (got < want) {
          const size_t n = input.read(std::span(samples).subspan(got, want - got));
          if (n == 0) break;
          got += n;
        }
      } catch (const error&) {
        // The samples read before a failed read are coded, as if each frame had been coded as
        // soon as its samples were read.
        enc.encode(std::span(samples).first(got), bytes);
        throw;
      }
      if (got == 0) break;
      enc.feed(std::span(samples).first(got), bytes);
      given += static_cast<int64_t>(got);
      sink.deliver(bytes, enc.frames());
    }
    enc.finish(bytes);
  } catch (const error&) {
    // The progress of the frames coded before the failure is shown; none of them is kept (the
    // temporary file goes with the output).
    sink.show(enc.frames());
    throw;
  }
  sink.deliver(bytes, enc.frames());
}

// The tag options checked before any file is read, the picture read: a tag option in a build
// without TagLib, tag fields for many files (each would get the same title) and a picture
// that cannot be used are refused here.
tag_request checked_tags(const command_line& cl, size_t files) {
  tag_request tags = cl.tags;
  if (!tags.any()) return tags;
  if (!tags_available()) taglib_missing();
  if (files > 1 && tags.sets_fields()) {
    throw error(error_kind::usage,
                "tag options other than -copytags are for one input: every file would get "
                "the same tag");
  }
  if (tags.picture_file && !tags.picture_file->empty()) {
    tags.picture = load_picture(*tags.picture_file);
  }
  return tags;
}

// The ID3v2 tag of one file (none when there is nothing to write), with -copytags the input's
// metadata in it: one line names what was left out, or says that the input has none.
std::vector<uint8_t> file_tag(const command_line& cl, const tag_request& tags,
                              const encode_job& job, console& out) {
  if (!tags.any()) return {};
  copied_tags copy;
  if (tags.copy) {
    if (job.input != "-") copy = read_input_tags(job.input);
    if (copy.fields.empty() && copy.pictures.empty()) {
      const std::string line =
          "-copytags: no tags in " + (job.input == "-" ? std::string("standard input") : job.input);
      out.list({std::string_view(line)});
      if (!tags.sets_fields()) return {};
    }
  }
  std::string encoder_settings = std::string("ZABREL ") + version();
  for (const std::string& option : cl.encoding_options) encoder_settings += " " + option;
  const rendered_tag tag = render_id3v2(tags, tags.copy ? &copy : nullptr, encoder_settings);
  if (!tag.left_out.empty()) {
    std::string line = "-copytags left out:";
    for (size_t i = 0; i < tag.left_out.size(); ++i) {
      line += (i == 0 ? " " : ", ") + tag.left_out[i];
    }
    out.list({std::string_view(line)});
  }
  return tag.bytes;
}

// The encoder of an input's samples; a rate (or channel count) that the library does not take
// is refused as the input, with the library's message.
encoder input_encoder(const settings& encoding, const input_format& format) {
  try {
    return encoder(encoding, format.sample_rate, format.channels);
  } catch (const error& e) {
    if (e.kind() == error_kind::invalid_argument) abort_run(e.message());
    throw;
  }
}

// One file from its input to its MP3 and report; throws error for every failure.
void encode_file(const command_line& cl, const tag_request& tags, const encode_job& job,
                 console& out, const run_hooks& hooks) {
  out.list({banner_text});
  if (cl.encoding.crc) out.list({std::string_view("CRC16 error protection enabled")});

  check_distinct(job);
  std::unique_ptr<input_source> input =
      job.input == "-" ? open_standard_input(out) : open_input_file(job.input, out);
  const input_format& format = input->format();
  print_play_time(format, out);
  const std::vector<uint8_t> tag = file_tag(cl, tags, job, out);
  out.record(" ");

  // A run that fails from here on leaves an existing output as it was.
  const std::unique_ptr<mp3_output> output = open_output(job, hooks);
  // The tag frame goes over its placeholder at the end: an output written in order (a pipe)
  // gets the stream as without -xing.
  settings encoding = cl.encoding;
  if (encoding.xing && !output->rewritable()) {
    out.note(shown_output(job) + ": -xing: no tag frame, the output cannot be rewritten");
    encoding.xing = false;
  }
  encoder enc = input_encoder(encoding, format);
  if (hooks.prepare) hooks.prepare(enc);
  // On the empty line the progress line would take, and a new one for it.
  if (enc.coded_rate() != enc.sample_rate()) {
    out.record("+resampled from " + std::to_string(enc.sample_rate()) + " Hz to " +
               std::to_string(enc.coded_rate()) + " Hz");
    out.record(" ");
  }
  // The tag first; the stream (its Xing/Info frame first with -xing) follows it.
  if (!tag.empty()) output->append(tag);

  progress_display progress(hooks.clock);
  const int32_t announced = announced_frames(enc, format.data_size);
  frame_sink sink(*output, progress, announced, out);
  if (format.wide) {
    encode_samples<double>(*input, enc, sink);
  } else {
    encode_samples<int16_t>(*input, enc, sink);
  }
  const int64_t frames = enc.frames();
  progress.show_progress(static_cast<int32_t>(frames), static_cast<int32_t>(frames), out);
  out.list({std::string_view("total frames"), int64_t{frames}});
  if (enc.clipped_samples() != 0) {
    out.list({enc.clipped_samples(),
              std::string_view("samples beyond full scale were clipped")});
  }
  input.reset();
  if (encoding.xing) output->write_at(tag.size(), enc.info_frame());
  output->commit();
  out.formatted("(A)", std::string_view(" Normal End. "));
  if (cl.report) print_run_report(enc.statistics(), enc.coded_rate(), out);
}

// Lifts the console's quiet while it lives.
class quiet_lifted {
 public:
  explicit quiet_lifted(console& out) : out_(out), quiet_(out.quiet()) { out.set_quiet(false); }
  ~quiet_lifted() { out_.set_quiet(quiet_); }
  quiet_lifted(const quiet_lifted&) = delete;
  quiet_lifted& operator=(const quiet_lifted&) = delete;

 private:
  console& out_;
  bool quiet_;
};

// Prints a failure, quiet or not; returns the exit status it gives.
int report_failure(const error& e, console& out) {
  const quiet_lifted shown(out);
  const std::string detail = detail_of(e);
  switch (e.kind()) {
    case error_kind::usage:
      print_usage_error(e, out);
      return 2;
    case error_kind::conversion:
      out.list({std::string_view(e.message())});
      return 2;
    case error_kind::input_output:
      if (!detail.empty()) out.record(detail);
      out.list({std::string_view("Abort:: "), std::string_view(e.message())});
      if (const auto* f = dynamic_cast<const file_failure*>(&e)) {
        out.note(f->path() + ": " + f->reason());
      }
      return 1;
    case error_kind::internal:
    case error_kind::invalid_argument:
      break;
  }
  if (!detail.empty()) out.record(detail);
  // A stop message; a failed check of the library gives the values that failed in lines before
  // it, each a console record.
  std::string_view text = e.message();
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    out.record(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  out.stop_message(text);
  return 1;
}

// Runs call, printing any failure it throws; returns the exit status. heading, when given,
// is the line that named the file: printed before the failure when quiet hid it.
template <class Call>
int guarded(console& out, const Call& call, std::string_view heading = {}) {
  const auto show_heading = [&] {
    if (!out.quiet() || heading.empty()) return;
    const quiet_lifted shown(out);
    out.list({heading});
  };
  try {
    return call();
  } catch (const error& e) {
    show_heading();
    return report_failure(e, out);
  } catch (const std::bad_alloc&) {
    show_heading();
    const quiet_lifted shown(out);
    out.stop_message(" fatal error : out of memory for the work arrays ");
  } catch (const std::exception& e) {
    show_heading();
    const quiet_lifted shown(out);
    out.stop_message(std::string(" fatal error : ") + e.what() + " ");
  }
  return 1;
}

int run_command_line(const std::vector<std::string>& arguments, console& out,
                     const run_hooks& hooks) {
  const command_line cl = read_tool_command_line(arguments);
  if (cl.about || cl.help || cl.version) {
    if (cl.about) print_about(out);
    if (cl.help) print_help(out);
    if (cl.version) print_version(out);
    return 0;
  }
  const std::vector<named_job> jobs = plan_jobs(cl);
  const tag_request tags = checked_tags(cl, jobs.size());
  if (std::any_of(jobs.begin(), jobs.end(), [](const named_job& job) {
        return job.output ? *job.output == "-" : job.name == "-";
      })) {
    out.records_to_notes();
  }
  out.set_quiet(cl.quiet);
  if (jobs.size() == 1) {
    encode_file(cl, tags, resolve(jobs.front()), out, hooks);
    return 0;
  }
  // Many files: each one's own run in turn, whatever the others gave, then the tally.
  int64_t failed = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const encode_job job = resolve(jobs[i]);
    const std::string heading = "[" + std::to_string(i + 1) + "/" + std::to_string(jobs.size()) +
                                "] " + job.input + " -> " + job.output;
    out.list({std::string_view(heading)});
    const int status = guarded(
        out,
        [&] {
          encode_file(cl, tags, job, out, hooks);
          return 0;
        },
        heading);
    if (status != 0) ++failed;
  }
  const std::string tally = "Files encoded: " + std::to_string(jobs.size() - failed) +
                            ", failed: " + std::to_string(failed);
  out.list({std::string_view(tally)});
  return failed == 0 ? 0 : 1;
}

}  // namespace

int run(const std::vector<std::string>& arguments, console& out, const wall_clock& clock,
        const output_file::write_call& write, const std::function<void(encoder&)>& prepare) {
  const run_hooks hooks{clock, write, prepare};
  const int status = guarded(out, [&] { return run_command_line(arguments, out, hooks); });
  out.finish();
  return status;
}

int run(const std::vector<std::string>& arguments, console& out) {
  const wall_clock clock;
  return run(arguments, out, clock, {});
}

}  // namespace zabrel
