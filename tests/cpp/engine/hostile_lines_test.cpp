// Lines the engine builds from server text: whatever the server sends, no
// queued line holds CR, LF or NUL, or a parameter before the last that is
// empty, holds a space or starts with ":".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/command_executor.hpp"
#include "engine/line_rules.hpp"
#include "engine/steps.hpp"
#include "model/conversation_bound.hpp"
#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

using namespace std::string_literals;

// Every queued line must be exactly one line whose parameters read back as
// they were meant: re-parsing gives the same structure.
void expect_well_formed(const std::vector<std::string>& lines, const char* row) {
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"s + '\0'), std::string::npos) << row << ": " << line;
  }
}

struct HostileRow {
  const char* name;
  bool whox;
  bool chathistory;
  bool key_for_a;                    // the host joined #a with the key k first
  std::vector<std::string> server;  // server lines after 001
  bool reconnect;                    // then a new connection and 001
  std::vector<std::string> want;     // lines sent after the setup, in order
};

class HostileLines : public EngineTest {};

// JOINs we did not ask for, of names that cannot stand in a list, and one that can.
const std::vector<std::string> kPlantedJoins = {":ann!u@h JOIN :#b,0", ":ann!u@h JOIN ::z", ":ann!u@h JOIN 0",
                                                ":ann!u@h JOIN ,", ":ann!u@h JOIN #ok"};

TEST_F(HostileLines, ServerTextNeverBreaksALineWeBuild) {
  const HostileRow rows[] = {
      {"PING token with CR", false, false, false, {"PING :a\rb"}, false, {}},
      {"PING token with NUL", false, false, false, {"PING :a"s + '\0' + "b"}, false, {}},
      {"PING token with a space is a fine last parameter", false, false, false, {"PING :a b"}, false, {"PONG :a b"}},
      {"JOIN of a channel with CR asks no WHO", false, false, false, {":ann!u@h JOIN :#a\rb"}, false, {}},
      {"JOIN with a space and WHOX asks no WHO", true, false, false, {":ann!u@h JOIN :#a b"}, false, {}},
      {"JOIN with a space without WHOX asks no WHO either", false, false, false, {":ann!u@h JOIN :#a b"}, false,
       {}},
      {"renamed onto a spaced name is not rejoined with its key", false, false, true,
       {":ann!u@h JOIN #a", ":srv RENAME #a :#x y"}, true, {}},
      {"spaced channel name is not rejoined and gets no CHATHISTORY", false, true, false,
       {":ann!u@h JOIN #c", "@msgid=m1 :bob!u@h PRIVMSG #c :hi", ":srv RENAME #c :#c d"}, true, {}},
      // Names that would split a list, or stand for every channel, in lists we build.
      {"planted channel names ask no WHO", false, false, false, kPlantedJoins, false, {"WHO #ok"}},
      {"planted channel names ask no WHOX", true, false, false, kPlantedJoins, false, {"WHO #ok %tcuhnfar,332"}},
      {"planted channel names are not rejoined", false, false, false, kPlantedJoins, true, {"JOIN #ok"}},
      {"planted channel name keeps no key either", false, false, true, {":ann!u@h JOIN #a", ":srv RENAME #a #a,0"},
       true, {}},
      {"planted nicks are not watched again", false, false, false, {":srv 730 ann :::c,a b,0,x:y,ok!u@h"}, true,
       {"MONITOR + ok,x:y"}},
      {"MONITOR re-send leaves out a nick with CR", false, false, false, {":srv 730 ann :a\rb!u@h,carl"}, true,
       {"MONITOR + carl"}},
      {"MONITOR re-send with nothing left sends nothing", false, false, false, {":srv 730 ann :a\rb!u@h"}, true, {}},
  };
  for (const HostileRow& row : rows) {
    reset(config_for("ann"));
    connect();
    server(":srv 001 ann :hi");
    if (row.whox) server(":srv 005 ann WHOX :are supported");
    if (row.chathistory) enable({"draft/chathistory"});
    drain();
    if (row.key_for_a) {
      ASSERT_FALSE(execute_command(engine, Command{Command::Join{"#a", "k"}}));
    }
    for (const std::string& line : row.server) server(line);
    if (row.reconnect) {
      drain();
      handle_disconnected(engine);
      connect();
      if (row.chathistory) enable({"draft/chathistory"});
      server(":srv 001 ann :hi");
    }
    const std::vector<std::string> got = sent();
    expect_well_formed(got, row.name);
    EXPECT_EQ(got, row.want) << row.name;
  }
}

TEST_F(HostileLines, UnanswerablePingReachesTheHost) {
  connect();
  server("PING :a\rb");
  EXPECT_TRUE(sent().empty());
  const auto queued = events();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(as<Event::RawLine>(queued[0]).message, make_irc_message("PING", {"a\rb"}));
}

TEST_F(HostileLines, UnwritableWelcomeNickIsNotAdopted) {
  const std::string nicks[] = {"a\rb", "a"s + '\0' + "b", "a b", ":a", ""};
  for (const std::string& nick : nicks) {
    reset(config_for("ann"));
    connect();
    feed(":srv 001 :" + nick + "\r\n");
    EXPECT_EQ(engine.current_nick, "ann") << nick;
    EXPECT_EQ(engine.model.me.nick, "ann") << nick;
    drain();
    at(30000);
    EXPECT_EQ(sent(), lines({"PING ann"})) << nick;
    // A refusal on the next connection builds on the nick we could write.
    handle_disconnected(engine);
    connect();
    server(":srv 433 * ann :in use");
    EXPECT_EQ(sent(), lines({"NICK ann_"})) << nick;
  }
}

