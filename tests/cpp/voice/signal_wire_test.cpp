/*
 * Tests the codec between Signal values and the JSON carried in the client tag. encode_signal must
 * produce each shared row's wire text exactly. decode_signal must turn both that text and any
 * encoder output back into an equal Signal. Decoding is strict about the frame itself: one object,
 * a known type, and required fields of the right type. It drops an optional field whose value does
 * not fit instead of rejecting the frame.
 */
#include "voice/signal_wire.hpp"

#include <gtest/gtest.h>

#include <string>

#include "signal_rows.hpp"

namespace plovik {
namespace {

// One TURN server, for frames the shared rows do not build.
TurnCredentials turn_one() { return TurnCredentials{{"turn:a"}, "u", "p"}; }

TEST(EncodeSignal, WritesEveryVariantInWireOrder) {
  for (const test::SignalRow& row : test::signal_rows()) EXPECT_EQ(encode_signal(row.signal), row.wire) << row.name;
}

TEST(EncodeSignal, EscapesTextsWithTheTagJsonRules) {
  // BS and FF as \u escapes, "/" and non-ASCII as they are.
  EXPECT_EQ(encode_signal({Signal::Offer{"a\r\n\t\"\\/\b\f\x01\xc3\xa9", {}, {}}}),
            "{\"type\":\"offer\",\"sdp\":\"a\\r\\n\\t\\\"\\\\/\\u0008\\u000c\\u0001\xc3\xa9\"}");
}

TEST(EncodeSignal, EveryFrameDecodesBackUnchanged) {
  for (const test::SignalRow& row : test::signal_rows()) {
    EXPECT_EQ(decode_signal(row.wire), row.signal) << row.name;
    // Decoding both the row's text and fresh encoder output catches an encoder and decoder that
    // agree with each other but not with the rows.
    EXPECT_EQ(decode_signal(encode_signal(row.signal)), row.signal) << row.name;
  }
  // Values the rows do not reach: empty texts, the u32 bounds, the other names.
  const Signal frames[] = {
      {Signal::Leave{""}},
      {Signal::Joined{{"a"}, VoiceMode::Stream, VoiceRole::Viewer, std::vector<std::string>{}, turn_one(),
                      std::vector<TrackHint>{{"m", "a"}}}},
      {Signal::Offer{"sdp\r\n", std::vector<TrackHint>{{"0", "x"}}, ChunkMeta{"c", 3, 9}}},
      {Signal::Answer{"s", ChunkMeta{"", 0, 0}}},
      {Signal::Ice{"c", "", 4294967295u}},
      {Signal::Presence{"n", PresenceState::Joined, MediaKind::Hand, VoiceRole::Publisher}},
      {Signal::Presence{"n", PresenceState::Silent, {}, {}}},
      {Signal::Mic{SwitchState::Off}},
      {Signal::Video{SwitchState::On}},
      {Signal::Screen{SwitchState::Off}},
      {Signal::Hand{SwitchState::On}},
      {Signal::React{"n", "\xf0\x9f\x98\x80"}},
      {Signal::React{{}, ""}},
      {Signal::Role{"n", VoiceRole::Viewer}},
  };
  // Only decode(encode(s)) == s is checked here; the encoded text itself is not compared.
  for (const auto& s : frames) {
    const std::string text = encode_signal(s);
    EXPECT_EQ(decode_signal(text), s) << text;
  }
}

// want is optional so that a case compares directly with decode_signal's result.
struct DecodeCase {
  const char* name;
  std::string_view text;
  std::optional<Signal> want;
};

TEST(DecodeSignal, RejectsWhatIsNoFrame) {
  // Only space, tab, CR or LF may surround the object, and the type must be a text naming a known
  // frame exactly. Required fields must be present with the right type, and required enums accept
  // only wire names, so "deaf_on" and "publisher" fail. An mlineidx past the int64 range breaks
  // the JSON read itself, unlike 4294967296 below, which parses and is only dropped.
  const char* rejected[] = {
      "",
      " \t\r\n",
      "[]",
      R"(["join","#a"])",
      "{}",
      R"({"channel":"#a"})",
      R"({"type":"join","channel":"#a"} {})",
      R"({"type":"join","channel":"#a"}x)",
      "\f{\"type\":\"speaking\"}",           // FF is no white space here
      "{\"type\":\"speaking\"}\v",
      R"({"type":"Join","channel":"#a"})",  // names compare exactly
      R"({"type":"nope"})",
      R"({"type":5,"type":"speaking"})",    // the first type decides
      R"({"type":"join"})",
      R"({"type":"join","channel":5})",
      R"({"type":"mic"})",
      R"({"type":"mic","state":"ON"})",
      R"({"type":"presence","member":"n","state":"deaf_on"})",  // host name
      R"({"type":"presence","state":"on"})",
      R"({"type":"role","member":"n","role":"publisher"})",     // host name
      R"({"type":"joined","members":["a",1]})",
      R"({"type":"joined","members":"a"})",
      R"({"type":"offer"})",
      R"({"type":"react","member":"n"})",
      R"({"type":"promote"})",
      R"({"type":"ice","cand":"c","mlineidx":9223372036854775808})",  // malformed document
      R"({"type":"join","channel":"#a",})",
  };
  for (const char* text : rejected) EXPECT_EQ(decode_signal(text), std::nullopt) << text;
}

TEST(DecodeSignal, ReadsFirstEntriesAndDropsOptionalFieldsThatDoNotFit) {
  using S = Signal;
  // mlineidx keeps values from 0 to 4294967295, and negatives or larger values drop it. A fraction
  // keeps the reader's integer part, so 7.9 gives 7 and -0.5 gives 0. A list with one bad element
  // is dropped whole, while an empty list stays present. TURN urls may be a single text, read as a
  // one-element list, but a missing password or numeric urls drops turn. A chunk needs id, seq and
  // total at the top level, and the host's nested chunk object is ignored.
  const DecodeCase cases[] = {
      {"white space around", " \t\r\n{\"type\":\"join\",\"channel\":\"#a\"} \t\r\n", S{S::Join{"#a"}}},
      {"first entry wins", R"({"type":"join","channel":"#a","channel":5})", S{S::Join{"#a"}}},
      {"first type wins", R"({"type":"leave","type":"join","channel":"#a"})", S{S::Leave{"#a"}}},
      {"unknown keys ignored", R"({"x":[{}],"type":"mic","state":"off"})", S{S::Mic{SwitchState::Off}}},
      {"speaking ignores state", R"({"type":"speaking","state":"on"})", S{S::Speaking{}}},
      {"silent without state", R"({"type":"silent"})", S{S::Silent{}}},
      {"presence bad kind and role",
       R"({"type":"presence","member":"n","state":"on","kind":"Mic","role":"publisher"})",
       S{S::Presence{"n", PresenceState::On, {}, {}}}},
      {"ice u32 max", R"({"type":"ice","cand":"c","mlineidx":4294967295})", S{S::Ice{"c", {}, 4294967295u}}},
      {"ice negative", R"({"type":"ice","cand":"c","mlineidx":-1})", S{S::Ice{"c", {}, {}}}},
      {"ice above u32", R"({"type":"ice","cand":"c","mlineidx":4294967296})", S{S::Ice{"c", {}, {}}}},
      {"ice fraction dropped", R"({"type":"ice","cand":"c","mlineidx":7.9})", S{S::Ice{"c", {}, 7u}}},
      {"ice minus half is zero", R"({"type":"ice","cand":"c","mlineidx":-0.5})", S{S::Ice{"c", {}, 0u}}},
      {"ice mid not text", R"({"type":"ice","cand":"c","mid":0,"mlineidx":"1"})", S{S::Ice{"c", {}, {}}}},
      {"joined host names dropped", R"({"type":"joined","members":[],"mode":"publish","role":"publisher"})",
       S{S::Joined{{}, {}, {}, {}, {}, {}}}},
      {"joined bad streamers", R"({"type":"joined","members":["a"],"streamers":["a",1]})",
       S{S::Joined{{"a"}, {}, {}, {}, {}, {}}}},
      {"joined track without member", R"({"type":"joined","members":[],"tracks":[{"mid":"0","member":"a"},{"mid":"1"}]})",
       S{S::Joined{{}, {}, {}, {}, {}, {}}}},
      {"joined empty track object", R"({"type":"joined","members":[],"tracks":[{}]})",
       S{S::Joined{{}, {}, {}, {}, {}, {}}}},
      {"joined empty tracks", R"({"type":"joined","members":[],"tracks":[]})",
       S{S::Joined{{}, {}, {}, {}, {}, std::vector<TrackHint>{}}}},
      {"turn without password", R"({"type":"joined","members":[],"turn":{"urls":["u"],"username":"a"}})",
       S{S::Joined{{}, {}, {}, {}, {}, {}}}},
      {"turn urls one string", R"({"type":"joined","members":[],"turn":{"urls":"u","username":"a","password":"b"}})",
       S{S::Joined{{}, {}, {}, {}, TurnCredentials{{"u"}, "a", "b"}, {}}}},
      {"turn urls empty", R"({"type":"joined","members":[],"turn":{"urls":[],"username":"a","password":"b"}})",
       S{S::Joined{{}, {}, {}, {}, TurnCredentials{{}, "a", "b"}, {}}}},
      {"turn urls number", R"({"type":"joined","members":[],"turn":{"urls":1,"username":"a","password":"b"}})",
       S{S::Joined{{}, {}, {}, {}, {}, {}}}},
      {"turn first entries", R"({"type":"joined","members":[],"turn":{"urls":["u"],"username":"a","password":"b","password":1}})",
       S{S::Joined{{}, {}, {}, {}, TurnCredentials{{"u"}, "a", "b"}, {}}}},
      {"offer chunk incomplete", R"({"type":"offer","sdp":"s","id":"k","seq":1})", S{S::Offer{"s", {}, {}}}},
      {"offer chunk bad seq", R"({"type":"offer","sdp":"s","id":"k","seq":-1,"total":2})", S{S::Offer{"s", {}, {}}}},
      {"answer chunk nested is not read", R"({"type":"answer","sdp":"s","chunk":{"id":"k","seq":0,"total":1}})",
       S{S::Answer{"s", {}}}},
      {"error not text", R"({"type":"error","error":5})", S{S::Error{}}},
      {"error absent", R"({"type":"error"})", S{S::Error{}}},
      {"react empty emoji", R"({"type":"react","emoji":""})", S{S::React{{}, ""}}},
      {"escaped text", R"({"type":"join","channel":"\u0023\ud83d\ude00\n"})",
       S{S::Join{"#\xf0\x9f\x98\x80\n"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_signal(c.text), c.want) << c.name;
}

TEST(DecodeSignal, DeepNestingIsRejectedWithoutExhaustingTheStack) {
  // Unknown keys are otherwise ignored, so the rejection comes from the depth of the value under
  // x, not from the key itself.
  std::string deep = R"({"type":"speaking","x":)";
  deep.append(100000, '[');
  deep.append(100000, ']');
  deep += "}";
  EXPECT_EQ(decode_signal(deep), std::nullopt);
}

}  // namespace
}  // namespace plovik
