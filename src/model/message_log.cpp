#include "model/message_log.hpp"
#include "model/prefetcher.hpp"
#include "model/seeded_hash.hpp"
#include "protocol/copy_bytes.hpp"


#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace plovik {

// ---- reactions -------------------------------------------------------------

ReactionNicks::ReactionNicks(std::initializer_list<std::string> nicks) {
  for (const std::string& nick : nicks) add(nick);
}

void ReactionNicks::rebuild_index() {
  index_.clear();
  if (order_.size() < kIndexFrom) return;
  index_.reserve(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) index_.try_emplace(seeded_hash(order_[i]), static_cast<std::uint32_t>(i));
}

bool ReactionNicks::contains(std::string_view nick) const {
  if (order_.size() >= kIndexFrom && index_.size() > 0) {
    auto it = index_.find(seeded_hash(nick));
    if (it == index_.end()) return false;
    if (order_[it->second] == nick) return true;
    // Another nick holds this hash: fall back to the plain search.
  }
  return std::find(order_.begin(), order_.end(), nick) != order_.end();
}

bool ReactionNicks::add(std::string nick) {
  if (order_.size() >= kIndexFrom && index_.empty()) rebuild_index();
  if (contains(nick)) return false;
  order_.push_back(std::move(nick));
  if (order_.size() == kIndexFrom) {
    rebuild_index();
  } else if (order_.size() > kIndexFrom) {
    index_.try_emplace(seeded_hash(order_.back()), static_cast<std::uint32_t>(order_.size() - 1));
  }
  return true;
}

void ReactionNicks::remove(std::string_view nick) {
  const auto before = order_.size();
  std::erase(order_, nick);
  // Places after a removed nick shift; the index is rebuilt when next needed.
  if (order_.size() != before) index_.clear();
}

// ---- messages --------------------------------------------------------------

void MessageBlockDeleter::operator()(MessageBlock* block) const noexcept {
  block->~MessageBlock();
  ::operator delete(static_cast<void*>(block));
}

namespace {

using Block = std::unique_ptr<MessageBlock, MessageBlockDeleter>;

// The log's own hash of texts, keyed by the process's seed: cheaper than
// the general hash on the short texts of chat, and keyed on both sides of
// every product, so that a text cannot be chosen to zero one side (which
// would make the rest of the text unheard) without knowing the seed.
struct HashKeys {
  std::uint64_t left;
  std::uint64_t right;
};

HashKeys hash_keys() {
  // Hashing a fixed number mixes in the seed: one multiply each.
  return {absl::HashOf(std::uint64_t{0x243f6a8885a308d3}), absl::HashOf(std::uint64_t{0x13198a2e03707344})};
}

// Of the bytes, their count and `extra`. Each step takes sixteen bytes; the
// last takes the final one to sixteen, overlapping the step before when it
// must (the count tells those texts apart).
std::uint64_t hash_text(std::string_view text, std::uint64_t extra, const HashKeys& keys) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = text_hash::mix(keys.left ^ extra, keys.right ^ n);
  for (; n > 16; n -= 16, p += 16) {
    h = text_hash::mix(text_hash::read64(p) ^ keys.left, text_hash::read64(p + 8) ^ keys.right ^ h);
  }
  const text_hash::TailWords w = text_hash::tail_words(p, n);
  return text_hash::mix(w.a ^ keys.left ^ h, w.b ^ keys.right ^ (h >> 32 | h << 32));
}

std::uint32_t hash_msgid(std::string_view id, const HashKeys& keys) {
  return static_cast<std::uint32_t>(hash_text(id, 0, keys));
}

// Of the content less its time: sender, text, kind and the kind's field.
// Sender and text lie side by side, so they are hashed as one run, with the
// sender's length to tell where it ends.
std::uint32_t hash_texts(std::string_view sender_and_text, std::size_t sender_size, std::size_t kind,
                         std::string_view kind_text, const HashKeys& keys) {
  std::uint64_t h = hash_text(sender_and_text, std::uint64_t{kind} << 32 | sender_size, keys);
  if (!kind_text.empty()) h = hash_text(kind_text, h, keys);
  return static_cast<std::uint32_t>(h);
}

