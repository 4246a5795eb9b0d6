#pragma once
// The message log of one channel or conversation: messages in key order, an
// index by message id, an index by content, and the most messages it keeps.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

namespace plovik {

// The order of every log: server time (or the clock), then the sequence number.
struct MessageKey {
  std::uint64_t time_ms = 0;
  std::uint64_t seq = 0;
  auto operator<=>(const MessageKey&) const = default;
};

struct MessageKind {
  struct Privmsg {
    bool operator==(const Privmsg&) const = default;
  };
  struct Notice {
    bool operator==(const Notice&) const = default;
  };
  struct Ctcp {
    std::string command;
    bool operator==(const Ctcp&) const = default;
  };
  struct Tagmsg {
    bool operator==(const Tagmsg&) const = default;
  };
  struct Join {
    bool operator==(const Join&) const = default;
  };
  struct Part {
    bool operator==(const Part&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  struct Kick {
    std::string target;
    bool operator==(const Kick&) const = default;
  };
  struct Nick {
    std::string new_nick;
    bool operator==(const Nick&) const = default;
  };
  struct Topic {
    bool operator==(const Topic&) const = default;
  };
  struct Mode {
    bool operator==(const Mode&) const = default;
  };

  // The variant index is the kind's number, 0 to 10. Equality (same variant,
  // equal field text) is exactly what the duplicate test needs.
  using Value = std::variant<Privmsg, Notice, Ctcp, Tagmsg, Join, Part, Quit, Kick, Nick, Topic, Mode>;
  Value value;
  bool operator==(const MessageKind&) const = default;
};

// The `type` names of the JSON form, indexed by variant.
inline constexpr std::array<std::string_view, 11> kMessageKindNames{
    "privmsg", "notice", "ctcp", "tagmsg", "join", "part", "quit", "kick", "nick", "topic", "mode"};
inline std::string_view message_kind_name(const MessageKind& kind) { return kMessageKindNames[kind.value.index()]; }

struct LinkPreview {
  std::string title;
  std::optional<std::string> snippet;
  std::optional<std::string> image;
  bool operator==(const LinkPreview&) const = default;
};

// Whether a T may move by copying its bytes, the source then dropped without
// its destructor: trivially copyable values, and owning pointers whose
// deleter holds nothing. The heap boxes below are each one such pointer.
template <class T>
struct MovesByBytes : std::is_trivially_copyable<T> {};
template <class T, class D>
struct MovesByBytes<std::unique_ptr<T, D>>
    : std::bool_constant<std::is_empty_v<D> && std::is_trivially_copyable_v<D>> {};

// An optional value kept on the heap: for fields that are large and rarely
// set, so that every stored message does not pay for them. Copies are deep.
template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}
  OptionalBox(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  OptionalBox(const OptionalBox& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(T value) {
    ptr_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  OptionalBox& operator=(std::nullopt_t) {
    ptr_.reset();
    return *this;
  }

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  void reset() { ptr_.reset(); }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }
  friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a.ptr_; }
  // Against a plain value: equal when held and equal to it.
  template <class U>
    requires(!std::is_same_v<U, OptionalBox> && !std::is_same_v<U, std::nullopt_t> &&
             requires(const T& t, const U& u) { t == u; })
  friend bool operator==(const OptionalBox& a, const U& value) {
    return a.ptr_ && *a.ptr_ == value;
  }

 private:
  std::unique_ptr<T> ptr_;
};

// A map that costs one pointer until it first holds something: most messages
// never get a reaction. An unset map reads as empty and equals an empty one.
// Reading never allocates; `ensure` does.
template <class Map>
class LazyMap {
 public:
  using key_type = typename Map::key_type;
  using mapped_type = typename Map::mapped_type;
  using value_type = typename Map::value_type;
  using size_type = typename Map::size_type;
  using iterator = typename Map::const_iterator;
  using const_iterator = typename Map::const_iterator;

  LazyMap() = default;
  explicit LazyMap(Map map) { *this = std::move(map); }
  LazyMap(const LazyMap& other) : ptr_(other.empty() ? nullptr : std::make_unique<Map>(*other.ptr_)) {}
  LazyMap(LazyMap&&) noexcept = default;
  LazyMap& operator=(const LazyMap& other) {
    if (this != &other) ptr_ = other.empty() ? nullptr : std::make_unique<Map>(*other.ptr_);
    return *this;
  }
  LazyMap& operator=(LazyMap&&) noexcept = default;
  LazyMap& operator=(Map map) {
    if (map.empty()) {
      ptr_.reset();
    } else {
      ptr_ = std::make_unique<Map>(std::move(map));
    }
    return *this;
  }
  LazyMap& operator=(std::initializer_list<value_type> entries) { return *this = Map(entries); }

