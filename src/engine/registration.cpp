#include "engine/registration.hpp"

#include "engine/line_rules.hpp"
#include "engine/monitor.hpp"
#include "engine/sasl.hpp"
#include "engine/steps.hpp"
#include "model/message_log.hpp"

namespace plovik {

namespace {

// Channel names and msgids come from the server: a name that cannot stand
// where the line puts it leaves that line unsent (the line is about nothing
// else), and the other channels are still rejoined. JOIN takes a list, so a
// name that would split it ("#b,0") or stand for every channel ("0") is left
// out too.
void rejoin_channels(Engine& engine) {
  const bool chathistory = engine.enabled_caps.contains("draft/chathistory");
  for (const auto& [key, channel] : engine.model.channels) {
    if (fits_list_item(channel.name)) {
      IrcMessage join = make_irc_message("JOIN", {channel.name});
      const auto stored = engine.channel_keys.find(irc_casefold(engine.isupport.casemapping, channel.name));
      if (stored != engine.channel_keys.end()) join.params.push_back(stored->second);
      send_line(engine, join);
    }

    if (!chathistory || channel.log.messages.empty() || !fits_middle_parameter(channel.name)) continue;
    const Message& last = channel.log.messages.rbegin()->second;
    if (!last.msgid()) continue;
    const std::string after = "msgid=" + std::string(*last.msgid());
    if (!fits_middle_parameter(after)) continue;
    send_line(engine, make_irc_message("CHATHISTORY", {"AFTER", channel.name, after, "100"}));
  }
}

}  // namespace

void on_welcome(Engine& engine, const IrcMessage& message) {
  engine.phase = RegistrationPhase::Registered;
  // Credentials were given but no exchange ever ran (the server skipped
  // capability negotiation): report it rather than go on unauthenticated in silence.
  if (engine.config.sasl && engine.sasl_state == SaslState::None) {
    fail_sasl(engine, SaslFailureReason::NoSharedMechanism);
  }
  // A nick we could not write back is not taken as ours for the lines we
  // build (keep-alive PING, NICK after a refusal).
  if (!message.params.empty() && fits_middle_parameter(message.params[0])) engine.current_nick = message.params[0];
  engine.model.me.nick = engine.current_nick;
  push_event(engine, Event{Event::Registered{engine.current_nick}});

  send_watch_list(engine);
  if (!engine.metadata_keys.empty()) {
    std::vector<std::string> params{"*", "SUB"};
    params.insert(params.end(), engine.metadata_keys.begin(), engine.metadata_keys.end());
    send_line(engine, make_irc_message("METADATA", std::move(params)));
  }
  rejoin_channels(engine);
}

void on_isupport(Engine& engine, const IrcMessage& message) {
  const auto& params = message.params;
  if (params.size() <= 2) return;
  for (std::size_t i = 1; i + 1 < params.size(); ++i) {
    IsupportChange change = apply_isupport_token(engine.isupport, params[i]);
    push_event(engine, Event{Event::IsupportToken{std::move(change.key), std::move(change.value)}});
  }
}

void on_nick_refused(Engine& engine, const IrcMessage& message) {
  if (engine.phase == RegistrationPhase::Registered) {
    pass_to_host(engine, clone_irc_message(message));
    return;
  }
  const std::string refused = message.params.size() >= 2 ? message.params[1] : engine.current_nick;
  std::string trying;
  if (engine.alt_nick_index < engine.config.alt_nicks.size()) {
    trying = engine.config.alt_nicks[engine.alt_nick_index];
  } else if (message.command == "432") {
    // An erroneous nick stays erroneous with "_" appended: trying that would
    // loop for ever, so the host gets the refusal instead.
    pass_to_host(engine, clone_irc_message(message));
    return;
  } else {
    trying = engine.current_nick + "_";
  }
  ++engine.alt_nick_index;
  engine.current_nick = trying;
  engine.model.me.nick = trying;
  push_event(engine, Event{Event::NickInUse{refused, trying}});
  send_line(engine, make_irc_message("NICK", {trying}));
}

}  // namespace plovik
