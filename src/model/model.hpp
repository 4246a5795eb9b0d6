#pragma once
// Everything one connection knows: our own state, channels, private
// conversations, people and WHOIS answers. Map keys and typing-set entries
// are casefolded names, folded by whoever inserts them; the names inside the
// records keep the spelling in which they were received. The host sees every
// map in the byte order of its keys (mode letters by code point): the ordered
// maps hold that order, and the hashed ones (people, members) are sorted by
// whoever lists them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <absl/container/node_hash_map.h>

#include "model/message_log.hpp"
#include "model/seeded_hash.hpp"

namespace plovik {

using TextMap = std::map<std::string, std::string, std::less<>>;
using OptionalTextMap = std::map<std::string, std::optional<std::string>, std::less<>>;
using NickSet = std::set<std::string, std::less<>>;

inline constexpr std::uint64_t kDefaultRetention = 5000;
inline constexpr std::size_t kMaxWhoisRecords = 64;
// People no channel and no conversation refers to (WHO answers on strangers,
// AWAY, ACCOUNT or METADATA on non-members): past this many the oldest of
// them gives way. Room for a WHO over the largest channel we are not in.
inline constexpr std::size_t kMaxUnreferencedPeople = 4096;
// Metadata keys one channel or person holds. Networks define a handful
// (avatar, display name, status, ...); a new key past this changes nothing.
inline constexpr std::size_t kMaxMetadataKeys = 64;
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

// A folded name with its seeded hash, taken once for a name that is looked
// up in several of the tables below (a NAMES entry touches the people, the
// channel's members and the index). It views the text, which must stay as
// it is while the key is in use.
class HashedName {
 public:
  explicit HashedName(std::string_view text) : text_(text), hash_(seeded_hash(text)) {}
  std::string_view text() const { return text_; }
  std::size_t hash() const { return hash_; }
  // Compared, and copied into a table's own key, as the text.
  operator std::string_view() const { return text_; }

 private:
  std::string_view text_;
  std::size_t hash_;
};

// Hashed maps keyed by folded names, looked up by string_view or HashedName
// (no key is built to look one up). Names take the seeded hash, and each
// table salts its probes with its own address.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return seeded_hash(name); }
  std::size_t operator()(const HashedName& name) const noexcept { return name.hash(); }
};
struct NameEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return same_text(a, b); }
};
template <class Value>
using NameMap = absl::flat_hash_map<std::string, Value, NameHash, NameEq>;
using NameSet = absl::flat_hash_set<std::string, NameHash, NameEq>;

// The big maps keyed by folded nicks are hashed. Their iteration order is the
// hash's: nothing may list them without sorting (members_in_order,
// people_in_order). Members are small and held in the table itself; a Person
// is large, so its node stays put, and references to it survive later
// insertions.
using MemberMap = NameMap<Member>;

struct Channel {
  std::string name;
  std::optional<std::string> topic;  // an empty topic is held as absent
  std::optional<std::string> topic_by;
  std::map<char32_t, std::optional<std::string>> modes;  // non-membership modes
  MemberMap members;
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
  // Kept for the conversation bound (conversation_bound.hpp), never written
  // to the host: whether we ever wrote here, and the seq of the last message
  // stored.
  bool wrote_in = false;
  std::uint64_t last_active = 0;
  bool operator==(const Conversation&) const = default;
};

// The standing of conversations against the bound, kept as they change so
// that no line has to look at all of them.
struct ConversationStanding {
  std::size_t unwritten = 0;  // conversations we never wrote in
  // Those of them with nothing unread, least recently active first.
  std::set<std::pair<std::uint64_t, std::string>> idle;
  bool operator==(const ConversationStanding&) const = default;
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

using PersonMap = absl::node_hash_map<std::string, Person, NameHash, NameEq>;

// Channels in key order: an ordered tree, since they are listed in key order
// by the writer, the rejoin and every change over a person's channels, and
// handed around as iterators that must survive other insertions. Beside the
// tree, a hashed index from key to entry: every chat line looks its channel
// up, and past a few channels one probe costs less than a walk of string
// compares. The index holds views of the tree's own keys, which stay put
// while their entry is in the tree; every change of the key set goes through
// this class, so the two never disagree.
class ChannelMap {
  using Tree = std::map<std::string, Channel, std::less<>>;

 public:
  using key_type = Tree::key_type;
  using mapped_type = Tree::mapped_type;
  using value_type = Tree::value_type;
  using size_type = Tree::size_type;
  using iterator = Tree::iterator;
  using const_iterator = Tree::const_iterator;
  using node_type = Tree::node_type;
  using insert_return_type = Tree::insert_return_type;

  ChannelMap() = default;
  ChannelMap(const ChannelMap& other) : tree_(other.tree_) { reindex(); }
  ChannelMap(ChannelMap&& other) noexcept;
  ChannelMap& operator=(const ChannelMap& other);
  ChannelMap& operator=(ChannelMap&& other) noexcept;
  ~ChannelMap() = default;

