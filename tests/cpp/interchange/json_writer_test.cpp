#include "interchange/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "interchange/json_reader.hpp"
#include "interchange/plain_json.hpp"

namespace plovik {
namespace {

std::string string_json(std::string_view text) {
  std::string out;
  write_json_string(text, out);
  return out;
}

TEST(JsonString, EscapesEveryControlByteAndNothingElse) {
  // The short escapes, then \u00xx in lower case for the other bytes below 0x20.
  const char* const want[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
  };
  for (int c = 0; c < 0x20; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(string_json(one), std::string("\"") + want[c] + "\"") << "byte " << c;
  }
  EXPECT_EQ(string_json("\""), R"("\"")");
  EXPECT_EQ(string_json("\\"), R"("\\")");
  // Every other byte is copied: printable ASCII, "/", DEL and all high bytes,
  // also those that are not valid UTF-8 on their own.
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == '"' || c == '\\') continue;
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(string_json(one), "\"" + one + "\"") << "byte " << c;
  }
}

TEST(JsonString, WritesRunsAroundEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "hello world", R"("hello world")"},
      {"mixed", "a\"b\\c\td\x01/e\xC3\xA9", "\"a\\\"b\\\\c\\td\\u0001/e\xC3\xA9\""},
      {"escape first and last", "\nmid\r", R"("\nmid\r")"},
      {"only escapes", "\"\"\x1f", R"("\"\"\u001f")"},
      {"NUL inside", std::string("a\0b", 3), R"("a\u0000b")"},
      {"CJK and emoji", "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80", "\"\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_json(c.in), c.want) << c.name;
}

// The writer's short road for texts with nothing to escape, against a byte
// at a time, on random texts of every length around the road's limit.
TEST(JsonString, GivesWhatAByteAtATimeGives) {
  auto slow = [](std::string_view text) {
    std::string out;
    append_plain_json_string(out, text);
    return out;
  };
  std::mt19937 rng(2024);
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    const std::size_t length = rng() % 300;
    const bool plain = rng() % 2 == 0;  // half of them need no escape at all
    for (std::size_t k = 0; k < length; ++k) {
      const auto byte = static_cast<char>(plain ? 0x20 + rng() % 0xe0 : rng() % 0x100);
      text += plain && (byte == '"' || byte == '\\') ? 'x' : byte;
    }
    std::string out = "[";
    write_json_string(text, out);
    ASSERT_EQ(out, "[" + slow(text)) << i;
  }
}

// The clean prefix ends at the first byte to escape wherever it sits in a
// word, for every class of byte that needs one and bytes on either side of
// each class's edge; the clean copy copies exactly the texts it holds clean
// and writes nothing past them.
TEST(JsonString, CleanPrefixEndsAtTheFirstByteToEscape) {
  const char needs[] = {'\0', '\x01', '\n', '\x1f', '"', '\\'};
  const char clean[] = {' ', '!', '#', '[', ']', '\x7f', '\x80', '\xa2', '\xdc', '\xff', 'a'};
  auto copies = [](const std::string& text) {
    std::string to(text.size() + 1, '@');
    const bool copied = copy_if_json_clean(text, to.data());
    EXPECT_EQ(to.back(), '@') << text.size();
    if (copied) {
      EXPECT_EQ(to.substr(0, text.size()), text);
    }
    return copied;
  };
  for (std::size_t length = 0; length <= 40; ++length) {
    for (const char fill : clean) {
      const std::string plain(length, fill);
      ASSERT_EQ(json_clean_prefix(plain), length) << length << " of " << int(fill);
      ASSERT_TRUE(copies(plain)) << length << " of " << int(fill);
      for (std::size_t at = 0; at < length; ++at) {
        for (const char bad : needs) {
          std::string text = plain;
          text[at] = bad;
          ASSERT_FALSE(copies(text)) << length << " at " << at << " byte " << int(bad);
          if (at + 1 < length) text[at + 1] = needs[(at + 3) % sizeof needs];  // a second one later
          ASSERT_EQ(json_clean_prefix(text), at) << length << " at " << at << " byte " << int(bad);
        }
      }
    }
  }
}

TEST(JsonString, AppendsToWhatIsAlreadyWritten) {
  std::string out = "[1,";
  write_json_string("x", out);
  EXPECT_EQ(out, R"([1,"x")");
}

