/*
 * Tests engine creation, connection, disconnection and config checks. engine_new fills username
 * and realname from the nick and arms no timer; handle_connected queues the registration burst
 * behind lines already queued and arms the keep-alive; handle_disconnected drops per-connection
 * state, keeps what the next connection needs and reports a reconnect delay that grows.
 * validate_config is checked on its own, as is the capacity the event queue keeps once emptied.
 */
#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

TEST_F(EngineTest, NewEngineFillsNamesFromNickAndArmsNothing) {
  EXPECT_EQ(engine.config.username, "ann");
  EXPECT_EQ(engine.config.realname, "ann");
  EXPECT_EQ(engine.current_nick, "ann");
  EXPECT_EQ(engine.model.me.nick, "ann");
  // With the default config the model's retention is 5000.
  EXPECT_EQ(engine.model.retention, 5000u);
  EXPECT_EQ(poll_timeout(engine), std::nullopt);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(events().empty());

  Config zero = config_for("ann");
  zero.retention = 0;
  reset(zero);
  // A configured 0 becomes 1 in the model, while the config itself keeps the 0 it was given.
  EXPECT_EQ(engine.model.retention, 1u);
  EXPECT_EQ(engine.config.retention, 0u);
}

TEST_F(EngineTest, ConnectQueuesTheBurst) {
  struct Case {
    const char* name;
    Config config;
    std::vector<std::string> want;
  };
  Config with_password = config_for("ann");
  with_password.password = "s3cret";
  Config empty_password = config_for("ann");
  empty_password.password = "";
  Config full = config_for("ann");
  full.username = "annie";
  full.realname = "Ann Example";
  // The burst is CAP LS 302, then PASS only when a password is set (an empty one is written as
  // "PASS :"), then NICK and USER; a realname with a space becomes a colon-led last parameter.
  const Case cases[] = {
      {"defaults", config_for("ann"), lines({"CAP LS 302", "NICK ann", "USER ann 0 * ann"})},
      {"password", with_password, lines({"CAP LS 302", "PASS s3cret", "NICK ann", "USER ann 0 * ann"})},
      {"empty password is sent", empty_password, lines({"CAP LS 302", "PASS :", "NICK ann", "USER ann 0 * ann"})},
      {"realname with a space", full, lines({"CAP LS 302", "NICK ann", "USER annie 0 * :Ann Example"})},
      // Refused before an engine is built (validate_config); should one get
      // here, the last guard still keeps back the USER line an empty username
      // would shift.
      {"empty nick", config_for(""), lines({"CAP LS 302", "NICK :"})},
  };
  for (const Case& c : cases) {
    reset(c.config);
    handle_connected(engine);
    EXPECT_EQ(sent(), c.want) << c.name;
    EXPECT_TRUE(events().empty()) << c.name;
  }
}

TEST_F(EngineTest, ConnectKeepsQueuedLinesAheadAndArmsKeepAlive) {
  engine.outgoing_queue.push_back("JOIN #early\r\n");
  at(1000);
  handle_connected(engine);
  // The keep-alive deadline is the clock plus 30000: 1000 + 30000 = 31000.
  EXPECT_EQ(poll_timeout(engine), 31000u);
  auto out = sent();
  // The early JOIN first, then the three burst lines.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "JOIN #early");
  EXPECT_EQ(out[1], "CAP LS 302");

  // Near the top of the clock the deadline stops at UINT64_MAX instead of wrapping round.
  at(UINT64_MAX - 10000);
  handle_connected(engine);
  EXPECT_EQ(poll_timeout(engine), UINT64_MAX);
}

TEST_F(EngineTest, ConnectSendsTheConfiguredNickNotTheCurrentOne) {
  register_now();
  // A second 001 under another nick changes current_nick to that nick.
  server(":srv 001 ann_away :Welcome");
  EXPECT_EQ(engine.current_nick, "ann_away");
  handle_disconnected(engine);
  drain();
  handle_connected(engine);
  // Index 1 skips CAP LS 302: the burst asks for the configured nick, and current_nick keeps its
  // value until a welcome changes it.
  EXPECT_EQ(sent()[1], "NICK ann");
  EXPECT_EQ(engine.current_nick, "ann_away");
  EXPECT_EQ(engine.phase, RegistrationPhase::Negotiating);
}

TEST_F(EngineTest, DisconnectDropsMembersAndWhoisQuietlyAndKeepsTheRest) {
  register_now();
  join("#a");
  server({":bob!b@h JOIN #a", ":srv 311 ann bob b h * :Bob", ":srv 318 ann bob :End"});
  engine.channel_keys["#a"] = "k";
  engine.watched_nicks.emplace("bob", "bob");
  engine.online_nicks.insert("bob");
  engine.enabled_caps["batch"] = std::nullopt;
  ASSERT_FALSE(engine.model.channels.at("#a").members.empty());
  ASSERT_FALSE(engine.model.whois.empty());
  drain();

  handle_disconnected(engine);
  const auto got = events();
  // Exactly one event: clearing members and whois queues no model change events.
  ASSERT_EQ(got.size(), 1u);
  // The delay doubles with each disconnect: 2000 here, 4000 on the next.
  EXPECT_EQ(as<Event::ReconnectAfter>(got[0]).after_ms, 2000u);
  EXPECT_TRUE(engine.model.channels.at("#a").members.empty());
  EXPECT_TRUE(engine.model.whois.empty());
  EXPECT_TRUE(engine.enabled_caps.empty());
  EXPECT_TRUE(engine.online_nicks.empty());
  EXPECT_EQ(engine.phase, RegistrationPhase::Idle);
  // Channel keys and watched nicks outlive the connection, so the next one can rejoin with the key
  // and watch again.
  EXPECT_EQ(engine.channel_keys.at("#a"), "k");
  EXPECT_TRUE(engine.watched_nicks.contains("bob"));
  // The keep-alive timer goes with the connection.
  EXPECT_FALSE(engine.timers.contains(Timer{Timer::KeepAlive{}}));

  handle_disconnected(engine);
  EXPECT_EQ(as<Event::ReconnectAfter>(events().at(0)).after_ms, 4000u);
}

