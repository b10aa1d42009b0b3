// SPDX-License-Identifier: MIT
// The built tool as a process on its standard streams: "-" as the input reads standard input,
// "-" as the output writes the MP3 to standard output as the frames come, with every console
// line on standard error; -xing on a seekable standard output and on a pipe; a standard output
// that cannot take the MP3; --help, --version and -quiet.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zabrel/encoder.h>

#include "support/decode.h"
#include "support/signals.h"
#include "support/wav_file.h"

#ifndef ZABREL_CLI_PATH
#error "ZABREL_CLI_PATH: the path of the built tool"
#endif

namespace {

namespace fs = std::filesystem;

struct tool_run {
  int status = -1;  // the exit status, or -1 when the tool did not exit normally
  std::string out;  // what it wrote to standard output (empty when that went to a file)
  std::string err;  // what it wrote to standard error
};

// How the tool's standard output is given.
struct output_to {
  std::optional<fs::path> file;  // a regular file (else a pipe read by the test)
  bool closed_reader = false;    // a pipe whose reading end is closed before the tool starts
  bool full_device = false;      // /dev/full
};

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Starts the tool with the arguments; standard input from input (a pipe the test writes) or
// /dev/null; returns its pid and sets in_fd (the pipe's writing end, or -1), out_fd (a pipe's
// reading end, or -1) and err_fd (reading end of standard error).
pid_t start(const std::vector<std::string>& arguments, bool piped_input, const output_to& output,
            int& in_fd, int& out_fd, int& err_fd) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (piped_input && pipe(in) != 0) return -1;
  if (!output.file && !output.full_device && pipe(out) != 0) return -1;
  if (pipe(err) != 0) return -1;
  if (output.closed_reader) {
    close(out[0]);
    out[0] = -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);  // the tool has to ignore it itself
    const int input = piped_input ? in[0] : open("/dev/null", O_RDONLY);
    int output_fd = out[1];
    if (output.file) output_fd = open(output.file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output.full_device) output_fd = open("/dev/full", O_WRONLY);
    if (input < 0 || output_fd < 0 || dup2(input, 0) < 0 || dup2(output_fd, 1) < 0 ||
        dup2(err[1], 2) < 0)
      _exit(125);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    std::vector<char*> argv = {const_cast<char*>("zabrel")};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZABREL_CLI_PATH, argv.data());
    _exit(127);
  }
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  in_fd = in[1];
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs the tool to its end: input (if any) written to its standard input, both outputs read.
tool_run run_tool(const std::vector<std::string>& arguments,
                  const std::optional<std::string>& input = std::nullopt,
                  const output_to& output = {}) {
  int in_fd = -1, out_fd = -1, err_fd = -1;
  const pid_t pid = start(arguments, input.has_value(), output, in_fd, out_fd, err_fd);
  tool_run r;
  if (pid < 0) return r;
  std::thread feeder([&] {
    if (in_fd < 0) return;
    write_all(in_fd, *input);
    close(in_fd);
  });
  std::thread error_reader([&] { r.err = read_all(err_fd); });
  if (out_fd >= 0) r.out = read_all(out_fd);
  feeder.join();
  error_reader.join();
  if (out_fd >= 0) close(out_fd);
  close(err_fd);
  r.status = exit_status(pid);
  return r;
}

// The console with the progress lines' clock and elapsed time taken out.
std::string without_times(const std::string& console) {
  static const std::regex times("%  [0-9/ :]+ time elapsed +[0-9]+min [0-9]+sec");
  return std::regex_replace(console, times, "%");
}