// What the writer produces, the host reader reads back to the same bytes.
TEST(JsonString, ReadsBackThroughTheHostReader) {
  std::vector<std::string> texts;
  for (int c = 0; c < 0x100; ++c) texts.emplace_back(1, static_cast<char>(c));
  std::string every_byte;
  for (int c = 0; c < 0x100; ++c) every_byte += static_cast<char>(c);
  texts.push_back(every_byte);
  texts.push_back("\\u0041 is not an escape here");
  for (const std::string& text : texts) {
    const std::string json = string_json(text);
    HostJsonReader in(json);
    HostJsonResult<std::string> back = in.read_string();
    ASSERT_TRUE(back.ok()) << json << ": " << back.error().written();
    EXPECT_EQ(back.value(), text) << json;
    EXPECT_FALSE(in.expect_end().has_value()) << json;
  }
}

TEST(JsonScalars, IntegersBooleansAndNull) {
  struct Case {
    std::uint64_t n;
    std::string_view want;
  };
  const Case cases[] = {{0, "0"}, {7, "7"}, {300000, "300000"}, {1714979289123, "1714979289123"},
                        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"}};
  for (const auto& c : cases) {
    std::string out;
    write_json_u64(c.n, out);
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  write_json_bool(true, out);
  out += ',';
  write_json_bool(false, out);
  out += ',';
  write_json_null(out);
  out += ',';
  write_json_optional_string(std::nullopt, out);
  out += ',';
  write_json_optional_string(std::string("a"), out);
  out += ',';
  write_json_optional_u64(std::nullopt, out);
  out += ',';
  write_json_optional_u64(std::uint64_t{4294967296}, out);
  EXPECT_EQ(out, R"(true,false,null,null,"a",null,4294967296)");
}

// The word-at-a-time decimal writer against std::to_chars on every power of
// ten, its neighbours, and random numbers of every length.
TEST(JsonScalars, DecimalGivesWhatToCharsGives) {
  std::vector<std::uint64_t> numbers = {0, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t p = 1; p <= 10000000000000000000ULL; p *= 10) {
    for (const std::uint64_t n : {p - 1, p, p + 1, 2 * p - 1, 9 * p, 9 * p + (p - 1)}) numbers.push_back(n);
    if (p == 10000000000000000000ULL) break;
  }
  std::mt19937_64 rng(1714979383170);
  for (int i = 0; i < 200000; ++i) numbers.push_back(rng() >> (rng() % 64));
  for (const std::uint64_t n : numbers) {
    char want[20];
    const std::string_view expected(want, static_cast<std::size_t>(std::to_chars(want, want + 20, n).ptr - want));
    char got[kDecimalRoom + 1];
    got[kDecimalRoom] = '#';  // the writer stays inside its room
    const char* end = write_decimal_u64(n, got);
    ASSERT_EQ(std::string_view(got, static_cast<std::size_t>(end - got)), expected) << n;
    ASSERT_EQ(got[kDecimalRoom], '#') << n;
    std::string out = "x";
    write_json_u64(n, out);
    ASSERT_EQ(out, "x" + std::string(expected)) << n;
  }
}

TEST(JsonLists, KeepTheRangeOrder) {
  std::string out;
  write_json_string_list(std::vector<std::string>{}, out);
  out += ',';
  write_json_string_list(std::vector<std::string>{"b", "a\"", "b"}, out);
  out += ',';
  write_json_string_list(std::set<std::string>{"z", "a", "\xC3\xA9"}, out);
  EXPECT_EQ(out, "[],[\"b\",\"a\\\"\",\"b\"],[\"a\",\"z\",\"\xC3\xA9\"]");
}

TEST(JsonObjects, FramingAndEscapedMapKeys) {
  std::string out;
  json_open_tagged("kind", out);
  json_key("field", out);
  out += '{';
  write_json_map_key("#a\"b", true, out);
  write_json_u64(1, out);
  write_json_map_key("\n", false, out);
  json_open_with_key("inner", out);
  write_json_null(out);
  json_close(out);
  out += '}';
  json_close(out);
  EXPECT_EQ(out, R"({"type":"kind","field":{"#a\"b":1,"\n":{"inner":null}}})");
}

}  // namespace
}  // namespace plovik
