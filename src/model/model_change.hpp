/*
 * Describes, as one closed sum type, each kind of change a handler reports after updating the
 * model, so a listener can tell what to refresh without comparing model states. Each alternative
 * carries only the names or key needed to find what changed, such as a channel, a target and
 * msgid, or a from and to pair, not the new state itself. Defaulted equality on every alternative
 * and on the wrapper lets whole changes be compared. kModelChangeNames maps each alternative's
 * variant index to its JSON type name, so the two orders must stay aligned.
 */
#pragma once
// One change the reducer made to the model. Channels and targets are named as
// the message gave them, not folded, unless the producer says otherwise.

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "model/message_log.hpp"

namespace plovik {

struct ModelChange {
  struct MessageAdded {
    std::string target;
    MessageKey key;
    bool operator==(const MessageAdded&) const = default;
  };
  struct ChannelJoined {
    std::string channel;
    bool operator==(const ChannelJoined&) const = default;
  };
  struct ChannelParted {
    std::string channel;
    bool operator==(const ChannelParted&) const = default;
  };
  struct ChannelMembersChanged {
    std::string channel;
    bool operator==(const ChannelMembersChanged&) const = default;
  };
  struct ChannelTopicChanged {
    std::string channel;
    bool operator==(const ChannelTopicChanged&) const = default;
  };
  struct NickChanged {
    std::string from;
    std::string to;
    bool operator==(const NickChanged&) const = default;
  };
  struct ChannelModesChanged {
    std::string channel;
    bool operator==(const ChannelModesChanged&) const = default;
  };
  struct ReadMarkerMoved {
    std::string target;
    bool operator==(const ReadMarkerMoved&) const = default;
  };
  struct MessageReacted {
    std::string target;
    std::string msgid;
    bool operator==(const MessageReacted&) const = default;
  };
  // When a peer's private redaction names us, the reducer reports the peer's nick here, not ours.
  struct MessageRedacted {
    std::string target;
    std::string msgid;
    bool operator==(const MessageRedacted&) const = default;
  };
  // When the message's target was `*`, the reducer reports our own nick here instead.
  struct MetadataChanged {
    std::string target;
    std::string key;
    bool operator==(const MetadataChanged&) const = default;
  };
  struct WhoisReceived {
    std::string nick;
    bool operator==(const WhoisReceived&) const = default;
  };
  struct ChannelRenamed {
    std::string from;
    std::string to;
    bool operator==(const ChannelRenamed&) const = default;
  };

  // The variant index is the change's number, 0 to 12.
  using Value = std::variant<MessageAdded, ChannelJoined, ChannelParted, ChannelMembersChanged, ChannelTopicChanged,
                             NickChanged, ChannelModesChanged, ReadMarkerMoved, MessageReacted, MessageRedacted,
                             MetadataChanged, WhoisReceived, ChannelRenamed>;
  Value value;
  bool operator==(const ModelChange&) const = default;
};

// The name table is sized from the variant, so it has exactly one slot per alternative, and a name
// list longer than the variant does not compile.
inline constexpr std::size_t kModelChangeVariantCount = std::variant_size_v<ModelChange::Value>;

// The `type` names of the JSON form, indexed by variant.
inline constexpr std::array<std::string_view, kModelChangeVariantCount> kModelChangeNames{
    "message_added",  "channel_joined",        "channel_parted",   "channel_members_changed", "channel_topic_changed",
    "nick_changed",   "channel_modes_changed", "read_marker_moved", "message_reacted",        "message_redacted",
    "metadata_changed", "whois_received",      "channel_renamed"};

// Looks the name up by variant index; for example, a NickChanged value has index 5 and yields
// "nick_changed".
inline std::string_view model_change_name(const ModelChange& change) {
  return kModelChangeNames[change.value.index()];
}

}  // namespace plovik
