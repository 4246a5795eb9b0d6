#include <string>
#include <vector>

#include "engine/command_executor.hpp"
#include "engine/engine_fixture.hpp"
#include "model/message_log.hpp"

namespace plovik::test {
namespace {

Command cmd(Command::Value value) { return Command{std::move(value)}; }

struct LineCase {
  const char* name;
  Command command;
  std::vector<std::string> want;  // the lines without labeled-response
  bool labeled = true;            // MONITOR lines never carry a label
  const char* want_labeled = nullptr;  // when the label does not simply go last
};

// The line as it goes out with label l1: after the tags it already has.
std::string with_label(const std::string& line) {
  if (!line.starts_with('@')) return "@label=l1 " + line;
  const auto space = line.find(' ');
  return line.substr(0, space) + ";label=l1" + line.substr(space);
}

// The first word after the tags and the source.
std::string command_word(std::string_view line) {
  while (line.starts_with('@') || line.starts_with(':')) line.remove_prefix(line.find(' ') + 1);
  return std::string(line.substr(0, line.find(' ')));
}

const std::vector<LineCase>& line_cases() {
  static const std::vector<LineCase> cases = [] {
    using C = Command;
    std::vector<LineCase> v;
    v.push_back({"join", cmd(C::Join{"#A", {}}), {"JOIN #A"}});
    v.push_back({"join with key", cmd(C::Join{"#a", "k"}), {"JOIN #a k"}});
    v.push_back({"join with spaced key", cmd(C::Join{"#a", "k k"}), {"JOIN #a :k k"}});
    v.push_back({"part", cmd(C::Part{"#a", {}}), {"PART #a"}});
    v.push_back({"part of a spaced name without reason", cmd(C::Part{"#a b", {}}), {"PART :#a b"}});
    v.push_back({"part with reason", cmd(C::Part{"#a", "bye now"}), {"PART #a :bye now"}});
    v.push_back({"message", cmd(C::SendMessage{"#a", "hi"}), {"PRIVMSG #a hi"}});
    v.push_back({"message with space", cmd(C::SendMessage{"#a", "hi there"}), {"PRIVMSG #a :hi there"}});
    v.push_back({"empty message", cmd(C::SendMessage{"#a", ""}), {"PRIVMSG #a :"}});
    v.push_back({"notice starting with colon", cmd(C::SendNotice{"bob", ":)"}), {"NOTICE bob ::)"}});
    v.push_back({"action", cmd(C::SendAction{"#x", "waves"}), {"PRIVMSG #x :\x01" "ACTION waves\x01"}});
    v.push_back({"nick", cmd(C::SetNick{"bob"}), {"NICK bob"}});
    v.push_back({"topic cleared", cmd(C::SetTopic{"#x", {}}), {"TOPIC #x :"}});
    v.push_back({"topic", cmd(C::SetTopic{"#x", "new topic"}), {"TOPIC #x :new topic"}});
    v.push_back({"back", cmd(C::SetAway{{}}), {"AWAY"}});
    v.push_back({"away", cmd(C::SetAway{"gone"}), {"AWAY gone"}});
    v.push_back({"typing active", cmd(C::SetTyping{"bob", TypingState::Active}), {"@+typing=active TAGMSG bob"}});
    v.push_back({"typing paused", cmd(C::SetTyping{"#a", TypingState::Paused}), {"@+typing=paused TAGMSG #a"}});
    v.push_back({"typing done", cmd(C::SetTyping{"#a", TypingState::Done}), {"@+typing=done TAGMSG #a"}});
    v.push_back({"react", cmd(C::AddReaction{"#a", "m1", "\xf0\x9f\x91\x8d"}),
                 {"@+draft/react=\xf0\x9f\x91\x8d;+draft/reply=m1 TAGMSG #a"}});
    v.push_back({"unreact with escaped values", cmd(C::RemoveReaction{"#a", "m;1", "a b\n"}),
                 {"@+draft/unreact=a\\sb\\n;+draft/reply=m\\:1 TAGMSG #a"}});
    v.push_back({"redact", cmd(C::RedactMessage{"#a", "m1", {}}), {"REDACT #a m1"}});
    v.push_back({"redact spaced msgid without reason", cmd(C::RedactMessage{"#a", "m 1", {}}), {"REDACT #a :m 1"}});
    v.push_back({"redact with reason", cmd(C::RedactMessage{"#a", "m1", "spam"}), {"REDACT #a m1 spam"}});
    v.push_back({"mark read at zero", cmd(C::MarkRead{"#a", 0}), {"MARKREAD #a timestamp=1970-01-01T00:00:00.000Z"}});
    v.push_back({"mark read", cmd(C::MarkRead{"bob", 1700000000123}), {"MARKREAD bob timestamp=2023-11-14T22:13:20.123Z"}});
    v.push_back({"latest history", cmd(C::FetchHistory{"#x", {}, 50}), {"CHATHISTORY LATEST #x * 50"}});
    v.push_back({"history before", cmd(C::FetchHistory{"#x", "abc", 50}), {"CHATHISTORY BEFORE #x msgid=abc 50"}});
    v.push_back({"history limits", cmd(C::FetchHistory{"#x", {}, 65535}), {"CHATHISTORY LATEST #x * 65535"}});
    v.push_back({"history of zero", cmd(C::FetchHistory{"#x", {}, 0}), {"CHATHISTORY LATEST #x * 0"}});
    v.push_back({"metadata cleared", cmd(C::SetMetadata{"avatar", {}}), {"METADATA * SET avatar"}});
    v.push_back({"metadata cleared, spaced key", cmd(C::SetMetadata{"a b", {}}), {"METADATA * SET :a b"}});
    v.push_back({"metadata", cmd(C::SetMetadata{"avatar", "http://x y"}), {"METADATA * SET avatar :http://x y"}});
    v.push_back({"subscribe nothing", cmd(C::SubscribeMetadata{{}}), {"METADATA * SUB"}});
    v.push_back({"subscribe with duplicates", cmd(C::SubscribeMetadata{{"a", "b", "a"}}), {"METADATA * SUB a b a"}});
    // Every key is sent again before others after 001, so none may hold a space (refusals are tested apart).
    v.push_back({"subscribe, two keys", cmd(C::SubscribeMetadata{{"a", "b"}}), {"METADATA * SUB a b"}});
    v.push_back({"whois", cmd(C::Whois{"bob"}), {"WHOIS bob"}});
    v.push_back({"rename", cmd(C::RenameChannel{"#a", "#b", {}}), {"RENAME #a #b"}});
    v.push_back({"rename with reason", cmd(C::RenameChannel{"#a", "#b", "new name"}), {"RENAME #a #b :new name"}});
    v.push_back({"invite link bare", cmd(C::CreateInviteLink{{}, {}}), {"INVITELINK CREATE"}});
    v.push_back({"invite link for a channel", cmd(C::CreateInviteLink{"#a", {}}), {"INVITELINK CREATE #a"}});
    v.push_back({"invite link, spaced channel alone", cmd(C::CreateInviteLink{"#a b", {}}),
                 {"INVITELINK CREATE :#a b"}});
    v.push_back({"invite link described", cmd(C::CreateInviteLink{{}, "for friends"}),
                 {"INVITELINK CREATE * :for friends"}});
    v.push_back({"invite link both", cmd(C::CreateInviteLink{"#a", "for friends"}),
                 {"INVITELINK CREATE #a :for friends"}});
    v.push_back({"invite links listed", cmd(C::ListInviteLinks{}), {"INVITELINK LIST"}});
    v.push_back({"invite link deleted", cmd(C::DeleteInviteLink{"s1"}), {"INVITELINK DELETE s1"}});
    v.push_back({"invite code", cmd(C::RedeemInviteCode{"c0de"}), {"INVITECODE c0de"}});
    v.push_back({"token", cmd(C::GenerateToken{"svc"}), {"TOKEN GENERATE svc"}});
    v.push_back({"watch", cmd(C::WatchNicks{{"Xy[1]", "zz", "xy{1}"}}), {"MONITOR + Xy[1],zz,xy{1}"}, false});
    v.push_back({"watch nothing", cmd(C::WatchNicks{{}}), {}, false});
    v.push_back({"unwatch", cmd(C::UnwatchNicks{{"never"}}), {"MONITOR - never"}, false});
    v.push_back({"voice frame", cmd(C::SendVoiceSignal{"#a", Signal{Signal::Speaking{}}}),
                 {R"(@+quillon/rtc={"type":"speaking","state":"speaking"} TAGMSG #a)"}});
    v.push_back({"voice frame escaped", cmd(C::SendVoiceSignal{"#a", Signal{Signal::Error{"a b;c"}}}),
                 {R"(@+quillon/rtc={"type":"error","error":"a\sb\:c"} TAGMSG #a)"}});
    v.push_back({"quit", cmd(C::Quit{{}}), {"QUIT"}});
    v.push_back({"quit with reason", cmd(C::Quit{"bye"}), {"QUIT bye"}});
    v.push_back({"raw", cmd(C::SendRawLine{"PING"}), {"PING"}});
    v.push_back({"raw normalised", cmd(C::SendRawLine{":me!u@h  PRIVMSG   #a  :hi\r\n"}), {":me!u@h PRIVMSG #a hi"}});
    v.push_back({"raw with tags and a label", cmd(C::SendRawLine{"@a=1;label=x;b PRIVMSG #a :x y"}),
                 {"@a=1;label=x;b PRIVMSG #a :x y"}, true, "@a=1;label=l1;b PRIVMSG #a :x y"});
    v.push_back({"raw that does not parse", cmd(C::SendRawLine{" x"}), {}, false});
    return v;
  }();
  return cases;
}

TEST_F(EngineTest, EveryCommandQueuesItsExactLines) {
  for (const LineCase& c : line_cases()) {
    reset(config_for("ann"));
    execute_command(engine, c.command);
    EXPECT_EQ(sent(), c.want) << c.name;
  }
}

TEST_F(EngineTest, EveryCommandLineIsLabeledButMonitors) {
  for (const LineCase& c : line_cases()) {
    reset(config_for("ann"));
    enable({"labeled-response"});
    execute_command(engine, c.command);
    std::vector<std::string> want = c.want;
    if (c.labeled && !want.empty()) want[0] = c.want_labeled ? c.want_labeled : with_label(want[0]);
    EXPECT_EQ(sent(), want) << c.name;
    if (c.labeled) {
      ASSERT_EQ(engine.pending_labels.size(), 1u) << c.name;
      EXPECT_EQ(engine.pending_labels.at("l1").command, command_word(c.want[0])) << c.name;
    } else {
      EXPECT_TRUE(engine.pending_labels.empty()) << c.name;
      EXPECT_EQ(engine.label_counter, 0u) << c.name;
    }
  }
}

TEST_F(EngineTest, CommandsRunInEveryPhaseAndWaitAheadOfTheBurst) {
  execute_command(engine, cmd(Command::Join{"#a", {}}));
  handle_connected(engine);
  EXPECT_EQ(sent(), lines({"JOIN #a", "CAP LS 302", "NICK ann", "USER ann 0 * ann"}));
  handle_disconnected(engine);
  execute_command(engine, cmd(Command::Quit{{}}));
  EXPECT_EQ(sent(), lines({"QUIT"}));
}

TEST_F(EngineTest, JoinRemembersTheKeyUnderTheFoldedNameAndForgetsItWithout) {
  EXPECT_EQ(execute_command(engine, cmd(Command::Join{"#A[x]", "k1"})), std::nullopt);
  EXPECT_EQ(engine.channel_keys, (std::map<std::string, std::string>{{"#a{x}", "k1"}}));
  execute_command(engine, cmd(Command::Join{"#a{X}", "k2"}));
  EXPECT_EQ(engine.channel_keys.at("#a{x}"), "k2");
  execute_command(engine, cmd(Command::Join{"#a{x}", {}}));
  EXPECT_TRUE(engine.channel_keys.empty());
  EXPECT_EQ(sent(), lines({"JOIN #A[x] k1", "JOIN #a{X} k2", "JOIN #a{x}"}));
}

TEST_F(EngineTest, SubscribingAppendsOnlyNewKeysAndSendsEveryKey) {
  execute_command(engine, cmd(Command::SubscribeMetadata{{"a", "b", "a"}}));
  execute_command(engine, cmd(Command::SubscribeMetadata{{"B", "b", "c"}}));
  EXPECT_EQ(engine.metadata_keys, lines({"a", "b", "B", "c"}));
  EXPECT_EQ(sent(), lines({"METADATA * SUB a b a", "METADATA * SUB B b c"}));
}

TEST_F(EngineTest, NickAndRenameChangeNoEngineState) {
  register_now();
  join("#a");
  engine.channel_keys["#a"] = "k";
  execute_command(engine, cmd(Command::SetNick{"bob"}));
  execute_command(engine, cmd(Command::RenameChannel{"#a", "#b", {}}));
  EXPECT_EQ(engine.current_nick, "ann");
  EXPECT_EQ(engine.model.me.nick, "ann");
  EXPECT_TRUE(engine.model.channels.contains("#a"));
  EXPECT_EQ(engine.channel_keys.at("#a"), "k");
  EXPECT_TRUE(events().empty());
}

// ---- refusals -----------------------------------------------------------

struct RefusalCase {
  const char* name;
  Command command;
  const char* reason;
};

TEST_F(EngineTest, CommandsThatWouldBreakTheLineAreRefusedWithTheirReason) {
  using C = Command;
  const std::string too_long(501, 'n');
  const RefusalCase cases[] = {
      {"spaced target", cmd(C::SendMessage{"#a b", "x"}), "`target` holds a space but is not the last parameter"},
      {"empty target", cmd(C::SendMessage{"", "x"}), "`target` is empty but is not the last parameter"},
      {"target with colon", cmd(C::SendNotice{":x", "x"}), "`target` starts with \":\" but is not the last parameter"},
      {"LF in text", cmd(C::SendMessage{"#a", "a\nb"}), "`text` holds CR, LF or NUL"},
      {"CR in action", cmd(C::SendAction{"#a", "a\r"}), "`text` holds CR, LF or NUL"},
      {"NUL in key", cmd(C::Join{"#a", std::string("k\0", 2)}), "`key` holds CR, LF or NUL"},
      {"spaced channel with key", cmd(C::Join{"#a b", "k"}), "`channel` holds a space but is not the last parameter"},
      {"LF in lone channel", cmd(C::Join{"#a\n", {}}), "`channel` holds CR, LF or NUL"},
      {"spaced channel with reason", cmd(C::Part{"#a b", "r"}), "`channel` holds a space but is not the last parameter"},
      {"CR in reason", cmd(C::Part{"#a", "r\r"}), "`reason` holds CR, LF or NUL"},
      {"NUL in nick", cmd(C::SetNick{std::string("a\0", 2)}), "`nick` holds CR, LF or NUL"},
      {"empty topic channel", cmd(C::SetTopic{"", {}}), "`channel` is empty but is not the last parameter"},
      {"LF in topic", cmd(C::SetTopic{"#a", "t\n"}), "`topic` holds CR, LF or NUL"},
      {"LF in away", cmd(C::SetAway{"a\nb"}), "`message` holds CR, LF or NUL"},
      {"LF in typing target", cmd(C::SetTyping{"#a\n", TypingState::Done}), "`target` holds CR, LF or NUL"},
      {"NUL in emoji", cmd(C::AddReaction{"#a", "m", std::string("\0", 1)}), "`emoji` holds NUL"},
      {"NUL in reaction msgid", cmd(C::RemoveReaction{"#a", std::string("m\0", 2), "x"}), "`msgid` holds NUL"},
      {"spaced msgid with reason", cmd(C::RedactMessage{"#a", "m 1", "r"}),
       "`msgid` holds a space but is not the last parameter"},
      {"spaced redact target", cmd(C::RedactMessage{"#a b", "m", {}}),
       "`target` holds a space but is not the last parameter"},
      {"spaced mark-read target", cmd(C::MarkRead{"#a b", 0}), "`target` holds a space but is not the last parameter"},
      {"spaced history target", cmd(C::FetchHistory{"a b", {}, 1}),
       "`target` holds a space but is not the last parameter"},
      {"spaced history anchor", cmd(C::FetchHistory{"#a", "x y", 1}),
       "`before_msgid` holds a space but is not the last parameter"},
      {"spaced metadata key with value", cmd(C::SetMetadata{"a b", "v"}),
       "`key` holds a space but is not the last parameter"},
      {"LF in metadata value", cmd(C::SetMetadata{"a", "v\n"}), "`value` holds CR, LF or NUL"},
      {"empty first key", cmd(C::SubscribeMetadata{{"", "b"}}), "`keys[0]` is empty; a metadata key may not be empty"},
      {"spaced last key", cmd(C::SubscribeMetadata{{"a", "b c"}}),
       "`keys[1]` holds a space; a metadata key may not hold a space"},
      {"lone key with colon", cmd(C::SubscribeMetadata{{":a"}}),
       "`keys[0]` starts with \":\"; a metadata key may not start with \":\""},
      {"LF in last key", cmd(C::SubscribeMetadata{{"a", "b\n"}}), "`keys[1]` holds CR, LF or NUL"},
      {"CR in whois", cmd(C::Whois{"b\r"}), "`nick` holds CR, LF or NUL"},
      {"rename to colon with reason", cmd(C::RenameChannel{"#a", ":b", "r"}),
       "`new_name` starts with \":\" but is not the last parameter"},
      {"spaced rename source", cmd(C::RenameChannel{"#a b", "#b", {}}),
       "`channel` holds a space but is not the last parameter"},
      {"spaced invite channel with description", cmd(C::CreateInviteLink{"#a b", "d"}),
       "`channel` holds a space but is not the last parameter"},
      {"LF in invite description", cmd(C::CreateInviteLink{{}, "d\n"}), "`description` holds CR, LF or NUL"},
      {"LF in share id", cmd(C::DeleteInviteLink{"s\n"}), "`share_id` holds CR, LF or NUL"},
      {"LF in invite code", cmd(C::RedeemInviteCode{"c\n"}), "`code` holds CR, LF or NUL"},
      {"LF in service", cmd(C::GenerateToken{"s\n"}), "`service` holds CR, LF or NUL"},
      {"CR in watched nick", cmd(C::WatchNicks{{"a", "b\r"}}), "`nicks[1]` holds CR, LF or NUL"},
      {"unwatchable nick", cmd(C::UnwatchNicks{{too_long}}), "`nicks[0]` is too long for a MONITOR line"},
      {"LF in voice channel", cmd(C::SendVoiceSignal{"#a\n", Signal{Signal::Speaking{}}}),
       "`channel` holds CR, LF or NUL"},
      {"LF in quit reason", cmd(C::Quit{"a\nb"}), "`reason` holds CR, LF or NUL"},
      {"empty raw line", cmd(C::SendRawLine{""}), "`line` does not parse as an IRC line"},
      {"raw line led by a space", cmd(C::SendRawLine{" x"}), "`line` does not parse as an IRC line"},
      {"second raw line inside", cmd(C::SendRawLine{"PRIVMSG #a :x\r\nQUIT"}),
       "`line` holds CR, LF or NUL in a parameter"},
      {"NUL in raw middle parameter", cmd(C::SendRawLine{std::string("MODE #a\0 +i", 11)}),
       "`line` holds CR, LF or NUL in a parameter"},
      {"NUL in raw tag value", cmd(C::SendRawLine{std::string("@a=b\0c PING", 11)}), "`line` holds NUL in a tag value"},
      {"CR in raw tag key", cmd(C::SendRawLine{"@a\rb=c PING"}), "`line` holds CR, LF or NUL in a tag key"},
      {"CR in raw source", cmd(C::SendRawLine{":a\rb PING"}), "`line` holds CR, LF or NUL in its source"},
      {"NUL in raw command", cmd(C::SendRawLine{std::string("PI\0NG x", 7)}), "`line` holds CR, LF or NUL in its command"},
  };
  register_now();
  join("#a");
  enable({"labeled-response"});
  const auto model_before = engine.model.channels.at("#a");
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(execute_command(engine, c.command), std::optional<std::string>(c.reason)) << c.name;
    EXPECT_TRUE(sent().empty()) << c.name;
    EXPECT_TRUE(events().empty()) << c.name;
    EXPECT_EQ(engine.label_counter, 0u) << c.name;
    EXPECT_TRUE(engine.channel_keys.empty()) << c.name;
    EXPECT_TRUE(engine.metadata_keys.empty()) << c.name;
    EXPECT_TRUE(engine.watched_nicks.empty()) << c.name;
    EXPECT_EQ(engine.model.channels.at("#a"), model_before) << c.name;
  }
}

TEST_F(EngineTest, AcceptedEdgesOfTheTextRule) {
  using C = Command;
  const Command accepted[] = {
      cmd(C::SendMessage{"#a", ""}),                      // empty last parameter
      cmd(C::SendMessage{"#a", ":starts with colon"}),    // a last parameter may
      cmd(C::AddReaction{"#a", "m\r\n", "x\n"}),          // the writer escapes CR and LF in tag values
      cmd(C::SendRawLine{"@a=x\\ny PING x\r\n"}),        // parsing removes the trailing CR LF
      cmd(C::WatchNicks{{std::string(500, 'n')}}),        // exactly 512 bytes with CR LF
  };
  for (const Command& c : accepted) {
    EXPECT_EQ(execute_command(engine, c), std::nullopt) << command_type_name(c);
  }
  const auto out = sent();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[2], "@+draft/react=x\\n;+draft/reply=m\\r\\n TAGMSG #a");
  EXPECT_EQ(out[3], "@a=x\\ny PING x");
  EXPECT_EQ(out[4].size(), 510u);
}

