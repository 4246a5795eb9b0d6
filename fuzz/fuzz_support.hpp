#pragma once

// What the engine-driving targets share: a reader that turns fuzz bytes into
// names, texts and commands, and the checks every queued line, every event
// and the model must pass after each step.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "interchange/event_writer.hpp"
#include "interchange/json_lexer.hpp"
#include "interchange/model_writer.hpp"
#include "interchange/signal_json.hpp"
#include "protocol/message.hpp"
#include "protocol/utf8.hpp"

namespace fuzz {

using namespace std::string_view_literals;

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The same, showing what failed (bytes escaped) so a crash log names the line.
inline void check(bool ok, std::string_view what) {
  if (ok) return;
  std::string shown;
  for (const char c : what) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || b == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      shown += hex;
    } else {
      shown += c;
    }
  }
  std::fprintf(stderr, "check failed on: %s\n", shown.c_str());
  __builtin_trap();
}

// ---- Reading the input -------------------------------------------------------

// Names that make lines meet the engine's state (our nick, joined channels,
// casefold twins), a few that no line may carry where the engine puts them,
// and the references, labels and ids the server lines use.
inline constexpr std::string_view kNames[] = {
    "ann"sv,  "Ann"sv,    "bob"sv,   "Bob[1]"sv, "bob{1}"sv, "carl"sv,   "#a"sv,    "#A"sv,    "#b"sv,     "&c"sv,
    "ann2"sv, "ann_"sv,   "srv"sv,   "*"sv,      "HelpBot"sv, "m1"sv,    "m2"sv,    "m3"sv,    "r1"sv,     "r2"sv,
    "l1"sv,   "l2"sv,     "#a b"sv,  "a\rb"sv,   ":x"sv,     ""sv,       "a\0b"sv,  "x y"sv,   "ann!u@h"sv, "bob!b@h"sv,
    "😀"sv,   "\x01" "ACTION hi\x01"sv,
};
inline constexpr std::size_t kNameCount = std::size(kNames);

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool done() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }

  std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16() | (std::uint32_t{u16()} << 16)); }
  bool flag() { return u8() & 1; }

  std::string_view bytes(std::size_t n) {
    n = std::min(n, left());
    const std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  // A text of up to 255 bytes, as the input holds it.
  std::string raw_text() { return std::string(bytes(u8())); }
  // The same, as a host can give it (Python strings are always valid UTF-8).
  std::string text() { return plovik::decode_utf8_lenient(bytes(u8())); }
  // Mostly one of the names, sometimes a free text.
  std::string name() {
    const std::uint8_t b = u8();
    if (b >= 0xF0) return text();
    return std::string(kNames[b % kNameCount]);
  }
  std::optional<std::string> optional_name() {
    if (u8() & 1) return std::nullopt;
    return name();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out(u8() % 5);
    for (auto& n : out) n = name();
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// ---- Building commands and frames -------------------------------------------

inline std::vector<plovik::TrackHint> read_tracks(Input& in) {
  std::vector<plovik::TrackHint> out(in.u8() % 3);
  for (auto& t : out) t = {in.name(), in.name()};
  return out;
}

inline std::optional<plovik::ChunkMeta> read_chunk(Input& in) {
  if (in.flag()) return std::nullopt;
  return plovik::ChunkMeta{in.name(), in.u8(), in.u8()};
}

inline plovik::Signal read_signal(Input& in) {
  using plovik::Signal;
  const auto sw = [&] { return static_cast<plovik::SwitchState>(in.u8() & 1); };
  const auto role = [&]() -> std::optional<plovik::VoiceRole> {
    const std::uint8_t b = in.u8() % 3;
    if (b == 2) return std::nullopt;
    return static_cast<plovik::VoiceRole>(b);
  };
  switch (in.u8() % plovik::kSignalVariantCount) {
    case 0: return {Signal::Join{in.name()}};
    case 1: return {Signal::Leave{in.name()}};
    case 2: {
      Signal::Joined j;
      j.members = in.names();
      if (in.flag()) j.mode = static_cast<plovik::VoiceMode>(in.u8() & 1);
      j.role = role();
      if (in.flag()) j.streamers = in.names();
      if (in.flag()) j.turn = plovik::TurnCredentials{in.names(), in.name(), in.name()};
      if (in.flag()) j.tracks = read_tracks(in);
      return {std::move(j)};
    }
    case 3: {
      Signal::Offer o{in.text(), std::nullopt, std::nullopt};
      if (in.flag()) o.tracks = read_tracks(in);
      o.chunk = read_chunk(in);
      return {std::move(o)};
    }
    case 4: {
      Signal::Answer a{in.text(), std::nullopt};
      a.chunk = read_chunk(in);
      return {std::move(a)};
    }
    case 5: {
      Signal::Ice ice{in.text(), in.optional_name(), std::nullopt};
      if (in.flag()) ice.mlineidx = in.u32();
      return {std::move(ice)};
    }
    case 6: {
      Signal::Presence p{in.name(), static_cast<plovik::PresenceState>(in.u8() % 8), std::nullopt, role()};
      if (in.flag()) p.kind = static_cast<plovik::MediaKind>(in.u8() % 4);
      return {std::move(p)};
    }
    case 7: return {Signal::Mic{sw()}};
    case 8: return {Signal::Video{sw()}};
    case 9: return {Signal::Screen{sw()}};
    case 10: return {Signal::Hand{sw()}};
    case 11: return {Signal::Deaf{sw()}};
    case 12: return {Signal::Speaking{}};
    case 13: return {Signal::Silent{}};
    case 14: return {Signal::React{in.optional_name(), in.name()}};
    case 15: return {Signal::Promote{in.name()}};
    case 16: return {Signal::Demote{in.name()}};
    case 17: return {Signal::Role{in.name(), role().value_or(plovik::VoiceRole::Viewer)}};
    default: return {Signal::Error{in.optional_name()}};
  }
}

// One of the 28 commands, its texts taken from the input.
inline plovik::Command read_command(Input& in) {
  using plovik::Command;
  const auto opt = [&] { return in.optional_name(); };
  switch (in.u8() % plovik::kCommandVariantCount) {
    case 0: return {Command::Join{in.name(), opt()}};
    case 1: return {Command::Part{in.name(), opt()}};
    case 2: return {Command::SendMessage{in.name(), in.text()}};
    case 3: return {Command::SendNotice{in.name(), in.text()}};
    case 4: return {Command::SendAction{in.name(), in.text()}};
    case 5: return {Command::SetNick{in.name()}};
    case 6: return {Command::SetTopic{in.name(), opt()}};
    case 7: return {Command::SetAway{opt()}};
    case 8: return {Command::SetTyping{in.name(), static_cast<plovik::TypingState>(in.u8() % 3)}};
    case 9: return {Command::AddReaction{in.name(), in.name(), in.name()}};
    case 10: return {Command::RemoveReaction{in.name(), in.name(), in.name()}};
    case 11: return {Command::RedactMessage{in.name(), in.name(), opt()}};
    case 12: return {Command::MarkRead{in.name(), std::uint64_t{in.u32()} * 1000}};
    case 13: return {Command::FetchHistory{in.name(), opt(), in.u16()}};
    case 14: return {Command::SetMetadata{in.name(), opt()}};
    case 15: return {Command::SubscribeMetadata{in.names()}};
    case 16: return {Command::Whois{in.name()}};
    case 17: return {Command::RenameChannel{in.name(), in.name(), opt()}};
    case 18: return {Command::CreateInviteLink{opt(), opt()}};
    case 19: return {Command::ListInviteLinks{}};
    case 20: return {Command::DeleteInviteLink{in.name()}};
    case 21: return {Command::RedeemInviteCode{in.name()}};
    case 22: return {Command::GenerateToken{in.name()}};
    case 23: return {Command::WatchNicks{in.names()}};
    case 24: return {Command::UnwatchNicks{in.names()}};
    case 25: return {Command::SendVoiceSignal{in.name(), read_signal(in)}};
    case 26: return {Command::Quit{opt()}};
    default: return {Command::SendRawLine{in.text()}};
  }
}

// ---- Checks ------------------------------------------------------------------

#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// A strict JSON syntax check without allocations or coverage feedback: the
// events of every step pass through it, so it must cost little and must not
// steer the fuzzer toward shapes of our own output. Strings must be valid
// UTF-8 with no raw control character; a \u escape may not leave a surrogate
// unpaired. Numbers follow the JSON grammar.
class LeanJson {
 public:
  NO_COVERAGE static bool valid(std::string_view text) {
    LeanJson j(text);
    return j.value(0) && j.end();
  }

 private:
  // No lambdas or library calls below: they would be instrumented on their own.
  explicit LeanJson(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), e_(p_ + text.size()) {}

  NO_COVERAGE void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  NO_COVERAGE bool end() {
    ws();
    return p_ == e_;
  }
  NO_COVERAGE bool word(const char* w) {
    for (; *w; ++w, ++p_) {
      if (p_ == e_ || *p_ != static_cast<unsigned char>(*w)) return false;
    }
    return true;
  }
  NO_COVERAGE bool digits() {
    const unsigned char* start = p_;
    while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }
  NO_COVERAGE bool number() {
    if (p_ < e_ && *p_ == '-') ++p_;
    if (p_ < e_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ < e_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < e_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }
  NO_COVERAGE bool hex4(unsigned& cp) {
    if (e_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const unsigned c = *p_;
      unsigned h;
      if (c >= '0' && c <= '9') {
        h = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        h = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        h = c - 'A' + 10;
      } else {
        return false;
      }
      cp = cp * 16 + h;
    }
    return true;
  }
  // One UTF-8 sequence of two to four bytes: shortest form, no surrogate,
  // nothing past U+10FFFF.
  NO_COVERAGE bool utf8() {
    const unsigned c = p_[0];
    std::ptrdiff_t n;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
    } else {
      return false;
    }
    if (e_ - p_ < n) return false;
    for (std::ptrdiff_t i = 1; i < n; ++i) {
      if ((p_[i] & 0xC0) != 0x80) return false;
    }
    const unsigned second = p_[1];
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second >= 0x90)) {
      return false;
    }
    p_ += n;
    return true;
  }
  NO_COVERAGE bool string() {
    ++p_;  // the opening quote
    while (p_ < e_) {
      const unsigned c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      ++p_;
      if (c != '\\') continue;
      if (p_ == e_) return false;
      const unsigned x = *p_++;
      if (x == 'u') {
        unsigned cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low;
          if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        }
      } else if (x != '"' && x != '\\' && x != '/' && x != 'b' && x != 'f' && x != 'n' && x != 'r' && x != 't') {
        return false;
      }
    }
    return false;
  }
  // `depth`: the arrays and objects around this value.
  NO_COVERAGE bool value(unsigned depth) {
    ws();
    if (p_ == e_) return false;
    const unsigned c = *p_;
    if (c == '"') return string();
    if (c == 't') return word("true");
    if (c == 'f') return word("false");
    if (c == 'n') return word("null");
    if (c != '{' && c != '[') return number();
    // The host reader's nesting budget.
    if (depth + 1 >= plovik::kHostJsonNestingBudget) return false;
    const bool object = c == '{';
    const unsigned close = object ? '}' : ']';
    ++p_;
    ws();
    if (p_ < e_ && *p_ == close) {
      ++p_;
      return true;
    }
    for (;;) {
      if (object) {
        ws();
        if (p_ == e_ || *p_ != '"' || !string()) return false;
        ws();
        if (p_ == e_ || *p_++ != ':') return false;
      }
      if (!value(depth + 1)) return false;
      ws();
      if (p_ == e_) return false;
      const unsigned next = *p_++;
      if (next == close) return true;
      if (next != ',') return false;
    }
  }

  const unsigned char* p_;
  const unsigned char* e_;
};

