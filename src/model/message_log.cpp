#include "model/message_log.hpp"

#include <iterator>
#include <utility>

namespace plovik {

namespace {

void rebuild_index(MessageLog& log) {
  log.by_msgid.clear();
  for (const auto& [key, message] : log.messages) {
    if (message.msgid) log.by_msgid.emplace(std::string_view(*message.msgid), key);
  }
}

// Only messages of the same time are candidates, so this looks at few.
bool has_same_content(const MessageLog& log, const Message& m) {
  for (auto it = log.messages.lower_bound(MessageKey{m.key.time_ms, 0});
       it != log.messages.end() && it->first.time_ms == m.key.time_ms; ++it) {
    const Message& held = it->second;
    if (held.sender == m.sender && held.text == m.text && held.kind == m.kind) return true;
  }
  return false;
}

}  // namespace

MessageLog::MessageLog(const MessageLog& other) : messages(other.messages), retention(other.retention) {
  rebuild_index(*this);
}

MessageLog& MessageLog::operator=(const MessageLog& other) {
  if (this != &other) {
    by_msgid.clear();
    messages = other.messages;
    retention = other.retention;
    rebuild_index(*this);
  }
  return *this;
}

bool store_message(MessageLog& log, Message message, bool match_content) {
  // One search in each map: the index position found for the duplicate test
  // is the insertion hint, and a key past the newest (the usual case) goes in
  // at the end without a search.
  auto index_at = log.by_msgid.end();
  if (message.msgid) {
    const std::string_view id = *message.msgid;
    index_at = log.by_msgid.lower_bound(id);
    if (index_at != log.by_msgid.end() && index_at->first == id) return false;
  } else if (match_content && has_same_content(log, message)) {
    return false;
  }

  const MessageKey key = message.key;
  auto at = log.messages.end();
  if (!log.messages.empty() && !(std::prev(at)->first < key)) {
    at = log.messages.lower_bound(key);
    // Keys are unique per model; a clash would lose a message.
    if (at != log.messages.end() && at->first == key) return false;
  }
  auto it = log.messages.emplace_hint(at, key, std::move(message));
  if (it->second.msgid) log.by_msgid.emplace_hint(index_at, std::string_view(*it->second.msgid), key);

  const std::uint64_t keep = log.retention == 0 ? 1 : log.retention;
  while (log.messages.size() > keep) {
    auto oldest = log.messages.begin();
    // The index key views the message's id, so it goes first.
    if (oldest->second.msgid) {
      auto entry = log.by_msgid.find(std::string_view(*oldest->second.msgid));
      if (entry != log.by_msgid.end()) log.by_msgid.erase(entry);
    }
    log.messages.erase(oldest);
  }
  return true;
}

Message* find_message_by_msgid(MessageLog& log, std::string_view msgid) {
  auto it = log.by_msgid.find(msgid);
  if (it == log.by_msgid.end()) return nullptr;
  auto m = log.messages.find(it->second);
  return m == log.messages.end() ? nullptr : &m->second;
}

const Message* find_message_by_msgid(const MessageLog& log, std::string_view msgid) {
  return find_message_by_msgid(const_cast<MessageLog&>(log), msgid);
}

}  // namespace plovik
