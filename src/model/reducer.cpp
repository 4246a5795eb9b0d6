/*
 * Turns one parsed IRC message into updates to the model, plus a list of ModelChange values that
 * describe them. reduce_message finds the command in a constant route table and checks the row's
 * minimum parameter count. During history replay it also checks whether the row is taken, then
 * calls the row's handler, which edits the model and appends changes. Afterwards it enforces the
 * bound on unreferenced people. Handlers for topics, metadata, joins, parts, redactions and read
 * markers live here, and adapter templates narrow the context for handlers from other modules.
 * Every handler may index up to min_params minus one without checking, because the table check
 * runs first.
 */
#include "model/reducer.hpp"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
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

// RPL_TOPIC: client channel [topic]. Never touches topic_by.
void on_topic_reply(ReduceContext& context, const IrcMessage& message, std::vector<ModelChange>& out) {
  // Index 1 exists because the 332 row requires two parameters.
  const std::string& channel = message.params[1];
  auto it = context.model.channels.find(fold_name(context, channel));
  if (it == context.model.channels.end()) return;
  const std::string_view topic = irc_message_param(message, 2).value_or("");
  // A missing topic parameter and an empty one both leave the topic as nullopt, so an empty string
  // is never stored.
  it->second.topic = topic.empty() ? std::nullopt : std::optional<std::string>(topic);
  out.push_back(ModelChange{ModelChange::ChannelTopicChanged{channel}});
}

// METADATA target key visibility [value]; 760/761/766 client target key ...
void on_metadata(ReduceContext& context, const IrcMessage& message, std::string_view command, Changes& out) {
  // b skips the client parameter that the numerics carry. For METADATA (target key visibility
  // value) the value is at index 3; for 760 (client target key visibility value) it is at index 4.
  const std::size_t b = command == "METADATA" ? 0 : 1;
  Model& model = context.model;
  std::string target = message.params[b];
  if (target == "*") target = model.me.nick;
  const std::string& key = message.params[b + 1];
  // A 766 row never passes a value, and any other command passes none when the value parameter is
  // absent; with no value, has_room always allows the update.
  std::optional<std::string_view> value = command == "766" ? std::nullopt : irc_message_param(message, b + 3);
  // Past the bound only a new key is refused: values still change and go.
  const auto has_room = [&](const TextMap& metadata) {
    // For example, with kMaxMetadataKeys keys already held, setting a new key is refused, but
    // setting an existing key or clearing any key goes through.
    return !value || metadata.size() < kMaxMetadataKeys || metadata.contains(key);
  };

  if (is_channel_name(context.isupport, target)) {
    auto it = model.channels.find(fold_name(context, target));
    if (it == model.channels.end() || !has_room(it->second.metadata)) return;
    set_or_clear(it->second.metadata, key, value);
  } else {
    const std::string folded = fold_name(context, target);
    const bool us = is_us(model, context.isupport.casemapping, target);
    auto held = model.people.find(folded);
    // If either our own map or the person's map lacks room, nothing changes, so the copy in Me and
    // the copy in the Person stay in step.
    if ((held != model.people.end() && !has_room(held->second.metadata)) || (us && !has_room(model.me.metadata))) {
      return;
    }
    // A person not yet held is created here, so metadata for an unknown nick adds a Person entry.
    Person& person = held != model.people.end() ? held->second : person_entry(model, folded, target);
    set_or_clear(person.metadata, key, value);
    if (us) set_or_clear(model.me.metadata, key, value);
  }
  // The reported target is `*` already replaced by our nick.
  out.push_back(ModelChange{ModelChange::MetadataChanged{std::move(target), key}});
}

