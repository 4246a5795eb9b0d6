// The deadline index of the timer map against the plain ordered map and the
// straightforward rule (every due timer in timer order, then a stable sort by
// deadline), on random sequences of arming, disarming, re-arming and ticks.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/timer_map.hpp"
#include "engine/steps.hpp"
#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

using Plain = std::map<Timer, std::uint64_t>;
using DueList = std::vector<std::pair<Timer, std::uint64_t>>;

// The reference due set walks the std::map, so it comes out in timer order. It keeps deadlines at
// or before now; equality counts as due.
DueList slow_due_in_timer_order(const Plain& timers, std::uint64_t now) {
  DueList due;
  for (const auto& [timer, deadline] : timers) {
    if (deadline <= now) due.emplace_back(timer, deadline);
  }
  return due;
}

DueList slow_firing_order(const Plain& timers, std::uint64_t now) {
  DueList due = slow_due_in_timer_order(timers, now);
  // stable_sort keeps timer order among equal deadlines, giving the expected firing order:
  // deadline first, then timer.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return due;
}

// A linear minimum over all deadlines, nullopt on an empty map, to compare with earliest() and
// poll_timeout.
std::optional<std::uint64_t> slow_earliest(const Plain& timers) {
  std::optional<std::uint64_t> earliest;
  for (const auto& [timer, deadline] : timers) {
    if (!earliest || deadline < *earliest) earliest = deadline;
  }
  return earliest;
}

// Copies by iterating the map, so the comparison also covers the iteration order of the map under
// test.
Plain contents(const TimerMap& timers) { return Plain(timers.begin(), timers.end()); }

// Diagnostic text: the variant index, target and nick for Typing, and the deadline.
std::string describe(const DueList& due) {
  std::string out;
  for (const auto& [timer, deadline] : due) {
    out += std::to_string(timer.value.index());
    if (const auto* t = std::get_if<Timer::Typing>(&timer.value)) out += "(" + t->target + "," + t->nick + ")";
    out += "@" + std::to_string(deadline) + " ";
  }
  return out;
}

// Calls `use` with the timer's kind when it has no fields, as the typed
// overloads take it; gives whether it did.
template <class Use>
bool with_fieldless_kind(const Timer& timer, Use&& use) {
  return std::visit(
      [&](const auto& kind) {
        // FieldlessTimer is tested at compile time for each alternative. Typing has fields, so it
        // takes the false branch and the caller falls back to the Timer overload.
        if constexpr (FieldlessTimer<std::decay_t<decltype(kind)>>) {
          use(kind);
          return true;
        } else {
          return false;
        }
      },
      timer.value);
}

Timer random_timer(std::mt19937& rng) {
  static const char* const targets[] = {"#a", "#b", "bob", ""};
  static const char* const nicks[] = {"amy", "bob", "zed", ""};
  // KeepAlive, PingTimeout and Reconnect each come up once in seven draws and Typing four times in
  // seven; the empty target and nick are included among the choices.
  switch (rng() % 7) {
    case 0: return Timer{Timer::KeepAlive{}};
    case 1: return Timer{Timer::PingTimeout{}};
    case 2: return Timer{Timer::Reconnect{}};
    default: return Timer{Timer::Typing{targets[rng() % 4], nicks[rng() % 4]}};
  }
}

// Few distinct deadlines, so ties are common; now and then the ends of the range.
std::uint64_t random_deadline(std::mt19937& rng, std::uint64_t base) {
  switch (rng() % 16) {
    // The two extreme values check that the deadline index orders them correctly alongside
    // ordinary ones.
    case 0: return 0;
    case 1: return UINT64_MAX;
    default: return base + rng() % 12;
  }
}

