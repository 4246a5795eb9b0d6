/*
 * Writes the whole model as one compact JSON object by walking it record by record, with every
 * writer appending to the same `out`. Each record opens with json_open_with_key for its first
 * entry and uses the field helpers, which start with a comma, for the rest, so the order of calls
 * inside each writer is what keeps the commas right. Ordered maps go out in stored order through
 * write_map. Members, people and message ids go through members_in_order, people_in_order or
 * msgids_in_order first. Messages nest inside each channel's and conversation's log, so the work
 * grows with everything held.
 */
#include "interchange/model_writer.hpp"

#include <variant>

#include "interchange/event_writer.hpp"
#include "protocol/utf8.hpp"

namespace plovik {

namespace {

// Each field helper writes `,"key":` and then the value; because json_key starts with a comma,
// none of them may be a record's first entry.
void write_text_field(std::string_view key, std::string_view text, std::string& out) {
  json_key(key, out);
  write_json_string(text, out);
}

void write_optional_text_field(std::string_view key, const std::optional<std::string>& text, std::string& out) {
  json_key(key, out);
  write_json_optional_string(text, out);
}

void write_bool_field(std::string_view key, bool b, std::string& out) {
  json_key(key, out);
  write_json_bool(b, out);
}

void write_u64_field(std::string_view key, std::uint64_t n, std::string& out) {
  json_key(key, out);
  write_json_u64(n, out);
}

// A map as an object in the map's own order (byte order for text keys),
// each value by write_value.
template <class Map, class WriteValue>
void write_map(const Map& map, std::string& out, WriteValue&& write_value) {
  // An empty map gives `{}`. `first` keeps the comma off the first key, and keys go through
  // write_json_map_key because, unlike our field names, they need escaping.
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    write_json_map_key(key, first, out);
    first = false;
    write_value(value, out);
  }
  out += '}';
}

// The hashed maps the same way, sorted here: no hash order reaches the host.
template <class Entries, class WriteValue>
void write_sorted_entries(const Entries& entries, std::string& out, WriteValue&& write_value) {
  out += '{';
  bool first = true;
  // The range yields pointers to key/value pairs, read through ->first and ->second, in whatever
  // order the range gives; members_in_order and people_in_order supply it.
  for (const auto* entry : entries) {
    write_json_map_key(entry->first, first, out);
    first = false;
    write_value(entry->second, out);
  }
  out += '}';
}

void write_optional_text_map(const OptionalTextMap& map, std::string& out) {
  // Absent values come out as null, present ones as escaped strings.
  write_map(map, out, write_json_optional_string);
}

void write_mode_map(const std::map<char32_t, std::optional<std::string>>& modes, std::string& out) {
  out += '{';
  bool first = true;
  std::string letter;  // at most four bytes, so it never leaves the string's own storage
  for (const auto& [mode, argument] : modes) {
    // append_utf8 appends, so without the clear the previous letter's bytes would prefix this key.
    letter.clear();
    // The code point is written as its UTF-8 bytes so it can serve as an object key; the entries
    // still follow the map's code point order.
    append_utf8(letter, mode);
    write_json_map_key(letter, first, out);
    first = false;
    write_json_optional_string(argument, out);
  }
  out += '}';
}

void write_me(const Me& me, std::string& out) {
  // The nick opens the object; every later entry goes through a comma-leading helper.
  json_open_with_key("nick", out);
  write_json_string(me.nick, out);
  write_optional_text_field("account", me.account, out);
  write_text_field("modes", me.modes, out);
  write_metadata_field(me.metadata, out);
  write_optional_text_field("away", me.away, out);
  json_close(out);
}

void write_kind(const Message& m, std::string& out) {
  // kind_index picks both the tag name and which extra text field follows. Indexes 2, 7 and 8
  // carry kind_text under the keys command, target and new_nick, and every other kind writes the
  // tag alone. For index 7 and text t the result is {"type":<name 7>,"target":"t"}.
  json_open_tagged(kMessageKindNames[m.kind_index()], out);
  switch (m.kind_index()) {
    case 2: write_text_field("command", m.kind_text(), out); break;
    case 7: write_text_field("target", m.kind_text(), out); break;
    case 8: write_text_field("new_nick", m.kind_text(), out); break;
    default: break;
  }
  json_close(out);
}

// Message accessors hand back views, so this view form stands beside write_optional_text_field. An
// empty optional writes null, while a present empty view writes "".
void write_optional_view_field(std::string_view key, std::optional<std::string_view> text, std::string& out) {
  json_key(key, out);
  if (text) {
    write_json_string(*text, out);
  } else {
    write_json_null(out);
  }
}

void write_message(const Message& m, std::string& out) {
  json_open_with_key("key", out);
  // The message's key goes first; it is also the value that by_msgid points to in the log.
  write_message_key(m.key, out);
  write_optional_view_field("msgid", m.msgid(), out);
  write_text_field("sender", m.sender(), out);
  json_key("kind", out);
  write_kind(m, out);
  write_text_field("text", m.text(), out);
  write_optional_view_field("account", m.account(), out);
  write_bool_field("historical", m.historical, out);
  write_bool_field("own", m.own, out);
  write_optional_view_field("reply_to", m.reply_to(), out);
  json_key("reactions", out);
  // Each reaction's value is written as a list of nicks, in the range order of nicks().
  write_map(m.reactions, out, [](const ReactionNicks& nicks, std::string& o) { write_json_string_list(nicks.nicks(), o); });
  json_key("link_preview", out);
  // No preview writes null; a present one is an object with a title and two optional texts.
  if (m.link_preview) {
    const LinkPreview& preview = *m.link_preview;
    json_open_with_key("title", out);
    write_json_string(preview.title, out);
    write_optional_text_field("snippet", preview.snippet, out);
    write_optional_text_field("image", preview.image, out);
    json_close(out);
  } else {
    write_json_null(out);
  }
  write_bool_field("redacted", m.redacted, out);
  json_close(out);
}

void write_channel(const Channel& c, std::string& out) {
  json_open_with_key("name", out);
  write_json_string(c.name, out);
  write_optional_text_field("topic", c.topic, out);
  write_optional_text_field("topic_by", c.topic_by, out);
  json_key("modes", out);
  write_mode_map(c.modes, out);
  json_key("members", out);
  // Each member is written only with its prefixes, as one object per member under the range's key.
  write_sorted_entries(members_in_order(c.members), out, [](const Member& member, std::string& o) {
    json_open_with_key("prefixes", o);
    write_json_string(member.prefixes, o);
    json_close(o);
  });
  // write_message_log emits its own `,"log":`, so it can sit between ordinary fields.
  write_message_log(c.log, out);
  write_u64_field("unread", c.unread, out);
  write_u64_field("mentions", c.mentions, out);
  write_metadata_field(c.metadata, out);
  write_optional_text_field("read_marker", c.read_marker, out);
  write_typing_field(c.typing, out);
  json_key("named_modes", out);
  write_optional_text_map(c.named_modes, out);
  json_close(out);
}

void write_conversation(const Conversation& c, std::string& out) {
  json_open_with_key("nick", out);
  write_json_string(c.nick, out);
  write_message_log(c.log, out);
  write_u64_field("unread", c.unread, out);
  write_optional_text_field("read_marker", c.read_marker, out);
  write_typing_field(c.typing, out);
  json_close(out);
}

void write_person(const Person& p, std::string& out) {
  json_open_with_key("nick", out);
  write_json_string(p.nick, out);
  write_optional_text_field("account", p.account, out);
  write_optional_text_field("away", p.away, out);
  write_bool_field("bot", p.bot, out);
  write_optional_text_field("username", p.username, out);
  write_optional_text_field("host", p.host, out);
  write_optional_text_field("realname", p.realname, out);
  write_bool_field("operator", p.operator_, out);
  write_metadata_field(p.metadata, out);
  json_close(out);
}

void write_whois(const WhoisRecord& w, std::string& out) {
  json_open_with_key("nick", out);
  write_json_string(w.nick, out);
  write_optional_text_field("username", w.username, out);
  write_optional_text_field("host", w.host, out);
  write_optional_text_field("realname", w.realname, out);
  write_optional_text_field("server", w.server, out);
  write_optional_text_field("server_info", w.server_info, out);
  write_optional_text_field("operator", w.operator_, out);
  json_key("idle_secs", out);
  write_json_optional_u64(w.idle_secs, out);
  json_key("signon_ms", out);
  write_json_optional_u64(w.signon_ms, out);
  json_key("channels", out);
  write_json_string_list(w.channels, out);
  write_optional_text_field("account", w.account, out);
  write_optional_text_field("actual_host", w.actual_host, out);
  write_bool_field("secure", w.secure, out);
  write_bool_field("complete", w.complete, out);
  json_close(out);
}

}  // namespace

