// SPDX-License-Identifier: MIT
#pragma once
// The one formatter every console line goes through: Fortran-style edit descriptors (A, Aw, Iw,
// Iw.m, Fw.d, nX, repeat counts and groups, "/") over a list of items, and list-directed
// records.
//
// A descriptor list written in the code is checked against the types of its items when the
// program is built (format_string): a list the formatter would refuse for those items (one that
// does not parse, or a descriptor meeting an item of the wrong kind) fails the build, so that
// no console line can fail at run time.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zabrel {

// One item of a formatted or list-directed record. A float is passed as the double of the same
// value.
using format_item = std::variant<int64_t, double, std::string_view>;

// The kinds of items, in the order of format_item's alternatives.
enum class item_kind : uint8_t { integer, real, text };

// What the formatter refuses in a descriptor list.
enum class format_fault : uint8_t {
  none,
  unbalanced_parentheses,
  number_too_large,
  repeat_count_without_descriptor,
  missing_field_width,
  missing_digits_after_point,
  f_without_decimals,
  unknown_descriptor,
  a_without_text_item,
  i_without_integer_item,
  f_without_real_item,
  no_descriptor_for_the_remaining_items,
};

namespace format_detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks a descriptor list over items of the given kinds, in output order, telling sink each
// step: text(item, width) for A (width -1) and Aw, integer(item, width, digits) for Iw and
// Iw.m, real(item, width, decimals) for Fw.d, blanks(n) for nX, and end_record() for "/", for
// the list's end, and before the list is taken again from its last group at the outer level (or
// from its start) for the items left. The walk stops at the first data descriptor left without
// an item, and at the first fault, which it returns.
template <class Sink>
class walker {
 public:
  constexpr walker(std::string_view descriptors, std::span<const item_kind> kinds, Sink& sink)
      : all_(descriptors), kinds_(kinds), sink_(sink) {}

  constexpr format_fault run() {
    std::string_view body = trim(all_);
    // A list wholly in one pair of parentheses (without repeat count) is that list.
    if (!body.empty() && body.front() == '(') {
      const size_t close = matching(body, 0);
      if (fault_ != format_fault::none) return fault_;
      if (close == body.size() - 1) body = body.substr(1, body.size() - 2);
    }
    const std::string_view reversion = reversion_point(body);
    if (fault_ != format_fault::none) return fault_;
    bool more = run_list(body);
    while (more && fault_ == format_fault::none && next_ < kinds_.size()) {
      sink_.end_record();
      const size_t before = next_;
      more = run_list(reversion);
      if (fault_ == format_fault::none && next_ == before)
        fail(format_fault::no_descriptor_for_the_remaining_items);
    }
    if (fault_ != format_fault::none) return fault_;
    sink_.end_record();
    return fault_;
  }

