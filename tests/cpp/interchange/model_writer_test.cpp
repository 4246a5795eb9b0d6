/*
 * Checks that write_model_json renders a Model as one JSON object with a fixed field order, maps
 * sorted by the bytes of their stored keys, and text the host reader parses back. Each test builds
 * a model through make_model and the entry helpers (channel_entry, conversation_entry,
 * person_entry, whois_entry), fills fields by hand, stores messages with store_message, and
 * compares the whole output string. The message helper and the kEmptyMe and empty_channel
 * fragments cover the parts many expected strings share. The last test feeds hostile bytes through
 * the writer and checks the result with HostJsonReader instead of a literal.
 */
#include "interchange/model_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/json_reader.hpp"

namespace plovik {
namespace {

// write_model_json returns an optional error; an empty optional means success, and the text is
// returned either way so a failed write still shows up in the string comparison.
std::string model_json(const Model& model) {
  std::string out;
  EXPECT_FALSE(write_model_json(model, out).has_value());
  return out;
}

// Builds a message keyed by {time_ms, seq}. account and reply_to default to absent, which the
// writer prints as null.
Message message(std::uint64_t time_ms, std::uint64_t seq, std::optional<std::string_view> msgid,
                std::string_view sender, MessageKind kind, std::string_view text,
                std::optional<std::string_view> account = std::nullopt,
                std::optional<std::string_view> reply_to = std::nullopt) {
  return Message({time_ms, seq}, kind,
                 {.msgid = msgid, .sender = sender, .text = text, .account = account, .reply_to = reply_to});
}

// The "me" object of make_model("kite", …) before anything is set: account and away absent, modes
// empty, metadata an empty map.
constexpr std::string_view kEmptyMe = R"({"nick":"kite","account":null,"modes":"","metadata":{},"away":null})";

// An empty channel's body after its name, for a model of the given retention.
std::string empty_channel(std::string_view name) {
  // The retention 5000 is fixed here, so this only matches channels of a model made with 5000.
  // name is the spelling as received, which the writer puts in "name", not the folded key.
  return R"({"name":")" + std::string(name) +
         R"(","topic":null,"topic_by":null,"modes":{},"members":{},"log":{"messages":[],"by_msgid":{},"retention":5000},"unread":0,"mentions":0,"metadata":{},"read_marker":null,"typing":[],"named_modes":{}})";
}

// The top-level fields always come in the order me, channels, conversations, people, whois,
// retention, next_seq.
TEST(ModelJson, FreshModel) {
  // A configured retention of 0 counts as 1.
  EXPECT_EQ(model_json(make_model("kite", 0)),
            std::string(R"({"me":)") + std::string(kEmptyMe) +
                R"(,"channels":{},"conversations":{},"people":{},"whois":{},"retention":1,"next_seq":0})");
}

// Only the map key order is under test here; each channel body is the empty one.
TEST(ModelJson, MapsInByteOrderOfTheirStoredKeys) {
  Model model = make_model("kite", 5000);
  // Stored (folded) keys, each holding its name as received; bytes compare
  // unsigned, so "#é" comes after "#z".
  channel_entry(model, "#b", "#B");
  channel_entry(model, "#\xC3\xA9", "#\xC3\x89");
  channel_entry(model, "#a", "#a");
  channel_entry(model, "#z", "#Z");
  // The writer prints next_seq exactly as set, even with no messages stored.
  model.next_seq = 9;
  EXPECT_EQ(model_json(model), std::string(R"({"me":)") + std::string(kEmptyMe) + R"(,"channels":{"#a":)" +
                                   empty_channel("#a") + R"(,"#b":)" + empty_channel("#B") + R"(,"#z":)" +
                                   empty_channel("#Z") + ",\"#\xC3\xA9\":" + empty_channel("#\xC3\x89") +
                                   R"(},"conversations":{},"people":{},"whois":{},"retention":5000,"next_seq":9})");
}

