#include "engine/engine.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "engine/batches.hpp"
#include "engine/line_rules.hpp"
#include "engine/steps.hpp"

namespace plovik {

Engine engine_new(Config config) {
  Engine engine;
  if (config.username.empty()) config.username = config.nick;
  if (config.realname.empty()) config.realname = config.nick;
  engine.current_nick = config.nick;
  // config.retention keeps the given value; only the model counts 0 as 1.
  engine.model = make_model(config.nick, config.retention == 0 ? 1 : config.retention);
  engine.config = std::move(config);
  return engine;
}

void handle_connected(Engine& engine) {
  engine.phase = RegistrationPhase::Negotiating;
  engine.reconnect_attempts = 0;
  disarm_timer(engine, Timer::Reconnect{});
  disarm_timer(engine, Timer::PingTimeout{});
  arm_timer(engine, Timer::KeepAlive{}, kKeepAliveMs);
  // A partial line belongs to the transport that carried it.
  engine.receive_buffer.clear();
  engine.discarding = false;

  const Config& config = engine.config;
  send_line(engine, make_irc_message("CAP", {"LS", "302"}));
  if (config.password) send_line(engine, make_irc_message("PASS", {*config.password}));
  send_line(engine, make_irc_message("NICK", {config.nick}));
  send_line(engine, make_irc_message("USER", {config.username, "0", "*", config.realname}));
}

void handle_disconnected(Engine& engine) {
  engine.phase = RegistrationPhase::Idle;
  release_open_batches(engine);
  engine.requested_caps.clear();
  engine.offered_caps.clear();
  engine.enabled_caps.clear();
  engine.sasl_state = SaslState::None;
  engine.sasl_unavailable = false;
  engine.logged_in = false;
  engine.online_nicks.clear();
  // Member lists and WHOIS answers describe the lost connection; the rest of
  // the model is what a reconnect resumes from. No change is reported.
  clear_members_and_whois(engine.model);
  engine.bots.clear();
  disarm_timer(engine, Timer::KeepAlive{});
  disarm_timer(engine, Timer::PingTimeout{});
  engine.receive_buffer.clear();
  engine.discarding = false;
  schedule_reconnect(engine);
}

std::optional<std::uint64_t> poll_timeout(const Engine& engine) { return engine.timers.earliest(); }

std::optional<std::string> poll_transmit(Engine& engine) {
  if (engine.outgoing_queue.empty()) return std::nullopt;
  std::string line = std::move(engine.outgoing_queue.front());
  engine.outgoing_queue.pop_front();
  return line;
}

std::vector<Event> poll_events(Engine& engine) {
  std::vector<Event> events;
  events.swap(engine.event_queue);
  // Room for as many again, so a steady stream allocates once per poll, but
  // no more than the working capacity: a burst's peak leaves with the events.
  engine.event_queue.reserve(std::min(events.size(), kEventQueueKeep));
  return events;
}

void drop_events(Engine& engine, std::size_t count) {
  std::vector<Event>& queue = engine.event_queue;
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(std::min(count, queue.size())));
  if (queue.capacity() <= kEventQueueKeep || queue.size() > kEventQueueKeep) return;
  std::vector<Event> kept;
  kept.reserve(kEventQueueKeep);
  std::move(queue.begin(), queue.end(), std::back_inserter(kept));
  queue.swap(kept);
}

bool is_well_formed_line(const IrcMessage& message) {
  for (const Tag& tag : message.tags) {
    // A key ends at "=", ";" or a space; a value is escaped except for NUL.
    if (has_line_break_or_nul(tag.key) || tag.key.find_first_of("=; ") != std::string::npos) return false;
    if (tag.value && tag.value->find('\0') != std::string::npos) return false;
  }
  if (message.source) {
    const Prefix& p = *message.source;
    auto fits = [](std::string_view part) { return part.find(' ') == std::string_view::npos && fits_last_parameter(part); };
    if (!fits(p.name) || (p.user && !fits(*p.user)) || (p.host && !fits(*p.host))) return false;
  }
  if (!fits_middle_parameter(message.command)) return false;
  const std::size_t n = message.params.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!fits_middle_parameter(message.params[i])) return false;
  }
  return n == 0 || fits_last_parameter(message.params[n - 1]);
}

void send_line(Engine& engine, const IrcMessage& message) {
  // Every source of a line has its own rule; this one catches whatever slips
  // past them, so no text can ever split a line or shift its parameters.
  if (!is_well_formed_line(message)) return;
  std::string line;
  append_irc_message(message, line);
  line += "\r\n";
  engine.outgoing_queue.push_back(std::move(line));
}

void push_event(Engine& engine, Event event) { engine.event_queue.push_back(std::move(event)); }

}  // namespace plovik