 private:
  static constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }

  constexpr bool fail(format_fault fault) {
    if (fault_ == format_fault::none) fault_ = fault;
    return false;
  }

  // Index of the ")" matching the "(" at open.
  constexpr size_t matching(std::string_view s, size_t open) {
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
      if (s[i] == '(') ++depth;
      if (s[i] == ')' && --depth == 0) return i;
    }
    fail(format_fault::unbalanced_parentheses);
    return s.size();
  }

  // The last parenthesised group at the outer level of body, with its repeat count.
  constexpr std::string_view reversion_point(std::string_view body) {
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < body.size() && fault_ == format_fault::none; ++i) {
      if (body[i] == '(') {
        size_t s = i;
        while (s > 0 && is_digit(body[s - 1])) --s;
        start = s;
        i = matching(body, i);
      }
    }
    return start == std::string_view::npos ? body : body.substr(start);
  }

  constexpr int read_number(std::string_view s, size_t& i) {
    int value = 0;
    while (i < s.size() && is_digit(s[i])) {
      value = value * 10 + (s[i] - '0');
      if (value > 1000000) {
        fail(format_fault::number_too_large);
        return 0;
      }
      ++i;
    }
    return value;
  }

  // The next item, when there is one of kind; false with a fault for an item of another kind,
  // false without one when no item is left (output stops there).
  constexpr bool take(item_kind kind, format_fault otherwise, size_t& item) {
    if (next_ >= kinds_.size()) return false;
    if (kinds_[next_] != kind) return fail(otherwise);
    item = next_++;
    return true;
  }

  // Returns false when output stops (an item missing, or a fault).
  constexpr bool run_list(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      if (fault_ != format_fault::none) return false;
      const char c = s[i];
      if (c == ' ' || c == ',') {
        ++i;
        continue;
      }
      int count = 1;
      if (is_digit(c)) {
        count = read_number(s, i);
        if (fault_ != format_fault::none) return false;
        if (i >= s.size()) return fail(format_fault::repeat_count_without_descriptor);
      }
      const char d = s[i];
      if (d == '(') {
        const size_t close = matching(s, i);
        if (fault_ != format_fault::none) return false;
        const std::string_view group = s.substr(i + 1, close - i - 1);
        for (int r = 0; r < count; ++r) {
          if (!run_list(group)) return false;
        }
        i = close + 1;
      } else if (d == '/') {
        for (int r = 0; r < count; ++r) sink_.end_record();
        ++i;
      } else if (d == 'X' || d == 'x') {
        sink_.blanks(count);
        ++i;
      } else if (d == 'A' || d == 'a') {
        ++i;
        int width = -1;
        if (i < s.size() && is_digit(s[i])) width = read_number(s, i);
        if (fault_ != format_fault::none) return false;
        for (int r = 0; r < count; ++r) {
          size_t item = 0;
          if (!take(item_kind::text, format_fault::a_without_text_item, item)) return false;
          sink_.text(item, width);
        }
      } else if (d == 'I' || d == 'i' || d == 'F' || d == 'f') {
        ++i;
        if (i >= s.size() || !is_digit(s[i])) return fail(format_fault::missing_field_width);
        const int width = read_number(s, i);
        int second = -1;
        if (i < s.size() && s[i] == '.') {
          ++i;
          if (i >= s.size() || !is_digit(s[i]))
            return fail(format_fault::missing_digits_after_point);
          second = read_number(s, i);
        }
        if (fault_ != format_fault::none) return false;
        const bool real = d == 'F' || d == 'f';
        if (real && second < 0) return fail(format_fault::f_without_decimals);
        for (int r = 0; r < count; ++r) {
          size_t item = 0;
          if (real) {
            if (!take(item_kind::real, format_fault::f_without_real_item, item)) return false;
            sink_.real(item, width, second);
          } else {
            if (!take(item_kind::integer, format_fault::i_without_integer_item, item))
              return false;
            sink_.integer(item, width, second < 0 ? 1 : second);
          }
        }
      } else {
        return fail(format_fault::unknown_descriptor);
      }
    }
    return true;
  }

  std::string_view all_;
  std::span<const item_kind> kinds_;
  Sink& sink_;
  size_t next_ = 0;
  format_fault fault_ = format_fault::none;
};

// A sink that writes nothing: the walk alone, for the check.
struct no_output {
  constexpr void text(size_t, int) {}
  constexpr void integer(size_t, int, int) {}
  constexpr void real(size_t, int, int) {}
  constexpr void blanks(int) {}
  constexpr void end_record() {}
};

template <class T>
constexpr item_kind kind_of() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_integral_v<U>) {
    return item_kind::integer;
  } else if constexpr (std::is_floating_point_v<U>) {
    return item_kind::real;
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>,
                  "a console item is an integer, a real or a text");
    return item_kind::text;
  }
}

template <class T>
format_item to_item(const T& value) {
  constexpr item_kind kind = kind_of<T>();
  if constexpr (kind == item_kind::integer) {
    return static_cast<int64_t>(value);
  } else if constexpr (kind == item_kind::real) {
    return static_cast<double>(value);
  } else {
    return std::string_view(value);
  }
}

// Not constant expressions: reached while a format_string is checked, each fails the build and
// names the fault in the compiler's message.
inline void edit_descriptors_unbalanced_parentheses() {}
inline void edit_descriptors_number_too_large() {}
inline void edit_descriptors_repeat_count_without_descriptor() {}
inline void edit_descriptors_missing_field_width() {}
inline void edit_descriptors_missing_digits_after_point() {}
inline void edit_descriptors_f_without_decimals() {}
inline void edit_descriptors_unknown_descriptor() {}
inline void edit_descriptor_a_given_an_item_that_is_not_a_text() {}
inline void edit_descriptor_i_given_an_item_that_is_not_an_integer() {}
inline void edit_descriptor_f_given_an_item_that_is_not_a_real() {}
inline void edit_descriptors_none_for_the_remaining_items() {}