// Sets every optional field so that none is printed as null, which makes the expected string show
// the full order of a channel's fields.
TEST(ModelJson, ChannelWithEveryField) {
  Model model = make_model("kite", 5000);
  model.me.account = "kite-acct";
  model.me.modes = "iw";
  model.me.metadata = {{"status", "busy"}, {"avatar", "a.png"}};
  model.me.away = "lunch";

  Channel& c = channel_entry(model, "#chan", "#Chan");
  c.topic = "the \"topic\"";
  c.topic_by = "bob!b@h";
  // Mode letters become UTF-8 map keys and sort by byte: "k" (0x6B) before "n" (0x6E) before "é"
  // (0xC3 0xA9).
  c.modes = {{U'n', std::nullopt}, {U'k', "s3cret"}, {U'\u00e9', std::nullopt}};
  c.members = {{"bob", Member{"@+"}}, {"alice", Member{""}}};
  // 4294967295 is the largest 32-bit value, and it comes out in full with no sign or wrap.
  c.unread = 4294967295u;
  c.mentions = 2;
  c.metadata = {{"url", "https://x.example/"}};
  c.read_marker = "timestamp=2024-01-01T00:00:00.000Z";
  // Stored as carol, bob; the expected output lists ["bob","carol"], ascending.
  c.typing = {"carol", "bob"};
  c.named_modes = {{"noextmsg", std::nullopt}, {"limit", "10"}};

  // Stored out of order: the log keeps key order, the index id order.
  Message late = message(200, 1, "zz", "Bob", {MessageKind::Privmsg{}}, "later");
  // Reaction keys sort by byte, so "+1" (0x2B) comes before the emoji (0xF0 …), but each list of
  // reactors keeps its stored order, ["bob","alice"].
  late.reactions = {{"\xF0\x9F\x91\x8D", {"bob", "alice"}}, {"+1", {"carol"}}};
  late.link_preview = LinkPreview{"Title", std::nullopt, std::nullopt};
  late.own = true;
  Message plain = message(100, 5, std::nullopt, "", {MessageKind::Notice{}}, "server notice");
  Message early = message(100, 2, "aa", "Alice", {MessageKind::Privmsg{}}, "first", "alice", "zz");
  early.historical = true;
  early.redacted = true;
  early.link_preview = LinkPreview{"T", "snip", "https://img.example/i.png"};
  // Stored as (200,1), (100,5), (100,2); the messages array comes out as (100,2), (100,5),
  // (200,1), ordered by time_ms first and then seq.
  ASSERT_TRUE(store_message(c.log, std::move(late), false));
  ASSERT_TRUE(store_message(c.log, std::move(plain), false));
  ASSERT_TRUE(store_message(c.log, std::move(early), false));

  // by_msgid holds only the two messages with a msgid, "aa" and "zz"; the server notice has none
  // and is absent from it.
  const std::string want =
      R"({"me":{"nick":"kite","account":"kite-acct","modes":"iw","metadata":{"avatar":"a.png","status":"busy"},"away":"lunch"},)"
      R"("channels":{"#chan":{"name":"#Chan","topic":"the \"topic\"","topic_by":"bob!b@h",)"
      "\"modes\":{\"k\":\"s3cret\",\"n\":null,\"\xC3\xA9\":null},"
      R"("members":{"alice":{"prefixes":""},"bob":{"prefixes":"@+"}},)"
      R"("log":{"messages":[)"
      R"({"key":{"time_ms":100,"seq":2},"msgid":"aa","sender":"Alice","kind":{"type":"privmsg"},"text":"first","account":"alice","historical":true,"own":false,"reply_to":"zz","reactions":{},"link_preview":{"title":"T","snippet":"snip","image":"https://img.example/i.png"},"redacted":true},)"
      R"({"key":{"time_ms":100,"seq":5},"msgid":null,"sender":"","kind":{"type":"notice"},"text":"server notice","account":null,"historical":false,"own":false,"reply_to":null,"reactions":{},"link_preview":null,"redacted":false},)"
      R"({"key":{"time_ms":200,"seq":1},"msgid":"zz","sender":"Bob","kind":{"type":"privmsg"},"text":"later","account":null,"historical":false,"own":true,"reply_to":null,)"
      "\"reactions\":{\"+1\":[\"carol\"],\"\xF0\x9F\x91\x8D\":[\"bob\",\"alice\"]},"
      R"("link_preview":{"title":"Title","snippet":null,"image":null},"redacted":false}],)"
      R"("by_msgid":{"aa":{"time_ms":100,"seq":2},"zz":{"time_ms":200,"seq":1}},"retention":5000},)"
      R"("unread":4294967295,"mentions":2,"metadata":{"url":"https://x.example/"},)"
      R"("read_marker":"timestamp=2024-01-01T00:00:00.000Z","typing":["bob","carol"],)"
      R"("named_modes":{"limit":"10","noextmsg":null}}},)"
      R"("conversations":{},"people":{},"whois":{},"retention":5000,"next_seq":0})";
  EXPECT_EQ(model_json(model), want);
}

