/*
 * Engine tests on the EngineTest fixture, which feeds server lines and checks what the engine
 * sends and reports. They cover the WHO request on our own join and its extended form once WHOX is
 * advertised, the raw_line fallback and the WHOIS replies that are gathered into one event, the
 * clock taken from a time tag, and a channel rename moving the key, voice room and typing timers
 * held under the folded name.
 */
#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

TEST_F(EngineTest, OwnJoinAsksForTheWhoList) {
  register_now();
  server(":ann!u@h JOIN #a");
  EXPECT_EQ(sent(), lines({"WHO #a"}));
  EXPECT_EQ(change_names(events()), lines({"channel_joined"}));

  // Once 005 lists WHOX, the WHO request carries the extended field list.
  server({":srv 005 ann WHOX :are supported", ":ann!u@h JOIN #b"});
  EXPECT_EQ(sent(), lines({"WHO #b %tcuhnfar,332"}));

  // Someone else joining asks for nothing.
  drain();
  server(":bob!b@h JOIN #b");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(change_names(events()), lines({"channel_members_changed"}));
}

TEST_F(EngineTest, UnhandledLinesBecomeRawLinesExceptWhoisDetails) {
  register_now();
  // An unknown command is reported as raw_line holding the parsed message unchanged, tags
  // included.
  server("@t=v :srv FOO x :y z");
  auto got = events();
  ASSERT_EQ(kinds(got), lines({"raw_line"}));
  EXPECT_EQ(as<Event::RawLine>(got[0]).message, *parse_irc_message("@t=v :srv FOO x :y z"));

  // The WHOIS detail replies report nothing themselves; 318 closes them into one whois_received.
  server({":srv 311 ann bob b h * :Bob", ":srv 312 ann bob srv :info", ":srv 671 ann bob :secure"});
  EXPECT_TRUE(events().empty());
  server(":srv 318 ann bob :End of WHOIS");
  EXPECT_EQ(change_names(events()), lines({"whois_received"}));
  // Without a pending record the end of WHOIS changes nothing and is reported whole.
  server(":srv 318 ann carol :End of WHOIS");
  EXPECT_EQ(kinds(events()), lines({"raw_line"}));
}

TEST_F(EngineTest, IngestMayRaiseTheEngineClock) {
  register_now();
  join("#a");
  at(0, 1000);
  server("@time=2023-01-01T00:00:00.000Z :bob!b@h PRIVMSG #a :hi");
  // The clock takes the time tag's instant in milliseconds, as it lies after the fixture's time.
  EXPECT_EQ(engine.now_unix_ms, 1672531200000u);
}

TEST_F(EngineTest, RenameMovesTheKeyTheVoiceRoomAndTheTypingTimers) {
  register_now();
  join("#Old");
  // Keys are held under folded names; the stale key under "#new" shows that the rename overwrites
  // it.
  engine.channel_keys["#old"] = "k";
  engine.channel_keys["#new"] = "stale";
  engine.voice_rooms["#old"] = make_voice_room("#Old");
  at(1000);
  // The typing tag starts a timer for bob in the channel; started at 1000, it is due at 7000, as
  // the check below shows.
  server("@+typing=active :bob!b@h TAGMSG #Old");
  drain();

  server(":srv RENAME #Old #new :moved");
  EXPECT_EQ(change_names(events()), lines({"channel_renamed"}));
  EXPECT_EQ(engine.channel_keys, (std::map<std::string, std::string>{{"#new", "k"}}));
  EXPECT_FALSE(engine.voice_rooms.contains("#old"));
  // The room keeps the name it was created with, not the new channel name.
  EXPECT_EQ(engine.voice_rooms.at("#new").name, "#Old");
  EXPECT_FALSE(engine.timers.contains(Timer{Timer::Typing{"#old", "bob"}}));
  EXPECT_EQ(engine.timers.at(Timer{Timer::Typing{"#new", "bob"}}), 7000u);

  // The moved timer fires under the new key and gives a single stop event for bob in #new.
  at(7000);
  const auto got = events();
  ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
  EXPECT_EQ(as<Event::TypingChanged>(got[0]), (Event::TypingChanged{"#new", "bob", false}));
  EXPECT_TRUE(engine.model.channels.at("#new").typing.empty());
}

}  // namespace
}  // namespace plovik::test