// There are 300 seeds of 200 steps each. Ops 0–3 arm, 4–5 disarm, 6 disarms one target, 7–8 tick,
// and 9 copies and moves, or now and then clears. After every step, contents, size, lookups and
// earliest are checked against the plain map.
TEST(TimerMap, MatchesThePlainMapOnRandomSequences) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    TimerMap timers;
    Plain plain;
    std::uint64_t base = 0;
    for (int step = 0; step < 200; ++step) {
      const unsigned op = rng() % 10;
      std::string what;
      if (op < 4) {
        Timer timer = random_timer(rng);
        const std::uint64_t deadline = random_deadline(rng, base);
        plain.insert_or_assign(timer, deadline);
        // In half the draws a fieldless timer goes through the typed overload, so both overloads
        // must update the same entry and its deadline index. The short circuit sends Typing
        // timers, and the other half, to the Timer overload.
        if (!(rng() % 2 && with_fieldless_kind(timer, [&](auto kind) { timers.insert_or_assign(kind, deadline); }))) {
          timers.insert_or_assign(std::move(timer), deadline);
        }
        what = "arm";
      } else if (op < 6) {
        const Timer timer = random_timer(rng);
        std::size_t erased = 0;
        // Erase is split between the two overloads in the same way, and each must return the same
        // 0 or 1 as std::map.
        if (!(rng() % 2 && with_fieldless_kind(timer, [&](auto kind) { erased = timers.erase(kind); }))) {
          erased = timers.erase(timer);
        }
        EXPECT_EQ(erased, plain.erase(timer));
        what = "disarm";
      } else if (op == 6) {
        // Every Typing timer of one target, as a channel rename moves them.
        const std::string target = rng() % 2 ? "#a" : "bob";
        // An empty nick is the least nick, so lower_bound lands on the first Typing of this
        // target. The loop stops at the first entry of another kind or target, which relies on one
        // target's entries being adjacent.
        for (auto it = timers.lower_bound(Timer{Timer::Typing{target, ""}}); it != timers.end();) {
          const auto* typing = std::get_if<Timer::Typing>(&it->first.value);
          if (!typing || typing->target != target) break;
          // erase(it) returns the next iterator, so the walk goes on without using an invalidated
          // one.
          it = timers.erase(it);
        }
        std::erase_if(plain, [&](const auto& entry) {
          const auto* typing = std::get_if<Timer::Typing>(&entry.first.value);
          return typing && typing->target == target;
        });
        what = "disarm target";
      } else if (op < 9) {
        // The clock moves mostly forwards, sometimes back.
        const std::uint64_t now = rng() % 5 ? base + rng() % 8 : base / 2;
        const DueList want = slow_firing_order(plain, now);
        // due_timers only lists due entries, in timer order. take_due then removes them and
        // returns them in firing order.
        EXPECT_EQ(due_timers(timers, now), slow_due_in_timer_order(plain, now)) << seed << " step " << step;
        const DueList got = timers.take_due(now);
        EXPECT_EQ(got, want) << seed << " step " << step << ": " << describe(got) << "vs " << describe(want);
        // Mirrors take_due's removal on the plain map.
        for (const auto& [timer, deadline] : want) plain.erase(timer);
        base += rng() % 4;
        what = "tick";
      } else if (rng() % 2) {
        TimerMap copy = timers;  // the copy's index must point into its own nodes
        TimerMap moved(std::move(copy));  // a move keeps the nodes, and the source is left empty
        // A moved-from map must be empty on every query, including the deadline index behind
        // earliest().
        ASSERT_TRUE(copy.empty() && !copy.earliest() && !copy.contains(Timer{Timer::KeepAlive{}}));
        timers = std::move(moved);
        what = "copy";
      } else if (rng() % 8 == 0) {
        timers.clear();
        plain.clear();
        what = "clear";
      }
      ASSERT_EQ(contents(timers), plain) << seed << " step " << step << " after " << what;
      ASSERT_EQ(timers.size(), plain.size());
      for (const Timer& t : {Timer{Timer::KeepAlive{}}, Timer{Timer::PingTimeout{}}, Timer{Timer::Reconnect{}},
                             Timer{Timer::Typing{"#a", "amy"}}}) {
        const auto it = timers.find(t);
        ASSERT_EQ(it != timers.end(), plain.contains(t)) << seed << " step " << step << " after " << what;
        ASSERT_EQ(timers.count(t), plain.count(t));
        if (it != timers.end()) {
          ASSERT_EQ(it->second, plain.at(t));
        }
      }
      // The index's earliest deadline must equal the plain minimum, nullopt when nothing is armed.
      ASSERT_EQ(timers.earliest(), slow_earliest(plain)) << seed << " step " << step << " after " << what;
    }
  }
}

// The map orders by the timer's own comparison: it must be the variant's.
TEST(TimerMap, TimersOrderAsTheirVariants) {
  // Target "#a\xff" checks byte order beyond ASCII. Nicks "am", "amy" and "amz" check prefixes and
  // neighbours.
  std::vector<Timer> timers = {Timer{Timer::KeepAlive{}}, Timer{Timer::PingTimeout{}}, Timer{Timer::Reconnect{}}};
  for (const char* target : {"", "#a", "#a\xff", "#ab", "bob"}) {
    for (const char* nick : {"", "amy", "amz", "am"}) timers.push_back(Timer{Timer::Typing{target, nick}});
  }
  for (const Timer& a : timers) {
    for (const Timer& b : timers) {
      // Every ordered pair is checked, for both three-way comparison and equality.
      EXPECT_EQ(a <=> b, a.value <=> b.value) << describe({{a, 0}}) << describe({{b, 0}});
      EXPECT_EQ(a == b, a.value == b.value);
    }
  }
}

