#include "model/membership.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "model/conversation_bound.hpp"
#include "model/message_log.hpp"
#include "model/prune.hpp"

namespace plovik {

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// Folds a conversation that moves onto a key already held into the one held
// there, instead of dropping either log. Messages go through the log's own
// store, so order and the id duplicate rule hold and retention trims as
// usual; content is not matched, since both logs are genuine and their clock
// times may coincide.
void merge_conversation(Conversation& into, Conversation&& from) {
  for (Message& message : take_messages(from.log)) store_message(into.log, std::move(message), false);
  into.unread = saturating_add(into.unread, from.unread);
  if (!into.read_marker) into.read_marker = std::move(from.read_marker);
  into.typing.merge(from.typing);
  into.wrote_in = into.wrote_in || from.wrote_in;
  into.last_active = std::max(into.last_active, from.last_active);
}

void presence_changes(const Model& model, std::string_view key, std::vector<ModelChange>& out) {
  // The views hold while the model is unchanged, as it is here (const).
  for (std::string_view channel_key : member_channels(model, key)) {
    if (auto change = member_change_for_key(model, channel_key)) out.push_back(std::move(*change));
  }
}

// The Person of the source, updated by `update`, then mirrored into Me when
// it is us.
template <class Update>
void update_presence(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out,
                     Update update) {
  const std::string_view nick = source_nick(message);
  const std::string key = irc_casefold(mapping, nick);
  Person& person = person_entry(model, key, nick);
  update(person);
  if (irc_eq(mapping, model.me.nick, nick)) {
    model.me.account = person.account;
    model.me.away = person.away;
  }
  presence_changes(model, key, out);
}

}  // namespace

void rename_nick_everywhere(Model& model, Casemapping mapping, std::string_view old_nick, std::string_view new_nick) {
  const std::string old_key = irc_casefold(mapping, old_nick);
  const std::string new_key = irc_casefold(mapping, new_nick);

  move_member_everywhere(model, old_key, new_key);

  if (auto node = model.conversations.extract(old_key)) {
    bound_forget(model, old_key, node.mapped());
    node.mapped().nick = std::string(new_nick);
    auto held = model.conversations.find(new_key);
    if (held != model.conversations.end()) {
      bound_forget(model, new_key, held->second);
      merge_conversation(held->second, std::move(node.mapped()));
      held->second.nick = std::string(new_nick);
      bound_note(model, new_key, held->second);
    } else {
      node.key() = new_key;
      bound_note(model, new_key, node.mapped());
      model.conversations.insert(std::move(node));
    }
  }

  if (auto node = model.people.extract(old_key)) {
    node.mapped().nick = std::string(new_nick);
    model.people.erase(new_key);
    node.key() = new_key;
    model.people.insert(std::move(node));
  }

  if (irc_eq(mapping, model.me.nick, old_nick)) model.me.nick = std::string(new_nick);
  if (old_key != new_key) {
    // The old key names nobody now; the Person under the new one may have
    // nothing referring to it (one who was in no channel and had no
    // conversation before the change).
    note_unreferenced(model, old_key);
    note_unreferenced(model, new_key);
  }
}

bool rename_channel_entry(Model& model, Casemapping mapping, std::string_view old_name, std::string_view new_name) {
  const std::string old_key = irc_casefold(mapping, old_name);
  auto held = model.channels.find(old_key);
  if (held == model.channels.end()) return false;
  held->second.name = std::string(new_name);
  return move_channel(model, old_key, irc_casefold(mapping, new_name));
}

ChannelKeys remove_from_all_channels(Model& model, std::string_view key) {
  return remove_member_everywhere(model, key);
}

std::optional<ModelChange> member_change_for_key(const Model& model, std::string_view key) {
  auto it = model.channels.find(key);
  if (it == model.channels.end()) return std::nullopt;
  return ModelChange{ModelChange::ChannelMembersChanged{it->second.name}};
}

void on_nick(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  if (message.params.empty()) return;
  // Copies: the source and the new nick must outlive the entries they rename.
  std::string from(source_nick(message));
  const std::string& to = message.params[0];
  rename_nick_everywhere(model, mapping, from, to);
  out.push_back(ModelChange{ModelChange::NickChanged{std::move(from), to}});
}

void on_kick(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  if (message.params.size() < 2) return;
  const std::string& channel = message.params[0];
  const std::string& nick = message.params[1];
  const std::string channel_key = irc_casefold(mapping, channel);
  auto held = model.channels.find(channel_key);
  if (irc_eq(mapping, model.me.nick, nick)) {
    if (held != model.channels.end()) remove_channel(model, held);
    out.push_back(ModelChange{ModelChange::ChannelParted{channel}});
    return;
  }
  if (held != model.channels.end()) remove_member(model, held, irc_casefold(mapping, nick));
  prune_unreferenced(model);
  out.push_back(ModelChange{ModelChange::ChannelMembersChanged{channel}});
}

void on_quit(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  // The views stay good through the prune, which re-keys no channel.
  const ChannelKeys held_in = remove_from_all_channels(model, irc_casefold(mapping, source_nick(message)));
  prune_unreferenced(model);
  for (std::string_view key : held_in) {
    if (auto change = member_change_for_key(model, key)) out.push_back(std::move(*change));
  }
}

void on_away(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  std::optional<std::string> away;
  if (!message.params.empty()) away = message.params[0];  // the empty text still counts as away
  update_presence(model, mapping, message, out, [&](Person& person) { person.away = std::move(away); });
}

void on_account(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  std::optional<std::string> account;
  if (!message.params.empty() && message.params[0] != "*") account = message.params[0];
  update_presence(model, mapping, message, out, [&](Person& person) { person.account = std::move(account); });
}

void on_channel_rename(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  if (message.params.size() < 2) return;
  const std::string& from = message.params[0];
  const std::string& to = message.params[1];
  if (!rename_channel_entry(model, mapping, from, to)) return;
  out.push_back(ModelChange{ModelChange::ChannelRenamed{from, to}});
}

}  // namespace plovik