// The content's hash in the index: the texts' hash mixed with the time.
std::uint32_t hash_content(std::uint32_t texts_hash, std::uint64_t time_ms) {
  std::uint64_t h = (time_ms ^ (std::uint64_t{texts_hash} << 32 | texts_hash)) * 0x9e3779b97f4a7c15u;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

std::size_t block_size(const MessageBlock& block) {
  return sizeof(MessageBlock) + block.end[Message::kFieldCount - 1];
}

// The texts are immutable and the hashes follow from them, so a copy is the
// block's bytes.
Block clone_block(const MessageBlock& other) {
  const std::size_t size = block_size(other);
  void* raw = ::operator new(size);
  std::memcpy(raw, static_cast<const void*>(&other), size);
  return Block(std::launder(static_cast<MessageBlock*>(raw)));
}

std::string_view kind_field_text(const MessageKind& kind) {
  if (const auto* ctcp = std::get_if<MessageKind::Ctcp>(&kind.value)) return ctcp->command;
  if (const auto* kick = std::get_if<MessageKind::Kick>(&kind.value)) return kick->target;
  if (const auto* nick = std::get_if<MessageKind::Nick>(&kind.value)) return nick->new_nick;
  return {};
}

bool kind_has_text(std::size_t kind) { return kind == 2 || kind == 7 || kind == 8; }

}  // namespace

Message::Message() : Message(MessageKey{}, 0, {}, MessageTexts{}) {}

Message::Message(MessageKey k, std::size_t kind_index, std::string_view kind_text, const MessageTexts& texts)
    : key(k), kind_(static_cast<std::uint8_t>(kind_index)) {
  // The sender, the text and the kind's field are never absent.
  const std::string_view fields[kFieldCount] = {texts.msgid.value_or(std::string_view()),
                                                texts.sender,
                                                texts.text,
                                                texts.account.value_or(std::string_view()),
                                                texts.reply_to.value_or(std::string_view()),
                                                kind_has_text(kind_index) ? kind_text : std::string_view()};
  absent_ = static_cast<std::uint8_t>((texts.msgid ? 0u : 1u << kMsgid) | (texts.account ? 0u : 1u << kAccount) |
                                      (texts.reply_to ? 0u : 1u << kReplyTo));
  // Six fields, written out rather than looped: this runs once per message.
  static_assert(kFieldCount == 6);
  const std::size_t total = fields[0].size() + fields[1].size() + fields[2].size() + fields[3].size() +
                            fields[4].size() + fields[5].size();
  if (total > 0xffffffffu) throw std::length_error("message texts too long");
  auto* block = new (::operator new(sizeof(MessageBlock) + total)) MessageBlock;
  block_.reset(block);
  char* out = block->bytes();
  std::uint32_t at = 0;
  auto put = [&](int i) {
    copy_bytes(out + at, fields[i].data(), fields[i].size());
    at += static_cast<std::uint32_t>(fields[i].size());
    block->end[i] = at;
  };
  put(0), put(1), put(2), put(3), put(4), put(5);
  if (texts.msgid) {
    assert(!texts.msgid_hash || *texts.msgid_hash == msgid_hash_of(*texts.msgid));
    msgid_hash_ = texts.msgid_hash ? *texts.msgid_hash : msgid_hash_of(*texts.msgid);
  }
}

std::uint32_t Message::texts_hash() {
  if (!texts_hashed_) {
    // Hashed from the block, where sender and text are one run.
    static_assert(kSender == kMsgid + 1 && kText == kSender + 1);
    const MessageBlock& block = *block_;
    const std::uint32_t from = block.end[kMsgid];
    texts_hash_ = hash_texts(std::string_view(block.bytes() + from, block.end[kText] - from),
                             block.end[kSender] - from, kind_, block.field(kKindText), hash_keys());
    texts_hashed_ = true;
  }
  return texts_hash_;
}

