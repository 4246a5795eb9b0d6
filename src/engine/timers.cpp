#include "engine/engine.hpp"
#include "engine/steps.hpp"

#include <algorithm>

namespace plovik {

void arm_timer(Engine& engine, Timer timer, std::uint64_t delay_ms) {
  engine.timers.insert_or_assign(std::move(timer), saturating_add(engine.now_monotonic_ms, delay_ms));
}

void disarm_timer(Engine& engine, const Timer& timer) { engine.timers.erase(timer); }

std::vector<std::pair<Timer, std::uint64_t>> due_timers(const TimerMap& timers, std::uint64_t now) {
  auto due = timers.peek_due(now);
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return due;
}

namespace {

void run_timer(Engine& engine, const Timer& timer) {
  struct Runner {
    Engine& engine;
    void operator()(const Timer::KeepAlive&) const {
      // Not re-armed here: the next parsed line does that.
      send_line(engine, make_irc_message("PING", {engine.current_nick}));
      arm_timer(engine, Timer::PingTimeout{}, kPingTimeoutMs);
    }
    void operator()(const Timer::PingTimeout&) const { push_event(engine, Event{Event::LinkDead{}}); }
    void operator()(const Timer::Reconnect&) const { push_event(engine, Event{Event::ReconnectAfter{0}}); }
    void operator()(const Timer::Typing& typing) const {
      if (set_typing_flag(engine.model, typing.target, typing.nick, false)) {
        push_event(engine, Event{Event::TypingChanged{typing.target, typing.nick, false}});
      }
    }
  };
  std::visit(Runner{engine}, timer.value);
}

}  // namespace

void tick(Engine& engine, std::uint64_t monotonic_ms, std::uint64_t unix_ms) {
  engine.now_monotonic_ms = monotonic_ms;
  engine.now_unix_ms = std::max(engine.now_unix_ms, unix_ms);

  // By deadline, equal deadlines in timer order. All are removed before any
  // runs, so a timer armed by one of them (the ping time-out of a keep-alive)
  // waits for a later tick.
  const auto due = engine.timers.take_due(monotonic_ms);
  for (const auto& [timer, deadline] : due) run_timer(engine, timer);

  time_out_labels(engine);
}

void schedule_reconnect(Engine& engine) {
  if (engine.reconnect_attempts >= engine.max_reconnect_attempts) {
    // Giving up also drops a reconnect still armed from an earlier loss, so no
    // reconnect_after follows the abandonment.
    disarm_timer(engine, Timer::Reconnect{});
    push_event(engine, Event{Event::ReconnectAbandoned{}});
    return;
  }
  const std::uint32_t attempts = engine.reconnect_attempts;
  const std::uint64_t factor = attempts >= 64 ? UINT64_MAX : (std::uint64_t{1} << attempts);
  std::uint64_t delay = engine.reconnect_base_ms;
  if (factor != 0 && delay > UINT64_MAX / factor) {
    delay = UINT64_MAX;
  } else {
    delay *= factor;
  }
  delay = std::min(delay, engine.reconnect_max_ms);
  ++engine.reconnect_attempts;
  arm_timer(engine, Timer::Reconnect{}, delay);
  push_event(engine, Event{Event::ReconnectAfter{delay}});
}

}  // namespace plovik
