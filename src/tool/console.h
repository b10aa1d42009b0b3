// SPDX-License-Identifier: MIT
#pragma once
// The console: the stream of records with carriage control that every printed line goes to
// (standard output, or standard error while standard output carries the MP3), formatted by the
// edit descriptors of format.h, and quiet when asked.
//
// A record's first character is its carriage control and is not displayed: "+" returns to the
// start of the current line ("\r"), any other character begins a new line ("\n", except before
// the very first record of the run). A non-advancing record leaves the line open: the next
// record continues it and its first character is then displayed.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"

namespace zabrel {

class console {
 public:
  // notes: where note() writes (standard error in the tool).
  explicit console(std::ostream& out, std::ostream& notes);
  explicit console(std::ostream& out);  // notes to std::cerr

  void record(std::string_view text);       // an advancing record (carriage control first)
  void record_open(std::string_view text);  // a non-advancing record: the line stays open
  // A formatted record, or records, the list checked against the items when the program is
  // built: out.formatted("(A, I3)", std::string_view(" total"), frames).
  template <class... Items>
  void formatted(checked_format<Items...> descriptors, const Items&... items) {
    put_formatted(descriptors.text(), format_items(items...), true);
  }
  // The same, leaving the last record's line open.
  template <class... Items>
  void formatted_open(checked_format<Items...> descriptors, const Items&... items) {
    put_formatted(descriptors.text(), format_items(items...), false);
  }
  void list(std::initializer_list<format_item> items);
  void stop_message(std::string_view text);  // a line showing text exactly, leading blank kept
  void finish();                             // ends the last line with "\n"

  // From now on the records go to the notes stream too (standard error: standard output
  // carries the MP3).
  void records_to_notes() { out_ = &notes_; }

  // While quiet, records, formatted and list-directed lines and stop messages are dropped
  // (notes are not): the caller lifts it to tell a failure.
  void set_quiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }

  // A line "zabrel: " and text on the notes stream (a failure's system error, a warning),
  // beside the console's records, which stay as they are. Held while a console line is
  // unfinished and written once that line has ended, so that on a terminal it stands on a
  // line of its own.
  void note(std::string_view text);

  // The error number of the first write to the stream that failed (the stream went bad; EIO
  // when the failure set none), 0 while every write has succeeded. Once the stream is bad the
  // console writes nothing more, silently: the run goes on.
  int write_error() const { return write_error_; }

 private:
  void write(std::string_view text, bool advancing);
  void note_write_error();  // after each flush: keeps the error of the first failed write
  void write_notes();       // the notes held, once a line has ended
  void put_formatted(std::string_view descriptors, std::span<const format_item> items,
                     bool advancing);

  std::ostream* out_;
  bool quiet_ = false;
  bool first_ = true;   // nothing written yet (or the last line was ended by finish)
  bool open_ = false;   // the last record was non-advancing: the line continues
  std::string current_;  // work buffers of the record being formatted, reused
  std::string pending_;
  int write_error_ = 0;
  std::ostream& notes_;
  std::vector<std::string> held_notes_;
};

// The exit status once the run has ended: status, or 1 in place of 0 when a console write
// failed, which is then named in one line on errors ("zabrel: error writing the console: " and
// the text of the error number), as other tools do for a standard output that cannot be written
// (a closed pipe, a full disk, a closed descriptor).
int console_exit_status(const console& out, int status, std::ostream& errors);

}  // namespace zabrel
