/*
 * Keeps per-channel voice room state up to date from decoded voice frames. receive_voice_signal
 * finds or creates the room for a frame's target through voice_room_entry, then apply_voice_signal
 * dispatches on the frame's variant: a role frame sets one participant's role, a presence frame
 * goes through apply_presence and a joined frame through apply_joined. Rooms and participants are
 * both keyed by the casefolded name, so every lookup must fold with the same casemapping that made
 * the key. Creation stops at kMaxVoiceRooms and kMaxVoiceParticipants; past a bound the create
 * helpers return null and the frame stores nothing new.
 */
#include "voice/voice_room.hpp"

#include <utility>

namespace plovik {

namespace {

// Turns a boolean into the two-state switch that every media, speaking and deafness flag uses.
SwitchState switch_of(bool on) { return on ? SwitchState::On : SwitchState::Off; }

// Lookup only, unlike voice_participant_entry: used where a frame may change an existing
// participant but must not add one. Null when the folded nick is absent.
VoiceParticipant* find_participant(VoiceRoom& room, std::string_view nick, Casemapping cm) {
  auto it = room.participants.find(irc_casefold(cm, nick));
  return it == room.participants.end() ? nullptr : &it->second;
}

// Joined creates the participant, within the room bound, and sets its role; Left removes it; every
// other state only changes a flag on a participant already present and is ignored otherwise.
void apply_presence(VoiceRoom& room, const Signal::Presence& p, Casemapping cm) {
  switch (p.state) {
    case PresenceState::Joined: {
      VoiceParticipant* who = voice_participant_entry(room, p.member, cm);
      if (who == nullptr) return;
      // A role in the frame wins; otherwise the room default applies, so a joiner without a role
      // becomes a Viewer in a room named "$r" and a Publisher in one named "#r".
      if (p.role) {
        who->role = *p.role;
      } else {
        who->role = room.viewer_default ? VoiceRole::Viewer : VoiceRole::Publisher;
      }
      return;
    }
    case PresenceState::Left:
      // Erasing an absent key does nothing, so a Left for an unknown member changes nothing.
      room.participants.erase(irc_casefold(cm, p.member));
      return;
    case PresenceState::On:
    case PresenceState::Off: {
      VoiceParticipant* who = find_participant(room, p.member, cm);
      // On and Off need a media kind; a frame without one, or for an unknown member, is ignored.
      if (who == nullptr || !p.kind) return;
      const SwitchState to = switch_of(p.state == PresenceState::On);
      switch (*p.kind) {
        case MediaKind::Mic: who->mic = to; break;
        case MediaKind::Video: who->video = to; break;
        case MediaKind::Screen: who->screen = to; break;
        case MediaKind::Hand: who->hand = to; break;
      }
      return;
    }
    case PresenceState::Speaking:
    case PresenceState::Silent:
      if (VoiceParticipant* who = find_participant(room, p.member, cm)) {
        who->speaking = switch_of(p.state == PresenceState::Speaking);
      }
      return;
    case PresenceState::DeafOn:
    case PresenceState::DeafOff:
      if (VoiceParticipant* who = find_participant(room, p.member, cm)) {
        who->deaf = switch_of(p.state == PresenceState::DeafOn);
      }
      return;
  }
}

// The frame's own role is used only for our own nick, compared under the casemapping. Everyone
// else publishes unless the room defaults to viewers, and then only members listed in streamers
// publish. Example: in "$r" with streamers ["Bob"], member "bob" finds "Bob" equal under
// casemapping and gets Publisher, while "carl" gets Viewer.
VoiceRole joined_role(const VoiceRoom& room, const Signal::Joined& j, std::string_view member,
                      std::string_view our_nick, Casemapping cm) {
  if (j.role && irc_eq(cm, member, our_nick)) return *j.role;
  if (!room.viewer_default) return VoiceRole::Publisher;
  if (j.streamers) {
    for (const std::string& s : *j.streamers) {
      if (irc_eq(cm, member, s)) return VoiceRole::Publisher;
    }
  }
  return VoiceRole::Viewer;
}

void apply_joined(VoiceRoom& room, std::string_view our_nick, const Signal::Joined& j, Casemapping cm) {
  // The frame's TURN credentials overwrite the room's.
  room.turn = j.turn;
  // Only listed members get a role; participants already held but not listed keep their entries
  // and roles.
  for (const std::string& m : j.members) {
    VoiceParticipant* who = voice_participant_entry(room, m, cm);
    // The room is full: this member is skipped and the rest of the list is still tried.
    if (who == nullptr) continue;
    who->role = joined_role(room, j, m, our_nick, cm);
  }
}

}  // namespace

VoiceRoom make_voice_room(std::string_view name) {
  VoiceRoom room;
  room.name = std::string(name);
  // Only the first character decides; an empty name leaves viewer_default false.
  room.viewer_default = !name.empty() && name.front() == '$';
  return room;
}

// The key is folded but the stored nick keeps the case it had when first seen. The bound is
// checked only when creating, so a full room still updates the members it holds.
VoiceParticipant* voice_participant_entry(VoiceRoom& room, std::string_view nick, Casemapping cm) {
  std::string key = irc_casefold(cm, nick);
  auto it = room.participants.find(key);
  if (it != room.participants.end()) return &it->second;
  if (room.participants.size() >= kMaxVoiceParticipants) return nullptr;
  VoiceParticipant fresh;
  fresh.nick = std::string(nick);
  // The pointer comes from a std::map node, so it stays valid until that entry is erased.
  return &room.participants.emplace(std::move(key), std::move(fresh)).first->second;
}

// A frame of any other variant changes nothing.
void apply_voice_signal(VoiceRoom& room, std::string_view our_nick, const Signal& signal, Casemapping cm) {
  if (const auto* role = std::get_if<Signal::Role>(&signal.value)) {
    if (VoiceParticipant* who = voice_participant_entry(room, role->member, cm)) who->role = role->role;
  } else if (const auto* presence = std::get_if<Signal::Presence>(&signal.value)) {
    apply_presence(room, *presence, cm);
  } else if (const auto* joined = std::get_if<Signal::Joined>(&signal.value)) {
    apply_joined(room, our_nick, *joined, cm);
  }
}

// The same find-or-create rule as participants: existing rooms are always found, and a new one is
// refused once the map holds kMaxVoiceRooms.
VoiceRoom* voice_room_entry(VoiceRooms& rooms, std::string_view target, Casemapping cm) {
  std::string key = irc_casefold(cm, target);
  auto it = rooms.find(key);
  if (it != rooms.end()) return &it->second;
  if (rooms.size() >= kMaxVoiceRooms) return nullptr;
  return &rooms.emplace(std::move(key), make_voice_room(target)).first->second;
}

void receive_voice_signal(VoiceRooms& rooms, std::string_view target, std::string_view our_nick,
                          const Signal& signal, Casemapping cm) {
  // When no room can be had, the frame is dropped without effect.
  if (VoiceRoom* room = voice_room_entry(rooms, target, cm)) apply_voice_signal(*room, our_nick, signal, cm);
}

void rekey_voice_room(VoiceRooms& rooms, std::string_view old_name, std::string_view new_name, Casemapping cm) {
  // When no room is held under the old name there is nothing to move. The room's name and
  // viewer_default are not touched by a rename.
  auto node = rooms.extract(irc_casefold(cm, old_name));
  if (node.empty()) return;
  // Taken out first, so a rename that only changes letter case keeps the room.
  node.key() = irc_casefold(cm, new_name);
  // A node handle inserted over an existing key is not inserted and is destroyed, losing the moved
  // room, so any room under the new key is dropped first.
  rooms.erase(node.key());
  rooms.insert(std::move(node));
}

}  // namespace plovik
