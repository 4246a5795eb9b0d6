/*
 * Builds, once, a shared table of Signal values, each paired with its exact expected texts, so
 * that the codecs compare against the same data. The two encodings differ in more than layout.
 * VoiceMode::Publish is "voice" on the wire and "publish" on the host, VoiceRole::Publisher is
 * "streamer" against "publisher", and PresenceState::DeafOn is "deaf-on" against "deaf_on".
 * Speaking and silent frames carry a state field only on the wire.
 */
#pragma once

// One row per voice frame shape, with both of its encodings: the wire JSON
// inside the client tag (absent fields left out, the chunk header flat, wire
// names) and the host JSON (every field, absent ones as null, host names).
// The wire codec and the host reader and writer are tested over the same rows.

#include <string_view>
#include <vector>

#include "voice/signal.hpp"

namespace plovik::test {

// Each row is one frame shape, and name labels test failures. Both texts are compared as whole
// strings, so key order matters.
struct SignalRow {
  const char* name;
  Signal signal;
  // These are views into string literals, which live for the whole program, so the rows never
  // dangle.
  std::string_view wire;
  std::string_view host;
};

// The table is a function-local static, built on the first call and shared by every later one, so
// all tests see the same row objects.
inline const std::vector<SignalRow>& signal_rows() {
  using S = Signal;
  // Rows cover each variant with and without its optional fields. A joined frame always writes
  // members, even when empty, while its other absent fields vanish on the wire and become null on
  // the host. The chunk header's id, seq and total sit beside sdp on the wire but inside a chunk
  // object on the host, and total 4294967295 is the u32 maximum. An empty but present tracks list
  // is written as [].
  static const std::vector<SignalRow> rows{
      {"join", {S::Join{"#a"}}, R"({"type":"join","channel":"#a"})", R"({"type":"join","channel":"#a"})"},
      {"leave", {S::Leave{"#a"}}, R"({"type":"leave","channel":"#a"})", R"({"type":"leave","channel":"#a"})"},
      {"joined full",
       {S::Joined{{"a", "b"},
                  VoiceMode::Publish,
                  VoiceRole::Publisher,
                  std::vector<std::string>{"a"},
                  TurnCredentials{{"turn:x"}, "u", "p"},
                  std::vector<TrackHint>{{"0", "a"}, {"1", "b"}}}},
       R"({"type":"joined","members":["a","b"],"mode":"voice","role":"streamer","streamers":["a"],)"
       R"("turn":{"urls":["turn:x"],"username":"u","password":"p"},)"
       R"("tracks":[{"mid":"0","member":"a"},{"mid":"1","member":"b"}]})",
       R"({"type":"joined","members":["a","b"],"mode":"publish","role":"publisher","streamers":["a"],)"
       R"("turn":{"urls":["turn:x"],"username":"u","password":"p"},)"
       R"("tracks":[{"mid":"0","member":"a"},{"mid":"1","member":"b"}]})"},
      {"joined bare",
       {S::Joined{{}, {}, {}, {}, {}, {}}},
       R"({"type":"joined","members":[]})",
       R"({"type":"joined","members":[],"mode":null,"role":null,"streamers":null,"turn":null,"tracks":null})"},
      {"offer tracks and chunk",
       {S::Offer{"v=0\r\n", std::vector<TrackHint>{}, ChunkMeta{"k", 0, 4294967295u}}},
       R"({"type":"offer","sdp":"v=0\r\n","tracks":[],"id":"k","seq":0,"total":4294967295})",
       R"({"type":"offer","sdp":"v=0\r\n","tracks":[],"chunk":{"id":"k","seq":0,"total":4294967295}})"},
      {"offer bare",
       {S::Offer{"s", {}, {}}},
       R"({"type":"offer","sdp":"s"})",
       R"({"type":"offer","sdp":"s","tracks":null,"chunk":null})"},
      {"answer chunk",
       {S::Answer{"s", ChunkMeta{"k", 1, 2}}},
       R"({"type":"answer","sdp":"s","id":"k","seq":1,"total":2})",
       R"({"type":"answer","sdp":"s","chunk":{"id":"k","seq":1,"total":2}})"},
      {"answer bare", {S::Answer{"s", {}}},
       R"({"type":"answer","sdp":"s"})",
       R"({"type":"answer","sdp":"s","chunk":null})"},
      {"ice full",
       {S::Ice{"c", "0", 7u}},
       R"({"type":"ice","cand":"c","mid":"0","mlineidx":7})",
       R"({"type":"ice","cand":"c","mid":"0","mlineidx":7})"},
      {"ice bare",
       {S::Ice{"c", {}, {}}},
       R"({"type":"ice","cand":"c"})",
       R"({"type":"ice","cand":"c","mid":null,"mlineidx":null})"},
      {"presence full",
       {S::Presence{"n", PresenceState::DeafOn, MediaKind::Hand, VoiceRole::Viewer}},
       R"({"type":"presence","member":"n","state":"deaf-on","kind":"hand","role":"viewer"})",
       R"({"type":"presence","member":"n","state":"deaf_on","kind":"hand","role":"viewer"})"},
      {"presence bare",
       {S::Presence{"n", PresenceState::DeafOff, {}, {}}},
       R"({"type":"presence","member":"n","state":"deaf-off"})",
       R"({"type":"presence","member":"n","state":"deaf_off","kind":null,"role":null})"},
      {"mic", {S::Mic{SwitchState::On}}, R"({"type":"mic","state":"on"})", R"({"type":"mic","state":"on"})"},
      {"video", {S::Video{SwitchState::Off}}, R"({"type":"video","state":"off"})", R"({"type":"video","state":"off"})"},
      {"screen", {S::Screen{SwitchState::On}},
       R"({"type":"screen","state":"on"})",
       R"({"type":"screen","state":"on"})"},
      {"hand", {S::Hand{SwitchState::Off}}, R"({"type":"hand","state":"off"})", R"({"type":"hand","state":"off"})"},
      {"deaf", {S::Deaf{SwitchState::On}}, R"({"type":"deaf","state":"on"})", R"({"type":"deaf","state":"on"})"},
      {"speaking", {S::Speaking{}}, R"({"type":"speaking","state":"speaking"})", R"({"type":"speaking"})"},
      {"silent", {S::Silent{}}, R"({"type":"silent","state":"silent"})", R"({"type":"silent"})"},
      {"react member first",
       {S::React{"n", "x"}},
       R"({"type":"react","member":"n","emoji":"x"})",
       R"({"type":"react","member":"n","emoji":"x"})"},
      {"react bare", {S::React{{}, "x"}},
       R"({"type":"react","emoji":"x"})",
       R"({"type":"react","member":null,"emoji":"x"})"},
      {"promote", {S::Promote{"n"}}, R"({"type":"promote","target":"n"})", R"({"type":"promote","target":"n"})"},
      {"demote", {S::Demote{"n"}}, R"({"type":"demote","target":"n"})", R"({"type":"demote","target":"n"})"},
      {"role",
       {S::Role{"n", VoiceRole::Publisher}},
       R"({"type":"role","member":"n","role":"streamer"})",
       R"({"type":"role","member":"n","role":"publisher"})"},
      {"error text", {S::Error{"e"}}, R"({"type":"error","error":"e"})", R"({"type":"error","error":"e"})"},
      {"error bare", {S::Error{}}, R"({"type":"error"})", R"({"type":"error","error":null})"},
  };
  return rows;
}

}  // namespace plovik::test