// The lean check on texts it must take and texts it must refuse, once per
// run: a check that took everything would pass every fault unseen.
inline void check_lean_json_rules() {
  constexpr std::string_view kTaken[] = {
      "[]", " {} ", "[1,-0,0.5,1e9,-2E-3,true,false,null]", R"({"a":{"b":["\"\\\/\b\f\n\r\t"]}})",
      "\"\\ud83d\\ude00\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "0"};
  constexpr std::string_view kRefused[] = {
      "", "[", "[1,]", "{\"a\"}", "{\"a\":1,}", "{1:2}", "01", "1.", "-", "1e", "[1 2]", "tru", "nul",
      "\"\x01\"", "\"abc", "\"\\x\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "[]x", "[] []"};
  for (const std::string_view text : kTaken) check(LeanJson::valid(text), text);
  for (const std::string_view text : kRefused) check(!LeanJson::valid(text), text);
  std::string deep(plovik::kHostJsonNestingBudget - 1, '[');
  deep.append(plovik::kHostJsonNestingBudget - 1, ']');
  check(LeanJson::valid(deep));
  check(!LeanJson::valid("[" + deep + "]"));
}

// Strict JSON (the host reader's syntax) in valid UTF-8: what json.loads
// takes. The lean check must agree, or it would let a fault pass elsewhere.
inline void check_json(std::string_view text) {
  check(plovik::is_valid_utf8(text));
  plovik::HostJsonReader reader(text);
  check(!reader.skip_value());
  check(!reader.expect_end());
  check(LeanJson::valid(text));
}

