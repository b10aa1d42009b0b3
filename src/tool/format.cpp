// SPDX-License-Identifier: MIT
#include "format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zabrel {

namespace {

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

const char* fault_text(format_fault fault) {
  switch (fault) {
    case format_fault::none: break;
    case format_fault::unbalanced_parentheses: return "unbalanced parentheses";
    case format_fault::number_too_large: return "number too large";
    case format_fault::repeat_count_without_descriptor: return "repeat count without descriptor";
    case format_fault::missing_field_width: return "missing field width";
    case format_fault::missing_digits_after_point: return "missing digits after '.'";
    case format_fault::f_without_decimals: return "F needs w.d";
    case format_fault::unknown_descriptor: return "unknown descriptor";
    case format_fault::a_without_text_item: return "A needs a text item";
    case format_fault::i_without_integer_item: return "I needs an integer item";
    case format_fault::f_without_real_item: return "F needs a real item";
    case format_fault::no_descriptor_for_the_remaining_items:
      return "no data descriptor for the remaining items";
  }
  return "";
}

// Writes the fields of the walk into the current record and hands each finished one to emit.
class record_writer {
 public:
  record_writer(std::span<const format_item> items, std::string& current,
                const std::function<void(std::string_view)>& emit)
      : items_(items), current_(current), emit_(emit) {}

  // Aw: the text's first w characters, or the text right-aligned in w columns; A: unchanged.
  void text(size_t item, int width) {
    const std::string_view text = std::get<std::string_view>(items_[item]);
    if (width < 0) {
      current_ += text;
    } else if (text.size() >= static_cast<size_t>(width)) {
      current_ += text.substr(0, static_cast<size_t>(width));
    } else {
      current_.append(static_cast<size_t>(width) - text.size(), ' ');
      current_ += text;
    }
  }
  void integer(size_t item, int width, int digits) {
    put_integer(current_, std::get<int64_t>(items_[item]), width, digits);
  }
  void real(size_t item, int width, int decimals) {
    append_fixed(current_, std::get<double>(items_[item]), width, decimals);
  }
  void blanks(int count) { current_.append(static_cast<size_t>(count), ' '); }
  void end_record() {
    emit_(std::string_view(current_));
    current_.clear();
  }

 private:
  std::span<const format_item> items_;
  std::string& current_;
  const std::function<void(std::string_view)>& emit_;
};

// The kinds of the items, in a fixed buffer for the usual short lists.
class item_kinds {
 public:
  explicit item_kinds(std::span<const format_item> items) {
    if (items.size() > fixed_.size()) more_.resize(items.size());
    item_kind* to = items.size() > fixed_.size() ? more_.data() : fixed_.data();
    for (size_t i = 0; i < items.size(); ++i) to[i] = static_cast<item_kind>(items[i].index());
    kinds_ = std::span<const item_kind>(to, items.size());
  }
  std::span<const item_kind> get() const { return kinds_; }

 private:
  std::array<item_kind, 64> fixed_{};
  std::vector<item_kind> more_;
  std::span<const item_kind> kinds_;
};

}  // namespace

void format_each_record(std::string_view descriptors, std::span<const format_item> items,
                        std::string& work, const std::function<void(std::string_view)>& emit) {
  const item_kinds kinds(items);
  // The walk is checked first, so that a refused list writes no record.
  const format_fault fault = check_format(descriptors, kinds.get());
  if (fault != format_fault::none) {
    throw std::invalid_argument("edit descriptors \"" + std::string(descriptors) +
                                "\": " + fault_text(fault));
  }
  work.clear();
  record_writer writer(items, work, emit);
  format_detail::walker<record_writer>(descriptors, kinds.get(), writer).run();
}

std::vector<std::string> format_records_at_run_time(std::string_view descriptors,
                                                    std::span<const format_item> items) {
  std::vector<std::string> records;
  std::string current;
  format_each_record(descriptors, items, current,
                     [&records](std::string_view record) { records.emplace_back(record); });
  return records;
}

void append_list_directed(std::string& out, std::initializer_list<format_item> items) {
  out.push_back(' ');
  bool first = true;
  for (const format_item& item : items) {
    if (!first) out.push_back(' ');
    first = false;
    append_list_item(out, item);
  }
}

std::string list_directed(std::initializer_list<format_item> items) {
  std::string text;
  append_list_directed(text, items);
  return text;
}

}  // namespace zabrel
