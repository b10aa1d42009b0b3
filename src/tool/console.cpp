#include "console.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <iostream>
#include <system_error>

namespace zabrel {

namespace {

[[noreturn]] void bad_format(std::string_view descriptors, std::string_view why) {
  throw std::invalid_argument("edit descriptors \"" + std::string(descriptors) + "\": " +
                              std::string(why));
}

// Iw.m: at least m digits, right-aligned in w columns, w asterisks when it does not fit.
void put_integer(std::string& out, int64_t value, int width, int min_digits) {
  char digits[32];
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
  int n = 0;
  if (magnitude != 0 || min_digits > 0) {
    const auto result = std::to_chars(digits, digits + sizeof digits, magnitude);
    n = static_cast<int>(result.ptr - digits);
  }
  const int shown = std::max(n, min_digits);
  const int needed = shown + (value < 0 ? 1 : 0);
  if (needed > width) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  out.append(static_cast<size_t>(width - needed), ' ');
  if (value < 0) out.push_back('-');
  out.append(static_cast<size_t>(shown - n), '0');
  out.append(digits, static_cast<size_t>(n));
}

// Increments the decimal digits of text (a magnitude such as "12.4") by one unit in the last
// place, carrying through the digits.
void increment_last_digit(std::string& text) {
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return;
    }
    text[i] = '0';
  }
  text.insert(text.begin(), '1');
}

}  // namespace

void append_fixed(std::string& out, double value, int width, int decimals) {
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  std::string text;
  if (std::isnan(value) || std::isinf(value)) {
    text = std::isnan(value) ? "NaN" : "Infinity";
  } else {
    // A tie at d decimals means the exact binary value ends in a 5 at decimal d + 1; the number
    // of decimals of m * 2^-k (m odd) is exactly k, so the tie is |x| * 2^(d+1) odd. Only then
    // does the rounding direction matter: printf rounds an exact value correctly, ties to even,
    // so a tie is printed with d + 1 decimals (exactly) and rounded away from zero here.
    const double scaled = std::ldexp(magnitude, decimals + 1);
    const bool tie = std::fmod(scaled, 2.0) == 1.0;
    const int precision = tie ? decimals + 1 : decimals;
    const int length = std::snprintf(nullptr, 0, "%.*f", precision, magnitude);
    text.resize(static_cast<size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), "%.*f", precision, magnitude);
    text.resize(static_cast<size_t>(length));
    if (tie) {
      text.pop_back();
      if (text.back() == '.') text.pop_back();
      increment_last_digit(text);
    }
    if (decimals == 0) text.push_back('.');
  }
  size_t needed = text.size() + (negative ? 1 : 0);
  if (needed > static_cast<size_t>(width) && text.size() > 1 && text[0] == '0' && text[1] == '.') {
    text.erase(0, 1);  // a value below 1 drops its leading zero before it overflows
    --needed;
  }
  if (needed > static_cast<size_t>(width)) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  out.append(static_cast<size_t>(width) - needed, ' ');
  if (negative) out.push_back('-');
  out += text;
}

float nearest_float_quotient(int64_t numerator, int64_t denominator) {
  const double q = static_cast<double>(numerator) / static_cast<double>(denominator);
  const float f = static_cast<float>(q);
  // The double quotient is correctly rounded; rounding it again to float can only go wrong when
  // it lies exactly halfway between two floats (25 significant bits). Then decide the side from
  // the exact quotient, compared in integers.
  if (!std::isfinite(q) || q == 0.0) return f;
  constexpr int64_t limit = int64_t{1} << 37;
  if (denominator >= limit || denominator <= -limit) return f;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(q), &exponent);  // |q| = fraction * 2^exponent
  const double mantissa25 = std::ldexp(fraction, 25);
  if (mantissa25 != std::floor(mantissa25) || std::fmod(mantissa25, 2.0) != 1.0) return f;
  // |q| = m * 2^e exactly, m odd with 25 bits: compare |numerator| with m * 2^e * |denominator|.
  const int64_t m = static_cast<int64_t>(mantissa25);
  const int e = exponent - 25;
  const uint64_t num = numerator < 0 ? 0 - static_cast<uint64_t>(numerator)
                                     : static_cast<uint64_t>(numerator);
  const uint64_t den = denominator < 0 ? 0 - static_cast<uint64_t>(denominator)
                                       : static_cast<uint64_t>(denominator);
  // m * den < 2^56 while den < 2^31; both sides are close to each other, so the shifts fit.
  uint64_t lhs = num;
  uint64_t rhs = static_cast<uint64_t>(m) * den;
  if (e >= 0) {
    rhs <<= e;
  } else {
    lhs <<= -e;
  }
  const float below = std::nextafter(f, 0.0f);
  const bool rounded_up = std::fabs(f) > std::fabs(q);
  float result = f;
  if (lhs == rhs) return f;                // exact tie: the usual ties-to-even is right
  if (lhs > rhs && !rounded_up) result = std::nextafter(f, f < 0 ? -INFINITY : INFINITY);
  if (lhs < rhs && rounded_up) result = below;
  return result;
}