// The whole engine: typing notices, keep-alive lines, renames, disconnects and
// ticks with a clock that sometimes goes back. Before every tick the expected
// firings are computed from the map as it stands, by the straightforward rule.
class EngineTimerDifferential : public EngineTest {
 protected:
  // Looks in channels first and then in conversations, keyed by the timer's target. An expiry is
  // only reported when the nick is still marked as typing.
  bool typing_flag_set(const Timer::Typing& t) {
    if (auto c = engine.model.channels.find(t.target); c != engine.model.channels.end()) {
      return c->second.typing.contains(t.nick);
    }
    if (auto q = engine.model.conversations.find(t.target); q != engine.model.conversations.end()) {
      return q->second.typing.contains(t.nick);
    }
    return false;
  }

  // Every due timer is removed from the expectation before any firing is applied. A PingTimeout
  // armed by a KeepAlive in this tick is therefore not itself due in the same tick, even when its
  // deadline is already past.
  void check_tick(std::uint64_t now, const std::string& where) {
    const Plain before = contents(engine.timers);
    const DueList due = slow_firing_order(before, now);
    std::vector<Event> want_events;
    std::size_t pings = 0;
    Plain want_after = before;
    for (const auto& [timer, deadline] : due) want_after.erase(timer);
    for (const auto& [timer, deadline] : due) {
      if (std::holds_alternative<Timer::KeepAlive>(timer.value)) {
        ++pings;
        // The new PingTimeout replaces any existing one. Its deadline counts from now, not from
        // the keep-alive's deadline, and saturates at the top of the range.
        want_after.insert_or_assign(Timer{Timer::PingTimeout{}}, saturating_add(now, kPingTimeoutMs));
      } else if (std::holds_alternative<Timer::PingTimeout>(timer.value)) {
        want_events.push_back(Event{Event::LinkDead{}});
      } else if (std::holds_alternative<Timer::Reconnect>(timer.value)) {
        want_events.push_back(Event{Event::ReconnectAfter{0}});
      } else {
        const auto& typing = std::get<Timer::Typing>(timer.value);
        // The flag is read before the tick runs, from the model as it stands.
        if (typing_flag_set(typing)) want_events.push_back(Event{Event::TypingChanged{typing.target, typing.nick, false}});
      }
    }
    at(now);
    // Events must match in firing order, and each KeepAlive must send exactly one line.
    EXPECT_EQ(events(), want_events) << where << ": " << describe(due);
    EXPECT_EQ(sent().size(), pings) << where;
    EXPECT_EQ(contents(engine.timers), want_after) << where;
  }
};

// There are 60 seeds of 300 steps each. When op is 7 and the one-in-four draw fails, control falls
// to the final branch, so ops 7–11 mostly tick.
TEST_F(EngineTimerDifferential, FiringsMatchTheStraightforwardRule) {
  static const char* const nicks[] = {"Bob", "amy", "zed", "Carl"};
  static const char* const targets[] = {"#a", "#B", "ann", "#gone"};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    reset(config_for("ann"));
    register_now();
    join("#a");
    join("#b");
    server(":Bob!u@h PRIVMSG ann :hi");
    drain();
    std::uint64_t now = 0;
    bool renamed = false;
    for (int step = 0; step < 300; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const unsigned op = rng() % 12;
      if (op < 5) {
        const char* state = rng() % 4 ? "active" : "paused";
        server(std::string("@+typing=") + state + " :" + nicks[rng() % 4] + "!u@h TAGMSG " + targets[rng() % 4]);
      } else if (op == 5) {
        server(":srv NOTICE * :still here");
      } else if (op == 6) {
        // Alternately moves #a to #c and back, so the channel's typing timers must move with the
        // rename.
        server(renamed ? ":srv RENAME #c #a :back" : ":srv RENAME #a #c :moved");
        renamed = !renamed;
      } else if (op == 7 && rng() % 4 == 0) {
        if (rng() % 2) {
          handle_disconnected(engine);
        } else {
          handle_connected(engine);
        }
      } else {
        // Five ticks in six move the clock forward by 0–3999 ms. Otherwise it moves back by up to
        // 3000, clamped so it cannot wrap below 0.
        now = rng() % 6 ? now + rng() % 4000 : now - std::min<std::uint64_t>(now, 3000);
        // Draining first leaves only the tick's own events and lines to compare.
        drain();
        check_tick(now, where);
      }
      drain();
      // After every step, poll_timeout must equal the earliest armed deadline, or nullopt when
      // none is armed.
      ASSERT_EQ(poll_timeout(engine), slow_earliest(contents(engine.timers))) << where;
    }
  }
}

}  // namespace
}  // namespace plovik::test