Message::Message(MessageKey k, const MessageKind& kind, const MessageTexts& texts)
    : Message(k, kind.value.index(), kind_field_text(kind), texts) {}

Message::Message(const Message& other)
    : key(other.key),
      reactions(other.reactions),
      link_preview(other.link_preview),
      historical(other.historical),
      own(other.own),
      redacted(other.redacted),
      kind_(other.kind_),
      msgid_hash_(other.msgid_hash_),
      block_(clone_block(*other.block_)),
      texts_hash_(other.texts_hash_),
      absent_(other.absent_),
      texts_hashed_(other.texts_hashed_) {}

Message& Message::operator=(const Message& other) {
  if (this != &other) *this = Message(other);
  return *this;
}

MessageKind Message::kind() const {
  const std::string text(kind_text());
  switch (kind_) {
    case 0: return {MessageKind::Privmsg{}};
    case 1: return {MessageKind::Notice{}};
    case 2: return {MessageKind::Ctcp{text}};
    case 3: return {MessageKind::Tagmsg{}};
    case 4: return {MessageKind::Join{}};
    case 5: return {MessageKind::Part{}};
    case 6: return {MessageKind::Quit{}};
    case 7: return {MessageKind::Kick{text}};
    case 8: return {MessageKind::Nick{text}};
    case 9: return {MessageKind::Topic{}};
    default: return {MessageKind::Mode{}};
  }
}

bool operator==(const Message& a, const Message& b) {
  return a.key == b.key && a.kind_ == b.kind_ && a.historical == b.historical && a.own == b.own &&
         a.redacted == b.redacted && a.msgid() == b.msgid() && a.sender() == b.sender() && a.text() == b.text() &&
         a.account() == b.account() && a.reply_to() == b.reply_to() && a.kind_text() == b.kind_text() &&
         a.reactions == b.reactions && a.link_preview == b.link_preview;
}

// ---- the ring --------------------------------------------------------------

namespace {

struct RingBuffer {
  Message* slots;
  std::uint32_t* order;
};

RingBuffer allocate_ring(std::size_t capacity) {
  if (capacity > MessageIndex::kNone) throw std::length_error("message log too large");
  void* raw = ::operator new(capacity * (sizeof(Message) + sizeof(std::uint32_t)));
  auto* slots = static_cast<Message*>(raw);
  return {slots, reinterpret_cast<std::uint32_t*>(slots + capacity)};
}

}  // namespace

MessageRing::MessageRing(const MessageRing& other) {
  if (other.capacity_ == 0) return;
  const RingBuffer buffer = allocate_ring(other.capacity_);
  std::memcpy(buffer.order, other.order_, other.capacity_ * sizeof(std::uint32_t));
  std::size_t built = 0;
  try {
    for (; built < other.size_; ++built) {
      const std::uint32_t p = other.place(built);
      std::construct_at(buffer.slots + p, other.slots_[p]);
    }
  } catch (...) {
    for (std::size_t i = 0; i < built; ++i) std::destroy_at(buffer.slots + other.place(i));
    ::operator delete(static_cast<void*>(buffer.slots));
    throw;
  }
  slots_ = buffer.slots;
  order_ = buffer.order;
  capacity_ = other.capacity_;
  head_ = other.head_;
  size_ = other.size_;
}