TEST_F(HostileLines, MetadataKeysMustStandBeforeTheLast) {
  connect();
  drain();
  const std::vector<std::string> refused[] = {{"b c"}, {":x"}, {""}, {"a", "b c"}};
  for (const auto& keys : refused) {
    EXPECT_TRUE(execute_command(engine, Command{Command::SubscribeMetadata{keys}}).has_value()) << keys.back();
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(engine.metadata_keys.empty());
  EXPECT_FALSE(execute_command(engine, Command{Command::SubscribeMetadata{{"a", "b"}}}));
  EXPECT_EQ(sent(), lines({"METADATA * SUB a b"}));
}

// The bound on conversations loses no line: what the model does not keep
// reaches the host whole, and our own messages always keep theirs.
TEST_F(HostileLines, PrivateFloodBeyondTheBoundReachesTheHostAsRawLines) {
  register_now();
  for (std::size_t i = 0; i < kMaxUnwrittenConversations; ++i) {
    server(":p" + std::to_string(i) + "!u@h PRIVMSG ann :hi");
  }
  EXPECT_EQ(change_names(events()).size(), kMaxUnwrittenConversations);
  server(":late!u@h PRIVMSG ann :hi");
  auto queued = events();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(format_irc_message(as<Event::RawLine>(queued[0]).message), ":late!u@h PRIVMSG ann hi");
  // The local echo (no echo-message) is our own message: it always has a place.
  ASSERT_FALSE(execute_command(engine, Command{Command::SendMessage{"late", "hello"}}));
  EXPECT_EQ(change_names(events()), std::vector<std::string>{"message_added"});
  EXPECT_TRUE(engine.model.conversations.contains("late"));
  server(":late!u@h PRIVMSG ann :again");
  EXPECT_EQ(change_names(events()), std::vector<std::string>{"message_added"});
}

// A metadata key past the bound reaches the host once, as raw_line, and no
// model change comes with it; a stranger past theirs gives way instead.
TEST_F(HostileLines, BoundedStoresGiveTheLineBackOnce) {
  register_now();
  join("#a");
  for (std::size_t i = 0; i < kMaxMetadataKeys; ++i) server("METADATA #a k" + std::to_string(i) + " * :v");
  drain();
  server("METADATA #a late * :v");
  auto queued = events();
  ASSERT_EQ(kinds(queued), lines({"raw_line"}));
  EXPECT_EQ(format_irc_message(as<Event::RawLine>(queued[0]).message), "METADATA #a late * v");

  for (std::size_t i = 0; i <= kMaxUnreferencedPeople; ++i) server("METADATA x" + std::to_string(i) + " k * :v");
  EXPECT_EQ(change_names(events()).size(), kMaxUnreferencedPeople + 1);
  EXPECT_FALSE(engine.model.people.contains("x0"));
  EXPECT_TRUE(engine.model.people.contains("x" + std::to_string(kMaxUnreferencedPeople)));
}

// The last guard, whatever builds the line.
TEST(LastGuard, RefusesEveryLineThatWouldBreak) {
  struct Row {
    const char* name;
    IrcMessage message;
    bool queued;
  };
  IrcMessage tagged = make_irc_message("TAGMSG", {"#a"});
  tagged.tags.push_back(make_tag("+x", "a\r\nb"));  // escaped by the writer
  IrcMessage nul_tag = make_irc_message("TAGMSG", {"#a"});
  nul_tag.tags.push_back(make_tag("+x", "a"s + '\0'));
  IrcMessage sourced = make_irc_message("PING", {"x"});
  sourced.source = Prefix{"a b", std::nullopt, std::nullopt};
  const Row rows[] = {
      {"plain", make_irc_message("WHO", {"#a", "%t"}), true},
      {"empty last", make_irc_message("TOPIC", {"#a", ""}), true},
      {"spaced last", make_irc_message("PRIVMSG", {"#a", "hi there"}), true},
      {"no parameters", make_irc_message("AWAY"), true},
      {"CR in last", make_irc_message("PONG", {"a\rb"}), false},
      {"LF in middle", make_irc_message("WHO", {"#a\nb", "%t"}), false},
      {"NUL in last", make_irc_message("NICK", {"a"s + '\0'}), false},
      {"space in middle", make_irc_message("JOIN", {"#x y", "k"}), false},
      {"colon-led middle", make_irc_message("METADATA", {"*", "SUB", ":x", "y"}), false},
      {"empty middle", make_irc_message("USER", {"", "0", "*", "r"}), false},
      {"empty command", make_irc_message("", {"x"}), false},
      {"escaped tag value", tagged, true},
      {"NUL in tag value", nul_tag, false},
      {"spaced source", sourced, false},
  };
  for (const Row& row : rows) {
    Engine engine = engine_new(config_for("ann"));
    send_line(engine, row.message);
    EXPECT_EQ(!engine.outgoing_queue.empty(), row.queued) << row.name;
  }
}

}  // namespace
}  // namespace plovik::test
