// SPDX-License-Identifier: MIT
#include "tool/console.h"
#include "tool/format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

namespace zabrel {
namespace {

using sv = std::string_view;

struct format_case {
  const char* descriptors;
  std::vector<format_item> items;  // copied into an initializer list below
  std::vector<std::string> expected;
};

std::vector<std::string> format_vector(std::string_view descriptors,
                                       const std::vector<format_item>& v) {
  return format_records_at_run_time(descriptors, v);
}

TEST(format_records, edit_descriptors) {
  const std::vector<format_case> cases = {
      // A and Aw
      {"(A)", {sv(" text  ")}, {" text  "}},
      {"(A3)", {sv("abcdef")}, {"abc"}},
      {"(A5)", {sv("ab")}, {"   ab"}},
      {"(2A)", {sv(" >>>>>> Error near >>>>>>"), sv("-debug")}, {" >>>>>> Error near >>>>>>-debug"}},
      // Iw, Iw.m, overflow, negatives
      {"(I7)", {int64_t{42}}, {"     42"}},
      {"(I3)", {int64_t{-42}}, {"-42"}},
      {"(I2)", {int64_t{-42}}, {"**"}},
      {"(I2)", {int64_t{100}}, {"**"}},
      {"(I1)", {int64_t{0}}, {"0"}},
      {"(I2.2)", {int64_t{7}}, {"07"}},
      {"(I4.2)", {int64_t{3}}, {"  03"}},
      {"(I4.2)", {int64_t{100}}, {" 100"}},
      {"(I4.2)", {int64_t{10000}}, {"****"}},
      {"(I4.3)", {int64_t{-5}}, {"-005"}},
      {"(I3.0)", {int64_t{0}}, {"   "}},
      // Fw.d: ties away from zero on the exact binary value, non-ties correctly rounded
      {"(F6.2)", {0.125}, {"  0.13"}},
      {"(F6.2)", {-0.125}, {" -0.13"}},
      {"(F5.1)", {12.25}, {" 12.3"}},
      {"(F5.1)", {0.25}, {"  0.3"}},
      {"(F6.2)", {0.375}, {"  0.38"}},
      {"(F6.2)", {0.0}, {"  0.00"}},
      {"(F6.2)", {2.675}, {"  2.67"}},   // 2.67499999... in binary: not a tie
      {"(F6.2)", {1.005}, {"  1.00"}},   // 1.00499999...
      {"(F5.1)", {0.05}, {"  0.1"}},     // 0.05000000000000000277
      {"(F5.1)", {9.95}, {"  9.9"}},     // 9.9499999...
      {"(F5.1)", {99.95}, {"100.0"}},    // 99.950000000000002842
      {"(F5.1)", {999.95}, {"*****"}},   // 999.950000000000045 rounds to 1000.0
      {"(F4.1)", {9.75}, {" 9.8"}},
      {"(F5.1)", {100.0}, {"100.0"}},
      {"(F7.2)", {128.0}, {" 128.00"}},
      {"(F10.5)", {0.0015799}, {"   0.00158"}},
      {"(F6.2)", {999.995}, {"******"}},
      {"(F6.2)", {-99.99}, {"-99.99"}},
      {"(F6.2)", {-100.0}, {"******"}},
      // the leading zero is dropped only when the field needs it
      {"(F3.2)", {0.5}, {".50"}},
      {"(F4.2)", {0.5}, {"0.50"}},
      {"(F4.2)", {-0.5}, {"-.50"}},
      {"(F2.2)", {0.5}, {"**"}},
      {"(F3.2)", {1.5}, {"***"}},
      {"(F4.0)", {2.5}, {"  3."}},
      {"(F4.0)", {-0.4}, {" -0."}},
      // nX, repeat counts, groups, "/", and the stop at the first descriptor without an item
      {"(1X, A, 2X, A)", {sv("a"), sv("b")}, {" a  b"}},
      {"(3I3)", {int64_t{1}, int64_t{2}, int64_t{3}}, {"  1  2  3"}},
      {"(11F6.2)", {0.0, 0.2, 0.125}, {"  0.00  0.20  0.13"}},
      {"5(A, I7)", {sv(":long"), int64_t{88}, sv(":short")}, {":long     88:short"}},
      {"2(A, 3I7)",
       {sv(" MS"), int64_t{46}, int64_t{0}, int64_t{0}, sv(":switch"), int64_t{2}, int64_t{1}},
       {" MS     46      0      0:switch      2      1"}},
      {"4(1X, 3I2, /)",
       {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}, int64_t{6}, int64_t{7}},
       {"  1 2 3", "  4 5 6", "  7"}},
      {"1(1X, A, 10I7, /)", {sv("B"), int64_t{155}, int64_t{29}}, {" B    155     29"}},
      {"(A, /, A)", {sv("x"), sv("y")}, {"x", "y"}},
      {"(A/A)", {sv("x")}, {"x", ""}},
      {"(A, 2(A, I2), 3(A, I2.2))",
       {sv("+"), sv("/"), int64_t{3}, sv("/"), int64_t{5}, sv(" "), int64_t{9}},
       {"+/ 3/ 5 09"}},
      {"(A)", {}, {""}},
      // items left at the end: a new record from the last outer group
      {"(A, 2(I2))", {sv("x"), int64_t{1}, int64_t{2}, int64_t{3}}, {"x 1 2", " 3"}},
      {"(I2)", {int64_t{1}, int64_t{2}}, {" 1", " 2"}},
  };
  for (const format_case& c : cases) {
    EXPECT_EQ(format_vector(c.descriptors, c.items), c.expected) << c.descriptors;
  }
}

// A list the formatter refuses, found by the same walk at run time (a list known only then)
// and when the program is built (check_format: a format_string of such a list does not
// compile).
TEST(format_records, rejects_bad_descriptors_and_items) {
  const struct {
    const char* descriptors;
    std::vector<format_item> items;
    format_fault fault;
  } cases[] = {
      {"(I7)", {sv("x")}, format_fault::i_without_integer_item},
      {"(F6.2)", {int64_t{1}}, format_fault::f_without_real_item},
      {"(A)", {1.0}, format_fault::a_without_text_item},
      {"(F6)", {1.0}, format_fault::f_without_decimals},
      {"(A", {sv("x")}, format_fault::unbalanced_parentheses},
      {"(A, 2(I2)", {sv("x")}, format_fault::unbalanced_parentheses},
      {"(Q3)", {int64_t{1}}, format_fault::unknown_descriptor},
      {"(1X)", {int64_t{1}}, format_fault::no_descriptor_for_the_remaining_items},
      {"(I)", {int64_t{1}}, format_fault::missing_field_width},
      {"(I3.)", {int64_t{1}}, format_fault::missing_digits_after_point},
      {"(A, 3)", {sv("x"), int64_t{1}}, format_fault::repeat_count_without_descriptor},
      {"(99999999I3)", {int64_t{1}}, format_fault::number_too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptors);
    std::vector<item_kind> kinds;
    for (const format_item& item : c.items) kinds.push_back(static_cast<item_kind>(item.index()));
    EXPECT_EQ(check_format(c.descriptors, kinds), c.fault);
    EXPECT_THROW(format_records_at_run_time(c.descriptors, c.items), std::invalid_argument);
  }
  try {
    const format_item items[] = {sv("a"), 1.5};
    format_records_at_run_time("(A, I7)", items);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "edit descriptors \"(A, I7)\": I needs an integer item");
  }
  // Output stops at a data descriptor left without an item: not a fault, whatever follows it.
  EXPECT_EQ(check_format_for<sv>("(A, I3, Q)"), format_fault::none);
  // The check of the descriptor lists in the code, as the build makes it.
  static_assert(check_format_for<sv, int64_t>("(A, I3)") == format_fault::none);
  static_assert(check_format_for<sv, int>("(A, I3)") == format_fault::none);
  static_assert(check_format_for<sv, float>("(A, F6.2)") == format_fault::none);
  static_assert(check_format_for<const char*, double>("(A, I3)") ==
                format_fault::i_without_integer_item);
  static_assert(check_format_for<int64_t>("(A)") == format_fault::a_without_text_item);
  static_assert(check_format_for<double, double>("(F6.2") == format_fault::unbalanced_parentheses);
  // And a checked call formats as the run-time form does.
  EXPECT_EQ(format_records("(A, I3, F6.2)", sv("x"), 7, 2.5f),
            (std::vector<std::string>{"x  7  2.50"}));
}

