/*
 * Declares one voice signalling frame as Signal, a variant over nineteen frame structs, along with
 * the enumerations its fields use. Each enumeration has a host-name table and a wire-name table,
 * indexed by the enumerator's value. host_name and wire_name look a value up, and enum_from_name
 * goes the other way by exact match. kSignalTypeNames gives each frame its type string by variant
 * index, so the order of alternatives, that table and any code that switches on the index must
 * change together.
 */
#pragma once

// One voice signalling frame and its parts. The frame travels in two
// encodings: the compact wire JSON inside the "+quillon/rtc" client tag
// (signal_wire.hpp) and the host JSON (interchange/signal_json.hpp). Both use
// the type and field names declared here; a few enumeration values are
// spelled differently in each, so every enumeration has a host and a wire
// name.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plovik {

// Each enumerator's value is its index into the name tables below, so reordering enumerators
// reorders their names too.
enum class VoiceRole : std::uint8_t { Publisher, Viewer };
enum class VoiceMode : std::uint8_t { Publish, Stream };
enum class MediaKind : std::uint8_t { Mic, Video, Screen, Hand };
enum class PresenceState : std::uint8_t { Joined, Left, On, Off, Speaking, Silent, DeafOn, DeafOff };
enum class SwitchState : std::uint8_t { On, Off };

// Names indexed by the enumeration value.
inline constexpr std::array<std::string_view, 2> kVoiceRoleHostNames{"publisher", "viewer"};
// Publisher is spelled "streamer" on the wire and "publisher" for the host. Viewer is the same in
// both.
inline constexpr std::array<std::string_view, 2> kVoiceRoleWireNames{"streamer", "viewer"};
inline constexpr std::array<std::string_view, 2> kVoiceModeHostNames{"publish", "stream"};
// Publish is "voice" on the wire and "publish" for the host.
inline constexpr std::array<std::string_view, 2> kVoiceModeWireNames{"voice", "stream"};
// MediaKind and SwitchState each have one table, which both host_name and wire_name use.
inline constexpr std::array<std::string_view, 4> kMediaKindNames{"mic", "video", "screen", "hand"};
inline constexpr std::array<std::string_view, 8> kPresenceStateHostNames{
    "joined", "left", "on", "off", "speaking", "silent", "deaf_on", "deaf_off"};
// Only DeafOn and DeafOff differ between the two tables: an underscore for the host, a hyphen on
// the wire.
inline constexpr std::array<std::string_view, 8> kPresenceStateWireNames{
    "joined", "left", "on", "off", "speaking", "silent", "deaf-on", "deaf-off"};
inline constexpr std::array<std::string_view, 2> kSwitchStateNames{"on", "off"};

// The value must be one of the declared enumerators, because the cast indexes the table directly.
inline std::string_view host_name(VoiceRole v) { return kVoiceRoleHostNames[static_cast<std::size_t>(v)]; }
inline std::string_view wire_name(VoiceRole v) { return kVoiceRoleWireNames[static_cast<std::size_t>(v)]; }
inline std::string_view host_name(VoiceMode v) { return kVoiceModeHostNames[static_cast<std::size_t>(v)]; }
inline std::string_view wire_name(VoiceMode v) { return kVoiceModeWireNames[static_cast<std::size_t>(v)]; }
inline std::string_view host_name(MediaKind v) { return kMediaKindNames[static_cast<std::size_t>(v)]; }
inline std::string_view wire_name(MediaKind v) { return kMediaKindNames[static_cast<std::size_t>(v)]; }
inline std::string_view host_name(PresenceState v) { return kPresenceStateHostNames[static_cast<std::size_t>(v)]; }
inline std::string_view wire_name(PresenceState v) { return kPresenceStateWireNames[static_cast<std::size_t>(v)]; }
inline std::string_view host_name(SwitchState v) { return kSwitchStateNames[static_cast<std::size_t>(v)]; }
inline std::string_view wire_name(SwitchState v) { return kSwitchStateNames[static_cast<std::size_t>(v)]; }

// The value whose name (from `names`, indexed by value) equals `name` exactly.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  // A linear, case-sensitive scan that returns the first match. For example, "streamer" against
  // kVoiceRoleWireNames gives Publisher at i = 0, while "publisher" against the same table gives
  // nullopt.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// One media track hint, pairing a mid string with a member. Defaulted equality compares both
// fields.
struct TrackHint {
  std::string mid;
  std::string member;
  bool operator==(const TrackHint&) const = default;
};