  bool empty() const { return !ptr_ || ptr_->empty(); }
  size_type size() const { return ptr_ ? ptr_->size() : 0; }
  const_iterator begin() const { return view().begin(); }
  const_iterator end() const { return view().end(); }

  // The held map, or null while unset.
  Map* get() { return ptr_.get(); }
  const Map* get() const { return ptr_.get(); }
  // The held map, created empty when unset.
  Map& ensure() {
    if (!ptr_) ptr_ = std::make_unique<Map>();
    return *ptr_;
  }
  mapped_type& operator[](const key_type& key) { return ensure()[key]; }
  void reset() { ptr_.reset(); }

  friend bool operator==(const LazyMap& a, const LazyMap& b) { return a.view() == b.view(); }
  friend bool operator==(const LazyMap& a, const Map& b) { return a.view() == b; }

 private:
  const Map& view() const {
    static const Map kEmpty;
    return ptr_ ? *ptr_ : kEmpty;
  }

  std::unique_ptr<Map> ptr_;
};

// The folded nicks that reacted with one emoji, in order of arrival and
// without repeats. Long lists also keep a hash index, so that the repeat test
// does not grow with the list.
class ReactionNicks {
 public:
  ReactionNicks() = default;
  ReactionNicks(std::initializer_list<std::string> nicks);
  ReactionNicks(const ReactionNicks& other) : order_(other.order_) {}
  ReactionNicks(ReactionNicks&&) noexcept = default;
  ReactionNicks& operator=(const ReactionNicks& other) {
    if (this != &other) {
      order_ = other.order_;
      index_.clear();
    }
    return *this;
  }
  ReactionNicks& operator=(ReactionNicks&&) noexcept = default;

  bool contains(std::string_view nick) const;
  // Appends the nick unless held; gives true when it was added.
  bool add(std::string nick);
  void remove(std::string_view nick);

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  auto begin() const { return order_.begin(); }
  auto end() const { return order_.end(); }
  const std::vector<std::string>& nicks() const { return order_; }

  friend bool operator==(const ReactionNicks& a, const ReactionNicks& b) { return a.order_ == b.order_; }

 private:
  // Short lists are searched directly; beyond this the index is kept.
  static constexpr std::size_t kIndexFrom = 16;
  void rebuild_index();

  std::vector<std::string> order_;
  // Hash of a nick to its place in `order_`. Two nicks with one hash are
  // resolved by a direct search, so the answer is always exact.
  absl::flat_hash_map<std::uint64_t, std::uint32_t> index_;
};

template <class T>
struct MovesByBytes<OptionalBox<T>>
    : std::bool_constant<sizeof(OptionalBox<T>) == sizeof(std::unique_ptr<T>) && MovesByBytes<std::unique_ptr<T>>::value> {};
template <class Map>
struct MovesByBytes<LazyMap<Map>>
    : std::bool_constant<sizeof(LazyMap<Map>) == sizeof(std::unique_ptr<Map>) &&
                         MovesByBytes<std::unique_ptr<Map>>::value> {};

// Emoji to the folded nicks that reacted with it, in order of arrival.
using Reactions = std::map<std::string, ReactionNicks, std::less<>>;

// The texts of a message, given when it is built; they are copied into the
// message's one block of storage.
struct MessageTexts {
  std::optional<std::string_view> msgid = std::nullopt;
  std::string_view sender = {};
  std::string_view text = {};
  std::optional<std::string_view> account = std::nullopt;
  std::optional<std::string_view> reply_to = std::nullopt;
  // msgid_hash_of(*msgid), when the caller already has it (it warmed the
  // log's bucket with it): the message then does not hash the id again.
  std::optional<std::uint32_t> msgid_hash = std::nullopt;
};

// The immutable part of a stored message in one heap block: the texts, where
// each ends, and the count the content index keeps (the hashes sit in the
// Message, where a trim reads them without touching the block).
struct MessageBlock;

struct MessageBlockDeleter {
  void operator()(MessageBlock* block) const noexcept;
};

// One entry of a log. The JSON order of the fields is: key, msgid, sender,
// kind, text, account, historical, own, reply_to, reactions, link_preview,
// redacted. The texts and the kind never change once built; the key may be
// set until the message is stored, and not after. Reactions, the preview and
// the redaction mark change in place.
class Message {
 public:
  // Plain fields and owning pointers only, so that the log may move a
  // message by copying its bytes (MessageRing's growth): checked at the end
  // of the class, where every field must be listed.
  MessageKey key;
  LazyMap<Reactions> reactions;
  OptionalBox<LinkPreview> link_preview;
  bool historical = false;
  bool own = false;
  bool redacted = false;

