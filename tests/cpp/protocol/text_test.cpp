// UTF-8, Unicode white space, Base64 and ASCII helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "protocol/ascii.hpp"
#include "protocol/base64.hpp"
#include "protocol/utf8.hpp"
#include "protocol/whitespace.hpp"

namespace plovik {
namespace {

TEST(Utf8, LenientDecodingReplacesEachMaximalSubpart) {
  // Expected outputs are those of Python's bytes.decode('utf-8', 'replace').
  const std::string_view fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    int replacements;
    std::string_view want;
  };
  // Each maximal subpart gets one U+FFFD. A truncated prefix that could still become valid is
  // replaced once, so "\xE2\x82" gives one. Overlong, surrogate and above-range forms give one
  // replacement per byte. In "\xF1\x80\x80\xE1\x80\xC2", F1 80 80 is one subpart, E1 80 cut off by
  // C2 is another, and the final C2 is a third.
  const Case cases[] = {
      {"\x80", 1, ""},
      {"\xC3", 1, ""},
      {"\xE2\x82", 1, ""},
      {"\xF0\x9F\x98", 1, ""},
      {"\xF0\x80\x80\x80", 4, ""},  // overlong: every byte
      {"\xED\xA0\x80", 3, ""},      // surrogate
      {"\xF4\x90\x80\x80", 4, ""},  // above U+10FFFF
      {"\xC0\xAF", 2, ""},
      {"\xE0\x80\x80", 3, ""},
      {"\xF1\x80\x80\xE1\x80\xC2", 3, ""},
      {"\xFF\xFE", 2, ""},
  };
  for (const auto& c : cases) {
    std::string want;
    for (int i = 0; i < c.replacements; ++i) want += fffd;
    EXPECT_EQ(decode_utf8_lenient(c.in), want) << testing::PrintToString(c.in);
    EXPECT_FALSE(is_valid_utf8(c.in));
  }
  // The byte after a truncated prefix is not swallowed: A survives after the single replacement.
  EXPECT_EQ(decode_utf8_lenient("\xE2\x82" "A"), std::string(fffd) + "A");
  EXPECT_EQ(decode_utf8_lenient("a\xF0\x9F\x98\x80" "b\x80"), "a\xF0\x9F\x98\x80" "b" + std::string(fffd));
  // Covers one- to four-byte forms up to U+10FFFF and U+FFFF, and lenient decoding must return
  // such text unchanged.
  const std::string_view valid = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF";
  EXPECT_TRUE(is_valid_utf8(valid));
  EXPECT_TRUE(is_valid_utf8(""));
  // A NUL byte is ordinary ASCII, not an end of text.
  EXPECT_TRUE(is_valid_utf8(std::string_view("\0", 1)));
  EXPECT_EQ(decode_utf8_lenient(valid), valid);
}

// The plain rule, one byte at a time: a lead byte fixes the length and the
// range of the second byte (no overlongs, surrogates or values past U+10FFFF).
bool slow_is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t need = 0;
    // Example: ED A0 80 fails at k == 1 because A0 is above the hi of 9F, while ED 9F BF passes.
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      need = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + need > bytes.size()) return false;
    for (std::size_t k = 1; k < need; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      // Bytes after the second only need the 10xxxxxx continuation form.
      if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return false;
    }
    i += need;
  }
  return true;
}

TEST(Utf8, ValidationMatchesTheBytewiseRuleOnRandomInput) {
  // Pieces that land a multi-byte sequence or a bad byte anywhere relative to
  // the eight-byte steps of the ASCII scan.
  const std::string_view pieces[] = {"a", "plain ascii text", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                     "\xF4\x8F\xBF\xBF", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80",
                                     "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF", std::string_view("\0", 1), "\x7F"};
  // The seed is fixed, so a failing text comes back on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Between zero and eleven parts, so the empty text is tried too.
    const int parts = static_cast<int>(rng() % 12);
    for (int p = 0; p < parts; ++p) {
      if (rng() % 5 == 0) {
        text += static_cast<char>(rng() % 256);
      } else {
        // Mostly valid pieces, so long valid texts are common too.
        const std::size_t pick = rng() % 3 ? rng() % 6 : rng() % std::size(pieces);
        text += pieces[pick];
      }
    }
    ASSERT_EQ(is_valid_utf8(text), slow_is_valid_utf8(text)) << testing::PrintToString(text);
    // Every suffix too: each starts at another offset from the eight-byte steps.
    for (std::size_t cut = 1; cut < text.size() && cut < 9; ++cut) {
      const std::string_view tail = std::string_view(text).substr(cut);
      ASSERT_EQ(is_valid_utf8(tail), slow_is_valid_utf8(tail)) << testing::PrintToString(std::string(tail));
    }
  }
}

