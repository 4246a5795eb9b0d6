/*
 * Each host request is its own small struct, and all of them sit in one variant inside Command.
 * Defaulted equality at both levels means two commands are equal only when they hold the same
 * alternative with equal fields. Two name tables map values to strings. kTypingStateNames is
 * indexed by the TypingState value and kCommandTypeNames by the variant index, so a new enumerator
 * or alternative needs its name added at the same position. Optional fields decide the line's
 * shape in the executor: an absent field usually drops a trailing parameter.
 */
#pragma once

// One request from the host. The variant index is fixed: it is also the order
// of the JSON tags and of the Python convenience methods. execute_command turns
// a command into lines.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "voice/signal.hpp"

namespace plovik {

// The "+typing" tag value of a typing notice we send.
enum class TypingState : std::uint8_t { Active, Paused, Done };

// Indexed by the enum's underlying value: Active 0 gives "active", Paused 1 gives "paused", Done 2
// gives "done".
inline constexpr std::array<std::string_view, 3> kTypingStateNames{"active", "paused", "done"};

// The enum value is used directly as the array index with no range check, so only the three
// enumerators are valid input.
inline std::string_view typing_state_name(TypingState s) { return kTypingStateNames[static_cast<std::size_t>(s)]; }

// A default-constructed Command holds a Join with an empty channel, because a variant
// default-constructs its first alternative.
struct Command {
  struct Join {
    std::string channel;
    // When present, the key follows the channel in JOIN and is remembered under the casefolded
    // channel. When absent, any key remembered for that channel is dropped.
    std::optional<std::string> key;
    bool operator==(const Join&) const = default;
  };
  struct Part {
    std::string channel;
    std::optional<std::string> reason;
    bool operator==(const Part&) const = default;
  };
  struct SendMessage {
    std::string target;
    std::string text;
    bool operator==(const SendMessage&) const = default;
  };
  struct SendNotice {
    std::string target;
    std::string text;
    bool operator==(const SendNotice&) const = default;
  };
  struct SendAction {
    std::string target;
    std::string text;
    bool operator==(const SendAction&) const = default;
  };
  struct SetNick {
    std::string nick;
    bool operator==(const SetNick&) const = default;
  };
  struct SetTopic {
    std::string channel;
    // When absent, the executor sends an empty last parameter, which clears the topic.
    std::optional<std::string> topic;
    bool operator==(const SetTopic&) const = default;
  };
  struct SetAway {
    // When absent, AWAY goes out with no parameter.
    std::optional<std::string> message;
    bool operator==(const SetAway&) const = default;
  };
  struct SetTyping {
    std::string target;
    TypingState state = TypingState::Active;
    bool operator==(const SetTyping&) const = default;
  };
  struct AddReaction {
    std::string target;
    // Travels as the "+draft/reply" tag value, so only a NUL in it is refused.
    std::string msgid;
    std::string emoji;
    bool operator==(const AddReaction&) const = default;
  };
  struct RemoveReaction {
    std::string target;
    std::string msgid;
    std::string emoji;
    bool operator==(const RemoveReaction&) const = default;
  };
  struct RedactMessage {
    std::string target;
    std::string msgid;
    std::optional<std::string> reason;
    bool operator==(const RedactMessage&) const = default;
  };
  struct MarkRead {
    std::string target;
    // Formatted by format_server_time into the "timestamp=" parameter of MARKREAD.
    std::uint64_t at_ms = 0;  // Unix milliseconds
    bool operator==(const MarkRead&) const = default;
  };
  struct FetchHistory {
    std::string target;
    // When absent, the request is CHATHISTORY LATEST with "*". When present, it is CHATHISTORY
    // BEFORE with "msgid=" plus this id.
    std::optional<std::string> before_msgid;
    // Written in decimal, so it ranges from "0" to "65535"; the default sends "0".
    std::uint16_t limit = 0;
    bool operator==(const FetchHistory&) const = default;
  };
  struct SetMetadata {
    std::string key;
    std::optional<std::string> value;
    bool operator==(const SetMetadata&) const = default;
  };
  struct SubscribeMetadata {
    // Every key must be non-empty, hold no space and not start with ":", even the last one,
    // because keys are kept and sent again.
    std::vector<std::string> keys;
    bool operator==(const SubscribeMetadata&) const = default;
  };
  struct Whois {
    std::string nick;
    bool operator==(const Whois&) const = default;
  };
  struct RenameChannel {
    std::string channel;
    std::string new_name;
    std::optional<std::string> reason;
    bool operator==(const RenameChannel&) const = default;
  };
  struct CreateInviteLink {
    // Absent with a description present: "*" holds its place. Both absent: the line is just
    // INVITELINK CREATE.
    std::optional<std::string> channel;
    std::optional<std::string> description;
    bool operator==(const CreateInviteLink&) const = default;
  };
  struct ListInviteLinks {
    bool operator==(const ListInviteLinks&) const = default;
  };
  struct DeleteInviteLink {
    std::string share_id;
    bool operator==(const DeleteInviteLink&) const = default;
  };
  struct RedeemInviteCode {
    std::string code;
    bool operator==(const RedeemInviteCode&) const = default;
  };
  struct GenerateToken {
    std::string service;
    bool operator==(const GenerateToken&) const = default;
  };
  struct WatchNicks {
    std::vector<std::string> nicks;
    bool operator==(const WatchNicks&) const = default;
  };
  struct UnwatchNicks {
    std::vector<std::string> nicks;
    bool operator==(const UnwatchNicks&) const = default;
  };
  struct SendVoiceSignal {
    std::string channel;
    // Encoded by encode_signal into a single tag value on a TAGMSG.
    Signal signal;
    bool operator==(const SendVoiceSignal&) const = default;
  };
  struct Quit {
    std::optional<std::string> reason;
    bool operator==(const Quit&) const = default;
  };
  struct SendRawLine {
    // Must parse as a whole IRC line. It is refused if it does not parse, or if any part holds CR,
    // LF or NUL (only NUL in tag values).
    std::string line;
    bool operator==(const SendRawLine&) const = default;
  };

