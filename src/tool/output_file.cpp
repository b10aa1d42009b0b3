// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#include "tool_error.h"
#include "wav_reader.h"

namespace zabrel {

namespace {

// The one piece of process-wide state: the temporary file that a terminating signal removes.
// A signal handler can reach nothing else, so the path lives in a fixed buffer, written
// completely before `registered` turns true and read by the handler only while it is true.
// One file at a time: the tool writes one output at a time; a second output_file open at the
// same time is not covered.
char registered_path[4096];
std::atomic<bool> registered{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// Every signal whose default action ends the process, besides SIGKILL and SIGSTOP (which cannot
// be caught), SIGPIPE (ignored by the tool: a console that cannot be written does not end the
// run) and SIGXFSZ (ignored while a file is written, so that a write beyond the file size
// limit fails with EFBIG and the run reports it); the real-time signals are added at run time.
constexpr int terminating_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

template <typename F>
void for_each_cleanup_signal(F&& f) {
  for (int s : terminating_signals) f(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s);
#endif
}

sigset_t cleanup_set() {
  sigset_t set;
  sigemptyset(&set);
  for_each_cleanup_signal([&](int s) { sigaddset(&set, s); });
  return set;
}

// Async-signal-safe: unlink, signal and raise only. The re-raised signal is blocked while the
// handler runs and ends the process with the default action as soon as it returns (a fault
// such as SIGSEGV also comes again from the faulting instruction, now with the default action).
extern "C" void remove_temporary_and_reraise(int signal_number) {
  const int saved = errno;
  if (registered.load()) unlink(registered_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  errno = saved;
}

// Installs the handler for each cleanup signal whose action is still the default one: an
// ignored signal stays ignored (nohup), a handler of the program's own (or of a sanitizer) is
// left in place. SIGXFSZ, if not handled otherwise, is ignored.
void install_handlers() {
  const sigset_t all = cleanup_set();
  auto is_default = [](int s) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0) return false;
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
  };
  for_each_cleanup_signal([&](int s) {
    if (!is_default(s)) return;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_reraise;
    action.sa_mask = all;
    sigaction(s, &action, nullptr);
  });
  if (is_default(SIGXFSZ)) std::signal(SIGXFSZ, SIG_IGN);
}

// Keeps the cleanup signals pending (in this thread) while a temporary file is created,
// registered, renamed or removed, so that none is left between two of those steps.
class signal_block {
 public:
  signal_block() {
    const sigset_t set = cleanup_set();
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
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error_number = errno;
  close(fd);
  errno = error_number;
  return moved;
}

constexpr std::string_view tool_tag = "zabrel-";  // marks the temporary names as this tool's
constexpr size_t pid_digits = 10;    // room kept for the largest process number
constexpr size_t random_letters = 6;
constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The longest name the output's folder takes.
size_t longest_name(const std::string& folder) {
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// The output's part of its temporary names: the output's name, or where the whole name would
// be too long for the folder, as much of it as fits (cut between characters, not inside one)
// and "~" with a hash of the whole name, so that two long names with the same beginning differ.
// The same for every run, so that a later run finds the temporary files an earlier one left.
std::string name_stem(const std::string& leaf, size_t longest) {
  const size_t fixed = 2 + tool_tag.size() + pid_digits + 1 + random_letters;  // "." ... "." ...
  if (leaf.size() + fixed <= longest) return leaf;
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : leaf) hash = (hash ^ c) * 16777619u;
  char hex[10];
  std::snprintf(hex, sizeof hex, "~%08x", hash);
  size_t keep = longest > fixed + 9 ? longest - fixed - 9 : 0;
  while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
  return leaf.substr(0, keep) + hex;
}

// Whether rest is "PID-XXXXXX" (a temporary file's end) and the PID it names.
bool parse_temporary_end(std::string_view rest, pid_t& pid) {
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > pid_digits) return false;
  if (rest.size() != dash + 1 + random_letters) return false;
  long long number = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    number = number * 10 + (rest[i] - '0');
  }
  for (char c : rest.substr(dash + 1)) {
    if (std::string_view(letters).find(c) == std::string_view::npos) return false;
  }
  pid = static_cast<pid_t>(number);
  return number > 0 && number == pid;
}

// Removes the temporary files of this output that earlier runs left when they were killed
// (SIGKILL, a power cut). A run holds an exclusive flock on its temporary file from the moment
// it creates it until it is gone, and the file's name carries the run's process number. A file
// is removed only when both say its run is gone: no process has that number, and the lock can
// be taken. The lock alone would take a file in the moment between its creation and its lock;
// the number alone would take a live run's file where process numbers are not the same (a run
// in another PID namespace on a shared folder), and would keep a file whose number was reused.
void remove_stale_temporaries(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    pid_t pid = 0;
    if (!parse_temporary_end(name.substr(prefix.size()), pid)) continue;
    if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;  // a live process
    const int fd = openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dir_fd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(dir);
}

// A connection to the Unix socket at name.
int connect_socket(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error_number = errno;
    close(fd);
    errno = error_number;
    return -1;
  }
  return fd;
}

}  // namespace

