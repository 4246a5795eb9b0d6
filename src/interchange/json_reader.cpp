#include "interchange/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace plovik {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

std::string_view container_name(int bracket) { return bracket == '[' ? "sequence" : "map"; }

// "invalid type" for an array or object that is not consumed.
std::string invalid_container_message(int bracket, std::string_view expected) {
  std::string m = "invalid type: ";
  m += container_name(bracket);
  m += ", expected ";
  m += expected;
  return m;
}

// The decimal exponent of a number's first significant digit, saturated; only
// its sign matters (it tells overflow from underflow).
long long decimal_magnitude(std::string_view num) {
  std::size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  long long int_digits = 0;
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
    for (; i < num.size(); ++i) {
      if (exp < 1'000'000'000'000LL) exp = exp * 10 + (num[i] - '0');
    }
    if (neg) exp = -exp;
  }
  if (first_nonzero == std::numeric_limits<long long>::min()) return std::numeric_limits<long long>::min();
  return int_digits - 1 - first_nonzero + exp;
}

void append_rendered_text(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
}

}  // namespace

// ---- HostJsonError, BufferedValue ----

std::string HostJsonError::written() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool BufferedValue::operator==(const BufferedValue& other) const { return value == other.value; }

HostJsonError host_json_error(std::string message) { return HostJsonError{std::move(message), 0, 0}; }

// ---- HostJsonReader ----

void HostJsonReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

int HostJsonReader::peek_significant() {
  skip_whitespace();
  return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]);
}

HostJsonError HostJsonReader::error_at(std::string message, std::size_t p) const {
  p = std::min(p, text_.size());
  std::string_view head = text_.substr(0, p);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  std::size_t last_lf = head.rfind('\n');
  std::size_t column = last_lf == std::string_view::npos ? p : p - (last_lf + 1);
  return HostJsonError{std::move(message), line, column};
}

HostJsonError HostJsonReader::syntax_error(std::string message) const {
  return error_at(std::move(message), at_end() ? text_.size() : pos_ + 1);
}

HostJsonError HostJsonReader::place(HostJsonError error) const {
  if (error.has_position()) return error;
  return error_here(std::move(error.message));
}

