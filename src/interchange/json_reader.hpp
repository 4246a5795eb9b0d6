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


#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "interchange/json_lexer.hpp"

namespace plovik {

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

// ---- Whole texts ----

// A whole text: the value read(in) gives, then only white space
// ("trailing characters", positioned, after a value that reads).
template <class T>
HostJsonResult<T> read_whole_text(std::string_view text, HostJsonResult<T> (*read)(HostJsonReader&)) {
  HostJsonReader in(text);
  HostJsonResult<T> value = read(in);
  if (!value.ok()) return value;
  if (HostJsonStatus s = in.expect_end()) return std::move(*s);
  return value;
}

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
