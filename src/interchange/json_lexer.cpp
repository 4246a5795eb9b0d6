/*
 * Reads JSON from a text held as a string_view, moving a byte cursor through it. parse_value
 * recurses through arrays and objects and builds a BufferedValue when given somewhere to put it;
 * given null, it only checks the syntax. Nesting is limited by budget_, which enter_nested lowers
 * before each array or object. Strings are unescaped to UTF-8. Integers that fit become uint64 or
 * int64, and every other number becomes a double. Each error carries a line and column, counted
 * from the start of the text up to where it was found.
 */
#include "interchange/json_lexer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace plovik {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, which hex4 reports as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point in 1 to 4 bytes. For example, 0xE9 becomes 0xC3 (0xC0 | 233>>6) and then
// 0xA9 (0x80 | 233&0x3F). parse_string only passes non-surrogate values up to 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The decimal exponent of a number's first significant digit, saturated; only
// its sign matters (it tells overflow from underflow).
long long decimal_magnitude(std::string_view num) {
  // Given "0.005": int_digits is 1 and the first nonzero digit is at index 3, so the result is
  // 1-1-3+0 = -3. Given "12e3": 2-1-0+3 = 4.
  std::size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  long long int_digits = 0;
  // The lowest value marks that no nonzero digit has been seen; a number with none is zero, and
  // zero counts as underflow.
  long long first_nonzero = std::numeric_limits<long long>::min();
  long long index = 0;  // digits seen, integer part first
  bool in_fraction = false;
  for (; i < num.size(); ++i) {
    char c = num[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (!is_digit(c)) break;
    if (!in_fraction) ++int_digits;
    if (c != '0' && first_nonzero == std::numeric_limits<long long>::min()) first_nonzero = index;
    ++index;
  }
  long long exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) neg = num[i++] == '-';
    // parse_number has already checked the text, so only digits are left here; once exp passes
    // 10^12 further digits are dropped, which keeps a huge exponent from overflowing while it
    // keeps its sign.
    for (; i < num.size(); ++i) {
      if (exp < 1'000'000'000'000LL) exp = exp * 10 + (num[i] - '0');
    }
    if (neg) exp = -exp;
  }
  if (first_nonzero == std::numeric_limits<long long>::min()) return std::numeric_limits<long long>::min();
  return int_digits - 1 - first_nonzero + exp;
}

}  // namespace

// ---- HostJsonError, BufferedValue ----

std::string HostJsonError::written() const {
  // An error with no position is written as its bare message.
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Equality compares only the held value.
bool BufferedValue::operator==(const BufferedValue& other) const { return value == other.value; }

// Line and column 0: an error not tied to a reader's text; place() gives one a position later.
HostJsonError host_json_error(std::string message) { return HostJsonError{std::move(message), 0, 0}; }

// ---- HostJsonReader ----

void HostJsonReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    // Only the four JSON white space bytes are skipped.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

int HostJsonReader::peek_significant() {
  skip_whitespace();
  // The byte is returned as unsigned so that bytes from 0x80 up stay non-negative and -1 means
  // only the end of the text.
  return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]);
}

HostJsonError HostJsonReader::error_at(std::string message, std::size_t p) const {
  // p may be one past the last character, as syntax_error passes it; the clamp keeps substr inside
  // the text.
  p = std::min(p, text_.size());
  std::string_view head = text_.substr(0, p);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  std::size_t last_lf = head.rfind('\n');
  std::size_t column = last_lf == std::string_view::npos ? p : p - (last_lf + 1);
  return HostJsonError{std::move(message), line, column};
}

HostJsonError HostJsonReader::syntax_error(std::string message) const {
  // pos_+1 makes the column that of the offending character counted from 1; at the end it points
  // just past the last character.
  return error_at(std::move(message), at_end() ? text_.size() : pos_ + 1);
}

HostJsonError HostJsonReader::place(HostJsonError error) const {
  if (error.has_position()) return error;
  return error_here(std::move(error.message));
}

HostJsonStatus HostJsonReader::enter_nested() {
  // The check comes before the bracket is consumed, so the error names the bracket; with budget_
  // at 2 one more level may open, at 1 none.
  if (budget_ <= 1) return syntax_error("recursion limit exceeded");
  --budget_;
  ++pos_;
  return std::nullopt;
}

HostJsonStatus HostJsonReader::expect_colon() {
  int c = peek_significant();
  if (c < 0) return syntax_error("EOF while parsing an object");
  if (c != ':') return syntax_error("expected `:`");
  ++pos_;
  return std::nullopt;
}

