#include "protocol/tag_json.hpp"

#include <algorithm>
#include <charconv>

#include "protocol/utf8.hpp"

namespace plovik {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(JsonReader& r) {
  while (r.pos < r.text.size() && is_space(r.text[r.pos])) ++r.pos;
}

bool at(const JsonReader& r, char c) { return r.pos < r.text.size() && r.text[r.pos] == c; }

bool read_literal(JsonReader& r, std::string_view word) {
  // substr stops at the end of the text, so a literal cut short there, such as "tru", compares
  // unequal and fails.
  if (r.text.substr(r.pos, word.size()) != word) return false;
  r.pos += word.size();
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> read_number(JsonReader& r) {
  const std::size_t start = r.pos;
  const bool negative = at(r, '-');
  if (negative) ++r.pos;
  const std::size_t digits = r.pos;
  while (r.pos < r.text.size() && is_digit(r.text[r.pos])) ++r.pos;
  // At least one digit is needed, so "-" alone or "-x" gives none.
  if (r.pos == digits) return std::nullopt;
  const std::size_t digits_end = r.pos;
  // The fraction and exponent are consumed and dropped, not applied.
  if (at(r, '.')) {
    ++r.pos;
    while (r.pos < r.text.size() && is_digit(r.text[r.pos])) ++r.pos;
  }
  if (at(r, 'e') || at(r, 'E')) {
    ++r.pos;
    if (at(r, '+') || at(r, '-')) ++r.pos;
    while (r.pos < r.text.size() && is_digit(r.text[r.pos])) ++r.pos;
  }
  std::int64_t value = 0;
  const char* first = r.text.data() + start;
  const char* last = r.text.data() + digits_end;
  // The conversion covers only the sign and the integer digits: "-12.5e3" reads as -12, and a
  // value beyond 64 bits gives none even though its text was consumed.
  const auto result = std::from_chars(first, last, value);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;  // outside 64 bits
  return value;
}

// One container being filled; objects hold the key of the value being read.
struct Frame {
  JsonValue container;
  std::string key;
  bool is_object;
};

// Reads `"key" :` and leaves the position at the value.
bool read_key(JsonReader& r, std::string& key) {
  skip_space(r);
  auto text = json_read_string(r);
  if (!text) return false;
  key = std::move(*text);
  skip_space(r);
  if (!at(r, ':')) return false;
  ++r.pos;
  return true;
}

}  // namespace

std::optional<std::uint16_t> json_read_hex4(JsonReader& reader) {
  // The min keeps the subtraction from wrapping when the position is already past the end.
  if (reader.text.size() - std::min(reader.pos, reader.text.size()) < 4) return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = reader.text[reader.pos + i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // For example "00e9" builds 0, 0, 14 and then 14 * 16 + 9 = 233.
    unit = static_cast<std::uint16_t>(unit * 16 + digit);
  }
  // The position moves only on success; a bad digit leaves it at the first of the four.
  reader.pos += 4;
  return unit;
}

std::optional<std::string> json_read_string(JsonReader& reader) {
  if (!at(reader, '"')) return std::nullopt;
  ++reader.pos;
  std::string out;
  const std::string_view text = reader.text;
  while (true) {
    // Copy the plain run up to the next quotation mark or backslash at once.
    std::size_t stop = reader.pos;
    while (stop < text.size() && text[stop] != '"' && text[stop] != '\\') ++stop;
    out.append(text.substr(reader.pos, stop - reader.pos));
    reader.pos = stop;
    if (stop == text.size()) return std::nullopt;
    if (text[stop] == '"') {
      ++reader.pos;
      return out;
    }
    // A backslash as the last byte has no escape letter to read.
    if (++reader.pos == text.size()) return std::nullopt;
    const char esc = text[reader.pos++];
    switch (esc) {
      case '"': case '/': case '\\': out += esc; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const auto unit = json_read_hex4(reader);
        if (!unit) return std::nullopt;
        char32_t cp = *unit;
        // A low surrogate with no high one before it is refused.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text.substr(reader.pos, 2) != "\\u") return std::nullopt;
          reader.pos += 2;
          const auto low = json_read_hex4(reader);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
}

std::optional<JsonValue> json_read_value(JsonReader& reader) {
  // Iterative, with an explicit stack bounded by kTagJsonMaxDepth, so the input
  // never controls the depth of the call stack.
  std::vector<Frame> stack;
  // Holds the most recently finished value while it is handed up to its container.
  JsonValue done;
  while (true) {
    // Read one value; containers that are not empty push a frame instead.
    skip_space(reader);
    if (reader.pos >= reader.text.size()) return std::nullopt;
    const char c = reader.text[reader.pos];
    bool have_value = true;
    switch (c) {
      case 'n':
        if (!read_literal(reader, "null")) return std::nullopt;
        done = JsonValue::Null{};
        break;
      case 't':
        if (!read_literal(reader, "true")) return std::nullopt;
        done = true;
        break;
      case 'f':
        if (!read_literal(reader, "false")) return std::nullopt;
        done = false;
        break;
      case '"': {
        auto text = json_read_string(reader);
        if (!text) return std::nullopt;
        done = std::move(*text);
        break;
      }
      case '[':
      case '{': {
        // Counts the container about to open, so at most 128 can be nested; empty ones count here
        // too, though they push no frame.
        if (stack.size() + 1 > kTagJsonMaxDepth) return std::nullopt;
        ++reader.pos;
        skip_space(reader);
        const bool is_object = c == '{';
        if (at(reader, is_object ? '}' : ']')) {
          ++reader.pos;
          done = is_object ? JsonValue(JsonValue::Object{}) : JsonValue(JsonValue::Array{});
          break;
        }
        Frame frame{is_object ? JsonValue(JsonValue::Object{}) : JsonValue(JsonValue::Array{}), {}, is_object};
        // An object's first key is read before its frame is pushed, so the next pass of the loop
        // reads that key's value.
        if (is_object && !read_key(reader, frame.key)) return std::nullopt;
        stack.push_back(std::move(frame));
        have_value = false;
        break;
      }
      default: {
        // Anything else is refused, including the "]" after a trailing comma in "[1,]".
        if (c != '-' && !is_digit(c)) return std::nullopt;
        const auto number = read_number(reader);
        if (!number) return std::nullopt;
        done = *number;
        break;
      }
    }
    if (!have_value) continue;

    // Hand the finished value to the enclosing containers, closing those that end here.
    while (true) {
      // The outermost value is done; any text after it is left for the caller to judge.
      if (stack.empty()) return done;
      Frame& top = stack.back();
      if (top.is_object) {
        // Pairs are appended in reading order, so duplicate keys are all kept.
        std::get<JsonValue::Object>(top.container.value).emplace_back(std::move(top.key), std::move(done));
      } else {
        std::get<JsonValue::Array>(top.container.value).push_back(std::move(done));
      }
      skip_space(reader);
      if (at(reader, ',')) {
        ++reader.pos;
        // After a comma in an object the next key is read here, so the outer loop again starts at
        // a value.
        if (top.is_object && !read_key(reader, top.key)) return std::nullopt;
        break;  // read the next element
      }
      if (at(reader, top.is_object ? '}' : ']')) {
        ++reader.pos;
        // The closed container is now the finished value and is handed to the frame below it, so
        // "[[1]]" closes both arrays within this loop.
        done = std::move(top.container);
        stack.pop_back();
        continue;
      }
      // Neither a comma nor the closing bracket follows the element, as in "[1 2]".
      return std::nullopt;
    }
  }
}

std::optional<JsonValue> json_read_document(std::string_view text) {
  JsonReader reader{text, 0};
  auto value = json_read_value(reader);
  if (!value) return std::nullopt;
  skip_space(reader);
  // Any text after the value other than white space makes the whole document malformed.
  if (reader.pos != text.size()) return std::nullopt;
  return value;
}

void json_write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void json_write_value(const JsonValue& value, std::string& out) {
  // Recursion follows the value's nesting, which the reader bounds for
  // received documents; values built in code are shallow.
  struct Writer {
    std::string& out;
    void operator()(const JsonValue::Null&) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t n) const {
      // Twenty-four bytes hold any 64-bit value, whose longest form, the minimum, has 20
      // characters.
      char buf[24];
      out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
    }
    void operator()(const std::string& s) const { json_write_string(s, out); }
    void operator()(const JsonValue::Array& items) const {
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        json_write_value(items[i], out);
      }
      out += ']';
    }
    void operator()(const JsonValue::Object& pairs) const {
      out += '{';
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ',';
        json_write_string(pairs[i].first, out);
        out += ':';
        json_write_value(pairs[i].second, out);
      }
      out += '}';
    }
  };
  std::visit(Writer{out}, value.value);
}

const JsonValue* json_object_find(const JsonValue& value, std::string_view key) {
  const auto* pairs = std::get_if<JsonValue::Object>(&value.value);
  if (!pairs) return nullptr;
  for (const auto& [k, v] : *pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace plovik
