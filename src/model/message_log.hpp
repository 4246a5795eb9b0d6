#pragma once
// The message log of one channel or conversation: messages in key order, an
// index by message id, and the most messages it keeps.

#include <array>
#include <bit>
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

// Emoji to the folded nicks that reacted with it, in order of arrival.
using Reactions = std::map<std::string, std::vector<std::string>, std::less<>>;

// One entry of a log. The JSON order of the fields is: key, msgid, sender,
// kind, text, account, historical, own, reply_to, reactions, link_preview,
// redacted (the flags are declared together only to keep the record small;
// the rarely set reply_to, reactions and link_preview live on the heap).
struct Message {
  MessageKey key;
  std::optional<std::string> msgid;  // never changed while the message is stored
  std::string sender;                // empty for a message without a source
  MessageKind kind;
  std::string text;
  std::optional<std::string> account;
  OptionalBox<std::string> reply_to;
  LazyMap<Reactions> reactions;
  OptionalBox<LinkPreview> link_preview;
  bool historical = false;
  bool own = false;
  bool redacted = false;
  bool operator==(const Message&) const = default;
};

// Orders message ids as bytes, exactly as std::less<std::string_view> does,
// but eight bytes at a time and without a library call: the index is
// searched on every stored message and ids often share a long prefix.
struct MsgidLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return to_big_endian(x) < to_big_endian(y);
    }
    for (; i < n; ++i) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }

 private:
  static std::uint64_t to_big_endian(std::uint64_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
  }
};

// The index keys view the `msgid` of the message they name, which lives in a
// node of `messages` and never moves; copying a log therefore rebuilds the
// index. Change stored messages in place (reactions, preview, redaction), but
// never their `msgid` or `key`.
struct MessageLog {
  std::map<MessageKey, Message> messages;
  std::map<std::string_view, MessageKey, MsgidLess> by_msgid;
  std::uint64_t retention = 1;

  MessageLog() = default;
  explicit MessageLog(std::uint64_t keep) : retention(keep) {}
  MessageLog(const MessageLog& other);
  MessageLog(MessageLog&&) noexcept = default;
  MessageLog& operator=(const MessageLog& other);
  MessageLog& operator=(MessageLog&&) noexcept = default;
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

// The held message with exactly this id (no casefolding), or null.
Message* find_message_by_msgid(MessageLog& log, std::string_view msgid);
const Message* find_message_by_msgid(const MessageLog& log, std::string_view msgid);

}  // namespace plovik