// The check reads 16 and 32 bytes at a time with a last overlapping block:
// every sequence, good or bad, at every position of texts around those sizes,
// and a second one after it so the scan resumes mid-block.
TEST(Utf8, ValidationMatchesTheBytewiseRuleAtEveryBlockPosition) {
  const std::string_view sequences[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80",     "\xC3",
                                        "\xE2\x82",  "\xF0\x9F\x98", "\xED\xA0\x80",     "\xC0\xAF", "\xFF",
                                        "\xE0\x9F\xBF", "\xEF\xBF\xBF", "\xE1\x80\xC0",     "\xF4\x90\x80\x80"};
  for (std::size_t size = 1; size <= 70; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (const std::string_view first : sequences) {
        std::string text(size, 'a');
        // Replacing the single 'a' at position at grows the text by the sequence length minus one,
        // so a sequence near the end can straddle the last overlapping block.
        text.replace(at, 1, first);
        ASSERT_EQ(is_valid_utf8(text), slow_is_valid_utf8(text)) << testing::PrintToString(text);
        // Gaps of 0, 5 and 17 put the second sequence directly after the first, a little later, or
        // more than one 16-byte step later.
        for (const std::size_t gap : {std::size_t{0}, std::size_t{5}, std::size_t{17}}) {
          const std::size_t second = at + first.size() + gap;
          if (second >= text.size()) continue;
          // The second sequence is either the valid two-byte form or a lone lead byte C3 cut off
          // by the following 'a'.
          for (const std::string_view then : {sequences[0], sequences[4]}) {
            std::string two = text;
            two.replace(second, 1, then);
            ASSERT_EQ(is_valid_utf8(two), slow_is_valid_utf8(two)) << testing::PrintToString(two);
          }
        }
      }
    }
  }
}

// The line search reads 32 and 16 bytes at a time with a last overlapping
// block: an LF and a high byte at every pair of places, or either alone.
TEST(Utf8, LineEndAndAsciiCheckMatchPlainFormsAtEveryBlockPosition) {
  // With no LF, find returns npos and substr(0, npos) keeps the whole text, so the ascii flag then
  // covers every byte.
  const auto slow = [](std::string_view bytes) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view before = bytes.substr(0, lf);
    const bool ascii = std::all_of(before.begin(), before.end(), [](char c) { return (c & 0x80) == 0; });
    return std::pair(lf, ascii);
  };
  const std::size_t none = std::string::npos;
  // lf == size stands for no LF and high == size for no high byte. When high == lf, the place
  // stays an LF, so the two never share a place.
  for (std::size_t size = 0; size <= 70; ++size) {
    for (std::size_t lf = 0; lf <= size; ++lf) {
      for (std::size_t high = 0; high <= size; ++high) {
        std::string bytes(size, 'a');
        if (lf < size) bytes[lf] = '\n';
        if (high < size && high != lf) bytes[high] = '\xC3';
        const LineEnd got = find_line_end(bytes);
        ASSERT_EQ(std::pair(got.lf, got.ascii), slow(bytes)) << testing::PrintToString(bytes);
        const bool all_ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
        // is_ascii looks at the whole text, unlike find_line_end's flag, which stops at the LF.
        ASSERT_EQ(is_ascii(bytes), all_ascii) << testing::PrintToString(bytes);
      }
    }
  }
  EXPECT_EQ(find_line_end("").lf, none);
  EXPECT_TRUE(find_line_end("").ascii);
  // A second LF and high bytes after the first one change nothing.
  const LineEnd two = find_line_end(std::string(40, 'a') + "\n\xFF\n");
  EXPECT_EQ(two.lf, 40u);
  EXPECT_TRUE(two.ascii);
}

TEST(Utf8, StepsByCodePoint) {
  const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80\x80z";  // a, é, U+1F600, stray byte, z
  // These are the boundaries of the five units. The stray 0x80 at 7 is stepped over as a byte on
  // its own.
  const std::size_t starts[] = {0, 1, 3, 7, 8, 9};
  for (std::size_t i = 0; i + 1 < std::size(starts); ++i) {
    EXPECT_EQ(next_code_point(text, starts[i]), starts[i + 1]);
    EXPECT_EQ(prev_code_point(text, starts[i + 1]), starts[i]);
  }
  // Steps clamp at either end instead of going past it.
  EXPECT_EQ(next_code_point(text, text.size()), text.size());
  EXPECT_EQ(prev_code_point(text, 0), 0u);
  EXPECT_EQ(decode_code_point(text, 3).code_point, U'\U0001F600');
  EXPECT_FALSE(decode_code_point(text, 7).valid);
  // The count is five because the stray byte counts as one unit.
  EXPECT_EQ(count_code_points(text), 5u);
  EXPECT_TRUE(contains_code_point(text, U'é'));
  EXPECT_FALSE(contains_code_point(text, U'e'));
  // Backward steps match forward ones, ill-formed subparts included.
  EXPECT_EQ(prev_code_point("a\xE2\x82", 3), 1u);
  // Each lone continuation byte is its own unit, so only one byte is stepped back.
  EXPECT_EQ(prev_code_point("a\x80\x80", 3), 2u);
}