TEST(ModelJson, ConversationPersonAndWhois) {
  Model model = make_model("kite", 5000);
  Conversation& conv = conversation_entry(model, "bob", "Bob");
  // The log keeps the retention it was made with; the model's own is separate.
  model.retention = 300;
  model.next_seq = 12;
  conv.unread = 1;
  conv.typing = {"bob"};
  ASSERT_TRUE(store_message(conv.log, message(5, 11, "m", "Bob", {MessageKind::Privmsg{}}, "hi"), false));

  // Person fields with no value print as null, and booleans print as false rather than being left
  // out.
  Person& bob = person_entry(model, "bob", "Bob");
  bob.account = "bobacct";
  bob.bot = true;
  bob.username = "~b";
  bob.host = "h.example";
  bob.realname = "Bob B";
  bob.operator_ = true;
  bob.metadata = {{"k", "v"}};
  // An empty away string prints as "", not null, so the output keeps set-but-empty apart from
  // absent.
  person_entry(model, "alice", "Alice").away = "";

  // A whois record with only username set: its other optionals print null, channels [] and the
  // flags false.
  WhoisRecord& open = whois_entry(model, "bob", "Bob");
  open.username = "~b";
  WhoisRecord& done = whois_entry(model, "alice", "Alice");
  done.username = "a";
  done.host = "a.example";
  done.realname = "Alice A";
  done.server = "irc.example";
  done.server_info = "Example server";
  done.operator_ = "is an IRC operator";
  // idle_secs 0 prints as 0; only an unset value becomes null.
  done.idle_secs = 0;
  done.signon_ms = 1704067200000;
  // whois channels come out in stored order, ["@#b","#a"], not sorted, unlike the map keys around
  // them.
  done.channels = {"@#b", "#a"};
  done.account = "alice";
  done.actual_host = "192.0.2.1";
  done.secure = true;
  done.complete = true;

  const std::string want =
      std::string(R"({"me":)") + std::string(kEmptyMe) +
      R"(,"channels":{},"conversations":{"bob":{"nick":"Bob","log":{"messages":[)"
      R"({"key":{"time_ms":5,"seq":11},"msgid":"m","sender":"Bob","kind":{"type":"privmsg"},"text":"hi","account":null,"historical":false,"own":false,"reply_to":null,"reactions":{},"link_preview":null,"redacted":false}],)"
      R"("by_msgid":{"m":{"time_ms":5,"seq":11}},"retention":5000},"unread":1,"read_marker":null,"typing":["bob"]}},)"
      R"("people":{"alice":{"nick":"Alice","account":null,"away":"","bot":false,"username":null,"host":null,"realname":null,"operator":false,"metadata":{}},)"
      R"("bob":{"nick":"Bob","account":"bobacct","away":null,"bot":true,"username":"~b","host":"h.example","realname":"Bob B","operator":true,"metadata":{"k":"v"}}},)"
      R"("whois":{"alice":{"nick":"Alice","username":"a","host":"a.example","realname":"Alice A","server":"irc.example","server_info":"Example server","operator":"is an IRC operator","idle_secs":0,"signon_ms":1704067200000,"channels":["@#b","#a"],"account":"alice","actual_host":"192.0.2.1","secure":true,"complete":true},)"
      R"("bob":{"nick":"Bob","username":"~b","host":null,"realname":null,"server":null,"server_info":null,"operator":null,"idle_secs":null,"signon_ms":null,"channels":[],"account":null,"actual_host":null,"secure":false,"complete":false}},)"
      R"("retention":300,"next_seq":12})";
  EXPECT_EQ(model_json(model), want);
}