  iterator begin() { return tree_.begin(); }
  iterator end() { return tree_.end(); }
  const_iterator begin() const { return tree_.begin(); }
  const_iterator end() const { return tree_.end(); }
  size_type size() const { return tree_.size(); }
  bool empty() const { return tree_.empty(); }

  iterator find(std::string_view key) {
    if (tree_.size() < kHashedFrom) return tree_.find(key);
    auto it = index_.find(key);
    return it == index_.end() ? tree_.end() : it->second;
  }
  const_iterator find(std::string_view key) const { return const_cast<ChannelMap*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // Throws std::out_of_range when nothing is held under the key.
  Channel& at(std::string_view key);
  const Channel& at(std::string_view key) const;

  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    auto placed = tree_.emplace(std::forward<Args>(args)...);
    if (placed.second) index_entry(placed.first);
    return placed;
  }
  insert_return_type insert(node_type&& node);
  iterator erase(const_iterator it);
  iterator erase(iterator it) { return erase(const_iterator(it)); }
  size_type erase(std::string_view key);
  node_type extract(const_iterator it);
  node_type extract(std::string_view key);
  void clear() {
    index_.clear();
    tree_.clear();
  }

  friend bool operator==(const ChannelMap& a, const ChannelMap& b) { return a.tree_ == b.tree_; }

 private:
  // Below this many channels the walk is as short as hashing the key.
  static constexpr size_type kHashedFrom = 8;
  void reindex();
  // Files a new tree entry in the index; on failure takes it out of the
  // tree again, so the two still agree.
  void index_entry(iterator it);

  Tree tree_;
  absl::flat_hash_map<std::string_view, iterator, NameHash, NameEq> index_;
};

// Keys in the order they were listed, oldest first; a key listed again keeps
// its place. Ordered by when a key came, not by a hash, so what gives way
// first never depends on the process. The order is a queue that unlisting
// leaves stale entries in (a member who joins and parts lists and unlists
// a key each time, and must not cost a tree node); they are skipped at the
// front and swept out once they outnumber the keys listed.
class KeysByAge {
 public:
  bool contains(std::string_view key) const { return age_.contains(key); }
  std::size_t size() const { return age_.size(); }
  bool empty() const { return age_.empty(); }
  void insert(std::string_view key) { insert(HashedName(key)); }
  void insert(const HashedName& key);
  void erase(std::string_view key) { erase(HashedName(key)); }
  void erase(const HashedName& key);
  // REQUIRES: not empty.
  const std::string& oldest();
  // Moves a listed key to the young end.
  void renew(std::string_view key);
  // Unlists every key for which `drop` gives true, in no particular order.
  template <class Drop>
  void erase_if(Drop drop) {
    for (auto it = age_.begin(); it != age_.end();) {
      if (drop(std::as_const(it->first))) {
        age_.erase(it++);
      } else {
        ++it;
      }
    }
    tidy();
  }

 private:
  bool is_stale(const std::pair<std::uint64_t, std::string>& entry) const;
  void tidy();

  NameMap<std::uint64_t> age_;                               // listed key -> its entry's age
  std::vector<std::pair<std::uint64_t, std::string>> order_;  // by age; some stale
  std::size_t front_ = 0;                                     // entries before it are stale
  std::uint64_t next_ = 0;
};

// Who is in which channel, and who may have lost the last thing referring to
// them, kept beside the member maps it mirrors. It exists so that a
// departure, AWAY or ACCOUNT touches only the person's own channels, and so
// that the prune looks only at the people whose references may have gone
// instead of every person against every member map. It is derived state: the
// host never sees it and it takes no part in equality (any two indexes
// compare equal), so models holding the same records stay equal. Only the
// member helpers below, the NICK and RENAME upkeep and the prune change it;
// code that writes `members` any other way leaves it behind. Hashed like the
// member maps it mirrors; nothing iterates it where order could show.
struct ReferenceIndex {
  // Channels carry a small number while any member is filed under them, so
  // that a rename re-keys one entry instead of every member's list.
  NameMap<std::uint32_t> channel_ids;
  std::vector<std::string> channel_keys;  // by number; numbers in free_ids are unused
  std::vector<std::uint32_t> free_ids;
  // Member key -> numbers of the channels whose member map holds it, ascending;
  // a key with no membership has no entry. Most people sit in a few
  // channels: up to four numbers stay inline, in the space a vector takes.
  using ChannelIds = absl::InlinedVector<std::uint32_t, 4>;
  static_assert(sizeof(ChannelIds) == sizeof(std::vector<std::uint32_t>));
  NameMap<ChannelIds> channels_of;
  // Every person key that no member map and no conversation refers to is in
  // here, oldest first (some others may be too, the prune and the bound drop
  // them): the prune's work list, whose order does not matter to the prune
  // (its result is the same in any), and the order in which people nothing
  // refers to give way at kMaxUnreferencedPeople.
  KeysByAge unreferenced;