TEST_F(EngineTest, HalfLineNeverJoinsTheNextTransport) {
  connect();
  // "PING :o" is an unfinished line held in the receive buffer; the disconnect throws it away.
  feed("PING :o");
  handle_disconnected(engine);
  handle_connected(engine);
  drain();
  feed("ld\r\nPING :new\r\n");
  // "ld" alone is a command of its own; it must not have become "PING :old".
  EXPECT_EQ(sent(), lines({"PONG new"}));
}

TEST(ConfigValidation, RefusesTextsThatWouldBreakALine) {
  struct Case {
    const char* name;
    Config config;
    std::optional<std::string> want;
  };
  auto with = [](auto change) {
    Config c = config_for("ann");
    change(c);
    return c;
  };
  // Messages name the field, with an index for alt_nicks; the username checks fall back to the
  // nick when no username is set, so a spaced nick fails only without a username of its own.
  const Case cases[] = {
      {"plain", config_for("ann"), std::nullopt},
      {"empty nick", config_for(""), "nick is empty"},
      {"spaces in realname", with([](Config& c) { c.realname = "Ann B"; }), std::nullopt},
      {"nick LF", config_for("ann\nQUIT"), "nick holds a CR, LF or NUL character"},
      {"nick NUL", config_for(std::string("a\0b", 3)), "nick holds a CR, LF or NUL character"},
      {"alt nick CR", with([](Config& c) { c.alt_nicks = {"ok", "b\r"}; }),
       "alt_nicks[1] holds a CR, LF or NUL character"},
      {"username LF", with([](Config& c) { c.username = "a\n"; }), "username holds a CR, LF or NUL character"},
      {"realname CR", with([](Config& c) { c.realname = "a\rb"; }), "realname holds a CR, LF or NUL character"},
      {"password LF", with([](Config& c) { c.password = "hunter2\nQUIT"; }),
       "password holds a CR, LF or NUL character"},
      {"username space", with([](Config& c) { c.username = "a b"; }), "username holds a space"},
      {"username colon", with([](Config& c) { c.username = ":ab"; }), "username starts with ':'"},
      {"nick as username with space", config_for("a b"), "username (taken from nick) holds a space"},
      {"nick as username with colon", config_for(":a"), "username (taken from nick) starts with ':'"},
      {"spaced nick with own username", with([](Config& c) {
         c.nick = "a b";
         c.username = "ab";
       }),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = validate_config(c.config);
    EXPECT_EQ(got, c.want) << c.name;
    if (got) {
      // No message may echo the text of the password.
      EXPECT_EQ(got->find("hunter2"), std::string::npos) << c.name;
    }
  }
}

TEST_F(EngineTest, TakenEventQueueKeepsOnlyAWorkingCapacity) {
  register_now();
  std::string burst;
  // 20000 lines of an unknown command, each queued as one raw_line event.
  for (int i = 0; i < 20000; ++i) burst += ":srv FOO " + std::to_string(i) + "\r\n";
  // Taken whole, or removed where they stand as the Python binding does.
  for (const bool whole : {true, false}) {
    feed(burst);
    ASSERT_EQ(engine.event_queue.size(), 20000u);
    if (whole) {
      EXPECT_EQ(poll_events(engine).size(), 20000u);
    } else {
      drop_events(engine, engine.event_queue.size());
    }
    EXPECT_TRUE(engine.event_queue.empty()) << whole;
    // Whichever way the queue was emptied, it shrinks back to at most kEventQueueKeep.
    EXPECT_LE(engine.event_queue.capacity(), kEventQueueKeep) << whole;
  }
  // A steady stream keeps room for a poll's worth.
  feed(":srv FOO a\r\n:srv FOO b\r\n");
  poll_events(engine);
  // After a small poll, at least the two slots it used stay reserved.
  EXPECT_GE(engine.event_queue.capacity(), 2u);
  // Removing only some keeps the rest in order.
  feed(":srv FOO a\r\n:srv FOO b\r\n:srv FOO c\r\n");
  // drop_events removes from the front of the queue.
  drop_events(engine, 2);
  ASSERT_EQ(engine.event_queue.size(), 1u);
  EXPECT_EQ(as<Event::RawLine>(engine.event_queue[0]).message.params, lines({"c"}));
}

}  // namespace
}  // namespace plovik::test