// Reference for Fw.d: the exact decimal expansion of the double (every double has one of at
// most 1074 decimals), rounded half away from zero by hand.
std::string reference_fixed(double value, int width, int decimals) {
  char buffer[1500];
  std::snprintf(buffer, sizeof buffer, "%.1100f", std::fabs(value));
  std::string text(buffer);
  const size_t point = text.find('.');
  std::string kept = text.substr(0, point + 1 + static_cast<size_t>(decimals));
  const bool up = text[point + 1 + static_cast<size_t>(decimals)] >= '5';
  if (up) {
    size_t i = kept.size();
    while (true) {
      if (i == 0) {
        kept.insert(kept.begin(), '1');
        break;
      }
      --i;
      if (kept[i] == '.') continue;
      if (kept[i] != '9') {
        ++kept[i];
        break;
      }
      kept[i] = '0';
    }
  }
  if (decimals == 0) kept.erase(kept.find('.') + 1);
  if (std::signbit(value)) kept.insert(kept.begin(), '-');
  if (kept.size() > static_cast<size_t>(width)) {
    const size_t zero = kept.find("0.");
    if (zero != std::string::npos && (zero == 0 || (zero == 1 && kept[0] == '-'))) {
      kept.erase(zero, 1);
    }
  }
  if (kept.size() > static_cast<size_t>(width)) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - kept.size(), ' ') + kept;
}

