#pragma once

// Server batches: lines carrying batch=ref are held from BATCH +ref until
// BATCH -ref and then applied to the model in one go. Chat history is applied
// as historical messages and multiline parts are folded into whole messages;
// every other batch type is applied unchanged. A line that a bound or a
// disconnect keeps from being held or applied still reaches the host, once,
// as raw_line.

#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "protocol/message.hpp"

namespace plovik {

// Batch types that change how the held lines are applied (compared exactly).
inline constexpr std::string_view kChatHistoryBatch = "chathistory";
inline constexpr std::string_view kMultilineBatch = "draft/multiline";
// A multiline part carrying this tag joins the previous one without a line break.
inline constexpr std::string_view kMultilineConcatTag = "draft/multiline-concat";

// A BATCH line: opens or closes a batch; a close applies what it held.
void on_batch(Engine& engine, const IrcMessage& message);

// Offers a line to the open batch its batch tag names. True when the batch
// took it (held, dropped as a duplicate of a held line's msgid, or handed to
// the host as raw_line past the limit); false when no open batch takes it and
// the caller applies it itself.
bool add_to_batch(Engine& engine, const IrcMessage& message);

// Empties open_batches, handing every held line to the host as raw_line in
// arrival order, unapplied: the history is asked for again after a reconnect.
void release_open_batches(Engine& engine);

// Folds the parts of a multiline batch: consecutive PRIVMSG or NOTICE parts
// with the same command and target become one message whose text joins
// theirs, each after LF or, with the concat tag, directly. The first part's
// tags stay. Other lines pass unchanged.
std::vector<IrcMessage> fold_multiline(std::vector<IrcMessage> messages);

}  // namespace plovik
