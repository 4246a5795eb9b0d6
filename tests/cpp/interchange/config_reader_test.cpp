/*
 * Checks read_config_json, which reads one whole JSON text into a Config, by rendering the result
 * with describe or comparing the written error. Every field is optional, both in an object keyed
 * by name and in an array giving nick, username, realname, password, sasl, retention and alt_nicks
 * by position. Absent fields keep their defaults: empty strings, no password or sasl, retention
 * 5000 and no alternate nicks. Field errors here carry a position, and failures inside the sasl
 * member are placed where the config stopped reading. Keys that name no field are skipped, but
 * their values are still parsed and still count against the nesting limit.
 */
#include "interchange/config_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plovik {
namespace {

// Flattens a Config to one line so each case compares every field at once. A missing password or
// sasl prints "-", and sasl prints its mechanism, plus username and password for plain.
std::string describe(const Config& c) {
  std::string out = "nick=" + c.nick + " user=" + c.username + " real=" + c.realname;
  out += " pass=" + (c.password ? *c.password : std::string("-"));
  out += " sasl=";
  if (!c.sasl) {
    out += "-";
  } else if (auto* p = std::get_if<Credentials::Plain>(&c.sasl->value)) {
    out += "plain:" + p->username + "/" + p->password;
  } else if (std::holds_alternative<Credentials::External>(c.sasl->value)) {
    out += "external";
  } else {
    out += "scram";
  }
  // Retention is printed in full, which is how the u64 maximum case is checked. alt_nicks are
  // comma-joined inside brackets, so an empty list prints [].
  out += " retention=" + std::to_string(c.retention) + " alt=[";
  for (std::size_t i = 0; i < c.alt_nicks.size(); ++i) out += (i ? "," : "") + c.alt_nicks[i];
  return out + "]";
}

// On success this gives the rendering; on failure it gives the written error together with its
// position.
std::string read(std::string_view text) {
  auto r = read_config_json(text);
  return r.ok() ? describe(r.value()) : r.error().written();
}

struct Case {
  std::string_view in;
  std::string_view want;
};

// The rendering of a Config whose fields all keep their defaults.
constexpr std::string_view kDefaults = "nick= user= real= pass=- sasl=- retention=5000 alt=[]";

// The array form may stop early, so ["n"] sets only nick, and earlier positions may hold "" or
// null. null is accepted for password and sasl, while the failure tests show it rejected for nick,
// retention and alt_nicks.
TEST(ConfigReader, EveryFieldIsOptionalInBothForms) {
  const Case cases[] = {
      {"{}", kDefaults},
      {"[]", kDefaults},
      {" \t\n[ ]\r\n", kDefaults},
      {R"({"nick":"n"})", "nick=n user= real= pass=- sasl=- retention=5000 alt=[]"},
      {R"(["n"])", "nick=n user= real= pass=- sasl=- retention=5000 alt=[]"},
      {R"(["n", "", "", null, null, 10])", "nick=n user= real= pass=- sasl=- retention=10 alt=[]"},
      {R"({"alt_nicks":["b","c"],"sasl":{"mechanism":"plain","username":"u","password":"p"},"retention":0,)"
       R"("password":"pw","realname":"R N","username":"u","nick":"n"})",
       "nick=n user=u real=R N pass=pw sasl=plain:u/p retention=0 alt=[b,c]"},
      {R"(["n","u","r","pw",["external"],7,["b"]])", "nick=n user=u real=r pass=pw sasl=external retention=7 alt=[b]"},
      {R"(["n","u","r","pw",null,7,[] ])", "nick=n user=u real=r pass=pw sasl=- retention=7 alt=[]"},
      // Keys compare after unescaping; null gives none for the two optional fields.
      {R"({"ni\u0063k":"n","password":null,"sasl":null})", "nick=n user= real= pass=- sasl=- retention=5000 alt=[]"},
      // A key that names no field is skipped with its value.
      {R"({"nick":"n","colour":[1,{"x":null}],"Nick":5})", "nick=n user= real= pass=- sasl=- retention=5000 alt=[]"},
      {R"({"retention":18446744073709551615})", "nick= user= real= pass=- sasl=- retention=18446744073709551615 alt=[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// The column is just past a scalar value: in {"nick":5} it is 9, where 5 is the ninth character.
// Before an opening bracket or brace it is one short: {"nick":[1]} fails at 8, before the [. A
// number past the u64 range is read as a float and reported as one, at column 33 after its 20
// digits.
TEST(ConfigReader, FieldFailuresArePlacedAfterTheValueOrBeforeItsBracket) {
  const Case cases[] = {
      {R"({"nick":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"nick":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"nick": {}})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"nick":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"([null])", "invalid type: null, expected a string at line 1 column 5"},
      {R"({"realname":true})", "invalid type: boolean `true`, expected a string at line 1 column 16"},
      {R"({"password":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 15"},
      {R"({"retention":null})", "invalid type: null, expected u64 at line 1 column 17"},
      {R"({"retention":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"retention":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 33"},
      {R"({"alt_nicks":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"alt_nicks":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 16"},
      {R"({"alt_nicks":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 19"},
      {"{\n  \"nick\": 5}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      // A repeated field fails at the second key's closing quotation mark, before its value.
      {R"({"nick":"a","nick":"b"})", "duplicate field `nick` at line 1 column 18"},
      {R"({"nick":"a","ni\u0063k":5})", "duplicate field `nick` at line 1 column 23"},
      {R"({"sasl":null,"sasl":})", "duplicate field `sasl` at line 1 column 19"},
      // The first failure in text order wins.
      {R"({"retention":-1,"nick":5})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// A failure inside the sasl value is placed at that value's closing brace. For a missing password
// this is column 44 alone, or 55 after the 11-character "nick":"n", prefix. An unknown mechanism
// and a string value are printed as (hidden) rather than echoed.
TEST(ConfigReader, SaslFailuresTakeThePositionWhereTheConfigStopped) {
  const Case cases[] = {
      {R"({"sasl":{"mechanism":"plain","username":"u"}})", "missing field `password` at line 1 column 44"},
      {R"({"nick":"n","sasl":{"mechanism":"plain","username":"u"}})",
       "missing field `password` at line 1 column 55"},
      {R"({"sasl":["plain","u"]})",
       "invalid length 1, expected struct variant Credentials::Plain with 2 elements at line 1 column 21"},
      {R"({"sasl":{"mechanism":"PLAIN"}})",
       "unknown variant (hidden), expected one of `plain`, `external`, `scram` at line 1 column 28"},
      {R"({"sasl":"null"})",
       "invalid type: string (hidden), expected internally tagged enum Credentials at line 1 column 14"},
      {R"({"sasl":nul})", "expected ident at line 1 column 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// The string overload takes exactly one value and allows only whitespace after it. Values that are
// not objects or arrays are rejected by type. Syntax errors inside skipped values are still
// reported, because an unknown key's value is parsed rather than ignored.
TEST(ConfigReader, TheWholeTextIsOneConfig) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"null", "invalid type: null, expected struct Config at line 1 column 4"},
      {R"("join")", "invalid type: string \"join\", expected struct Config at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {R"({"nick":"n"} x)", "trailing characters at line 1 column 14"},
      {R"({"nick":"n"})"
       "\n",
       "nick=n user= real= pass=- sasl=- retention=5000 alt=[]"},
      {R"({"nick":"n")", "EOF while parsing an object at line 1 column 11"},
      {R"({"nick":"n",})", "trailing comma at line 1 column 13"},
      {R"({"colour":[1,}})", "expected value at line 1 column 14"},
      {R"({"colour":[1})", "expected `,` or `]` at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// After the seventh element only the closing bracket is accepted. A comma followed by ] is a
// trailing comma. A comma with nothing after it (column 27) or any other text counts as trailing
// characters, and end of input is reported as an unfinished list.
TEST(ConfigReader, ArrayFormEndsAfterTheSeventhElement) {
  const Case cases[] = {
      {R"(["n", "", "", null, null, 10, [], 1])", "trailing characters at line 1 column 35"},
      {R"(["n","","",null,null,10,[],])", "trailing comma at line 1 column 28"},
      {R"(["n","","",null,null,10,[], ])", "trailing comma at line 1 column 29"},
      {R"(["n","","",null,null,10,[],)", "trailing characters at line 1 column 27"},
      {R"(["n","","",null,null,10,[] x)", "trailing characters at line 1 column 28"},
      {R"(["n","","",null,null,10,[])", "EOF while parsing a list at line 1 column 26"},
      // Before the seventh element the array's own syntax rules apply.
      {R"(["n",])", "trailing comma at line 1 column 6"},
      {R"(["n")", "EOF while parsing a list at line 1 column 4"},
      {R"(["n" "u"])", "expected `,` or `]` at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// The unknown key x is skipped, yet the arrays in its value still count toward the depth limit.
TEST(ConfigReader, SkippedValuesCountAgainstTheNestingBudget) {
  // Builds {"x": followed by depth opening brackets, depth closing brackets and the closing brace.
  const auto nested = [](std::size_t depth) {
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The config object is the first level.
  EXPECT_EQ(read(nested(126)), kDefaults);
  // 126 arrays plus the object make 127 levels, which read fine. 127 arrays make 128 levels, one
  // too many: column 132 is the 127th [ after the five characters of {"x":, so the error is placed
  // on the bracket that passes the limit.
  EXPECT_EQ(read(nested(127)), "recursion limit exceeded at line 1 column 132");
}

}  // namespace
}  // namespace plovik
