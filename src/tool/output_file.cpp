#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include "tool_error.h"
#include "wav_reader.h"

namespace zabrel {

namespace {

// The one piece of process-wide state: the temporary file that SIGINT, SIGTERM and SIGHUP
// remove. A signal handler can reach nothing else, so the path lives in a fixed buffer, written
// completely before `registered` turns true and read by the handler only while it is true.
// One file at a time: the tool writes one output; a second output_file open at the same time
// is not covered.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
char registered_path[4096];
std::atomic<bool> registered{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// Async-signal-safe: unlink, signal and raise only. The re-raised signal is blocked while the
// handler runs and ends the process with the default action as soon as it returns.
extern "C" void remove_temporary_and_reraise(int signal_number) {
  const int saved = errno;
  if (registered.load()) unlink(registered_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  errno = saved;
}

// Installs the handler for each signal whose action is still the default one: an ignored
// signal stays ignored (nohup), a handler of the program's own is left in place.
void install_handlers() {
  for (int s : cleanup_signals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int other : cleanup_signals) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
}

// Keeps the cleanup signals pending (in this thread) while a temporary file is created,
// registered, renamed or removed, so that none is left between two of those steps.
class signal_block {
 public:
  signal_block() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : cleanup_signals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~signal_block() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

 private:
  sigset_t previous_;
};

// Registers path for removal by the handlers; false (not covered) when the slot is taken or
// the path does not fit.
bool register_temporary(const std::string& path) {
  if (registered.load() || path.size() >= sizeof registered_path) return false;
  std::memcpy(registered_path, path.c_str(), path.size() + 1);
  registered.store(true);
  install_handlers();
  return true;
}

void unregister_temporary(const std::string& path) {
  if (registered.load() && path == registered_path) registered.store(false);
}

// "dir/" of "dir/name" ("" for a name without a folder) and "name".
std::string folder_of(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string leaf_of(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A descriptor above 2, so that with a standard stream closed the output never takes its
// number (console writes would land in the MP3).
int above_standard_streams(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error_number = errno;
  close(fd);
  errno = error_number;
  return moved;
}

}  // namespace

output_file::output_file(std::string name, write_call write)
    : name_(std::move(name)),
      write_(write ? std::move(write) : write_call(&::write)) {
  // An existing output: a directory cannot be replaced by a file, a file that cannot be written
  // is not replaced, and the replacement keeps its permission bits. A name that links to a file
  // is judged by that file.
  mode_t mode = 0666;  // less the umask, by open
  bool keep_mode = false;
  struct stat existing {};
  if (stat(name_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) fail(EISDIR);
    if (access(name_.c_str(), W_OK) != 0) fail(errno);
    mode = existing.st_mode & 0777;
    keep_mode = true;
  }

  const std::string prefix = folder_of(name_) + "." + leaf_of(name_) + ".";
  constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
  signal_block block;
  int error_number = EEXIST;
  for (int attempt = 0; attempt < 100 && error_number == EEXIST; ++attempt) {
    std::string candidate = prefix;
    for (int i = 0; i < 6; ++i) candidate.push_back(letters[pick(random)]);
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
    if (fd < 0) {
      error_number = errno;
      continue;
    }
    temporary_ = std::move(candidate);
    fd_ = above_standard_streams(fd);
    if (fd_ < 0) fail(errno);
    register_temporary(temporary_);
    if (keep_mode && fchmod(fd_, mode) != 0) fail(errno);
    return;
  }
  fail(error_number);
}

output_file::~output_file() { discard(); }

void output_file::append(std::span<const uint8_t> bytes) {
  if (fd_ < 0) fail(EBADF);
  const uint8_t* next = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    errno = 0;
    const ssize_t written = write_(fd_, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (written == 0) fail(EIO);  // no progress and no error number: give up rather than spin
    next += written;
    left -= static_cast<size_t>(written);
    end_ += static_cast<uint64_t>(written);
  }
  start_writeback();
}

void output_file::start_writeback() noexcept {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // The disk takes what is written while the encode goes on, so that commit's fsync has little
  // left to wait for. Only a start: a failure shows in that fsync.
  static constexpr uint64_t step = uint64_t{1} << 18;
  if (end_ - written_back_ < step) return;
  (void)sync_file_range(fd_, static_cast<off_t>(written_back_),
                        static_cast<off_t>(end_ - written_back_), SYNC_FILE_RANGE_WRITE);
  written_back_ = end_;
#endif
}

void output_file::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  if (fd_ < 0) fail(EBADF);
  const uint8_t* next = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = pwrite(fd_, next, left, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (written == 0) fail(EIO);
    next += written;
    offset += static_cast<uint64_t>(written);
    left -= static_cast<size_t>(written);
  }
}

void output_file::commit() {
  if (fd_ < 0) fail(EBADF);
  int status;
  do {
    status = fsync(fd_);
  } while (status != 0 && errno == EINTR);
  if (status != 0) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  // After EINTR the descriptor is closed all the same (Linux); the data is already on disk.
  if (close(fd) != 0 && errno != EINTR) fail(errno);
  {
    signal_block block;
    if (rename(temporary_.c_str(), name_.c_str()) != 0) fail(errno);
    unregister_temporary(temporary_);
    temporary_.clear();
  }
  const std::string folder = folder_of(name_);
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

void output_file::fail(int error_number) {
  discard();
  abort_run("Check output file! Suggestion: File may be in use.",
            io_error_record(error_number, unit, name_));
}

void output_file::discard() noexcept {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (temporary_.empty()) return;
  signal_block block;
  unlink(temporary_.c_str());
  unregister_temporary(temporary_);
  temporary_.clear();
}

}  // namespace zabrel
