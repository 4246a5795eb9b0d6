#include "interchange/event_writer.hpp"

#include <algorithm>
#include <charconv>
#include <variant>

#include "interchange/signal_json.hpp"

namespace plovik {

namespace {

void write_text_field(std::string_view key, std::string_view text, std::string& out) {
  json_key(key, out);
  write_json_string(text, out);
}

// The fields of each change after its "type". Overloads, so that a change
// kind added to the variant without a writer fails to build.
struct ChangeFields {
  std::string& out;

  void operator()(const ModelChange::MessageAdded& c) const {
    write_text_field("target", c.target, out);
    json_key("key", out);
    write_message_key(c.key, out);
  }
  void operator()(const ModelChange::ChannelJoined& c) const { write_text_field("channel", c.channel, out); }
  void operator()(const ModelChange::ChannelParted& c) const { write_text_field("channel", c.channel, out); }
  void operator()(const ModelChange::ChannelMembersChanged& c) const { write_text_field("channel", c.channel, out); }
  void operator()(const ModelChange::ChannelTopicChanged& c) const { write_text_field("channel", c.channel, out); }
  void operator()(const ModelChange::NickChanged& c) const {
    write_text_field("from", c.from, out);
    write_text_field("to", c.to, out);
  }
  void operator()(const ModelChange::ChannelModesChanged& c) const { write_text_field("channel", c.channel, out); }
  void operator()(const ModelChange::ReadMarkerMoved& c) const { write_text_field("target", c.target, out); }
  void operator()(const ModelChange::MessageReacted& c) const {
    write_text_field("target", c.target, out);
    write_text_field("msgid", c.msgid, out);
  }
  void operator()(const ModelChange::MessageRedacted& c) const {
    write_text_field("target", c.target, out);
    write_text_field("msgid", c.msgid, out);
  }
  void operator()(const ModelChange::MetadataChanged& c) const {
    write_text_field("target", c.target, out);
    write_text_field("key", c.key, out);
  }
  void operator()(const ModelChange::WhoisReceived& c) const { write_text_field("nick", c.nick, out); }
  void operator()(const ModelChange::ChannelRenamed& c) const {
    write_text_field("from", c.from, out);
    write_text_field("to", c.to, out);
  }
};

// The fields of each event after its "type".
struct EventFields {
  std::string& out;

