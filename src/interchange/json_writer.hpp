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

#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plovik {

// A text as a JSON string.
void write_json_string(std::string_view text, std::string& out);

// How many leading bytes of `text` a JSON string holds as they are (none of
// them needs an escape); text.size() when the whole text does.
std::size_t json_clean_prefix(std::string_view text);

namespace json_detail {

// True when some byte of the word is below 0x20, '"' or '\\'. Flipping bit
// 1 of every byte turns '"' into 0x20, so one test for "below 0x21" finds
// the control bytes and the quote; each test is exact for "some byte", as a
// borrow only spreads above a byte that matched.
template <class Word>
constexpr bool needs_escape(Word w) {
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101ULL);
  constexpr Word kHigh = static_cast<Word>(0x8080808080808080ULL);
  const Word flipped = w ^ static_cast<Word>(kOnes * 0x02);
  const Word below = static_cast<Word>(flipped - kOnes * 0x21) & static_cast<Word>(~flipped);
  const Word b = w ^ static_cast<Word>(kOnes * '\\');
  return ((below | (static_cast<Word>(b - kOnes) & static_cast<Word>(~b))) & kHigh) != 0;
}

template <class Word>
inline Word load(const char* at) {
  Word w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

template <class Word>
inline bool copy_word_if_clean(const char* from, char* to) {
  const Word w = load<Word>(from);
  std::memcpy(to, &w, sizeof w);
  return !needs_escape(w);
}

}  // namespace json_detail

// Copies `text` to `to` (text.size() bytes of room, nothing written past
// them) when no byte of it needs an escape, and says whether it did; what it
// wrote otherwise is left to be overwritten. Whole words, the last one
// overlapping the one before, so short texts take no loop.
[[gnu::always_inline]] inline bool copy_if_json_clean(std::string_view text, char* to) {
  using namespace json_detail;
  const char* from = text.data();
  std::size_t n = text.size();
  if (n >= 8) {
    for (; n > 8; from += 8, to += 8, n -= 8) {
      if (!copy_word_if_clean<std::uint64_t>(from, to)) return false;
    }
    return copy_word_if_clean<std::uint64_t>(from + n - 8, to + n - 8);
  }
  if (n >= 4) {
    // The tail may overlap the head; both are tested as one word.
    const auto head = load<std::uint32_t>(from);
    const auto tail = load<std::uint32_t>(from + n - 4);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - 4, &tail, sizeof tail);
    return !needs_escape(head | static_cast<std::uint64_t>(tail) << 32);
  }
  for (; n != 0; --n) {
    const auto byte = static_cast<unsigned char>(*from++);
    *to++ = static_cast<char>(byte);
    if (byte < 0x20 || byte == '"' || byte == '\\') return false;
  }
  return true;
}

// Room write_decimal_u64 needs at `at`: it stores whole 8-byte words, past
// the digits it gives.
inline constexpr std::size_t kDecimalRoom = 20;

namespace json_detail {

// The 8 decimal digits of v < 10^8 as byte values 0 to 9, the most
// significant in the lowest byte (so in memory order on a little-endian
// machine): 4-digit halves, then pairs, then digits, all in one word.
constexpr std::uint64_t eight_digits(std::uint32_t v) {
  std::uint64_t x = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007FULL;
  x = hundreds | ((x - hundreds * 100) << 16);
  const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000FULL;
  return tens | ((x - tens * 10) << 8);
}

constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ULL;

inline char* put_word(std::uint64_t word, char* at) {
  std::memcpy(at, &word, sizeof word);
  return at + sizeof word;
}

// v < 10^8 without leading zeros.
inline char* put_leading(std::uint32_t v, char* at) {
  if (v == 0) {
    *at = '0';
    return at + 1;
  }
  const std::uint64_t digits = eight_digits(v);
  // Leading zero digits are the low zero bytes.
  const int zero_bits = std::countr_zero(digits) & ~7;
  put_word((digits >> zero_bits) + kAsciiZeros, at);
  return at + 8 - zero_bits / 8;
}

// n >= 10^16: seldom written, so kept out of line.
char* write_decimal_u64_long(std::uint64_t n, char* at);

}  // namespace json_detail

// n in decimal at `at` (kDecimalRoom bytes of room), giving the end of the
// digits: what std::to_chars gives, without its digit-pair loop.
inline char* write_decimal_u64(std::uint64_t n, char* at) {
  if constexpr (std::endian::native != std::endian::little) {
    return std::to_chars(at, at + kDecimalRoom, n).ptr;
  } else {
    using namespace json_detail;
    constexpr std::uint64_t k8 = 100000000;
    if (n < k8) return put_leading(static_cast<std::uint32_t>(n), at);
    if (n < k8 * k8) {
      at = put_leading(static_cast<std::uint32_t>(n / k8), at);
      return put_word(eight_digits(static_cast<std::uint32_t>(n % k8)) + kAsciiZeros, at);
    }
    return write_decimal_u64_long(n, at);
  }
}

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
  char digits[kDecimalRoom];
  const char* const end = write_decimal_u64(n, digits);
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
