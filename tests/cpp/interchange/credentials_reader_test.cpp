/*
 * Checks the credentials readers. read_credentials_json reads a whole text into Credentials, a
 * plain, external or scram variant chosen by "mechanism", given as an object or as an array of the
 * tag followed by the fields in order. read_optional_credentials_json reads one value from a
 * HostJsonReader and returns none for null. Tag errors carry a position. Field errors carry none
 * when the whole-text reader is used, but the member reader places them where it stopped.
 */
#include "interchange/credentials_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plovik {
namespace {

// Renders each variant with all of its fields, so one comparison checks both the mechanism and the
// values. std::visit needs an overload for every alternative, so adding a variant stops this from
// compiling until it is handled.
std::string describe(const Credentials& c) {
  struct Visit {
    std::string operator()(const Credentials::Plain& p) const { return "plain " + p.username + "/" + p.password; }
    std::string operator()(const Credentials::External&) const { return "external"; }
    std::string operator()(const Credentials::Scram& s) const {
      return "scram " + s.username + "/" + s.password + "/" + s.nonce;
    }
  };
  return std::visit(Visit{}, c.value);
}

std::string read_alone(std::string_view text) {
  auto r = read_credentials_json(text);
  return r.ok() ? describe(r.value()) : r.error().written();
}

struct Case {
  std::string_view in;
  std::string_view want;
};

// Object keys may come in any order and unknown keys are skipped, even username under external.
// The array form must match each variant's field count exactly. A mechanism that differs only in
// letter case is unknown and is printed as (hidden).
TEST(CredentialsReader, ReadsBothFormsAndReportsExactErrors) {
  const Case cases[] = {
      {R"({"mechanism":"plain","username":"u","password":"p"})", "plain u/p"},
      {R"({"password":"p","x":1,"username":"u","mechanism":"plain"})", "plain u/p"},
      {R"(["plain","u",""])", "plain u/"},
      {R"({"mechanism":"external"})", "external"},
      {R"({"mechanism":"external","username":"x"})", "external"},
      {R"(["external"])", "external"},
      {R"({"mechanism":"scram","username":"u","password":"p","nonce":"n"})", "scram u/p/n"},
      {R"(["scram","u","p","n"])", "scram u/p/n"},
      {"{\"mechanism\":\"external\"}\n", "external"},
      // tag phase, positioned
      {"{}", "missing field `mechanism` at line 1 column 2"},
      {"[]", "missing field `mechanism` at line 1 column 2"},
      {R"({"mechanism":"PLAIN"})",
       "unknown variant (hidden), expected one of `plain`, `external`, `scram` at line 1 column 20"},
      {R"({"mechanism":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 14"},
      {"null", "invalid type: null, expected internally tagged enum Credentials at line 1 column 4"},
      {R"({"mechanism":"plain","mechanism":"plain"})", "duplicate field `mechanism` at line 1 column 32"},
      // field phase, without position when read alone
      {R"({"mechanism":"plain"})", "missing field `username`"},
      {R"({"mechanism":"plain","username":"u"})", "missing field `password`"},
      {R"({"mechanism":"scram","username":"u","password":"p"})", "missing field `nonce`"},
      {R"({"mechanism":"scram","nonce":"n"})", "missing field `username`"},
      {R"({"mechanism":"plain","username":"u","username":"v","password":"p"})", "duplicate field `username`"},
      {R"({"mechanism":"plain","username":5,"password":"p"})", "invalid type: integer `5`, expected a string"},
      {R"(["plain","u"])", "invalid length 1, expected struct variant Credentials::Plain with 2 elements"},
      {R"(["scram","u","p"])", "invalid length 2, expected struct variant Credentials::Scram with 3 elements"},
      {R"(["plain","u","p","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["scram","u","p","n",null])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["external",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["plain",null,"p"])", "invalid type: null, expected a string"},
      // trailing text after a whole value
      {R"(["external"] x)", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_alone(c.in), c.want) << c.in;
}

// The member reader does not check for trailing text and leaves the reader just past the value.
// ["external"] is 12 characters, so the comma that follows is left unread.
TEST(CredentialsReader, OptionalMemberTakesNullAndThePositionWhereItStopped) {
  auto member = [](std::string_view text) -> std::string {
    HostJsonReader in(text);
    auto r = read_optional_credentials_json(in);
    if (!r.ok()) return r.error().written();
    if (!r.value()) return "none";
    return describe(*r.value()) + " @" + std::to_string(in.position());
  };
  EXPECT_EQ(member(" null"), "none");
  // "nul" fails as an unfinished value at column 3 rather than as a type error, because the text
  // ends while null is being matched.
  EXPECT_EQ(member("nul"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(member(R"(["external"],)"), "external @12");
  // Unlike the whole-text reader, a missing field is placed here at column 36, the object's
  // closing brace.
  EXPECT_EQ(member(R"({"mechanism":"plain","username":"u"})"), "missing field `password` at line 1 column 36");
  EXPECT_EQ(member("{\"mechanism\":\n\"PLAIN\"}"),
            "unknown variant (hidden), expected one of `plain`, `external`, `scram` at line 2 column 7");
}

}  // namespace
}  // namespace plovik