  void operator()(const Event::CapabilitiesAcknowledged& e) const {
    json_key("names", out);
    write_json_string_list(e.names, out);
  }
  void operator()(const Event::Registered& e) const { write_text_field("nick", e.nick, out); }
  void operator()(const Event::IsupportToken& e) const {
    write_text_field("token", e.token, out);
    json_key("value", out);
    write_json_optional_string(e.value, out);
  }
  void operator()(const Event::LoggedIn& e) const { write_text_field("account", e.account, out); }
  void operator()(const Event::SaslFailed& e) const {
    write_text_field("reason", sasl_failure_reason_name(e.reason), out);
  }
  void operator()(const Event::NickInUse& e) const {
    write_text_field("refused", e.refused, out);
    write_text_field("trying", e.trying, out);
  }
  void operator()(const Event::ModelChanged& e) const {
    json_key("change", out);
    write_model_change_json(e.change, out);
  }
  void operator()(const Event::LinkDead&) const {}
  void operator()(const Event::ReconnectAfter& e) const {
    json_key("after_ms", out);
    write_json_u64(e.after_ms, out);
  }
  void operator()(const Event::ReconnectAbandoned&) const {}
  void operator()(const Event::CommandTimedOut& e) const { write_text_field("command", e.command, out); }
  void operator()(const Event::AllowedCommandsChanged&) const {}
  void operator()(const Event::BotsChanged& e) const { write_text_field("nick", e.nick, out); }
  void operator()(const Event::AuthToken& e) const {
    write_text_field("service", e.service, out);
    write_text_field("endpoint", e.endpoint, out);
    write_text_field("token", e.token, out);
  }
  void operator()(const Event::Voice& e) const {
    write_text_field("channel", e.channel, out);
    json_key("signal", out);
    write_signal_json(e.signal, out);
    // Any channel member can send any frame: the host needs to know who did.
    json_key("sender", out);
    write_json_optional_string(e.sender, out);
  }
  void operator()(const Event::TypingChanged& e) const {
    write_text_field("target", e.target, out);
    write_text_field("nick", e.nick, out);
    json_key("active", out);
    write_json_bool(e.active, out);
  }
  void operator()(const Event::PresenceChanged& e) const {
    write_text_field("nick", e.nick, out);
    json_key("online", out);
    write_json_bool(e.online, out);
  }
  void operator()(const Event::ServerReply& e) const {
    write_text_field("severity", reply_severity_name(e.severity), out);
    write_text_field("command", e.command, out);
    write_text_field("code", e.code, out);
    json_key("context", out);
    write_json_string_list(e.context, out);
    write_text_field("text", e.text, out);
  }
  void operator()(const Event::RawLine& e) const {
    json_key("message", out);
    write_irc_message_json(e.message, out);
  }
};

// `head`, {"time_ms":…,"seq":…}, `tail` in one append: every event of a
// stored message carries a key. Literal ends, so the copies are fixed moves.
template <std::size_t HeadSize, std::size_t TailSize>
void append_message_key(const char (&head)[HeadSize], std::uint64_t time_ms, std::uint64_t seq,
                        const char (&tail)[TailSize], std::string& out) {
  constexpr std::string_view kTime = "{\"time_ms\":";
  constexpr std::string_view kSeq = ",\"seq\":";
  char piece[HeadSize + kTime.size() + kSeq.size() + 2 * 20 + 1 + TailSize];
  char* at = std::copy_n(head, HeadSize - 1, piece);
  at = std::copy(kTime.begin(), kTime.end(), at);
  at = std::to_chars(at, at + 20, time_ms).ptr;
  at = std::copy(kSeq.begin(), kSeq.end(), at);
  at = std::to_chars(at, at + 20, seq).ptr;
  *at++ = '}';
  at = std::copy_n(tail, TailSize - 1, at);
  out.append(piece, static_cast<std::size_t>(at - piece));
}

}  // namespace

void write_message_key(std::uint64_t time_ms, std::uint64_t seq, std::string& out) {
  append_message_key("", time_ms, seq, "", out);
}

void write_model_change_json(const ModelChange& change, std::string& out) {
  json_open_tagged(model_change_name(change), out);
  std::visit(ChangeFields{out}, change.value);
  json_close(out);
}

void write_irc_message_json(const IrcMessage& message, std::string& out) {
  json_open_with_key("tags", out);
  out += '[';
  for (std::size_t i = 0; i < message.tags.size(); ++i) {
    if (i != 0) out += ',';
    const Tag& tag = message.tags[i];
    json_open_with_key("key", out);
    write_json_string(tag.key, out);
    json_key("value", out);
    write_json_optional_string(tag.value, out);
    json_close(out);
  }
  out += ']';

  json_key("source", out);
  if (message.source) {
    const Prefix& source = *message.source;
    json_open_with_key("name", out);
    write_json_string(source.name, out);
    json_key("user", out);
    write_json_optional_string(source.user, out);
    json_key("host", out);
    write_json_optional_string(source.host, out);
    json_close(out);
  } else {
    write_json_null(out);
  }

  write_text_field("command", message.command, out);
  json_key("params", out);
  write_json_string_list(message.params, out);
  json_close(out);
}

namespace {

// A stored message's event, nearly every line's, in three appends. Gives
// exactly what the general writers give for it.
void write_message_added_event(const ModelChange::MessageAdded& added, std::string& out) {
  out.append("{\"type\":\"model_changed\",\"change\":{\"type\":\"message_added\",\"target\":");
  write_json_string(added.target, out);
  append_message_key(",\"key\":", added.key.time_ms, added.key.seq, "}}", out);
}

}  // namespace

std::optional<std::string> write_event_json(const Event& event, std::string& out) {
  if (const auto* changed = std::get_if<Event::ModelChanged>(&event.value)) {
    if (const auto* added = std::get_if<ModelChange::MessageAdded>(&changed->change.value)) {
      write_message_added_event(*added, out);
      return std::nullopt;
    }
  }
  json_open_tagged(event_type_name(event), out);
  std::visit(EventFields{out}, event.value);
  json_close(out);
  return std::nullopt;
}

}  // namespace plovik
