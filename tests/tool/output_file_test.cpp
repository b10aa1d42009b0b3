// SPDX-License-Identifier: MIT
#include "tool/output_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/failure.h"
#include "support/wav_file.h"
#include "tool/tool_error.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;
using zabrel_test::read_file;
using zabrel_test::write_file;

const std::string check_output = "Check output file! Suggestion: File may be in use.";

// Runs f and returns the failure it throws as the console shows it, or fails the test.
template <typename F>
tool_failure console_failure(F&& f) {
  try {
    f();
  } catch (const error& e) {
    return tool_failure(e.kind(), e.message(), detail_of(e));
  }
  ADD_FAILURE() << "no failure thrown";
  return tool_failure(error_kind::internal, "<none>");
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The I/O error line of the output, its name padded to 40 characters.
std::string output_error_line(int error_number, std::string name) {
  if (name.size() < 40) name.resize(40, ' ');
  std::string status = std::to_string(error_number);
  status.insert(0, 3 - status.size(), ' ');
  return " I/O error " + status + " occuerred. file =  9 file name " + name;
}

class output_file_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zabrel_test::fresh_directory(
        std::string("output_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    mp3_ = dir_ / "song.mp3";
    wav_ = dir_ / "song.wav";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names in the folder, sorted: what a run left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  fs::path mp3_;
  fs::path wav_;
};

TEST_F(output_file_test, bytes_appear_under_the_name_only_at_commit) {
  output_file out(mp3_.string());
  const fs::path temporary = out.temporary_name();
  EXPECT_EQ(temporary.parent_path(), dir_);
  const std::string leaf = temporary.filename();
  const std::string own = ".song.mp3.zabrel-" + std::to_string(getpid()) + "-";
  ASSERT_EQ(leaf.size(), own.size() + 6) << leaf;
  EXPECT_EQ(leaf.substr(0, own.size()), own);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temporary)));
  out.append(bytes_of("frame one "));
  out.append({});
  out.append(bytes_of("frame two"));
  EXPECT_FALSE(fs::exists(mp3_));
  out.commit();
  EXPECT_EQ(read_file(mp3_), "frame one frame two");
  EXPECT_EQ(out.temporary_name(), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
}

// A first frame filled in once the rest is written: write_at replaces bytes in place and later
// appends go on at the end.
TEST_F(output_file_test, write_at_replaces_bytes_in_place) {
  output_file out(mp3_.string());
  out.append(bytes_of("header...frames"));
  out.write_at(0, bytes_of("HEAD"));
  out.write_at(6, bytes_of("ER!"));
  out.append(bytes_of(" and more"));
  out.commit();
  EXPECT_EQ(read_file(mp3_), "HEADerER!frames and more");
}

// song.mp3 linked to the input (a symbolic or a hard link): the commit replaces the link, the
// input keeps every byte.
TEST_F(output_file_test, a_link_to_the_input_is_replaced_not_written_through) {
  const std::string input = zabrel_test::wav_bytes(zabrel_test::sine_samples(2, 44100, 3000));
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    fs::remove(mp3_);
    write_file(wav_, input);
    if (symbolic) {
      fs::create_symlink("song.wav", mp3_);
    } else {
      fs::create_hard_link(wav_, mp3_);
    }
    output_file out(mp3_.string());
    out.append(bytes_of("encoded"));
    out.commit();
    EXPECT_EQ(read_file(wav_), input);
    EXPECT_EQ(fs::hard_link_count(wav_), 1u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mp3_)));
    EXPECT_EQ(read_file(mp3_), "encoded");
    EXPECT_EQ(entries(), (std::vector<std::string>{"song.mp3", "song.wav"}));
  }
}

// A writer that fails its n-th call (counting from 1) with error_number, and before that
// writes at most `step` bytes a call, interrupting every other call with EINTR when asked.
struct scripted_writer {
  int fail_at = 0;
  int error_number = ENOSPC;
  size_t step = 1 << 20;
  bool interrupt = false;
  int calls = 0;
  ssize_t operator()(int fd, const void* data, size_t size) {
    ++calls;
    if (calls == fail_at) {
      errno = error_number;
      return -1;
    }
    if (interrupt && calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min(size, step));
  }
};

