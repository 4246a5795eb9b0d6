/*
 * Checks read_command_json, which turns one JSON text into a Command, against exact expected
 * values and exact error strings. Each variant is accepted in two forms: an object with a "type"
 * tag and keys named after its fields, or an array whose first element is the tag and whose other
 * elements are the fields in order. The helper outcome turns a read into "ok" or the written
 * error, so each failure test is one whole-string comparison. Failures met while finding and
 * matching the tag carry a line and column, and failures in the remaining fields carry none. The
 * overload that takes a HostJsonReader reads one value and leaves the reader just past it, so
 * several values can be read in turn.
 */
#include "interchange/command_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plovik {
namespace {

using C = Command;

// Yields "ok" on success or the error's written text, so each failure case is a single string
// comparison; success cases that need the value call read_command_json directly.
std::string outcome(std::string_view text) {
  auto r = read_command_json(text);
  return r.ok() ? "ok" : r.error().written();
}

// One accepted input paired with the Command it must equal. Both members are views or values built
// from literals, so the text they point at lasts for the whole test.
struct ReadCase {
  std::string_view in;
  Command want;
};

// Covers every variant at least once and most in both forms. In object form an absent optional key
// and null both give nullopt, while "" stays an empty string, and keys of other variants are
// skipped. The array form writes null for an absent value.
TEST(CommandReader, EveryVariantReadsInBothForms) {
  const ReadCase cases[] = {
      {R"({"type":"join","channel":"#a"})", {C::Join{"#a", std::nullopt}}},
      {R"({"channel":"#a","key":null,"type":"join"})", {C::Join{"#a", std::nullopt}}},
      {R"(["join","#a",null])", {C::Join{"#a", std::nullopt}}},
      {R"(["join","#a","k"])", {C::Join{"#a", "k"}}},
      {R"(["part","#a","bye"])", {C::Part{"#a", "bye"}}},
      {R"({"type":"send_message","text":"hi","target":"#a"})", {C::SendMessage{"#a", "hi"}}},
      {R"(["send_message","#a",""])", {C::SendMessage{"#a", ""}}},
      {R"(["send_notice","n","t"])", {C::SendNotice{"n", "t"}}},
      {R"(["send_action","#a","waves"])", {C::SendAction{"#a", "waves"}}},
      {R"(["set_nick","ann"])", {C::SetNick{"ann"}}},
      {R"({"type":"set_topic","channel":"#a"})", {C::SetTopic{"#a", std::nullopt}}},
      {R"(["set_topic","#a","t"])", {C::SetTopic{"#a", "t"}}},
      {R"({"type":"set_away"})", {C::SetAway{std::nullopt}}},
      {R"(["set_away","lunch"])", {C::SetAway{"lunch"}}},
      {R"({"type":"set_typing","target":"#a","state":"active"})", {C::SetTyping{"#a", TypingState::Active}}},
      {R"({"type":"set_typing","target":"#a","state":{"paused":null}})", {C::SetTyping{"#a", TypingState::Paused}}},
      {R"(["set_typing","#a",{"done":{}}])", {C::SetTyping{"#a", TypingState::Done}}},
      {R"(["add_reaction","#a","m1","+1"])", {C::AddReaction{"#a", "m1", "+1"}}},
      {R"(["remove_reaction","#a","m1","+1"])", {C::RemoveReaction{"#a", "m1", "+1"}}},
      {R"({"type":"redact_message","target":"#a","msgid":"m1"})", {C::RedactMessage{"#a", "m1", std::nullopt}}},
      {R"(["mark_read","#a",18446744073709551615])", {C::MarkRead{"#a", 18446744073709551615u}}},
      {R"({"type":"fetch_history","target":"#a","limit":0})", {C::FetchHistory{"#a", std::nullopt, 0}}},
      {R"(["fetch_history","#a","m9",65535])", {C::FetchHistory{"#a", "m9", 65535}}},
      {R"({"type":"set_metadata","key":"avatar"})", {C::SetMetadata{"avatar", std::nullopt}}},
      {R"(["set_metadata","avatar","x"])", {C::SetMetadata{"avatar", "x"}}},
      {R"(["subscribe_metadata",["a","b"]])", {C::SubscribeMetadata{{"a", "b"}}}},
      {R"(["whois","bob"])", {C::Whois{"bob"}}},
      {R"(["rename_channel","#a","#b",null])", {C::RenameChannel{"#a", "#b", std::nullopt}}},
      {R"({"type":"create_invite_link"})", {C::CreateInviteLink{std::nullopt, std::nullopt}}},
      {R"(["create_invite_link","#a","d"])", {C::CreateInviteLink{"#a", "d"}}},
      {R"({"type":"list_invite_links","x":[1,2]})", {C::ListInviteLinks{}}},
      {R"(["list_invite_links"])", {C::ListInviteLinks{}}},
      {R"(["delete_invite_link","s1"])", {C::DeleteInviteLink{"s1"}}},
      {R"(["redeem_invite_code","c1"])", {C::RedeemInviteCode{"c1"}}},
      {R"(["generate_token","files"])", {C::GenerateToken{"files"}}},
      {R"({"type":"watch_nicks","nicks":[]})", {C::WatchNicks{{}}}},
      {R"(["unwatch_nicks",["a"]])", {C::UnwatchNicks{{"a"}}}},
      {R"({"type":"send_voice_signal","channel":"#v","signal":{"type":"mic","state":"on"}})",
       {C::SendVoiceSignal{"#v", Signal{Signal::Mic{SwitchState::On}}}}},
      // inside a command the frame's tag may be its number
      {R"(["send_voice_signal","#v",[5,"c",null,null]])",
       {C::SendVoiceSignal{"#v", Signal{Signal::Ice{"c", std::nullopt, std::nullopt}}}}},
      {R"({"type":"quit"})", {C::Quit{std::nullopt}}},
      {R"({"type":"quit","reason":null})", {C::Quit{std::nullopt}}},
      {R"({"type":"quit","reason":""})", {C::Quit{""}}},
      {"{\"type\":\"quit\"}\n", {C::Quit{std::nullopt}}},
      {R"(["send_raw_line","PING x"])", {C::SendRawLine{"PING x"}}},
      // keys and tags compare after unescaping; other variants' keys are skipped
      {R"({"\u0074ype":"set_nick","nick":"a","channel":"#x"})", {C::SetNick{"a"}}},
  };
  // Each case goes through the string overload, so the case with a trailing newline shows that
  // whitespace after the value is accepted.
  for (const auto& c : cases) {
    auto r = read_command_json(c.in);
    // ASSERT stops the test before r.value() is read from a failed result; the message carries
    // both the input and the error.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().written();
    // Equality covers the whole Command, so a wrong variant and a wrong optional field both fail
    // here.
    EXPECT_EQ(r.value(), c.want) << c.in;
  }
}

// The exact list of tag spellings that every unknown-tag error ends with; adding or renaming a
// Command variant changes every message built from it.
constexpr std::string_view kAllTags =
    "one of `join`, `part`, `send_message`, `send_notice`, `send_action`, `set_nick`, `set_topic`, `set_away`, "
    "`set_typing`, `add_reaction`, `remove_reaction`, `redact_message`, `mark_read`, `fetch_history`, "
    "`set_metadata`, `subscribe_metadata`, `whois`, `rename_channel`, `create_invite_link`, `list_invite_links`, "
    "`delete_invite_link`, `redeem_invite_code`, `generate_token`, `watch_nicks`, `unwatch_nicks`, "
    "`send_voice_signal`, `quit`, `send_raw_line`";

// Tag errors end with a position just past the offending string. In {"type":"Join",...} column 14
// is the closing quote of "Join", and in ["join "] column 8 is the closing quote of the tag.
TEST(CommandReader, TagFailuresArePositioned) {
  const std::string unknown = "unknown variant `Join`, expected " + std::string(kAllTags) + " at line 1 column 14";
  EXPECT_EQ(outcome(R"({"type":"Join","channel":"#a"})"), unknown);
  EXPECT_EQ(outcome(R"(["join "])"),
            "unknown variant `join `, expected " + std::string(kAllTags) + " at line 1 column 8");
  // Columns count the characters consumed when reading stopped. {"type":5} fails at 9, just past
  // the 5, and "[5]" fails at 2. The nested array fails at 1, before its bracket. A duplicate type
  // fails at 21, the second key's closing quote, before its value. Text trailing the 15-character
  // object fails at 17, the x after a space, and empty input reports column 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"([["join"]])", "invalid type: sequence, expected variant identifier at line 1 column 1"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"quit","type":"quit"})", "duplicate field `type` at line 1 column 21"},
      {"null", "invalid type: null, expected internally tagged enum Command at line 1 column 4"},
      {"\"join\"", "invalid type: string \"join\", expected internally tagged enum Command at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"type":"join","channel":"#a",})", "trailing comma at line 1 column 31"},
      {R"({"type":"quit"} x)", "trailing characters at line 1 column 17"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(outcome(in), want) << in;
}

// Once the tag has matched, errors about the remaining fields carry no line or column. Array
// counts leave out the tag: ["join","#a"] has one field against Join's two, and extra elements
// give a different message that names only the expected count.
TEST(CommandReader, FieldFailuresHaveNoPosition) {
  // Numbers are range-checked by their field's type. limit is u16, so 70000 and -1 fail, and 50.0
  // fails as a floating point number even though its value is whole. at_ms is u64, so -5 fails.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"join"})", "missing field `channel`"},
      {R"({"type":"join","channel":"#a","channel":"#b"})", "duplicate field `channel`"},
      {R"({"type":"join","channel":5})", "invalid type: integer `5`, expected a string"},
      {R"(["join","#a"])", "invalid length 1, expected struct variant Command::Join with 2 elements"},
      {R"(["join","#a",null,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["set_nick"])", "invalid length 0, expected struct variant Command::SetNick with 1 element"},
      {R"(["set_nick","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["list_invite_links",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"fetch_history","target":"#a"})", "missing field `limit`"},
      {R"({"type":"fetch_history","target":"#a","limit":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"type":"fetch_history","target":"#a","limit":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"type":"fetch_history","target":"#a","limit":50.0})",
       "invalid type: floating point `50.0`, expected u16"},
      {R"({"type":"mark_read","target":"#a","at_ms":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"type":"set_typing","target":"#a","state":"typing"})",
       "unknown variant `typing`, expected one of `active`, `paused`, `done`"},
      {R"({"type":"set_typing","target":"#a","state":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"type":"watch_nicks","nicks":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"type":"watch_nicks","nicks":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"send_voice_signal","channel":"#v"})", "missing field `signal`"},
      {R"({"type":"send_voice_signal","channel":"#v","signal":{"type":"join"}})", "missing field `channel`"},
      {R"(["send_voice_signal","#v",[19]])", "invalid value: integer `19`, expected variant index 0 <= i < 19"},
      {R"(["send_voice_signal","#v","mic"])",
       "invalid type: string \"mic\", expected internally tagged enum Signal"},
      // a field failure comes before trailing text
      {R"({"type":"join"} x)", "missing field `channel`"},
  };
  // A nested Signal reports its own failures. For example, {"type":"join"} inside a signal fails
  // on the signal's missing channel, not on a field of the command.
  for (const auto& [in, want] : cases) EXPECT_EQ(outcome(in), want) << in;
}

// The reader overload consumes leading whitespace and exactly one value. It does not require the
// rest of the text to be empty, unlike the string overload, which reports trailing characters.
TEST(CommandReader, ReadsOneValueAtTheReaderPosition) {
  HostJsonReader in(R"( ["whois","a"] ["whois","b"])");
  auto first = read_command_json(in);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), Command{C::Whois{"a"}});
  // 14 is the leading space plus the 13 characters of ["whois","a"]. The reader stops just past
  // the closing bracket, before the space that precedes the second value.
  EXPECT_EQ(in.position(), 14u);
  // The second read starts at that position and skips the space.
  auto second = read_command_json(in);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), Command{C::Whois{"b"}});
}

}  // namespace
}  // namespace plovik