inline bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// The shape of every line the engine builds itself or from a host command, by
// command word: how many parameters it has and what its fixed words are. A
// text that smuggled a space into a parameter before the last shows up here
// as a parameter too many or a fixed word out of place.
inline bool has_engine_shape(const plovik::IrcMessage& m) {
  const auto& p = m.params;
  const std::size_t n = p.size();
  const std::string& c = m.command;
  if (one_of(c, {"PONG", "PING", "NICK", "PASS", "AUTHENTICATE", "TAGMSG", "WHOIS", "INVITECODE"})) return n == 1;
  if (c == "USER") return n == 4 && p[1] == "0" && p[2] == "*";
  if (c == "CAP") {
    return (n == 2 && p[0] == "LS" && p[1] == "302") || (n == 2 && p[0] == "REQ") || (n == 1 && p[0] == "END");
  }
  if (c == "WHO") return n == 1 || (n == 2 && p[1] == "%tcuhnfar,332");
  if (c == "JOIN" || c == "PART") return n == 1 || n == 2;
  if (c == "CHATHISTORY") {
    if (n != 4 || !one_of(p[0], {"AFTER", "BEFORE", "LATEST"})) return false;
    if (p[0] == "LATEST" ? p[2] != "*" : !p[2].starts_with("msgid=")) return false;
    return !p[3].empty() && p[3].find_first_not_of("0123456789") == std::string::npos;
  }
  if (c == "MONITOR") return n == 2 && (p[0] == "+" || p[0] == "-");
  if (c == "METADATA") {
    if (n < 2 || p[0] != "*") return false;
    if (p[1] == "SET") return n == 3 || n == 4;
    if (p[1] != "SUB") return false;
    // A key is never read as a trailing text: none may start with ":".
    return std::none_of(p.begin() + 2, p.end(), [](const std::string& k) { return k.empty() || k[0] == ':'; });
  }
  if (c == "PRIVMSG" || c == "NOTICE" || c == "TOPIC" || c == "MARKREAD" || c == "TOKEN") return n == 2;
  if (c == "AWAY" || c == "QUIT") return n <= 1;
  if (c == "REDACT" || c == "RENAME") return n == 2 || n == 3;
  if (c == "INVITELINK") return n >= 1 && n <= 3;
  return false;
}