HostJsonStatus HostJsonReader::enter_nested() {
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
  if (HostJsonStatus s = expect_colon()) return std::move(*s);
  return key;
}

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
      if (u != 0 && u <= kMinMagnitude) {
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
  if (ec == std::errc::result_out_of_range) {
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

// ---- Renderings and messages ----

std::string render_float(double x) {
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci: [-]d[.ddd]e(+|-)dd
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_at; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exp = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  double mag = std::fabs(x);
  if (mag >= 1e-5 && mag < 1e16) {
    if (exp >= 0) {
      std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

std::string render_unexpected(const BufferedValue& value) {
  struct Visit {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::uint64_t u) const { return "integer `" + std::to_string(u) + "`"; }
    std::string operator()(std::int64_t i) const { return "integer `" + std::to_string(i) + "`"; }
    std::string operator()(double d) const { return "floating point `" + render_float(d) + "`"; }
    std::string operator()(const std::string& s) const {
      std::string out = "string \"";
      append_rendered_text(out, s);
      out.push_back('"');
      return out;
    }
    std::string operator()(const BufferedValue::Array&) const { return "sequence"; }
    std::string operator()(const BufferedValue::Object&) const { return "map"; }
  };
  return std::visit(Visit{}, value.value);
}

std::string render_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 2) {
    out = "`";
    out += names[0];
    out += "` or `";
    out += names[1];
    out += "`";
    return out;
  }
  if (names.size() == 1) {
    out = "`";
    out += names[0];
    out += "`";
    return out;
  }
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

std::string invalid_type_message(const BufferedValue& value, std::string_view expected) {
  return "invalid type: " + render_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value_message(const BufferedValue& value, std::string_view expected) {
  return "invalid value: " + render_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(name) + "`, expected " + render_names(names);
}

std::string missing_field_message(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field_message(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string host_json_detail::with_element_count(std::string_view expecting, std::size_t fields) {
  return std::string(expecting) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string tagged_enum_expecting(std::string_view type_name) {
  return "internally tagged enum " + std::string(type_name);
}

// ---- Field types from buffered values ----

HostJsonResult<std::string> read_text(BufferedValue&& value) {
  if (auto* s = std::get_if<std::string>(&value.value)) return std::move(*s);
  return host_json_error(invalid_type_message(value, "a string"));
}

HostJsonResult<std::optional<std::string>> read_optional_text(BufferedValue&& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_text(std::move(value));
  if (!text.ok()) return std::move(text).error();
  return std::optional<std::string>{std::move(text).value()};
}

HostJsonResult<std::vector<std::string>> read_text_list(BufferedValue&& value) {
  auto* items = std::get_if<BufferedValue::Array>(&value.value);
  if (!items) return host_json_error(invalid_type_message(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(items->size());
  for (BufferedValue& item : *items) {
    auto* s = std::get_if<std::string>(&item.value);
    if (!s) return host_json_error(invalid_type_message(item, "a string"));
    out.push_back(std::move(*s));
  }
  return out;
}

namespace {

template <class T>
HostJsonResult<T> read_unsigned(const BufferedValue& value, std::string_view name) {
  if (auto* u = std::get_if<std::uint64_t>(&value.value)) {
    if (*u <= std::numeric_limits<T>::max()) return static_cast<T>(*u);
    return host_json_error(invalid_value_message(value, name));
  }
  if (std::holds_alternative<std::int64_t>(value.value)) return host_json_error(invalid_value_message(value, name));
  return host_json_error(invalid_type_message(value, name));
}

}  // namespace

HostJsonResult<std::uint16_t> read_u16(const BufferedValue& value) {
  return read_unsigned<std::uint16_t>(value, "u16");
}
HostJsonResult<std::uint32_t> read_u32(const BufferedValue& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}
HostJsonResult<std::uint64_t> read_u64(const BufferedValue& value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}

HostJsonResult<std::size_t> read_name_enum(const BufferedValue& value, std::span<const std::string_view> names) {
  auto find = [&](std::string_view name) -> HostJsonResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return host_json_error(unknown_variant_message(name, names));
  };
  if (auto* s = std::get_if<std::string>(&value.value)) return find(*s);
  auto* entries = std::get_if<BufferedValue::Object>(&value.value);
  if (!entries) return host_json_error(invalid_type_message(value, "string or map"));
  if (entries->size() != 1) return host_json_error(invalid_value_message(value, "map with a single key"));
  const BufferedMember& only = entries->front();
  auto index = find(only.key);
  if (!index.ok()) return index;
  auto* inner = std::get_if<BufferedValue::Object>(&only.value.value);
  if (!only.value.is_null() && !(inner && inner->empty())) {
    return host_json_error(invalid_type_message(only.value, "unit"));
  }
  return index;
}

// ---- Field types in place ----

namespace {

// Reads a value for a field whose rule wants a scalar: an array or object is
// not consumed and fails with its kind; a scalar is consumed.
HostJsonResult<BufferedValue> read_scalar_for(HostJsonReader& in, std::string_view expected) {
  int c = in.peek_significant();
  if (c == '[' || c == '{') return in.error_here(invalid_container_message(c, expected));
  return in.read_value();
}

template <class T, class Rule>
HostJsonResult<T> read_in_place(HostJsonReader& in, std::string_view expected, Rule rule) {
  auto v = read_scalar_for(in, expected);
  if (!v.ok()) return std::move(v).error();
  auto r = rule(std::move(v).value());
  if (!r.ok()) return in.place(std::move(r).error());
  return r;
}

}  // namespace

HostJsonResult<std::string> read_text_in_place(HostJsonReader& in) {
  return read_in_place<std::string>(in, "a string", [](BufferedValue&& v) { return read_text(std::move(v)); });
}

HostJsonResult<std::optional<std::string>> read_optional_text_in_place(HostJsonReader& in) {
  return read_in_place<std::optional<std::string>>(
      in, "a string", [](BufferedValue&& v) { return read_optional_text(std::move(v)); });
}

HostJsonResult<std::uint64_t> read_u64_in_place(HostJsonReader& in) {
  return read_in_place<std::uint64_t>(in, "u64", [](BufferedValue&& v) { return read_u64(v); });
}

HostJsonResult<std::vector<std::string>> read_text_list_in_place(HostJsonReader& in) {
  int c = in.peek_significant();
  if (c != '[') {
    return read_in_place<std::vector<std::string>>(
        in, "a sequence", [](BufferedValue&& v) { return read_text_list(std::move(v)); });
  }
  if (HostJsonStatus s = in.enter_nested()) return std::move(*s);
  std::vector<std::string> out;
  for (bool first = true;; first = false) {
    auto more = in.next_array_element(first);
    if (!more.ok()) return std::move(more).error();
    if (!more.value()) break;
    auto item = read_text_in_place(in);
    if (!item.ok()) return std::move(item).error();
    out.push_back(std::move(item).value());
  }
  return out;
}

// ---- Tagged unions ----

namespace {

HostJsonResult<std::size_t> match_tag(std::string_view tag, const TaggedUnionSchema& schema) {
  for (std::size_t i = 0; i < schema.tags.size(); ++i) {
    if (schema.tags[i] == tag) return i;
  }
  return host_json_error(unknown_variant_message(tag, schema.tags));
}

// Reads the tag in place: a string matched at once; any other value fails
// ("variant identifier"), an array or object without being consumed.
HostJsonResult<std::size_t> read_tag_in_place(HostJsonReader& in, const TaggedUnionSchema& schema) {
  auto v = read_scalar_for(in, "variant identifier");
  if (!v.ok()) return std::move(v).error();
  auto* s = std::get_if<std::string>(&v.value().value);
  if (!s) return in.error_here(invalid_type_message(v.value(), "variant identifier"));
  auto index = match_tag(*s, schema);
  if (!index.ok()) return in.place(std::move(index).error());
  return index;
}

HostJsonResult<std::size_t> read_tag_buffered(const BufferedValue& v, const TaggedUnionSchema& schema,
                                              bool accept_index) {
  if (auto* s = std::get_if<std::string>(&v.value)) return match_tag(*s, schema);
  if (accept_index) {
    if (auto* u = std::get_if<std::uint64_t>(&v.value)) {
      if (*u < schema.tags.size()) return static_cast<std::size_t>(*u);
      return host_json_error(
          invalid_value_message(v, "variant index 0 <= i < " + std::to_string(schema.tags.size())));
    }
  }
  return host_json_error(invalid_type_message(v, "variant identifier"));
}

}  // namespace

HostJsonResult<TaggedContent> read_tag_phase(HostJsonReader& in, const TaggedUnionSchema& schema) {
  int c = in.peek_significant();
  if (c == '{') {
    if (HostJsonStatus s = in.enter_nested()) return std::move(*s);
    std::optional<std::size_t> variant;
    BufferedValue::Object rest;
    auto on_key = [&](const std::string& key) -> HostJsonStatus {
      if (key == schema.tag_key && variant) return in.error_here(duplicate_field_message(schema.tag_key));
      return std::nullopt;
    };
    for (bool first = true;; first = false) {
      auto key = in.next_object_key(first, on_key);
      if (!key.ok()) return std::move(key).error();
      if (!key.value()) break;
      if (*key.value() == schema.tag_key) {
        auto index = read_tag_in_place(in, schema);
        if (!index.ok()) return std::move(index).error();
        variant = index.value();
        continue;
      }
      BufferedMember& m = rest.emplace_back();
      m.key = std::move(*key.value());
      auto v = in.read_value();
      if (!v.ok()) return std::move(v).error();
      m.value = std::move(v).value();
    }
    if (!variant) return in.error_here(missing_field_message(schema.tag_key));
    return TaggedContent{*variant, BufferedValue{std::move(rest)}};
  }
  if (c == '[') {
    if (HostJsonStatus s = in.enter_nested()) return std::move(*s);
    auto any = in.next_array_element(true);
    if (!any.ok()) return std::move(any).error();
    if (!any.value()) return in.error_here(missing_field_message(schema.tag_key));
    auto index = read_tag_in_place(in, schema);
    if (!index.ok()) return std::move(index).error();
    BufferedValue::Array rest;
    for (;;) {
      auto more = in.next_array_element(false);
      if (!more.ok()) return std::move(more).error();
      if (!more.value()) break;
      auto v = in.read_value();
      if (!v.ok()) return std::move(v).error();
      rest.push_back(std::move(v).value());
    }
    return TaggedContent{index.value(), BufferedValue{std::move(rest)}};
  }
  auto v = in.read_value();  // a scalar here: syntax errors come first
  if (!v.ok()) return std::move(v).error();
  return in.error_here(invalid_type_message(v.value(), tagged_enum_expecting(schema.type_name)));
}

HostJsonResult<TaggedContent> read_tag_phase_buffered(BufferedValue&& value, const TaggedUnionSchema& schema,
                                                      bool accept_index) {
  if (auto* entries = std::get_if<BufferedValue::Object>(&value.value)) {
    std::optional<std::size_t> variant;
    BufferedValue::Object rest;
    rest.reserve(entries->size());
    for (BufferedMember& m : *entries) {
      if (m.key != schema.tag_key) {
        rest.push_back(std::move(m));
        continue;
      }
      if (variant) return host_json_error(duplicate_field_message(schema.tag_key));
      auto index = read_tag_buffered(m.value, schema, accept_index);
      if (!index.ok()) return std::move(index).error();
      variant = index.value();
    }
    if (!variant) return host_json_error(missing_field_message(schema.tag_key));
    return TaggedContent{*variant, BufferedValue{std::move(rest)}};
  }
  if (auto* elements = std::get_if<BufferedValue::Array>(&value.value)) {
    if (elements->empty()) return host_json_error(missing_field_message(schema.tag_key));
    auto index = read_tag_buffered(elements->front(), schema, accept_index);
    if (!index.ok()) return std::move(index).error();
    BufferedValue::Array rest(std::make_move_iterator(elements->begin() + 1),
                              std::make_move_iterator(elements->end()));
    return TaggedContent{index.value(), BufferedValue{std::move(rest)}};
  }
  return host_json_error(invalid_type_message(value, tagged_enum_expecting(schema.type_name)));
}

}  // namespace plovik
