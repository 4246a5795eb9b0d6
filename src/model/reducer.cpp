#include "model/reducer.hpp"

#include <array>
#include <utility>

#include "model/conversation_bound.hpp"
#include "model/ingest.hpp"
#include "model/membership.hpp"
#include "model/modes.hpp"
#include "model/prune.hpp"
#include "model/replies.hpp"
#include "protocol/ascii.hpp"

namespace plovik {

namespace {

using Changes = std::vector<ModelChange>;

Changes one(ModelChange::Value change) {
  Changes out;
  out.push_back(ModelChange{std::move(change)});
  return out;
}

// RPL_TOPIC: client channel [topic]. Never touches topic_by.
Changes on_topic_reply(ReduceContext& context, const IrcMessage& message) {
  const std::string& channel = message.params[1];
  auto it = context.model.channels.find(fold_name(context, channel));
  if (it == context.model.channels.end()) return {};
  const std::string_view topic = irc_message_param(message, 2).value_or("");
  it->second.topic = topic.empty() ? std::nullopt : std::optional<std::string>(topic);
  return one(ModelChange::ChannelTopicChanged{channel});
}

// METADATA target key visibility [value]; 760/761/766 client target key ...
Changes on_metadata(ReduceContext& context, const IrcMessage& message, std::string_view command) {
  const std::size_t b = command == "METADATA" ? 0 : 1;
  Model& model = context.model;
  std::string target = message.params[b];
  if (target == "*") target = model.me.nick;
  const std::string& key = message.params[b + 1];
  std::optional<std::string_view> value = command == "766" ? std::nullopt : irc_message_param(message, b + 3);

  if (is_channel_name(context.isupport, target)) {
    auto it = model.channels.find(fold_name(context, target));
    if (it == model.channels.end()) return {};
    set_or_clear(it->second.metadata, key, value);
  } else {
    Person& person = person_entry(model, fold_name(context, target), target);
    set_or_clear(person.metadata, key, value);
    if (is_us(model, context.isupport.casemapping, target)) set_or_clear(model.me.metadata, key, value);
  }
  return one(ModelChange::MetadataChanged{std::move(target), key});
}

// JOIN channel [account [realname]]
Changes on_join(ReduceContext& context, const IrcMessage& message) {
  Model& model = context.model;
  const std::string& channel = message.params[0];
  const std::string_view nick = source_nick(message);
  if (is_us(model, context.isupport.casemapping, nick)) {
    channel_entry(model, fold_name(context, channel), channel);
    return one(ModelChange::ChannelJoined{channel});
  }
  auto it = model.channels.find(fold_name(context, channel));
  if (it == model.channels.end()) return {};
  std::string key = fold_name(context, nick);
  Person& person = person_entry(model, key, nick);
  person.nick = std::string(nick);
  if (auto account = irc_message_param(message, 1); account && *account != "*") {
    person.account = std::string(*account);
  }
  member_entry(model, it, std::move(key));
  return one(ModelChange::ChannelMembersChanged{channel});
}

// PART channel [reason]
Changes on_part(ReduceContext& context, const IrcMessage& message) {
  Model& model = context.model;
  const std::string& channel = message.params[0];
  const std::string_view nick = source_nick(message);
  if (is_us(model, context.isupport.casemapping, nick)) {
    if (auto it = model.channels.find(fold_name(context, channel)); it != model.channels.end()) {
      remove_channel(model, it);
    }
    return one(ModelChange::ChannelParted{channel});
  }
  if (auto it = model.channels.find(fold_name(context, channel)); it != model.channels.end()) {
    remove_member(model, it, fold_name(context, nick));
  }
  prune_unreferenced(model);
  return one(ModelChange::ChannelMembersChanged{channel});
}

// TOPIC channel [topic]
Changes on_topic(ReduceContext& context, const IrcMessage& message) {
  const std::string& channel = message.params[0];
  auto it = context.model.channels.find(fold_name(context, channel));
  if (it == context.model.channels.end()) return {};
  const std::string_view topic = irc_message_param(message, 1).value_or("");
  it->second.topic = topic.empty() ? std::nullopt : std::optional<std::string>(topic);
  it->second.topic_by = std::string(source_nick(message));
  return one(ModelChange::ChannelTopicChanged{channel});
}

// REDACT target msgid [reason]
Changes on_redact(ReduceContext& context, const IrcMessage& message) {
  Model& model = context.model;
  const std::string& target = message.params[0];
  const std::string& msgid = message.params[1];
  const std::string key = fold_name(context, target);
  MessageLog* log = nullptr;
  std::string reported = target;
  if (auto c = model.channels.find(key); c != model.channels.end()) {
    log = &c->second.log;
  } else if (is_us(model, context.isupport.casemapping, target)) {
    // A peer's redaction in private names us; the conversation is filed
    // under the peer. Any other target (our own echoed ones name the peer)
    // is looked up as it stands.
    const std::string_view sender = source_nick(message);
    if (auto q = model.conversations.find(fold_name(context, sender)); q != model.conversations.end()) {
      log = &q->second.log;
      reported = std::string(sender);
    }
  } else if (auto q = model.conversations.find(key); q != model.conversations.end()) {
    log = &q->second.log;
  }
  if (!log) return {};
  Message* m = find_message_by_msgid(*log, msgid);
  if (!m) return {};
  m->redacted = true;
  return one(ModelChange::MessageRedacted{std::move(reported), msgid});
}

// MARKREAD target timestamp
Changes on_markread(ReduceContext& context, const IrcMessage& message) {
  Model& model = context.model;
  const std::string& target = message.params[0];
  std::string_view ts = message.params[1];
  constexpr std::string_view kPrefix = "timestamp=";
  if (ts.starts_with(kPrefix)) ts.remove_prefix(kPrefix.size());
  const std::string key = fold_name(context, target);
  if (auto c = model.channels.find(key); c != model.channels.end()) {
    c->second.read_marker = std::string(ts);
    c->second.unread = 0;
    c->second.mentions = 0;
  } else if (auto q = model.conversations.find(key); q != model.conversations.end()) {
    q->second.read_marker = std::string(ts);
    bound_forget(model, q->first, q->second);
    q->second.unread = 0;
    bound_note(model, q->first, q->second);
  } else {
    return {};
  }
  return one(ModelChange::ReadMarkerMoved{target});
}

enum class Route {
  Ingest,
  Join,
  Part,
  Topic,
  TopicReply,
  Metadata,
  MetadataReply,
  Redact,
  Markread,
  // Routes whose handlers live beside the membership, mode and reply upkeep.
  Nick,
  Kick,
  Presence,  // QUIT, AWAY, ACCOUNT
  Rename,
  Mode,
  PropList,
  Prop,
  Names,
  Who,
  Whox,
  Whois,
};

struct RouteEntry {
  std::string_view command;
  std::size_t min_params;
  Route route;
};

constexpr std::array kRoutes{
    RouteEntry{"PRIVMSG", 1, Route::Ingest},  RouteEntry{"NOTICE", 1, Route::Ingest},
    RouteEntry{"TAGMSG", 1, Route::Ingest},   RouteEntry{"JOIN", 1, Route::Join},
    RouteEntry{"PART", 1, Route::Part},       RouteEntry{"TOPIC", 1, Route::Topic},
    RouteEntry{"332", 2, Route::TopicReply},  RouteEntry{"METADATA", 2, Route::Metadata},
    RouteEntry{"760", 3, Route::MetadataReply}, RouteEntry{"761", 3, Route::MetadataReply},
    RouteEntry{"766", 3, Route::MetadataReply}, RouteEntry{"REDACT", 2, Route::Redact},
    RouteEntry{"MARKREAD", 2, Route::Markread}, RouteEntry{"NICK", 1, Route::Nick},
    RouteEntry{"KICK", 2, Route::Kick},       RouteEntry{"QUIT", 0, Route::Presence},
    RouteEntry{"AWAY", 0, Route::Presence},   RouteEntry{"ACCOUNT", 0, Route::Presence},
    RouteEntry{"RENAME", 2, Route::Rename},   RouteEntry{"MODE", 1, Route::Mode},
    RouteEntry{"961", 2, Route::PropList},    RouteEntry{"PROP", 1, Route::Prop},
    RouteEntry{"353", 3, Route::Names},       RouteEntry{"352", 7, Route::Who},
    RouteEntry{"354", 8, Route::Whox},        RouteEntry{"311", 2, Route::Whois},
    RouteEntry{"312", 2, Route::Whois},       RouteEntry{"313", 2, Route::Whois},
    RouteEntry{"317", 2, Route::Whois},       RouteEntry{"318", 2, Route::Whois},
    RouteEntry{"319", 2, Route::Whois},       RouteEntry{"330", 2, Route::Whois},
    RouteEntry{"338", 2, Route::Whois},       RouteEntry{"378", 2, Route::Whois},
    RouteEntry{"671", 2, Route::Whois},
};

const RouteEntry* find_route(std::string_view command) {
  for (const RouteEntry& e : kRoutes) {
    if (e.command == command) return &e;
  }
  return nullptr;
}

}  // namespace

Changes reduce_message(ReduceContext& context, const IrcMessage& message) {
  const std::string_view raw = message.command;
  if (raw.size() < 3 || raw.size() > 8) return {};
  std::array<char, 8> buffer{};
  for (std::size_t i = 0; i < raw.size(); ++i) buffer[i] = ascii_to_upper(raw[i]);
  const std::string_view command(buffer.data(), raw.size());

  const RouteEntry* entry = find_route(command);
  if (!entry || message.params.size() < entry->min_params) return {};
  // History replays the past: only its messages are taken, never its
  // membership, nick, mode or topic changes.
  if (context.historical && entry->route != Route::Ingest) return {};

  switch (entry->route) {
    case Route::Ingest:
      return ingest_chat_message(context, message, command);
    case Route::Join:
      return on_join(context, message);
    case Route::Part:
      return on_part(context, message);
    case Route::Topic:
      return on_topic(context, message);
    case Route::TopicReply:
      return on_topic_reply(context, message);
    case Route::Metadata:
    case Route::MetadataReply:
      return on_metadata(context, message, command);
    case Route::Redact:
      return on_redact(context, message);
    case Route::Markread:
      return on_markread(context, message);
    case Route::Nick:
      return on_nick(context.model, context.isupport.casemapping, message);
    case Route::Kick:
      return on_kick(context.model, context.isupport.casemapping, message);
    case Route::Presence:
      if (command == "QUIT") return on_quit(context.model, context.isupport.casemapping, message);
      if (command == "AWAY") return on_away(context.model, context.isupport.casemapping, message);
      return on_account(context.model, context.isupport.casemapping, message);
    case Route::Rename:
      return on_channel_rename(context.model, context.isupport.casemapping, message);
    case Route::Mode:
      return on_mode(context.model, context.isupport, message);
    case Route::PropList:
      return on_prop_list(context.model, context.isupport.casemapping, message);
    case Route::Prop:
      return on_prop(context.model, context.isupport.casemapping, message);
    case Route::Names:
      return on_names_reply(context.model, context.isupport, message);
    case Route::Who:
      return on_who_reply(context.model, context.isupport, message);
    case Route::Whox:
      return on_whox_reply(context.model, context.isupport, message);
    case Route::Whois:
      return on_whois_reply(context.model, context.isupport.casemapping, message);
  }
  return {};
}

}  // namespace plovik