  using Value = std::variant<Join, Part, SendMessage, SendNotice, SendAction, SetNick, SetTopic, SetAway, SetTyping,
                             AddReaction, RemoveReaction, RedactMessage, MarkRead, FetchHistory, SetMetadata,
                             SubscribeMetadata, Whois, RenameChannel, CreateInviteLink, ListInviteLinks,
                             DeleteInviteLink, RedeemInviteCode, GenerateToken, WatchNicks, UnwatchNicks,
                             SendVoiceSignal, Quit, SendRawLine>;
  Value value;

  bool operator==(const Command&) const = default;
};

// Derived from the variant, so the tag table's length follows the alternatives; its initializer
// still has to be extended by hand.
inline constexpr std::size_t kCommandVariantCount = std::variant_size_v<Command::Value>;

// The tags (JSON `type` values and Python method names), indexed by variant.
inline constexpr std::array<std::string_view, kCommandVariantCount> kCommandTypeNames{
    "join",           "part",           "send_message",       "send_notice",       "send_action",
    "set_nick",       "set_topic",      "set_away",           "set_typing",        "add_reaction",
    "remove_reaction", "redact_message", "mark_read",          "fetch_history",     "set_metadata",
    "subscribe_metadata", "whois",      "rename_channel",     "create_invite_link", "list_invite_links",
    "delete_invite_link", "redeem_invite_code", "generate_token", "watch_nicks",   "unwatch_nicks",
    "send_voice_signal", "quit",        "send_raw_line"};

// For example, a Command holding Quit has index 26, which gives "quit".
inline std::string_view command_type_name(const Command& c) { return kCommandTypeNames[c.value.index()]; }

}  // namespace plovik