// JOIN channel [account [realname]]
void on_join(ReduceContext& context, const IrcMessage& message, std::vector<ModelChange>& out) {
  Model& model = context.model;
  const std::string& channel = message.params[0];
  const std::string_view nick = source_nick(message);
  // Our own join registers the channel under its folded name and reports ChannelJoined, not a
  // member change.
  if (is_us(model, context.isupport.casemapping, nick)) {
    channel_entry(model, fold_name(context, channel), channel);
    out.push_back(ModelChange{ModelChange::ChannelJoined{channel}});
    return;
  }
  auto it = model.channels.find(fold_name(context, channel));
  // A join by somebody else on a channel we do not hold changes nothing and reports nothing.
  if (it == model.channels.end()) return;
  const std::string key = fold_name(context, nick);
  MemberBatch batch(it);
  Person& person = person_and_member_entry(model, batch, HashedName(key), nick).person;
  // The stored spelling is reassigned on every join, so it follows the latest case the server
  // used, even when the folded key was already held.
  person.nick.assign(nick);
  // An account of `*` leaves any stored account untouched.
  if (auto account = irc_message_param(message, 1); account && *account != "*") {
    person.account = std::string(*account);
  }
  out.push_back(ModelChange{ModelChange::ChannelMembersChanged{channel}});
}

// PART channel [reason]
void on_part(ReduceContext& context, const IrcMessage& message, std::vector<ModelChange>& out) {
  Model& model = context.model;
  const std::string& channel = message.params[0];
  const std::string_view nick = source_nick(message);
  if (is_us(model, context.isupport.casemapping, nick)) {
    if (auto it = model.channels.find(fold_name(context, channel)); it != model.channels.end()) {
      remove_channel(model, it);
    }
    // Reported even when the channel was not held.
    out.push_back(ModelChange{ModelChange::ChannelParted{channel}});
    return;
  }
  if (auto it = model.channels.find(fold_name(context, channel)); it != model.channels.end()) {
    remove_member(model, it, fold_name(context, nick));
  }
  // Removing a member can leave a person whom nothing else refers to, and the prune drops that
  // person now. ChannelMembersChanged is reported even if the channel was not held.
  prune_unreferenced(model);
  out.push_back(ModelChange{ModelChange::ChannelMembersChanged{channel}});
}

// TOPIC channel [topic]
void on_topic(ReduceContext& context, const IrcMessage& message, std::vector<ModelChange>& out) {
  const std::string& channel = message.params[0];
  auto it = context.model.channels.find(fold_name(context, channel));
  if (it == context.model.channels.end()) return;
  const std::string_view topic = irc_message_param(message, 1).value_or("");
  it->second.topic = topic.empty() ? std::nullopt : std::optional<std::string>(topic);
  // Set from the source even when the topic is being cleared.
  it->second.topic_by = std::string(source_nick(message));
  out.push_back(ModelChange{ModelChange::ChannelTopicChanged{channel}});
}

// REDACT target msgid [reason]
void on_redact(ReduceContext& context, const IrcMessage& message, std::vector<ModelChange>& out) {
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
  if (!log) return;
  Message* m = find_message_by_msgid(*log, msgid);
  // An unknown msgid, or an unknown target, leaves the model alone and reports nothing.
  if (!m) return;
  m->redacted = true;
  out.push_back(ModelChange{ModelChange::MessageRedacted{std::move(reported), msgid}});
}

// MARKREAD target timestamp
void on_markread(ReduceContext& context, const IrcMessage& message, std::vector<ModelChange>& out) {
  Model& model = context.model;
  const std::string& target = message.params[0];
  std::string_view ts = message.params[1];
  constexpr std::string_view kPrefix = "timestamp=";
  // The parameter may come as "timestamp=..." or as the bare value; either way only the value is
  // stored.
  if (ts.starts_with(kPrefix)) ts.remove_prefix(kPrefix.size());
  const std::string key = fold_name(context, target);
  if (auto c = model.channels.find(key); c != model.channels.end()) {
    c->second.read_marker = std::string(ts);
    c->second.unread = 0;
    c->second.mentions = 0;
  } else if (auto q = model.conversations.find(key); q != model.conversations.end()) {
    q->second.read_marker = std::string(ts);
    // The conversation leaves the bound's bookkeeping before its unread count changes and
    // re-enters afterwards, so that bookkeeping sees the new count. Channels also reset mentions;
    // conversations do not.
    bound_forget(model, q->first, q->second);
    q->second.unread = 0;
    bound_note(model, q->first, q->second);
  } else {
    return;
  }
  out.push_back(ModelChange{ModelChange::ReadMarkerMoved{target}});
}