namespace {

// Interprets a descriptor list over the items: appends fields to the current record and hands
// every finished record to emit.
template <class Emit>
class record_formatter {
 public:
  record_formatter(std::string_view descriptors, std::initializer_list<format_item> items,
                   std::string& current, Emit emit)
      : all_(descriptors), items_(items), current_(current), emit_(emit) {}

  void run() {
    current_.clear();
    std::string_view body = trim(all_);
    // A list wholly in one pair of parentheses (without repeat count) is that list.
    if (!body.empty() && body.front() == '(' && matching(body, 0) == body.size() - 1) {
      body = body.substr(1, body.size() - 2);
    }
    const std::string_view reversion = reversion_point(body);
    bool more = run_list(body);
    while (more && next_ < items_.size()) {
      // Items left at the end of the list: a new record, and the list again from the last
      // group at its outer level (or from its start).
      emit_(std::string_view(current_));
      current_.clear();
      const size_t before = next_;
      more = run_list(reversion);
      if (next_ == before) bad_format(all_, "no data descriptor for the remaining items");
    }
    emit_(std::string_view(current_));
  }

 private:
  static std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }

  // Index of the ")" matching the "(" at open.
  size_t matching(std::string_view s, size_t open) const {
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
      if (s[i] == '(') ++depth;
      if (s[i] == ')' && --depth == 0) return i;
    }
    bad_format(all_, "unbalanced parentheses");
  }

  // The last parenthesised group at the outer level of body, with its repeat count.
  std::string_view reversion_point(std::string_view body) const {
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '(') {
        size_t s = i;
        while (s > 0 && body[s - 1] >= '0' && body[s - 1] <= '9') --s;
        start = s;
        i = matching(body, i);
      }
    }
    return start == std::string_view::npos ? body : body.substr(start);
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  int read_number(std::string_view s, size_t& i) const {
    int value = 0;
    while (i < s.size() && is_digit(s[i])) {
      value = value * 10 + (s[i] - '0');
      if (value > 1000000) bad_format(all_, "number too large");
      ++i;
    }
    return value;
  }

  const format_item* take() {
    if (next_ >= items_.size()) return nullptr;
    return items_.begin() + next_++;
  }

  // Returns false when a data descriptor found no item: output stops there.
  bool run_list(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == ' ' || c == ',') {
        ++i;
        continue;
      }
      int count = 1;
      bool counted = false;
      if (is_digit(c)) {
        count = read_number(s, i);
        counted = true;
        if (i >= s.size()) bad_format(all_, "repeat count without descriptor");
      }
      const char d = s[i];
      if (d == '(') {
        const size_t close = matching(s, i);
        const std::string_view group = s.substr(i + 1, close - i - 1);
        for (int r = 0; r < count; ++r) {
          if (!run_list(group)) return false;
        }
        i = close + 1;
      } else if (d == '/') {
        for (int r = 0; r < count; ++r) {
          emit_(std::string_view(current_));
          current_.clear();
        }
        ++i;
      } else if (d == 'X' || d == 'x') {
        if (!counted) count = 1;
        current_.append(static_cast<size_t>(count), ' ');
        ++i;
      } else if (d == 'A' || d == 'a') {
        ++i;
        int width = -1;
        if (i < s.size() && is_digit(s[i])) width = read_number(s, i);
        for (int r = 0; r < count; ++r) {
          const format_item* item = take();
          if (!item) return false;
          const auto* text = std::get_if<std::string_view>(item);
          if (!text) bad_format(all_, "A needs a text item");
          put_text(*text, width);
        }
      } else if (d == 'I' || d == 'i' || d == 'F' || d == 'f') {
        ++i;
        if (i >= s.size() || !is_digit(s[i])) bad_format(all_, "missing field width");
        const int width = read_number(s, i);
        int second = -1;
        if (i < s.size() && s[i] == '.') {
          ++i;
          if (i >= s.size() || !is_digit(s[i])) bad_format(all_, "missing digits after '.'");
          second = read_number(s, i);
        }
        const bool real = d == 'F' || d == 'f';
        if (real && second < 0) bad_format(all_, "F needs w.d");
        for (int r = 0; r < count; ++r) {
          const format_item* item = take();
          if (!item) return false;
          if (real) {
            const auto* value = std::get_if<double>(item);
            if (!value) bad_format(all_, "F needs a real item");
            append_fixed(current_, *value, width, second);
          } else {
            const auto* value = std::get_if<int64_t>(item);
            if (!value) bad_format(all_, "I needs an integer item");
            put_integer(current_, *value, width, second < 0 ? 1 : second);
          }
        }
      } else {
        bad_format(all_, std::string("unknown descriptor '") + d + "'");
      }
    }
    return true;
  }

  // Aw: the text's first w characters, or the text right-aligned in w columns; A: unchanged.
  void put_text(std::string_view text, int width) {
    if (width < 0) {
      current_ += text;
    } else if (text.size() >= static_cast<size_t>(width)) {
      current_ += text.substr(0, static_cast<size_t>(width));
    } else {
      current_.append(static_cast<size_t>(width) - text.size(), ' ');
      current_ += text;
    }
  }

  std::string_view all_;
  std::initializer_list<format_item> items_;
  size_t next_ = 0;
  std::string& current_;
  Emit emit_;
};