// One or more URLs plus a single username and password. Equality compares all three, including the
// order of the URLs.
struct TurnCredentials {
  std::vector<std::string> urls;
  std::string username;
  std::string password;
  bool operator==(const TurnCredentials&) const = default;
};

// Chunk header of an offer or answer; carried, never acted on.
struct ChunkMeta {
  std::string id;
  std::uint32_t seq = 0;
  std::uint32_t total = 0;
  bool operator==(const ChunkMeta&) const = default;
};

// Default construction holds the first alternative, a Join with an empty channel. Equality
// compares the alternative first and then its fields.
struct Signal {
  struct Join {
    std::string channel;
    bool operator==(const Join&) const = default;
  };
  struct Leave {
    std::string channel;
    bool operator==(const Leave&) const = default;
  };
  // members is the only required field of a Joined frame. Every other field may be absent.
  struct Joined {
    std::vector<std::string> members;
    std::optional<VoiceMode> mode;
    std::optional<VoiceRole> role;
    std::optional<std::vector<std::string>> streamers;
    std::optional<TurnCredentials> turn;
    std::optional<std::vector<TrackHint>> tracks;
    bool operator==(const Joined&) const = default;
  };
  struct Offer {
    std::string sdp;
    std::optional<std::vector<TrackHint>> tracks;
    std::optional<ChunkMeta> chunk;
    bool operator==(const Offer&) const = default;
  };
  struct Answer {
    std::string sdp;
    std::optional<ChunkMeta> chunk;
    bool operator==(const Answer&) const = default;
  };
  // cand is required, while mid and mlineidx are optional.
  struct Ice {
    std::string cand;
    std::optional<std::string> mid;
    std::optional<std::uint32_t> mlineidx;
    bool operator==(const Ice&) const = default;
  };
  // Defaults to state Joined. kind and role are optional.
  struct Presence {
    std::string member;
    PresenceState state = PresenceState::Joined;
    std::optional<MediaKind> kind;
    std::optional<VoiceRole> role;
    bool operator==(const Presence&) const = default;
  };
  // Mic, Video, Screen, Hand and Deaf each hold only an on/off state, which defaults to Off.
  struct Mic {
    SwitchState state = SwitchState::Off;
    bool operator==(const Mic&) const = default;
  };
  struct Video {
    SwitchState state = SwitchState::Off;
    bool operator==(const Video&) const = default;
  };
  struct Screen {
    SwitchState state = SwitchState::Off;
    bool operator==(const Screen&) const = default;
  };
  struct Hand {
    SwitchState state = SwitchState::Off;
    bool operator==(const Hand&) const = default;
  };
  struct Deaf {
    SwitchState state = SwitchState::Off;
    bool operator==(const Deaf&) const = default;
  };
  // Speaking and Silent carry no fields, so any two values of the same one compare equal.
  struct Speaking {
    bool operator==(const Speaking&) const = default;
  };
  struct Silent {
    bool operator==(const Silent&) const = default;
  };
  // emoji is required, and member may be absent.
  struct React {
    std::optional<std::string> member;
    std::string emoji;
    bool operator==(const React&) const = default;
  };
  struct Promote {
    std::string target;
    bool operator==(const Promote&) const = default;
  };
  struct Demote {
    std::string target;
    bool operator==(const Demote&) const = default;
  };
  // Defaults to role Viewer.
  struct Role {
    std::string member;
    VoiceRole role = VoiceRole::Viewer;
    bool operator==(const Role&) const = default;
  };
  // Every field of an Error frame is optional, so an error frame may carry no text.
  struct Error {
    std::optional<std::string> error;
    bool operator==(const Error&) const = default;
  };

  // The variant index is the frame's number (0 "join" to 18 "error").
  using Value = std::variant<Join, Leave, Joined, Offer, Answer, Ice, Presence, Mic, Video, Screen, Hand, Deaf,
                             Speaking, Silent, React, Promote, Demote, Role, Error>;
  Value value;

  bool operator==(const Signal&) const = default;
};

// This is 19, one more than the highest index.
inline constexpr std::size_t kSignalVariantCount = std::variant_size_v<Signal::Value>;

// The `type` names, indexed by variant number.
inline constexpr std::array<std::string_view, kSignalVariantCount> kSignalTypeNames{
    "join", "leave",    "joined", "offer",  "answer",  "ice",    "presence", "mic",  "video", "screen",
    "hand", "deaf",     "speaking", "silent", "react", "promote", "demote",  "role", "error"};

// For example, a Signal holding an Ice frame has index 5 and gives "ice".
inline std::string_view signal_type_name(const Signal& s) { return kSignalTypeNames[s.value.index()]; }

}  // namespace plovik
