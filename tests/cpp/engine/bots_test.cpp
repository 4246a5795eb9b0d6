/*
 * Tests how the engine handles bot information sent by the server. It covers the CMDSLIST command,
 * which edits the allowed-commands set, and the bot-info and bot-cmds message tags, which
 * register, replace or remove a bot or replace a bot's command list. It also covers the helpers
 * that read command arrays and recognise credential command names. Each fixture test registers
 * first, then feeds lines through server() and checks the events reported against the engine's
 * bots and allowed_commands state. At kMaxAllowedCommands or kMaxBots, a line that would go past
 * the bound changes nothing and is reported only as raw_line.
 */
#include "engine/bots.hpp"

#include "engine_fixture.hpp"
#include "protocol/base64.hpp"

namespace plovik::test {
namespace {

// The default rest is a TAGMSG from the prefix srv to #c, so the Base64 tag value is the only part
// that varies between calls.
std::string info_line(std::string_view json, std::string_view rest = ":srv TAGMSG #c") {
  return "@ploviknet/bot-info=" + base64_encode(json) + " " + std::string(rest);
}
// Unlike info_line, the sender prefix is source!b@h, because command lists only attach to the
// sender's own registered bot.
std::string commands_line(std::string_view source, std::string_view json) {
  return "@+draft/bot-cmds=" + base64_encode(json) + " :" + std::string(source) + "!b@h TAGMSG #c";
}

// Keeps only the names, in order, so comparisons ignore descriptions.
std::vector<std::string> names(const std::vector<BotCommand>& commands) {
  std::vector<std::string> out;
  for (const BotCommand& c : commands) out.push_back(c.name);
  return out;
}

// Reads every event as BotsChanged, so callers drain or expect only bot events before calling
// this.
std::vector<std::string> bot_nicks(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(as<Event::BotsChanged>(e).nick);
  return out;
}

// Login and IDENTIFY are credential names in mixed case, while login2 only starts with one; the
// tests expect help and login2 to survive filtering.
constexpr std::string_view kHelpBot =
    R"({"nick":"HelpBot","bot_id":"b-1","commands":[{"name":"help","description":"Lists commands"},)"
    R"({"name":"Login"},{"name":"IDENTIFY"},{"name":"login2"}]})";

class BotTest : public EngineTest {
 protected:
  void SetUp() override { register_now(); }
  // at() fails loudly on a missing key instead of inserting a default record.
  const BotInfo& bot(const std::string& key) { return engine.bots.at(key); }
};

TEST_F(BotTest, CmdslistAddsAndRemovesUpperCasedNamesAndAlwaysReports) {
  struct Case {
    const char* line;
    std::set<std::string> want;
  };
  // The cases share state and run in order. The fourth line splits at TAB and U+00A0, upper-cases
  // x to X and leaves ä alone. In the fifth, a bare + adds the empty name and -x removes X.
  const Case cases[] = {
      {"CMDSLIST +KICK", {"KICK"}},
      {"CMDSLIST :+privmsg +Notice -KICK", {"NOTICE", "PRIVMSG"}},
      {"CMDSLIST a b", {"NOTICE", "PRIVMSG"}},
      // Every parameter, split at Unicode white space; only a-z change case.
      {"CMDSLIST +who :+\xC3\xA4\t-notice\xC2\xA0+x", {"PRIVMSG", "WHO", "\xC3\xA4", "X"}},
      {"cmdslist + -x", {"", "PRIVMSG", "WHO", "\xC3\xA4"}},
  };
  // Every line reports allowed_commands_changed, even "CMDSLIST a b", whose unsigned words change
  // nothing.
  for (const auto& c : cases) {
    server(c.line);
    EXPECT_EQ(engine.allowed_commands, c.want) << c.line;
    EXPECT_EQ(kinds(events()), lines({"allowed_commands_changed"})) << c.line;
  }
  // Disconnecting keeps the set: "", PRIVMSG, WHO and ä, four names.
  handle_disconnected(engine);
  EXPECT_EQ(engine.allowed_commands.size(), 4u);
}

// The line comes back whole as raw_line, and nothing else is reported.
void expect_only_raw_line(const std::vector<Event>& got, const std::string& line, const char* row) {
  // ASSERT stops the test before got[0] is read when the kinds differ.
  ASSERT_EQ(kinds(got), lines({"raw_line"})) << row;
  EXPECT_EQ(as<Event::RawLine>(got[0]).message, parse_irc_message(line).value()) << row;
}

TEST_F(BotTest, CmdslistPastTheBoundChangesNothingAndReachesTheHost) {
  // Fills the set to exactly the bound with C0, C1, … sent 100 names per line; min stops the last
  // line at the bound.
  for (std::size_t i = 0; i < kMaxAllowedCommands; i += 100) {
    std::string line = "CMDSLIST :";
    for (std::size_t j = i; j < std::min(i + 100, kMaxAllowedCommands); ++j) line += "+C" + std::to_string(j) + " ";
    server(line);
  }
  ASSERT_EQ(engine.allowed_commands.size(), kMaxAllowedCommands);
  drain();
  struct Case {
    const char* line;
    bool taken;
    std::vector<std::string> present, absent;
  };
  // Each case starts from a full set, and only the net count after the whole line matters. "-C0
  // +NEW" nets zero and is taken, while "+Y -C3 -Y +C3 +Z" nets one (Z) and is refused. "+c4"
  // upper-cases to the held C4, so it nets zero and is still reported.
  const Case cases[] = {
      {"CMDSLIST +NEW", false, {}, {"NEW"}},
      // The bound is on what the line leaves: room made first, or after, is room.
      {"CMDSLIST :-C0 +NEW", true, {"NEW"}, {"C0"}},
      {"CMDSLIST :+OTHER -C1", true, {"OTHER"}, {"C1"}},
      // Refused whole, removals included.
      {"CMDSLIST :-C2 +Y +Z", false, {"C2"}, {"Y", "Z"}},
      {"CMDSLIST :+Y -C3 -Y +C3 +Z", false, {"C3"}, {"Y", "Z"}},
      {"CMDSLIST +c4", true, {"C4"}, {}},  // held already
  };
  for (const auto& c : cases) {
    server(c.line);
    if (c.taken) {
      EXPECT_EQ(kinds(events()), lines({"allowed_commands_changed"})) << c.line;
    } else {
      expect_only_raw_line(events(), c.line, c.line);
    }
    // Taken or refused, the count stays at the bound.
    EXPECT_EQ(engine.allowed_commands.size(), kMaxAllowedCommands) << c.line;
    for (const auto& name : c.present) EXPECT_TRUE(engine.allowed_commands.contains(name)) << c.line << " " << name;
    for (const auto& name : c.absent) EXPECT_FALSE(engine.allowed_commands.contains(name)) << c.line << " " << name;
  }
}

TEST_F(BotTest, NoNewBotPastTheBoundButHeldBotsStillChange) {
  // Registers kMaxBots bots named b0, b1, … so the registry is full.
  for (std::size_t i = 0; i < kMaxBots; ++i) server(info_line(R"({"nick":"b)" + std::to_string(i) + R"("})"));
  drain();
  const std::string late = info_line(R"({"nick":"Late"})");
  server(late);
  expect_only_raw_line(events(), late, "new bot");
  EXPECT_FALSE(engine.bots.contains("late"));

  // B0 folds to the held key b0, so this update is accepted although the registry is full.
  server(info_line(R"({"nick":"B0","bot_id":"x"})"));
  EXPECT_EQ(bot_nicks(events()), lines({"B0"}));
  EXPECT_EQ(bot("b0").bot_id, "x");
  // Removing b1 frees one place, so the resent Late line now registers and the count returns to
  // kMaxBots.
  server(info_line(R"({"nick":"b1","event":"remove"})"));
  server(late);
  EXPECT_EQ(bot_nicks(events()), lines({"b1", "Late"}));
  EXPECT_EQ(engine.bots.size(), kMaxBots);
}

TEST_F(BotTest, BotInfoRegistersUnderTheFoldedNickWithoutCredentialCommands) {
  // The record is keyed by the folded nick helpbot, while nick keeps HelpBot; Login and IDENTIFY
  // are dropped.
  server(info_line(kHelpBot));
  EXPECT_EQ(bot_nicks(events()), lines({"HelpBot"}));
  const BotInfo& helpbot = bot("helpbot");
  EXPECT_EQ(helpbot.nick, "HelpBot");
  EXPECT_EQ(helpbot.bot_id, "b-1");
  EXPECT_FALSE(helpbot.from_config);
  EXPECT_EQ(helpbot.commands, (std::vector<BotCommand>{{"help", "Lists commands"}, {"login2", std::nullopt}}));
}

TEST_F(BotTest, OnlyJsonTrueMarksABotFromConfigAndKeepsItsCredentialCommands) {
  struct Case {
    const char* from_config;
    bool want;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"true", true, {"help", "Login", "IDENTIFY", "login2"}},
      {"false", false, {"help", "login2"}},
      {R"("true")", false, {"help", "login2"}},
      {"1", false, {"help", "login2"}},
  };
  for (const auto& c : cases) {
    // Inserting at index 1 puts from_config right after the opening brace. Only JSON true keeps
    // the credential commands; the string "true" and the number 1 do not.
    std::string json(kHelpBot);
    json.insert(1, std::string(R"("from_config":)") + c.from_config + ",");
    server(info_line(json));
    EXPECT_EQ(bot("helpbot").from_config, c.want) << c.from_config;
    EXPECT_EQ(names(bot("helpbot").commands), c.commands) << c.from_config;
  }
}

TEST_F(BotTest, LaterBotInfoReplacesTheWholeRecordOrRemovesIt) {
  server(info_line(kHelpBot));
  // The whole record is replaced: bot_id 7 is not a string so it becomes nullopt, the absent
  // commands leave an empty list, and event "update" is not a removal.
  server(info_line(R"({"nick":"helpBOT","event":"update","bot_id":7})"));
  EXPECT_EQ(bot("helpbot"), (BotInfo{"helpBOT", std::nullopt, false, {}}));

  // Only the first occurrence of a key counts; "Remove" is no removal.
  server(info_line(R"({"nick":"HelpBot","event":"Remove","nick":"other"})"));
  EXPECT_EQ(bot("helpbot").nick, "HelpBot");
  server(info_line(R"({"event":"remove","nick":"HELPBOT"})"));
  EXPECT_TRUE(engine.bots.empty());
  // Removing a bot never registered is reported all the same.
  server(info_line(R"({"nick":"Ghost","event":"remove"})"));
  // Each bot-info line reports the nick exactly as sent, including the removal of a bot that was
  // never registered.
  EXPECT_EQ(bot_nicks(events()), lines({"HelpBot", "helpBOT", "HelpBot", "HELPBOT", "Ghost"}));
}

TEST_F(BotTest, BotCommandsReplaceOnlyTheSendersOwnRegisteredBot) {
  server(info_line(kHelpBot));
  drain();
  const std::string cmds = R"({"commands":[{"name":"stats"},{"name":"oper"},{"name":"Auth"}]})";

  // A sender with no registered bot gets no event and no new record.
  server(commands_line("stranger", cmds));
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(engine.bots.contains("stranger"));

  // HELPBOT folds to helpbot and matches. Of the three commands only stats remains, since oper and
  // Auth are credential names.
  server(commands_line("HELPBOT", cmds));
  EXPECT_EQ(bot_nicks(events()), lines({"HELPBOT"}));
  EXPECT_EQ(names(bot("helpbot").commands), lines({"stats"}));

  // A document that is no object, or without a commands array, empties the list.
  server(commands_line("helpbot", R"({"commands":{"name":"x"}})"));
  EXPECT_EQ(bot_nicks(events()), lines({"helpbot"}));
  EXPECT_TRUE(bot("helpbot").commands.empty());
  server(commands_line("helpbot", cmds));
  // "[1]" is not an object, so the list refilled by the previous line is emptied again.
  server(commands_line("helpbot", "[1]"));
  EXPECT_TRUE(bot("helpbot").commands.empty());
  drain();

  // Without a source there is no sender to match.
  server("@+draft/bot-cmds=" + base64_encode(cmds) + " TAGMSG #c");
  EXPECT_TRUE(events().empty());

  // The registry belongs to the connection: after it, commands find no bot.
  handle_disconnected(engine);
  // After a new registration the registry is still empty, so the known nick finds nothing.
  register_now();
  server(commands_line("helpbot", cmds));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(engine.bots.empty());
}

TEST_F(BotTest, UndecodableBotInformationIsDroppedWithoutATrace) {
  // The outer object plus 127 arrays gives 128 levels, which is accepted; 128 arrays gives 129,
  // which is rejected.
  std::string deep_ok = R"({"nick":"deep","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  std::string too_deep = R"({"nick":"deep","x":)" + std::string(128, '[') + std::string(128, ']') + "}";
  const std::string values[] = {
      "!!!!",                                   // not Base64
      base64_encode(R"({"nick":"a"})") + "=",   // bad padding
      base64_encode("{\"nick\":\"\xFF\"}"),     // not UTF-8
      base64_encode(R"({"nick":"a"} {})"),      // trailing text
      base64_encode(R"([{"nick":"a"}])"),       // not an object
      base64_encode(R"({"nick":1})"),           // nick not a string
      base64_encode(R"({"name":"a"})"),         // no nick
      base64_encode(too_deep),                  // nested too deep
  };
  // Each bad value is dropped silently for both tags, with no bot event and no raw_line.
  for (const std::string& value : values) {
    server("@ploviknet/bot-info=" + value + " :srv TAGMSG #c");
    EXPECT_TRUE(events().empty()) << value;
    server("@+draft/bot-cmds=" + value + " :bot!b@h TAGMSG #c");
    EXPECT_TRUE(events().empty()) << value;
  }
  EXPECT_TRUE(engine.bots.empty());

  // Space, TAB, CR and LF around the value are fine, and so is the deepest nesting allowed.
  server(info_line(" \t\r\n{\"nick\":\"w\"}\n "));
  server(info_line(deep_ok));
  EXPECT_EQ(bot_nicks(events()), lines({"w", "deep"}));
}

TEST_F(BotTest, BotTagsFollowTheDispatchOrderAndAreNeverHeld) {
  // Bot information wins over bot commands on one line.
  server("@ploviknet/bot-info=" + base64_encode(R"({"nick":"HelpBot"})") + ";+draft/bot-cmds=" +
         base64_encode(R"({"commands":[{"name":"x"}]})") + " :HelpBot!b@h TAGMSG");
  // With both tags present, bot-info is handled and bot-cmds is not applied, so the new bot has no
  // commands.
  EXPECT_EQ(bot_nicks(events()), lines({"HelpBot"}));
  EXPECT_TRUE(bot("helpbot").commands.empty());

  // A typing notice takes the line first.
  join("#c");
  server("@+typing=active;ploviknet/bot-info=" + base64_encode(R"({"nick":"Other"})") + " :bob!b@h TAGMSG #c");
  // The typing tag takes the line, so the bot-info tag on it registers nothing.
  EXPECT_FALSE(engine.bots.contains("other"));

  // Inside an open batch, bot lines are handled at once.
  drain();
  server({"BATCH +a chathistory #c", info_line(R"({"nick":"Batched"})", ":srv TAGMSG #c")});
  // substr(1) drops info_line's leading @ so its tag joins the batch tag in one tag section.
  server("@batch=a;" + info_line(R"({"nick":"Held"})").substr(1));
  EXPECT_EQ(bot_nicks(events()), lines({"Batched", "Held"}));
  // Both bot lines were handled at once and none was kept in the open batch.
  EXPECT_TRUE(engine.open_batches.at("a").messages.empty());
}

TEST(BotCommands, ElementsNeedAnObjectWithAStringName) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<BotCommand> want;
  };
  // In the second case the later integer name and description are ignored; in the third, a first
  // commands key that is not an array yields no commands.
  const Case cases[] = {
      {"unusable elements", R"({"commands":["help",{"description":"x"},{"name":5}]})", {}},
      {"first name and description count",
       R"({"commands":[{"name":"a","name":5,"description":"d","description":1},{"name":"b","description":2}]})",
       {{"a", "d"}, {"b", std::nullopt}}},
      {"first commands key counts", R"({"commands":1,"commands":[{"name":"a"}]})", {}},
  };
  for (const auto& c : cases) {
    // The result of json_read_document is dereferenced, so every case relies on its JSON parsing.
    EXPECT_EQ(read_bot_commands(*json_read_document(c.json)), c.want) << c.name;
  }
}

TEST(BotCommands, CredentialNamesMatchWholeWordsIgnoringAsciiCase) {
  for (std::string_view name : {"oper", "IDENTIFY", "NickServ", "chanserv", "ns", "CS", "register", "pass", "auth",
                                "Login"}) {
    EXPECT_TRUE(is_credential_command(name)) << name;
  }
  // Matching is on the whole name only: a prefix, an extension, a trailing space or the empty name
  // is not a credential command.
  for (std::string_view name : {"login2", "log", "", "passwd", "nickserv "}) {
    EXPECT_FALSE(is_credential_command(name)) << name;
  }
}

}  // namespace
}  // namespace plovik::test