// One queued line: CR LF at the end and nowhere else, no NUL, and exactly one
// line that the codec reads back and writes out the same. `raw` lines come
// from send_raw_line, whose shape is the host's.
inline void check_line(std::string_view line, bool raw) {
  check(line.size() >= 2 && line.ends_with("\r\n"), line);
  const std::string_view body = line.substr(0, line.size() - 2);
  check(body.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos, line);
  const auto parsed = plovik::parse_irc_message(body);
  check(parsed.has_value(), line);
  // Spaces doubled by an empty parameter, or lost at the line's start, do not
  // survive the round trip. Tags may be spelled differently (a present empty
  // value reads back absent), so compare from the source or command on.
  auto untagged = [](std::string_view s) {
    if (!s.empty() && s[0] == '@') s.remove_prefix(std::min(s.size(), s.find(' ') + 1));
    return s;
  };
  const std::string again = plovik::format_irc_message(*parsed);
  check(untagged(again) == untagged(body), line);
  if (raw) return;  // the host's own tags and shape, passed through as given
  for (const plovik::Tag& tag : parsed->tags) check(!tag.key.empty(), line);
  check(has_engine_shape(*parsed), line);
}

// Drains and checks the outgoing queue.
inline void check_queue(plovik::Engine& engine, bool raw) {
  while (const auto line = plovik::poll_transmit(engine)) check_line(*line, raw);
}

