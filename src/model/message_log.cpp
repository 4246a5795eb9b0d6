#include "model/message_log.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace plovik {

// ---- reactions -------------------------------------------------------------

namespace {

std::uint64_t nick_hash(std::string_view nick) { return absl::Hash<std::string_view>{}(nick); }

}  // namespace

ReactionNicks::ReactionNicks(std::initializer_list<std::string> nicks) {
  for (const std::string& nick : nicks) add(nick);
}

void ReactionNicks::rebuild_index() {
  index_.clear();
  if (order_.size() < kIndexFrom) return;
  index_.reserve(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) index_.try_emplace(nick_hash(order_[i]), static_cast<std::uint32_t>(i));
}

bool ReactionNicks::contains(std::string_view nick) const {
  if (order_.size() >= kIndexFrom && index_.size() > 0) {
    auto it = index_.find(nick_hash(nick));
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
    index_.try_emplace(nick_hash(order_.back()), static_cast<std::uint32_t>(order_.size() - 1));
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

Block make_block(MessageKey key, std::size_t kind, const std::optional<std::string_view> (&fields)[Message::kFieldCount]) {
  std::size_t total = 0;
  for (const auto& f : fields) total += f ? f->size() : 0;
  void* raw = ::operator new(sizeof(MessageBlock) + total);
  auto* block = new (raw) MessageBlock;
  block->key = key;
  block->kind = static_cast<std::uint8_t>(kind);
  char* out = block->bytes();
  for (int i = 0; i < Message::kFieldCount; ++i) {
    const auto& f = fields[i];
    block->length[i] = f ? static_cast<std::uint32_t>(f->size()) : MessageBlock::kAbsent;
    if (f && !f->empty()) {
      std::memcpy(out, f->data(), f->size());
      out += f->size();
    }
  }
  return Block(block);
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
  const std::optional<std::string_view> fields[kFieldCount] = {
      texts.msgid,    texts.sender, texts.text, texts.account, texts.reply_to,
      kind_has_text(kind_index) ? std::optional<std::string_view>(kind_text) : std::optional<std::string_view>()};
  // The sender, the text and the kind's field are never absent.
  std::optional<std::string_view> present[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i) present[i] = fields[i];
  if (!present[kSender]) present[kSender] = std::string_view();
  if (!present[kText]) present[kText] = std::string_view();
  if (!present[kKindText]) present[kKindText] = std::string_view();
  block_ = make_block(k, kind_index, present);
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
      kind_(other.kind_) {
  const std::optional<std::string_view> fields[kFieldCount] = {
      other.optional_text(kMsgid),   other.text_at(kSender),   other.text_at(kText),
      other.optional_text(kAccount), other.optional_text(kReplyTo), other.text_at(kKindText)};
  block_ = make_block(other.key, other.kind_, fields);
}

Message& Message::operator=(const Message& other) {
  if (this != &other) *this = Message(other);
  return *this;
}

std::string_view Message::text_at(Field field) const { return block_->field(field); }

std::optional<std::string_view> Message::optional_text(Field field) const {
  if (block_->length[field] == MessageBlock::kAbsent) return std::nullopt;
  return block_->field(field);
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

ContentProbe content_of(const MessageBlock* b) {
  return ContentProbe{b->key.time_ms, b->field(Message::kSender), b->field(Message::kText), b->kind,
                      b->field(Message::kKindText)};
}

// ---- the ring --------------------------------------------------------------

MessageRing::MessageRing(const MessageRing& other) {
  if (other.size_ == 0) return;
  slots_ = std::allocator<Message>().allocate(other.size_);
  capacity_ = other.size_;
  for (std::size_t i = 0; i < other.size_; ++i) {
    std::construct_at(slots_ + i, other[i]);
    ++size_;
  }
}

MessageRing::MessageRing(MessageRing&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      head_(std::exchange(other.head_, 0)),
      size_(std::exchange(other.size_, 0)) {}

MessageRing& MessageRing::operator=(const MessageRing& other) {
  if (this != &other) *this = MessageRing(other);
  return *this;
}

MessageRing& MessageRing::operator=(MessageRing&& other) noexcept {
  if (this != &other) {
    clear();
    if (slots_) std::allocator<Message>().deallocate(slots_, capacity_);
    slots_ = std::exchange(other.slots_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    head_ = std::exchange(other.head_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MessageRing::~MessageRing() {
  clear();
  if (slots_) std::allocator<Message>().deallocate(slots_, capacity_);
}

void MessageRing::clear() {
  for (std::size_t i = 0; i < size_; ++i) std::destroy_at(&(*this)[i]);
  size_ = 0;
  head_ = 0;
}

void MessageRing::grow(std::size_t limit) {
  std::size_t want = capacity_ < 4 ? 4 : capacity_ * 2;
  if (want > limit) want = limit;
  if (want <= size_) want = size_ + 1;
  Message* fresh = std::allocator<Message>().allocate(want);
  for (std::size_t i = 0; i < size_; ++i) {
    Message& m = (*this)[i];
    std::construct_at(fresh + i, std::move(m));
    std::destroy_at(&m);
  }
  if (slots_) std::allocator<Message>().deallocate(slots_, capacity_);
  slots_ = fresh;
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

// A message is plain fields and owning pointers, so its bytes can move
// without its constructors: a shift is a copy of bytes, not a chain of
// moves that each reset the pointers they leave.
void MessageRing::relocate(std::size_t to, std::size_t from) {
  std::memcpy(static_cast<void*>(slots_ + slot(to)), static_cast<const void*>(slots_ + slot(from)), sizeof(Message));
}

Message& MessageRing::insert(std::size_t at, Message message, std::size_t limit) {
  if (size_ == capacity_) grow(limit);
  if (at < size_ - at) {
    // Open a slot before the head and move the first `at` messages down.
    head_ = head_ == 0 ? capacity_ - 1 : head_ - 1;
    ++size_;
    for (std::size_t i = 0; i < at; ++i) relocate(i, i + 1);
  } else {
    ++size_;
    for (std::size_t i = size_ - 1; i > at; --i) relocate(i, i - 1);
  }
  std::construct_at(slots_ + slot(at), std::move(message));
  return (*this)[at];
}

void MessageRing::pop_front() {
  std::destroy_at(&front());
  head_ = slot(1);
  if (--size_ == 0) head_ = 0;
}

bool operator==(const MessageRing& a, const MessageRing& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---- the log ---------------------------------------------------------------

namespace {

// The content entry of a stored message; the id entry too unless `id_done`.
void index_message(MessageLog& log, Message& m, bool id_done = false) {
  MessageBlock* block = m.block();
  if (!id_done && block->length[Message::kMsgid] != MessageBlock::kAbsent) log.by_msgid.insert(block);
  auto [it, inserted] = log.by_content.insert(block);
  if (inserted) {
    block->same_content = 1;
    return;
  }
  // The holder with the largest key represents the content, so the trim,
  // which takes the smallest, meets the representative only as the last one.
  MessageBlock* held = *it;
  if (held->key < block->key) {
    block->same_content = held->same_content + 1;
    held->same_content = 0;
    log.by_content.erase(it);
    log.by_content.insert(block);
  } else {
    ++held->same_content;
  }
}

void unindex_message(MessageLog& log, Message& m) {
  MessageBlock* block = m.block();
  if (block->length[Message::kMsgid] != MessageBlock::kAbsent) log.by_msgid.erase(block->field(Message::kMsgid));
  auto it = log.by_content.find(content_of(block));
  if (it == log.by_content.end()) return;
  MessageBlock* held = *it;
  if (held != block) {
    --held->same_content;
    return;
  }
  const std::uint32_t others = block->same_content - 1;
  log.by_content.erase(it);
  if (others == 0) return;
  // Another holder takes over: the largest key among those of this content,
  // all of which share this time.
  MessageBlock* next = nullptr;
  const std::uint64_t time = block->key.time_ms;
  for (std::size_t i = log.messages.lower_bound(MessageKey{time, 0});
       i < log.messages.size() && log.messages[i].key.time_ms == time; ++i) {
    MessageBlock* candidate = log.messages[i].block();
    if (candidate != block && ContentEq{}(candidate, block)) next = candidate;
  }
  if (next) {
    next->same_content = others;
    log.by_content.insert(next);
  }
}

void rebuild_indexes(MessageLog& log) {
  log.by_msgid.clear();
  log.by_content.clear();
  log.by_msgid.reserve(log.messages.size());
  log.by_content.reserve(log.messages.size());
  for (std::size_t i = 0; i < log.messages.size(); ++i) index_message(log, log.messages[i]);
}

}  // namespace

MessageLog::MessageLog(const MessageLog& other) : messages(other.messages), retention(other.retention) {
  rebuild_indexes(*this);
}

MessageLog& MessageLog::operator=(const MessageLog& other) {
  if (this != &other) {
    by_msgid.clear();
    by_content.clear();
    messages = other.messages;
    retention = other.retention;
    rebuild_indexes(*this);
  }
  return *this;
}

bool store_message(MessageLog& log, Message message, bool match_content) {
  MessageBlock* block = message.block();
  const MessageKey key = message.key;
  block->key = key;
  // The id test is the id insert: one probe; the paths that do not store
  // the message take the entry out again.
  const bool has_id = block->length[Message::kMsgid] != MessageBlock::kAbsent;
  if (has_id) {
    if (!log.by_msgid.insert(block).second) return false;
  } else if (match_content && log.by_content.contains(content_of(block))) {
    return false;
  }
  auto unstored = [&] {
    if (has_id) log.by_msgid.erase(block->field(Message::kMsgid));
  };

  MessageRing& ring = log.messages;
  std::size_t at = ring.size();
  if (!ring.empty() && !(ring.back().key < key)) {
    at = ring.lower_bound(key);
    // Keys are unique per model; a clash would lose a message.
    if (at < ring.size() && ring[at].key == key) {
      unstored();
      return false;
    }
  }

  const auto keep = static_cast<std::size_t>(log.retention == 0 ? 1 : log.retention);
  // Trimming before the insert keeps the buffer at the retention: the new
  // message is dropped at once when it is older than everything kept.
  while (ring.size() > keep) {
    unindex_message(log, ring.front());
    ring.pop_front();
    if (at > 0) --at;
  }
  if (ring.size() == keep) {
    if (at == 0) {
      unstored();
      return true;
    }
    unindex_message(log, ring.front());
    ring.pop_front();
    --at;
  }
  Message& stored = ring.insert(at, std::move(message), keep);
  index_message(log, stored, true);
  return true;
}

Message* find_message_by_msgid(MessageLog& log, std::string_view msgid) {
  auto it = log.by_msgid.find(msgid);
  if (it == log.by_msgid.end()) return nullptr;
  return log.messages.find((*it)->key);
}

const Message* find_message_by_msgid(const MessageLog& log, std::string_view msgid) {
  return find_message_by_msgid(const_cast<MessageLog&>(log), msgid);
}

std::vector<std::pair<std::string_view, MessageKey>> msgids_in_order(const MessageLog& log) {
  std::vector<std::pair<std::string_view, MessageKey>> out;
  out.reserve(log.by_msgid.size());
  for (const MessageBlock* block : log.by_msgid) out.emplace_back(block->field(Message::kMsgid), block->key);
  // Ids are unique, so the order is total; string_view compares bytes unsigned.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<Message> take_messages(MessageLog& log) {
  log.by_msgid.clear();
  log.by_content.clear();
  std::vector<Message> out;
  out.reserve(log.messages.size());
  for (std::size_t i = 0; i < log.messages.size(); ++i) out.push_back(std::move(log.messages[i]));
  log.messages.clear();
  return out;
}

}  // namespace plovik
