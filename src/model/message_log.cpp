#include "model/message_log.hpp"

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
  if (message.msgid) {
    if (log.by_msgid.contains(std::string_view(*message.msgid))) return false;
  } else if (match_content && has_same_content(log, message)) {
    return false;
  }

  const MessageKey key = message.key;
  auto [it, inserted] = log.messages.try_emplace(key, std::move(message));
  if (!inserted) return false;  // keys are unique per model; a clash would lose a message
  if (it->second.msgid) log.by_msgid.emplace(std::string_view(*it->second.msgid), key);

  const std::uint64_t keep = log.retention == 0 ? 1 : log.retention;
  while (log.messages.size() > keep) {
    auto oldest = log.messages.begin();
    // The index key views the message's id, so it goes first.
    if (oldest->second.msgid) log.by_msgid.erase(std::string_view(*oldest->second.msgid));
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
