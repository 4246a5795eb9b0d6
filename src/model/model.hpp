#pragma once
// Everything one connection knows: our own state, channels, private
// conversations, people and WHOIS answers. Map keys and typing-set entries
// are casefolded names, folded by whoever inserts them; the names inside the
// records keep the spelling in which they were received. All maps order by
// their keys as byte strings (mode letters by code point), which is the order
// the host sees.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/message_log.hpp"

namespace plovik {

using TextMap = std::map<std::string, std::string, std::less<>>;
using OptionalTextMap = std::map<std::string, std::optional<std::string>, std::less<>>;
using NickSet = std::set<std::string, std::less<>>;

inline constexpr std::uint64_t kDefaultRetention = 5000;
inline constexpr std::size_t kMaxWhoisRecords = 64;
// Reactions any user can add to one stored message; past these a reaction
// changes nothing. More emoji than a picker offers at a glance:
inline constexpr std::size_t kMaxReactionsPerMessage = 64;
// More nicks than read as a list, while one message stays under 64 KiB of them:
inline constexpr std::size_t kMaxNicksPerReaction = 1024;
// Room for the longest emoji sequences (flags, families) with modifiers:
inline constexpr std::size_t kMaxEmojiBytes = 64;

struct Me {
  std::string nick;
  std::optional<std::string> account;
  std::string modes;  // user-mode letters, each at most once
  TextMap metadata;
  std::optional<std::string> away;
  bool operator==(const Me&) const = default;
};

struct Member {
  std::string prefixes;  // PREFIX symbols held in this channel
  bool operator==(const Member&) const = default;
};

struct Channel {
  std::string name;
  std::optional<std::string> topic;  // an empty topic is held as absent
  std::optional<std::string> topic_by;
  std::map<char32_t, std::optional<std::string>> modes;  // non-membership modes
  std::map<std::string, Member, std::less<>> members;
  MessageLog log;
  std::uint32_t unread = 0;
  std::uint32_t mentions = 0;
  TextMap metadata;
  std::optional<std::string> read_marker;
  NickSet typing;
  OptionalTextMap named_modes;
  bool operator==(const Channel&) const = default;
};

struct Conversation {
  std::string nick;
  MessageLog log;
  std::uint32_t unread = 0;
  std::optional<std::string> read_marker;
  NickSet typing;
  bool operator==(const Conversation&) const = default;
};

struct Person {
  std::string nick;
  std::optional<std::string> account;
  std::optional<std::string> away;  // the empty text still counts as away
  bool bot = false;
  std::optional<std::string> username;
  std::optional<std::string> host;
  std::optional<std::string> realname;
  bool operator_ = false;  // JSON key "operator"
  TextMap metadata;
  bool operator==(const Person&) const = default;
};

struct WhoisRecord {
  std::string nick;
  std::optional<std::string> username;
  std::optional<std::string> host;
  std::optional<std::string> realname;
  std::optional<std::string> server;
  std::optional<std::string> server_info;
  std::optional<std::string> operator_;  // JSON key "operator": the server's whole text
  std::optional<std::uint64_t> idle_secs;
  std::optional<std::uint64_t> signon_ms;
  std::vector<std::string> channels;
  std::optional<std::string> account;
  std::optional<std::string> actual_host;
  bool secure = false;
  bool complete = false;
  bool operator==(const WhoisRecord&) const = default;
};

struct Model {
  Me me;
  std::map<std::string, Channel, std::less<>> channels;
  std::map<std::string, Conversation, std::less<>> conversations;
  std::map<std::string, Person, std::less<>> people;
  std::map<std::string, WhoisRecord, std::less<>> whois;  // at most kMaxWhoisRecords
  std::uint64_t retention = kDefaultRetention;            // what each new log keeps, at least 1
  std::uint64_t next_seq = 0;
  bool operator==(const Model&) const = default;
};

// A fresh model for our configured nick; a retention of 0 counts as 1.
Model make_model(std::string nick, std::uint64_t retention);

// Get-or-create under an already folded key. A held record is returned
// untouched (the name given is then ignored: callers that want the new
// spelling assign it); a new one takes the name and, for channels and
// conversations, an empty log keeping the model's retention (at least 1).
Channel& channel_entry(Model& model, std::string key, std::string_view name);
Conversation& conversation_entry(Model& model, std::string key, std::string_view nick);
Person& person_entry(Model& model, std::string key, std::string_view nick);

// The WHOIS record to fill for a nick. With kMaxWhoisRecords held, a new key
// first evicts the first complete record in key order, else the first record.
// A complete record, or one without a nick (a new one), restarts fresh with
// the nick given; an open one is returned as it is so replies accumulate.
WhoisRecord& whois_entry(Model& model, std::string key, std::string_view nick);

// Sets the key to the value, or removes it when the value is absent.
void set_or_clear(TextMap& map, std::string_view key, std::optional<std::string_view> value);

// Adds (active) or removes a folded nick in the typing set of the channel
// held under the folded key, else of the conversation held there. Gives true
// only when the set changed; creates nothing.
bool set_typing_flag(Model& model, std::string_view key, std::string_view nick, bool active);

}  // namespace plovik
