/*
 * Tests read_decimal, which parses an unsigned decimal with an optional single leading '+' up to a
 * given maximum. Each case is run twice: with PastMax::Refuse a value over the maximum yields
 * nullopt, with PastMax::Clamp it yields the maximum. Text that is not all ASCII digits yields
 * nullopt in both modes, even after an overflow.
 */
#include "protocol/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace plovik {
namespace {

// The two expected results for the same text and maximum, one per PastMax mode.
struct DecimalCase {
  const char* name;
  std::string_view text;
  std::uint64_t max;
  std::optional<std::uint64_t> refused;  // with PastMax::Refuse
  std::optional<std::uint64_t> clamped;  // with PastMax::Clamp
};

TEST(ReadDecimal, RefusesOrClampsPastTheMaximum) {
  constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
  const DecimalCase cases[] = {
      {"digits", "0042", 100, 42, 42},
      {"plus", "+7", 100, 7, 7},
      {"at the maximum", "100", 100, 100, 100},
      {"past it", "101", 100, std::nullopt, 100},
      {"far past it", "99999999999999999999999", 100, std::nullopt, 100},
      {"past it, then no digit", "1000x", 100, std::nullopt, std::nullopt},
      {"one digit past a small maximum", "7", 5, std::nullopt, 5},
      {"maximum zero", "00", 0, 0, 0},
      {"u64 maximum", "18446744073709551615", kU64, kU64, kU64},
      {"past u64", "18446744073709551616", kU64, std::nullopt, kU64},
      {"u32 maximum", "4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"past u32", "4294967296", 0xFFFFFFFFu, std::nullopt, 0xFFFFFFFFu},
      {"empty", "", 100, std::nullopt, std::nullopt},
      {"plus alone", "+", 100, std::nullopt, std::nullopt},
      {"two signs", "++1", 100, std::nullopt, std::nullopt},
      {"minus", "-1", 100, std::nullopt, std::nullopt},
      {"space", " 1", 100, std::nullopt, std::nullopt},
      {"trailing space", "1 ", 100, std::nullopt, std::nullopt},
      {"non-ASCII digit", "\xd9\xa1", 100, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_decimal(c.text, c.max, PastMax::Refuse), c.refused) << c.name;
    EXPECT_EQ(read_decimal(c.text, c.max, PastMax::Clamp), c.clamped) << c.name;
  }
}

}  // namespace
}  // namespace plovik