// Each kind prints as an object whose "type" comes first; kinds with a payload (ctcp, kick, nick)
// add exactly one more named field after it.
TEST(ModelJson, EveryMessageKind) {
  struct Case {
    MessageKind kind;
    std::string_view want;
  };
  const Case cases[] = {
      {{MessageKind::Privmsg{}}, R"({"type":"privmsg"})"},
      {{MessageKind::Notice{}}, R"({"type":"notice"})"},
      {{MessageKind::Ctcp{"ACTION"}}, R"({"type":"ctcp","command":"ACTION"})"},
      {{MessageKind::Tagmsg{}}, R"({"type":"tagmsg"})"},
      {{MessageKind::Join{}}, R"({"type":"join"})"},
      {{MessageKind::Part{}}, R"({"type":"part"})"},
      {{MessageKind::Quit{}}, R"({"type":"quit"})"},
      {{MessageKind::Kick{"Bob"}}, R"({"type":"kick","target":"Bob"})"},
      {{MessageKind::Nick{"Rob"}}, R"({"type":"nick","new_nick":"Rob"})"},
      {{MessageKind::Topic{}}, R"({"type":"topic"})"},
      {{MessageKind::Mode{}}, R"({"type":"mode"})"},
  };
  for (const auto& c : cases) {
    // The log's own retention, 10, is what its "retention" field prints.
    MessageLog log(10);
    ASSERT_TRUE(store_message(log, message(1, 0, std::nullopt, "s", c.kind, "t"), false));
    std::string out;
    // write_message_log writes the leading ,"log": along with the object, so it appends straight
    // after a preceding field.
    write_message_log(log, out);
    const std::string want =
        R"(,"log":{"messages":[{"key":{"time_ms":1,"seq":0},"msgid":null,"sender":"s","kind":)" +
        std::string(c.want) +
        R"(,"text":"t","account":null,"historical":false,"own":false,"reply_to":null,"reactions":{},"link_preview":null,"redacted":false}],"by_msgid":{},"retention":10})";
    EXPECT_EQ(out, want) << c.want;
  }
}

// What the model writer produces, the host reader's syntax layer takes whole.
TEST(ModelJson, ReadsBackThroughTheHostReader) {
  // The nick holds a control byte, a quote and a backslash, so the "me" object needs escapes too.
  Model model = make_model("k\x01\"\\", 5000);
  for (int i = 0; i < 40; ++i) {
    // Byte i runs from 0 to 39, so the names include NUL, every control byte and a few printable
    // ones, and all 40 names differ.
    std::string name = "#c" + std::string(1, static_cast<char>(i)) + "\xC3\xA9";
    Channel& c = channel_entry(model, name, name);
    // Mode code point i includes 0; U+1F600 needs a four-byte UTF-8 key and DEL is a value that is
    // copied without escape.
    c.modes = {{static_cast<char32_t>(i), "\x7f"}, {U'\U0001F600', std::nullopt}};
    // The member key is one byte, 0x1f - (i % 32): 0x1f for i = 0, 0x00 for i = 31, then 0x1f
    // again at i = 32.
    c.members[std::string(1, static_cast<char>(0x1f - (i % 0x20)))] = Member{"@"};
    Message m = message(i, i, "id\t" + std::to_string(i), "s\n", {MessageKind::Kick{"\b"}}, "\f\r");
    m.reactions["\x1b"] = {"a", "b"};
    ASSERT_TRUE(store_message(c.log, std::move(m), false));
  }
  // 18446744073709551615 is the largest 64-bit value and checks the widest number the writer can
  // produce.
  whois_entry(model, "w", "W").idle_secs = 18446744073709551615u;
  const std::string out = model_json(model);

  HostJsonReader in(out);
  HostJsonResult<BufferedValue> value = in.read_value();
  ASSERT_TRUE(value.ok()) << value.error().written();
  EXPECT_FALSE(in.expect_end().has_value());
  const auto* top = std::get_if<BufferedValue::Object>(&value.value().value);
  ASSERT_NE(top, nullptr);
  std::vector<std::string> keys;
  for (const BufferedMember& m : *top) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"me", "channels", "conversations", "people", "whois", "retention",
                                            "next_seq"}));
  // Index 1 is "channels", given the key order just checked.
  const auto* channels = std::get_if<BufferedValue::Object>(&(*top)[1].value.value);
  ASSERT_NE(channels, nullptr);
  ASSERT_EQ(channels->size(), 40u);
  // Strict less-than also shows that no two channels share a key, so none of the 40 was lost or
  // written twice.
  for (std::size_t i = 1; i < channels->size(); ++i) EXPECT_LT((*channels)[i - 1].key, (*channels)[i].key);
}

}  // namespace
}  // namespace plovik