TEST_F(output_file_test, short_and_interrupted_writes_are_continued) {
  scripted_writer writer{.step = 3, .interrupt = true};
  int calls = 0;
  output_file out(mp3_.string(), [&](int fd, const void* data, size_t size) {
    ++calls;
    return writer(fd, data, size);
  });
  out.append(bytes_of("0123456789"));
  out.commit();
  EXPECT_EQ(read_file(mp3_), "0123456789");
  EXPECT_EQ(calls, 8);  // four writes of 3, 3, 3 and 1 bytes, each after an EINTR
}

// A write failing in the middle of the run: the exact failure, the old song.mp3 untouched (or
// none made), and no temporary file left.
TEST_F(output_file_test, a_failed_write_keeps_the_existing_output) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing output" : "new output");
    fs::remove(mp3_);
    if (existing) write_file(mp3_, "the previous encode");
    std::string temporary;
    const tool_failure f = console_failure([&] {
      output_file out(mp3_.string(), scripted_writer{.fail_at = 3, .error_number = ENOSPC});
      temporary = out.temporary_name();
      for (int frame = 0; frame < 10; ++frame) out.append(bytes_of("frame"));
    });
    EXPECT_EQ(f.kind(), error_kind::input_output);
    EXPECT_EQ(f.message(), check_output);
    EXPECT_EQ(f.detail(), output_error_line(ENOSPC, mp3_.string()));
    EXPECT_FALSE(temporary.empty());
    EXPECT_FALSE(fs::exists(temporary));
    if (existing) {
      EXPECT_EQ(read_file(mp3_), "the previous encode");
      EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
    } else {
      EXPECT_EQ(entries(), std::vector<std::string>{});
    }
  }
}

// The flushes while the run writes: one asked for with each 1 MB appended, none below; one
// interrupted is made again; the first that fails fails commit with its error number, the old
// song.mp3 whole and no temporary file left.
TEST_F(output_file_test, flushes_on_the_way_and_their_failure) {
  struct flush_case {
    const char* what;
    size_t bytes;
    int fail_first_with;  // 0: every flush succeeds
    int least_calls;
    int most_calls;
  };
  const flush_case cases[] = {
      {"under 1 MB", (1 << 20) - 1, 0, 0, 0},
      {"3 MB", 3 << 20, 0, 1, 3},
      {"an interrupted flush", 3 << 20, EINTR, 2, 4},
      {"a failed flush", 3 << 20, EIO, 1, 3},
  };
  const std::string chunk(64 << 10, 'f');
  for (const flush_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(mp3_, "the previous encode");
    std::atomic<int> calls{0};
    std::atomic<int> other_file{0};
    std::string temporary;
    struct stat temporary_file {};
    auto encode = [&] {
      output_file out(mp3_.string(), {}, [&](int fd) {
        struct stat flushed {};
        if (fstat(fd, &flushed) != 0 || flushed.st_ino != temporary_file.st_ino) ++other_file;
        if (++calls == 1 && c.fail_first_with != 0) {
          errno = c.fail_first_with;
          return -1;
        }
        return fdatasync(fd);
      });
      temporary = out.temporary_name();
      ASSERT_EQ(stat(temporary.c_str(), &temporary_file), 0);
      for (size_t done = 0; done < c.bytes; done += chunk.size()) {
        out.append(bytes_of(chunk.substr(0, std::min(chunk.size(), c.bytes - done))));
      }
      out.commit();
    };
    if (c.fail_first_with == EIO) {
      const tool_failure f = console_failure(encode);
      EXPECT_EQ(f.kind(), error_kind::input_output);
      EXPECT_EQ(f.message(), check_output);
      EXPECT_EQ(f.detail(), output_error_line(EIO, mp3_.string()));
      EXPECT_EQ(read_file(mp3_), "the previous encode");
    } else {
      encode();
      const std::string written = read_file(mp3_);
      EXPECT_EQ(written.size(), c.bytes);
      EXPECT_EQ(written.find_first_not_of('f'), std::string::npos);
    }
    EXPECT_GE(calls.load(), c.least_calls);
    EXPECT_LE(calls.load(), c.most_calls);
    EXPECT_EQ(other_file.load(), 0);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
  }
}