// Flushes the file's data (fdatasync) on its own thread whenever asked, while the run goes on
// writing. On a disk with a write cache, a flush waits for every byte written since the last one,
// whether or not its writeback was started, so the flushes on the way leave commit's fsync only
// the bytes that came after the last of them.
class output_file::flusher {
 public:
  // A helper flushing fd through sync, or none where no thread can be started.
  static std::unique_ptr<flusher> start(int fd, const sync_call& sync) {
    auto helper = std::make_unique<flusher>(fd, sync);
    // The thread takes no signal, so that the cleanup signals keep to the threads that block
    // them around each step of the file's life.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
      helper->thread_ = std::thread([h = helper.get()] { h->run(); });
    } catch (const std::system_error&) {
      helper.reset();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return helper;
  }

  flusher(int fd, sync_call sync) : fd_(fd), sync_(std::move(sync)) {}

  void request() {
    {
      std::lock_guard lock(mutex_);
      wanted_ = true;
    }
    wake_.notify_one();
  }

  // Ends the thread once the flushes asked for are done; the first one's error number, or 0.
  int finish() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    return error_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return wanted_ || stop_; });
      if (!wanted_) return;
      wanted_ = false;
      lock.unlock();
      int status;
      do {
        errno = 0;
        status = sync_(fd_);
      } while (status != 0 && errno == EINTR);
      const int error_number = status == 0 ? 0 : errno != 0 ? errno : EIO;
      lock.lock();
      if (error_ == 0) error_ = error_number;
    }
  }

  const int fd_;
  const sync_call sync_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;  // a flush asked for and not yet begun
  bool stop_ = false;
  int error_ = 0;        // the first failed flush's error number
};

output_file::output_file(std::string name, write_call write, sync_call sync)
    : name_(std::move(name)),
      write_(write ? std::move(write) : write_call(&::write)),
      sync_(sync ? std::move(sync) : sync_call(&::fdatasync)) {
  // An existing output: a directory cannot be replaced by a file; a pipe, a device or a socket
  // is written into; a file that cannot be written is not replaced, and its replacement keeps
  // its permission bits and, where the process may set them, its owner and group. A name that
  // links to something is judged by what it links to.
  struct stat existing {};
  const bool exists = stat(name_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) fail(EISDIR);
  if (exists && (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode) ||
                 S_ISSOCK(existing.st_mode))) {
    open_direct(S_ISSOCK(existing.st_mode));
    return;
  }
  const bool replace = exists && S_ISREG(existing.st_mode);
  if (replace && access(name_.c_str(), W_OK) != 0) fail(errno);

  const std::string folder = folder_of(name_);
  const std::string prefix = "." + name_stem(leaf_of(name_), longest_name(folder)) + "." +
                             std::string(tool_tag);
  remove_stale_temporaries(folder, prefix);
  const std::string own = folder + prefix + std::to_string(getpid()) + "-";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
  signal_block block;
  int error_number = EEXIST;
  for (int attempt = 0; attempt < 100 && error_number == EEXIST; ++attempt) {
    std::string candidate = own;
    for (size_t i = 0; i < random_letters; ++i) candidate.push_back(letters[pick(random)]);
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
    if (fd < 0) {
      error_number = errno;
      continue;
    }
    temporary_ = std::move(candidate);
    fd_ = above_standard_streams(fd);
    if (fd_ < 0) fail(errno);
    // Held until the file is gone: it tells a later run that this one is alive. Where the file
    // system has no locks the number in the name still does.
    (void)flock(fd_, LOCK_EX | LOCK_NB);
    register_temporary(temporary_);
    if (replace) keep_owner_and_mode(existing);
    return;
  }
  fail(error_number);
}