// Takes the events; the list and each voice frame must read back. When
// `full` the events are taken whole and the host reader reads the list;
// otherwise they are written where they stand and removed, as the Python
// binding does, and only the lean check reads them, which is what lets a
// harness check the events of every step.
inline void check_events(plovik::Engine& engine, std::string& scratch, bool full = true) {
  if (engine.event_queue.empty() && !full) return;
  std::vector<plovik::Event> taken;
  if (full) taken = plovik::poll_events(engine);
  const std::vector<plovik::Event>& events = full ? taken : engine.event_queue;
  scratch.clear();
  check(!plovik::write_event_list_json(events, scratch));
  if (full) {
    check_json(scratch);
  } else {
    check(LeanJson::valid(scratch));
  }
  for (const plovik::Event& event : events) {
    if (const auto* voice = std::get_if<plovik::Event::Voice>(&event.value)) {
      scratch.clear();
      plovik::write_signal_json(voice->signal, scratch);
      const auto back = plovik::read_signal_json(scratch);
      check(back.ok() && back.value() == voice->signal);
    }
  }
  if (!full) plovik::drop_events(engine, events.size());
  check(engine.event_queue.empty() && engine.event_queue.capacity() <= plovik::kEventQueueKeep);
}

inline void check_model(const plovik::Engine& engine, std::string& scratch) {
  scratch.clear();
  check(!plovik::write_model_json(engine.model, scratch));
  check_json(scratch);
}

// The engine's own bounds.
inline void check_bounds(const plovik::Engine& engine) {
  check(engine.receive_buffer.size() < plovik::kMaxPartialLine);
  check(engine.receive_buffer.capacity() < 2 * plovik::kMaxPartialLine);
  check(engine.receive_buffer.find('\n') == std::string::npos);
  check(engine.model.whois.size() <= 64);
  check(engine.open_batches.size() <= engine.max_open_batches);
  for (const auto& [ref, batch] : engine.open_batches) check(batch.messages.size() <= engine.max_batch_messages);
  if (const auto deadline = plovik::poll_timeout(engine)) check(!engine.timers.empty());
  for (const auto& [ref, label] : engine.labeled_batches) {
    const auto it = engine.pending_labels.find(label);
    check(it != engine.pending_labels.end() && it->second.batch == ref);
  }
}

}  // namespace fuzz
