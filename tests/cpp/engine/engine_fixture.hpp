#pragma once

// A scripted exchange with one engine: feed server lines and clock ticks,
// then read back what the engine sent and reported.
//
//   TEST_F(EngineTest, AnswersPing) {
//     connect();
//     server("PING :abc");
//     EXPECT_EQ(sent(), lines({"PONG :abc"}));
//   }

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"

namespace plovik {

// Readable failures: the kind, then the fields that tell events apart most often.
inline void PrintTo(const Event& event, std::ostream* os) {
  *os << event_type_name(event);
  if (const auto* t = std::get_if<Event::TypingChanged>(&event.value)) {
    *os << "(" << t->target << ", " << t->nick << ", " << t->active << ")";
  } else if (const auto* r = std::get_if<Event::RawLine>(&event.value)) {
    *os << "(" << format_irc_message(r->message) << ")";
  } else if (const auto* m = std::get_if<Event::ModelChanged>(&event.value)) {
    *os << "(" << model_change_name(m->change) << ")";
  } else if (const auto* a = std::get_if<Event::ReconnectAfter>(&event.value)) {
    *os << "(" << a->after_ms << ")";
  }
}

}  // namespace plovik

namespace plovik::test {

inline Config config_for(std::string nick) {
  Config config;
  config.nick = std::move(nick);
  return config;
}

inline std::vector<std::string> lines(std::initializer_list<std::string_view> texts) {
  return {texts.begin(), texts.end()};
}

// The type names of events, for a quick look at the order of kinds.
inline std::vector<std::string> kinds(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.emplace_back(event_type_name(e));
  return out;
}

// The alternative of an event, which must be of that kind.
template <typename Kind>
const Kind& as(const Event& event) {
  const Kind* kind = std::get_if<Kind>(&event.value);
  if (!kind) {
    ADD_FAILURE() << "event is " << event_type_name(event);
    static const Kind empty{};
    return empty;
  }
  return *kind;
}

// Every model change carried by model_changed events, by name.
inline std::vector<std::string> change_names(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (const auto* m = std::get_if<Event::ModelChanged>(&e.value)) out.emplace_back(model_change_name(m->change));
  }
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  Engine engine = engine_new(config_for("ann"));

  void reset(Config config) { engine = engine_new(std::move(config)); }

  // Raw bytes, exactly as given.
  void feed(std::string_view bytes) { handle_bytes(engine, bytes); }
  // One server line; CR LF is appended.
  void server(std::string_view line) { feed(std::string(line) + "\r\n"); }
  void server(std::initializer_list<std::string_view> many) {
    for (std::string_view line : many) server(line);
  }
  void at(std::uint64_t monotonic_ms, std::uint64_t unix_ms = 0) { tick(engine, monotonic_ms, unix_ms); }

  // Drains the outgoing queue; each line without its CR LF (which is checked).
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto line = poll_transmit(engine)) {
      EXPECT_TRUE(line->size() >= 2 && line->ends_with("\r\n")) << *line;
      line->resize(line->size() - 2);
      out.push_back(std::move(*line));
    }
    return out;
  }
  // Drains the event queue.
  std::vector<Event> events() {
    auto queued = poll_events(engine);
    return {std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end())};
  }
  void drain() {
    sent();
    events();
  }

  // As if the server had acknowledged these capabilities.
  void enable(std::initializer_list<std::string_view> caps) {
    for (std::string_view cap : caps) engine.enabled_caps.insert_or_assign(std::string(cap), std::nullopt);
  }
  void connect() {
    handle_connected(engine);
    drain();
  }
  // Connected and welcomed under the engine's nick; queues drained.
  void register_now() {
    connect();
    server(":srv 001 " + engine.current_nick + " :Welcome");
    drain();
  }
  // Our own JOIN, with the WHO request and the events drained.
  void join(std::string_view channel) {
    server(":" + engine.model.me.nick + "!u@h JOIN " + std::string(channel));
    drain();
  }
};

}  // namespace plovik::test
