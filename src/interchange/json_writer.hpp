#pragma once

// The primitives of the JSON we hand to the host (events, the model, voice
// frames). Everything appends to one growing buffer, compact, with no
// allocation of its own beyond the buffer's growth.
//
// Strings: `"` and `\` are escaped with a backslash; BS, TAB, LF, FF and CR
// take their short escapes; every other byte below 0x20 becomes \u00xx in
// lower case; every other byte ("/", DEL, the bytes of non-ASCII UTF-8) is
// copied as it is. The tag JSON carried inside IRC tags escapes differently
// and has its own writer: never mix the two.

#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plovik {

// A text as a JSON string.
void write_json_string(std::string_view text, std::string& out);

// A text, or null when absent.
inline void write_json_optional_string(const std::optional<std::string>& text, std::string& out) {
  if (text) {
    write_json_string(*text, out);
  } else {
    out.append("null", 4);
  }
}

// An unsigned integer in decimal: no sign, no leading zeros, no exponent.
inline void write_json_u64(std::uint64_t n, std::string& out) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

inline void write_json_optional_u64(const std::optional<std::uint64_t>& n, std::string& out) {
  if (n) {
    write_json_u64(*n, out);
  } else {
    out.append("null", 4);
  }
}

inline void write_json_bool(bool b, std::string& out) {
  if (b) {
    out.append("true", 4);
  } else {
    out.append("false", 5);
  }
}

inline void write_json_null(std::string& out) { out.append("null", 4); }

// A list of texts in the range's order (a vector as stored, a set ascending).
template <class Texts>
void write_json_string_list(const Texts& texts, std::string& out) {
  out += '[';
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ',';
    first = false;
    write_json_string(text, out);
  }
  out += ']';
}

// Object framing. The keys given here are our own field names: plain ASCII
// that needs no escaping. Map keys, which come from outside, are written with
// write_json_map_key.

// Each of these is one append: a string's append is a call, and an event is
// mostly framing, so the pieces are put together on the stack first.

// `head` + `key` + `tail` in one append; keys longer than the stack piece
// (none of ours) take three.
inline void append_framed(std::string_view head, std::string_view key, std::string_view tail, std::string& out) {
  constexpr std::size_t kPiece = 64;
  if (head.size() + key.size() + tail.size() > kPiece) {
    out.append(head);
    out.append(key);
    out.append(tail);
    return;
  }
  char piece[kPiece];
  std::memcpy(piece, head.data(), head.size());
  std::memcpy(piece + head.size(), key.data(), key.size());
  std::memcpy(piece + head.size() + key.size(), tail.data(), tail.size());
  out.append(piece, head.size() + key.size() + tail.size());
}

// `{"key":`, opening an object with its first entry.
inline void json_open_with_key(std::string_view key, std::string& out) { append_framed("{\"", key, "\":", out); }

// `,"key":`, every later entry.
inline void json_key(std::string_view key, std::string& out) { append_framed(",\"", key, "\":", out); }

// `{"type":"name"`, the head of a tagged object; the name is ours too.
inline void json_open_tagged(std::string_view type, std::string& out) {
  append_framed("{\"type\":\"", type, "\"", out);
}

inline void json_close(std::string& out) { out += '}'; }

// One map key, escaped, with its ":"; `first` leaves out the ",".
inline void write_json_map_key(std::string_view key, bool first, std::string& out) {
  if (!first) out += ',';
  write_json_string(key, out);
  out += ':';
}

}  // namespace plovik