void output_file::open_direct(bool socket) {
  direct_ = true;
  errno = 0;
  fd_ = above_standard_streams(socket ? connect_socket(name_)
                                      : open(name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (fd_ < 0) fail(errno);
}

void output_file::keep_owner_and_mode(const struct stat& existing) {
  // The owner where the process may give it (root), else the group where it may (one of its
  // groups); either refusal leaves the file the process's own, as a new one would be.
  if (fchown(fd_, existing.st_uid, existing.st_gid) != 0) (void)fchown(fd_, -1, existing.st_gid);
  if (fchmod(fd_, existing.st_mode & 0777) != 0) fail(errno);
}

output_file::~output_file() { discard(); }

int output_file::write_all(const write_call& write, int fd, std::span<const uint8_t> bytes,
                           uint64_t& written) {
  const uint8_t* next = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    errno = 0;
    const ssize_t n = write(fd, next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) return EIO;  // no progress and no error number: give up rather than spin
    next += n;
    left -= static_cast<size_t>(n);
    written += static_cast<uint64_t>(n);
  }
  return 0;
}

void output_file::append(std::span<const uint8_t> bytes) {
  if (fd_ < 0) fail(EBADF);
  if (const int e = write_all(write_, fd_, bytes, end_); e != 0) fail(e);
  start_writeback();
  start_flush();
}

void output_file::start_flush() {
  static constexpr uint64_t step = uint64_t{1} << 20;
  if (direct_ || end_ - flush_asked_ < step) return;
  flush_asked_ = end_;
  if (!flusher_) flusher_ = flusher::start(fd_, sync_);
  if (flusher_) flusher_->request();
}

int output_file::stop_flusher() noexcept {
  if (!flusher_) return 0;
  const int error_number = flusher_->finish();
  flusher_.reset();
  return error_number;
}

void output_file::start_writeback() noexcept {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // The disk takes what is written while the encode goes on, so that commit's fsync has little
  // left to wait for. Only a start: a failure shows in that fsync.
  static constexpr uint64_t step = uint64_t{1} << 18;
  if (direct_ || end_ - written_back_ < step) return;
  (void)sync_file_range(fd_, static_cast<off_t>(written_back_),
                        static_cast<off_t>(end_ - written_back_), SYNC_FILE_RANGE_WRITE);
  written_back_ = end_;
#endif
}

void output_file::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  if (fd_ < 0) fail(EBADF);
  if (direct_) fail(ESPIPE);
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
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) fail(errno);
    return;
  }
  if (const int e = stop_flusher(); e != 0) fail(e);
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
  abort_file("Check output file! Suggestion: File may be in use.",
             io_error_record(error_number, unit, name_), name_, error_number);
}

void output_file::discard() noexcept {
  stop_flusher();  // before the descriptor closes
  if (temporary_.empty()) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  // Removed while the lock is held, so that no later run sees it unlocked first.
  signal_block block;
  unlink(temporary_.c_str());
  unregister_temporary(temporary_);
  temporary_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace zabrel