// Every route's handler is called the same way; `command` is the matched
// command word, upper case. A handler appends its changes to `out`, which the
// caller keeps and reuses.
using Handler = void (*)(ReduceContext&, const IrcMessage&, std::string_view command, Changes& out);

// A handler appends to `out`; these adapt the handlers that take less than
// the whole context.
template <void (*F)(ReduceContext&, const IrcMessage&, Changes&)>
void into_context(ReduceContext& context, const IrcMessage& message, std::string_view, Changes& out) {
  F(context, message, out);
}
template <void (*F)(Model&, const Isupport&, const IrcMessage&, Changes&)>
void into_isupport(ReduceContext& context, const IrcMessage& message, std::string_view, Changes& out) {
  F(context.model, context.isupport, message, out);
}
template <void (*F)(Model&, Casemapping, const IrcMessage&, Changes&)>
void into_casemapping(ReduceContext& context, const IrcMessage& message, std::string_view, Changes& out) {
  F(context.model, context.isupport.casemapping, message, out);
}

// Command words are 3 to 8 bytes, so a whole word fits one 64-bit integer
// and the lookup compares integers, not strings.
constexpr std::size_t kShortestCommand = 3;
constexpr std::size_t kLongestCommand = 8;

// Packs bytes little end first, whatever the platform. For example, "join" and "JOIN" both give
// 'J' | 'O' << 8 | 'I' << 16 | 'N' << 24.
constexpr std::uint64_t command_word(std::string_view command) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(ascii_to_upper(command[i]))} << (8 * i);
  }
  return word;
}

// History replays the past: only its messages are taken, never its
// membership, nick, mode or topic changes.
enum class Replayed { Skipped, Taken };

struct Route {
  // Constexpr, so each row's word is computed at compile time.
  constexpr Route(std::string_view command, std::size_t min_params, Replayed replayed, Handler handler)
      : command(command), word(command_word(command)), min_params(min_params), replayed(replayed),
        handler(handler) {}
  std::string_view command;  // upper case
  std::uint64_t word;
  std::size_t min_params;  // fewer give no change
  Replayed replayed;
  Handler handler;
};

