// The built tool with a standard output that cannot be written: a pipe nobody reads, a full
// device, a closed descriptor. The encode goes on to a complete MP3 under its name, one line on
// standard error names the console's write error, and the exit status is 1.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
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

}  // namespace