template <class Emit>
void run_formatter(std::string_view descriptors, std::initializer_list<format_item> items,
                   std::string& current, Emit emit) {
  record_formatter<Emit>(descriptors, items, current, emit).run();
}

void append_list_item(std::string& out, const format_item& item) {
  if (const auto* text = std::get_if<std::string_view>(&item)) {
    out += *text;
    return;
  }
  char buffer[64];
  std::to_chars_result result{};
  if (const auto* integer = std::get_if<int64_t>(&item)) {
    result = std::to_chars(buffer, buffer + sizeof buffer, *integer);
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(item));
  }
  out.append(buffer, result.ptr);
}

}  // namespace

std::vector<std::string> format_records(std::string_view descriptors,
                                        std::initializer_list<format_item> items) {
  std::vector<std::string> records;
  std::string current;
  run_formatter(descriptors, items, current,
                [&records](std::string_view record) { records.emplace_back(record); });
  return records;
}

std::string list_directed(std::initializer_list<format_item> items) {
  std::string text = " ";
  bool first = true;
  for (const format_item& item : items) {
    if (!first) text.push_back(' ');
    first = false;
    append_list_item(text, item);
  }
  return text;
}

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
  if (write_error_ == 0 && !out_->good()) write_error_ = errno != 0 ? errno : EIO;
}

void console::write(std::string_view text, bool advancing) {
  if (quiet_) return;
  if (write_error_ == 0) errno = 0;  // so that the error number read after a failure is its own
  if (open_) {
    *out_ << text;  // continues the open line: the first character is displayed
  } else if (!text.empty() && text.front() == '+') {
    if (!first_) *out_ << '\r';
    *out_ << text.substr(1);
  } else {
    if (!first_) *out_ << '\n';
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

void console::put_formatted(std::string_view descriptors,
                            std::initializer_list<format_item> items, bool advancing) {
  // Each record is written when the next one begins, so that only the last one can stay open.
  bool have_pending = false;
  run_formatter(descriptors, items, current_, [&](std::string_view record) {
    if (have_pending) write(pending_, true);
    pending_.assign(record);
    have_pending = true;
  });
  if (have_pending) write(pending_, advancing);
}

void console::formatted(std::string_view descriptors, std::initializer_list<format_item> items) {
  put_formatted(descriptors, items, true);
}

void console::formatted_open(std::string_view descriptors,
                             std::initializer_list<format_item> items) {
  put_formatted(descriptors, items, false);
}

void console::list(std::initializer_list<format_item> items) {
  pending_ = " ";
  bool first = true;
  for (const format_item& item : items) {
    if (!first) pending_.push_back(' ');
    first = false;
    append_list_item(pending_, item);
  }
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
  first_ = true;
  open_ = false;
  out_->flush();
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
