/*
 * Checks the tag JSON reader and writer. json_read_document must consume a whole text holding one
 * value, while json_read_value, json_read_string and json_read_hex4 advance a JsonReader's pos and
 * stop right after what they read. Numbers are 64-bit integers whose fraction and exponent are
 * accepted but dropped. Objects keep pair order and duplicate keys, and json_write_value appends
 * compact text that reads back to the same value.
 */
#include "protocol/tag_json.hpp"

#include <gtest/gtest.h>

namespace plovik {
namespace {

using Array = JsonValue::Array;
using Object = JsonValue::Object;

// json_write_value appends to its output, as the "x" prefix case below shows, so starting from an
// empty string yields just the value's text.
std::string write(const JsonValue& v) {
  std::string out;
  json_write_value(v, out);
  return out;
}

TEST(TagJsonRead, ReadsDocuments) {
  struct Case {
    std::string_view text;
    JsonValue want;
  };
  const Case cases[] = {
      {" { \"a\" : 1 , \"a\" : 2 } ", Object{{"a", 1}, {"a", 2}}},
      {"[]", Array{}},
      {"{}", Object{}},
      {"[ ]", Array{}},
      {"{ }", Object{}},
      {"\t\r\nnull\n", JsonValue::Null{}},
      {"[true,false,null]", Array{true, false, JsonValue::Null{}}},
      {"01", 1},
      {"1.", 1},
      {"1.e", 1},
      {"1.9", 1},
      {"2e3", 2},
      {"2E+", 2},
      {"-0.5", 0},
      {"-12", -12},
      {"9223372036854775807", JsonValue::Number{9223372036854775807}},
      {"-9223372036854775808", JsonValue::Number{-9223372036854775807 - 1}},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\u00e9\\u00E9\"", "\xC3\xA9\xC3\xA9"},
      {"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"/\\\b\f\n\r\t"},
      {"\"raw\x01\ttab/\xC3\xA9\"", "raw\x01\ttab/\xC3\xA9"},
      {"\"\\u0000\"", std::string("\0", 1)},
      {"[[1,[2]],{\"k\":[{}]}]", Array{Array{1, Array{2}}, Object{{"k", Array{Object{}}}}}},
  };
  for (const auto& c : cases) {
    const auto got = json_read_document(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TagJsonRead, RefusesMalformedDocuments) {
  // Besides broken syntax, these cover lone or unpaired surrogate escapes, unknown escapes such as
  // \x and \U, literals in the wrong case, integers one past either int64 bound, and text after a
  // complete value.
  const std::string_view bad[] = {
      "",         "  ",        "[1,]",        "[1 2]",        "+1",           ".5",          "-",
      "-a",       "{\"a\":1,}", "{a:1}",       "{\"a\" 1}",    "{\"a\":}",     "[",           "{",
      "[1",       "{\"a\":1",   "\"abc",       "\"\\ud83d\"",  "\"\\ude00\"",  "\"\\x41\"",   "\"\\u12\"",
      "\"\\ud83d\\u0041\"", "\"\\ud83dx\"", "nul",  "tru",        "falsE",        "9223372036854775808",
      "-9223372036854775809", "1 2",  "[]]",    "{} x",         "\"\\",         "[,1]",        "{,}",
      "Null",     "\"\\U0041\"", "[1,,2]",
  };
  for (const auto text : bad) EXPECT_FALSE(json_read_document(text).has_value()) << text;
}

TEST(TagJsonRead, StopsRightAfterTheValue) {
  // The two spaces plus "true" end at 6, and the comma is left for the caller.
  JsonReader r{"  true, rest", 0};
  EXPECT_EQ(json_read_value(r), JsonValue(true));
  EXPECT_EQ(r.pos, 6u);
  // json_read_value stops at the first non-digit and does not refuse the trailing "ab"; only
  // json_read_document rejects leftovers.
  JsonReader n{"12ab", 0};
  EXPECT_EQ(json_read_value(n), JsonValue(12));
  EXPECT_EQ(n.pos, 2u);
  JsonReader s{"\"a\\u0041\" x", 0};
  EXPECT_EQ(json_read_string(s), "aA");
  EXPECT_EQ(s.pos, 9u);
  JsonReader h{"00fFz", 0};
  EXPECT_EQ(json_read_hex4(h), 0x00FF);
  EXPECT_EQ(h.pos, 4u);
  JsonReader shortHex{"0fz", 0};
  EXPECT_EQ(json_read_hex4(shortHex), std::nullopt);
}

TEST(TagJsonRead, BoundsNesting) {
  const auto nested = [](std::size_t depth, char open, char close, std::string_view inner) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"k\":" : "[";
    s += inner;
    s.append(depth, close);
    return s;
  };
  // The bound is 128 nested containers. 127 arrays around an inner [] make 128 and pass, while 128
  // around it make 129 and fail. Objects count the same way.
  EXPECT_TRUE(json_read_document(nested(128, '[', ']', "")).has_value());
  EXPECT_TRUE(json_read_document(nested(127, '[', ']', "[]")).has_value());
  EXPECT_FALSE(json_read_document(nested(128, '[', ']', "[]")).has_value());
  EXPECT_TRUE(json_read_document(nested(128, '{', '}', "1")).has_value());
  EXPECT_FALSE(json_read_document(nested(128, '{', '}', "{}")).has_value());
  EXPECT_FALSE(json_read_document(std::string(100000, '[')).has_value());
  EXPECT_FALSE(json_read_document(nested(100000, '[', ']', "")).has_value());
}

TEST(TagJsonWrite, WritesCompactText) {
  struct Case {
    JsonValue value;
    std::string_view want;
  };
  const Case cases[] = {
      {JsonValue::Null{}, "null"},
      {true, "true"},
      {false, "false"},
      {JsonValue::Number{-9223372036854775807 - 1}, "-9223372036854775808"},
      {0, "0"},
      {"\t\"/\x01", "\"\\t\\\"/\\u0001\""},
      {"\b\f\x1f\x7f\\\n\r\xC3\xA9", "\"\\u0008\\u000c\\u001f\x7f\\\\\\n\\r\xC3\xA9\""},
      {Array{1, "a", Array{}, Object{}}, "[1,\"a\",[],{}]"},
      {Object{{"b", 1}, {"a", Array{true}}, {"b", JsonValue::Null{}}}, "{\"b\":1,\"a\":[true],\"b\":null}"},
      {Object{{"k\"", 1}}, "{\"k\\\"\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.value), c.want) << c.want;

  std::string out = "x";
  json_write_string("y", out);
  EXPECT_EQ(out, "x\"y\"");
}

TEST(TagJsonWrite, RoundTripKeepsOrderAndDuplicates) {
  const std::string_view text = "{\"z\":[1,{\"y\":\"\\u0001\\t\"}],\"a\":-3,\"z\":null}";
  const auto value = json_read_document(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(write(*value), text);
}

// The first pair with an exactly matching key is returned. A key differing only in case, or a
// value that is not an object, gives nullptr.
TEST(TagJsonLookup, TakesTheFirstPair) {
  const JsonValue v = Object{{"a", 1}, {"a", 2}, {"b", "x"}};
  ASSERT_NE(json_object_find(v, "a"), nullptr);
  EXPECT_EQ(*json_object_find(v, "a"), JsonValue(1));
  EXPECT_EQ(json_object_find(v, "A"), nullptr);
  EXPECT_EQ(json_object_find(JsonValue(Array{}), "a"), nullptr);
}

}  // namespace
}  // namespace plovik
