/*
 * Exercises the JSON reader from raw text up to typed fields. The local helpers wrap
 * HostJsonReader so that each case reduces to one string: "ok" or the written error. Syntax is
 * covered first: error positions, number kinds, string escapes and the nesting budget. Then come
 * the render helpers, the typed field readers on buffered values, and the in-place readers that
 * work on a live reader. Last is the tagged-union path, which runs read_tag_phase, then
 * read_record on the remainder, then expect_end, in that order.
 */
#include "interchange/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace plovik {
namespace {

// Reads one whole text as a value: "ok" or the written-out error.
std::string syntax_outcome(std::string_view text) {
  // Reads the value first and only then checks for leftover input, so a value error always wins
  // over trailing text in the reported outcome.
  HostJsonReader in(text);
  auto v = in.read_value();
  if (!v.ok()) return v.error().written();
  if (auto e = in.expect_end()) return e->written();
  return "ok";
}

// Builds a buffered value for the field tests. On a syntax error it records a test failure and
// returns a default BufferedValue, so the test keeps running instead of crashing on a missing
// value.
BufferedValue parse(std::string_view text) {
  HostJsonReader in(text);
  auto v = in.read_value();
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().written());
  return v.ok() ? std::move(v).value() : BufferedValue{};
}

// One input text paired with the exact outcome string expected for it.
struct Case {
  std::string_view in;
  std::string_view want;
};

TEST(HostJsonSyntax, FailuresArePlacedAtTheOffendingByteOrTheEnd) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"1\r\n\t ", "ok"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"\"\xc3\xa9\" x", "trailing characters at line 1 column 6"},  // columns count bytes
      {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
      // literals
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"nullx", "trailing characters at line 1 column 5"},
      // numbers
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {"1e-400", "ok"},
      // arrays
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 , ]", "trailing comma at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      // objects
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,\"a\":2}", "ok"},
      // strings
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
      {"\"/\x7f\xc3\xa9\"", "ok"},
  };
  // Streaming the input after the check prints the failing case next to the mismatch.
  for (const auto& c : cases) EXPECT_EQ(syntax_outcome(c.in), c.want) << c.in;
}

