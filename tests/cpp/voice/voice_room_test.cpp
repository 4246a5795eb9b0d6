/*
 * Tests how voice signalling frames build per-room participant state. apply_voice_signal folds one
 * Signal into a VoiceRoom whose participants are keyed by casefolded nick. receive_voice_signal
 * finds or creates the room for a target in a VoiceRooms map, and rekey_voice_room moves a room to
 * a new key. The helpers below build Presence and Joined frames and look participants up by folded
 * nick. The cases cover role ranking, which switch each presence state touches, which frames
 * create members, and the caps on rooms and participants.
 */
#include "voice/voice_room.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plovik {
namespace {

// Every test folds with RFC 1459 rules, so "[" and "{" name the same nick, as the bracket case in
// JoinedRanksEachListedMember relies on.
constexpr Casemapping kCm = Casemapping::Rfc1459;

// Kind and role default to empty, so a case passes only the fields it tests.
Signal presence(std::string member, PresenceState state, std::optional<MediaKind> kind = {},
                std::optional<VoiceRole> role = {}) {
  return Signal{Signal::Presence{std::move(member), state, kind, role}};
}

// Mode is always Stream with a single track hint. Streamers and TURN credentials stay empty unless
// given, and JoinedReplacesTurnAndKeepsUnlistedMembers relies on that to clear room.turn.
Signal joined(std::vector<std::string> members, std::optional<VoiceRole> role = {},
              std::optional<std::vector<std::string>> streamers = {}, std::optional<TurnCredentials> turn = {}) {
  return Signal{Signal::Joined{std::move(members), VoiceMode::Stream, role, std::move(streamers), std::move(turn),
                               std::vector<TrackHint>{{"0", "x"}}}};
}

// Looks up by folded key, so any letter case of the nick finds the same entry. It returns null
// when the nick is absent, so a test can assert before dereferencing.
const VoiceParticipant* participant(const VoiceRoom& room, std::string_view nick) {
  auto it = room.participants.find(irc_casefold(kCm, nick));
  return it == room.participants.end() ? nullptr : &it->second;
}

// A role in the frame wins; without one, the room name decides: "#a" yields Publisher and "$a"
// yields Viewer.
TEST(VoiceRoom, PresenceJoinedRanksByFrameRoleThenRoomKind) {
  struct Case {
    const char* room;
    std::optional<VoiceRole> role;
    VoiceRole want;
  } cases[] = {
      {"#a", {}, VoiceRole::Publisher},
      {"$a", {}, VoiceRole::Viewer},
      {"#a", VoiceRole::Viewer, VoiceRole::Viewer},
      {"$a", VoiceRole::Publisher, VoiceRole::Publisher},
  };
  for (const auto& c : cases) {
    VoiceRoom room = make_voice_room(c.room);
    apply_voice_signal(room, "me", presence("Bob", PresenceState::Joined, {}, c.role), kCm);
    const VoiceParticipant* bob = participant(room, "bob");
    ASSERT_NE(bob, nullptr) << c.room;
    // The stored nick keeps the case it arrived in, while the map key is folded.
    EXPECT_EQ(bob->nick, "Bob");
    EXPECT_EQ(bob->role, c.want) << c.room;
  }
}

// Trace: the Role frame creates "bob" as Viewer, and the Mic On sent as "BOB" reaches the same
// entry. Joined then ranks him again by the "#a" default (Publisher) but keeps the mic switch and
// the nick first stored.
TEST(VoiceRoom, PresenceJoinedOnExistingParticipantSetsRoleAgainAndKeepsSwitches) {
  VoiceRoom room = make_voice_room("#a");
  apply_voice_signal(room, "me", Signal{Signal::Role{"bob", VoiceRole::Viewer}}, kCm);
  apply_voice_signal(room, "me", presence("BOB", PresenceState::On, MediaKind::Mic), kCm);
  apply_voice_signal(room, "me", presence("Bob", PresenceState::Joined), kCm);
  ASSERT_EQ(room.participants.size(), 1u);
  const VoiceParticipant* bob = participant(room, "bob");
  EXPECT_EQ(bob->nick, "bob");
  EXPECT_EQ(bob->role, VoiceRole::Publisher);
  EXPECT_EQ(bob->mic, SwitchState::On);
}

// Each On/Off frame flips only the switch named by its kind. Speaking/Silent and DeafOn/DeafOff
// have their own switches.
TEST(VoiceRoom, PresenceStatesChangeOnlyTheirSwitchOfExistingParticipants) {
  VoiceRoom room = make_voice_room("#a");
  apply_voice_signal(room, "me", presence("n", PresenceState::Joined), kCm);

  apply_voice_signal(room, "me", presence("N", PresenceState::On, MediaKind::Video), kCm);
  apply_voice_signal(room, "me", presence("n", PresenceState::On, MediaKind::Screen), kCm);
  apply_voice_signal(room, "me", presence("n", PresenceState::On, MediaKind::Hand), kCm);
  apply_voice_signal(room, "me", presence("n", PresenceState::Off, MediaKind::Screen), kCm);
  apply_voice_signal(room, "me", presence("n", PresenceState::On), kCm);  // no kind: nothing
  apply_voice_signal(room, "me", presence("n", PresenceState::Speaking), kCm);
  apply_voice_signal(room, "me", presence("n", PresenceState::DeafOn), kCm);
  // Expected after the trace: video and hand on, screen turned on then off, mic never sent,
  // speaking and deaf on.
  VoiceParticipant want{"n", VoiceRole::Publisher, SwitchState::Off, SwitchState::On, SwitchState::Off,
                        SwitchState::On, SwitchState::On, SwitchState::On};
  EXPECT_EQ(*participant(room, "n"), want);

  apply_voice_signal(room, "me", presence("n", PresenceState::Silent), kCm);
  apply_voice_signal(room, "me", presence("n", PresenceState::DeafOff), kCm);
  want.speaking = SwitchState::Off;
  want.deaf = SwitchState::Off;
  EXPECT_EQ(*participant(room, "n"), want);

  // Unknown members are never created by these states.
  for (PresenceState s : {PresenceState::Left, PresenceState::On, PresenceState::Off, PresenceState::Speaking,
                          PresenceState::Silent, PresenceState::DeafOn, PresenceState::DeafOff}) {
    // Every state except Joined is tried for an unknown nick, including Left, and none of them
    // adds an entry.
    apply_voice_signal(room, "me", presence("ghost", s, MediaKind::Mic), kCm);
  }
  EXPECT_EQ(room.participants.size(), 1u);

  // Left removes the member even when sent in a different letter case.
  apply_voice_signal(room, "me", presence("N", PresenceState::Left), kCm);
  EXPECT_TRUE(room.participants.empty());
}

// Only Presence, Role and Joined frames change a room. The sender "n" is a participant here, and
// even its own Mic or Deaf frames leave the room as it was.
TEST(VoiceRoom, OtherFramesChangeNothing) {
  VoiceRoom room = make_voice_room("#a");
  apply_voice_signal(room, "me", presence("n", PresenceState::Joined), kCm);
  // A full copy of the room is kept so the whole room can be compared by equality afterwards.
  const VoiceRoom before = room;
  const Signal others[] = {{Signal::Join{"#a"}},       {Signal::Leave{"#a"}},           {Signal::Mic{SwitchState::On}},
                           {Signal::Deaf{SwitchState::On}}, {Signal::Speaking{}},        {Signal::React{"n", "x"}},
                           {Signal::Promote{"n"}},     {Signal::Demote{"n"}},           {Signal::Error{"e"}},
                           {Signal::Ice{"c", {}, {}}}, {Signal::Offer{"s", {}, {}}}};
  for (const auto& s : others) apply_voice_signal(room, "n", s, kCm);
  EXPECT_EQ(room, before);
}

// In a "$" room a Role frame can make a Publisher. A second frame in another case updates the role
// but keeps the first nick, "Zed".
TEST(VoiceRoom, RoleFrameCreatesOrUpdatesTheParticipant) {
  VoiceRoom room = make_voice_room("$a");
  apply_voice_signal(room, "me", Signal{Signal::Role{"Zed", VoiceRole::Publisher}}, kCm);
  apply_voice_signal(room, "me", Signal{Signal::Role{"zed", VoiceRole::Viewer}}, kCm);
  ASSERT_EQ(room.participants.size(), 1u);
  EXPECT_EQ(participant(room, "ZED")->nick, "Zed");
  EXPECT_EQ(participant(room, "ZED")->role, VoiceRole::Viewer);
}

// Only the receiving user's entry takes the frame's role. In a "#" room everyone else is a
// Publisher. In a "$" room only the folded streamers are Publishers, and the rest are Viewers.
TEST(VoiceRoom, JoinedRanksEachListedMember) {
  struct Case {
    const char* name;
    const char* room;
    Signal frame;
    std::vector<std::pair<std::string, VoiceRole>> want;
  } cases[] = {
      {"plain room ignores streamers", "#a", joined({"Me", "a", "b"}, {}, std::vector<std::string>{"a"}),
       {{"a", VoiceRole::Publisher}, {"b", VoiceRole::Publisher}, {"me", VoiceRole::Publisher}}},
      {"our role in another case", "#a", joined({"ME", "a"}, VoiceRole::Viewer),
       {{"a", VoiceRole::Publisher}, {"me", VoiceRole::Viewer}}},
      {"streamer room by streamers", "$a", joined({"me", "a", "b"}, {}, std::vector<std::string>{"A"}),
       {{"a", VoiceRole::Publisher}, {"b", VoiceRole::Viewer}, {"me", VoiceRole::Viewer}}},
      {"streamer room, our role wins", "$a", joined({"me", "a"}, VoiceRole::Publisher, std::vector<std::string>{}),
       {{"a", VoiceRole::Viewer}, {"me", VoiceRole::Publisher}}},
      {"rfc1459 folds brackets", "$a", joined({"me", "x[1]"}, {}, std::vector<std::string>{"X{1}"}),
       {{"me", VoiceRole::Viewer}, {"x{1}", VoiceRole::Publisher}}},
  };
  for (const auto& c : cases) {
    VoiceRoom room = make_voice_room(c.room);
    apply_voice_signal(room, "me", c.frame, kCm);
    ASSERT_EQ(room.participants.size(), c.want.size()) << c.name;
    // The expected keys are already folded, so they are looked up directly in the map.
    for (const auto& [key, role] : c.want) {
      ASSERT_TRUE(room.participants.contains(key)) << c.name << " " << key;
      EXPECT_EQ(room.participants.at(key).role, role) << c.name << " " << key;
    }
  }
}

// "old" is not listed in either Joined frame yet stays. The turn value follows the latest Joined
// frame, so a frame without credentials resets it to nullopt.
TEST(VoiceRoom, JoinedReplacesTurnAndKeepsUnlistedMembers) {
  VoiceRoom room = make_voice_room("#a");
  apply_voice_signal(room, "me", Signal{Signal::Role{"old", VoiceRole::Viewer}}, kCm);
  const TurnCredentials turn{{"turn:x"}, "u", "p"};
  apply_voice_signal(room, "me", joined({"a"}, {}, {}, turn), kCm);
  EXPECT_EQ(room.turn, turn);
  EXPECT_EQ(participant(room, "old")->role, VoiceRole::Viewer);
  apply_voice_signal(room, "me", joined({"a"}), kCm);
  EXPECT_EQ(room.turn, std::nullopt);
  // The two participants are "old" and "a".
  EXPECT_EQ(room.participants.size(), 2u);
}

// Rooms are keyed by folded target, and the display name is taken from the first frame.
// viewer_default is set for "$" targets.
TEST(VoiceRooms, OneRoomPerFoldedTargetNamedAsFirstReceived) {
  VoiceRooms rooms;
  receive_voice_signal(rooms, "#Chan", "me", presence("a", PresenceState::Joined), kCm);
  receive_voice_signal(rooms, "#CHAN", "me", presence("b", PresenceState::Joined), kCm);
  receive_voice_signal(rooms, "$Show", "me", Signal{Signal::Speaking{}}, kCm);  // creates an empty room
  ASSERT_EQ(rooms.size(), 2u);
  const VoiceRoom& chan = rooms.at("#chan");
  EXPECT_EQ(chan.name, "#Chan");
  EXPECT_FALSE(chan.viewer_default);
  // "#CHAN" landed in the same room as "#Chan", so it holds both "a" and "b".
  EXPECT_EQ(chan.participants.size(), 2u);
  EXPECT_TRUE(rooms.at("$show").viewer_default);
  EXPECT_TRUE(rooms.at("$show").participants.empty());
}

// The source and destination are found by folded name. The room already under "#new", which holds
// "b", is dropped, and the moved room keeps its name and viewer_default.
TEST(VoiceRooms, RekeyMovesTheRoomAndDiscardsOneUnderTheNewName) {
  VoiceRooms rooms;
  receive_voice_signal(rooms, "$Old", "me", presence("a", PresenceState::Joined), kCm);
  receive_voice_signal(rooms, "#new", "me", presence("b", PresenceState::Joined), kCm);
  rekey_voice_room(rooms, "$OLD", "#New", kCm);
  ASSERT_EQ(rooms.size(), 1u);
  const VoiceRoom& moved = rooms.at("#new");
  EXPECT_EQ(moved.name, "$Old");
  EXPECT_TRUE(moved.viewer_default);
  EXPECT_TRUE(moved.participants.contains("a"));

  rekey_voice_room(rooms, "#NEW", "#new", kCm);  // letter case only: kept
  EXPECT_EQ(rooms.size(), 1u);
  EXPECT_TRUE(rooms.contains("#new"));

  rekey_voice_room(rooms, "#missing", "#new", kCm);  // no room: nothing moves or goes
  EXPECT_EQ(rooms.at("#new").name, "$Old");
}

// After kMaxVoiceRooms empty rooms exist, a frame for a new target is dropped with its room, and
// voice_room_entry returns null for that target.
TEST(VoiceRooms, RoomsAndParticipantsAreBounded) {
  VoiceRooms rooms;
  for (std::size_t i = 0; i < kMaxVoiceRooms; ++i) {
    receive_voice_signal(rooms, "#r" + std::to_string(i), "me", Signal{Signal::Speaking{}}, kCm);
  }
  receive_voice_signal(rooms, "#over", "me", presence("a", PresenceState::Joined), kCm);
  EXPECT_EQ(rooms.size(), kMaxVoiceRooms);
  EXPECT_FALSE(rooms.contains("#over"));
  EXPECT_EQ(voice_room_entry(rooms, "#over", kCm), nullptr);
  // Existing rooms still take frames.
  receive_voice_signal(rooms, "#R0", "me", presence("a", PresenceState::Joined), kCm);
  EXPECT_EQ(rooms.at("#r0").participants.size(), 1u);

  VoiceRoom room = make_voice_room("#a");
  std::vector<std::string> members;
  // Five members past the cap are sent in one Joined frame, so the excess is cut off.
  for (std::size_t i = 0; i < kMaxVoiceParticipants + 5; ++i) members.push_back("n" + std::to_string(i));
  apply_voice_signal(room, "me", joined(members), kCm);
  EXPECT_EQ(room.participants.size(), kMaxVoiceParticipants);
  // Once full, neither a Presence Joined nor a Role frame can add a new nick.
  apply_voice_signal(room, "me", presence("late", PresenceState::Joined), kCm);
  apply_voice_signal(room, "me", Signal{Signal::Role{"late2", VoiceRole::Viewer}}, kCm);
  EXPECT_EQ(room.participants.size(), kMaxVoiceParticipants);
  // Known participants still change; a departure makes room again.
  apply_voice_signal(room, "me", Signal{Signal::Role{"n0", VoiceRole::Viewer}}, kCm);
  EXPECT_EQ(participant(room, "n0")->role, VoiceRole::Viewer);
  // Removing "n0" frees one slot, which "late" then fills.
  apply_voice_signal(room, "me", presence("n0", PresenceState::Left), kCm);
  apply_voice_signal(room, "me", presence("late", PresenceState::Joined), kCm);
  EXPECT_NE(participant(room, "late"), nullptr);
}

}  // namespace
}  // namespace plovik
