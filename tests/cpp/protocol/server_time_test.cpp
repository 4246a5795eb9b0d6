/*
 * Checks reading and writing of server-time text as milliseconds since the Unix epoch.
 * parse_server_time handles the usual fixed form through a shortcut and must agree with
 * parse_server_time_general on every input. format_server_time writes zero-padded fields that read
 * back to the same value. days_from_civil gives the signed day count used as the reference in the
 * randomized conversion check. join_in_groups, from name_chunks, is tested at the end.
 */
#include "protocol/server_time.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protocol/name_chunks.hpp"

namespace plovik {
namespace {

constexpr std::uint64_t k2024 = 1704067200000;         // 2024-01-01T00:00:00Z
constexpr std::uint64_t k2024Mar1 = 1709251200000;     // 2024-03-01T00:00:00Z

// The reader accepts loose forms. The fraction is truncated to milliseconds, second 60 and day 31
// of a short month roll forward instead of being refused, and fields may have any width or a
// leading '+'. For 12:34:56.789, 12*3600000 + 34*60000 + 56789 = 45296789 ms after the start of
// the day.
TEST(ParseServerTime, ReadsValidTexts) {
  struct Case {
    std::string_view text;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2024-01-01T00:00:00Z", k2024},
      {"2024-01-01T00:00:00.123456Z", k2024 + 123},
      {"2024-01-01T00:00:00.9999Z", k2024 + 999},
      {"2024-01-01T00:00:00.5Z", k2024 + 500},
      {"2024-01-01T00:00:00.05Z", k2024 + 50},
      {"2024-02-29T23:59:60.5Z", k2024Mar1 + 500},
      {"2024-02-31T00:00:00Z", k2024Mar1 + 86400000},  // rolls into March
      {"2024-1-1T0:0:0Z", k2024},
      {"+2024-+01-+01T+00:+00:+00Z", k2024},
      {"002024-0001-01T00:00:00.000Z", k2024},
      {"2024-01-01T12:34:56.789Z", k2024 + 45296789},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"2000-02-29T00:00:00Z", 951782400000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_server_time(c.text), c.want) << c.text;
}

// Refused forms include:
TEST(ParseServerTime, RefusesMalformedTexts) {
  const std::string_view bad[] = {
      "2024-01-01T00:00:00.Z",  "2024-01-01T00:00:00.1aZ", "2024-01-01T00:00Z",  "2024-01-01T24:00:00Z",
      "2024-13-01T00:00:00Z",   "2024-01-01-01T00:00:00Z", "2024-01-01T00:00:00", "1969-12-31T23:59:59Z",
      "2024-01-01T00:60:00Z",   "2024-01-01T00:00:61Z",    "2024-00-01T00:00:00Z", "2024-01-00T00:00:00Z",
      "2024-01-32T00:00:00Z",   "0000-01-01T00:00:00Z",    "10000-01-01T00:00:00Z", "2024-01-01T00:00:00z",
      "2024-01-01T",            "2024-01-01TZ",            "",                     "Z",
      "2024--01-01T00:00:00Z",  "2024-01-01T00:00:00:00Z", "2024-01-01T-1:00:00Z", "2024-01-01T00:00:00.-1Z",
      "2024-01-01 00:00:00Z",   "-2024-01-01T00:00:00Z",   "2024-01-01T00:00:+Z",  "2024-01-01T1e1:00:00Z",
  };
  for (const auto text : bad) EXPECT_EQ(parse_server_time(text), std::nullopt) << text;
}

// Only the first three digits count, filled on the right, so '5' is 500 and '1239' is 123. An
// empty fraction or any non-digit is refused.
TEST(ParseFractionMs, TruncatesToThreeDigits) {
  EXPECT_EQ(parse_fraction_ms("5"), 500u);
  EXPECT_EQ(parse_fraction_ms("05"), 50u);
  EXPECT_EQ(parse_fraction_ms("123"), 123u);
  EXPECT_EQ(parse_fraction_ms("1239"), 123u);
  EXPECT_EQ(parse_fraction_ms(""), std::nullopt);
  EXPECT_EQ(parse_fraction_ms("1 "), std::nullopt);
}

// The count is signed, so earlier dates give negative days.
TEST(DaysFromCivil, CountsFromTheEpoch) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
}

// Years beyond four digits are written unpadded, and the largest uint64 value formats too, so the
// writer covers values the reader refuses.
TEST(FormatServerTime, WritesPaddedFields) {
  struct Case {
    std::uint64_t ms;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {k2024 + 500, "2024-01-01T00:00:00.500Z"},
      {k2024Mar1 - 1, "2024-02-29T23:59:59.999Z"},
      {951782400000 + 3723004, "2000-02-29T01:02:03.004Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {18446744073709551615u, "584556019-04-03T14:25:51.615Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_server_time(c.ms), c.want) << c.ms;
}

// A one-digit fraction reads as 100 ms and is written back with three digits.
TEST(FormatServerTime, RoundTripsWithTheReader) {
  for (const std::uint64_t ms : {std::uint64_t{0}, k2024 + 123, k2024Mar1 + 86399999, std::uint64_t{253402300799999}}) {
    EXPECT_EQ(parse_server_time(format_server_time(ms)), ms);
  }
  EXPECT_EQ(format_server_time(*parse_server_time("2024-05-06T07:08:09.1Z")), "2024-05-06T07:08:09.100Z");
}

// The shortcut for the usual 24-character form against the general reader:
// edge texts of that shape and near it, then random mutations of both.
TEST(ParseServerTime, UsualFormGivesWhatTheGeneralReaderGives) {
  std::vector<std::string> texts = {
      "2024-02-29T23:59:60.500Z", "2023-02-29T00:00:00.000Z", "2100-02-29T00:00:00.000Z", "2000-02-29T12:00:00.000Z",
      "0001-01-01T00:00:00.000Z", "0000-01-01T00:00:00.000Z", "9999-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z",
      "1970-01-01T00:00:00.000Z", "2024-00-10T00:00:00.000Z", "2024-13-10T00:00:00.000Z", "2024-12-00T00:00:00.000Z",
      "2024-12-32T00:00:00.000Z", "2024-02-31T24:00:00.000Z", "2024-01-01T23:60:00.000Z", "2024-01-01T23:59:61.000Z",
      "2024-01-01T00:00:00.00aZ", "2024-01-01T00:00:00.+00Z", "+024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000z",
      "2024-01-01t00:00:00.000Z", "2024-01-01T00:00:00,000Z", "2024/01/01T00:00:00.000Z", "2024-01-01T00:00:00.0000Z",
      "2024-01-01T00:00:00.00Z",  "2024-01-01T00:00:00.0Z",   "2024-01-01T00:00:00Z",     "024-01-01T00:00:00.000Z",
      "2024-01-01T00:00:00.000ZZ", "2024-1-01T00:00:00.000Z", " 024-01-01T00:00:00.000Z", "2024-01-01T0:00:00.0000Z",
      "99999-01-01T00:00:00.000Z", "2024-01-01T00:00:00.123456789Z"};
  std::mt19937 rng(20240229);
  // Besides the shape's own bytes, those just outside '0'..'9' and high bytes.
  const std::string alphabet = "0123456789-T:.Z+ a/:\x80\xaf\xb0\xba\xff";
  for (int i = 0; i < 200000; ++i) {
    // Values below 253402300800000, the first millisecond the reader refuses, give valid
    // usual-form texts to mutate.
    std::string t = format_server_time(rng() % 253402300800000ull);
    const int edits = static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % t.size();
      // Up to two edits per text: replace a byte with a shape or boundary byte, replace one with a
      // digit, insert one, or delete one. This sends lengths around 24 and near-miss characters to
      // both readers.
      switch (rng() % 4) {
        case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: t[at] = static_cast<char>('0' + rng() % 10); break;
        case 2: t.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: t.erase(at, 1); break;
      }
    }
    texts.push_back(std::move(t));
  }
  // The two readers must agree on every text, including on refusal.
  for (const std::string& t : texts) ASSERT_EQ(parse_server_time(t), parse_server_time_general(t)) << t;
}

// Both readers' conversion against days_from_civil in signed arithmetic:
// every month's last days (short months run on), leap centuries, the first
// year, the second before the epoch with a leap second, then random fields.
TEST(ParseServerTime, ConvertsAsDaysFromCivil) {
  struct Fields {
    unsigned year, month, day, hour, minute, second, ms;
  };
  // The reference computes in signed 64-bit, so times before the epoch come out negative and map
  // to nullopt instead of wrapping.
  auto want = [](const Fields& f) -> std::optional<std::uint64_t> {
    const std::int64_t seconds =
        days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    const std::int64_t total = seconds * 1000 + f.ms;
    if (total < 0) return std::nullopt;
    return static_cast<std::uint64_t>(total);
  };
  std::vector<Fields> cases;
  for (const unsigned year : {1u, 4u, 100u, 400u, 1600u, 1900u, 1969u, 1970u, 2000u, 2023u, 2024u, 2100u, 9999u}) {
    for (unsigned month = 1; month <= 12; ++month) {
      // 23:59:60.999 on every candidate day pushes each case into the next day, and days past the
      // length of the month roll into the next month.
      for (const unsigned day : {1u, 28u, 29u, 30u, 31u}) cases.push_back({year, month, day, 23, 59, 60, 999});
    }
  }
  // One millisecond before the epoch is refused, while the leap second 23:59:60.000 lands exactly
  // on zero.
  cases.push_back({1969, 12, 31, 23, 59, 59, 999});
  cases.push_back({1969, 12, 31, 23, 59, 60, 0});
  std::mt19937 rng(1970);
  for (int i = 0; i < 100000; ++i) {
    cases.push_back({1 + static_cast<unsigned>(rng() % 9999), 1 + static_cast<unsigned>(rng() % 12),
                     1 + static_cast<unsigned>(rng() % 31), static_cast<unsigned>(rng() % 24),
                     static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 61),
                     static_cast<unsigned>(rng() % 1000)});
  }
  for (const Fields& f : cases) {
    char text[32];
    // %04u pads years 1 to 9999 to four digits, so every text has the usual 24-character form and
    // reaches the shortcut as well as the general reader.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, f.ms);
    ASSERT_EQ(parse_server_time(text), want(f)) << text;
    ASSERT_EQ(parse_server_time_general(text), want(f)) << text;
  }
}

