/*
 * Tests the host JSON form of `Signal`: every field is written (with null for absent ones),
 * written text reads back equal, and both object and array inputs are accepted. Bad input is
 * checked for the message and position of its first fault. `written` and `read_failure` turn each
 * outcome into one comparable string. `read_content` first buffers the text with `HostJsonReader`
 * and then hands the value to `read_signal_content`, the way a command's `signal` member arrives,
 * so the last test can show which rules differ on that path.
 */
#include "interchange/signal_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "signal_rows.hpp"

namespace plovik {
namespace {

using S = Signal;

// The string starts empty, so the result holds only the text `write_signal_json` produced for `s`.
std::string written(const Signal& s) {
  std::string out;
  write_signal_json(s, out);
  return out;
}

// Both outcomes become one string so a failure table can compare them directly. An unexpected
// success yields "read " plus the signal written back, which shows what was read instead of
// calling `error()` on a good result.
std::string read_failure(std::string_view text) {
  HostJsonResult<Signal> r = read_signal_json(text);
  return r.ok() ? "read " + written(r.value()) : r.error().written();
}

// The `signal` member of a command arrives buffered.
HostJsonResult<Signal> read_content(std::string_view text) {
  HostJsonReader in(text);
  // The whole text is read as one buffered value before any signal rules apply. A malformed text
  // is reported here and not as a signal fault.
  HostJsonResult<BufferedValue> v = in.read_value();
  EXPECT_TRUE(v.ok()) << text;
  // Moving the result hands its buffered value over to `read_signal_content` without keeping a
  // second copy.
  return read_signal_content(std::move(v).value());
}

TEST(WriteSignalJson, WritesEveryFieldWithNullForAbsentOnes) {
  // Each row pairs a signal with its expected host text; the row name labels a mismatch.
  for (const test::SignalRow& row : test::signal_rows()) EXPECT_EQ(written(row.signal), row.host) << row.name;
}

TEST(WriteSignalJson, EscapesTextsWithTheHostRules) {
  // Short escapes for BS and FF (the wire form uses \u escapes there); DEL,
  // "/" and non-ASCII bytes stay as they are.
  EXPECT_EQ(written(S{S::Join{"\"\\\b\t\n\f\r\x01\x1f\x7f/\xc3\xa9"}}),
            "{\"type\":\"join\",\"channel\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xc3\xa9\"}");
}

TEST(ReadSignalJson, ReadsBackWhatItWrites) {
  for (const test::SignalRow& row : test::signal_rows()) {
    // ASSERT rather than EXPECT, since `r.value()` on the next line means nothing after a failed
    // read.
    HostJsonResult<Signal> r = read_signal_json(written(row.signal));
    ASSERT_TRUE(r.ok()) << row.name << ": " << r.error().written();
    EXPECT_EQ(r.value(), row.signal) << row.name;
  }
}

// An input text and the signal it must read as.
struct ReadCase {
  const char* text;
  Signal want;
};

// The cases show that member order and surrounding whitespace do not matter, and that the array
// form is positional with null for an absent optional. The ice index accepts the u32 maximum
// 4294967295. Chunk fields placed at the top level are ignored: only a `chunk` member gives
// `ChunkMeta`. A role is a single-key map. Unknown members such as `x` are skipped.
TEST(ReadSignalJson, AcceptsObjectAndArrayForms) {
  const ReadCase cases[] = {
      {R"({"channel":"#a","type":"join"})", {S::Join{"#a"}}},
      {" [\"leave\",\"#a\"]\n", {S::Leave{"#a"}}},
      {R"({"type":"speaking","state":"on"})", {S::Speaking{}}},
      {R"(["speaking"])", {S::Speaking{}}},
      {R"({"type":"ice","cand":"c"})", {S::Ice{"c", {}, {}}}},
      {R"(["ice","c",null,null])", {S::Ice{"c", {}, {}}}},
      {R"(["ice","c","0",4294967295])", {S::Ice{"c", "0", 4294967295u}}},
      {R"({"type":"offer","sdp":"s","id":"a","seq":0,"total":2})", {S::Offer{"s", {}, {}}}},
      {R"({"type":"offer","sdp":"s","chunk":{"id":"a","seq":0,"total":2}})", {S::Offer{"s", {}, ChunkMeta{"a", 0, 2}}}},
      {R"({"type":"offer","sdp":"s","chunk":["a",0,2]})", {S::Offer{"s", {}, ChunkMeta{"a", 0, 2}}}},
      {R"({"type":"offer","sdp":"s","tracks":[{"mid":"0","member":"a"},["1","b"]]})",
       {S::Offer{"s", std::vector<TrackHint>{{"0", "a"}, {"1", "b"}}, {}}}},
      {R"({"type":"role","member":"n","role":{"viewer":null}})", {S::Role{"n", VoiceRole::Viewer}}},
      {R"({"type":"role","member":"n","role":{"publisher":{}}})", {S::Role{"n", VoiceRole::Publisher}}},
      {R"({"type":"joined","members":["a"],"streamers":null,"turn":[["u"],"n","p"]})",
       {S::Joined{{"a"}, {}, {}, {}, TurnCredentials{{"u"}, "n", "p"}, {}}}},
      {R"({"type":"presence","member":"n","state":"deaf_off","kind":"screen","role":null})",
       {S::Presence{"n", PresenceState::DeafOff, MediaKind::Screen, {}}}},
      {R"(["react",null,"x"])", {S::React{{}, "x"}}},
      {R"(["error",null])", {S::Error{}}},
      {R"({"type":"error","x":[[{}]]})", {S::Error{}}},
  };
  for (const auto& c : cases) {
    HostJsonResult<Signal> r = read_signal_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().written();
    EXPECT_EQ(r.value(), c.want) << c.text;
  }
}

// An input text and the exact error string `read_failure` must give for it.
struct FailCase {
  const char* text;
  const char* want;
};

TEST(ReadSignalJson, FailsWithTheMessageAndPositionOfTheFirstFault) {
  // Positions count the characters consumed when the fault was seen. "null" fails at column 4,
  // after all four characters. {"type":5} fails at column 9, just past the 5. {"channel":"#c"}
  // reports the missing tag at column 16, its full length, because the tag may come anywhere in
  // the object. In the array form, "invalid length N" counts the elements after the tag:
  // ["ice","c"] has 1 of the 3 fields ice needs.
  const FailCase cases[] = {
      // Tag phase: positioned.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected internally tagged enum Signal at line 1 column 4"},
      {R"("join")", "invalid type: string \"join\", expected internally tagged enum Signal at line 1 column 6"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"channel":"#c"})", "missing field `type` at line 1 column 16"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({"type":"join","type":"join","channel":"#c"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"Join"})",
       "unknown variant `Join`, expected one of `join`, `leave`, `joined`, `offer`, `answer`, `ice`, `presence`, "
       "`mic`, `video`, `screen`, `hand`, `deaf`, `speaking`, `silent`, `react`, `promote`, `demote`, `role`, "
       "`error` at line 1 column 14"},
      {R"({"type":"join","channel":"#a",})", "trailing comma at line 1 column 31"},
      {R"({"type":"speaking"} x)", "trailing characters at line 1 column 21"},
      // Field phase: no position, and before any trailing characters.
      {R"({"type":"join"} x)", "missing field `channel`"},
      {R"({"type":"join","channel":"#a","channel":"#b"})", "duplicate field `channel`"},
      {R"({"type":"join","channel":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"presence","state":"x"})", "unknown variant `x`, expected one of `joined`, `left`, `on`, `off`, "
                                            "`speaking`, `silent`, `deaf_on`, `deaf_off`"},
      {R"({"type":"presence"})", "missing field `member`"},
      {R"({"type":"presence","member":"n"})", "missing field `state`"},
      {R"({"type":"presence","member":"n","state":"deaf-on"})",
       "unknown variant `deaf-on`, expected one of `joined`, `left`, `on`, `off`, `speaking`, `silent`, `deaf_on`, "
       "`deaf_off`"},
      {R"({"type":"presence","member":"n","state":"on","kind":"Mic"})",
       "unknown variant `Mic`, expected one of `mic`, `video`, `screen`, `hand`"},
      {R"({"type":"role","member":"n","role":"streamer"})",
       "unknown variant `streamer`, expected `publisher` or `viewer`"},
      {R"({"type":"role","member":"n"})", "missing field `role`"},
      {R"({"type":"role","member":"n","role":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"type":"role","member":"n","role":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"role","member":"n","role":{"viewer":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"joined","members":[],"mode":"voice"})", "unknown variant `voice`, expected `publish` or `stream`"},
      {R"({"type":"mic","state":"ON"})", "unknown variant `ON`, expected `on` or `off`"},
      {R"({"type":"mic","state":null})", "invalid type: null, expected string or map"},
      {R"(["speaking",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["ice","c"])", "invalid length 1, expected struct variant Signal::Ice with 3 elements"},
      {R"(["mic"])", "invalid length 0, expected struct variant Signal::Mic with 1 element"},
      {R"(["mic","on","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["joined",[]])", "invalid length 1, expected struct variant Signal::Joined with 6 elements"},
      {R"(["react","x"])", "invalid length 1, expected struct variant Signal::React with 2 elements"},
      {R"(["error"])", "invalid length 0, expected struct variant Signal::Error with 1 element"},
      {R"({"type":"ice","cand":"c","mlineidx":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"ice","cand":"c","mlineidx":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"ice","cand":"c","mlineidx":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"type":"ice","cand":"c","mid":0})", "invalid type: integer `0`, expected a string"},
      {R"({"type":"joined","members":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"joined"})", "missing field `members`"},
      {R"({"type":"joined","members":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"joined","members":[],"turn":{"urls":"u","username":"a","password":"b"}})",
       "invalid type: string \"u\", expected a sequence"},
      {R"({"type":"joined","members":[],"turn":{"username":"a"}})", "missing field `urls`"},
      {R"({"type":"joined","members":[],"turn":[["u"],"a"]})",
       "invalid length 2, expected struct TurnCredentials with 3 elements"},
      {R"({"type":"joined","members":[],"turn":5})", "invalid type: integer `5`, expected struct TurnCredentials"},
      {R"({"type":"joined","members":[],"tracks":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"joined","members":[],"tracks":[{"mid":"0","member":"a"},{"mid":"1"}]})",
       "missing field `member`"},
      {R"({"type":"joined","members":[],"tracks":[5]})", "invalid type: integer `5`, expected struct TrackHint"},
      {R"({"type":"joined","members":[],"tracks":[["0"]]})",
       "invalid length 1, expected struct TrackHint with 2 elements"},
      {R"({"type":"joined","members":[],"tracks":[["0","a","x"]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"offer","sdp":"s","chunk":["a",0]})", "invalid length 2, expected struct ChunkMeta with 3 elements"},
      {R"({"type":"offer","sdp":"s","chunk":["a",0,1,2]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"offer","sdp":"s","chunk":{"seq":0,"total":1}})", "missing field `id`"},
      {R"({"type":"offer","sdp":"s","chunk":"x"})", "invalid type: string \"x\", expected struct ChunkMeta"},
      {R"({"type":"answer","sdp":"s","chunk":{"id":"a","seq":0,"total":1,"id":"b"}})", "duplicate field `id`"},
      {R"({"type":"react","member":"n"})", "missing field `emoji`"},
      {R"({"type":"promote"})", "missing field `target`"},
      {R"({"type":"error","error":false})", "invalid type: boolean `false`, expected a string"},
  };
  // A read that wrongly succeeds still fails here, showing the signal it produced.
  for (const auto& c : cases) EXPECT_EQ(read_failure(c.text), c.want) << c.text;
}

TEST(ReadSignalContent, TakesVariantNumbersAndGivesNoPositions) {
  // A buffered value accepts a variant number for `type`, counted in the order of the variant
  // list: 0 is join, 5 is ice and 18 is error, the last of the 19. A switch state may also be a
  // single-key map such as {"off":null}.
  const ReadCase ok[] = {
      {R"({"type":5,"cand":"c"})", {S::Ice{"c", {}, {}}}},
      {R"([0,"#a"])", {S::Join{"#a"}}},
      {R"({"type":18})", {S::Error{}}},
      {R"({"type":"mic","state":{"off":null}})", {S::Mic{SwitchState::Off}}},
  };
  // As above, the value is read only once the result is known to be good.
  for (const auto& c : ok) {
    HostJsonResult<Signal> r = read_content(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().written();
    EXPECT_EQ(r.value(), c.want) << c.text;
  }

  // Errors here carry no position, since the text was consumed before the signal rules ran. 19 is
  // one past the last variant and fails as an invalid value, while -1 and true fail as the wrong
  // type for a variant identifier.
  const FailCase fail[] = {
      {R"({"type":19})", "invalid value: integer `19`, expected variant index 0 <= i < 19"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {"null", "invalid type: null, expected internally tagged enum Signal"},
      {"{}", "missing field `type`"},
      {R"({"type":"join","type":"join"})", "duplicate field `type`"},
      {R"({"type":"nope"})",
       "unknown variant `nope`, expected one of `join`, `leave`, `joined`, `offer`, `answer`, `ice`, `presence`, "
       "`mic`, `video`, `screen`, `hand`, `deaf`, `speaking`, `silent`, `react`, `promote`, `demote`, `role`, "
       "`error`"},
      {R"({"type":"join"})", "missing field `channel`"},
  };
  for (const auto& c : fail) {
    HostJsonResult<Signal> r = read_content(c.text);
    // ASSERT_FALSE guards the next line, which may read `error()` only from a failed result.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().written(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace plovik
