/*
 * Tests of registration: the 001 welcome settling the nick and restoring monitored nicks, metadata
 * subscriptions, channel joins and history requests; 005 tokens applied and reported in order; and
 * the 433 and 432 refusals that pick the next nick to try. Each test feeds lines through server(),
 * then reads back what the engine reported to the host with events() and what it wrote to the wire
 * with sent(), each giving what arrived since the previous read; drain() throws both away.
 */
#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

TEST_F(EngineTest, WelcomeSettlesTheNickAndReportsFirst) {
  connect();
  server(":srv 001 Ann2 :Welcome");
  EXPECT_EQ(engine.phase, RegistrationPhase::Registered);
  EXPECT_EQ(engine.current_nick, "Ann2");
  EXPECT_EQ(engine.model.me.nick, "Ann2");
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::Registered{"Ann2"}}}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(EngineTest, WelcomeRestoresWatchesMetadataAndChannels) {
  register_now();
  join("#b");
  join("#A");
  server({":ann!u@h JOIN #c", "@msgid=old :bob!b@h PRIVMSG #b :one", ":bob!b@h PRIVMSG #b :two",
          "@msgid=m2 :bob!b@h PRIVMSG #c :hi"});
  join("#d");
  server("@msgid=bad\\sid :bob!b@h PRIVMSG #d :x");
  engine.channel_keys["#a"] = "sekrit";
  // 250 nicks, n100 to n349, are more than one MONITOR line takes, so the welcome has to spread
  // them over several lines.
  for (int i = 0; i < 250; ++i) {
    const std::string nick = "n" + std::to_string(100 + i);
    engine.watched_nicks.emplace(nick, nick);
  }
  engine.metadata_keys = {"avatar", "status"};
  handle_disconnected(engine);
  handle_connected(engine);
  enable({"draft/chathistory"});
  drain();

  server(":srv 001 ann :Welcome");
  EXPECT_EQ(kinds(events()), lines({"registered"}));
  const auto out = sent();
  // Three MONITOR lines (100, 100 and 50 nicks), one METADATA line, four JOINs and one CHATHISTORY
  // request.
  ASSERT_EQ(out.size(), 3u + 1u + 4u + 1u) << ::testing::PrintToString(out);
  // 99 commas means 100 nicks on the first line; out[2] then holds the last 50 (n300 to n349), so
  // the lines go in nick order.
  EXPECT_EQ(std::count(out[0].begin(), out[0].end(), ','), 99);
  EXPECT_TRUE(out[0].starts_with("MONITOR + n100,n101,"));
  EXPECT_TRUE(out[2].starts_with("MONITOR + n300,"));
  EXPECT_EQ(std::count(out[2].begin(), out[2].end(), ','), 49);
  const std::vector<std::string> rest(out.begin() + 3, out.end());
  // Joins go in byte order, so "#A" comes before "#b", and the key stored under "#a" is used for
  // "#A". Only #c asks for history, because its last message carries a plain msgid.
  EXPECT_EQ(rest, lines({
                      "METADATA * SUB avatar status",
                      "JOIN #A sekrit",
                      "JOIN #b",  // last message without a msgid: no history asked
                      "JOIN #c",
                      "CHATHISTORY AFTER #c msgid=m2 100",
                      "JOIN #d",  // a msgid that would split the line is not sent
                  }));
}

TEST_F(EngineTest, WelcomeAsksNoHistoryWithoutTheCapabilityAndHonoursMonitorSize) {
  register_now();
  join("#c");
  server("@msgid=m1 :bob!b@h PRIVMSG #c :hi");
  engine.watched_nicks = {{"a", "a"}, {"b", "b"}, {"c", "c"}};
  // MONITOR=2 caps each line at two nicks, so a, b and c become "a,b" and "c". No CHATHISTORY
  // follows the join because draft/chathistory was never enabled.
  server(":srv 005 ann MONITOR=2 :are supported");
  drain();
  server(":srv 001 ann :Welcome");
  EXPECT_EQ(sent(), lines({"MONITOR + a,b", "MONITOR + c", "JOIN #c"}));
}