  // An empty privmsg without texts.
  Message();
  // `kind_text` is the field of Ctcp, Kick and Nick (ignored for the others).
  Message(MessageKey key, std::size_t kind_index, std::string_view kind_text, const MessageTexts& texts);
  Message(MessageKey key, const MessageKind& kind, const MessageTexts& texts);
  Message(const Message& other);
  Message(Message&&) noexcept = default;
  Message& operator=(const Message& other);
  Message& operator=(Message&&) noexcept = default;
  ~Message() = default;

  std::optional<std::string_view> msgid() const { return optional_text(kMsgid); }
  std::string_view sender() const { return text_at(kSender); }
  std::string_view text() const { return text_at(kText); }
  std::optional<std::string_view> account() const { return optional_text(kAccount); }
  std::optional<std::string_view> reply_to() const { return optional_text(kReplyTo); }
  // The variant index of the kind (0 to 10) and its field text.
  std::size_t kind_index() const { return kind_; }
  std::string_view kind_text() const { return text_at(kKindText); }
  MessageKind kind() const;

  friend bool operator==(const Message& a, const Message& b);

  // The block: stable for the life of the message.
  MessageBlock* block() const { return block_.get(); }

  enum Field : std::uint8_t { kMsgid, kSender, kText, kAccount, kReplyTo, kKindText, kFieldCount };

  bool has(Field field) const { return !((absent_ >> field) & 1u); }
  // Of the msgid (0 without one), computed when the message is built. It
  // sits here rather than in the block so that a trim finds the oldest
  // message's index entry without reading its texts.
  std::uint32_t msgid_hash() const { return msgid_hash_; }
  // Of the content less its time (sender, text, kind and the kind's field):
  // only a log's content index asks for it, and most logs never build one,
  // so it is worked out when first asked and kept from then on (a trim of
  // an indexed log then still reads no texts).
  std::uint32_t texts_hash();
  // The hash texts_hash() kept, for a message it has been asked of: every
  // message an indexed log holds.
  std::uint32_t kept_texts_hash() const {
    assert(texts_hashed_);
    return texts_hash_;
  }

 private:
  friend class MessageTesting;
  std::string_view text_at(Field field) const;
  std::optional<std::string_view> optional_text(Field field) const;

  // In this order, so that the message fills 56 bytes.
  std::uint8_t kind_ = 0;
  std::uint32_t msgid_hash_ = 0;
  std::unique_ptr<MessageBlock, MessageBlockDeleter> block_;
  std::uint32_t texts_hash_ = 0;
  std::uint8_t absent_ = 0;  // bit f set: the optional field f is absent
  bool texts_hashed_ = false;  // texts_hash_ holds the texts' hash

  template <class... Fields>
  static constexpr bool all_move_by_bytes = (MovesByBytes<Fields>::value && ...);
  static_assert(all_move_by_bytes<decltype(key), decltype(reactions), decltype(link_preview), decltype(historical),
                                  decltype(own), decltype(redacted), decltype(kind_), decltype(msgid_hash_),
                                  decltype(block_), decltype(texts_hash_), decltype(absent_),
                                  decltype(texts_hashed_)>,
                "MessageRing moves messages by their bytes");
};
// A field added and not listed above most likely shows here.
static_assert(sizeof(Message) == 56, "a message field is not in the byte-move check");

struct MessageBlock {
  // The fields' bytes follow the block one after another in Field order
  // (an absent one is empty); each ends where `end` says, so a field is
  // found without a walk.
  std::uint32_t end[Message::kFieldCount];
  // For the message that represents its content in the content index: how
  // many held messages have that content (itself included).
  std::uint32_t same_content = 0;

  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view field(Message::Field f) const {
    const std::uint32_t from = f == 0 ? 0 : end[f - 1];
    return std::string_view(bytes() + from, end[f] - from);
  }
};

inline std::string_view Message::text_at(Field field) const { return block_->field(field); }
inline std::optional<std::string_view> Message::optional_text(Field field) const {
  if (!has(field)) return std::nullopt;
  return block_->field(field);
}

// The log's messages in key order. Each message sits in a place of its own
// that does not change while it is held; the order is a ring of places, so
// appending and trimming are O(1) and an insert inside moves four bytes per
// message on the shorter side. Grows up to the retention and then stays.
// Reads as a map from key to message: iteration gives (key, message) pairs.
class MessageRing {
 public:
  struct Entry {
    const MessageKey& first;
    Message& second;
  };
  struct ConstEntry {
    const MessageKey& first;
    const Message& second;
  };