constexpr void fail_the_build(format_fault fault) {
  switch (fault) {
    case format_fault::none: break;
    case format_fault::unbalanced_parentheses: edit_descriptors_unbalanced_parentheses(); break;
    case format_fault::number_too_large: edit_descriptors_number_too_large(); break;
    case format_fault::repeat_count_without_descriptor:
      edit_descriptors_repeat_count_without_descriptor();
      break;
    case format_fault::missing_field_width: edit_descriptors_missing_field_width(); break;
    case format_fault::missing_digits_after_point:
      edit_descriptors_missing_digits_after_point();
      break;
    case format_fault::f_without_decimals: edit_descriptors_f_without_decimals(); break;
    case format_fault::unknown_descriptor: edit_descriptors_unknown_descriptor(); break;
    case format_fault::a_without_text_item:
      edit_descriptor_a_given_an_item_that_is_not_a_text();
      break;
    case format_fault::i_without_integer_item:
      edit_descriptor_i_given_an_item_that_is_not_an_integer();
      break;
    case format_fault::f_without_real_item:
      edit_descriptor_f_given_an_item_that_is_not_a_real();
      break;
    case format_fault::no_descriptor_for_the_remaining_items:
      edit_descriptors_none_for_the_remaining_items();
      break;
  }
}

}  // namespace format_detail

// The fault the formatter finds in descriptors over items of these kinds (none: it formats
// them). The same walk as the formatting, so it holds for the run.
constexpr format_fault check_format(std::string_view descriptors,
                                    std::span<const item_kind> kinds) {
  format_detail::no_output sink;
  return format_detail::walker<format_detail::no_output>(descriptors, kinds, sink).run();
}

template <class... Items>
constexpr format_fault check_format_for(std::string_view descriptors) {
  constexpr std::array<item_kind, sizeof...(Items)> kinds{format_detail::kind_of<Items>()...};
  return check_format(descriptors, kinds);
}

// A descriptor list for items of the types Items, checked when the program is built.
template <class... Items>
class format_string {
 public:
  template <class Text>
    requires std::convertible_to<const Text&, std::string_view>
  consteval format_string(const Text& descriptors) : text_(descriptors) {
    format_detail::fail_the_build(check_format_for<Items...>(text_));
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// The descriptors of items of these types, as the parameter of a call that takes the items.
template <class... Items>
using checked_format = format_string<std::type_identity_t<Items>...>;

template <class... Items>
std::array<format_item, sizeof...(Items)> format_items(const Items&... items) {
  return {format_detail::to_item(items)...};
}

// Formats items with a descriptor list: hands each record (its text, carriage control first)
// to emit, using work as the buffer. Throws std::invalid_argument naming the fault for a list
// check_format refuses, which a checked list never is.
void format_each_record(std::string_view descriptors, std::span<const format_item> items,
                        std::string& work, const std::function<void(std::string_view)>& emit);

// The records of a checked list, such as format_records("(A, I3)", text, number): one text per
// record, carriage control first. "/" ends a record; output stops at the first data descriptor
// left without an item.
template <class... Items>
std::vector<std::string> format_records(checked_format<Items...> descriptors,
                                        const Items&... items);

// The same for a list known only when the program runs (tests of the formatter): throws
// std::invalid_argument for a list check_format refuses.
std::vector<std::string> format_records_at_run_time(std::string_view descriptors,
                                                    std::span<const format_item> items);

template <class... Items>
std::vector<std::string> format_records(checked_format<Items...> descriptors,
                                        const Items&... items) {
  return format_records_at_run_time(descriptors.text(), format_items(items...));
}

// Appends a list-directed record: a blank, then the items separated by one blank, integers in
// their shortest form, reals in a short general form.
void append_list_directed(std::string& out, std::initializer_list<format_item> items);

// The text of a list-directed record.
std::string list_directed(std::initializer_list<format_item> items);

// Appends value in the edit descriptor Fw.d: the exact binary value rounded to d decimals, a tie
// going away from zero; a value below 1 drops its leading zero when the field is too narrow for
// it; past that the field is w asterisks. A negative value keeps its minus sign in the width.
void append_fixed(std::string& out, double value, int width, int decimals);

// The float nearest to numerator / denominator (ties to even), without the double rounding of
// a division in double followed by a conversion to float. Exact for |denominator| < 2^37.
float nearest_float_quotient(int64_t numerator, int64_t denominator);

}  // namespace zabrel