TEST_F(EngineTest, IsupportTokensAreAppliedAndReportedInOrder) {
  connect();
  // A leading '-' negates a token, so -MONITOR is reported with no value. Tokens are reported in
  // the order they appear on the line.
  server(":srv 005 me CHANTYPES=# -MONITOR NICKLEN=30 :are supported");
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::IsupportToken{"CHANTYPES", "#"}},
                                          Event{Event::IsupportToken{"MONITOR", std::nullopt}},
                                          Event{Event::IsupportToken{"NICKLEN", "30"}}}));
  EXPECT_EQ(engine.isupport.chantypes, "#");
  // A 005 with only trailing text holds no tokens and produces no events.
  server(":srv 005 me :only text");
  EXPECT_TRUE(events().empty());
}

TEST_F(EngineTest, RefusedNicksWalkTheAlternativesThenAppendUnderscore) {
  Config config = config_for("ann");
  config.alt_nicks = {"ann2", "ann3"};
  reset(config);
  connect();
  std::vector<Event::NickInUse> refusals;
  // The alternatives are used in order; once they run out, each refusal adds one underscore to the
  // nick that was refused.
  for (const char* refused : {"ann", "ann2", "ann3", "ann3_"}) {
    server(std::string(":srv 433 * ") + refused + " :Nickname is already in use");
    refusals.push_back(as<Event::NickInUse>(events().at(0)));
  }
  EXPECT_EQ(refusals, (std::vector<Event::NickInUse>{
                          {"ann", "ann2"}, {"ann2", "ann3"}, {"ann3", "ann3_"}, {"ann3_", "ann3__"}}));
  EXPECT_EQ(sent(), lines({"NICK ann2", "NICK ann3", "NICK ann3_", "NICK ann3__"}));
  EXPECT_EQ(engine.model.me.nick, "ann3__");

  // Without a second parameter the refused nick is the current one.
  server(":srv 433 *");
  EXPECT_EQ(as<Event::NickInUse>(events().at(0)), (Event::NickInUse{"ann3__", "ann3___"}));

  // A new connection does not start the alternatives over.
  handle_disconnected(engine);
  connect();
  server(":srv 433 * ann :in use");
  EXPECT_EQ(as<Event::NickInUse>(events().at(0)).trying, "ann3____");
}

TEST_F(EngineTest, ErroneousNickTriesOnlyTheAlternatives) {
  Config config = config_for("ann");
  config.alt_nicks = {"ann2"};
  reset(config);
  connect();
  server(":srv 432 * ann :Erroneous nickname");
  EXPECT_EQ(as<Event::NickInUse>(events().at(0)), (Event::NickInUse{"ann", "ann2"}));
  EXPECT_EQ(sent(), lines({"NICK ann2"}));

  // With the alternatives used up, 432 does not fall back to underscores: it reaches the host as a
  // raw line, nothing is sent, and the nick stays ann2.
  server(":srv 432 * ann2 :Erroneous nickname");
  const auto got = events();
  ASSERT_EQ(kinds(got), lines({"raw_line"}));
  EXPECT_EQ(as<Event::RawLine>(got[0]).message.command, "432");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(engine.current_nick, "ann2");
}

TEST_F(EngineTest, RefusalAfterRegistrationReachesTheHost) {
  register_now();
  // Once registered, the engine no longer answers 433 or 432 with a new NICK, so both pass through
  // as raw lines.
  for (const char* line : {":srv 433 ann bob :in use", ":srv 432 ann b@d :Erroneous"}) {
    server(line);
    EXPECT_EQ(kinds(events()), lines({"raw_line"})) << line;
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(engine.current_nick, "ann");
}

}  // namespace
}  // namespace plovik::test
