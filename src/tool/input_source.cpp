// SPDX-License-Identifier: MIT
#include "input_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <optional>
#include <ostream>
#include <string_view>

#include "console.h"
#include "input_stream.h"
#include "sndfile_reader.h"
#include "tool_error.h"
#include "wav_format.h"
#include "wav_reader.h"

namespace zabrel {

namespace {

// The WAV reader as a source: today's reader, samples as 16-bit values.
class wav_source final : public input_source {
 public:
  // Takes a reader whose header walk is done; stream, when given, is what it reads through.
  wav_source(wav_reader reader, const wav_format& header, std::unique_ptr<input_stream> stream)
      : reader_(std::move(reader)), stream_(std::move(stream)) {
    format_.channels = header.channels;
    format_.sample_rate = header.samples_per_sec;
    format_.wide = false;
    format_.data_size = header.data_size;
    format_.bytes_per_second = header.avg_bytes_per_sec;
  }
  ~wav_source() override { reader_.close_input(); }  // the stdio view before its stream

  std::size_t read(std::span<int16_t> out) override { return reader_.read_samples(out); }
  std::size_t read(std::span<double>) override { return 0; }

 private:
  wav_reader reader_;
  std::unique_ptr<input_stream> stream_;
};

// The WAV reader's header walk with nothing printed: the refusal it ends in, if any.
std::optional<error> silent_walk(wav_reader& reader) {
  std::ostream nowhere(nullptr);
  console silent(nowhere);
  wav_format format;
  try {
    reader.read_wav_header(format, silent);
  } catch (const error& e) {
    return e;
  }
  return std::nullopt;
}

// The WAV reader's refusals of a file that it would read if its format were 16-bit PCM: another
// reader is tried. A 16-bit PCM file of another channel count keeps the WAV reader's refusal
// (which names the count).
bool another_reader_may_take(const error& refusal) {
  return refusal.message() != "Wave channel must be 1 or 2!";
}

// Hands the stream to libsndfile, or refuses it: with the WAV reader's refusal (its lines
// printed as always) where libsndfile reads nothing there either; in a build without libsndfile,
// for a format only libsndfile reads, with a message naming it.
std::unique_ptr<input_source> other_reader(std::unique_ptr<input_stream> stream,
                                           const error& refusal, console& out,
                                           bool wav_format_refused) {
  stream->seek(0);
  if (sndfile_available()) {
    if (auto source = open_sndfile(stream, out)) return source;
  } else {
    std::string container = known_container(*stream);
    if (container.empty() && wav_format_refused) container = "this WAV format";
    if (!container.empty())
      abort_run("Cannot read " + container + ": zabrel was built without libsndfile");
  }
  // The WAV reader's walk once more, printing its lines, to its refusal.
  stream->seek(0);
  wav_reader reader;
  file_handle view = stream->stdio_view();
  reader.attach_input(std::move(view), stream->seekable() ? stream->size() : -1);
  wav_format format;
  reader.read_wav_header(format, out);
  throw refusal;  // not reached: the walk refuses as before
}

bool wav_format_refusal(const error& refusal) {
  return refusal.message() == "Unknown WAVE format!" || refusal.message() == "Not 16bit data!";
}

// A stream (a pipe, a FIFO, a terminal, or standard input from a file) through the WAV reader
// or libsndfile.
std::unique_ptr<input_source> open_stream(std::unique_ptr<input_stream> stream, console& out) {
  const int64_t size = stream->seekable() ? stream->size() : -1;
  wav_reader probe;
  probe.attach_input(stream->stdio_view(), size);
  const std::optional<error> refusal = silent_walk(probe);
  probe.close_input();
  if (refusal && another_reader_may_take(*refusal))
    return other_reader(std::move(stream), *refusal, out, wav_format_refusal(*refusal));
  stream->seek(0);
  wav_reader reader;
  reader.attach_input(stream->stdio_view(), size);
  wav_format format;
  reader.read_wav_header(format, out);
  stream->release();
  return std::make_unique<wav_source>(std::move(reader), format, std::move(stream));
}

}  // namespace

std::unique_ptr<input_source> open_input_file(const std::string& path, console& out) {
  wav_reader reader;
  reader.open_input(path);  // a file that cannot be opened: the reader's lines, as always
  if (reader.file_size() < 0) {
    file_handle file = reader.release_input();
    const int fd = fileno(file.get());
    return open_stream(std::make_unique<input_stream>(fd, std::move(file), path), out);
  }
  const std::optional<error> refusal = silent_walk(reader);
  if (refusal && another_reader_may_take(*refusal)) {
    file_handle file = reader.release_input();
    const int fd = fileno(file.get());
    ::lseek(fd, 0, SEEK_SET);
    return other_reader(std::make_unique<input_stream>(fd, std::move(file), path), *refusal, out,
                        wav_format_refusal(*refusal));
  }
  reader.rewind_input();
  wav_format format;
  reader.read_wav_header(format, out);
  return std::make_unique<wav_source>(std::move(reader), format, nullptr);
}

std::unique_ptr<input_source> open_standard_input(console& out) {
  // A closed standard input fails as an input that cannot be opened, named "-".
  if (::fcntl(STDIN_FILENO, F_GETFD) < 0) {
    const int error_number = errno;
    abort_file("Check input file! Suggestion: Is file name correct?",
               io_error_record(error_number, wav_reader::input_unit, "-"), "-", error_number);
  }
  return open_input_descriptor(STDIN_FILENO, out);
}

std::unique_ptr<input_source> open_input_descriptor(int fd, console& out) {
  return open_stream(std::make_unique<input_stream>(fd), out);
}

void print_play_time(const input_format& format, console& out) {
  if (format.data_size < 0) {
    out.formatted("(A)", std::string_view(" Playtime unknown"));
    return;
  }
  // A header giving 0 bytes per second shows 0:00:00.
  const int64_t seconds =
      format.bytes_per_second != 0 ? format.data_size / format.bytes_per_second : 0;
  out.formatted("(A, I3, A, I2, A, I2)",
                std::string_view(" Playtime "), int64_t{seconds / 3600}, std::string_view(":"),
                int64_t{(seconds % 3600) / 60}, std::string_view(":"), int64_t{seconds % 60});
}

}  // namespace zabrel
