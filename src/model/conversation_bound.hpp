#pragma once

// The bound on private conversations. Anyone can message us, so the
// conversations we never wrote in are limited: at the limit, a new one takes
// the place of the least recently active of them with nothing unread, and
// when none has nothing unread the new one is not created (its line then
// reaches the host whole). A conversation we wrote in never gives way.
//
// Whoever changes a held conversation's `wrote_in`, `unread`, `last_active`
// or key, or removes it, calls bound_forget before and bound_note after.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/model.hpp"

namespace plovik {

inline constexpr std::size_t kMaxUnwrittenConversations = 256;

void bound_forget(Model& model, const std::string& key, const Conversation& conversation);
void bound_note(Model& model, const std::string& key, const Conversation& conversation);

// The conversation under the folded key, created for a message when absent
// (`own`: we wrote it, which always creates). Null when the bound keeps a new
// conversation out.
Conversation* private_conversation(Model& model, const std::string& key, std::string_view nick, bool own);

}  // namespace plovik