TEST(append_fixed, matches_exact_decimal_rounding) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> numerator(-20000, 20000);
  std::uniform_real_distribution<double> real(-200.0, 200.0);
  const int formats[][2] = {{6, 2}, {5, 1}, {7, 2}, {10, 5}, {3, 2}, {4, 0}};
  for (int n = 0; n < 20000; ++n) {
    // Half the values are dyadic (k/8, k/16, ...), which hold the ties; half arbitrary.
    const double value = n % 2 ? std::ldexp(numerator(random), -(n % 7)) : real(random);
    for (const auto& f : formats) {
      std::string got;
      append_fixed(got, value, f[0], f[1]);
      ASSERT_EQ(got, reference_fixed(value, f[0], f[1]))
          << value << " F" << f[0] << "." << f[1];
    }
  }
}

TEST(nearest_float_quotient, is_the_float_nearest_to_the_exact_quotient) {
  // Checks |n/d - f| <= |n/d - g| for both neighbours g of f, exactly: with f = F * 2^E,
  // n/d - f has the sign and size of n * 2^-E - F * d, in 128-bit integers.
  auto distance = [](int64_t n, int64_t d, float f) {
    int e = 0;
    const float frac = std::frexp(f, &e);
    const auto mant = static_cast<__int128>(std::ldexp(frac, 24));
    e -= 24;
    __int128 lhs = n, rhs = mant * d;
    if (e >= 0) rhs <<= e; else lhs <<= -e;
    const __int128 diff = lhs - rhs;
    return diff < 0 ? -diff : diff;
  };
  std::mt19937_64 random(11);
  std::uniform_int_distribution<int64_t> count(1, 2000000000);
  for (int k = 0; k < 200000; ++k) {
    const int64_t d = count(random);
    const int64_t n = 100 * (count(random) % (d + 1));
    const float f = nearest_float_quotient(n, d);
    if (n == 0) {
      EXPECT_EQ(f, 0.0f);
      continue;
    }
    const float below = std::nextafter(f, 0.0f), above = std::nextafter(f, 1e30f);
    ASSERT_LE(distance(n, d, f), distance(n, d, below)) << n << "/" << d;
    ASSERT_LE(distance(n, d, f), distance(n, d, above)) << n << "/" << d;
  }
  // Hand-made case where double rounding goes wrong: n/d just above the midpoint between the
  // floats 1 and 1 + 2^-23, closer than half a double ulp.
  const int64_t d = (int64_t{1} << 31) - 1;
  const int64_t n = d + (d >> 24) + 1;  // n/d = 1 + 2^-24 + tiny
  const double q = static_cast<double>(n) / static_cast<double>(d);
  const float f = nearest_float_quotient(n, d);
  EXPECT_EQ(static_cast<float>(q), 1.0f);  // the double lands on the midpoint, ties to even
  EXPECT_EQ(f, 1.0f + std::ldexp(1.0f, -23));
}

