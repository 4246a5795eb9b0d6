#include <array>

#include "engine/engine.hpp"
#include "engine/line_rules.hpp"
#include "engine/steps.hpp"
#include "model/reducer.hpp"

namespace plovik {

namespace {

// WHOIS detail replies only fill the pending record; they never reach the
// host on their own.
bool is_whois_detail(std::string_view command) {
  static constexpr std::array<std::string_view, 9> kDetails{"311", "312", "313", "317", "319",
                                                            "330", "338", "378", "671"};
  for (std::string_view d : kDetails) {
    if (command == d) return true;
  }
  return false;
}

// A channel name that cannot stand in the WHO line leaves it nothing to ask;
// servers read WHO's mask as a list too.
void ask_who(Engine& engine, const std::string& channel) {
  if (!fits_list_item(channel)) return;
  if (engine.isupport.tokens.contains("WHOX")) {
    send_line(engine, make_irc_message("WHO", {channel, "%tcuhnfar,332"}));
  } else {
    send_line(engine, make_irc_message("WHO", {channel}));
  }
}

void follow_rename(Engine& engine, const ModelChange::ChannelRenamed& rename) {
  const Casemapping cm = engine.isupport.casemapping;
  const std::string from = irc_casefold(cm, rename.from);
  const std::string to = irc_casefold(cm, rename.to);
  if (from == to) return;
  if (auto key = engine.channel_keys.extract(from)) {
    key.key() = to;
    engine.channel_keys.insert_or_assign(to, std::move(key.mapped()));
  }
  rekey_voice_room(engine.voice_rooms, rename.from, rename.to, cm);
  // Typing timers follow the channel, or its typing set could never expire.
  // The channel's timers sit together in timer order, from its empty nick on.
  std::vector<std::pair<std::string, std::uint64_t>> moved;
  for (auto it = engine.timers.lower_bound(Timer{Timer::Typing{from, ""}}); it != engine.timers.end();) {
    const auto* typing = std::get_if<Timer::Typing>(&it->first.value);
    if (!typing || typing->target != from) break;
    moved.emplace_back(typing->nick, it->second);
    it = engine.timers.erase(it);
  }
  for (auto& [nick, deadline] : moved) {
    engine.timers.insert_or_assign(Timer{Timer::Typing{to, std::move(nick)}}, deadline);
  }
}

}  // namespace

void apply_to_model(Engine& engine, const IrcMessage& message, bool historical) {
  ReduceContext context{engine.model, engine.isupport, engine.now_unix_ms, historical};
  std::vector<ModelChange>& changes = engine.model_changes;
  reduce_message(context, message, changes);
  if (changes.empty()) {
    if (!is_whois_detail(message.command)) pass_to_host(engine, clone_irc_message(message));
    return;
  }
  for (const ModelChange& change : changes) {
    if (const auto* joined = std::get_if<ModelChange::ChannelJoined>(&change.value)) {
      ask_who(engine, joined->channel);
    } else if (const auto* renamed = std::get_if<ModelChange::ChannelRenamed>(&change.value)) {
      follow_rename(engine, *renamed);
    }
  }
  for (ModelChange& change : changes) emplace_event<Event::ModelChanged>(engine, std::move(change));
  changes.clear();
}

}  // namespace plovik
