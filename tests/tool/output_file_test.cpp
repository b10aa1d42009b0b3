#include "tool/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/failure.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;
using zabrel_test::read_file;
using zabrel_test::write_file;

const std::string check_output = "Check output file! Suggestion: File may be in use.";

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
  ASSERT_EQ(leaf.size(), std::string(".song.mp3.").size() + 6) << leaf;
  EXPECT_EQ(leaf.substr(0, 10), ".song.mp3.");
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
    const error f = caught([&] {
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
    const error f = caught([&] { output_file out(c.name.string()); });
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

// A run ended by SIGINT, SIGTERM or SIGHUP while the output is open: the process still dies of
// that signal, the temporary file is gone and the old output is untouched.
TEST_F(output_file_test, an_ending_signal_removes_the_temporary) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    write_file(mp3_, "before the signal");
    const int status = in_child([&] {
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

}  // namespace
}  // namespace zabrel