TEST(list_directed, blank_then_items_separated_by_one_blank) {
  EXPECT_EQ(list_directed({}), " ");
  EXPECT_EQ(list_directed({sv("Abort:: "), sv("Not 16bit data!")}), " Abort::  Not 16bit data!");
  EXPECT_EQ(list_directed({sv("total frames"), int64_t{46}}), " total frames 46");
  EXPECT_EQ(list_directed({int64_t{-3}, 0.4, 1.5e-7}), " -3 0.4 1.5e-07");
}

TEST(console, carriage_control_bytes) {
  std::ostringstream bytes;
  console out(bytes);
  out.record(" ZABREL banner");                // first record: nothing before it
  out.record_open(" MS RIFF ");                // opens a line
  out.record_open("WAV audio ");               // continues it, first character shown
  out.formatted("(A, I3)", sv("Stereo"), int64_t{16});  // continues and ends it
  out.list({});                                // an empty line
  out.record("+Processed...  2.17%");         // overwrites the line
  out.formatted("(A, F6.2)", sv("+Processed..."), 100.0);
  out.list({sv("total frames"), int64_t{46}});
  out.formatted("4(1X, 2I3, /)", int64_t{1}, int64_t{2}, int64_t{3});
  out.record("xdotted");                       // any other control character: new line
  out.stop_message(" error : SUBROUTINE rescale ");
  out.finish();
  EXPECT_EQ(bytes.str(),
            "ZABREL banner\nMS RIFF WAV audio Stereo 16\n\rProcessed...  2.17%"
            "\rProcessed...100.00\ntotal frames 46\n  1  2\n  3\ndotted\n"
            " error : SUBROUTINE rescale \n");
}

// Quiet drops every record and stop message, and leaves the line state as it was, so that a
// failure told after lifting it starts its own first line; notes still go out. Once the
// records go to the notes stream, both share it in order.
TEST(console, quiet_and_records_on_the_notes_stream) {
  std::ostringstream records, notes;
  console out(records, notes);
  out.set_quiet(true);
  out.list({sv("banner")});
  out.record_open(" MS RIFF ");
  out.formatted("(A, I3)", sv("+Processed"), 5);
  out.stop_message(" error ");
  out.note("a warning");
  EXPECT_EQ(records.str(), "");
  EXPECT_EQ(notes.str(), "zabrel: a warning\n");
  out.set_quiet(false);
  out.list({sv("Abort:: "), sv("the failure")});
  out.finish();
  EXPECT_EQ(records.str(), "Abort::  the failure\n");

  std::ostringstream shared;
  console diverted(records, shared);
  diverted.records_to_notes();
  diverted.list({sv("banner")});
  diverted.note("a warning");
  diverted.list({sv("total frames"), int64_t{2}});
  diverted.finish();
  EXPECT_EQ(shared.str(), "banner\nzabrel: a warning\ntotal frames 2\n");
  EXPECT_EQ(records.str(), "Abort::  the failure\n");  // nothing more on the first stream
}

TEST(console, open_record_then_stop_message_and_first_plus_record) {
  std::ostringstream bytes;
  console out(bytes);
  out.record("+first");  // nothing precedes the first record, not even "\r"
  out.record_open(" open");
  out.stop_message(" stop ");  // a line of its own
  out.finish();
  out.finish();  // the line is already ended: nothing more
  EXPECT_EQ(bytes.str(), "first\nopen\n stop \n");

  std::ostringstream open_bytes;
  console open(open_bytes);
  open.formatted_open("(A, /, A)", sv(" one"), sv(" two"));  // only the last record stays open
  open.record(" three");
  open.finish();
  EXPECT_EQ(open_bytes.str(), "one\ntwo three\n");
}

