/*
 * Turns buffered JSON values into the field types and user-facing messages that host readers
 * report, and runs the tag phase of tagged unions. The buffered readers (read_text, read_u64,
 * read_name_enum and the rest) fail with unpositioned errors. The in-place readers peek with a
 * HostJsonReader, consume one scalar through read_value, apply the same buffered rule, and let
 * place() stamp a rule failure with the reader's position. The tag phase, in place or over a
 * buffered value, picks the variant index and moves every other entry or element into
 * TaggedContent::rest for the field phase.
 */
#include "interchange/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace plovik {

namespace {

// Any byte other than '[' names a map; callers pass only '[' or '{'.
std::string_view container_name(int bracket) { return bracket == '[' ? "sequence" : "map"; }

// "invalid type" for an array or object that is not consumed.
std::string invalid_container_message(int bracket, std::string_view expected) {
  std::string m = "invalid type: ";
  m += container_name(bracket);
  m += ", expected ";
  m += expected;
  return m;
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

// ---- Renderings and messages ----

std::string render_float(double x) {
  // Zero is handled apart because it would fail the magnitude test below and come out in exponent
  // form; signbit keeps negative zero as "-0.0".
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific to_chars with no precision gives the shortest digits that read back the same
  // double, for example 1.5 gives "1.5e+00".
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
  // The mantissa digits without the point: "1.25e+01" gives "125", with exp 1.
  std::string digits;
  for (std::size_t k = i; k < e_at; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exp = 0;
  // The '+' is stepped over because from_chars rejects a leading plus; a '-' is kept so exp comes
  // out negative.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  double mag = std::fabs(x);
  // Plain decimal form for magnitudes in [1e-5, 1e16), exponent form otherwise: 1e16 gives
  // "1e+16", and 1.5e-7 gives "1.5e-7".
  if (mag >= 1e-5 && mag < 1e16) {
    if (exp >= 0) {
      std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      // All digits sit before the point, padded with zeros: 1200 gives digits "12" and int_len 4,
      // so "1200.0"; 3.0 gives "3.0".
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        // The point splits the digits: 12.5 gives "125" and int_len 2, so "12.5".
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
      }
    } else {
      // Zeros between the point and the digits: 0.00015 is "1.5e-04", so exp -4 gives three zeros
      // and "0.00015".
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return out;
  }
  // One digit before the point, the rest after, then the exponent with its sign and no zero
  // padding.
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

// Arrays and objects are named by kind alone; their contents never appear in a message.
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

// Two names are joined with "or", one stands alone, and any other count uses "one of" with commas.
// An empty span gives just "one of ".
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

// Only a count of exactly 1 takes the singular, so 0 gives "0 elements in sequence".
std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

// For example ("struct ChunkMeta", 3) gives "struct ChunkMeta with 3 elements", the expectation
// named when an array is too short.
std::string host_json_detail::with_element_count(std::string_view expecting, std::size_t fields) {
  return std::string(expecting) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string tagged_enum_expecting(std::string_view type_name) {
  return "internally tagged enum " + std::string(type_name);
}

// ---- Field types from buffered values ----

HostJsonResult<std::string> read_text(BufferedValue&& value) {
  // The string is moved out of the buffered value. The failure branch renders the value untouched,
  // since it holds no string.
  if (auto* s = std::get_if<std::string>(&value.value)) return std::move(*s);
  return host_json_error(invalid_type_message(value, "a string"));
}

HostJsonResult<std::optional<std::string>> read_optional_text(BufferedValue&& value) {
  // Null is checked first, so it gives an absent text instead of "invalid type: null, expected a
  // string".
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_text(std::move(value));
  if (!text.ok()) return std::move(text).error();
  return std::optional<std::string>{std::move(text).value()};
}

HostJsonResult<std::vector<std::string>> read_text_list(BufferedValue&& value) {
  auto* items = std::get_if<BufferedValue::Array>(&value.value);
  // The first non-string item fails, and the message names that item, not the list.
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

// Non-negative integers are stored as uint64_t, so the range test only needs T's maximum. For
// example, 70000 as u16 gives "invalid value: integer `70000`, expected u16". A negative integer
// is an invalid value, while a float, string, array or object is an invalid type.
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

// The name search compares exactly and takes the first match. In the object form, the key is
// matched before the entry's value is checked, so an unknown key is reported ahead of a bad value.
// For example {"a":1} with "a" known gives "invalid type: integer `1`, expected unit".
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
  // Both {} and objects with two or more entries fail here as "invalid value: map, expected map
  // with a single key".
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
  // White space is skipped by the peek. A bracket is not consumed, so the kind failure sits at the
  // bracket's position.
  int c = in.peek_significant();
  if (c == '[' || c == '{') return in.error_here(invalid_container_message(c, expected));
  return in.read_value();
}

// Failures from read_scalar_for already carry positions and pass through unchanged. The rule's
// unpositioned failure gets the position just after the scalar it consumed.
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
  // Anything but an array takes the scalar path: "{" fails unconsumed as a map, and a scalar fails
  // through read_text_list's message.
  if (c != '[') {
    return read_in_place<std::vector<std::string>>(
        in, "a sequence", [](BufferedValue&& v) { return read_text_list(std::move(v)); });
  }
  // The array is stepped in place, so each element's failure carries its own position. A nested
  // array or object element fails unconsumed through read_text_in_place.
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

// Tags are compared exactly in declared order, and the first equal one wins.
HostJsonResult<std::size_t> match_tag(std::string_view tag, const TaggedUnionSchema& schema) {
  for (std::size_t i = 0; i < schema.tags.size(); ++i) {
    if (schema.tags[i] == tag) return i;
  }
  return host_json_error(unknown_variant_message(tag, schema.tags));
}

// Reads the tag in place: a string matched at once; any other value fails
// ("variant identifier"), an array or object without being consumed.
HostJsonResult<std::size_t> read_tag_in_place(HostJsonReader& in, const TaggedUnionSchema& schema) {
  // Both a non-string tag and an unknown name are placed just after the consumed scalar. The
  // in-place path takes no numeric index.
  auto v = read_scalar_for(in, "variant identifier");
  if (!v.ok()) return std::move(v).error();
  auto* s = std::get_if<std::string>(&v.value().value);
  if (!s) return in.error_here(invalid_type_message(v.value(), "variant identifier"));
  auto index = match_tag(*s, schema);
  if (!index.ok()) return in.place(std::move(index).error());
  return index;
}

// With accept_index, only a uint64_t value selects by number. For example, with three tags, 3
// gives "invalid value: integer `3`, expected variant index 0 <= i < 3". A negative integer falls
// through to "invalid type".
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

// In the object form, the tag key may appear anywhere among the entries. Every other entry is
// buffered in text order, duplicates included, and the tag is matched as soon as it is read.
HostJsonResult<TaggedContent> read_tag_phase(HostJsonReader& in, const TaggedUnionSchema& schema) {
  int c = in.peek_significant();
  if (c == '{') {
    if (HostJsonStatus s = in.enter_nested()) return std::move(*s);
    std::optional<std::size_t> variant;
    BufferedValue::Object rest;
    // variant is set only after a tag has been read, so the first tag key passes and a second one
    // fails between its closing quote and its ":".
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
    // "}" has already been consumed here, so a missing tag is reported at the end of the object.
    if (!variant) return in.error_here(missing_field_message(schema.tag_key));
    return TaggedContent{*variant, BufferedValue{std::move(rest)}};
  }
  // In the array form, the first element is the tag. An empty "[]" fails with the missing tag
  // after the "]".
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
  // The scalar is read first, so malformed text yields its syntax failure. A well-formed scalar
  // such as 5 gives "invalid type: integer `5`, expected internally tagged enum {type_name}".
  auto v = in.read_value();  // a scalar here: syntax errors come first
  if (!v.ok()) return std::move(v).error();
  return in.error_here(invalid_type_message(v.value(), tagged_enum_expecting(schema.type_name)));
}

// Works over the buffered value with unpositioned failures. Entries are checked in order, so a bad
// first tag fails before a later duplicate is seen. Non-tag entries are moved into rest in order,
// and in the array form every element after the first is moved.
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
