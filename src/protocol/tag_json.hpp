#pragma once
// The small JSON value carried inside message tags (voice frames, bot
// information). Narrower than the host JSON: integers only, and objects keep
// their pairs in document order, duplicates included. Never share its string
// writer with the host JSON: the escaping differs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace plovik {

struct JsonValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Bool = bool;
  using Number = std::int64_t;
  using String = std::string;
  using Array = std::vector<JsonValue>;
  using Object = std::vector<std::pair<std::string, JsonValue>>;

  // Alternatives in this order: null, bool, number, string, array, object.
  std::variant<Null, Bool, Number, String, Array, Object> value;

  JsonValue() = default;
  JsonValue(Null v) : value(v) {}
  JsonValue(Bool v) : value(v) {}
  JsonValue(Number v) : value(v) {}
  JsonValue(int v) : value(Number{v}) {}
  JsonValue(String v) : value(std::move(v)) {}
  JsonValue(const char* v) : value(String(v)) {}
  JsonValue(Array v) : value(std::move(v)) {}
  JsonValue(Object v) : value(std::move(v)) {}

  bool operator==(const JsonValue&) const = default;
};

// Arrays and objects nested deeper than this are malformed, so no received
// line can exhaust the stack.
inline constexpr std::size_t kTagJsonMaxDepth = 128;

// The text being read and the byte position in it.
struct JsonReader {
  std::string_view text;
  std::size_t pos = 0;
};

// Reads one value after optional white space (space, TAB, LF, CR); the position
// then stands right after it. None for malformed input.
std::optional<JsonValue> json_read_value(JsonReader& reader);
// At an opening quotation mark.
std::optional<std::string> json_read_string(JsonReader& reader);
// Just after "\u": exactly four hex digits.
std::optional<std::uint16_t> json_read_hex4(JsonReader& reader);
// A whole document: white space, one value, white space, end of text.
std::optional<JsonValue> json_read_document(std::string_view text);

// Appends compact JSON (no white space anywhere).
void json_write_value(const JsonValue& value, std::string& out);
void json_write_string(std::string_view text, std::string& out);

// The first pair with exactly this key; later duplicates are never seen.
// Null when `value` is not an object or has no such key.
const JsonValue* json_object_find(const JsonValue& value, std::string_view key);

}  // namespace plovik