// ---- local echo ---------------------------------------------------------

class EchoTest : public EngineTest {
 protected:
  void SetUp() override {
    register_now();
    join("#a");
    at(5, 1700000000000);
  }
  const Message& last(const MessageLog& log) { return log.messages.rbegin()->second; }
};

TEST_F(EchoTest, WithEchoMessageTheServerIsTrustedToEcho) {
  enable({"echo-message"});
  execute_command(engine, cmd(Command::SendMessage{"#a", "hi"}));
  EXPECT_EQ(sent(), lines({"PRIVMSG #a hi"}));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(engine.model.channels.at("#a").log.messages.empty());
}

TEST_F(EchoTest, WithoutItTheMessageIsStoredAtOnceAsOursAndUnlabeled) {
  enable({"labeled-response"});
  execute_command(engine, cmd(Command::SendMessage{"#a", "hi"}));
  EXPECT_EQ(sent(), lines({"@label=l1 PRIVMSG #a hi"}));
  EXPECT_EQ(change_names(events()), lines({"message_added"}));
  const Channel& channel = engine.model.channels.at("#a");
  ASSERT_EQ(channel.log.messages.size(), 1u);
  const Message& m = last(channel.log);
  EXPECT_EQ(m.sender(), "ann");
  EXPECT_EQ(m.text(), "hi");
  EXPECT_EQ(m.key.time_ms, 1700000000000u);
  EXPECT_EQ(m.msgid(), std::nullopt);
  EXPECT_TRUE(m.own);
  EXPECT_FALSE(m.historical);
  EXPECT_EQ(channel.unread, 0u);

  // An echo that changes nothing reaches the host whole: from us, without the label.
  execute_command(engine, cmd(Command::SendNotice{"#gone", "x y"}));
  sent();
  const auto got = events();
  ASSERT_EQ(got.size(), 1u);
  IrcMessage want = make_irc_message("NOTICE", {"#gone", "x y"});
  want.source = Prefix{"ann", std::nullopt, std::nullopt};
  EXPECT_EQ(as<Event::RawLine>(got[0]).message, want);
}