TEST(Utf8, EncodesCodePoints) {
  EXPECT_EQ(utf8_from_code_point(U'A'), "A");
  EXPECT_EQ(utf8_from_code_point(0xE9), "\xC3\xA9");
  EXPECT_EQ(utf8_from_code_point(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(utf8_from_code_point(0x1F600), "\xF0\x9F\x98\x80");
  // A surrogate and a value above U+10FFFF both encode as the three bytes of U+FFFD.
  EXPECT_EQ(utf8_from_code_point(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_from_code_point(0x110000), "\xEF\xBF\xBD");
}

TEST(UnicodeWhiteSpace, SplitsAtTheExactList) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680, 0x2000,
                             0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Near misses, controls just outside the white space range and ordinary characters must not
  // split.
  const char32_t others[] = {0x200B, 0x180E, 0xFEFF, 0x08, 0x0E, 0x1F, 0x2060, 0x1F600, U'a'};
  for (const char32_t cp : spaces) {
    EXPECT_TRUE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    const std::string text = "a" + utf8_from_code_point(cp) + "b";
    EXPECT_EQ(split_unicode_whitespace(text), (std::vector<std::string_view>{"a", "b"})) << std::hex << static_cast<unsigned>(cp);
  }
  for (const char32_t cp : others) {
    EXPECT_FALSE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    const std::string text = "a" + utf8_from_code_point(cp) + "b";
    EXPECT_EQ(split_unicode_whitespace(text).size(), 1u) << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(split_unicode_whitespace("  one \t\xE3\x80\x80two\xC2\x85\xC2\xA0 three  "),
            (std::vector<std::string_view>{"one", "two", "three"}));
  EXPECT_TRUE(split_unicode_whitespace("").empty());
  EXPECT_TRUE(split_unicode_whitespace(" \n ").empty());
  // A lead byte C2 followed by a space is ill-formed and stays part of the word, and the space
  // after it still splits.
  EXPECT_EQ(split_unicode_whitespace("a\xC2 b"), (std::vector<std::string_view>{"a\xC2", "b"}));
}

TEST(Base64, EncodesWithPadding) {
  // The standard alphabet with '=' padding is used. "//79" shows the '/' digit, and the NUL case
  // shows that zero bytes survive both ways.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
      {std::string_view("\0u\0p", 4), "AHUAcA=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
  }
}

TEST(Base64, DecodesStrictly) {
  // Rejected inputs include lengths that are not a multiple of four, too much or misplaced
  // padding, data after padding, any white space, the URL-safe '-' and '_', and non-alphabet
  // bytes.
  const std::string_view bad[] = {"Zg",   "Zg=",  "Zm9vY",   "Z===", "====", "Zg==Zg==", "Z=g=", "Zm9v\n",
                                  " Zm9v", "Zm 9", "Zm9-",   "Zm9_", "Zm8=Zm8=", "=Zm8", "Zm9v=",  "Z\xC3\xA9="};
  for (const auto text : bad) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(ascii_iequals("CaP", "cap"));
  EXPECT_FALSE(ascii_iequals("cap", "caps"));
  // '[' and '{' differ only in the case bit, but they are not letters, so they stay unequal.
  EXPECT_FALSE(ascii_iequals("[", "{"));
  // Only a to z change, and the é bytes and the brackets pass through.
  EXPECT_EQ(ascii_upper("privmsg \xC3\xA9[z]"), "PRIVMSG \xC3\xA9[Z]");
  EXPECT_EQ(ascii_lower("LS 302"), "ls 302");
}

// Every byte value in every place of the word, beside random neighbours,
// against the byte rule.
TEST(Ascii, WordUpperCaseMatchesTheByteRule) {
  std::mt19937_64 rng(5);
  // 8 places × 256 values × 4 random words make 8192 checks.
  for (int place = 0; place < 8; ++place) {
    for (int value = 0; value < 256; ++value) {
      for (int round = 0; round < 4; ++round) {
        std::uint64_t word = rng();
        // Clear the byte at place, then put value there.
        word &= ~(std::uint64_t{0xff} << (8 * place));
        word |= std::uint64_t(value) << (8 * place);
        std::uint64_t want = 0;
        // want applies ascii_to_upper to each byte, lowest byte first, and reassembles the word.
        for (int i = 0; i < 8; ++i) {
          const auto byte = static_cast<char>((word >> (8 * i)) & 0xff);
          want |= std::uint64_t{static_cast<unsigned char>(ascii_to_upper(byte))} << (8 * i);
        }
        ASSERT_EQ(ascii_upper_word(word), want) << std::hex << word;
      }
    }
  }
}

}  // namespace
}  // namespace plovik
