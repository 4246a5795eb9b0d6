/*
 * Checks the event writers, which append JSON for Events and ModelChanges to a caller's string.
 * write_event_json writes one event, write_event_list_json writes an array of them, and
 * write_model_change_json writes a change alone. Fixed cases pin down field names and order, null
 * for absent optionals, and escaping. Randomized tests compare the writers byte for byte with
 * PlainWriter, which builds the same text piece by piece from the name tables and
 * append_plain_json_string. A final test reads a whole list back through HostJsonReader, checking
 * that the output parses and that every object starts with "type".
 */
#include "interchange/event_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "interchange/json_reader.hpp"
#include "interchange/signal_json.hpp"
#include "interchange/plain_json.hpp"

namespace plovik {
namespace {

using E = Event;
using C = ModelChange;

// Writes into a fresh string. The writer reports failure through a returned optional, so an
// engaged result fails the test, while the text written so far is still returned for comparison.
std::string event_json(const Event& e) {
  std::string out;
  EXPECT_FALSE(write_event_json(e, out).has_value());
  return out;
}

// A message that uses every field. Its tags include one with a value, one without a value (which
// must come out as null), and one whose key and value hold ';', a space and a backslash, of which
// only the backslash needs escaping in JSON. It also has a full prefix and an empty last
// parameter, which must stay "".
IrcMessage line_with_everything() {
  IrcMessage m;
  m.tags = {Tag{"time", "2024-05-06T07:08:09.123Z"}, Tag{"+draft/typing", std::nullopt}, Tag{"a;b", "x y\\"}};
  m.source = Prefix{"nick", "~user", "host.example"};
  m.command = "PRIVMSG";
  m.params = {"#chan", "hello there", ""};
  return m;
}

// Builds a Voice through its members and leaves sender unset, which is written as null (see the
// speaking case); callers that want a sender set it afterwards.
Event voice_event(std::string channel, Signal signal) {
  E::Voice v;
  v.channel = std::move(channel);
  v.signal = std::move(signal);
  return {std::move(v)};
}

// name is used only as the label in a failure message.
struct EventCase {
  const char* name;
  Event event;
  std::string_view want;
};

// Each kind's fields appear in a fixed order after "type". Optional values are written as null
// rather than omitted, empty lists are written as [], and kinds without fields give only the type.
TEST(EventJson, EveryKindWithItsFieldsInOrder) {
  const EventCase cases[] = {
      {"capabilities", {E::CapabilitiesAcknowledged{{"sasl", "message-tags"}}},
       R"({"type":"capabilities_acknowledged","names":["sasl","message-tags"]})"},
      {"capabilities none", {E::CapabilitiesAcknowledged{}}, R"({"type":"capabilities_acknowledged","names":[]})"},
      {"registered", {E::Registered{"kite"}}, R"({"type":"registered","nick":"kite"})"},
      {"isupport with value", {E::IsupportToken{"CHANTYPES", "#&"}},
       R"({"type":"isupport_token","token":"CHANTYPES","value":"#&"})"},
      {"isupport without value", {E::IsupportToken{"WHOX", std::nullopt}},
       R"({"type":"isupport_token","token":"WHOX","value":null})"},
      {"logged in", {E::LoggedIn{"kite"}}, R"({"type":"logged_in","account":"kite"})"},
      {"nick in use", {E::NickInUse{"kite", "kite_"}}, R"({"type":"nick_in_use","refused":"kite","trying":"kite_"})"},
      {"model changed", {E::ModelChanged{C{C::ChannelJoined{"#a"}}}},
       R"({"type":"model_changed","change":{"type":"channel_joined","channel":"#a"}})"},
      {"link dead", {E::LinkDead{}}, R"({"type":"link_dead"})"},
      {"reconnect now", {E::ReconnectAfter{0}}, R"({"type":"reconnect_after","after_ms":0})"},
      {"reconnect later", {E::ReconnectAfter{300000}}, R"({"type":"reconnect_after","after_ms":300000})"},
      {"reconnect abandoned", {E::ReconnectAbandoned{}}, R"({"type":"reconnect_abandoned"})"},
      {"timed out", {E::CommandTimedOut{"PRIVMSG"}}, R"({"type":"command_timed_out","command":"PRIVMSG"})"},
      {"allowed commands", {E::AllowedCommandsChanged{}}, R"({"type":"allowed_commands_changed"})"},
      {"bots", {E::BotsChanged{"helper"}}, R"({"type":"bots_changed","nick":"helper"})"},
      {"auth token", {E::AuthToken{"files", "https://files.example/api", "t0k"}},
       R"({"type":"auth_token","service":"files","endpoint":"https://files.example/api","token":"t0k"})"},
      {"typing on", {E::TypingChanged{"#a", "Bob", true}},
       R"({"type":"typing_changed","target":"#a","nick":"Bob","active":true})"},
      {"typing off", {E::TypingChanged{"bob", "Bob", false}},
       R"({"type":"typing_changed","target":"bob","nick":"Bob","active":false})"},
      {"online", {E::PresenceChanged{"Bob", true}}, R"({"type":"presence_changed","nick":"Bob","online":true})"},
      {"offline", {E::PresenceChanged{"Bob", false}}, R"({"type":"presence_changed","nick":"Bob","online":false})"},
      {"server reply", {E::ServerReply{ReplySeverity::Warn, "REDACT", "REDACT_FORBIDDEN", {"#a", "m1"}, "no"}},
       R"({"type":"server_reply","severity":"warn","command":"REDACT","code":"REDACT_FORBIDDEN","context":["#a","m1"],"text":"no"})"},
      {"server reply without context", {E::ServerReply{ReplySeverity::Note, "*", "X", {}, "t"}},
       R"({"type":"server_reply","severity":"note","command":"*","code":"X","context":[],"text":"t"})"},
      {"raw line bare", {E::RawLine{make_irc_message("PING", {})}},
       R"({"type":"raw_line","message":{"tags":[],"source":null,"command":"PING","params":[]}})"},
      {"raw line nick only", {E::RawLine{IrcMessage{{}, Prefix{"irc.example", {}, {}}, "001", {"kite", "Welcome"}}}},
       R"({"type":"raw_line","message":{"tags":[],"source":{"name":"irc.example","user":null,"host":null},"command":"001","params":["kite","Welcome"]}})"},
      {"raw line full", {E::RawLine{line_with_everything()}},
       R"({"type":"raw_line","message":{"tags":[{"key":"time","value":"2024-05-06T07:08:09.123Z"},{"key":"+draft/typing","value":null},{"key":"a;b","value":"x y\\"}],"source":{"name":"nick","user":"~user","host":"host.example"},"command":"PRIVMSG","params":["#chan","hello there",""]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_json(c.event), c.want) << c.name;
}

// Every enumerator is paired with its name by hand, so a renamed enumerator or a changed name
// table shows up here.
TEST(EventJson, NamesEverySaslFailureReasonAndSeverity) {
  const std::pair<SaslFailureReason, std::string_view> reasons[] = {
      {SaslFailureReason::Rejected, "rejected"},
      {SaslFailureReason::TooLong, "too_long"},
      {SaslFailureReason::Aborted, "aborted"},
      {SaslFailureReason::AlreadyAuthenticated, "already_authenticated"},
      {SaslFailureReason::NoSharedMechanism, "no_shared_mechanism"},
      {SaslFailureReason::ServerNotVerified, "server_not_verified"},
  };
  for (const auto& [reason, name] : reasons) {
    EXPECT_EQ(event_json({E::SaslFailed{reason}}), std::string(R"({"type":"sasl_failed","reason":")") +
                                                         std::string(name) + "\"}");
  }
  const std::pair<ReplySeverity, std::string_view> severities[] = {
      {ReplySeverity::Fail, "fail"}, {ReplySeverity::Warn, "warn"}, {ReplySeverity::Note, "note"}};
  for (const auto& [severity, name] : severities) {
    EXPECT_EQ(event_json({E::ServerReply{severity, "C", "D", {}, ""}}),
              std::string(R"({"type":"server_reply","severity":")") + std::string(name) +
                  R"(","command":"C","code":"D","context":[],"text":""})");
  }
}

// Each change is checked alone, and again as the change member of model_changed, where it must
// appear unaltered between the prefix and the closing brace.
TEST(EventJson, EveryModelChange) {
  struct Case {
    ModelChange change;
    std::string_view want;
  };
  const Case cases[] = {
      {{C::MessageAdded{"#a", MessageKey{1714979289123, 42}}},
       R"({"type":"message_added","target":"#a","key":{"time_ms":1714979289123,"seq":42}})"},
      {{C::ChannelJoined{"#a"}}, R"({"type":"channel_joined","channel":"#a"})"},
      {{C::ChannelParted{"#a"}}, R"({"type":"channel_parted","channel":"#a"})"},
      {{C::ChannelMembersChanged{"#a"}}, R"({"type":"channel_members_changed","channel":"#a"})"},
      {{C::ChannelTopicChanged{"#a"}}, R"({"type":"channel_topic_changed","channel":"#a"})"},
      {{C::NickChanged{"Bob", "Rob"}}, R"({"type":"nick_changed","from":"Bob","to":"Rob"})"},
      {{C::ChannelModesChanged{"#a"}}, R"({"type":"channel_modes_changed","channel":"#a"})"},
      {{C::ReadMarkerMoved{"bob"}}, R"({"type":"read_marker_moved","target":"bob"})"},
      {{C::MessageReacted{"#a", "m1"}}, R"({"type":"message_reacted","target":"#a","msgid":"m1"})"},
      {{C::MessageRedacted{"#a", "m2"}}, R"({"type":"message_redacted","target":"#a","msgid":"m2"})"},
      {{C::MetadataChanged{"Bob", "avatar"}}, R"({"type":"metadata_changed","target":"Bob","key":"avatar"})"},
      {{C::WhoisReceived{"Bob"}}, R"({"type":"whois_received","nick":"Bob"})"},
      {{C::ChannelRenamed{"#old", "#New"}}, R"({"type":"channel_renamed","from":"#old","to":"#New"})"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_model_change_json(c.change, out);
    EXPECT_EQ(out, c.want);
    // The same object is the `change` of model_changed.
    EXPECT_EQ(event_json({E::ModelChanged{c.change}}),
              R"({"type":"model_changed","change":)" + std::string(c.want) + "}");
  }
}

// A stored message's event has its own short road: on random targets (quotes,
// control bytes, high bytes, long ones) and keys it gives what the general
// change writer gives inside model_changed.
TEST(EventJson, MessageAddedGivesWhatTheGeneralWriterGives) {
  // The fixed seed makes any failure repeat with the same target and key.
  std::mt19937_64 rng(1714979289);
  // The NUL is appended separately because a bare char pointer would end the string there; the
  // counted constructor takes the other bytes.
  const std::string alphabet = std::string("#abcXYZ09 \"\\/\x01\x1f\x7f\xC3\xA9\n", 18) + std::string(1, '\0');
  for (int i = 0; i < 20000; ++i) {
    std::string target;
    // One target in eight is up to 399 bytes long; the rest are under 40.
    const std::size_t length = rng() % 8 == 0 ? rng() % 400 : rng() % 40;
    for (std::size_t k = 0; k < length; ++k) target += alphabet[rng() % alphabet.size()];
    // Keys mix 0, 1, the largest u64, any value and small values, picked independently for time_ms
    // and seq.
    const std::uint64_t picks[] = {0, 1, std::numeric_limits<std::uint64_t>::max(), rng(), rng() % 100000};
    const MessageKey key{picks[rng() % 5], picks[rng() % 5]};
    const ModelChange change{C::MessageAdded{target, key}};
    // The expected text wraps the general change writer's output in the same prefix and closing
    // brace that model_changed uses.
    std::string general = R"({"type":"model_changed","change":)";
    write_model_change_json(change, general);
    general += '}';
    // ASSERT ends the test at the first mismatch instead of reporting up to 20000 of them.
    ASSERT_EQ(event_json({E::ModelChanged{change}}), general) << target;
  }
}

// The writer as plainly as it can be put: every piece appended on its own,
// strings a byte at a time, numbers through std::to_string.
struct PlainWriter {
  // Holds one document; each event being compared gets its own PlainWriter.
  std::string out;

  // Every string is escaped by append_plain_json_string, the reference the writer's own escaping
  // is compared with.
  void str(std::string_view text) { append_plain_json_string(out, text); }
  // An absent optional string is written as null, never omitted.
  void opt(const std::optional<std::string>& text) {
    if (text) {
      str(*text);
    } else {
      out += "null";
    }
  }
  void list(const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) out += ',';
      str(texts[i]);
    }
    out += ']';
  }
  // Writes a comma before the key. Every object here opens with "type", so each later field
  // follows another one; message, which has no type, writes its first key inline.
  void key(std::string_view name) { out += ",\"" + std::string(name) + "\":"; }
  void field(std::string_view name, std::string_view text) {
    key(name);
    str(text);
  }

  void change(const ModelChange& change) {
    // The name comes from model_change_name rather than a literal, so this mirror checks only the
    // field layout.
    out += "{\"type\":\"" + std::string(model_change_name(change)) + "\"";
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          // Numbers go through std::to_string, which gives plain decimal for every u64; this is
          // the form the writer's own number output is compared with.
          if constexpr (std::is_same_v<T, C::MessageAdded>) {
            field("target", c.target);
            key("key");
            out += "{\"time_ms\":" + std::to_string(c.key.time_ms) + ",\"seq\":" + std::to_string(c.key.seq) + "}";
          } else if constexpr (std::is_same_v<T, C::NickChanged> || std::is_same_v<T, C::ChannelRenamed>) {
            field("from", c.from);
            field("to", c.to);
          } else if constexpr (std::is_same_v<T, C::MessageReacted> || std::is_same_v<T, C::MessageRedacted>) {
            field("target", c.target);
            field("msgid", c.msgid);
          } else if constexpr (std::is_same_v<T, C::MetadataChanged>) {
            field("target", c.target);
            field("key", c.key);
          } else if constexpr (std::is_same_v<T, C::ReadMarkerMoved>) {
            field("target", c.target);
          } else if constexpr (std::is_same_v<T, C::WhoisReceived>) {
            field("nick", c.nick);
          } else {
            // The five remaining changes (joined, parted, members, topic and modes) each carry
            // only a channel.
            field("channel", c.channel);
          }
        },
        change.value);
    out += '}';
  }

  // Writes the fields in the order tags, source, command, params.
  void message(const IrcMessage& m) {
    out += "{\"tags\":[";
    for (std::size_t i = 0; i < m.tags.size(); ++i) {
      if (i) out += ',';
      out += "{\"key\":";
      str(m.tags[i].key);
      key("value");
      opt(m.tags[i].value);
      out += '}';
    }
    out += ']';
    key("source");
    // A message without a source writes null; within a source, user and host are each null when
    // absent.
    if (m.source) {
      out += "{\"name\":";
      str(m.source->name);
      key("user");
      opt(m.source->user);
      key("host");
      opt(m.source->host);
      out += '}';
    } else {
      out += "null";
    }
    field("command", m.command);
    key("params");
    list(m.params);
    out += '}';
  }

  // Mirrors the event writer. LinkDead, ReconnectAbandoned and AllowedCommandsChanged have no
  // branch, so they produce only the type.
  void event(const Event& event) {
    out += "{\"type\":\"" + std::string(event_type_name(event)) + "\"";
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, E::CapabilitiesAcknowledged>) {
            key("names");
            list(e.names);
          } else if constexpr (std::is_same_v<T, E::Registered> || std::is_same_v<T, E::BotsChanged>) {
            field("nick", e.nick);
          } else if constexpr (std::is_same_v<T, E::IsupportToken>) {
            field("token", e.token);
            key("value");
            opt(e.value);
          } else if constexpr (std::is_same_v<T, E::LoggedIn>) {
            field("account", e.account);
          } else if constexpr (std::is_same_v<T, E::SaslFailed>) {
            field("reason", sasl_failure_reason_name(e.reason));
          } else if constexpr (std::is_same_v<T, E::NickInUse>) {
            field("refused", e.refused);
            field("trying", e.trying);
          } else if constexpr (std::is_same_v<T, E::ModelChanged>) {
            key("change");
            change(e.change);
          } else if constexpr (std::is_same_v<T, E::ReconnectAfter>) {
            key("after_ms");
            out += std::to_string(e.after_ms);
          } else if constexpr (std::is_same_v<T, E::CommandTimedOut>) {
            field("command", e.command);
          } else if constexpr (std::is_same_v<T, E::AuthToken>) {
            field("service", e.service);
            field("endpoint", e.endpoint);
            field("token", e.token);
          } else if constexpr (std::is_same_v<T, E::Voice>) {
            field("channel", e.channel);
            key("signal");
            // The signal is written by write_signal_json itself rather than mirrored, so only its
            // place between channel and sender is compared here.
            write_signal_json(e.signal, out);
            key("sender");
            opt(e.sender);
          } else if constexpr (std::is_same_v<T, E::TypingChanged>) {
            field("target", e.target);
            field("nick", e.nick);
            key("active");
            out += e.active ? "true" : "false";
          } else if constexpr (std::is_same_v<T, E::PresenceChanged>) {
            field("nick", e.nick);
            key("online");
            out += e.online ? "true" : "false";
          } else if constexpr (std::is_same_v<T, E::ServerReply>) {
            field("severity", reply_severity_name(e.severity));
            field("command", e.command);
            field("code", e.code);
            key("context");
            list(e.context);
            field("text", e.text);
          } else if constexpr (std::is_same_v<T, E::RawLine>) {
            key("message");
            // The message object nests directly as the value of message.
            message(e.message);
          }
        },
        event.value);
    out += '}';
  }
};

// Random events of every kind: texts with every class of byte (the short
// and six-character escapes, quote, backslash, DEL, high bytes, invalid
// UTF-8), lengths on both sides of the word sizes and of the writer's piece,
// numbers at every digit boundary.
struct RandomEvents {
  // The fixed seed makes a failing round repeat.
  std::mt19937_64 rng{1714979383170};

  std::string text() {
    // The explicit length 26 keeps the leading NUL, which would otherwise end the literal when it
    // is read as a C string.
    static const std::string kBytes = std::string("\0\x01\b\t\n\f\r\x1f \"\\/#az09\x7f\x80\xC3\xA9\xE4\xBD\xA0\xff", 26);
    static const std::size_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 40, 2040, 2046, 2047, 2048, 2049, 5000};
    // A third of the texts take a length from the table; the rest are under 24 bytes.
    const std::size_t length = rng() % 3 == 0 ? kLengths[rng() % std::size(kLengths)] : rng() % 24;
    // Most texts are clean, as on the wire; the rest hold any byte.
    const bool clean = rng() % 2 == 0;
    std::string t;
    for (std::size_t i = 0; i < length; ++i) {
      char c = kBytes[rng() % kBytes.size()];
      // Clean texts replace control bytes, quote and backslash with x, so nothing in them needs
      // escaping, though DEL and high bytes remain.
      if (clean && (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\')) c = 'x';
      t += c;
    }
    return t;
  }
  // One optional in three is absent.
  std::optional<std::string> opt() { return rng() % 3 == 0 ? std::nullopt : std::optional<std::string>(text()); }
  std::vector<std::string> texts() {
    // Zero to three texts, so empty lists come up often.
    std::vector<std::string> v(rng() % 4);
    for (auto& t : v) t = text();
    return v;
  }
  std::uint64_t number() {
    std::uint64_t power = 1;
    // power is 10 to the n for n from 0 to 19. 10^19 still fits in a u64, so no multiplication
    // overflows.
    for (std::uint64_t n = rng() % 20; n != 0; --n) power *= 10;
    // Cases 0 and 1 sit on either side of a digit boundary, for example 999 and 1000 when n is 3.
    // Case 2 shifts a random value right by 0 to 63 bits to spread magnitudes. Cases 3 and 4 give
    // thirteen-digit values.
    switch (rng() % 5) {
      case 0: return power - 1;
      case 1: return power;
      case 2: return rng() >> (rng() % 64);
      case 3: return 1700000000000 + rng() % 100000000000;
      default: return 1714979383170 + rng() % 2000;  // one day's times, as in a drain
    }
  }
  ModelChange change() {
    // One branch per ModelChange alternative, with the last one as the default, so a new
    // alternative needs a case here.
    switch (rng() % 13) {
      case 0: return {C::MessageAdded{text(), MessageKey{number(), number()}}};
      case 1: return {C::ChannelJoined{text()}};
      case 2: return {C::ChannelParted{text()}};
      case 3: return {C::ChannelMembersChanged{text()}};
      case 4: return {C::ChannelTopicChanged{text()}};
      case 5: return {C::NickChanged{text(), text()}};
      case 6: return {C::ChannelModesChanged{text()}};
      case 7: return {C::ReadMarkerMoved{text()}};
      case 8: return {C::MessageReacted{text(), text()}};
      case 9: return {C::MessageRedacted{text(), text()}};
      case 10: return {C::MetadataChanged{text(), text()}};
      case 11: return {C::WhoisReceived{text()}};
      default: return {C::ChannelRenamed{text(), text()}};
    }
  }
  // Zero to two tags, a source half the time, and arbitrary text as the command and params.
  IrcMessage message() {
    IrcMessage m;
    for (std::size_t i = rng() % 3; i != 0; --i) m.tags.push_back(Tag{text(), opt()});
    if (rng() % 2) m.source = Prefix{text(), opt(), opt()};
    m.command = text();
    m.params = texts();
    return m;
  }
  Event event() {
    // Half of them stored messages, as on a busy network.
    if (rng() % 2 == 0) return {E::ModelChanged{C{C::MessageAdded{text(), MessageKey{number(), number()}}}}};
    // Cases follow variant order with RawLine as the default, so every index below
    // kEventVariantCount leads to some kind.
    switch (rng() % kEventVariantCount) {
      case 0: return {E::CapabilitiesAcknowledged{texts()}};
      case 1: return {E::Registered{text()}};
      case 2: return {E::IsupportToken{text(), opt()}};
      case 3: return {E::LoggedIn{text()}};
      // The cast assumes the reasons are numbered from zero in the order of
      // kSaslFailureReasonNames, so the remainder always names a real reason.
      case 4: return {E::SaslFailed{static_cast<SaslFailureReason>(rng() % kSaslFailureReasonNames.size())}};
      case 5: return {E::NickInUse{text(), text()}};
      case 6: return {E::ModelChanged{change()}};
      case 7: return {E::LinkDead{}};
      case 8: return {E::ReconnectAfter{number()}};
      case 9: return {E::ReconnectAbandoned{}};
      case 10: return {E::CommandTimedOut{text()}};
      case 11: return {E::AllowedCommandsChanged{}};
      case 12: return {E::BotsChanged{text()}};
      case 13: return {E::AuthToken{text(), text(), text()}};
      case 14: {
        Event v = voice_event(text(), rng() % 2 ? Signal{Signal::Join{text()}} : Signal{Signal::Speaking{}});
        // Sender is set after construction because voice_event leaves it unset.
        std::get<E::Voice>(v.value).sender = opt();
        return v;
      }
      case 15: return {E::TypingChanged{text(), text(), rng() % 2 == 0}};
      case 16: return {E::PresenceChanged{text(), rng() % 2 == 0}};
      case 17:
        // Three severities, matching the three names checked above.
        return {E::ServerReply{static_cast<ReplySeverity>(rng() % 3), text(), text(), texts(), text()}};
      default: return {E::RawLine{message()}};
    }
  }
};

// The writer's stack piece, its short roads for stored messages and clean
// texts and its number writer, against the plain form: one event at a time,
// and whole lists, whose piece carries across events.
TEST(EventJson, GivesWhatThePlainWriterGives) {
  RandomEvents random;
  for (int round = 0; round < 3000; ++round) {
    // Zero to eleven events per round, so the empty list is covered too.
    std::vector<Event> events(random.rng() % 12);
    for (Event& e : events) e = random.event();
    PlainWriter plain;
    plain.out = "[";
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (i) plain.out += ',';
      // Each event is written by its own PlainWriter and compared alone before being joined into
      // the expected list text.
      PlainWriter one;
      one.event(events[i]);
      // The round and index locate a failing event, and the fixed seed lets it be reproduced.
      ASSERT_EQ(event_json(events[i]), one.out) << round << "/" << i;
      plain.out += one.out;
    }
    plain.out += ']';
    // A non-empty starting string shows that the list writer appends rather than replacing.
    std::string list = "prefix";
    ASSERT_FALSE(write_event_list_json(events, list).has_value());
    // The list must equal the single events joined by commas inside brackets, so state the writer
    // carries from one event to the next must not change any event's text.
    ASSERT_EQ(list, "prefix" + plain.out) << round;
  }
}

TEST(EventJson, EscapesTextsFromTheWire) {
  // Quote, backslash, tab, 0x01, slash and é: two-character escapes, the
  // six-character one, then the slash and the two bytes of é unchanged.
  EXPECT_EQ(event_json({E::Registered{"a\"b\\c\td\x01" "e/f\xC3\xA9"}}),
            "{\"type\":\"registered\",\"nick\":\"a\\\"b\\\\c\\td\\u0001e/f\xC3\xA9\"}");
  EXPECT_EQ(event_json({E::RawLine{IrcMessage{{Tag{"k\n", "\x1f\x7f"}}, {}, "X\b", {"\f\r"}}}}),
            "{\"type\":\"raw_line\",\"message\":{\"tags\":[{\"key\":\"k\\n\",\"value\":\"\\u001f\x7f\"}],"
            "\"source\":null,\"command\":\"X\\b\",\"params\":[\"\\f\\r\"]}}");
}

// The signal is the voice writer's host form; the frame's sender follows it.
TEST(EventJson, VoiceWritesTheSignalInHostFormThenTheSender) {
  // The event's channel and the signal's channel are written as given, so their letter case
  // differs in the output.
  Event with = voice_event("#Room", Signal{Signal::Join{"#room"}});
  std::get<E::Voice>(with.value).sender = "Alice";
  EXPECT_EQ(event_json(with),
            R"({"type":"voice","channel":"#Room","signal":{"type":"join","channel":"#room"},"sender":"Alice"})");
  EXPECT_EQ(event_json(voice_event("#a", Signal{Signal::Speaking{}})),
            R"({"type":"voice","channel":"#a","signal":{"type":"speaking"},"sender":null})");
}

// The whole list the host receives: one array, and the host reader's syntax
// layer takes it whole, each element an object with "type" first.
TEST(EventJson, ListReadsBackThroughTheHostReader) {
  // One event of each kind in variant order, because the check below matches each element's type
  // to kEventTypeNames by index.
  std::vector<Event> events = {
      {E::CapabilitiesAcknowledged{{"sasl"}}},
      {E::Registered{"kite"}},
      {E::IsupportToken{"T", std::nullopt}},
      {E::LoggedIn{"k"}},
      {E::SaslFailed{SaslFailureReason::Aborted}},
      {E::NickInUse{"a", "b"}},
      {E::ModelChanged{C{C::MessageAdded{"#a", {1, 2}}}}},
      {E::LinkDead{}},
      {E::ReconnectAfter{2000}},
      {E::ReconnectAbandoned{}},
      {E::CommandTimedOut{"JOIN"}},
      {E::AllowedCommandsChanged{}},
      {E::BotsChanged{"b"}},
      {E::AuthToken{"s", "e", "t"}},
      voice_event("#a", Signal{Signal::Join{"#a"}}),
      {E::TypingChanged{"#a", "n", true}},
      {E::PresenceChanged{"n", false}},
      {E::ServerReply{ReplySeverity::Fail, "C", "D", {"x"}, "every \x01\x1f\"\\ byte"}},
      {E::RawLine{line_with_everything()}},
  };
  // Fails if a kind is added to Event without being added here.
  ASSERT_EQ(events.size(), kEventVariantCount);
  std::string out;
  ASSERT_FALSE(write_event_list_json(events, out).has_value());

  // Reads the output as a generic BufferedValue rather than as events, so only the syntax and the
  // key order are tested.
  HostJsonReader in(out);
  HostJsonResult<BufferedValue> value = in.read_value();
  ASSERT_TRUE(value.ok()) << value.error().written() << "\n" << out;
  // expect_end returns an error only when text remains after the value.
  EXPECT_FALSE(in.expect_end().has_value());
  const auto* array = std::get_if<BufferedValue::Array>(&value.value().value);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto* object = std::get_if<BufferedValue::Object>(&(*array)[i].value);
    ASSERT_NE(object, nullptr) << i;
    ASSERT_FALSE(object->empty()) << i;
    // Objects keep their keys in written order, so the first key must be "type" and its value the
    // kind's name.
    EXPECT_EQ(object->front().key, "type");
    EXPECT_EQ(object->front().value, BufferedValue{std::string(kEventTypeNames[i])});
  }

  // An empty list writes just the two brackets.
  std::string empty;
  ASSERT_FALSE(write_event_list_json(std::vector<Event>{}, empty).has_value());
  EXPECT_EQ(empty, "[]");
}

}  // namespace
}  // namespace plovik
