#pragma once

// The engine's armed timers: a map from timer to deadline (monotonic ms) with the lookups of
// an ordered map, plus an index by deadline kept in step with every change, so
// the earliest deadline and the due timers are found in logarithmic time
// however many timers are armed.

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace plovik {

// A key of the timer map. Timers order by variant first, then Typing timers by
// target and nick, byte for byte: that order breaks ties between equal deadlines.
struct Timer {
  struct KeepAlive {
    auto operator<=>(const KeepAlive&) const = default;
  };
  struct PingTimeout {
    auto operator<=>(const PingTimeout&) const = default;
  };
  struct Reconnect {
    auto operator<=>(const Reconnect&) const = default;
  };
  // Both names folded.
  struct Typing {
    std::string target;
    std::string nick;
    auto operator<=>(const Typing&) const = default;
  };

  using Value = std::variant<KeepAlive, PingTimeout, Reconnect, Typing>;
  Value value;

  // The variant's own order, written out: the generic one visits through a
  // table on every comparison, and the map compares on every level.
  std::strong_ordering operator<=>(const Timer& other) const {
    const bool none = value.valueless_by_exception(), other_none = other.value.valueless_by_exception();
    if (none || other_none) return other_none <=> none;
    if (value.index() != other.value.index()) return value.index() <=> other.value.index();
    const auto* typing = std::get_if<Typing>(&value);
    return typing ? *typing <=> *std::get_if<Typing>(&other.value) : std::strong_ordering::equal;
  }
  bool operator==(const Timer& other) const { return (*this <=> other) == 0; }
};

template <class T>
concept FieldlessTimer = std::is_same_v<T, Timer::KeepAlive> || std::is_same_v<T, Timer::PingTimeout> ||
                         std::is_same_v<T, Timer::Reconnect>;

class TimerMap {
 public:
  using Map = std::map<Timer, std::uint64_t>;
  using const_iterator = Map::const_iterator;
  using value_type = Map::value_type;

  TimerMap() = default;
  TimerMap(std::initializer_list<value_type> entries) {
    for (const auto& [key, deadline] : entries) insert_or_assign(key, deadline);
  }
  // The index and the shortcuts point into the map's nodes, so a copy rebuilds
  // them; a move keeps the nodes and with them both, and leaves the source empty.
  TimerMap(const TimerMap& other) : by_key_(other.by_key_) { rebuild_index(); }
  TimerMap& operator=(const TimerMap& other) {
    if (this != &other) {
      by_key_ = other.by_key_;
      rebuild_index();
    }
    return *this;
  }
  TimerMap(TimerMap&& other) noexcept
      : by_key_(std::move(other.by_key_)), by_deadline_(std::move(other.by_deadline_)), fixed_(other.fixed_) {
    other.clear();
  }
  TimerMap& operator=(TimerMap&& other) noexcept {
    if (this != &other) {
      by_key_ = std::move(other.by_key_);
      by_deadline_ = std::move(other.by_deadline_);
      fixed_ = other.fixed_;
      other.clear();
    }
    return *this;
  }

  // Lookups, as on the ordered map.
  bool empty() const { return by_key_.empty(); }
  std::size_t size() const { return by_key_.size(); }
  bool contains(const Timer& key) const { return find(key) != end(); }
  std::size_t count(const Timer& key) const { return contains(key) ? 1 : 0; }
  const_iterator find(const Timer& key) const {
    if (const std::size_t f = fixed_slot(key); f != kNotFixed) {
      return fixed_[f] ? const_iterator(*fixed_[f]) : by_key_.end();
    }
    return by_key_.find(key);
  }
  const_iterator lower_bound(const Timer& key) const { return by_key_.lower_bound(key); }
  // Throws std::out_of_range when the key is not armed, as the map does.
  std::uint64_t at(const Timer& key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("TimerMap::at");
    return it->second;
  }
  const_iterator begin() const { return by_key_.begin(); }
  const_iterator end() const { return by_key_.end(); }

  // Arms the key at the deadline, replacing an earlier deadline. Re-arming an
  // armed key moves its index entry in place: nothing is allocated.
  void insert_or_assign(Timer key, std::uint64_t deadline) {
    const std::size_t f = fixed_slot(key);
    Map::iterator it;
    if (f != kNotFixed && fixed_[f]) {
      it = *fixed_[f];
    } else {
      bool inserted = false;
      std::tie(it, inserted) = by_key_.try_emplace(std::move(key), deadline);
      if (inserted) {
        if (f != kNotFixed) fixed_[f] = it;
        by_deadline_.insert(Slot{deadline, &it->first});
        return;
      }
    }
    rearm(it, deadline);
  }
  // The same for a fieldless timer, building no key when it is armed already:
  // the framing re-arms the keep-alive and disarms the ping time-out on every line.
  template <class Fixed>
    requires FieldlessTimer<Fixed>
  void insert_or_assign(Fixed, std::uint64_t deadline) {
    if (const auto& node = fixed_[fixed_index<Fixed>()]) {
      rearm(*node, deadline);
    } else {
      insert_or_assign(Timer{Fixed{}}, deadline);
    }
  }
  template <class Fixed>
    requires FieldlessTimer<Fixed>
  std::size_t erase(Fixed) {
    const auto& node = fixed_[fixed_index<Fixed>()];
    if (!node) return 0;
    erase(*node);
    return 1;
  }
  // Removes the key; one that is not armed is simply absent.
  std::size_t erase(const Timer& key) {
    const std::size_t f = fixed_slot(key);
    if (f != kNotFixed && !fixed_[f]) return 0;
    auto it = f != kNotFixed ? *fixed_[f] : by_key_.find(key);
    if (it == by_key_.end()) return 0;
    erase(it);
    return 1;
  }
  const_iterator erase(const_iterator it) {
    by_deadline_.erase(Slot{it->second, &it->first});
    forget_fixed(it->first);
    return by_key_.erase(it);
  }
  void clear() {
    by_deadline_.clear();
    by_key_.clear();
    fixed_ = {};
  }

  // The smallest deadline, none when nothing is armed.
  std::optional<std::uint64_t> earliest() const {
    if (by_deadline_.empty()) return std::nullopt;
    return by_deadline_.begin()->deadline;
  }
  // Removes every key whose deadline is at or before `now` and gives them by
  // deadline, equal deadlines in key order.
  std::vector<std::pair<Timer, std::uint64_t>> take_due(std::uint64_t now) {
    std::vector<std::pair<Timer, std::uint64_t>> due;
    while (!by_deadline_.empty() && by_deadline_.begin()->deadline <= now) {
      forget_fixed(*by_deadline_.begin()->key);
      auto node = by_key_.extract(*by_deadline_.begin()->key);
      by_deadline_.erase(by_deadline_.begin());
      due.emplace_back(std::move(node.key()), node.mapped());
    }
    order_ties(due);
    return due;
  }
  // The keys whose deadline is at or before `now`, by deadline then key; nothing is removed.
  std::vector<std::pair<Timer, std::uint64_t>> peek_due(std::uint64_t now) const {
    std::vector<std::pair<Timer, std::uint64_t>> due;
    for (auto it = by_deadline_.begin(); it != by_deadline_.end() && it->deadline <= now; ++it) {
      due.emplace_back(*it->key, it->deadline);
    }
    order_ties(due);
    return due;
  }

  bool operator==(const TimerMap& other) const { return by_key_ == other.by_key_; }

 private:
  struct Slot {
    std::uint64_t deadline;
    const Timer* key;  // the key as stored in by_key_
  };
  // Ties are broken by where the key lives, not by the key: many timers armed
  // in one millisecond (typing notices) would otherwise compare their names
  // through a pointer at every level of the tree. Callers see key order for
  // ties all the same, as the due lists restore it.
  struct SlotOrder {
    bool operator()(const Slot& a, const Slot& b) const {
      if (a.deadline != b.deadline) return a.deadline < b.deadline;
      return std::less<const Timer*>{}(a.key, b.key);
    }
  };
  // A due list comes by deadline; equal deadlines go into key order.
  static void order_ties(std::vector<std::pair<Timer, std::uint64_t>>& due) {
    if (due.size() < 2) return;
    for (auto run = due.begin(); run != due.end();) {
      const auto next = std::find_if(run, due.end(), [&](const auto& d) { return d.second != run->second; });
      if (next - run > 1) std::sort(run, next, [](const auto& a, const auto& b) { return a.first < b.first; });
      run = next;
    }
  }

  // The timers without fields (all but Typing) are each one key, armed and
  // disarmed on every line; their nodes are kept at hand so no tree is searched.
  static constexpr std::size_t kFixedCount = 3;
  static constexpr std::size_t kNotFixed = kFixedCount;
  static_assert(std::is_empty_v<Timer::KeepAlive> && std::is_empty_v<Timer::PingTimeout> &&
                std::is_empty_v<Timer::Reconnect> && std::variant_size_v<Timer::Value> == kFixedCount + 1);
  template <class Fixed, std::size_t I = 0>
  static constexpr std::size_t fixed_index() {
    static_assert(I < kFixedCount, "not a fieldless timer");
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Timer::Value>, Fixed>) {
      return I;
    } else {
      return fixed_index<Fixed, I + 1>();
    }
  }
  static std::size_t fixed_slot(const Timer& key) {
    const std::size_t index = key.value.index();
    return index < kFixedCount ? index : kNotFixed;
  }
  void forget_fixed(const Timer& key) {
    if (const std::size_t f = fixed_slot(key); f != kNotFixed) fixed_[f].reset();
  }

  void rearm(Map::iterator it, std::uint64_t deadline) {
    if (it->second == deadline) return;
    auto slot = by_deadline_.extract(Slot{it->second, &it->first});
    it->second = deadline;
    slot.value().deadline = deadline;
    // A re-armed timer usually becomes the latest (the keep-alive on every line).
    by_deadline_.insert(by_deadline_.end(), std::move(slot));
  }

  void rebuild_index() {
    by_deadline_.clear();
    fixed_ = {};
    for (auto it = by_key_.begin(); it != by_key_.end(); ++it) {
      by_deadline_.insert(Slot{it->second, &it->first});
      if (const std::size_t f = fixed_slot(it->first); f != kNotFixed) fixed_[f] = it;
    }
  }

  Map by_key_;
  std::set<Slot, SlotOrder> by_deadline_;
  // The node of each armed fieldless timer, by variant index.
  std::array<std::optional<Map::iterator>, kFixedCount> fixed_{};
};

}  // namespace plovik