// Chat messages, the bulk of the traffic, come first: the lookup scans the
// rows in order.
constexpr Route kRoutes[] = {
    {"PRIVMSG", 1, Replayed::Taken, ingest_chat_message},
    {"NOTICE", 1, Replayed::Taken, ingest_chat_message},
    {"TAGMSG", 1, Replayed::Taken, ingest_chat_message},
    {"JOIN", 1, Replayed::Skipped, into_context<on_join>},
    {"PART", 1, Replayed::Skipped, into_context<on_part>},
    {"TOPIC", 1, Replayed::Skipped, into_context<on_topic>},
    {"332", 2, Replayed::Skipped, into_context<on_topic_reply>},
    {"METADATA", 2, Replayed::Skipped, on_metadata},
    {"760", 3, Replayed::Skipped, on_metadata},
    {"761", 3, Replayed::Skipped, on_metadata},
    {"766", 3, Replayed::Skipped, on_metadata},
    {"REDACT", 2, Replayed::Skipped, into_context<on_redact>},
    {"MARKREAD", 2, Replayed::Skipped, into_context<on_markread>},
    {"NICK", 1, Replayed::Skipped, into_casemapping<on_nick>},
    {"KICK", 2, Replayed::Skipped, into_casemapping<on_kick>},
    {"QUIT", 0, Replayed::Skipped, into_casemapping<on_quit>},
    {"AWAY", 0, Replayed::Skipped, into_casemapping<on_away>},
    {"ACCOUNT", 0, Replayed::Skipped, into_casemapping<on_account>},
    {"RENAME", 2, Replayed::Skipped, into_casemapping<on_channel_rename>},
    {"MODE", 1, Replayed::Skipped, into_isupport<on_mode>},
    {"961", 2, Replayed::Skipped, into_casemapping<on_prop_list>},
    {"PROP", 1, Replayed::Skipped, into_casemapping<on_prop>},
    {"353", 3, Replayed::Skipped, into_isupport<on_names_reply>},
    {"352", 7, Replayed::Skipped, into_isupport<on_who_reply>},
    {"354", 8, Replayed::Skipped, into_isupport<on_whox_reply>},
    {"311", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"312", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"313", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"317", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"318", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"319", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"330", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"338", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"378", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
    {"671", 2, Replayed::Skipped, into_casemapping<on_whois_reply>},
};

// A row that could never match, or that a row above it hides, is a mistake.
constexpr bool routes_are_well_formed() {
  for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
    const std::string_view command = kRoutes[i].command;
    // The length check keeps every row reachable, because find_route rejects lengths outside these
    // bounds before it scans.
    if (command.size() < kShortestCommand || command.size() > kLongestCommand) return false;
    for (char c : command) {
      if (c != ascii_to_upper(c)) return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (kRoutes[j].command == command) return false;
    }
  }
  return true;
}
static_assert(routes_are_well_formed());

// command_word of a command of kShortestCommand to kLongestCommand bytes,
// read with two overlapping loads and turned to upper case a word at a time.
std::uint64_t packed_command_word(std::string_view command) {
  static_assert(kShortestCommand == 3 && kLongestCommand == 8);
  const char* const p = command.data();
  const std::size_t n = command.size();
  std::uint64_t word;
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      // Swapped so byte 0 sits in the low bits, as command_word expects.
      head = __builtin_bswap32(head);
      tail = __builtin_bswap32(tail);
    }
    // The overlap holds the same bytes in both.
    word = head | std::uint64_t{tail} << (8 * (n - 4));
  } else {
    word = std::uint64_t{static_cast<unsigned char>(p[0])} | std::uint64_t{static_cast<unsigned char>(p[1])} << 8 |
           std::uint64_t{static_cast<unsigned char>(p[2])} << 16;
  }
  return ascii_upper_word(word);
}

// The size is compared too: a word padded with NUL bytes packs like a
// shorter one.
const Route* find_route(std::string_view command) {
  // This check also keeps packed_command_word from reading past the text: it loads at least three
  // bytes, and four at a time.
  if (command.size() < kShortestCommand || command.size() > kLongestCommand) return nullptr;
  const std::uint64_t word = packed_command_word(command);
  // In debug builds, checks that the fast path agrees with the plain per-byte packing.
  assert(word == command_word(command));
  for (const Route& route : kRoutes) {
    if (route.word == word && route.command.size() == command.size()) return &route;
  }
  return nullptr;
}

}  // namespace

void reduce_message(ReduceContext& context, const IrcMessage& message, Changes& changes) {
  // Cleared first, so a reused vector holds only this message's changes, and an unknown, short or
  // skipped message leaves it empty.
  changes.clear();
  const Route* route = find_route(message.command);
  if (!route || message.params.size() < route->min_params) return;
  if (context.historical && route->replayed == Replayed::Skipped) return;
  // The handler gets the row's upper-case command, not the message's own. That lets on_metadata's
  // comparisons with "METADATA" and "766" hold for lower-case input too.
  route->handler(context, message, route->command, changes);
  // Runs only when a handler ran, so dropped messages cost nothing here.
  bound_unreferenced_people(context.model);
}

// Convenience form that returns a fresh vector instead of reusing the caller's.
Changes reduce_message(ReduceContext& context, const IrcMessage& message) {
  Changes changes;
  reduce_message(context, message, changes);
  return changes;
}

}  // namespace plovik
