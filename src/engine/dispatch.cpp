#include <array>
#include <cassert>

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

// One row of the routing table: the first row whose match accepts a line
// takes it, and the line goes no further.
struct Route {
  Match match;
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
    push_event(engine, Event{Event::RawLine{clone_irc_message(message)}});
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

const std::array kRoutes{
    Route{[](const Engine&, const IrcMessage& m) { return is(m, "PONG"); }, ignore},
    Route{[](const Engine&, const IrcMessage& m) { return is(m, "PING"); }, answer_ping},
    Route{[](const Engine&, const IrcMessage& m) { return m.command == "001"; }, on_welcome},
    Route{[](const Engine&, const IrcMessage& m) { return m.command == "005"; }, on_isupport},
    Route{[](const Engine&, const IrcMessage& m) { return is(m, "CAP"); }, on_cap},
    Route{[](const Engine&, const IrcMessage& m) { return m.command == "730" || m.command == "731"; },
          on_monitor_status},
    Route{[](const Engine&, const IrcMessage& m) {
            return is(m, "TAGMSG") && has_tag(m, "+typing") && !m.params.empty() && m.source.has_value();
          },
          on_typing},
    Route{[](const Engine&, const IrcMessage& m) { return is_voice_frame(m); }, on_voice_frame},
    Route{[](const Engine&, const IrcMessage& m) {
            return is(m, "TAGMSG") && (has_tag(m, kBotInfoTag) || has_tag(m, kBotCommandsTag));
          },
          on_bot_tags},
    Route{[](const Engine&, const IrcMessage& m) {
            return is(m, "TOKEN") && m.params.size() >= 4 && m.params[0] == "GENERATE";
          },
          on_token},
    Route{[](const Engine&, const IrcMessage& m) { return is(m, "CMDSLIST"); }, on_cmdslist},
    Route{[](const Engine&, const IrcMessage& m) {
            return (is(m, "FAIL") || is(m, "WARN") || is(m, "NOTE")) && m.params.size() >= 2;
          },
          on_standard_reply},
    Route{[](const Engine&, const IrcMessage& m) { return is(m, "AUTHENTICATE"); }, on_authenticate},
    Route{[](const Engine&, const IrcMessage& m) { return m.command == "432" || m.command == "433"; },
          on_nick_refused},
    Route{[](const Engine&, const IrcMessage& m) {
            const std::string& c = m.command;
            return c == "900" || c == "903" || c == "904" || c == "905" || c == "906" || c == "907";
          },
          on_sasl_numeric},
    Route{[](const Engine&, const IrcMessage& m) { return is(m, "BATCH"); }, on_batch},
};

}  // namespace

void dispatch_line(Engine& engine, const IrcMessage& message) {
  for (const Route& route : kRoutes) {
    if (route.match(engine, message)) {
      route.handle(engine, message);
      return;
    }
  }
  if (!add_to_batch(engine, message)) to_model(engine, message);
}

}  // namespace plovik
