#pragma once

// Per-channel voice rooms and the participants that received frames announce.
// Pure functions over the room map: the engine owns the map, decodes frames,
// and reports them; nothing here reports anything to the host.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/casemapping.hpp"
#include "voice/signal.hpp"

namespace plovik {

struct VoiceParticipant {
  std::string nick;  // as passed when the entry was created
  VoiceRole role = VoiceRole::Viewer;
  SwitchState mic = SwitchState::Off;
  SwitchState video = SwitchState::Off;
  SwitchState screen = SwitchState::Off;
  SwitchState hand = SwitchState::Off;
  SwitchState deaf = SwitchState::Off;
  SwitchState speaking = SwitchState::Off;
  bool operator==(const VoiceParticipant&) const = default;
};

struct VoiceRoom {
  std::string name;  // the target as first received; a rename keeps it
  std::optional<TurnCredentials> turn;
  std::map<std::string, VoiceParticipant> participants;  // keyed by folded nick
  bool viewer_default = false;                           // name begins with "$"
  bool operator==(const VoiceRoom&) const = default;
};

// Keyed by the folded channel name.
using VoiceRooms = std::map<std::string, VoiceRoom>;

// Any channel member can send frames, so what they can make us store is
// bounded. A frame beyond a bound is still reported; it only stores nothing new.
inline constexpr std::size_t kMaxVoiceRooms = 64;
inline constexpr std::size_t kMaxVoiceParticipants = 1024;

// A fresh room for a TAGMSG target as received.
VoiceRoom make_voice_room(std::string_view name);

// The participant under the folded nick, created with the defaults (and `nick`
// as passed) when missing; null when it is missing and the room is full.
VoiceParticipant* voice_participant_entry(VoiceRoom& room, std::string_view nick, Casemapping cm);

// Applies one received frame to a room. `our_nick` is our own nick as the
// model holds it; only a `joined` frame consults it.
void apply_voice_signal(VoiceRoom& room, std::string_view our_nick, const Signal& signal, Casemapping cm);

// The room for a frame's target, created when missing; null when it is
// missing and the map is full.
VoiceRoom* voice_room_entry(VoiceRooms& rooms, std::string_view target, Casemapping cm);

// One received frame for `target`: finds or creates its room and applies the
// frame (nothing when no room can be created).
void receive_voice_signal(VoiceRooms& rooms, std::string_view target, std::string_view our_nick,
                          const Signal& signal, Casemapping cm);

// Moves the room of a renamed channel to the new key, discarding a room
// already held there. The room keeps its `name` and `viewer_default`.
void rekey_voice_room(VoiceRooms& rooms, std::string_view old_name, std::string_view new_name, Casemapping cm);

}  // namespace plovik
