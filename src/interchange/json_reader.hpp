#pragma once

// The reading rules shared by every reader of JSON that the host hands us
// (commands, credentials, voice signals, the whole config). The messages and
// positions reach users inside ValueError texts, so they are part of the
// interface: see the notes beside each function.
//
// Shapes: a tagged union is read in two phases. The tag phase runs in place
// over the text: the tag is matched the moment it is read and every other
// entry (object form) or element (array form) is buffered whole. The field
// phase then reads the chosen variant's fields from those buffered values and
// its failures carry no position of their own.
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

// ---- Renderings and messages ----

// How an offending value is named in "invalid type" and "invalid value":
// null, boolean `true`, integer `5`, floating point `1.5`, string "a", sequence, map.
std::string render_unexpected(const BufferedValue& value);
// A double written the shortest way that reads back the same (3.0, -0.0, 1e+16, 1.5e-7).
std::string render_float(double x);
// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string render_names(std::span<const std::string_view> names);

std::string invalid_type_message(const BufferedValue& value, std::string_view expected);
std::string invalid_value_message(const BufferedValue& value, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);
// "{M} elements in sequence", or "1 element in sequence".
std::string elements_in_sequence(std::size_t count);
// An error without position.
HostJsonError host_json_error(std::string message);

// ---- Field types, read from buffered values (no positions) ----

HostJsonResult<std::string> read_text(BufferedValue&& value);
// Null gives nullopt.
HostJsonResult<std::optional<std::string>> read_optional_text(BufferedValue&& value);
HostJsonResult<std::vector<std::string>> read_text_list(BufferedValue&& value);
HostJsonResult<std::uint16_t> read_u16(const BufferedValue& value);
HostJsonResult<std::uint32_t> read_u32(const BufferedValue& value);
HostJsonResult<std::uint64_t> read_u64(const BufferedValue& value);
// A name enumeration: a string naming a variant, or an object with exactly one
// entry whose key names one and whose value is null or {}. Gives the index in names.
HostJsonResult<std::size_t> read_name_enum(const BufferedValue& value, std::span<const std::string_view> names);

// ---- Field types, read in place (failures positioned) ----

HostJsonResult<std::string> read_text_in_place(HostJsonReader& in);
HostJsonResult<std::optional<std::string>> read_optional_text_in_place(HostJsonReader& in);
HostJsonResult<std::vector<std::string>> read_text_list_in_place(HostJsonReader& in);
HostJsonResult<std::uint64_t> read_u64_in_place(HostJsonReader& in);

// ---- Tagged unions ----

struct TaggedUnionSchema {
  std::string_view type_name;                  // "Command"
  std::string_view tag_key;                    // "type"
  std::span<const std::string_view> tags;      // in declared order
};

// "internally tagged enum {type_name}"
std::string tagged_enum_expecting(std::string_view type_name);

// The outcome of the tag phase: the chosen variant, and the rest of the value
// as a buffered Object (object form, tag removed) or Array (the elements after
// the tag).
struct TaggedContent {
  std::size_t variant = 0;
  BufferedValue rest;
};

// The tag phase in place, after leading white space. Failures are positioned.
HostJsonResult<TaggedContent> read_tag_phase(HostJsonReader& in, const TaggedUnionSchema& schema);
// The tag phase over a buffered value (a union nested as a field). With
// accept_index, a non-negative integer tag selects the variant by number
// ("invalid value: integer `{}`, expected variant index 0 <= i < {N}" past
// the end). Failures carry no position.
HostJsonResult<TaggedContent> read_tag_phase_buffered(BufferedValue&& value, const TaggedUnionSchema& schema,
                                                      bool accept_index);

// ---- Records ----

struct FieldSchema {
  std::string_view name;
  bool required = true;
};

// Reads a record's fields from a buffered Object or Array: object entries in
// text order (unknown keys skipped, a repeated field fails at once), then the
// first missing required field; array elements in declared order (null makes
// an optional field absent), then the count. `expecting` is "struct variant
// Command::Join" or "struct ChunkMeta"; any other kind fails with
// "invalid type: {}, expected {expecting}". For every field given (optional
// ones given null included), read_field(index, BufferedValue&&) is called and
// gives a HostJsonStatus. Fields not given are left as the caller
// initialised them.
template <class ReadField>
HostJsonStatus read_record(BufferedValue&& value, std::string_view expecting, std::span<const FieldSchema> fields,
                           ReadField&& read_field);

// ---- Implementation of the templates ----

namespace host_json_detail {
std::string with_element_count(std::string_view expecting, std::size_t fields);
}

template <class OnKey>
HostJsonResult<std::optional<std::string>> HostJsonReader::next_object_key(bool first, OnKey&& on_key) {
  auto key = read_object_key(first);
  if (!key.ok() || !key.value()) return key;
  if (HostJsonStatus s = on_key(*key.value())) return std::move(*s);
  if (HostJsonStatus s = expect_colon()) return std::move(*s);
  return key;
}

template <class ReadField>
HostJsonStatus read_record(BufferedValue&& value, std::string_view expecting, std::span<const FieldSchema> fields,
                           ReadField&& read_field) {
  if (auto* entries = std::get_if<BufferedValue::Object>(&value.value)) {
    std::vector<bool> seen(fields.size(), false);
    for (BufferedMember& entry : *entries) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != entry.key) ++i;
      if (i == fields.size()) continue;
      if (seen[i]) return host_json_error(duplicate_field_message(fields[i].name));
      seen[i] = true;
      if (HostJsonStatus s = read_field(i, std::move(entry.value))) return s;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) return host_json_error(missing_field_message(fields[i].name));
    }
    return std::nullopt;
  }
  if (auto* elements = std::get_if<BufferedValue::Array>(&value.value)) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i == elements->size()) {
        return host_json_error(
            invalid_length_message(i, host_json_detail::with_element_count(expecting, fields.size())));
      }
      if (HostJsonStatus s = read_field(i, std::move((*elements)[i]))) return s;
    }
    if (elements->size() > fields.size()) {
      return host_json_error(invalid_length_message(elements->size(), elements_in_sequence(fields.size())));
    }
    return std::nullopt;
  }
  return host_json_error(invalid_type_message(value, expecting));
}

}  // namespace plovik