// first is true right after "{", where no comma may come. An empty optional means "}" was consumed
// and the nesting left.
HostJsonResult<std::optional<std::string>> HostJsonReader::read_object_key(bool first) {
  int c = peek_significant();
  if (c < 0) return syntax_error("EOF while parsing an object");
  if (c == '}') {
    ++pos_;
    leave_nested();
    return std::optional<std::string>{};
  }
  if (!first) {
    if (c != ',') return syntax_error("expected `,` or `}`");
    ++pos_;
    c = peek_significant();
    if (c < 0) return syntax_error("EOF while parsing a value");
    // A comma followed by "}" is reported as a trailing comma, not as a missing key.
    if (c == '}') return syntax_error("trailing comma");
  }
  if (c != '"') return syntax_error("key must be a string");
  std::string key;
  if (HostJsonStatus s = parse_string(&key)) return std::move(*s);
  return std::optional<std::string>{std::move(key)};
}

HostJsonResult<std::optional<std::string>> HostJsonReader::next_object_key(bool first) {
  auto key = read_object_key(first);
  if (!key.ok() || !key.value()) return key;
  // The colon is expected only after a real key, never after "}".
  if (HostJsonStatus s = expect_colon()) return std::move(*s);
  return key;
}

// true means an element starts at the cursor, with its separator consumed; false means "]" was
// consumed and the nesting left.
HostJsonResult<bool> HostJsonReader::next_array_element(bool first) {
  int c = peek_significant();
  if (c < 0) return syntax_error("EOF while parsing a list");
  if (c == ']') {
    ++pos_;
    leave_nested();
    return false;
  }
  if (!first) {
    if (c != ',') return syntax_error("expected `,` or `]`");
    ++pos_;
    c = peek_significant();
    if (c < 0) return syntax_error("EOF while parsing a value");
    if (c == ']') return syntax_error("trailing comma");
  }
  return true;
}

HostJsonResult<std::string> HostJsonReader::read_string() {
  std::string s;
  if (HostJsonStatus e = parse_string(&s)) return std::move(*e);
  return s;
}

HostJsonResult<BufferedValue> HostJsonReader::read_value() {
  BufferedValue v;
  if (HostJsonStatus e = parse_value(&v)) return std::move(*e);
  return v;
}

// With no target, the value is checked and passed over, and strings are not copied.
HostJsonStatus HostJsonReader::skip_value() { return parse_value(nullptr); }

HostJsonStatus HostJsonReader::expect_end() {
  if (peek_significant() >= 0) return syntax_error("trailing characters");
  return std::nullopt;
}

// Depth is bounded by the nesting budget.
HostJsonStatus HostJsonReader::parse_value(BufferedValue* out) {
  int c = peek_significant();
  if (c < 0) return syntax_error("EOF while parsing a value");
  switch (c) {
    case '[': {
      if (HostJsonStatus s = enter_nested()) return s;
      BufferedValue::Array items;
      for (bool first = true;; first = false) {
        auto more = next_array_element(first);
        if (!more.ok()) return std::move(more).error();
        if (!more.value()) break;
        BufferedValue* slot = nullptr;
        // The slot is filled before the next emplace_back can move the vector, so its pointer is
        // still valid. If an element fails, the local items are dropped and out is left as it was.
        if (out) slot = &items.emplace_back();
        if (HostJsonStatus s = parse_value(slot)) return s;
      }
      if (out) out->value = std::move(items);
      return std::nullopt;
    }
    case '{': {
      if (HostJsonStatus s = enter_nested()) return s;
      BufferedValue::Object entries;
      for (bool first = true;; first = false) {
        auto key = next_object_key(first);
        if (!key.ok()) return std::move(key).error();
        if (!key.value()) break;
        BufferedValue* slot = nullptr;
        if (out) {
          // The key is moved in before the value is parsed, and the same rule for slots holds
          // here.
          BufferedMember& m = entries.emplace_back();
          m.key = std::move(*key.value());
          slot = &m.value;
        }
        if (HostJsonStatus s = parse_value(slot)) return s;
      }
      if (out) out->value = std::move(entries);
      return std::nullopt;
    }
    case '"': {
      if (!out) return parse_string(nullptr);
      std::string s;
      if (HostJsonStatus e = parse_string(&s)) return e;
      out->value = std::move(s);
      return std::nullopt;
    }
    // The switch has matched the first letter; parse_literal checks the rest.
    case 'n': return parse_literal("null", out, std::monostate{});
    case 't': return parse_literal("true", out, true);
    case 'f': return parse_literal("false", out, false);
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) return parse_number(out);
      return syntax_error("expected value");
  }
}