TEST_F(output_file_test, destruction_without_commit_removes_the_temporary) {
  write_file(mp3_, "kept");
  std::string temporary;
  {
    output_file out(mp3_.string());
    temporary = out.temporary_name();
    out.append(bytes_of("half an encode"));
    EXPECT_TRUE(fs::exists(temporary));
  }
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(read_file(mp3_), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
}

TEST_F(output_file_test, a_replaced_output_keeps_its_permission_bits) {
  for (mode_t mode : {0640u, 0604u, 0755u, 0400u}) {
    SCOPED_TRACE(mode);
    write_file(mp3_, "old");
    ASSERT_EQ(chmod(mp3_.c_str(), mode), 0);
    output_file out(mp3_.string());
    out.append(bytes_of("new"));
    out.commit();
    struct stat st {};
    ASSERT_EQ(stat(mp3_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(read_file(mp3_), "new");
  }
}

TEST_F(output_file_test, a_new_output_gets_0666_less_the_umask) {
  for (mode_t mask : {022u, 077u, 002u, 0u}) {
    SCOPED_TRACE(mask);
    fs::remove(mp3_);
    const mode_t previous = umask(mask);
    {
      output_file out(mp3_.string());
      out.commit();
    }
    umask(previous);
    struct stat st {};
    ASSERT_EQ(stat(mp3_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  }
}

// No temporary file can be made where the output goes (the tests run as root, so a missing
// folder and a file in the folder's place stand in for a folder without write permission), or
// the output is a directory: the failure of an output that cannot be opened.
TEST_F(output_file_test, an_output_that_cannot_be_created_fails_like_an_open) {
  write_file(dir_ / "plain", "a file where a folder should be");
  fs::create_directory(dir_ / "folder.mp3");
  const struct {
    fs::path name;
    int error_number;
  } cases[] = {{dir_ / "missing" / "song.mp3", ENOENT},
               {dir_ / "plain" / "song.mp3", ENOTDIR},
               {dir_ / "folder.mp3", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tool_failure f = console_failure([&] { output_file out(c.name.string()); });
    EXPECT_EQ(f.kind(), error_kind::input_output);
    EXPECT_EQ(f.message(), check_output);
    EXPECT_EQ(f.detail(), output_error_line(c.error_number, c.name.string()));
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder.mp3", "plain"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder.mp3"));
}

// Runs child in a forked process and returns its wait status.
template <typename F>
int in_child(F&& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

// A run ended by a signal whose default action ends the process, while the output is open: the
// process still dies of that signal, the temporary file is gone and the old output is untouched.
TEST_F(output_file_test, an_ending_signal_removes_the_temporary) {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM,
                              SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,  SIGPOLL,
                              SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX};
  for (int signal_number : signals) {
    SCOPED_TRACE(strsignal(signal_number));
    write_file(mp3_, "before the signal");
    const int status = in_child([&] {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      std::signal(signal_number, SIG_DFL);
      output_file out(mp3_.string());
      out.append(bytes_of("part of an encode"));
      std::raise(signal_number);
      _exit(3);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(read_file(mp3_), "before the signal");
  }
}

// Under nohup SIGHUP is ignored: it stays ignored and the run completes.
TEST_F(output_file_test, an_ignored_signal_stays_ignored) {
  const int status = in_child([&] {
    std::signal(SIGHUP, SIG_IGN);
    output_file out(mp3_.string());
    out.append(bytes_of("whole"));
    std::raise(SIGHUP);
    out.commit();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(mp3_), "whole");
  EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
}

// With standard output closed, the lowest free descriptor is 1: the output must not take it,
// or console text would land in the MP3.
TEST_F(output_file_test, a_closed_standard_output_is_not_reused) {
  const int status = in_child([&] {
    close(1);
    output_file out(mp3_.string());
    const bool stdout_still_closed = fcntl(1, F_GETFD) == -1 && errno == EBADF;
    out.append(bytes_of("mp3"));
    out.commit();
    _exit(stdout_still_closed ? 0 : 4);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(mp3_), "mp3");
}

// A file written beyond the process's file size limit: SIGXFSZ does not end the run, the write
// fails with EFBIG, and the failure is the usual one with no temporary file left.
TEST_F(output_file_test, the_file_size_limit_is_a_write_failure) {
  write_file(mp3_, "older");
  const int status = in_child([&] {
    const rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
    std::signal(SIGXFSZ, SIG_DFL);
    try {
      output_file out(mp3_.string());
      out.append(bytes_of(std::string(5000, 'x')));
    } catch (const error& e) {
      _exit(detail_of(e) == output_error_line(EFBIG, mp3_.string()) ? 7 : 6);
    }
    _exit(8);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
  EXPECT_EQ(read_file(mp3_), "older");
}

// A process that holds what it is given until it is killed.
class holder {
 public:
  // lock_name: a file it opens and holds an exclusive flock on (none when empty).
  explicit holder(const fs::path& lock_name = {}) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (!lock_name.empty()) {
        const int fd = open(lock_name.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(5);
      }
      (void)!write(ready[1], "r", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
  }
  ~holder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The number of a process that has ended (and been waited for).
pid_t ended_process() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The start of the temporary names of an output, as the temporary file of one open shows.
std::string temporary_prefix(const fs::path& output) {
  output_file probe(output.string());
  const std::string leaf = fs::path(probe.temporary_name()).filename();
  return leaf.substr(0, leaf.size() - 6 - std::to_string(getpid()).size() - 1);
}

// Temporary files a killed run left (its process gone, no lock on the file) are removed by the
// next run for the same output; those of a live process, of a file some process holds locked,
// of this process, of another output, and names that only look alike are kept. For a short
// name and for one of 255 bytes, whose temporary names are cut.
TEST_F(output_file_test, a_later_run_removes_the_temporary_files_of_killed_runs) {
  for (size_t length : {size_t{8}, size_t{255}}) {
    SCOPED_TRACE(length);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path output = length == 8 ? mp3_ : dir_ / (std::string(length - 4, 'n') + ".mp3");
    const std::string prefix = temporary_prefix(output);
    ASSERT_LE(prefix.size() + 17, 255u) << prefix;
    ASSERT_EQ(entries(), std::vector<std::string>{});
    const std::string dead = std::to_string(ended_process());
    const holder live;
    const std::string alive = std::to_string(live.pid());
    const std::string stale_1 = prefix + dead + "-AbC123";
    const std::string stale_2 = prefix + dead + "-zzzzzz";
    const std::string locked = prefix + dead + "-Locked";
    const std::vector<std::string> kept = {
        prefix + alive + "-AbC123",                // a live process
        locked,                                    // held by a live process
        prefix + std::to_string(getpid()) + "-own123",  // this process
        ".other.mp3.zabrel-" + dead + "-AbC123",   // another output
        prefix + dead + "-AbC12",                  // not a temporary name
        prefix + dead + "-AbC1234",
        prefix + "x" + dead + "-AbC123",
        prefix + dead + "-AbC-23",
    };
    for (const auto& name : kept) write_file(dir_ / name, "kept");
    write_file(dir_ / stale_1, "left by a killed run");
    write_file(dir_ / stale_2, "left by a killed run");
    const holder lock(dir_ / locked);
    {
      output_file out(output.string());
      out.append(bytes_of("new"));
      out.commit();
    }
    std::vector<std::string> expected = kept;
    expected.push_back(output.filename());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(read_file(output), "new");
  }
}

// Names whose last part is as long as the file system takes (255 bytes): the temporary name
// is cut to fit, still begins with the output's name and is unique, and the output is written.
// A name of multibyte characters is cut between characters.
TEST_F(output_file_test, names_up_to_the_longest_the_folder_takes) {
  std::string accents;
  while (accents.size() + 2 + 4 <= 255) accents += "\xc3\xa9";  // U+00E9, two bytes
  for (const std::string& leaf : {std::string(247, 'a') + ".mp3", std::string(251, 'b') + ".mp3",
                                 std::string(230, 'c') + ".mp3", accents + ".mp3"}) {
    SCOPED_TRACE(leaf.size());
    ASSERT_LE(leaf.size(), 255u);
    const fs::path output = dir_ / leaf;
    write_file(output, "old");
    output_file first(output.string());
    output_file second(output.string());
    const std::string temporary = fs::path(first.temporary_name()).filename();
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_NE(first.temporary_name(), second.temporary_name());
    EXPECT_EQ(temporary.substr(0, 21), "." + leaf.substr(0, 20));
    EXPECT_NE(temporary.find(".zabrel-" + std::to_string(getpid()) + "-"), std::string::npos);
    if (leaf[0] != 'a') {
      const size_t tilde = temporary.find('~');
      ASSERT_NE(tilde, std::string::npos) << temporary;
      EXPECT_NE(static_cast<unsigned char>(temporary[tilde - 1]) & 0xC0, 0xC0) << "a cut character";
    }
    first.append(bytes_of("first"));
    first.commit();
    EXPECT_EQ(read_file(output), "first");
  }
}

// Where the process may (root), a replaced file keeps its owner and group.
TEST_F(output_file_test, a_replaced_output_keeps_its_owner_and_group) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  write_file(mp3_, "theirs");
  ASSERT_EQ(chown(mp3_.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(mp3_.c_str(), 0640), 0);
  output_file out(mp3_.string());
  out.append(bytes_of("new"));
  out.commit();
  struct stat st {};
  ASSERT_EQ(stat(mp3_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(mp3_), "new");
}

// A named pipe, a socket and a link to /dev/null as the output: written into, in order, with
// no temporary file and no rename; they stay what they were. write_at is refused.
TEST_F(output_file_test, pipes_sockets_and_devices_are_written_into) {
  const std::string stream = "frame one, frame two, " + std::string(100000, 'x');
  for (const std::string kind : {"fifo", "socket", "link to /dev/null"}) {
    SCOPED_TRACE(kind);
    fs::remove(mp3_);
    std::string received;
    std::thread reader;
    int listener = -1;
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(mp3_.c_str(), 0644), 0);
      reader = std::thread([&] { received = read_file(mp3_); });
    } else if (kind == "socket") {
      listener = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, mp3_.c_str());
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(listen(listener, 1), 0);
      reader = std::thread([&] {
        const int fd = accept(listener, nullptr, nullptr);
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
        close(fd);
      });
    } else {
      fs::create_symlink("/dev/null", mp3_);
    }
    const auto type = fs::symlink_status(mp3_).type();
    {
      output_file out(mp3_.string());
      EXPECT_FALSE(out.rewritable());
      EXPECT_EQ(out.temporary_name(), "");
      EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
      out.append(bytes_of(stream.substr(0, 11)));
      out.append(bytes_of(stream.substr(11)));
      const tool_failure f = console_failure([&] { out.write_at(0, bytes_of("no")); });
      EXPECT_EQ(f.detail(), output_error_line(ESPIPE, mp3_.string()));
    }
    if (reader.joinable()) reader.join();
    if (listener >= 0) close(listener);
    if (kind != "link to /dev/null") {
      EXPECT_EQ(received, stream);
    }
    EXPECT_EQ(fs::symlink_status(mp3_).type(), type);
    EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }
}

}  // namespace
}  // namespace zabrel
