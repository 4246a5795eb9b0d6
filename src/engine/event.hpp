/*
 * Defines the Event type the engine hands to the host and the name tables that give each kind and
 * enum its lowercase text form. An Event wraps one variant of nineteen plain structs, each with
 * defaulted equality so whole events compare field by field. Each name lookup indexes a constant
 * array directly: by the enumerator's underlying value for the two enums, by the variant index for
 * the event kind. Each table's order must therefore follow its enum's or variant's order.
 */
#pragma once

// One thing the engine reports to the host. Events are queued in the order
// they happen and never merged, dropped or reordered once queued.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/config.hpp"
#include "model/model_change.hpp"
#include "protocol/message.hpp"
#include "voice/signal.hpp"

namespace plovik {

// The severity of a standard reply, from its command word.
enum class ReplySeverity : std::uint8_t { Fail, Warn, Note };

// Position follows ReplySeverity's order, Fail, Warn, Note, so the cast enumerator is the index.
inline constexpr std::array<std::string_view, 3> kReplySeverityNames{"fail", "warn", "note"};
// Indexed by the underlying value of SaslFailureReason, so these six names must stay in that
// enum's order.
inline constexpr std::array<std::string_view, 6> kSaslFailureReasonNames{
    "rejected", "too_long", "aborted", "already_authenticated", "no_shared_mechanism", "server_not_verified"};

// Casts the severity straight to an index with no lookup, so Warn (1) yields "warn".
inline std::string_view reply_severity_name(ReplySeverity s) {
  return kReplySeverityNames[static_cast<std::size_t>(s)];
}
inline std::string_view sasl_failure_reason_name(SaslFailureReason r) {
  return kSaslFailureReasonNames[static_cast<std::size_t>(r)];
}

// A single-member wrapper around the variant, so every kind shares one type for queues and
// comparison.
struct Event {
  struct CapabilitiesAcknowledged {
    std::vector<std::string> names;
    bool operator==(const CapabilitiesAcknowledged&) const = default;
  };
  struct Registered {
    std::string nick;
    bool operator==(const Registered&) const = default;
  };
  struct IsupportToken {
    std::string token;
    std::optional<std::string> value;
    bool operator==(const IsupportToken&) const = default;
  };
  struct LoggedIn {
    std::string account;
    bool operator==(const LoggedIn&) const = default;
  };
  struct SaslFailed {
    // Defaults to Rejected, so a default-built failure reads as a refusal.
    SaslFailureReason reason = SaslFailureReason::Rejected;
    bool operator==(const SaslFailed&) const = default;
  };
  struct NickInUse {
    // The nick the server refused, next to the one the engine tries after it.
    std::string refused;
    std::string trying;
    bool operator==(const NickInUse&) const = default;
  };
  struct ModelChanged {
    ModelChange change;
    bool operator==(const ModelChanged&) const = default;
  };
  struct LinkDead {
    bool operator==(const LinkDead&) const = default;
  };
  struct ReconnectAfter {
    std::uint64_t after_ms = 0;
    bool operator==(const ReconnectAfter&) const = default;
  };
  struct ReconnectAbandoned {
    bool operator==(const ReconnectAbandoned&) const = default;
  };
  struct CommandTimedOut {
    std::string command;
    bool operator==(const CommandTimedOut&) const = default;
  };
  struct AllowedCommandsChanged {
    bool operator==(const AllowedCommandsChanged&) const = default;
  };
  struct BotsChanged {
    std::string nick;
    bool operator==(const BotsChanged&) const = default;
  };
  struct AuthToken {
    std::string service;
    std::string endpoint;
    std::string token;
    bool operator==(const AuthToken&) const = default;
  };
  struct Voice {
    std::string channel;
    Signal signal;
    std::optional<std::string> sender;  // the line's source nick; none without a source
    bool operator==(const Voice&) const = default;
  };
  struct TypingChanged {
    // A channel name, or for a private notice the sender's nick; both are passed as received, not
    // casefolded.
    std::string target;
    std::string nick;
    bool active = false;
    bool operator==(const TypingChanged&) const = default;
  };
  struct PresenceChanged {
    std::string nick;
    bool online = false;
    bool operator==(const PresenceChanged&) const = default;
  };
  // Built from a FAIL, WARN or NOTE line. Command and code are the first two parameters, text is
  // the last, and context is everything between. For "FAIL CHATHISTORY INVALID_TARGET #x :No such
  // channel", context is {"#x"}; with three parameters or fewer it stays empty.
  struct ServerReply {
    ReplySeverity severity = ReplySeverity::Fail;
    std::string command;
    std::string code;
    std::vector<std::string> context;
    std::string text;
    bool operator==(const ServerReply&) const = default;
  };
  struct RawLine {
    // The whole parsed line, for lines the engine hands over rather than handles, such as a PING
    // whose token cannot be echoed back.
    IrcMessage message;
    bool operator==(const RawLine&) const = default;
  };

  // The variant index is the kind's number, 0 to 18.
  using Value = std::variant<CapabilitiesAcknowledged, Registered, IsupportToken, LoggedIn, SaslFailed, NickInUse,
                             ModelChanged, LinkDead, ReconnectAfter, ReconnectAbandoned, CommandTimedOut,
                             AllowedCommandsChanged, BotsChanged, AuthToken, Voice, TypingChanged,
                             PresenceChanged, ServerReply, RawLine>;
  Value value;

  bool operator==(const Event&) const = default;
};

// Follows the variant, so adding a kind raises the count the type-name table is sized by.
inline constexpr std::size_t kEventVariantCount = std::variant_size_v<Event::Value>;

// The `type` names of the JSON form, indexed by variant.
inline constexpr std::array<std::string_view, kEventVariantCount> kEventTypeNames{
    "capabilities_acknowledged", "registered",   "isupport_token",   "logged_in",
    "sasl_failed",               "nick_in_use",  "model_changed",    "link_dead",
    "reconnect_after",           "reconnect_abandoned", "command_timed_out", "allowed_commands_changed",
    "bots_changed",              "auth_token",   "voice",            "typing_changed",
    "presence_changed",          "server_reply", "raw_line"};

// Uses the variant index, so the table's order must match the order of the kinds in Value.
inline std::string_view event_type_name(const Event& e) { return kEventTypeNames[e.value.index()]; }

}  // namespace plovik