class standard_streams : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zabrel_test::fresh_directory(
        std::string("streams_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    base_ = (dir_ / "clip").string();
    wav_ = zabrel_test::wav_bytes(zabrel_test::music_like(44100, 40 * 1152));
    zabrel_test::write_file(base_ + ".wav", wav_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The MP3 and console of the plain file run with these options.
  tool_run file_run(std::vector<std::string> options) {
    options.push_back(base_);
    tool_run r = run_tool(options);
    r.out.swap(r.err);  // the console was on standard output: keep it as err, the MP3 as out
    r.out = zabrel_test::read_file(base_ + ".mp3");
    fs::remove(base_ + ".mp3");
    return r;
  }

  fs::path dir_;
  std::string base_;
  std::string wav_;
};

// A closed standard input fails as an input that cannot be opened, named "-": the console's
// lines, and the system's words on standard error; nothing is written.
TEST_F(standard_streams, a_closed_standard_input_is_named_on_standard_error) {
  const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
  const std::string command = "cd '" + dir_.string() + "' && '" + ZABREL_CLI_PATH +
                              "' -noinfo - clip.mp3 <&- >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string console = zabrel_test::read_file(out);
  const std::string tail = "Abort::  Check input file! Suggestion: Is file name correct?\n";
  ASSERT_GE(console.size(), tail.size()) << console;
  EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
  EXPECT_EQ(zabrel_test::read_file(err), "zabrel: -: Bad file descriptor\n");
  EXPECT_FALSE(fs::exists(dir_ / "clip.mp3"));
}

// The MP3 on standard output is the file run's bytes and the console is the file run's, on
// standard error, for each way of naming the input and the output; the input from standard
// input (a pipe) too.
TEST_F(standard_streams, the_same_bytes_and_console_as_a_file_run) {
  const tool_run reference = file_run({});
  ASSERT_EQ(reference.status, 0) << reference.out;
  ASSERT_GT(reference.out.size(), 10000u);
  ASSERT_EQ(reference.err.substr(0, 6), "ZABREL");
  const struct {
    std::vector<std::string> arguments;
    bool piped_input;
  } cases[] = {
      {{base_, "-"}, false},
      {{"-"}, true},
      {{"-", "-"}, true},
      {{"-threads", "1", "-"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back() + (c.piped_input ? " from a pipe" : ""));
    const tool_run r =
        run_tool(c.arguments, c.piped_input ? std::optional<std::string>(wav_) : std::nullopt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == reference.out) << r.out.size() << " bytes";
    EXPECT_EQ(without_times(r.err), without_times(reference.err));
    EXPECT_FALSE(fs::exists(base_ + ".mp3"));
  }
  // Standard input to a named output.
  const std::string named = (dir_ / "named.mp3").string();
  const tool_run to_file = run_tool({"-", named}, wav_);
  EXPECT_EQ(to_file.status, 0) << to_file.out;
  EXPECT_EQ(to_file.err, "");
  EXPECT_EQ(without_times(to_file.out), without_times(reference.err));
  EXPECT_TRUE(zabrel_test::read_file(named) == reference.out);
}

// A reader of the pipe gets the frames while the input is still coming: the test writes the
// header and the first 250 frames of samples, reads frames from standard output, and only then
// writes the rest. On one thread each frame is written once its samples are read; on more, a
// call of the encoder hands over the frames done, and at most a few runs of frames per thread
// are in flight, so that most of the first 250 frames are out before the rest is written.
TEST_F(standard_streams, frames_come_out_before_the_input_ends) {
  const std::string wav = zabrel_test::wav_bytes(zabrel_test::music_like(44100, 300 * 1152));
  const size_t head = wav.size() - 50 * 1152 * 4;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    int in_fd = -1, out_fd = -1, err_fd = -1;
    const pid_t pid = start({"-threads", threads, "-noinfo", "-"}, true, {}, in_fd, out_fd, err_fd);
    ASSERT_GT(pid, 0);
    std::thread error_reader([&] { (void)read_all(err_fd); });
    std::thread feeder([&] { write_all(in_fd, wav.substr(0, head)); });
    std::string early;
    while (early.size() < 100 * 418) {  // 100 frames at 128 kbit/s
      pollfd p{out_fd, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) break;
      char buffer[4096];
      const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      early.append(buffer, static_cast<size_t>(n));
    }
    feeder.join();
    EXPECT_GE(early.size(), 100u * 418) << "before the input ended";
    EXPECT_EQ(early.substr(0, 2), "\xff\xfb");
    std::thread rest_feeder([&] {
      write_all(in_fd, wav.substr(head));
      close(in_fd);
    });
    const std::string rest = read_all(out_fd);
    rest_feeder.join();
    close(out_fd);
    error_reader.join();
    close(err_fd);
    EXPECT_EQ(exit_status(pid), 0);
    const fs::path path = dir_ / "piped.mp3";
    zabrel_test::write_file(path, early + rest);
    const auto decoded = zabrel_test::decode_mp3(path);
    EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
    EXPECT_EQ(decoded.frames, 300);
  }
}

// -xing: into a regular file as standard output the tag frame is written at the stream's
// start, as in a named file; into a pipe one line on standard error says there is none, and
// the stream is that of a run without -xing, valid for libmpg123 and mp3val.
TEST_F(standard_streams, xing_on_a_seekable_output_and_on_a_pipe) {
  const tool_run with_tag = file_run({"-xing", "-noinfo"});
  const tool_run without = file_run({"-noinfo"});
  ASSERT_NE(with_tag.out, without.out);

  const fs::path stdout_file = dir_ / "stdout.mp3";
  output_to file;
  file.file = stdout_file;
  const tool_run seekable = run_tool({"-xing", "-noinfo", base_, "-"}, std::nullopt, file);
  EXPECT_EQ(seekable.status, 0) << seekable.err;
  EXPECT_TRUE(zabrel_test::read_file(stdout_file) == with_tag.out);
  EXPECT_EQ(without_times(seekable.err), without_times(with_tag.err));

  const tool_run piped = run_tool({"-xing", "-noinfo", base_, "-"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == without.out) << piped.out.size() << " bytes";
  // The line stands after the console line open when it came (the progress line).
  std::string expected = without_times(without.err);
  expected.insert(expected.find("total frames"),
                  "zabrel: standard output: -xing: no tag frame, the output cannot be rewritten\n");
  EXPECT_EQ(without_times(piped.err), expected);
  const fs::path path = dir_ / "piped.mp3";
  zabrel_test::write_file(path, piped.out);
  const auto decoded = zabrel_test::decode_mp3(path);
  EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
  EXPECT_EQ(decoded.frames, 40);
  if (std::system("command -v mp3val >/dev/null 2>&1") == 0) {
    const std::string report = (dir_ / "mp3val.txt").string();
    ASSERT_EQ(std::system(("mp3val '" + path.string() + "' >'" + report + "' 2>&1").c_str()), 0);
    std::istringstream lines(zabrel_test::read_file(report));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) {
        EXPECT_NE(line.find("No supported tags in the file"), std::string::npos) << line;
      }
    }
  }
}

// A standard output that cannot take the MP3 fails the run as a named output's failed write
// does (status 1, the console's failure on standard error and the system's words), not as a
// console that cannot be written.
TEST_F(standard_streams, an_unwritable_standard_output_is_an_output_failure) {
  const struct {
    output_to output;
    int error_number;
    const char* words;
  } cases[] = {{{std::nullopt, true, false}, 32, "Broken pipe"},
               {{std::nullopt, false, true}, 28, "No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const tool_run r = run_tool({"-noinfo", base_, "-"}, std::nullopt, c.output);
    EXPECT_EQ(r.status, 1);
    std::string name = "standard output";
    name.resize(40, ' ');
    const std::string tail = "\nI/O error  " + std::to_string(c.error_number) +
                             " occuerred. file =  9 file name " + name +
                             "\nAbort::  Check output file! Suggestion: File may be in use."
                             "\nzabrel: standard output: " + c.words + "\n";
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(r.err.find("error writing the console"), std::string::npos);
  }
}

// --help and --version print on standard output with status 0, whatever follows; -quiet leaves
// only a failure's lines.
TEST_F(standard_streams, help_version_and_quiet) {
  const tool_run version = run_tool({"--version", "-nosuchoption"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("zabrel ") + zabrel::version() + "\n");
  EXPECT_EQ(version.err, "");

  const tool_run help = run_tool({"-v", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.substr(0, 29), "Usage: zabrel [options] NAME\n");
  const std::string last = "Exit status: 0 success, 1 a failure (of any file), 2 a command-line error.\n";
  ASSERT_GE(help.out.size(), last.size());
  EXPECT_EQ(help.out.substr(help.out.size() - last.size()), last);
  std::istringstream lines(help.out);
  std::string all;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;  // fits an 80-column terminal
    all += line + "\n";
  }
  for (const char* option :
       {"-b 1..14", "-v ", "-rio500", "-crc", "-c ", "-o ", "-cut 0..32", "-cuth", "-l ", "-s ",
        "-m ", "-sm ", "-switch x", "-ms, -ns", "-xms x", "-nomask", "-ath_min x", "-ath_max x",
        "-a x, -p x", "-factor 0..1", "-pm x", "-noalias", "-xing", "-resample r", "-threads n",
        "-noinfo", "-quiet", "-about", "--help", "--version"}) {
    EXPECT_NE(all.find("\n  " + std::string(option)), std::string::npos) << option;
  }
  for (const char* form : {"Usage: zabrel [options] NAME OUTPUT\n",
                           "Usage: zabrel [options] NAME1 NAME2 ...\n"}) {
    EXPECT_NE(all.find(form), std::string::npos) << form;
  }

  const tool_run quiet = run_tool({"-quiet", base_});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_GT(fs::file_size(base_ + ".mp3"), 10000u);

  std::string missing = (dir_ / "missing.wav").string();
  missing.resize(std::max<size_t>(missing.size(), 40), ' ');
  const std::string failure = "I/O error   2 occuerred. file = 10 file name " + missing +
                              "\nAbort::  Check input file! Suggestion: Is file name correct?\n";
  const std::string words = "zabrel: " + (dir_ / "missing.wav").string() +
                            ": No such file or directory\n";
  const tool_run quiet_failure = run_tool({"-quiet", (dir_ / "missing").string()});
  EXPECT_EQ(quiet_failure.status, 1);
  EXPECT_EQ(quiet_failure.out, failure);
  EXPECT_EQ(quiet_failure.err, words);
  // To standard output: the failure on standard error.
  const tool_run quiet_stream = run_tool({"-quiet", (dir_ / "missing").string(), "-"});
  EXPECT_EQ(quiet_stream.status, 1);
  EXPECT_EQ(quiet_stream.out, "");
  EXPECT_EQ(quiet_stream.err, failure + words);
  // Many files: the heading of the one that failed, before its failure.
  const tool_run quiet_many = run_tool({"-quiet", base_, (dir_ / "missing").string()});
  EXPECT_EQ(quiet_many.status, 1);
  EXPECT_EQ(quiet_many.out, "[2/2] " + (dir_ / "missing").string() + ".wav -> " +
                                (dir_ / "missing").string() + ".mp3\n" + failure);
}

}  // namespace