// A stream buffer that takes `accept` bytes and then fails every write, setting errno to
// error_number (0: leaving it as it is); or, with fail_sync, takes every byte and fails each
// flush.
class failing_buffer : public std::streambuf {
 public:
  failing_buffer(size_t accept, int error_number, bool fail_sync = false)
      : accept_(accept), error_number_(error_number), fail_sync_(fail_sync) {}
  const std::string& taken() const { return taken_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (!fail_sync_ && taken_.size() >= accept_) {
      if (error_number_ != 0) errno = error_number_;
      return traits_type::eof();
    }
    taken_.push_back(traits_type::to_char_type(c));
    return c;
  }
  int sync() override {
    if (!fail_sync_) return 0;
    errno = error_number_;
    return -1;
  }

 private:
  size_t accept_;
  int error_number_;
  bool fail_sync_;
  std::string taken_;
};

// A run prints a few lines through the console, then the status is checked.
int status_after_run(console& out, int status, std::ostream& errors) {
  out.record(" ZABREL banner");
  out.record_open(" MS RIFF ");
  out.list({sv("total frames"), int64_t{46}});
  out.stop_message(" abnormal end");
  out.finish();
  return console_exit_status(out, status, errors);
}

TEST(console, a_failed_write_is_kept_and_turns_status_0_into_1) {
  const struct {
    const char* name;
    size_t accept;
    int error_number;
    bool fail_sync;
    int expected_error;
    const char* text;  // what the stream took before it failed
  } cases[] = {
      {"closed pipe at the first byte", 0, EPIPE, false, EPIPE, ""},
      {"full disk in the second record", 20, ENOSPC, false, ENOSPC, "ZABREL banner\nMS RIF"},
      {"closed descriptor, failing flush", 0, EBADF, true, EBADF, "ZABREL banner"},
      {"no error number", 5, 0, false, EIO, "ZABRE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = "zabrel: error writing the console: " +
                             std::generic_category().message(c.expected_error) + "\n";
    for (int status : {0, 1, 2}) {
      failing_buffer buffer(c.accept, c.error_number, c.fail_sync);
      std::ostream stream(&buffer);
      console out(stream);
      std::ostringstream errors;
      errno = ENOENT;  // a stale error number from before must not be taken for the write's
      EXPECT_EQ(status_after_run(out, status, errors), status == 0 ? 1 : status);
      EXPECT_EQ(out.write_error(), c.expected_error);
      EXPECT_EQ(errors.str(), line);
      EXPECT_EQ(buffer.taken(), c.text);
    }
  }
  EXPECT_EQ(std::generic_category().message(EPIPE), "Broken pipe");
}

TEST(console, a_console_that_took_everything_keeps_the_status) {
  for (int status : {0, 1, 2}) {
    std::ostringstream text;
    console out(text);
    std::ostringstream errors;
    errno = EPIPE;
    EXPECT_EQ(status_after_run(out, status, errors), status);
    EXPECT_EQ(out.write_error(), 0);
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(text.str(), "ZABREL banner\nMS RIFF  total frames 46\n abnormal end\n");
  }
}

// A note goes to its own stream at once when no console line is unfinished, else once the
// line has ended (here both streams are one, to show the order); the console's bytes are those
// it writes without notes.
TEST(console, notes_wait_for_the_end_of_the_console_line) {
  std::ostringstream both;
  console c(both, both);
  c.note("first");
  c.record_open(" progress");
  c.note("held");
  c.record("+again");  // continues the open line
  c.record("+redrawn");
  c.note("still held");
  EXPECT_EQ(both.str(), "zabrel: first\nprogress+again\rredrawn");
  c.record(" next");
  c.list({std::string_view("Abort:: "), std::string_view("text")});
  c.note("after abort");
  c.finish();
  EXPECT_EQ(both.str(),
            "zabrel: first\nprogress+again\rredrawn\nzabrel: held\nzabrel: still held\nnext"
            "\nAbort::  text\nzabrel: after abort\n");
  std::ostringstream text, notes;
  console split(text, notes);
  split.record(" line");
  split.note("a note");
  split.finish();
  EXPECT_EQ(text.str(), "line\n");
  EXPECT_EQ(notes.str(), "zabrel: a note\n");
}

}  // namespace
}  // namespace zabrel