TEST_F(EchoTest, NoticesAndActionsEchoToo) {
  execute_command(engine, cmd(Command::SendNotice{"#a", "n"}));
  execute_command(engine, cmd(Command::SendAction{"#a", "waves"}));
  EXPECT_EQ(change_names(events()), lines({"message_added", "message_added"}));
  const auto& messages = engine.model.channels.at("#a").log.messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.begin()->second.kind(), MessageKind{MessageKind::Notice{}});
  EXPECT_EQ(messages.rbegin()->second.kind(), MessageKind{MessageKind::Ctcp{"ACTION"}});
}

TEST_F(EchoTest, AfterOurOwnNickChangeEchoesStayOursAndInTheRightConversation) {
  server(":ann!u@h NICK ann2");
  drain();
  ASSERT_EQ(engine.current_nick, "ann");
  ASSERT_EQ(engine.model.me.nick, "ann2");

  execute_command(engine, cmd(Command::SendMessage{"#a", "in channel"}));
  execute_command(engine, cmd(Command::SendMessage{"bob", "private"}));
  events();
  const Channel& channel = engine.model.channels.at("#a");
  EXPECT_EQ(last(channel.log).sender(), "ann2");
  EXPECT_TRUE(last(channel.log).own);
  EXPECT_EQ(channel.unread, 0u);

  ASSERT_TRUE(engine.model.conversations.contains("bob"));
  EXPECT_FALSE(engine.model.conversations.contains("ann"));
  const Conversation& bob = engine.model.conversations.at("bob");
  EXPECT_TRUE(last(bob.log).own);
  EXPECT_EQ(bob.unread, 0u);
}

}  // namespace
}  // namespace plovik::test