// Items are joined with commas. Group sizes 0 and 1 both give one item per group, and an empty
// input gives no groups. Items are neither checked nor de-duplicated, and any iterable container
// works in its own order.
TEST(JoinInGroups, CutsAtTheGroupSize) {
  const std::vector<std::string> ten{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  EXPECT_EQ(join_in_groups(ten, 4), (std::vector<std::string>{"a,b,c,d", "e,f,g,h", "i,j"}));
  EXPECT_EQ(join_in_groups(ten, 5), (std::vector<std::string>{"a,b,c,d,e", "f,g,h,i,j"}));
  EXPECT_EQ(join_in_groups(ten, 10), (std::vector<std::string>{"a,b,c,d,e,f,g,h,i,j"}));
  EXPECT_EQ(join_in_groups(ten, 100), join_in_groups(ten, 10));
  EXPECT_EQ(join_in_groups(ten, 0), ten);
  EXPECT_EQ(join_in_groups(ten, 1), ten);
  EXPECT_TRUE(join_in_groups(std::vector<std::string>{}, 3).empty());
  EXPECT_EQ(join_in_groups({"x", "x", ""}, 2), (std::vector<std::string>{"x,x", ""}));  // no checks, no de-duplication
  EXPECT_EQ(join_in_groups(std::set<std::string>{"b", "a"}, 5), (std::vector<std::string>{"a,b"}));
}

}  // namespace
}  // namespace plovik
