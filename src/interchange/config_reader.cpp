/*
 * Reads a Config from host JSON, either as an object or as an array. Both forms read straight from
 * the reader, with no buffering. A shared field list gives each field a position, and read_field
 * switches on that position to pick the reader and the Config member. Fields that never appear
 * keep their Config defaults, since no form checks for missing fields.
 */
#include "interchange/config_reader.hpp"

#include <array>
#include <optional>
#include <utility>

#include "interchange/credentials_reader.hpp"

namespace plovik {

namespace {

// Declared order: the order of the array form.
constexpr std::array<std::string_view, 7> kConfigFields{"nick",     "username",  "realname", "password",
                                                        "sasl",     "retention", "alt_nicks"};

// Exact, case-sensitive linear search over seven names; an unknown key yields nullopt.
std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kConfigFields.size(); ++i) {
    if (kConfigFields[i] == key) return i;
  }
  return std::nullopt;
}

// On failure the target is left untouched and the error is passed up; an empty status means
// success.
template <class T>
HostJsonStatus assign(HostJsonResult<T>&& r, T& target) {
  if (!r.ok()) return std::move(r).error();
  target = std::move(r).value();
  return std::nullopt;
}

// Reads the value of field i in place, at the reader's position.
HostJsonStatus read_field(std::size_t i, HostJsonReader& in, Config& config) {
  switch (i) {
    case 0: return assign(read_text_in_place(in), config.nick);
    case 1: return assign(read_text_in_place(in), config.username);
    case 2: return assign(read_text_in_place(in), config.realname);
    case 3: return assign(read_optional_text_in_place(in), config.password);
    case 4: return assign(read_optional_credentials_json(in), config.sasl);
    case 5: return assign(read_u64_in_place(in), config.retention);
    // Index 6, the last field (alt_nicks), is handled as the default.
    default: return assign(read_text_list_in_place(in), config.alt_nicks);
  }
}

HostJsonStatus read_object_form(HostJsonReader& in, Config& config) {
  if (HostJsonStatus s = in.enter_nested()) return s;
  // Tracks which fields have been read, by position, so that a repeated field can be caught.
  std::array<bool, kConfigFields.size()> seen{};
  std::optional<std::size_t> selected;
  // A repeated field fails at its key, before its second value is looked at.
  auto on_key = [&](const std::string& key) -> HostJsonStatus {
    selected = field_index(key);
    if (selected && seen[*selected]) return in.error_here(duplicate_field_message(kConfigFields[*selected]));
    return std::nullopt;
  };
  // first tells next_object_key whether a comma must come before the key.
  for (bool first = true;; first = false) {
    auto key = in.next_object_key(first, on_key);
    if (!key.ok()) return std::move(key).error();
    if (!key.value()) return std::nullopt;
    // Unknown keys have their values skipped whole, so an object nested under an unknown key is
    // not read.
    if (!selected) {
      if (HostJsonStatus s = in.skip_value()) return s;
      continue;
    }
    seen[*selected] = true;
    if (HostJsonStatus s = read_field(*selected, in, config)) return s;
  }
}

HostJsonStatus read_array_form(HostJsonReader& in, Config& config) {
  if (HostJsonStatus s = in.enter_nested()) return s;
  for (std::size_t i = 0; i < kConfigFields.size(); ++i) {
    auto more = in.next_array_element(i == 0);
    if (!more.ok()) return std::move(more).error();
    // For example, ["me","u"] sets nick and username and returns here on the third element.
    if (!more.value()) return std::nullopt;  // a short array: the rest keep their defaults
    if (HostJsonStatus s = read_field(i, in, config)) return s;
  }
  // After the last field only the closing bracket may stand.
  const int c = in.peek_significant();
  // With eight elements, the comma is consumed and a non-']' follows, which gives "trailing
  // characters". The sequence ",]" is reported as "trailing comma" instead.
  if (c < 0) return in.syntax_error("EOF while parsing a list");
  if (c == ']') {
    in.advance();
    in.leave_nested();
    return std::nullopt;
  }
  if (c == ',') {
    in.advance();
    if (in.peek_significant() == ']') return in.syntax_error("trailing comma");
  }
  return in.syntax_error("trailing characters");
}

}  // namespace

HostJsonResult<Config> read_config_json(HostJsonReader& in) {
  Config config;
  const int c = in.peek_significant();
  HostJsonStatus s;
  if (c == '{') {
    s = read_object_form(in, config);
  } else if (c == '[') {
    s = read_array_form(in, config);
  } else {
    // The value is read only so that the error message can name its JSON type; no Config is built
    // from it.
    auto v = in.read_value();
    if (!v.ok()) return std::move(v).error();
    return in.error_here(invalid_type_message(v.value(), "struct Config"));
  }
  if (s) return std::move(*s);
  return config;
}

HostJsonResult<Config> read_config_json(std::string_view text) {
  return read_whole_text<Config>(text, read_config_json);
}

}  // namespace plovik