MessageRing::MessageRing(MessageRing&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      order_(std::exchange(other.order_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      head_(std::exchange(other.head_, 0)),
      size_(std::exchange(other.size_, 0)) {}

MessageRing& MessageRing::operator=(const MessageRing& other) {
  if (this != &other) *this = MessageRing(other);
  return *this;
}

MessageRing& MessageRing::operator=(MessageRing&& other) noexcept {
  if (this != &other) {
    release();
    slots_ = std::exchange(other.slots_, nullptr);
    order_ = std::exchange(other.order_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    head_ = std::exchange(other.head_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MessageRing::~MessageRing() { release(); }

void MessageRing::release() {
  clear();
  ::operator delete(static_cast<void*>(slots_));
  slots_ = nullptr;
  order_ = nullptr;
  capacity_ = 0;
}

void MessageRing::clear() {
  for (std::size_t i = 0; i < size_; ++i) std::destroy_at(&(*this)[i]);
  size_ = 0;
  head_ = 0;
}

// A message is plain fields and owning pointers (checked where Message is
// declared), so its bytes can move to the new buffer without its
// constructors. Places stay as they are.
void MessageRing::grow(std::size_t limit) {
  std::size_t want = capacity_ < 4 ? 4 : capacity_ * 2;
  if (want > limit) want = limit;
  if (want <= size_) want = size_ + 1;
  const RingBuffer buffer = allocate_ring(want);
  for (std::size_t i = 0; i < capacity_; ++i) {
    const std::uint32_t p = place(i);
    if (i < size_) {
      std::memcpy(static_cast<void*>(buffer.slots + p), static_cast<const void*>(slots_ + p), sizeof(Message));
    }
    buffer.order[i] = p;
  }
  for (std::size_t p = capacity_; p < want; ++p) buffer.order[p] = static_cast<std::uint32_t>(p);
  ::operator delete(static_cast<void*>(slots_));
  slots_ = buffer.slots;
  order_ = buffer.order;
  capacity_ = want;
  head_ = 0;
}

std::size_t MessageRing::lower_bound(const MessageKey& key) const {
  std::size_t lo = 0;
  std::size_t hi = size_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if ((*this)[mid].key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Message* MessageRing::find(const MessageKey& key) {
  const std::size_t at = lower_bound(key);
  return at < size_ && (*this)[at].key == key ? &(*this)[at] : nullptr;
}

const Message* MessageRing::find(const MessageKey& key) const { return const_cast<MessageRing*>(this)->find(key); }

Message& MessageRing::at(const MessageKey& key) {
  Message* m = find(key);
  if (!m) throw std::out_of_range("no message under this key");
  return *m;
}

const Message& MessageRing::at(const MessageKey& key) const { return const_cast<MessageRing*>(this)->at(key); }

std::uint32_t MessageRing::insert(std::size_t at, Message&& message, std::size_t limit) {
  if (size_ == capacity_) grow(limit);
  std::uint32_t p;
  if (at < size_ - at) {
    // The free place before the head opens the ring there; the first `at`
    // places move down one.
    head_ = head_ == 0 ? capacity_ - 1 : head_ - 1;
    p = order_[head_];
    ++size_;
    for (std::size_t i = 0; i < at; ++i) order_[slot(i)] = order_[slot(i + 1)];
  } else {
    p = order_[slot(size_)];
    ++size_;
    for (std::size_t i = size_ - 1; i > at; --i) order_[slot(i)] = order_[slot(i - 1)];
  }
  order_[slot(at)] = p;
  std::construct_at(slots_ + p, std::move(message));
  return p;
}

void MessageRing::pop_front() {
  // The place stays in the buffer, now among the free ones.
  std::destroy_at(&front());
  head_ = slot(1);
  --size_;
}

bool operator==(const MessageRing& a, const MessageRing& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---- the index -------------------------------------------------------------

namespace {

constexpr std::uint32_t kFirstIndexCapacity = 8;

}  // namespace

MessageIndex::MessageIndex(const MessageIndex& other) : mask_(other.mask_), size_(other.size_) {
  if (!other.entries_) return;
  const std::size_t bytes = (std::size_t{mask_} + 1) * sizeof(Entry);
  entries_ = static_cast<Entry*>(::operator new(bytes));
  std::memcpy(static_cast<void*>(entries_), static_cast<const void*>(other.entries_), bytes);
}

MessageIndex::MessageIndex(MessageIndex&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)),
      mask_(std::exchange(other.mask_, 0)),
      size_(std::exchange(other.size_, 0)) {}

MessageIndex& MessageIndex::operator=(const MessageIndex& other) {
  if (this != &other) *this = MessageIndex(other);
  return *this;
}

MessageIndex& MessageIndex::operator=(MessageIndex&& other) noexcept {
  if (this != &other) {
    ::operator delete(entries_);
    entries_ = std::exchange(other.entries_, nullptr);
    mask_ = std::exchange(other.mask_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MessageIndex::clear() {
  ::operator delete(entries_);
  entries_ = nullptr;
  mask_ = 0;
  size_ = 0;
}

void MessageIndex::grow() {
  const std::size_t capacity = entries_ ? (std::size_t{mask_} + 1) * 2 : kFirstIndexCapacity;
  if (capacity > (std::size_t{1} << 31)) throw std::length_error("message index too large");
  auto* fresh = static_cast<Entry*>(::operator new(capacity * sizeof(Entry)));
  for (std::size_t i = 0; i < capacity; ++i) fresh[i].place = kNone;
  const auto mask = static_cast<std::uint32_t>(capacity - 1);
  for (std::uint32_t i = 0; entries_ && i <= mask_; ++i) {
    const Entry e = entries_[i];
    if (e.place == kNone) continue;
    std::uint32_t at = e.hash & mask;
    while (fresh[at].place != kNone) at = (at + 1) & mask;
    fresh[at] = e;
  }
  ::operator delete(entries_);
  entries_ = fresh;
  mask_ = mask;
}

void MessageIndex::insert(std::uint32_t hash, std::uint32_t place) {
  // At most three quarters full keeps the runs of linear probing short.
  if (!entries_ || (std::size_t{size_} + 1) * 4 > (std::size_t{mask_} + 1) * 3) grow();
  std::uint32_t at = hash & mask_;
  while (entries_[at].place != kNone) at = (at + 1) & mask_;
  entries_[at] = Entry{hash, place};
  ++size_;
}

void MessageIndex::erase(std::uint32_t hash, std::uint32_t place) {
  if (size_ == 0) return;
  std::uint32_t hole = hash & mask_;
  while (entries_[hole].place != place || entries_[hole].hash != hash) {
    if (entries_[hole].place == kNone) return;
    hole = (hole + 1) & mask_;
  }
  // Close the hole: each later entry of the run whose home is not between
  // the hole and itself moves into it, leaving a new hole behind. Its home
  // lies between them, going round, when it is nearer to it than the hole.
  for (std::uint32_t next = (hole + 1) & mask_; entries_[next].place != kNone; next = (next + 1) & mask_) {
    const std::uint32_t home = entries_[next].hash & mask_;
    const bool stays = ((next - home) & mask_) < ((next - hole) & mask_);
    if (stays) continue;
    entries_[hole] = entries_[next];
    hole = next;
  }
  entries_[hole].place = kNone;
  --size_;
}

// ---- the log ---------------------------------------------------------------

namespace {

bool same_content(const Message& a, const Message& b) {
  return a.key.time_ms == b.key.time_ms && a.kind_index() == b.kind_index() && a.sender() == b.sender() &&
         a.text() == b.text() && a.kind_text() == b.kind_text();
}

// Of a message entering the content index: its texts are hashed now if
// they never were.
std::uint32_t content_hash(Message& m) { return hash_content(m.texts_hash(), m.key.time_ms); }

// Of a message an indexed log holds, whose texts were hashed when it was
// entered: reads no texts.
std::uint32_t held_content_hash(const Message& m) { return hash_content(m.kept_texts_hash(), m.key.time_ms); }

// The content index's entry for the message's content, or null. `self` is
// the message's own place when it is held: that entry matches unread.
std::uint32_t* find_content(MessageLog& log, const Message& m, std::uint32_t hash,
                            std::uint32_t self = MessageIndex::kNone) {
  return log.by_content.find(
      hash, [&](std::uint32_t p) { return p == self || same_content(log.messages.in_place(p), m); });
}

// Enters the stored message in place `p` into the content index. The holder
// with the largest key represents the content, so the trim, which takes the
// smallest, meets the representative only as the last one.
[[gnu::always_inline]] inline void index_content(MessageLog& log, std::uint32_t p, std::uint32_t hash) {
  Message& m = log.messages.in_place(p);
  MessageBlock* block = m.block();
  std::uint32_t* entry =
      log.by_content.find_or_insert(hash, p, [&](std::uint32_t q) { return same_content(log.messages.in_place(q), m); });
  if (!entry) {
    block->same_content = 1;
    return;
  }
  Message& held = log.messages.in_place(*entry);
  if (held.key < m.key) {
    block->same_content = held.block()->same_content + 1;
    held.block()->same_content = 0;
    *entry = p;
  } else {
    ++held.block()->same_content;
  }
}

// Builds the content index over every held message, on its first use.
// index_content keeps the largest key of a content as its holder in any
// order of entry, so this leaves the entries and counts that indexing every
// store would have.
void index_held_contents(MessageLog& log) {
  MessageRing& ring = log.messages;
  for (std::size_t i = 0; i < ring.size(); ++i) index_content(log, ring.place(i), content_hash(ring[i]));
  log.content_indexed = true;
}

// Takes the message at position `at` out of both indexes.
void unindex_message(MessageLog& log, std::size_t at) {
  MessageRing& ring = log.messages;
  const std::uint32_t p = ring.place(at);
  Message& m = ring.in_place(p);
  MessageBlock* block = m.block();
  if (m.has(Message::kMsgid)) log.by_msgid.erase(m.msgid_hash(), p);
  if (!log.content_indexed) return;
  const std::uint32_t hash = held_content_hash(m);
  std::uint32_t* entry = find_content(log, m, hash, p);
  if (!entry) return;
  if (*entry != p) {
    --ring.in_place(*entry).block()->same_content;
    return;
  }
  const std::uint32_t others = block->same_content - 1;
  if (others == 0) {
    log.by_content.erase(hash, p);
    return;
  }
  // Another holder takes over: the largest key among those of this content,
  // all of which share this time.
  std::uint32_t next = MessageIndex::kNone;
  const std::uint64_t time = m.key.time_ms;
  for (std::size_t i = ring.lower_bound(MessageKey{time, 0}); i < ring.size() && ring[i].key.time_ms == time; ++i) {
    if (i != at && same_content(ring[i], m)) next = ring.place(i);
  }
  if (next == MessageIndex::kNone) {
    log.by_content.erase(hash, p);
    return;
  }
  ring.in_place(next).block()->same_content = others;
  *entry = next;
}

// A store probes the new message's buckets and, in a full log, frees the
// oldest message's block and takes out its entries: places scattered over
// the log, each a likely cache and TLB miss. Asking for them all first lets
// their waits overlap instead of following one another. The block is read,
// not only prefetched: the store before asked for it (warm_next_trims), and
// the read keeps this function from counting as free of effects, which
// would drop its call.
void warm_store(const MessageLog& log, const Message& incoming, std::uint32_t content) {
  if (incoming.has(Message::kMsgid)) log.by_msgid.prefetch(incoming.msgid_hash());
  if (log.content_indexed) log.by_content.prefetch(content);
  const MessageRing& ring = log.messages;
  if (ring.empty() || ring.size() < log.retention) return;
  const Message& oldest = ring.front();
  // Also the line its free reads when the content index does not need it.
  (void)*static_cast<const volatile std::uint32_t*>(&oldest.block()->same_content);
  if (oldest.has(Message::kMsgid)) log.by_msgid.prefetch(oldest.msgid_hash());
  if (log.content_indexed) log.by_content.prefetch(held_content_hash(oldest));
}

// The trims of the next two stores into a full log, asked for now so that
// their loads have until then: the block and msgid bucket of the message
// that is oldest now (its slot was asked for by the store before), and the
// slot of the one after it. Inlined on purpose: on its own it would count
// as free of effects and its call be dropped (see model/prefetcher.hpp).
[[gnu::always_inline]] inline void warm_next_trims(const MessageLog& log, std::size_t keep) {
  const MessageRing& ring = log.messages;
  if (ring.size() < keep || ring.size() < 2) return;
  const Message& next = ring.front();
  __builtin_prefetch(next.block());
  if (next.has(Message::kMsgid)) log.by_msgid.prefetch(next.msgid_hash());
  if (log.content_indexed) log.by_content.prefetch(held_content_hash(next));
  const char* after = reinterpret_cast<const char*>(&ring[1]);
  __builtin_prefetch(after);
  __builtin_prefetch(after + sizeof(Message) - 1);
}

}  // namespace

bool store_message(MessageLog& log, Message message, bool match_content) {
  const MessageBlock* block = message.block();
  const MessageKey key = message.key;
  const bool has_id = message.has(Message::kMsgid);
  MessageRing& ring = log.messages;
  // The content's hash only where the content index is or will be asked.
  const bool content_wanted = log.content_indexed || (!has_id && match_content);
  const std::uint32_t content = content_wanted ? content_hash(message) : 0;
  warm_store(log, message, content);
  if (has_id) {
    const std::string_view id = block->field(Message::kMsgid);
    auto same_id = [&](std::uint32_t p) { return ring.in_place(p).block()->field(Message::kMsgid) == id; };
    if (log.by_msgid.find(message.msgid_hash(), same_id)) return false;
  } else if (match_content) {
    if (!log.content_indexed) index_held_contents(log);
    if (find_content(log, message, content)) return false;
  }

  std::size_t at = ring.size();
  if (!ring.empty() && !(ring.back().key < key)) {
    at = ring.lower_bound(key);
    // Keys are unique per model; a clash would lose a message.
    if (at < ring.size() && ring[at].key == key) return false;
  }

  const auto keep = static_cast<std::size_t>(log.retention == 0 ? 1 : log.retention);
  // Trimming before the insert keeps the buffer at the retention: the new
  // message is dropped at once when it is older than everything kept.
  while (ring.size() > keep) {
    unindex_message(log, 0);
    ring.pop_front();
    if (at > 0) --at;
  }
  if (ring.size() == keep) {
    if (at == 0) return true;
    unindex_message(log, 0);
    ring.pop_front();
    --at;
  }
  const std::uint32_t msgid_hash = message.msgid_hash();
  const std::uint32_t p = ring.insert(at, std::move(message), keep);
  if (has_id) log.by_msgid.insert(msgid_hash, p);
  if (log.content_indexed) index_content(log, p, content);
  warm_next_trims(log, keep);
  return true;
}

std::uint32_t msgid_hash_of(std::string_view msgid) { return hash_msgid(msgid, hash_keys()); }

PLOVIK_PREFETCHER void warm_msgid_bucket(const MessageLog& log, std::uint32_t msgid_hash) {
  log.by_msgid.prefetch(msgid_hash);
}

Message* find_message_by_msgid(MessageLog& log, std::string_view msgid) {
  std::uint32_t* entry = log.by_msgid.find(msgid_hash_of(msgid), [&](std::uint32_t p) {
    return log.messages.in_place(p).block()->field(Message::kMsgid) == msgid;
  });
  return entry ? &log.messages.in_place(*entry) : nullptr;
}

const Message* find_message_by_msgid(const MessageLog& log, std::string_view msgid) {
  return find_message_by_msgid(const_cast<MessageLog&>(log), msgid);
}

std::vector<std::pair<std::string_view, MessageKey>> msgids_in_order(const MessageLog& log) {
  std::vector<std::pair<std::string_view, MessageKey>> out;
  out.reserve(log.by_msgid.size());
  log.by_msgid.for_each([&](std::uint32_t p) {
    const Message& m = log.messages.in_place(p);
    out.emplace_back(m.block()->field(Message::kMsgid), m.key);
  });
  // Ids are unique, so the order is total; string_view compares bytes unsigned.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<Message> take_messages(MessageLog& log) {
  log.by_msgid.clear();
  log.by_content.clear();
  log.content_indexed = false;
  std::vector<Message> out;
  out.reserve(log.messages.size());
  for (std::size_t i = 0; i < log.messages.size(); ++i) out.push_back(std::move(log.messages[i]));
  log.messages.clear();
  return out;
}

}  // namespace plovik
