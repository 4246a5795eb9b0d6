/*
 * Tests the engine's timers through the fixture. The cases cover the keep-alive ping and its
 * time-out, the firing order of due timers, both clocks, reconnect back-off with its cap and
 * give-up, saturation of deadlines near the top of the 64-bit range, and expiry of typing notices.
 * at(t) runs a tick at monotonic time t, and poll_timeout gives the earliest armed deadline.
 */
#include "engine/steps.hpp"
#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

// The keep-alive is due 30000 ms after connecting. The ping it sends arms a time-out 10000 later,
// at 40000.
TEST_F(EngineTest, KeepAlivePingsThenReportsADeadLink) {
  connect();
  at(29999);
  EXPECT_TRUE(sent().empty());
  at(30000);
  EXPECT_EQ(sent(), lines({"PING ann"}));
  EXPECT_EQ(poll_timeout(engine), 40000u);

  // Any line removes the ping time-out and re-arms from the last tick.
  at(35000);
  server(":srv NOTICE * :still here");
  // 35000 + 30000 = 65000.
  EXPECT_EQ(poll_timeout(engine), 65000u);
  EXPECT_FALSE(engine.timers.contains(Timer{Timer::PingTimeout{}}));
  drain();

  at(65000);
  EXPECT_EQ(sent(), lines({"PING ann"}));
  // The ping at 65000 armed 75000, and no line arrived, so the link is reported dead and nothing
  // is left armed.
  at(75000);
  EXPECT_EQ(kinds(events()), lines({"link_dead"}));
  EXPECT_EQ(poll_timeout(engine), std::nullopt);
  at(90000);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(sent().empty());
}

// At 100000 only the keep-alive fires, and the time-out it arms lands at 100000 + 10000.
TEST_F(EngineTest, PingTimeoutArmedByAKeepAliveWaitsForALaterTick) {
  connect();
  at(100000);  // long past both deadlines
  EXPECT_EQ(sent(), lines({"PING ann"}));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(poll_timeout(engine), 110000u);
}

// #b/zed at 29000 fires first. Then, at 30000, the keep-alive pings and the two typing timers fire
// in timer order, with target and nick reported case-folded.
TEST_F(EngineTest, DueTimersRunInDeadlineThenTimerOrder) {
  register_now();
  join("#a");
  join("#b");
  // Typing at 24000 expires at 30000, together with the keep-alive.
  at(24000);
  server({"@+typing=active :zed!z@h TAGMSG #b", "@+typing=active :amy!a@h TAGMSG #b",
          "@+typing=active :Bob!b@h TAGMSG #A"});
  engine.timers.insert_or_assign(Timer{Timer::KeepAlive{}}, 30000);
  engine.timers.insert_or_assign(Timer{Timer::Typing{"#b", "zed"}}, 29000);  // earlier than the keep-alive
  drain();
  at(30000);
  EXPECT_EQ(sent(), lines({"PING ann"}));
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::TypingChanged{"#b", "zed", false}},
                                          Event{Event::TypingChanged{"#a", "bob", false}},
                                          Event{Event::TypingChanged{"#b", "amy", false}}}));
  EXPECT_TRUE(engine.model.channels.at("#b").typing.empty());
}

// A deadline of 10 is due at 10 and 11 is not. Output is in timer order, so Reconnect comes before
// the earlier Typing.
TEST(DueTimers, IncludeOnlyDeadlinesAtOrBeforeNowInTimerOrder) {
  TimerMap timers{{Timer{Timer::Typing{"#a", "x"}}, 5},
                  {Timer{Timer::Reconnect{}}, 10},
                  {Timer{Timer::KeepAlive{}}, 11}};
  const auto due = due_timers(timers, 10);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Timer::Reconnect>(due[0].first.value));
  EXPECT_TRUE(std::holds_alternative<Timer::Typing>(due[1].first.value));
}

// The monotonic clock is taken as given even when it goes back; the Unix clock keeps its largest
// value.
TEST_F(EngineTest, ClocksMonotonicAsGivenUnixNeverBackwards) {
  at(10, 2000);
  at(5, 1000);
  EXPECT_EQ(engine.now_monotonic_ms, 5u);
  EXPECT_EQ(engine.now_unix_ms, 2000u);
}

// The delay is 2000 doubled on each attempt and capped at 300000. After 100 attempts the next loss
// gives up without counting.
TEST_F(EngineTest, ReconnectBacksOffThenGivesUp) {
  std::vector<std::uint64_t> delays;
  for (int i = 0; i < 100; ++i) {
    handle_disconnected(engine);
    delays.push_back(as<Event::ReconnectAfter>(events().at(0)).after_ms);
  }
  EXPECT_EQ(std::vector<std::uint64_t>(delays.begin(), delays.begin() + 10),
            (std::vector<std::uint64_t>{2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000}));
  EXPECT_EQ(delays.back(), 300000u);
  EXPECT_EQ(engine.reconnect_attempts, 100u);

  // The 101st loss gives up and leaves no reconnect armed.
  handle_disconnected(engine);
  EXPECT_EQ(kinds(events()), lines({"reconnect_abandoned"}));
  EXPECT_EQ(engine.reconnect_attempts, 100u);
  EXPECT_EQ(poll_timeout(engine), std::nullopt);
  at(10'000'000);
  EXPECT_TRUE(events().empty());

  // A connection resets the count.
  handle_connected(engine);
  handle_disconnected(engine);
  drain();
  EXPECT_EQ(engine.reconnect_attempts, 1u);
}

TEST_F(EngineTest, ReconnectDeadlineSignalsOnceAndConnectCancelsIt) {
  at(1000);
  handle_disconnected(engine);
  drain();
  // 1000 + 2000 = 3000.
  EXPECT_EQ(poll_timeout(engine), 3000u);
  at(2999);
  EXPECT_TRUE(events().empty());
  at(3000);
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::ReconnectAfter{0}}}));
  at(4000);
  EXPECT_TRUE(events().empty());

  handle_disconnected(engine);
  handle_connected(engine);
  EXPECT_FALSE(engine.timers.contains(Timer{Timer::Reconnect{}}));
}

// The first delay is 2000, so the deadline is UINT64_MAX − 3000. With 70 attempts the shifted
// delay would overflow, so it is capped, and the deadline clamps to UINT64_MAX.
TEST_F(EngineTest, DeadlinesSaturateAtTheTopOfTheRange) {
  at(UINT64_MAX - 5000);
  handle_disconnected(engine);
  EXPECT_EQ(poll_timeout(engine), UINT64_MAX - 3000);
  engine.reconnect_attempts = 70;  // 2^70 does not fit
  handle_disconnected(engine);
  EXPECT_EQ(as<Event::ReconnectAfter>(events().back()).after_ms, 300000u);
  EXPECT_EQ(poll_timeout(engine), UINT64_MAX);
}

TEST_F(EngineTest, TypingExpiryReportsFoldedNamesAndSurvivesDisconnect) {
  register_now();
  join("#Chan");
  at(1000);
  server("@+typing=active :Bob!b@h TAGMSG #Chan");
  drain();
  handle_disconnected(engine);
  drain();
  // The typing timer from 1000 is due by 7000 and survives the disconnect. The reconnect deadline
  // at 3000 is earlier, so its event comes first.
  at(7000);
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::ReconnectAfter{0}},
                                          Event{Event::TypingChanged{"#chan", "bob", false}}}));
}

}  // namespace
}  // namespace plovik::test
