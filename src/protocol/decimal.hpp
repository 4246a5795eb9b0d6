#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plovik {

// What a bounded decimal does with a value past its maximum.
enum class PastMax : std::uint8_t {
  Refuse,  // no value
  Clamp,   // the maximum, so a range check that follows still refuses
};

// An unsigned decimal: one optional "+", then one or more ASCII digits and
// nothing else (no sign, space or separator), any number of them.
constexpr std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t max, PastMax past_max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  bool past = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (past || digit > max || value > (max - digit) / 10) {
      if (past_max == PastMax::Refuse) return std::nullopt;
      past = true;
    } else {
      value = value * 10 + digit;
    }
  }
  return past ? max : value;
}

}  // namespace plovik
