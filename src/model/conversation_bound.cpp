#include "model/conversation_bound.hpp"

#include <cassert>

namespace plovik {

namespace {

bool gives_way(const Conversation& c) { return !c.wrote_in && c.unread == 0; }

}  // namespace

void bound_forget(Model& model, const std::string& key, const Conversation& conversation) {
  ConversationStanding& standing = model.conversation_standing;
  if (!conversation.wrote_in) --standing.unwritten;
  if (gives_way(conversation)) standing.idle.erase({conversation.last_active, key});
}

void bound_note(Model& model, const std::string& key, const Conversation& conversation) {
  ConversationStanding& standing = model.conversation_standing;
  if (!conversation.wrote_in) ++standing.unwritten;
  if (gives_way(conversation)) standing.idle.emplace(conversation.last_active, key);
}

Conversation* private_conversation(Model& model, const std::string& key, std::string_view nick, bool own) {
  if (auto it = model.conversations.find(key); it != model.conversations.end()) return &it->second;
  ConversationStanding& standing = model.conversation_standing;
  if (!own && standing.unwritten >= kMaxUnwrittenConversations) {
    if (standing.idle.empty()) return nullptr;
    // Ties in activity cannot happen (each message has its own seq) except
    // between conversations that never stored one; the key decides then.
    const std::string evicted = standing.idle.begin()->second;
    auto held = model.conversations.find(evicted);
    // The standing names only held conversations, as long as every removal
    // calls bound_forget first.
    assert(held != model.conversations.end());
    if (held == model.conversations.end()) {
      // One was removed without it: forget the stale entry as that call
      // would have (an idle conversation is an unwritten one).
      standing.idle.erase(standing.idle.begin());
      --standing.unwritten;
    } else {
      bound_forget(model, evicted, held->second);
      model.conversations.erase(held);
      // The peer's Person may be unreferenced now; the next prune drops it.
      note_unreferenced(model, evicted);
    }
  }
  Conversation& created = conversation_entry(model, key, nick);
  created.last_active = model.next_seq;
  bound_note(model, key, created);
  return &created;
}

}  // namespace plovik
