#pragma once

// The steps the engine's parts share with each other: queueing lines and
// events, the timers, labels and the dispatch table. Hosts call only the
// operations of engine/engine.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "engine/event.hpp"
#include "engine/timer_map.hpp"
#include "protocol/message.hpp"

namespace plovik {

// Silence that long makes us ask with a PING whether the link still lives.
inline constexpr std::uint64_t kKeepAliveMs = 30000;
// After that PING, any line at all within this time shows the link is alive.
inline constexpr std::uint64_t kPingTimeoutMs = 10000;
// A typing notice not renewed within this time no longer holds.
inline constexpr std::uint64_t kTypingExpiryMs = 6000;
// A labeled command unanswered for this long is reported as timed out.
inline constexpr std::uint64_t kLabelTimeoutMs = 30000;
// A partial line reaching this many bytes is thrown away; complete lines have
// no limit. No well-formed line is that long before its LF: at most 8191 bytes
// of tags, then a line of 512.
inline constexpr std::size_t kMaxTagSectionBytes = 8192;
inline constexpr std::size_t kMaxPartialLine = kMaxTagSectionBytes + 512;

// The only way a line is queued: formatted, CR LF appended. A line that would
// not be exactly one well-formed line (is_well_formed_line) is not queued.
void send_line(Engine& engine, const IrcMessage& message);
// The only ways an event is queued: a whole event, or one of kind `Kind`
// built from `args` where it stands in the queue (an Event is large, and
// every move of it is a visit of its variant).
void push_event(Engine& engine, Event event);

namespace steps_detail {

// An event's value as the result of a conversion: the queue's new slot is
// initialized from it directly, so the slot is neither zeroed first nor
// reset, and the value is not moved again.
template <class Kind, class... Args>
struct EventValueOf {
  std::tuple<Args&&...> args;
#if defined(__cpp_aggregate_paren_init)
  // The slot and the kind, both aggregates, are initialized in parentheses
  // straight from the arguments.
  operator Event::Value() && {
    return std::apply(
        [](auto&&... a) { return Event::Value(std::in_place_type<Kind>, std::forward<decltype(a)>(a)...); },
        std::move(args));
  }
#else
  // Without parenthesized aggregate initialization the kind is built in
  // braces and the slot from a whole Event, which such a compiler may move.
  operator Event() && {
    return std::apply(
        [](auto&&... a) {
          return Event{Event::Value(std::in_place_type<Kind>, Kind{std::forward<decltype(a)>(a)...})};
        },
        std::move(args));
  }
#endif
};

}  // namespace steps_detail

template <class Kind, class... Args>
void emplace_event(Engine& engine, Args&&... args) {
  engine.event_queue.emplace_back(
      steps_detail::EventValueOf<Kind, Args...>{std::forward_as_tuple(std::forward<Args>(args)...)});
}
// Hands a line to the host whole, as raw_line: what nothing else took, or what
// a bound keeps out.
inline void pass_to_host(Engine& engine, IrcMessage message) {
  emplace_event<Event::RawLine>(engine, std::move(message));
}
// Sends a host command's line, labeled while labeled-response is enabled, and
// gives the label used. The caller's message stays unlabeled.
std::optional<std::string> send_labeled(Engine& engine, const IrcMessage& message);

// Runs the model reducer on a message and reports each change as a
// model_changed event (or the whole line as raw_line when nothing changed).
void apply_to_model(Engine& engine, const IrcMessage& message, bool historical);

// a + b, 2^64 - 1 when the sum does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
// Arms (or re-arms) a timer at now + delay, saturating.
void arm_timer(Engine& engine, Timer timer, std::uint64_t delay_ms);
// Removes a timer; one that is not armed is simply absent.
void disarm_timer(Engine& engine, const Timer& timer);
// The same two for a timer without fields, building no key when it is armed
// already: the framing re-arms the keep-alive on every line.
template <FieldlessTimer Kind>
void arm_timer(Engine& engine, Kind kind, std::uint64_t delay_ms) {
  engine.timers.insert_or_assign(kind, saturating_add(engine.now_monotonic_ms, delay_ms));
}
template <FieldlessTimer Kind>
void disarm_timer(Engine& engine, Kind kind) {
  engine.timers.erase(kind);
}
// The armed timers whose deadline is at or before now, in timer order.
std::vector<std::pair<Timer, std::uint64_t>> due_timers(const TimerMap& timers, std::uint64_t now);
// The back-off step: arms Reconnect and reports the delay, or gives up.
void schedule_reconnect(Engine& engine);

// Label settlement for one received line (the labeled-batch rule for BATCH
// lines, the label rule for every other line). Never stops the line.
void settle_labels(Engine& engine, const IrcMessage& message);
// Reports every labeled command whose deadline has passed.
void time_out_labels(Engine& engine);

// Routes one parsed line through the dispatch table.
void dispatch_line(Engine& engine, const IrcMessage& message);
// False when no word of the dispatch table can take the command, which is
// most lines; true for every command the table takes (and a few others).
bool may_be_routed(std::string_view command);

}  // namespace plovik
