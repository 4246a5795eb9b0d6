#pragma once
// ASCII-only case helpers for command words, CAP subcommands and mechanism names.

#include <cstdint>
#include <string>
#include <string_view>

namespace plovik {

constexpr char ascii_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char ascii_to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Equal length and equal bytes after mapping A-Z to a-z.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_to_lower(a[i]) != ascii_to_lower(b[i])) return false;
  }
  return true;
}

// ascii_to_upper on each of the eight bytes of a word at once.
constexpr std::uint64_t ascii_upper_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // Per byte, on its low seven bits (no carry leaves a byte): the top bit is
  // set from 'a' on, and from past 'z' on.
  const std::uint64_t low = word & ~kHigh;
  const std::uint64_t from_a = low + (0x80 - 'a') * kOnes;
  const std::uint64_t past_z = low + (0x7f - 'z') * kOnes;
  // A byte with its own top bit set is no letter.
  const std::uint64_t lower = from_a & ~past_z & ~word & kHigh;
  return word ^ (lower >> 2);  // 0x80 >> 2 is the case bit, 0x20
}

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_upper(c);
  return out;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_lower(c);
  return out;
}

}  // namespace plovik
