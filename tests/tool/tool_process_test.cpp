// The built tool as a process: with a standard output that cannot be written (a pipe nobody
// reads, a full device, a closed descriptor) the encode goes on to a complete MP3 under its
// name, one line on standard error names the console's write error, and the exit status is 1;
// ended by a signal in the middle of a run it leaves the existing MP3 as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/decode.h"
#include "support/wav_file.h"

#ifndef ZABREL_CLI_PATH
#error "ZABREL_CLI_PATH: the path of the built tool"
#endif

namespace {

namespace fs = std::filesystem;

enum class console_kind { unread_pipe, full_device, closed };

// Runs the tool on base with standard output as given and standard error into errors; returns
// the wait status.
int run_tool(const std::string& base, console_kind kind, const fs::path& errors) {
  int unread[2] = {-1, -1};
  if (kind == console_kind::unread_pipe) {
    if (pipe(unread) != 0) return -1;
    close(unread[0]);  // before the fork: no process ever holds the reading end
  }
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);  // the tool has to ignore it itself
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, 2) < 0) _exit(125);
    close(err);
    switch (kind) {
      case console_kind::unread_pipe:
        if (dup2(unread[1], 1) < 0) _exit(125);
        close(unread[1]);
        break;
      case console_kind::full_device: {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0) _exit(125);
        close(full);
        break;
      }
      case console_kind::closed: close(1); break;
    }
    execl(ZABREL_CLI_PATH, "zabrel", "-noinfo", base.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (unread[1] >= 0) close(unread[1]);
  int status = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

TEST(closed_console, the_encode_completes_and_the_status_is_1) {
  const fs::path dir = zabrel_test::fresh_directory("closed_console");
  const std::string base = (dir / "clip").string();
  const int per_channel = 9 * 1152 + 600;  // 10 frames
  zabrel_test::write_wav(base + ".wav", zabrel_test::sine_samples(2, 44100, per_channel, 440.0));
  const struct {
    console_kind kind;
    const char* line;
  } cases[] = {
      {console_kind::unread_pipe, "zabrel: error writing the console: Broken pipe\n"},
      {console_kind::full_device, "zabrel: error writing the console: No space left on device\n"},
      {console_kind::closed, "zabrel: error writing the console: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(base + ".mp3");
    const int status = run_tool(base, c.kind, dir / "errors.txt");
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(zabrel_test::read_file(dir / "errors.txt"), c.line);
    const auto decoded = zabrel_test::decode_mp3(base + ".mp3");
    EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
    EXPECT_EQ(decoded.frames, 10);
    EXPECT_EQ(decoded.channels, 2);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clip.mp3", "clip.wav", "errors.txt"}));
  }
  fs::remove_all(dir);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The input a named pipe that gives a header and 3 frames, then nothing more while the tool
// waits for the rest; once the temporary output exists the tool gets the signal. It dies of it,
// the temporary file is removed and the older clip.mp3 keeps its bytes.
TEST(interrupted_run, an_ending_signal_leaves_the_existing_output) {
  const fs::path dir = zabrel_test::fresh_directory("interrupted_run");
  const std::string base = (dir / "clip").string();
  zabrel_test::wav_layout streaming;
  streaming.data_size = 0xFFFFFFFFu;
  const std::string head =
      zabrel_test::wav_bytes(zabrel_test::sine_samples(2, 44100, 3 * 1152, 440.0), streaming);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    fs::remove(base + ".wav");
    ASSERT_EQ(mkfifo((base + ".wav").c_str(), 0600), 0);
    zabrel_test::write_file(base + ".mp3", "an older encode");
    const pid_t pid = fork();
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 1) < 0) _exit(125);
      execl(ZABREL_CLI_PATH, "zabrel", "-noinfo", base.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const int feed = open((base + ".wav").c_str(), O_WRONLY);  // waits for the tool to open it
    ASSERT_GE(feed, 0);
    ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    bool opened = false;
    for (int wait = 0; wait < 1000 && !opened; ++wait) {
      opened = names_in(dir).size() == 3;  // clip.mp3, clip.wav and the temporary file
      if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(opened);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(feed);
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp3", "clip.wav"}));
    EXPECT_EQ(zabrel_test::read_file(base + ".mp3"), "an older encode");
  }
  fs::remove_all(dir);
}

}  // namespace