TEST(HostJsonSyntax, StringsAreUnescaped) {
  EXPECT_EQ(parse("\"\\u0074ype\"").value, BufferedValue::Value{std::string("type")});
  EXPECT_EQ(parse("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"").value, BufferedValue::Value{std::string("\"\\/\b\f\n\r\t")});
  EXPECT_EQ(parse("\"\\u00e9\\u20AC\\ud83d\\ude00\"").value,
            BufferedValue::Value{std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")});
  // The explicit length 3 is needed because a plain "a\0b" literal would stop at the NUL and give
  // a one-byte string.
  EXPECT_EQ(parse("\"a\\u0000b\"").value, BufferedValue::Value{std::string("a\0b", 3)});
}

// A number with no fraction or exponent becomes uint64 when it fits, a negative one becomes int64
// when it fits, and anything else becomes a double. For example, 2^64 = 18446744073709551616 is
// one past the uint64 maximum, so it is stored as a double.
TEST(HostJsonSyntax, NumbersAreClassified) {
  using V = BufferedValue::Value;
  EXPECT_EQ(parse("0").value, V{std::uint64_t{0}});
  EXPECT_EQ(parse("18446744073709551615").value, V{std::uint64_t{18446744073709551615u}});
  EXPECT_EQ(parse("18446744073709551616").value, V{18446744073709551616.0});
  // The minimum is written as -9223372036854775807 - 1 because the literal 9223372036854775808
  // does not fit in int64 before it is negated.
  EXPECT_EQ(parse("-9223372036854775808").value, V{std::int64_t{-9223372036854775807 - 1}});
  EXPECT_EQ(parse("-9223372036854775809").value, V{-9223372036854775809.0});
  EXPECT_EQ(parse("-7").value, V{std::int64_t{-7}});
  EXPECT_EQ(parse("5.0").value, V{5.0});
  EXPECT_EQ(parse("1E2").value, V{100.0});
  EXPECT_EQ(parse("2.5e-3").value, V{0.0025});
  // "-0" is stored as a double, and since -0.0 compares equal to 0.0, only signbit shows that the
  // sign was kept.
  BufferedValue minus_zero = parse("-0");
  ASSERT_TRUE(std::holds_alternative<double>(minus_zero.value));
  EXPECT_TRUE(std::signbit(std::get<double>(minus_zero.value)));
  // Underflow rounds to zero instead of failing, unlike the "number out of range" error for
  // overflow.
  EXPECT_EQ(parse("1e-400").value, V{0.0});
}

// The budget allows 127 open containers; the 128th fails at the position of its own opening
// bracket.
TEST(HostJsonSyntax, NestingBudgetAllows127Levels) {
  // Builds depth copies of open, then the value 1, then depth copies of close.
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_EQ(syntax_outcome(nested(127, "[", "]")), "ok");
  EXPECT_EQ(syntax_outcome(nested(128, "[", "]")), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(syntax_outcome(nested(127, "{\"a\":", "}")), "ok");
  // Each object level "{\"a\":" is 5 bytes, so the 128th brace starts at 127*5+1 = 636.
  EXPECT_EQ(syntax_outcome(nested(128, "{\"a\":", "}")), "recursion limit exceeded at line 1 column 636");
  // Closed brackets give their level back.
  EXPECT_EQ(syntax_outcome("[" + nested(126, "[", "]") + "," + nested(126, "[", "]") + "]"), "ok");
  // Deep input far past the budget fails at the first bracket over it, without deep recursion.
  EXPECT_EQ(syntax_outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

// From these cases: whole numbers keep a ".0"; plain notation is used from 0.00001 up to 1e15;
// outside that range an exponent is used, with "+" when it is positive. Digits are the fewest that
// parse back to the same double, so 2^64 needs 17 of them.
TEST(HostJsonRender, FloatsTakeTheShortestFormThatReadsBack) {
  const std::pair<double, std::string_view> cases[] = {
      {3.0, "3.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {-2.5e20, "-2.5e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  // Streaming want into the check labels which case failed.
  for (const auto& [x, want] : cases) EXPECT_EQ(render_float(x), want) << want;
}

TEST(HostJsonRender, UnexpectedValuesAreNamedByKind) {
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"50.0", "floating point `50.0`"},
      {"[1]", "sequence"},
      {"{}", "map"},
      {"\"a\\tb\\\"c\\\\\"", "string \"a\\tb\\\"c\\\\\""},
      {"\"\\r\\n\\u0000\\u001b\\u0001\\u007f\xc3\xa9/\"", "string \"\\r\\n\\0\\u{1b}\\u{1}\\u{7f}\xc3\xa9/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(render_unexpected(parse(c.in)), c.want) << c.in;
}

// Two names are joined with "or"; three become a "one of" list joined by commas.
TEST(HostJsonRender, NameLists) {
  constexpr std::array<std::string_view, 2> two{"a", "b"};
  constexpr std::array<std::string_view, 3> three{"a", "b", "c"};
  EXPECT_EQ(render_names(two), "`a` or `b`");
  EXPECT_EQ(render_names(three), "one of `a`, `b`, `c`");
}

// Works with any result type that has ok() and error(), so every field reader shares one outcome
// format.
template <class R>
std::string field_outcome(const R& r) {
  return r.ok() ? "ok" : r.error().written();
}

// The wrong kind of value gives "invalid type", while an integer of the right kind but outside the
// range gives "invalid value". "-0" parses as a double, so it fails on type and renders as "-0.0".
TEST(HostJsonFields, Integers) {
  const Case u16_cases[] = {
      {"0", "ok"},
      {"65535", "ok"},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"50.0", "invalid type: floating point `50.0`, expected u16"},
      {"-0", "invalid type: floating point `-0.0`, expected u16"},
      {"\"5\"", "invalid type: string \"5\", expected u16"},
      {"\"\\t\\\"\"", "invalid type: string \"\\t\\\"\", expected u16"},
      {"null", "invalid type: null, expected u16"},
  };
  for (const auto& c : u16_cases) EXPECT_EQ(field_outcome(read_u16(parse(c.in))), c.want) << c.in;
  EXPECT_EQ(field_outcome(read_u32(parse("4294967295"))), "ok");
  EXPECT_EQ(field_outcome(read_u32(parse("4294967296"))), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_u64(parse("18446744073709551615")).value(), 18446744073709551615u);
  // 2^64 was already stored as a double by the parser, so read_u64 reports a type error showing
  // the rendered float, not a range error.
  EXPECT_EQ(field_outcome(read_u64(parse("18446744073709551616"))),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64");
  EXPECT_EQ(field_outcome(read_u64(parse("-5"))), "invalid value: integer `-5`, expected u64");
}

// The optional reader maps null to nullopt. A list reader names the bad element itself in its
// error, not the list.
TEST(HostJsonFields, TextsAndLists) {
  EXPECT_EQ(read_text(parse("\"\"")).value(), "");
  EXPECT_EQ(field_outcome(read_text(parse("5"))), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_optional_text(parse("null")).value(), std::nullopt);
  EXPECT_EQ(read_optional_text(parse("\"x\"")).value(), std::optional<std::string>("x"));
  EXPECT_EQ(field_outcome(read_optional_text(parse("[]"))), "invalid type: sequence, expected a string");
  EXPECT_EQ(read_text_list(parse("[]")).value(), std::vector<std::string>{});
  EXPECT_EQ(read_text_list(parse("[\"a\",\"b\"]")).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(field_outcome(read_text_list(parse("\"a\""))), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(field_outcome(read_text_list(parse("[\"a\",1]"))), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(field_outcome(read_text_list(parse("null"))), "invalid type: null, expected a sequence");
}

// Accepts either a bare string or a map with exactly one key whose value is null or an empty map,
// and yields the index of the matched name. The key is checked before its value, so {"x":1}
// reports an unknown variant rather than a bad unit.
TEST(HostJsonFields, NameEnumeration) {
  constexpr std::array<std::string_view, 3> names{"active", "paused", "done"};
  const Case cases[] = {
      {"\"paused\"", "ok"},
      {"{\"paused\":null}", "ok"},
      {"{\"paused\":{}}", "ok"},
      {"\"Paused\"", "unknown variant `Paused`, expected one of `active`, `paused`, `done`"},
      {"{\"paused\":1}", "invalid type: integer `1`, expected unit"},
      {"{\"paused\":[]}", "invalid type: sequence, expected unit"},
      {"{\"paused\":{\"a\":1}}", "invalid type: map, expected unit"},
      {"{\"x\":1}", "unknown variant `x`, expected one of `active`, `paused`, `done`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"{\"active\":null,\"done\":null}", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[\"paused\"]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(field_outcome(read_name_enum(parse(c.in), names)), c.want) << c.in;
  // "paused" is at position 1 in names.
  EXPECT_EQ(read_name_enum(parse("{\"paused\":null}"), names).value(), 1u);
}

// From these cases, a wrongly typed scalar is reported at its last byte, after it has been
// consumed: the 1 in ["a",1] is at column 6. A wrongly typed container is reported at the byte
// before its bracket: in ["a", [1]] the space at column 6.
TEST(HostJsonFields, InPlaceFailuresSitAfterTheValueOrBeforeAContainer) {
  auto list = [](std::string_view text) {
    HostJsonReader in(text);
    return field_outcome(read_text_list_in_place(in));
  };
  EXPECT_EQ(list("[\"a\", \"b\"]"), "ok");
  EXPECT_EQ(list("[\"a\",1]"), "invalid type: integer `1`, expected a string at line 1 column 6");
  EXPECT_EQ(list("[\"a\", [1]]"), "invalid type: sequence, expected a string at line 1 column 6");
  EXPECT_EQ(list(" {}"), "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(list("\"ab\""), "invalid type: string \"ab\", expected a sequence at line 1 column 4");
  // Syntax errors inside the list keep their own positions.
  EXPECT_EQ(list("[\"a\",]"), "trailing comma at line 1 column 6");

  // The "1" of -1 is the third byte, so the range error lands at column 3 even though a space
  // follows.
  HostJsonReader u(" -1 ");
  EXPECT_EQ(field_outcome(read_u64_in_place(u)), "invalid value: integer `-1`, expected u64 at line 1 column 3");
  HostJsonReader t("null");
  EXPECT_EQ(field_outcome(read_text_in_place(t)), "invalid type: null, expected a string at line 1 column 4");
  HostJsonReader o("null");
  // Null is accepted in place, just as it is by the buffered optional reader.
  EXPECT_EQ(read_optional_text_in_place(o).value(), std::nullopt);
}

// A small union to exercise the tag phase and records on their own.
constexpr std::array<std::string_view, 3> kThingTags{"one", "two", "three"};
// The union's display name, the key that holds its tag, and the allowed tag texts, in the order
// that fixes the variant indices.
const TaggedUnionSchema kThing{"Thing", "kind", kThingTags};
// Going by the test outcomes, the flag marks a required field: a missing "name" fails, while a
// missing "note" is left unset.
constexpr std::array<FieldSchema, 2> kThingFields{{{"name", true}, {"note", false}}};

// Reads a Thing at the top: "<variant> name=<..> note=<..>" or the error.
std::string thing(std::string_view text) {
  HostJsonReader in(text);
  // Finds the tag, which may come after other keys in a map, and returns the variant index
  // together with the remaining content for the field phase.
  auto tagged = read_tag_phase(in, kThing);
  if (!tagged.ok()) return tagged.error().written();
  std::string name = "-";
  std::optional<std::string> note;
  // read_record calls the callback with each present field's schema index. A returned error stops
  // the record, and that error carries no position.
  HostJsonStatus s = read_record(std::move(tagged.value().rest), "struct variant Thing::One", kThingFields,
                                 [&](std::size_t i, BufferedValue&& v) -> HostJsonStatus {
                                   // Index 0 is "name" and index 1 is "note", matching the order
                                   // in kThingFields.
                                   if (i == 0) {
                                     auto r = read_text(std::move(v));
                                     if (!r.ok()) return std::move(r).error();
                                     name = std::move(r).value();
                                   } else {
                                     auto r = read_optional_text(std::move(v));
                                     if (!r.ok()) return std::move(r).error();
                                     note = std::move(r).value();
                                   }
                                   return std::nullopt;
                                 });
  // Field errors are checked before expect_end, so "{\"kind\":\"one\"} x" reports the missing
  // field rather than the trailing x.
  if (s) return s->written();
  if (auto e = in.expect_end()) return e->written();
  // The variant index maps back to its tag text for the summary string.
  return std::string(kThingTags[tagged.value().variant]) + " name=" + name + " note=" + note.value_or("-");
}

// In map form the tag may appear anywhere, its key is unescaped before matching, and unknown keys
// such as "x" are skipped. In sequence form the tag comes first and the fields follow by position.
// Errors in the tag phase carry positions; errors in the field phase do not.
TEST(HostJsonTaggedUnion, TagPhaseAndRecord) {
  const Case cases[] = {
      {"{\"kind\":\"one\",\"name\":\"n\"}", "one name=n note=-"},
      {"{\"name\":\"n\",\"x\":[1,{}],\"note\":\"t\",\"kind\":\"two\"}", "two name=n note=t"},
      {"[\"three\",\"n\",null]", "three name=n note=-"},
      {" [ \"one\" , \"n\" , \"t\" ] \n", "one name=n note=t"},
      {"{\"\\u006bind\":\"one\",\"name\":\"n\"}", "one name=n note=-"},
      // tag phase: positioned
      {"null", "invalid type: null, expected internally tagged enum Thing at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Thing at line 1 column 1"},
      {"\"one\"", "invalid type: string \"one\", expected internally tagged enum Thing at line 1 column 5"},
      {"{}", "missing field `kind` at line 1 column 2"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {"{\"name\":\"n\"\n}", "missing field `kind` at line 2 column 1"},
      {"{\"kind\":\"one\",\"kind\":\"one\"}", "duplicate field `kind` at line 1 column 20"},
      {"{\"kind\":\"One\"}", "unknown variant `One`, expected one of `one`, `two`, `three` at line 1 column 13"},
      {"[\"four\"]", "unknown variant `four`, expected one of `one`, `two`, `three` at line 1 column 7"},
      {"{\"kind\":1}", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"[[\"one\"]]", "invalid type: sequence, expected variant identifier at line 1 column 1"},
      {"{\"kind\": {\"a\":1}}", "invalid type: map, expected variant identifier at line 1 column 9"},
      // the tag is looked at before later syntax errors, and syntax errors before fields
      {"{\"kind\":\"nope\",}", "unknown variant `nope`, expected one of `one`, `two`, `three` at line 1 column 14"},
      {"{\"kind\":\"one\",\"name\":5,}", "trailing comma at line 1 column 24"},
      {"[\"one\",5,", "EOF while parsing a value at line 1 column 9"},
      // field phase: no position
      {"{\"kind\":\"one\"}", "missing field `name`"},
      {"{\"kind\":\"one\",\"note\":null}", "missing field `name`"},
      {"{\"kind\":\"one\",\"name\":5}", "invalid type: integer `5`, expected a string"},
      {"{\"kind\":\"one\",\"name\":\"a\",\"name\":5}", "duplicate field `name`"},
      {"[\"one\",\"n\"]", "invalid length 1, expected struct variant Thing::One with 2 elements"},
      {"[\"one\",5]", "invalid type: integer `5`, expected a string"},
      {"[\"one\",\"n\",null,1]", "invalid length 3, expected 2 elements in sequence"},
      // a field failure comes before trailing text
      {"{\"kind\":\"one\"} x", "missing field `name`"},
      {"{\"kind\":\"one\",\"name\":\"n\"} x", "trailing characters at line 1 column 27"},
  };
  // Each input goes through the whole tag-phase, record and end-check sequence.
  for (const auto& c : cases) EXPECT_EQ(thing(c.in), c.want) << c.in;
}

// Values buffered while the reader searches for the tag still count against the nesting budget.
TEST(HostJsonTaggedUnion, BudgetCoversBufferedValues) {
  // A later "skipped" value opens 127 brackets inside the outer object; the tag and name are
  // valid, so only the budget can fail.
  std::string deep = "{\"kind\":\"one\",\"name\":\"n\",\"skipped\":";
  const std::size_t before = deep.size();
  for (int i = 0; i < 127; ++i) deep += "[";
  // The outer object takes one level, so the 127th bracket here is the 128th.
  EXPECT_EQ(thing(deep), "recursion limit exceeded at line 1 column " + std::to_string(before + 127));
}

// Works on an already parsed value, so no errors carry positions. With accept_index set, a
// non-negative integer tag is taken as a variant index, and indices of 3 or more are out of range.
TEST(HostJsonTaggedUnion, BufferedTagPhase) {
  auto read = [](std::string_view text, bool accept_index) {
    auto r = read_tag_phase_buffered(parse(text), kThing, accept_index);
    return r.ok() ? std::string(kThingTags[r.value().variant]) : r.error().written();
  };
  EXPECT_EQ(read("{\"x\":1,\"kind\":\"two\"}", false), "two");
  EXPECT_EQ(read("[\"three\",1]", false), "three");
  EXPECT_EQ(read("[2]", true), "three");
  EXPECT_EQ(read("[2]", false), "invalid type: integer `2`, expected variant identifier");
  EXPECT_EQ(read("{\"kind\":3}", true), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // -1 is stored as int64, so it is not read as an index and fails as the wrong kind.
  EXPECT_EQ(read("{\"kind\":-1}", true), "invalid type: integer `-1`, expected variant identifier");
  // With a repeated tag, the first value is checked first: "zz" fails as unknown before the repeat
  // is noticed. When both values are valid, the repeat is reported instead.
  EXPECT_EQ(read("{\"kind\":\"zz\",\"kind\":\"one\"}", false),
            "unknown variant `zz`, expected one of `one`, `two`, `three`");
  EXPECT_EQ(read("{\"kind\":\"one\",\"kind\":\"one\"}", false), "duplicate field `kind`");
  EXPECT_EQ(read("{}", false), "missing field `kind`");
  EXPECT_EQ(read("[]", false), "missing field `kind`");
  EXPECT_EQ(read("\"one\"", false), "invalid type: string \"one\", expected internally tagged enum Thing");

  // For the sequence form, the remainder is the list of elements after the tag.
  auto rest = read_tag_phase_buffered(parse("[\"one\",\"a\",2]"), kThing, false);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest.value().rest, parse("[\"a\",2]"));
}

// A record accepts a map or a sequence. A short sequence is reported as "with N element(s)" naming
// the record, and a long one as "N element(s) in sequence". The word "element" is singular when
// the count is 1.
TEST(HostJsonRecord, NestedRecordKindsAndCounts) {
  constexpr std::array<FieldSchema, 1> one{{{"id", true}}};
  auto read = [&](std::string_view text) {
    HostJsonStatus s = read_record(parse(text), "struct Meta", one,
                                   [](std::size_t, BufferedValue&& v) -> HostJsonStatus {
                                     auto r = read_text(std::move(v));
                                     if (!r.ok()) return std::move(r).error();
                                     return std::nullopt;
                                   });
    return s ? s->written() : "ok";
  };
  EXPECT_EQ(read("{\"id\":\"a\"}"), "ok");
  EXPECT_EQ(read("[\"a\"]"), "ok");
  EXPECT_EQ(read("[]"), "invalid length 0, expected struct Meta with 1 element");
  EXPECT_EQ(read("[\"a\",\"b\"]"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(read("5"), "invalid type: integer `5`, expected struct Meta");
  EXPECT_EQ(read("null"), "invalid type: null, expected struct Meta");

  // With an empty schema, a map with any keys is accepted because unknown keys are skipped, but a
  // sequence must be empty.
  constexpr std::span<const FieldSchema> none;
  auto unit = [&](std::string_view text) {
    HostJsonStatus s =
        read_record(parse(text), "struct variant Thing::Two", none, [](std::size_t, BufferedValue&&) -> HostJsonStatus {
          return std::nullopt;
        });
    return s ? s->written() : "ok";
  };
  EXPECT_EQ(unit("{\"x\":[1,2]}"), "ok");
  EXPECT_EQ(unit("[]"), "ok");
  EXPECT_EQ(unit("[1]"), "invalid length 1, expected 0 elements in sequence");
}

}  // namespace
}  // namespace plovik
