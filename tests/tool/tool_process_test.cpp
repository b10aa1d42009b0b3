// SPDX-License-Identifier: MIT
// The built tool as a process: with a standard output that cannot be written (a pipe nobody
// reads, a full device, a closed descriptor) the encode goes on to a complete MP3 under its
// name, one line on standard error names the console's write error, and the exit status is 1;
// ended by a signal in the middle of a run it leaves the existing MP3 as it was.

#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "encoder/processors.h"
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

// Every signal whose default action ends the process, as a table.
const int ending_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1,  SIGUSR2,
                              SIGALRM, SIGXCPU,   SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,
                              SIGABRT, SIGSTKFLT, SIGSYS,  SIGRTMIN, SIGRTMAX};

// Starts the tool (the built one unless another is given) with the arguments, standard output
// to /dev/null, standard error into errors, no core files, the ending signals at their default
// action, and prepare run in the child before the tool starts (a limit, another user).
template <typename Prepare>
pid_t start_tool(const std::vector<std::string>& arguments, const fs::path& errors,
                 Prepare prepare, const char* tool = ZABREL_CLI_PATH) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int s : ending_signals) std::signal(s, SIG_DFL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const int null = open("/dev/null", O_WRONLY);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (null < 0 || dup2(null, 1) < 0 || err < 0 || dup2(err, 2) < 0) _exit(125);
    prepare();
    std::vector<char*> argv = {const_cast<char*>("zabrel")};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool, argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// The input a named pipe that gives a header and 3 frames, then nothing more while the tool
// waits for the rest; once the temporary output exists the tool gets the signal, on one thread
// and on four. It dies of it, the temporary file is removed and the older clip.mp3 keeps its
// bytes.
TEST(interrupted_run, an_ending_signal_leaves_the_existing_output) {
  const fs::path dir = zabrel_test::fresh_directory("interrupted_run");
  const std::string base = (dir / "clip").string();
  zabrel_test::wav_layout streaming;
  streaming.data_size = 0xFFFFFFFFu;
  const std::string head =
      zabrel_test::wav_bytes(zabrel_test::sine_samples(2, 44100, 3 * 1152, 440.0), streaming);
  for (const char* threads : {"1", "4"}) {
    for (int signal_number : ending_signals) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " on threads " + threads);
      fs::remove(base + ".wav");
      ASSERT_EQ(mkfifo((base + ".wav").c_str(), 0600), 0);
      zabrel_test::write_file(base + ".mp3", "an older encode");
      const pid_t pid =
          start_tool({"-noinfo", "-threads", threads, base}, dir / "errors.txt", [] {});
      const int feed = open((base + ".wav").c_str(), O_WRONLY);  // waits for the tool to open it
      ASSERT_GE(feed, 0);
      ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
      bool opened = false;
      for (int wait = 0; wait < 1000 && !opened; ++wait) {
        opened = names_in(dir).size() == 4;  // clip.mp3, clip.wav, errors and the temporary file
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(opened);
      kill(pid, signal_number);
      const int status = wait_for(pid);
      close(feed);
      ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp3", "clip.wav", "errors.txt"}));
      EXPECT_EQ(zabrel_test::read_file(base + ".mp3"), "an older encode");
    }
  }
  fs::remove_all(dir);
}

