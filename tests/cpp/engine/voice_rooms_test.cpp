#include <string>
#include <vector>

#include "engine/command_executor.hpp"
#include "engine_fixture.hpp"
#include "protocol/tag_json.hpp"
#include "voice/signal_wire.hpp"

namespace plovik::test {
namespace {

using V = Event::Voice;

class VoiceTest : public EngineTest {
 protected:
  void SetUp() override { register_now(); }

  // One TAGMSG carrying `json` as its frame; no source when `source` is empty.
  void frame(std::string_view source, std::string_view target, std::string_view json) {
    std::string line = "@" + std::string(kVoiceFrameTag) + "=" + escape_tag_value(json);
    if (!source.empty()) line += " :" + std::string(source);
    line += " TAGMSG " + std::string(target);
    server(line);
  }
  void frame(std::string_view target, std::string_view json) { frame("bob!b@h", target, json); }

  // Drains the events, which must all be voice events.
  std::vector<V> voice() {
    std::vector<V> out;
    for (const Event& e : events()) out.push_back(as<V>(e));
    return out;
  }

  const VoiceRoom& room(const std::string& key) {
    static const VoiceRoom none;
    auto it = engine.voice_rooms.find(key);
    if (it == engine.voice_rooms.end()) {
      ADD_FAILURE() << "no room " << key;
      return none;
    }
    return it->second;
  }
  // Each participant of a room as "nick:role", in key order.
  std::vector<std::string> roles(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& [folded, p] : room(key).participants) {
      out.push_back(p.nick + ":" + std::string(host_name(p.role)));
    }
    return out;
  }
};

Signal join_signal(std::string channel) { return Signal{Signal::Join{std::move(channel)}}; }

TEST_F(VoiceTest, AcceptedFramesBecomeVoiceEventsWithTheirTargetAndSender) {
  frame("Bob!b@h", "#Room", R"({"type":"join","channel":"#x"})");
  frame("", "#ROOM", R"({"type":"join","channel":"#y"})");
  frame("irc.example", "#room", R"({"type":"speaking"})");
  // Our own frame echoed back is handled like any other.
  frame("ann!a@h", "#room", R"({"type":"error"})");
  EXPECT_EQ(voice(), (std::vector<V>{
                         {"#Room", join_signal("#x"), "Bob"},
                         {"#ROOM", join_signal("#y"), std::nullopt},
                         {"#room", Signal{Signal::Speaking{}}, "irc.example"},
                         {"#room", Signal{Signal::Error{}}, "ann"},
                     }));
  // One room for all three spellings, named as first received.
  ASSERT_EQ(engine.voice_rooms.size(), 1u);
  EXPECT_EQ(room("#room").name, "#Room");
  EXPECT_FALSE(room("#room").viewer_default);
  EXPECT_TRUE(room("#room").participants.empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(VoiceTest, LinesThatAreNoVoiceFrameGoOnToTheModel) {
  const char* const to_model[] = {
      "@+quillon/rtc :bob!b@h TAGMSG #a",                                   // tag without value
      "@+quillon/rtc= :bob!b@h TAGMSG #a",                                  // an empty value is none
      "@+quillon/rtc={\"type\":\"speaking\"};+quillon/rtc :bob TAGMSG #a",  // the last occurrence counts
      "@+quillon/rtc={\"type\":\"speaking\"} :bob!b@h TAGMSG",            // no parameter
  };
  for (const char* line : to_model) {
    server(line);
    EXPECT_EQ(kinds(events()), lines({"raw_line"})) << line;
  }
  EXPECT_TRUE(engine.voice_rooms.empty());
}

TEST_F(VoiceTest, TypingRuleComesFirstButNeedsASource) {
  join("#a");
  server(R"(@+typing=active;+quillon/rtc={"type":"presence","member":"bob","state":"joined"} :bob!b@h TAGMSG #a)");
  EXPECT_EQ(kinds(events()), lines({"typing_changed"}));
  EXPECT_TRUE(engine.voice_rooms.empty());

  // Without a source the typing rule does not take it, and the frame needs none.
  server(R"(@+typing=active;+quillon/rtc={"type":"presence","member":"bob","state":"joined"} TAGMSG #a)");
  EXPECT_EQ(kinds(events()), lines({"voice"}));
  EXPECT_EQ(roles("#a"), lines({"bob:publisher"}));
}

TEST_F(VoiceTest, FramesInsideAnOpenBatchAreHandledAtOnce) {
  server(":srv BATCH +b1 chathistory #a");
  drain();
  server(R"(@batch=b1;+quillon/rtc={"type":"role","member":"bob","role":"viewer"} :bob!b@h TAGMSG #a)");
  EXPECT_EQ(kinds(events()), lines({"voice"}));
  EXPECT_EQ(roles("#a"), lines({"bob:viewer"}));
  EXPECT_TRUE(engine.open_batches.at("b1").messages.empty());
}

TEST_F(VoiceTest, RejectedFramesLeaveNoTrace) {
  const char* const rejected[] = {
      "   ", "not json", "[]", "{}", R"({"channel":"#a"})", R"({"type":"Join","channel":"#a"})",
      R"({"type":"mic"})", R"({"type":"mic","state":"maybe"})", R"({"type":"join","channel":"#a"} {})",
      R"({"type":"presence","member":"bob","state":"deaf_on"})", R"({"type":"role","member":"bob","role":"publisher"})",
      R"({"type":"joined","members":["bob",5]})", R"({"type":"ice","cand":"c","mlineidx":9223372036854775808})",
  };
  for (const char* json : rejected) {
    frame("#a", json);
    EXPECT_TRUE(events().empty()) << json;
  }
  EXPECT_TRUE(engine.voice_rooms.empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(VoiceTest, PresenceFramesMoveParticipantsThroughAScript) {
  frame("#a", R"({"type":"presence","member":"Bob","state":"joined"})");
  frame("#a", R"({"type":"presence","member":"cat","state":"joined","role":"viewer"})");
  frame("#a", R"({"type":"presence","member":"bob","state":"on","kind":"mic"})");
  frame("#a", R"({"type":"presence","member":"bob","state":"on","kind":"screen"})");
  frame("#a", R"({"type":"presence","member":"bob","state":"off","kind":"screen"})");
  frame("#a", R"({"type":"presence","member":"bob","state":"on"})");  // no kind: nothing
  frame("#a", R"({"type":"presence","member":"bob","state":"speaking"})");
  frame("#a", R"({"type":"presence","member":"bob","state":"deaf-on"})");
  // Presence for someone who is no participant creates nobody.
  frame("#a", R"({"type":"presence","member":"dan","state":"on","kind":"video"})");
  frame("#a", R"({"type":"presence","member":"dan","state":"speaking"})");
  // A role frame does create its participant.
  frame("#a", R"({"type":"role","member":"Eve","role":"viewer"})");
  frame("#a", R"({"type":"presence","member":"cat","state":"left"})");
  frame("#a", R"({"type":"presence","member":"nobody","state":"left"})");
  // Not room frames: reported, nothing stored.
  frame("#a", R"({"type":"mic","state":"on"})");
  EXPECT_EQ(voice().size(), 14u);

  EXPECT_EQ(roles("#a"), lines({"Bob:publisher", "Eve:viewer"}));
  const VoiceParticipant& bob = room("#a").participants.at("bob");
  EXPECT_EQ(bob.mic, SwitchState::On);
  EXPECT_EQ(bob.screen, SwitchState::Off);
  EXPECT_EQ(bob.video, SwitchState::Off);
  EXPECT_EQ(bob.hand, SwitchState::Off);
  EXPECT_EQ(bob.speaking, SwitchState::On);
  EXPECT_EQ(bob.deaf, SwitchState::On);

  // Joined again on an existing participant sets its role again, nothing else.
  frame("#a", R"({"type":"presence","member":"bob","state":"joined","role":"viewer"})");
  EXPECT_EQ(room("#a").participants.at("bob").role, VoiceRole::Viewer);
  EXPECT_EQ(room("#a").participants.at("bob").mic, SwitchState::On);
}

TEST_F(VoiceTest, StageRoomsMakeViewersByDefault) {
  frame("$Stage", R"({"type":"presence","member":"bob","state":"joined"})");
  frame("$Stage", R"({"type":"presence","member":"cat","state":"joined","role":"streamer"})");
  EXPECT_EQ(voice().front().channel, "$Stage");
  EXPECT_TRUE(room("$stage").viewer_default);
  EXPECT_EQ(roles("$stage"), lines({"bob:viewer", "cat:publisher"}));
}

TEST_F(VoiceTest, JoinedRanksEachListedMember) {
  // We are "ann"; the list spells us in capitals.
  const std::string joined =
      R"({"type":"joined","members":["ANN","bob","cat"],"role":"viewer","streamers":["BOB"],)"
      R"("turn":{"urls":"turn:x","username":"u","password":"p"}})";
  frame("$stage", joined);
  frame("#open", joined);
  EXPECT_EQ(voice().size(), 2u);
  EXPECT_EQ(roles("$stage"), lines({"ANN:viewer", "bob:publisher", "cat:viewer"}));
  // Without "$" everyone but us is a publisher, whatever the streamers say.
  EXPECT_EQ(roles("#open"), lines({"ANN:viewer", "bob:publisher", "cat:publisher"}));
  EXPECT_EQ(room("#open").turn, (TurnCredentials{{"turn:x"}, "u", "p"}));

  // Without a role we rank like everyone else; without turn the room's turn is
  // cleared; members it does not list stay as they were.
  frame("$stage", R"({"type":"joined","members":["ann","dan"]})");
  frame("#open", R"({"type":"joined","members":["ann"]})");
  events();
  EXPECT_EQ(roles("$stage"), lines({"ANN:viewer", "bob:publisher", "cat:viewer", "dan:viewer"}));
  EXPECT_EQ(roles("#open"), lines({"ANN:publisher", "bob:publisher", "cat:publisher"}));
  EXPECT_EQ(room("#open").turn, std::nullopt);
}

TEST_F(VoiceTest, OurRoleFollowsOurNickChange) {
  server(":ann!a@h NICK annie");
  drain();
  ASSERT_EQ(engine.model.me.nick, "annie");
  frame("#a", R"({"type":"joined","members":["annie","ann"],"role":"viewer"})");
  events();
  EXPECT_EQ(roles("#a"), lines({"ann:publisher", "annie:viewer"}));
}

TEST_F(VoiceTest, RoomsFollowChannelRenamesAndOutliveTheConnection) {
  join("#Old");
  frame("#Old", R"({"type":"role","member":"bob","role":"viewer"})");
  frame("#new", R"({"type":"role","member":"cat","role":"viewer"})");
  events();

  server(":srv RENAME #Old #New :moved");
  EXPECT_EQ(change_names(events()), lines({"channel_renamed"}));
  ASSERT_EQ(engine.voice_rooms.size(), 1u);
  EXPECT_EQ(room("#new").name, "#Old");
  EXPECT_EQ(roles("#new"), lines({"bob:viewer"}));  // the room held under #new is gone

  // A frame to the new name lands in the moved room and reports its own target.
  frame("#NEW", R"({"type":"presence","member":"cat","state":"joined"})");
  EXPECT_EQ(voice().at(0).channel, "#NEW");
  EXPECT_EQ(roles("#new"), lines({"bob:viewer", "cat:publisher"}));

  // Only the letter case changes: the room stays.
  server(":srv RENAME #New #NEW :case");
  events();
  EXPECT_EQ(roles("#new"), lines({"bob:viewer", "cat:publisher"}));

  handle_disconnected(engine);
  register_now();
  EXPECT_EQ(roles("#new"), lines({"bob:viewer", "cat:publisher"}));
  EXPECT_EQ(room("#new").name, "#Old");
}

TEST_F(VoiceTest, RoomsAndParticipantsAreBoundedButFramesAreStillReported) {
  for (std::size_t i = 0; i < kMaxVoiceRooms; ++i) {
    frame("#r" + std::to_string(i), R"({"type":"presence","member":"bob","state":"joined"})");
  }
  EXPECT_EQ(voice().size(), kMaxVoiceRooms);
  frame("#one-too-many", R"({"type":"presence","member":"bob","state":"joined"})");
  EXPECT_EQ(voice(), (std::vector<V>{{"#one-too-many",
                                      Signal{Signal::Presence{"bob", PresenceState::Joined, {}, {}}},
                                      "bob"}}));
  EXPECT_EQ(engine.voice_rooms.size(), kMaxVoiceRooms);
  EXPECT_FALSE(engine.voice_rooms.contains("#one-too-many"));
  // Rooms already held still take frames.
  frame("#r0", R"({"type":"role","member":"cat","role":"viewer"})");
  EXPECT_EQ(roles("#r0"), lines({"bob:publisher", "cat:viewer"}));

  // One joined frame listing more members than a room may hold.
  std::string members;
  for (std::size_t i = 0; i <= kMaxVoiceParticipants; ++i) {
    members += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\"";
  }
  frame("#r1", R"({"type":"joined","members":[)" + members + "]}");
  EXPECT_EQ(room("#r1").participants.size(), kMaxVoiceParticipants);
  EXPECT_TRUE(room("#r1").participants.contains("bob"));
  EXPECT_TRUE(room("#r1").participants.contains("m1022"));
  EXPECT_FALSE(room("#r1").participants.contains("m1023"));
  // Full: a newcomer is reported but not stored; a present member still changes.
  frame("#r1", R"({"type":"role","member":"newcomer","role":"viewer"})");
  frame("#r1", R"({"type":"role","member":"bob","role":"viewer"})");
  EXPECT_EQ(voice().size(), 4u);
  EXPECT_FALSE(room("#r1").participants.contains("newcomer"));
  EXPECT_EQ(room("#r1").participants.at("bob").role, VoiceRole::Viewer);
}

TEST_F(VoiceTest, NestingIsBoundedThroughAWholeLine) {
  const auto nested = [](std::size_t arrays) {
    return R"({"type":"speaking","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  frame("#a", nested(kTagJsonMaxDepth - 1));  // the object and its arrays: exactly the limit
  EXPECT_EQ(voice().size(), 1u);
  frame("#a", nested(kTagJsonMaxDepth));
  EXPECT_TRUE(events().empty());
  // Far deeper, in one complete line of about 400 kB: dropped, no crash.
  frame("#a", nested(200000));
  EXPECT_TRUE(events().empty());
  // Only the rejected frames were dropped; the connection goes on.
  server("PING :still");
  EXPECT_EQ(sent(), lines({"PONG still"}));
}

TEST_F(VoiceTest, SendVoiceSignalPutsTheEscapedFrameOnOneTaggedLine) {
  const auto send = [&](std::string channel, Signal signal) {
    EXPECT_EQ(execute_command(engine, Command{Command::SendVoiceSignal{std::move(channel), std::move(signal)}}),
              std::nullopt);
  };
  // The JSON text {"type":"offer","sdp":"v=0 a;b\n"} with its \n escape: the
  // line writer turns the space, the ";" and the backslash into tag escapes.
  send("#Room", Signal{Signal::Offer{"v=0 a;b\n", std::nullopt, ChunkMeta{"k", 0, 2}}});
  send("$stage", Signal{Signal::Speaking{}});
  EXPECT_EQ(sent(), lines({
                        R"(@+quillon/rtc={"type":"offer","sdp":"v=0\sa\:b\\n","id":"k","seq":0,"total":2} TAGMSG #Room)",
                        R"(@+quillon/rtc={"type":"speaking","state":"speaking"} TAGMSG $stage)",
                    }));

  // Labeled while labeled-response is enabled; a long frame is never split.
  enable({"labeled-response"});
  const std::string sdp(20000, 'x');
  send("#a", Signal{Signal::Answer{sdp, std::nullopt}});
  send("#a", Signal{Signal::Mic{SwitchState::On}});
  const auto got = sent();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], R"(@+quillon/rtc={"type":"answer","sdp":")" + sdp + R"("};label=l1 TAGMSG #a)");
  EXPECT_EQ(got[1], R"(@+quillon/rtc={"type":"mic","state":"on"};label=l2 TAGMSG #a)");
  EXPECT_EQ(engine.pending_labels.at("l1").command, "TAGMSG");

  // Sending is not receiving: no room, no event.
  EXPECT_TRUE(engine.voice_rooms.empty());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace plovik::test
