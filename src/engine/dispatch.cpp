#include <array>
#include <cassert>
#include <cstdint>
#include <string_view>

#include "engine/batches.hpp"
#include "engine/bots.hpp"
#include "engine/capabilities.hpp"
#include "engine/engine.hpp"
#include "engine/line_rules.hpp"
#include "engine/monitor.hpp"
#include "engine/registration.hpp"
#include "engine/sasl.hpp"
#include "engine/steps.hpp"
#include "engine/voice_rooms.hpp"
#include "protocol/ascii.hpp"

namespace plovik {

namespace {

using Match = bool (*)(const Engine&, const IrcMessage&);
using Handle = void (*)(Engine&, const IrcMessage&);

// One row of the routing table: the first row that takes a line handles it,
// and the line goes no further. A row takes a line whose command is one of
// its words (in any case) and, when it has one, that its condition accepts.
struct Route {
  std::string_view words;  // upper case, one space between two
  Match condition;         // none: the word is enough
  Handle handle;
};

bool is(const IrcMessage& m, std::string_view word) { return irc_message_command_is(m, word); }
bool has_tag(const IrcMessage& m, std::string_view key) { return irc_message_tag(m, key).has_value(); }

// ---- handlers -------------------------------------------------------------

void ignore(Engine&, const IrcMessage&) {}

void answer_ping(Engine& engine, const IrcMessage& message) {
  const std::string_view token = message.params.empty() ? std::string_view() : std::string_view(message.params.back());
  // A token we cannot send back unchanged gets no answer; the host sees the PING.
  if (!fits_last_parameter(token)) {
    pass_to_host(engine, clone_irc_message(message));
    return;
  }
  // One reply message refilled for every PING, so answering allocates nothing
  // beyond the line queued.
  IrcMessage& pong = engine.pong;
  if (pong.command.empty()) pong = make_irc_message("PONG", {""});
  pong.params[0].assign(token);
  send_line(engine, pong);
}

// REQUIRES: a "+typing" tag, a target and a source (its route checks them).
void on_typing(Engine& engine, const IrcMessage& message) {
  assert(irc_message_tag(message, "+typing") && !message.params.empty() && message.source);
  const std::string& target = message.params[0];
  const std::string& sender = message.source->name;
  // A private notice is filed under its sender.
  const std::string& conversation = is_channel_name(engine.isupport, target) ? target : sender;
  const Casemapping cm = engine.isupport.casemapping;
  std::string key = irc_casefold(cm, conversation);
  std::string nick = irc_casefold(cm, sender);
  const bool active = *irc_message_tag(message, "+typing") == "active";

  Timer timer{Timer::Typing{key, nick}};
  if (!active) {
    disarm_timer(engine, timer);
  } else if (engine.model.channels.contains(key) || engine.model.conversations.contains(key)) {
    // Only targets the model holds get a timer: notices for unknown targets
    // must not grow the timer map.
    arm_timer(engine, std::move(timer), kTypingExpiryMs);
  }
  if (set_typing_flag(engine.model, key, nick, active)) {
    push_event(engine, Event{Event::TypingChanged{conversation, sender, active}});
  }
}

// REQUIRES: TOKEN GENERATE with at least four parameters.
void on_token(Engine& engine, const IrcMessage& message) {
  const auto& p = message.params;
  assert(p.size() >= 4);
  push_event(engine, Event{Event::AuthToken{p[1], p[2], p[3]}});
}

// REQUIRES: at least the command and the code (two parameters).
void on_standard_reply(Engine& engine, const IrcMessage& message) {
  const auto& p = message.params;
  assert(p.size() >= 2);
  const ReplySeverity severity = is(message, "FAIL")   ? ReplySeverity::Fail
                                 : is(message, "WARN") ? ReplySeverity::Warn
                                                       : ReplySeverity::Note;
  std::vector<std::string> context;
  if (p.size() >= 4) context.assign(p.begin() + 2, p.end() - 1);
  push_event(engine, Event{Event::ServerReply{severity, p[0], p[1], std::move(context), p.back()}});
}

void to_model(Engine& engine, const IrcMessage& message) { apply_to_model(engine, message, false); }

// ---- the table, in order --------------------------------------------------

constexpr Route kRoutes[] = {
    {"PONG", nullptr, ignore},
    {"PING", nullptr, answer_ping},
    {"001", nullptr, on_welcome},
    {"005", nullptr, on_isupport},
    {"CAP", nullptr, on_cap},
    {"730 731", nullptr, on_monitor_status},
    {"TAGMSG",
     [](const Engine&, const IrcMessage& m) { return has_tag(m, "+typing") && !m.params.empty() && m.source.has_value(); },
     on_typing},
    {"TAGMSG", [](const Engine&, const IrcMessage& m) { return is_voice_frame(m); }, on_voice_frame},
    {"TAGMSG", [](const Engine&, const IrcMessage& m) { return has_tag(m, kBotInfoTag) || has_tag(m, kBotCommandsTag); },
     on_bot_tags},
    {"TOKEN", [](const Engine&, const IrcMessage& m) { return m.params.size() >= 4 && m.params[0] == "GENERATE"; },
     on_token},
    {"CMDSLIST", nullptr, on_cmdslist},
    {"FAIL WARN NOTE", [](const Engine&, const IrcMessage& m) { return m.params.size() >= 2; },
     on_standard_reply},
    {"AUTHENTICATE", nullptr, on_authenticate},
    {"432 433", nullptr, on_nick_refused},
    {"900 903 904 905 906 907", nullptr, on_sasl_numeric},
    {"BATCH", nullptr, on_batch},
};

// Calls `visit` with each word of a route.
template <class Visit>
constexpr void for_each_word(std::string_view words, Visit visit) {
  while (!words.empty()) {
    const std::size_t space = words.find(' ');
    visit(words.substr(0, space));
    if (space == std::string_view::npos) break;
    words.remove_prefix(space + 1);
  }
}

bool takes(const Route& route, const Engine& engine, const IrcMessage& message) {
  bool named = false;
  for_each_word(route.words, [&](std::string_view word) { named = named || is(message, word); });
  return named && (!route.condition || route.condition(engine, message));
}

// The first two bytes of a command, upper case, as one number.
constexpr std::uint16_t head_of(std::string_view command) {
  if (command.size() < 2) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(ascii_to_upper(command[0])) << 8 |
                                    static_cast<unsigned char>(ascii_to_upper(command[1])));
}

// The heads of every word of the table: most lines (PRIVMSG, JOIN, NAMES and
// WHO replies) start with none of them and skip the table. One mask per
// first byte, a bit per second byte's low six bits: a second byte that only
// shares those bits with a head walks the table for nothing, and none is missed.
struct Heads {
  std::array<std::uint64_t, 256> second_bytes{};
};

constexpr std::uint64_t second_byte_bit(std::uint16_t head) { return std::uint64_t{1} << (head & 63); }

constexpr Heads kRoutedHeads = [] {
  Heads heads;
  for (const Route& route : kRoutes) {
    for_each_word(route.words, [&](std::string_view word) {
      const std::uint16_t head = head_of(word);
      heads.second_bytes[head >> 8] |= second_byte_bit(head);
    });
  }
  return heads;
}();

// Every word has two bytes at least, so a head stands for it.
constexpr bool words_have_heads() {
  bool ok = true;
  for (const Route& route : kRoutes) {
    ok = ok && !route.words.empty();
    for_each_word(route.words, [&](std::string_view word) { ok = ok && word.size() >= 2; });
  }
  return ok;
}
static_assert(words_have_heads());

}  // namespace

bool may_be_routed(std::string_view command) {
  const std::uint16_t head = head_of(command);
  return (kRoutedHeads.second_bytes[head >> 8] & second_byte_bit(head)) != 0;
}

void dispatch_line(Engine& engine, const IrcMessage& message) {
  if (may_be_routed(message.command)) {
    for (const Route& route : kRoutes) {
      if (takes(route, engine, message)) {
        route.handle(engine, message);
        return;
      }
    }
  }
  if (!add_to_batch(engine, message)) to_model(engine, message);
}

}  // namespace plovik