  template <bool Const>
  class Iterator {
   public:
    using Ring = std::conditional_t<Const, const MessageRing, MessageRing>;
    using value_type = std::conditional_t<Const, ConstEntry, Entry>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::random_access_iterator_tag;
    struct Arrow {
      value_type entry;
      const value_type* operator->() const { return &entry; }
    };
    using pointer = Arrow;

    Iterator() = default;
    Iterator(Ring* ring, std::size_t pos) : ring_(ring), pos_(pos) {}
    operator Iterator<true>() const { return {ring_, pos_}; }

    reference operator*() const {
      auto& m = (*ring_)[pos_];
      return value_type{m.key, m};
    }
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++() { return ++pos_, *this; }
    Iterator operator++(int) { return Iterator(ring_, pos_++); }
    Iterator& operator--() { return --pos_, *this; }
    Iterator operator--(int) { return Iterator(ring_, pos_--); }
    Iterator& operator+=(difference_type n) { return pos_ += static_cast<std::size_t>(n), *this; }
    Iterator& operator-=(difference_type n) { return pos_ -= static_cast<std::size_t>(n), *this; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.pos_) - static_cast<difference_type>(b.pos_);
    }
    reference operator[](difference_type n) const { return *(*this + n); }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.pos_ == b.pos_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.pos_ <=> b.pos_; }
    std::size_t position() const { return pos_; }

   private:
    Ring* ring_ = nullptr;
    std::size_t pos_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  MessageRing() = default;
  // A copy keeps every message in the same place.
  MessageRing(const MessageRing& other);
  MessageRing(MessageRing&& other) noexcept;
  MessageRing& operator=(const MessageRing& other);
  MessageRing& operator=(MessageRing&& other) noexcept;
  ~MessageRing();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  Message& operator[](std::size_t i) { return slots_[place(i)]; }
  const Message& operator[](std::size_t i) const { return slots_[place(i)]; }
  Message& front() { return (*this)[0]; }
  Message& back() { return (*this)[size_ - 1]; }
  const Message& front() const { return (*this)[0]; }
  const Message& back() const { return (*this)[size_ - 1]; }

  // The place of the message at position i, and the message in a place.
  std::uint32_t place(std::size_t i) const { return order_[slot(i)]; }
  Message& in_place(std::uint32_t p) { return slots_[p]; }
  const Message& in_place(std::uint32_t p) const { return slots_[p]; }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  // The first position whose key is not less than `key`.
  std::size_t lower_bound(const MessageKey& key) const;
  // The message under exactly this key, or null.
  Message* find(const MessageKey& key);
  const Message* find(const MessageKey& key) const;
  bool contains(const MessageKey& key) const { return find(key) != nullptr; }
  // The message under this key; throws std::out_of_range when none.
  Message& at(const MessageKey& key);
  const Message& at(const MessageKey& key) const;

  // Puts the message at position `at` (keeping key order is the caller's
  // part), moving the shorter side; grows the buffer up to `limit` slots.
  // Gives the message's place.
  std::uint32_t insert(std::size_t at, Message&& message, std::size_t limit);
  void pop_front();
  void clear();

  friend bool operator==(const MessageRing& a, const MessageRing& b);

 private:
  std::size_t slot(std::size_t i) const {
    const std::size_t s = head_ + i;
    return s >= capacity_ ? s - capacity_ : s;
  }
  void grow(std::size_t limit);
  void release();

  // One buffer: `capacity_` message slots, then `capacity_` places. The
  // places are always a permutation of 0 to capacity_ - 1: the first
  // `size_` from `head_` are those of the held messages in key order, the
  // rest are the free places.
  Message* slots_ = nullptr;
  std::uint32_t* order_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// An index from 32-bit hashes to places of a MessageRing: open addressing
// with linear probing. A removal moves the entries after it back instead of
// leaving a tombstone, so steady trimming never forces a rehash, and a
// growth moves entries by their stored hash without reading a message.
// Hashes may repeat: `find` asks the caller whether a place really matches.
class MessageIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffff;