  bool operator==(const ReferenceIndex&) const { return true; }
};

struct Model {
  Me me;
  ChannelMap channels;
  std::map<std::string, Conversation, std::less<>> conversations;
  ConversationStanding conversation_standing;  // follows `conversations`
  PersonMap people;
  std::map<std::string, WhoisRecord, std::less<>> whois;  // at most kMaxWhoisRecords
  std::uint64_t retention = kDefaultRetention;            // what each new log keeps, at least 1
  std::uint64_t next_seq = 0;
  ReferenceIndex index;  // never written out or compared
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
// The key is copied only when a record is created.
Person& person_entry(Model& model, std::string_view key, std::string_view nick);
Person& person_entry(Model& model, const HashedName& key, std::string_view nick);

// The entries of the hashed maps, sorted by key bytes: the only way they are
// listed to the host.
std::vector<const MemberMap::value_type*> members_in_order(const MemberMap& members);
std::vector<const PersonMap::value_type*> people_in_order(const PersonMap& people);

// The WHOIS record to fill for a nick. With kMaxWhoisRecords held, a new key
// first evicts the first complete record in key order, else the first record.
// A complete record, or one without a nick (a new one), restarts fresh with
// the nick given; an open one is returned as it is so replies accumulate.
WhoisRecord& whois_entry(Model& model, std::string key, std::string_view nick);

// Member upkeep. Every change to a channel's `members` key set goes through
// these (or the NICK and RENAME moves in membership.hpp), which keep the
// index in step. A member's prefixes may be changed in place.
//
// Get-or-create of the member under an already folded nick in a held channel;
// a new member has no prefixes. The key is copied only when the member is new.
Member& member_entry(Model& model, ChannelMap::iterator channel, std::string_view key);
Member& member_entry(Model& model, ChannelMap::iterator channel, const HashedName& key);
// One held channel that many people are listed in at once (the rows of a
// NAMES reply): its number in the index is found once, for the first new
// member, instead of once for each.
struct MemberBatch {
  explicit MemberBatch(ChannelMap::iterator channel) : channel(channel) {}
  ChannelMap::iterator channel;
  std::optional<std::uint32_t> id;
};
struct PersonAndMember {
  Person& person;
  Member& member;
};
// person_entry, then member_entry in the batch's channel, under one folded
// nick hashed once: the same model and index as the two calls.
PersonAndMember person_and_member_entry(Model& model, MemberBatch& batch, const HashedName& key,
                                        std::string_view nick);
// Removes the member under the folded nick; true when there was one.
bool remove_member(Model& model, ChannelMap::iterator channel, std::string_view key);
// Removes a held channel with everything it holds.
void remove_channel(Model& model, ChannelMap::iterator channel);
// Keys of channels, held without a heap block for the few channels one
// person is in.
using ChannelKeys = absl::InlinedVector<std::string_view, 16>;
// Removes the folded nick from every member map; the keys of the channels
// that held it, in key order. The views are of the index's own copies and
// last until a channel gets or gives up its number or is re-keyed (a prune
// does none of these).
ChannelKeys remove_member_everywhere(Model& model, std::string_view key);
// The keys of the channels whose member maps hold the folded nick, in key
// order. The views last until the next change to the model.
ChannelKeys member_channels(const Model& model, std::string_view key);
// Moves the member entries of one folded nick to another in every channel
// that holds it; an entry already under the new key is replaced.
void move_member_everywhere(Model& model, const std::string& old_key, const std::string& new_key);
// Files a held channel under a new key, replacing (and removing) a channel
// held there; false when nothing is held under old_key.
bool move_channel(Model& model, const std::string& old_key, std::string new_key);
// Empties every member map and drops every WHOIS record, as a lost
// connection does; every person then waits for the next prune.
void clear_members_and_whois(Model& model);
// True when a member map or a conversation refers to the folded nick.
bool is_referenced(const Model& model, std::string_view key);
bool is_referenced(const Model& model, const HashedName& key);
// To be called after anything that referred to the folded nick went away
// outside the helpers above (a conversation dropped, for one): when a Person
// is held under it and nothing refers to it now, the next prune looks at it.
void note_unreferenced(Model& model, std::string_view key);
void note_unreferenced(Model& model, const HashedName& key);

// Hashed tables keep their capacity when entries go, and iterating one costs
// its capacity: a channel that once held thousands would stay that large.
// Shrinking only once most of a table is empty keeps erasure amortized O(1).
// Called after erasing; a rehash moves a flat table's entries.
template <class Table>
void shrink_if_sparse(Table& table) {
  constexpr std::size_t kSmall = 64;
  if (table.capacity() > kSmall && table.size() * 8 < table.capacity()) table.rehash(0);
}

// Sets the key to the value, or removes it when the value is absent.
void set_or_clear(TextMap& map, std::string_view key, std::optional<std::string_view> value);

// Adds (active) or removes a folded nick in the typing set of the channel
// held under the folded key, else of the conversation held there. Gives true
// only when the set changed; creates nothing.
bool set_typing_flag(Model& model, std::string_view key, std::string_view nick, bool active);

}  // namespace plovik
