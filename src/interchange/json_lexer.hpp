#pragma once

// The syntax layer of host JSON: positioned errors, the result type, buffered
// values and the in-place reader with its nesting budget. The shapes, field
// rules and messages built on it are in json_reader.hpp.
//
// Decisions where the rules leave a choice:
// - A leading "+" on a number fails with "expected value" at the "+".
// - "number out of range" sits at the column of the number's last digit.
// - A high surrogate escape that is not followed by another \u escape fails
//   with "unexpected end of hex escape" at the byte right after the high
//   escape; "lone leading surrogate in hex escape" sits at the last hex digit
//   of the offending escape.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace plovik {

// A failure of a host JSON reader. line 0 means the failure has no position.
struct HostJsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message alone, or followed by " at line {} column {}".
  std::string written() const;
  bool operator==(const HostJsonError&) const = default;
};

// Either a value or one HostJsonError.
template <class T>
class HostJsonResult {
 public:
  HostJsonResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  HostJsonResult(HostJsonError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  HostJsonError& error() & { return std::get<1>(v_); }
  const HostJsonError& error() const& { return std::get<1>(v_); }
  HostJsonError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, HostJsonError> v_;
};

// nullopt on success.
using HostJsonStatus = std::optional<HostJsonError>;

struct BufferedMember;

// A JSON value held whole while a tagged union is read.
struct BufferedValue {
  using Array = std::vector<BufferedValue>;
  using Object = std::vector<BufferedMember>;  // text order, duplicates kept
  // null, boolean, unsigned integer, negative integer, float, text, array, object
  using Value = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  Value value;

  bool is_null() const { return value.index() == 0; }
  bool operator==(const BufferedValue&) const;
};

struct BufferedMember {
  std::string key;
  BufferedValue value;
  bool operator==(const BufferedMember&) const = default;
};

// Number of nesting levels one text may use; the bracket that would take the
// last one fails, so 127 levels are read.
inline constexpr unsigned kHostJsonNestingBudget = 128;

// The in-place reader over one text: a read position and the nesting budget.
// Every syntax failure is placed at the offending byte (its own 1-based
// column), or at the end of the text when it ends too early.
class HostJsonReader {
 public:
  explicit HostJsonReader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  // Bytes consumed so far.
  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Skips space, tab, LF and CR.
  void skip_whitespace();
  // Skips white space and gives the next byte without consuming it, or -1 at the end.
  int peek_significant();
  void advance(std::size_t n = 1) { pos_ += n; }

  // A failure placed at byte count p.
  HostJsonError error_at(std::string message, std::size_t p) const;
  // A failure placed after what has been consumed (value failures).
  HostJsonError error_here(std::string message) const { return error_at(std::move(message), pos_); }
  // A syntax failure at the current byte, or at the end of the text.
  HostJsonError syntax_error(std::string message) const;
  // Gives the position to a failure that has none.
  HostJsonError place(HostJsonError error) const;

  // At "[" or "{": takes one nesting level and consumes the bracket.
  HostJsonStatus enter_nested();
  // Gives the level back once the matching bracket is consumed.
  void leave_nested() { ++budget_; }

  // Object stepping, for records read in place. After enter_nested() at "{",
  // call next_object_key with first=true, then after each entry's value with
  // first=false. Gives the key (consuming it and the ":" after it, with white
  // space on both sides), or nullopt at "}" (consumed, level given back).
  HostJsonResult<std::optional<std::string>> next_object_key(bool first);
  // The same with a hook between the key and its ":", where a duplicate key
  // must be reported at the key's closing quotation mark: on_key gets the key
  // and may fail.
  template <class OnKey>
  HostJsonResult<std::optional<std::string>> next_object_key(bool first, OnKey&& on_key);
  // Array stepping, after enter_nested() at "[": true when an element starts
  // at the current byte (white space and "," consumed), false at "]"
  // (consumed, level given back).
  HostJsonResult<bool> next_array_element(bool first);

  // At '"': reads a string.
  HostJsonResult<std::string> read_string();
  // Reads any value, buffered, counting the nesting budget.
  HostJsonResult<BufferedValue> read_value();
  // Reads and discards any value (it must still be well-formed).
  HostJsonStatus skip_value();
  // After the value: only white space may follow, else "trailing characters".
  HostJsonStatus expect_end();

 private:
  HostJsonStatus parse_value(BufferedValue* out);
  HostJsonStatus parse_number(BufferedValue* out);
  HostJsonStatus parse_literal(std::string_view word, BufferedValue* out, BufferedValue::Value v);
  HostJsonStatus parse_string(std::string* out);
  // Up to and including the key's closing quotation mark, or the "}".
  HostJsonResult<std::optional<std::string>> read_object_key(bool first);
  HostJsonStatus expect_colon();

  std::string_view text_;
  std::size_t pos_ = 0;
  unsigned budget_ = kHostJsonNestingBudget;
};

// An error without position.
HostJsonError host_json_error(std::string message);

template <class OnKey>
HostJsonResult<std::optional<std::string>> HostJsonReader::next_object_key(bool first, OnKey&& on_key) {
  auto key = read_object_key(first);
  if (!key.ok() || !key.value()) return key;
  if (HostJsonStatus s = on_key(*key.value())) return std::move(*s);
  if (HostJsonStatus s = expect_colon()) return std::move(*s);
  return key;
}

}  // namespace plovik
