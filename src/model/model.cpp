#include "model/model.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace plovik {

namespace {

std::uint64_t at_least_one(std::uint64_t n) { return n == 0 ? 1 : n; }

// The number a channel's members are filed under, given one if it has none.
std::uint32_t channel_id(ReferenceIndex& index, const std::string& channel_key) {
  if (auto it = index.channel_ids.find(channel_key); it != index.channel_ids.end()) return it->second;
  std::uint32_t id;
  if (!index.free_ids.empty()) {
    id = index.free_ids.back();
    index.free_ids.pop_back();
    index.channel_keys[id] = channel_key;
  } else {
    id = static_cast<std::uint32_t>(index.channel_keys.size());
    index.channel_keys.push_back(channel_key);
  }
  index.channel_ids.emplace(channel_key, id);
  return id;
}

void release_channel_id(ReferenceIndex& index, std::string_view channel_key) {
  auto it = index.channel_ids.find(channel_key);
  if (it == index.channel_ids.end()) return;
  index.channel_keys[it->second] = std::string();
  index.free_ids.push_back(it->second);
  index.channel_ids.erase(it);
}

// True when the key had no membership before.
bool file_member(Model& model, const HashedName& key, std::uint32_t id) {
  auto [it, first] = model.index.channels_of.try_emplace(key);
  ReferenceIndex::ChannelIds& ids = it->second;
  auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if (at == ids.end() || *at != id) ids.insert(at, id);
  if (first) model.index.unreferenced.erase(key);
  return first;
}

// For asserts: false when `key` is the very string the map keeps as the key
// of its entry.
template <class Map>
bool is_not_own_key(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() || &it->first != &key;
}

// `key` is read after the member's entry here is erased (to note the person
// unreferenced), so it must not be that entry's own key: callers pass the
// member map's key, which they erase only after this returns.
void unfile_member(Model& model, const HashedName& key, std::uint32_t id) {
  auto it = model.index.channels_of.find(key);
  if (it == model.index.channels_of.end()) return;
  assert(key.text().data() != it->first.data());
  ReferenceIndex::ChannelIds& ids = it->second;
  auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if (at != ids.end() && *at == id) ids.erase(at);
  if (!ids.empty()) return;
  model.index.channels_of.erase(it);
  shrink_if_sparse(model.index.channels_of);
  note_unreferenced(model, key);
}

// The channel keys of a member's numbers, in key order. The views are of
// the index's own copies, which change when a channel gets or gives up its
// number or is re-keyed: they last until the next such change.
ChannelKeys keys_in_order(const ReferenceIndex& index, const ReferenceIndex::ChannelIds& ids) {
  ChannelKeys keys;
  keys.reserve(ids.size());
  for (std::uint32_t id : ids) {
    // A member's numbers are those of channels in use, never freed ones.
    assert(id < index.channel_keys.size() && index.channel_ids.contains(index.channel_keys[id]));
    keys.emplace_back(index.channel_keys[id]);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

ChannelMap::ChannelMap(ChannelMap&& other) noexcept
    : tree_(std::move(other.tree_)), index_(std::move(other.index_)) {
  // A moved tree hands over its nodes, so the moved index still points at
  // them; the source is left empty, not merely unspecified.
  other.clear();
}

ChannelMap& ChannelMap::operator=(const ChannelMap& other) {
  if (this != &other) *this = ChannelMap(other);
  return *this;
}

ChannelMap& ChannelMap::operator=(ChannelMap&& other) noexcept {
  if (this != &other) {
    tree_ = std::move(other.tree_);
    index_ = std::move(other.index_);
    other.clear();
  }
  return *this;
}

Channel& ChannelMap::at(std::string_view key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("no channel under this key");
  return it->second;
}

const Channel& ChannelMap::at(std::string_view key) const { return const_cast<ChannelMap*>(this)->at(key); }

ChannelMap::insert_return_type ChannelMap::insert(node_type&& node) {
  auto placed = tree_.insert(std::move(node));
  if (placed.inserted) index_entry(placed.position);
  return placed;
}

ChannelMap::iterator ChannelMap::erase(const_iterator it) {
  index_.erase(std::string_view(it->first));
  return tree_.erase(it);
}

ChannelMap::size_type ChannelMap::erase(std::string_view key) {
  auto it = find(key);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

ChannelMap::node_type ChannelMap::extract(const_iterator it) {
  // The node's key may be changed once it is out: its view leaves first.
  index_.erase(std::string_view(it->first));
  return tree_.extract(it);
}

ChannelMap::node_type ChannelMap::extract(std::string_view key) {
  auto it = find(key);
  if (it == end()) return {};
  return extract(it);
}

void ChannelMap::reindex() {
  index_.clear();
  index_.reserve(tree_.size());
  for (auto it = tree_.begin(); it != tree_.end(); ++it) index_.emplace(std::string_view(it->first), it);
}

void ChannelMap::index_entry(iterator it) {
  try {
    index_.emplace(std::string_view(it->first), it);
  } catch (...) {
    tree_.erase(it);
    throw;
  }
}

void KeysByAge::insert(const HashedName& key) {
  if (!age_.try_emplace(key, next_).second) return;
  order_.emplace_back(next_++, key.text());
  tidy();
}

void KeysByAge::erase(const HashedName& key) {
  auto it = age_.find(key);
  if (it == age_.end()) return;
  age_.erase(it);
  tidy();
}

const std::string& KeysByAge::oldest() {
  while (is_stale(order_[front_])) ++front_;
  return order_[front_].second;
}

void KeysByAge::renew(std::string_view key) {
  auto it = age_.find(key);
  if (it == age_.end()) return;
  it->second = next_;
  order_.emplace_back(next_++, key);
  tidy();
}

bool KeysByAge::is_stale(const std::pair<std::uint64_t, std::string>& entry) const {
  auto it = age_.find(entry.second);
  return it == age_.end() || it->second != entry.first;
}

// Sweeping only once stale entries outnumber the live ones (and a few more)
// keeps every change amortized O(1).
void KeysByAge::tidy() {
  constexpr std::size_t kSlack = 32;
  shrink_if_sparse(age_);
  if (order_.size() <= 2 * age_.size() + kSlack) return;
  if (age_.empty()) {  // the common case: whoever was listed has been unlisted again
    order_.clear();
    front_ = 0;
    return;
  }
  std::vector<std::pair<std::uint64_t, std::string>> live;
  live.reserve(age_.size());
  for (std::size_t i = front_; i < order_.size(); ++i) {
    if (!is_stale(order_[i])) live.push_back(std::move(order_[i]));
  }
  order_.swap(live);
  front_ = 0;
}

Model make_model(std::string nick, std::uint64_t retention) {
  Model model;
  model.me.nick = std::move(nick);
  model.retention = at_least_one(retention);
  return model;
}

Channel& channel_entry(Model& model, std::string key, std::string_view name) {
  auto it = model.channels.find(key);
  if (it != model.channels.end()) return it->second;
  Channel channel;
  channel.name = std::string(name);
  channel.log.retention = at_least_one(model.retention);
  return model.channels.emplace(std::move(key), std::move(channel)).first->second;
}

Conversation& conversation_entry(Model& model, std::string key, std::string_view nick) {
  auto it = model.conversations.find(key);
  if (it != model.conversations.end()) return it->second;
  Conversation conversation;
  conversation.nick = std::string(nick);
  conversation.log.retention = at_least_one(model.retention);
  model.index.unreferenced.erase(key);  // the peer has a reference now
  return model.conversations.emplace(std::move(key), std::move(conversation)).first->second;
}

Person& person_entry(Model& model, std::string_view key, std::string_view nick) {
  return person_entry(model, HashedName(key), nick);
}

Person& person_entry(Model& model, const HashedName& key, std::string_view nick) {
  auto [held, created] = model.people.try_emplace(key);
  if (created) {
    held->second.nick.assign(nick);
    note_unreferenced(model, key);
  }
  return held->second;
}

namespace {

template <class Map>
std::vector<const typename Map::value_type*> entries_in_order(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

}  // namespace

std::vector<const MemberMap::value_type*> members_in_order(const MemberMap& members) {
  return entries_in_order(members);
}

std::vector<const PersonMap::value_type*> people_in_order(const PersonMap& people) {
  return entries_in_order(people);
}

WhoisRecord& whois_entry(Model& model, std::string key, std::string_view nick) {
  auto it = model.whois.find(key);
  if (it == model.whois.end()) {
    if (model.whois.size() >= kMaxWhoisRecords) {
      auto victim = model.whois.begin();
      for (auto c = model.whois.begin(); c != model.whois.end(); ++c) {
        if (c->second.complete) {
          victim = c;
          break;
        }
      }
      model.whois.erase(victim);
    }
    it = model.whois.emplace(std::move(key), WhoisRecord{}).first;
  }
  WhoisRecord& record = it->second;
  if (record.complete || record.nick.empty()) {
    record = WhoisRecord{};
    record.nick = std::string(nick);
  }
  return record;
}

Member& member_entry(Model& model, ChannelMap::iterator channel, std::string_view key) {
  return member_entry(model, channel, HashedName(key));
}

Member& member_entry(Model& model, ChannelMap::iterator channel, const HashedName& key) {
  auto [it, created] = channel->second.members.try_emplace(key);
  // Filing may not touch `members`: `it` must stay valid.
  if (created) file_member(model, key, channel_id(model.index, channel->first));
  return it->second;
}

// Flattened: the two probes are most of a NAMES entry's cost, and the
// calls around them a good part of theirs.
[[gnu::flatten]] PersonAndMember person_and_member_entry(Model& model, MemberBatch& batch, const HashedName& key,
                                                         std::string_view nick) {
  auto [person, person_created] = model.people.try_emplace(key);
  if (person_created) person->second.nick.assign(nick);
  auto [member, member_created] = batch.channel->second.members.try_emplace(key);
  if (member_created) {
    if (!batch.id) batch.id = channel_id(model.index, batch.channel->first);
    // A new Person that is a member now is referenced, and was unlisted
    // when its first membership was filed or, with one filed before, is
    // unlisted here: what noting it and then filing it leave.
    if (!file_member(model, key, *batch.id) && person_created) model.index.unreferenced.erase(key);
  } else if (person_created) {
    note_unreferenced(model, key);
  }
  return {person->second, member->second};
}

bool remove_member(Model& model, ChannelMap::iterator channel, std::string_view key) {
  auto& members = channel->second.members;
  const HashedName hashed(key);
  auto it = members.find(hashed);
  if (it == members.end()) return false;
  // Unfiled first: unfile_member may read the member's own key, which `key`
  // may be.
  if (auto id = model.index.channel_ids.find(channel->first); id != model.index.channel_ids.end()) {
    unfile_member(model, hashed, id->second);
  }
  members.erase(it);
  shrink_if_sparse(members);
  return true;
}

void remove_channel(Model& model, ChannelMap::iterator channel) {
  if (auto id = model.index.channel_ids.find(channel->first); id != model.index.channel_ids.end()) {
    for (const auto& [key, member] : channel->second.members) unfile_member(model, HashedName(key), id->second);
    release_channel_id(model.index, channel->first);
  }
  model.channels.erase(channel);
}

ChannelKeys remove_member_everywhere(Model& model, std::string_view key) {
  const HashedName hashed(key);
  auto it = model.index.channels_of.find(hashed);
  if (it == model.index.channels_of.end()) return {};
  ChannelKeys held_in = keys_in_order(model.index, it->second);
  model.index.channels_of.erase(it);
  shrink_if_sparse(model.index.channels_of);
  for (std::string_view channel_key : held_in) {
    if (auto c = model.channels.find(channel_key); c != model.channels.end()) {
      auto& members = c->second.members;
      if (auto m = members.find(hashed); m != members.end()) {
        members.erase(m);
        shrink_if_sparse(members);
      }
    }
  }
  note_unreferenced(model, hashed);
  return held_in;
}

ChannelKeys member_channels(const Model& model, std::string_view key) {
  auto it = model.index.channels_of.find(key);
  if (it == model.index.channels_of.end()) return {};
  return keys_in_order(model.index, it->second);
}

void move_member_everywhere(Model& model, const std::string& old_key, const std::string& new_key) {
  if (old_key == new_key) return;
  auto it = model.index.channels_of.find(old_key);
  if (it == model.index.channels_of.end()) return;
  // Both keys are read after entries under them are erased or re-keyed, so
  // neither may be such an entry's own key; callers pass copies.
  assert(is_not_own_key(model.index.channels_of, old_key));
  ReferenceIndex::ChannelIds ids = std::move(it->second);
  model.index.channels_of.erase(it);
  for (std::uint32_t id : ids) {
    auto c = model.channels.find(model.index.channel_keys[id]);
    if (c == model.channels.end()) continue;
    auto& members = c->second.members;
    assert(is_not_own_key(members, old_key) && is_not_own_key(members, new_key));
    auto node = members.extract(old_key);
    if (!node) continue;
    members.erase(new_key);
    node.key() = new_key;
    members.insert(std::move(node));
  }
  auto [dest, first] = model.index.channels_of.try_emplace(new_key);
  ReferenceIndex::ChannelIds merged;
  merged.reserve(ids.size() + dest->second.size());
  std::set_union(ids.begin(), ids.end(), dest->second.begin(), dest->second.end(), std::back_inserter(merged));
  dest->second = std::move(merged);
  if (first) model.index.unreferenced.erase(new_key);
}

bool move_channel(Model& model, const std::string& old_key, std::string new_key) {
  auto node = model.channels.extract(old_key);
  if (!node) return false;
  if (old_key != new_key) {
    if (auto held = model.channels.find(new_key); held != model.channels.end()) remove_channel(model, held);
    ReferenceIndex& index = model.index;
    if (auto id = index.channel_ids.find(old_key); id != index.channel_ids.end()) {
      const std::uint32_t n = id->second;
      index.channel_ids.erase(id);
      index.channel_keys[n] = new_key;
      index.channel_ids.emplace(new_key, n);
    }
  }
  node.key() = std::move(new_key);
  model.channels.insert(std::move(node));
  return true;
}

void clear_members_and_whois(Model& model) {
  model.whois.clear();
  for (auto& [key, channel] : model.channels) channel.members.clear();
  ReferenceIndex& index = model.index;
  index.channel_ids.clear();
  index.channel_keys.clear();
  index.free_ids.clear();
  index.channels_of.clear();
  // In key order, so that which of them gives way first at the bound does not
  // follow the hash.
  for (const auto* entry : people_in_order(model.people)) {
    if (!model.conversations.contains(entry->first)) index.unreferenced.insert(entry->first);
  }
}

bool is_referenced(const Model& model, std::string_view key) { return is_referenced(model, HashedName(key)); }

bool is_referenced(const Model& model, const HashedName& key) {
  return model.index.channels_of.contains(key) || model.conversations.contains(key.text());
}

void note_unreferenced(Model& model, std::string_view key) { note_unreferenced(model, HashedName(key)); }

void note_unreferenced(Model& model, const HashedName& key) {
  auto& unreferenced = model.index.unreferenced;
  if (model.people.contains(key) && !is_referenced(model, key)) {
    unreferenced.insert(key);
  } else {
    unreferenced.erase(key);
  }
}

void set_or_clear(TextMap& map, std::string_view key, std::optional<std::string_view> value) {
  if (value) {
    auto it = map.find(key);
    if (it != map.end()) {
      it->second.assign(*value);
    } else {
      map.emplace(std::string(key), std::string(*value));
    }
  } else {
    auto it = map.find(key);
    if (it != map.end()) map.erase(it);
  }
}

bool set_typing_flag(Model& model, std::string_view key, std::string_view nick, bool active) {
  NickSet* set = nullptr;
  if (auto c = model.channels.find(key); c != model.channels.end()) {
    set = &c->second.typing;
  } else if (auto q = model.conversations.find(key); q != model.conversations.end()) {
    set = &q->second.typing;
  } else {
    return false;
  }
  if (active) {
    // A renewal finds the nick already there; only a new one costs a node.
    if (set->find(nick) != set->end()) return false;
    return set->emplace(nick).second;
  }
  auto it = set->find(nick);
  if (it == set->end()) return false;
  set->erase(it);
  return true;
}

}  // namespace plovik
