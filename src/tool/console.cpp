// SPDX-License-Identifier: MIT
#include "console.h"

#include <cerrno>
#include <iostream>
#include <system_error>

namespace zabrel {

// Turns records into terminal lines by deferring each line's end: the newline is written when the
// next line starts, or by finish, so a later "+" record can still overwrite the line. Records,
// formatted or list-directed, pass through write, which shares first_ and open_ with stop_message
// and finish. Notes wait in held_notes_ until a newline has gone out.
console::console(std::ostream& out, std::ostream& notes) : out_(&out), notes_(notes) {}

console::console(std::ostream& out) : console(out, std::cerr) {}

void console::note(std::string_view text) {
  held_notes_.push_back("zabrel: " + std::string(text) + "\n");
  if (first_) write_notes();
}

void console::write_notes() {
  if (held_notes_.empty()) return;
  out_->flush();
  for (const std::string& line : held_notes_) notes_ << line;
  notes_.flush();
  held_notes_.clear();
}

void console::note_write_error() {
  // Keeps the first failure only; later ones leave write_error_ unchanged.
  if (write_error_ == 0 && !out_->good()) write_error_ = errno != 0 ? errno : EIO;
}

void console::write(std::string_view text, bool advancing) {
  // Returns before first_ and open_ change, so a line left open is still open once quiet is
  // lifted.
  if (quiet_) return;
  if (write_error_ == 0) errno = 0;  // so that the error number read after a failure is its own
  if (open_) {
    *out_ << text;  // continues the open line: the first character is displayed
  } else if (!text.empty() && text.front() == '+') {
    if (!first_) *out_ << '\r';
    *out_ << text.substr(1);
  } else {
    if (!first_) *out_ << '\n';
    // After the newline, so held notes land between the ended line and the new one; a "+" record
    // leaves them held.
    write_notes();
    if (!text.empty()) *out_ << text.substr(1);
  }
  first_ = false;
  open_ = !advancing;
  out_->flush();
  note_write_error();
}

void console::record(std::string_view text) { write(text, true); }

void console::record_open(std::string_view text) { write(text, false); }

void console::put_formatted(std::string_view descriptors, std::span<const format_item> items,
                            bool advancing) {
  // Each record is written when the next one begins, so that only the last one can stay open.
  bool have_pending = false;
  format_each_record(descriptors, items, current_, [&](std::string_view record) {
    // With three records, the first two are written advancing and the third takes the caller's
    // choice.
    if (have_pending) write(pending_, true);
    pending_.assign(record);
    have_pending = true;
  });
  if (have_pending) write(pending_, advancing);
}

void console::list(std::initializer_list<format_item> items) {
  pending_.clear();
  append_list_directed(pending_, items);
  write(pending_, true);
}

void console::stop_message(std::string_view text) {
  if (quiet_) return;
  if (write_error_ == 0) errno = 0;
  if (!first_) *out_ << '\n';
  write_notes();
  *out_ << text;
  first_ = false;
  open_ = false;
  out_->flush();
  note_write_error();
}

void console::finish() {
  if (write_error_ == 0) errno = 0;
  if (!first_) *out_ << '\n';
  // A later record then adds no second newline, and a later note is written at once.
  first_ = true;
  open_ = false;
  out_->flush();
  // Read before write_notes, whose own stream output could change errno.
  note_write_error();
  write_notes();
}

int console_exit_status(const console& out, int status, std::ostream& errors) {
  if (out.write_error() == 0) return status;
  errors << "zabrel: error writing the console: "
         << std::generic_category().message(out.write_error()) << '\n';
  errors.flush();
  return status != 0 ? status : 1;
}

}  // namespace zabrel