// The metadata map is written as an object of text values, in map order.
void write_metadata_field(const TextMap& metadata, std::string& out) {
  json_key("metadata", out);
  write_map(metadata, out, [](const std::string& value, std::string& o) { write_json_string(value, o); });
}

void write_typing_field(const NickSet& typing, std::string& out) {
  json_key("typing", out);
  write_json_string_list(typing, out);
}

void write_retention_field(std::uint64_t retention, std::string& out) { write_u64_field("retention", retention, out); }

// The log becomes an object: messages as an array, by_msgid as an object from id to message key,
// and then retention.
void write_message_log(const MessageLog& log, std::string& out) {
  json_key("log", out);
  // `messages` is kept in key order; `by_msgid` is hashed, so it is sorted
  // here and no hash order reaches the host.
  json_open_with_key("messages", out);
  out += '[';
  bool first = true;
  // Only the message is written, not the map key beside it; that key reappears inside each message
  // under "key".
  for (const auto& [key, message] : log.messages) {
    if (!first) out += ',';
    first = false;
    write_message(message, out);
  }
  out += ']';
  json_key("by_msgid", out);
  out += '{';
  bool first_id = true;
  // msgids_in_order yields id/key pairs; each id is escaped as an object key.
  for (const auto& [id, key] : msgids_in_order(log)) {
    write_json_map_key(id, first_id, out);
    first_id = false;
    write_message_key(key, out);
  }
  out += '}';
  write_retention_field(log.retention, out);
  json_close(out);
}

// The top-level object holds me, channels, conversations, people, whois, retention and next_seq,
// in that fixed order.
std::optional<std::string> write_model_json(const Model& model, std::string& out) {
  json_open_with_key("me", out);
  write_me(model.me, out);
  json_key("channels", out);
  write_map(model.channels, out, write_channel);
  json_key("conversations", out);
  write_map(model.conversations, out, write_conversation);
  json_key("people", out);
  write_sorted_entries(people_in_order(model.people), out, write_person);
  json_key("whois", out);
  write_map(model.whois, out, write_whois);
  write_retention_field(model.retention, out);
  write_u64_field("next_seq", model.next_seq, out);
  json_close(out);
  // Nothing on this path reports failure, so the result is always empty.
  return std::nullopt;
}

}  // namespace plovik