HostJsonStatus HostJsonReader::parse_literal(std::string_view word, BufferedValue* out, BufferedValue::Value v) {
  ++pos_;
  // Starts at 1 because the first letter has already been matched.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (at_end()) return syntax_error("EOF while parsing a value");
    if (text_[pos_] != word[i]) return syntax_error("expected ident");
    ++pos_;
  }
  if (out) out->value = std::move(v);
  return std::nullopt;
}

HostJsonStatus HostJsonReader::parse_number(BufferedValue* out) {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto digits = [&]() {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  };
  // Integer part.
  if (at_end()) return syntax_error("EOF while parsing a value");
  // A leading zero may not be followed by another digit, so "01" is an invalid number.
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return syntax_error("invalid number");
  } else if (is_digit(text_[pos_])) {
    digits();
  } else {
    return syntax_error("invalid number");
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (!at_end() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) return syntax_error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return syntax_error("invalid number");
    digits();
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return syntax_error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return syntax_error("invalid number");
    digits();
  }
  const std::string_view num = text_.substr(start, pos_ - start);

  if (!is_float) {
    // The integer digits without the sign; with no fraction or exponent, int_end equals pos_.
    std::string_view mag = text_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(mag.data(), mag.data() + mag.size(), u);
    (void)p;
    if (ec == std::errc{}) {
      if (!negative) {
        if (out) out->value = u;
        return std::nullopt;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // A negative magnitude fits in int64 from 1 up to 2^63; "-0" fails the u != 0 test and is
      // read as the double -0.0.
      if (u != 0 && u <= kMinMagnitude) {
        // 2^63 is handled on its own because negating it as int64 would overflow.
        std::int64_t v = u == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(u);
        if (out) out->value = v;
        return std::nullopt;
      }
    }
    // Every other integer ("-0" and those past the 64-bit ranges) is a float.
  }

  double d = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
  (void)p;
  // from_chars reports both overflow and underflow as out of range, and decimal_magnitude tells
  // them apart: "1e400" gives 400 and fails, "-1e-400" gives -400 and reads as -0.0.
  if (ec == std::errc::result_out_of_range) {
    // Passing pos_ makes the error's column that of the number's last character.
    if (decimal_magnitude(num) > 0) return error_at("number out of range", pos_);
    d = negative ? -0.0 : 0.0;  // underflow reads as zero
  } else if (ec != std::errc{} || !std::isfinite(d)) {
    return error_at("number out of range", pos_);
  }
  if (out) out->value = d;
  return std::nullopt;
}

HostJsonStatus HostJsonReader::parse_string(std::string* out) {
  ++pos_;  // the opening quotation mark
  auto eof = [&]() { return syntax_error("EOF while parsing a string"); };
  // Reads four hex digits at pos_.
  auto hex4 = [&](std::uint32_t& cp) -> HostJsonStatus {
    // Builds the value one digit at a time, so "00e9" gives 0xE9.
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return eof();
      int h = hex_value(text_[pos_]);
      if (h < 0) return syntax_error("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return std::nullopt;
  };
  for (;;) {
    const std::size_t run = pos_;
    while (!at_end()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      // A run stops at a quotation mark, a backslash or a control byte; other bytes, including
      // those from 0x80 up, are copied as they are.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (out) out->append(text_.data() + run, pos_ - run);
    if (at_end()) return eof();
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return std::nullopt;
    }
    // Only a control byte or a backslash can be left at this point.
    if (c != '\\') return syntax_error("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (at_end()) return eof();
    char e = text_[pos_];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return syntax_error("invalid escape");
    }
    ++pos_;
    if (e != 'u') {
      if (out) out->push_back(plain);
      continue;
    }
    std::uint32_t cp = 0;
    if (HostJsonStatus s = hex4(cp)) return s;
    // A low surrogate with no high surrogate before it is rejected here, and the error is placed
    // just after its four digits.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at("lone leading surrogate in hex escape", pos_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const std::size_t after_high = pos_;
      if (at_end()) return eof();
      if (text_[pos_] != '\\') return error_at("unexpected end of hex escape", after_high + 1);
      ++pos_;
      if (at_end()) return eof();
      if (text_[pos_] != 'u') return error_at("unexpected end of hex escape", after_high + 1);
      ++pos_;
      std::uint32_t low = 0;
      if (HostJsonStatus s = hex4(low)) return s;
      if (low < 0xDC00 || low > 0xDFFF) return error_at("lone leading surrogate in hex escape", pos_);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
  }
}

}  // namespace plovik
