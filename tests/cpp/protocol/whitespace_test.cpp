// The splitter's ASCII shortcut against the plain form that decodes every
// character, on texts mixing ASCII, every white space character, other
// multi-byte characters and ill-formed bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/utf8.hpp"
#include "protocol/whitespace.hpp"

namespace plovik {
namespace {

std::vector<std::string_view> split_by_decoding(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const CodePointStep step = decode_code_point(text, pos);
    if (step.valid && is_unicode_white_space(step.code_point)) {
      if (pos > piece_start) pieces.push_back(text.substr(piece_start, pos - piece_start));
      piece_start = pos + step.length;
    }
    pos += step.length;
  }
  if (pos > piece_start) pieces.push_back(text.substr(piece_start));
  return pieces;
}

// Views compared by position too: the pieces must point into the text.
void expect_same_split(const std::string& text) {
  const std::vector<std::string_view> got = split_unicode_whitespace(text);
  const std::vector<std::string_view> want = split_by_decoding(text);
  ASSERT_EQ(got.size(), want.size()) << testing::PrintToString(text);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].data(), want[i].data()) << testing::PrintToString(text) << " piece " << i;
    ASSERT_EQ(got[i].size(), want[i].size()) << testing::PrintToString(text) << " piece " << i;
  }
}

std::vector<std::string> fragments() {
  std::vector<std::string> out = {"a", "Z", "9", "_", "[", "@", "+", "~", "\x01", std::string(1, '\0'), "\x7F",
                                  "\x08", "\x0E", "\x1F"};
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                      0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                      0x3000}) {
    out.push_back(utf8_from_code_point(cp));
  }
  // Near misses of white space and ordinary multi-byte characters.
  for (char32_t cp : {0x84, 0x86, 0x9F, 0xA1, 0xE9, 0x180E, 0x1681, 0x200B, 0x2027, 0x202A, 0x2030, 0x205E,
                      0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD, 0x1F600, 0x10FFFF}) {
    out.push_back(utf8_from_code_point(cp));
  }
  // Ill-formed: lone continuations, truncated white space, overlong and
  // surrogate forms, bytes that never lead.
  for (const char* bad : {"\x80", "\x85", "\xA0", "\xBF", "\xC2", "\xE2\x80", "\xE3\x80", "\xE1\x9A", "\xF0\x9F",
                          "\xF0\x9F\x98", "\xC0\xA0", "\xC1\x85", "\xE0\x80\xA0", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF5", "\xFE", "\xFF"}) {
    out.emplace_back(bad);
  }
  return out;
}

TEST(WhiteSpaceSplit, MatchesDecodingEveryCharacter) {
  for (const char* edge : {"", " ", "   ", "\t\r\n", "a", " a", "a ", "  a  b  ", "\xC2\x85", "\xE3\x80\x80x\xC2\xA0",
                           "x\xE2\x80\x8A", "\xC2", "\xC2 ", " \xC2", "\xE2\x80 ", "\xE2\x80\xE2\x80\x80"}) {
    expect_same_split(edge);
  }
  const std::vector<std::string> parts = fragments();
  std::mt19937 rng(18);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) text += parts[rng() % parts.size()];
    expect_same_split(text);
  }
  // Raw bytes too, weighted towards those that start or continue white space.
  const unsigned char common[] = {' ', '\t', 'a', 0x80, 0x85, 0x9A, 0xA0, 0xC2, 0xE1, 0xE2, 0xE3};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 10);
    for (int i = 0; i < count; ++i) {
      const unsigned char b = rng() % 2 ? common[rng() % sizeof common] : static_cast<unsigned char>(rng());
      text.push_back(static_cast<char>(b));
    }
    expect_same_split(text);
  }
}

}  // namespace
}  // namespace plovik