  MessageIndex() = default;
  MessageIndex(const MessageIndex& other);
  MessageIndex(MessageIndex&& other) noexcept;
  MessageIndex& operator=(const MessageIndex& other);
  MessageIndex& operator=(MessageIndex&& other) noexcept;
  ~MessageIndex() { ::operator delete(entries_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The entry's place for the first place under `hash` that `match` accepts,
  // or null. The place may be changed through the pointer until the index
  // is next changed.
  template <class Match>
  std::uint32_t* find(std::uint32_t hash, Match&& match) {
    if (size_ == 0) return nullptr;
    for (std::uint32_t i = hash & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.place == kNone) return nullptr;
      if (e.hash == hash && match(e.place)) return &e.place;
    }
  }
  void insert(std::uint32_t hash, std::uint32_t place);
  // As find; on a miss, also enters (hash, place) and gives null. A miss
  // ends at the free entry the insert would take, so one probe does both.
  template <class Match>
  std::uint32_t* find_or_insert(std::uint32_t hash, std::uint32_t place, Match&& match) {
    if (!entries_) {
      insert(hash, place);
      return nullptr;
    }
    for (std::uint32_t i = hash & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.place == kNone) {
        if ((std::size_t{size_} + 1) * 4 > (std::size_t{mask_} + 1) * 3) {
          insert(hash, place);  // grows first, as every insert does
        } else {
          e = Entry{hash, place};
          ++size_;
        }
        return nullptr;
      }
      if (e.hash == hash && match(e.place)) return &e.place;
    }
  }
  // Starts loading the bucket where a probe for `hash` begins, so that a
  // find, insert or erase under it soon after does not wait as long.
  void prefetch(std::uint32_t hash) const {
    if (entries_) __builtin_prefetch(&entries_[hash & mask_]);
  }
  // Removes the entry of exactly this place, which must be held under `hash`.
  void erase(std::uint32_t hash, std::uint32_t place);
  void clear();

  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::uint32_t i = 0; size_ > 0 && i <= mask_; ++i) {
      if (entries_[i].place != kNone) visit(entries_[i].place);
    }
  }

 private:
  struct Entry {
    std::uint32_t hash;
    std::uint32_t place;
  };
  void grow();

  Entry* entries_ = nullptr;
  std::uint32_t mask_ = 0;  // capacity - 1, capacity a power of two
  std::uint32_t size_ = 0;
};

// The indexes hold places in `messages`, which a copy keeps, so a copied log
// copies its indexes as they are. Change stored messages in place
// (reactions, preview, redaction), but never their texts or `key`.
struct MessageLog {
  MessageRing messages;
  // One entry per held message with a msgid, under the hash of the id.
  // Hashed, so it has no order: writers sort (see msgids_in_order).
  MessageIndex by_msgid;
  // One entry per distinct content held (time, sender, text and kind): the
  // holder with the largest key, whose `same_content` counts the holders.
  // Only a store without a msgid that matches content asks it, and most
  // servers tag every message with one: it is built from the held messages
  // when first asked (`content_indexed`), and kept from then on.
  MessageIndex by_content;
  bool content_indexed = false;
  std::uint64_t retention = 1;

  MessageLog() = default;
  explicit MessageLog(std::uint64_t keep) : retention(keep) {}
  bool operator==(const MessageLog& other) const {
    return retention == other.retention && messages == other.messages;
  }
};

// Stores the message unless it duplicates a held one, then trims the log to
// its retention from the oldest end. A message with a msgid duplicates a held
// message with the same id; one without duplicates a held message with the
// same time, sender, text and kind, but only when `match_content` (the time
// came from the server: clock times repeat between ticks, so honest identical
// lines would otherwise be lost). Gives false for a duplicate; true otherwise,
// also when the trim removed the new message again at once.
bool store_message(MessageLog& log, Message message, bool match_content = true);

// The logs' hash of a msgid, the one a message built with that id keeps.
std::uint32_t msgid_hash_of(std::string_view msgid);

// Starts loading the msgid index bucket that storing a message whose id has
// this hash (msgid_hash_of) probes first, so that its wait overlaps the work
// before the store.
void warm_msgid_bucket(const MessageLog& log, std::uint32_t msgid_hash);

// The held message with exactly this id (no casefolding), or null.
Message* find_message_by_msgid(MessageLog& log, std::string_view msgid);
const Message* find_message_by_msgid(const MessageLog& log, std::string_view msgid);

// Every (msgid, key) of the index in ascending byte order of the id: the
// order the host sees.
std::vector<std::pair<std::string_view, MessageKey>> msgids_in_order(const MessageLog& log);

// Empties the log, giving its messages in key order.
std::vector<Message> take_messages(MessageLog& log);

}  // namespace plovik