// Tool runs that meet a limit or a refusal of the system: under a file size limit (the write
// fails with EFBIG instead of SIGXFSZ ending the process), and as another user in a folder it
// may not write (tests run as root, who may write anywhere). Status 1, the console's failure,
// the system's words on standard error, the older output kept and no temporary file.
TEST(limited_run, the_system_refusal_is_reported_and_the_output_kept) {
  const fs::path dir = zabrel_test::fresh_directory("limited_run");
  const std::string base = (dir / "clip").string();
  zabrel_test::write_wav(base + ".wav", zabrel_test::sine_samples(2, 44100, 400 * 1152, 440.0));
  chmod(dir.c_str(), 0755);
  // The other user runs a copy of the tool in a folder it may enter: the build folder may be
  // closed to it (a checkout under a private temporary folder).
  const fs::path tool_dir = zabrel_test::fresh_directory("limited_run_tool");
  chmod(tool_dir.c_str(), 0755);
  const std::string tool = (tool_dir / "zabrel").string();
  fs::copy_file(ZABREL_CLI_PATH, tool);
  chmod(tool.c_str(), 0755);
  const struct {
    const char* what;
    std::function<void()> prepare;
    const char* words;
  } cases[] = {
      {"file size limit",
       [] {
         const rlimit limit{50000, 50000};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "File too large"},
      {"another user",
       [] {
         if (setgid(65534) != 0 || setuid(65534) != 0) _exit(124);
       },
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user" && geteuid() != 0) continue;
    zabrel_test::write_file(base + ".mp3", "an older encode");
    const int status =
        wait_for(start_tool({"-noinfo", base}, dir / "errors.txt", c.prepare, tool.c_str()));
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(zabrel_test::read_file(dir / "errors.txt"),
              "zabrel: " + base + ".mp3: " + c.words + "\n");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp3", "clip.wav", "errors.txt"}));
    EXPECT_EQ(zabrel_test::read_file(base + ".mp3"), "an older encode");
  }
  fs::remove_all(dir);
  fs::remove_all(tool_dir);
}

// A named pipe as the output: the tool writes the stream into it for the reader, the same
// bytes as into a file; with -xing the stream is that of a run without it, and one line on
// standard error says so. A link to /dev/null takes the stream and stays a link.
TEST(pipe_output, a_named_pipe_gets_the_stream_in_order) {
  const fs::path dir = zabrel_test::fresh_directory("pipe_output");
  const std::string base = (dir / "clip").string();
  zabrel_test::write_wav(base + ".wav", zabrel_test::sine_samples(2, 44100, 30 * 1152, 440.0));
  ASSERT_EQ(wait_for(start_tool({"-noinfo", base}, dir / "errors.txt", [] {})), 0);
  const std::string file_bytes = zabrel_test::read_file(base + ".mp3");
  ASSERT_GT(file_bytes.size(), 10000u);
  for (const bool xing : {false, true}) {
    SCOPED_TRACE(xing ? "-xing" : "plain");
    fs::remove(base + ".mp3");
    ASSERT_EQ(mkfifo((base + ".mp3").c_str(), 0644), 0);
    std::vector<std::string> arguments = {"-noinfo", base};
    if (xing) arguments.insert(arguments.begin(), "-xing");
    const pid_t pid = start_tool(arguments, dir / "errors.txt", [] {});
    const std::string received = zabrel_test::read_file(base + ".mp3");
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(received == file_bytes) << received.size() << " bytes";
    EXPECT_EQ(zabrel_test::read_file(dir / "errors.txt"),
              xing ? "zabrel: " + base + ".mp3: -xing: no tag frame, the output cannot be rewritten\n"
                   : "");
    EXPECT_TRUE(fs::is_fifo(base + ".mp3"));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp3", "clip.wav", "errors.txt"}));
  }
  fs::remove(base + ".mp3");
  fs::create_symlink("/dev/null", base + ".mp3");
  ASSERT_EQ(wait_for(start_tool({"-noinfo", base}, dir / "errors.txt", [] {})), 0);
  EXPECT_TRUE(fs::is_symlink(base + ".mp3"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  fs::remove_all(dir);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // the sanitizers' shadow memory needs more address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Under an address space of 64 MiB (ulimit -v 65536) threads with their stacks cannot all be
// started: the tool codes with those it could start and writes the bytes of one thread.
TEST(thread_limits, a_run_without_room_for_its_threads_writes_the_same_bytes) {
  if (sanitized) GTEST_SKIP() << "a sanitized tool does not start in 64 MiB";
  const fs::path dir = zabrel_test::fresh_directory("thread_limits");
  const std::string base = (dir / "clip").string();
  zabrel_test::write_wav(base + ".wav", zabrel_test::sine_samples(2, 44100, 200 * 1152, 440.0));
  ASSERT_EQ(wait_for(start_tool({"-noinfo", "-threads", "1", base}, dir / "errors.txt", [] {})), 0);
  const std::string one_thread = zabrel_test::read_file(base + ".mp3");
  const int status = wait_for(start_tool({"-noinfo", "-threads", "32", base}, dir / "errors.txt", [] {
    const rlimit limit{64 << 20, 64 << 20};
    setrlimit(RLIMIT_AS, &limit);
  }));
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << zabrel_test::read_file(dir / "errors.txt");
  EXPECT_TRUE(zabrel_test::read_file(base + ".mp3") == one_thread);
  fs::remove_all(dir);
}

// The threads of a tool run with -threads 0 (the default) under an affinity mask of two
// processors (taskset -c 0,1): two, the calling one included, counted while the run waits for
// its input.
TEST(thread_limits, threads_0_uses_the_processors_of_the_affinity_mask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  const fs::path dir = zabrel_test::fresh_directory("affinity");
  const std::string base = (dir / "clip").string();
  zabrel_test::wav_layout streaming;
  streaming.data_size = 0xFFFFFFFFu;
  const std::string head =
      zabrel_test::wav_bytes(zabrel_test::sine_samples(2, 44100, 40 * 1152, 440.0), streaming);
  ASSERT_EQ(mkfifo((base + ".wav").c_str(), 0600), 0);
  const pid_t pid = start_tool({"-noinfo", base}, dir / "errors.txt",
                               [&] { sched_setaffinity(0, sizeof two, &two); });
  const int feed = open((base + ".wav").c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // Its threads start with the first frames (16 a call), which the head holds.
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  int threads = 0;
  for (int wait = 0; wait < 500 && threads < 2; ++wait) {
    threads = static_cast<int>(std::distance(fs::directory_iterator(tasks), fs::directory_iterator()));
    if (threads < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  threads = static_cast<int>(std::distance(fs::directory_iterator(tasks), fs::directory_iterator()));
  close(feed);
  const int status = wait_for(pid);
  EXPECT_EQ(threads, std::min(2, zabrel::processors_available()));  // a cgroup quota may give 1
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(dir);
}

}  // namespace
