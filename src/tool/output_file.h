// SPDX-License-Identifier: MIT
#pragma once
// The MP3 output, written so that no run leaves a truncated file under the output's name or
// writes through a link into another file (such as the input).
//
// The bytes go to a new temporary file ".<name>.zabrel-<PID>-XXXXXX" in the output's folder,
// created exclusively (never an existing file, never through a link); where that name would be
// longer than the folder takes, <name> is cut and ends in "~" and a hash of the whole name.
// commit() makes it durable and renames it over the output's name in one step: rename
// replaces a link itself, not the file it points to, so whatever the old name pointed to (a
// symbolic or a hard link to the input, say) keeps its bytes. Any failure, and destruction
// without commit, removes the temporary file and leaves an existing output untouched.
//
// While a temporary file is open, every signal whose default action ends the process removes
// it before it ends the process with that default action (a signal the process ignores, or
// handles itself, is left alone), and SIGXFSZ is ignored, so that a write beyond the file size
// limit fails (EFBIG) like any other. A run killed outright (SIGKILL) leaves its temporary
// file: the run holds a lock on it, and a later run for the same output removes those whose
// process is gone.
//
// While the run writes, the file's data is flushed to the disk on a helper thread every 1 MB
// appended, so that commit's fsync has only the rest to wait for; a flush that fails fails
// commit as its fsync would (a failed flush is reported only once).
//
// An existing output that is a named pipe, a character device or a socket (or a link to one)
// is written into directly, in order: no temporary file, no rename, and write_at is refused.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zabrel {

class output_file {
 public:
  static constexpr int32_t unit = 9;  // identifies the output in the I/O error lines

  // The system call that writes (write(2) by default; tests pass one that fails).
  using write_call = std::function<ssize_t(int fd, const void* data, size_t size)>;

  // The call that flushes the file's data to the disk while the run goes on (fdatasync(2) by
  // default; tests pass one that fails).
  using sync_call = std::function<int(int fd)>;

  // Writes all of bytes to fd through write (retrying after EINTR and short writes); returns 0,
  // or the error number of the write that failed (EIO for one that wrote nothing without one).
  // written counts the bytes that went out, also before a failure.
  static int write_all(const write_call& write, int fd, std::span<const uint8_t> bytes,
                       uint64_t& written);

  // Creates the temporary file beside name (or opens a pipe, device or socket). The new file
  // gets the permission bits, and where the process may set them the owner and group, of an
  // existing regular file (following a link to it), or else 0666 less the umask. Throws error
  // (input_output): "Check output file! Suggestion: File may be in use." after the " I/O error "
  // line of unit 9 and the output's name, when the output is a directory (EISDIR), an existing
  // output cannot be written, or no file can be created in its folder.
  explicit output_file(std::string name, write_call write = {}, sync_call sync = {});
  ~output_file();  // without commit: removes the temporary file
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Writes all of bytes (short writes continued, EINTR retried); throws the same failure, and
  // removes the temporary file, when a write fails.
  void append(std::span<const uint8_t> bytes);

  // Writes bytes over the file at offset (from its start) before commit, for a first frame
  // filled in once the rest of the stream is known; the same failure as append. Appends go on
  // at the end of the file.
  void write_at(uint64_t offset, std::span<const uint8_t> bytes);

  // The wait for the flush under way, fsync, close, rename over the output's name, then fsync
  // of the folder (its failure is not reported: the file is complete under its name by then).
  // Throws the same error, and removes the temporary file, when a step up to the rename fails.
  void commit();

  const std::string& name() const { return name_; }
  const std::string& temporary_name() const { return temporary_; }  // empty once gone
  // false for a pipe, device or socket: written in order, write_at refused.
  bool rewritable() const { return !direct_; }

 private:
  [[noreturn]] void fail(int error_number);
  void discard() noexcept;  // closes and removes the temporary file, if any
  class flusher;
  void start_writeback() noexcept;  // starts writing appended bytes to disk, every 256 KB
  void start_flush();               // asks the helper thread for a flush, every 1 MB
  int stop_flusher() noexcept;      // after the flush under way: its first error number, or 0
  void open_direct(bool socket);    // opens (connects to) the output itself
  void keep_owner_and_mode(const struct stat& existing);

  std::string name_;
  std::string temporary_;
  write_call write_;
  sync_call sync_;
  std::unique_ptr<flusher> flusher_;  // started at the first flush
  int fd_ = -1;
  bool direct_ = false;        // the output itself is written: no temporary file
  uint64_t end_ = 0;           // bytes appended
  uint64_t written_back_ = 0;  // bytes whose writeback has been started
  uint64_t flush_asked_ = 0;   // bytes appended when the last flush was asked for
};

}  // namespace zabrel
