#include "engine/batches.hpp"
#include "engine/steps.hpp"

#include <utility>

#include "protocol/ascii.hpp"

namespace plovik {

namespace {

bool has_tag_key(const IrcMessage& message, std::string_view key) {
  for (const Tag& tag : message.tags) {
    if (tag.key == key) return true;
  }
  return false;
}

bool is_part(const IrcMessage& message) {
  return irc_message_command_is(message, "PRIVMSG") || irc_message_command_is(message, "NOTICE");
}

// Historical when the batch is chat history or sits inside one. The parents
// are followed only through batches still open, and never for more steps than
// there are open batches, so a cycle of references ends.
bool is_historical(const Engine& engine, const OpenBatch& batch) {
  if (batch.type == kChatHistoryBatch) return true;
  const std::string* parent = batch.parent ? &*batch.parent : nullptr;
  for (std::size_t steps = 0; parent && steps < engine.open_batches.size(); ++steps) {
    const auto it = engine.open_batches.find(*parent);
    if (it == engine.open_batches.end()) return false;
    if (it->second.type == kChatHistoryBatch) return true;
    parent = it->second.parent ? &*it->second.parent : nullptr;
  }
  return false;
}

void open_batch(Engine& engine, const IrcMessage& message, std::string reference) {
  const auto& params = message.params;
  if (params.size() < 2) return;
  // A reference already open keeps its batch as it is.
  if (engine.open_batches.contains(reference)) return;
  // Past the limit the batch is not opened; its lines are applied as they come.
  if (engine.open_batches.size() >= engine.max_open_batches) return;
  OpenBatch batch;
  batch.type = params[1];
  batch.params.assign(params.begin() + 2, params.end());
  if (const auto parent = irc_message_tag(message, "batch")) batch.parent = std::string(*parent);
  engine.open_batches.emplace(std::move(reference), std::move(batch));
}

void close_batch(Engine& engine, const std::string& reference) {
  auto node = engine.open_batches.extract(reference);
  if (node.empty()) return;
  OpenBatch& batch = node.mapped();
  const bool historical = is_historical(engine, batch);
  std::vector<bool> flags = std::move(batch.historical);
  std::vector<IrcMessage> messages;
  if (batch.type == kMultilineBatch) {
    messages = fold_multiline(std::move(batch.messages));
    flags.assign(messages.size(), false);
  } else {
    messages = std::move(batch.messages);
  }
  // A batch nested in one still open hands its lines on instead of applying
  // them now: a server may put the lines they depend on (the JOIN before a
  // channel's history) in the outer batch, which applies only at its own close.
  if (batch.parent) {
    const auto parent = engine.open_batches.find(*batch.parent);
    if (parent != engine.open_batches.end()) {
      OpenBatch& outer = parent->second;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (outer.overflow) break;
        if (outer.messages.size() >= engine.max_batch_messages) {
          outer.overflow = true;
          break;
        }
        outer.messages.push_back(std::move(messages[i]));
        outer.historical.push_back(historical || flags[i]);
      }
      return;
    }
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    apply_to_model(engine, messages[i], historical || flags[i]);
  }
}

}  // namespace

void on_batch(Engine& engine, const IrcMessage& message) {
  if (message.params.empty() || message.params[0].empty()) return;
  const std::string& first = message.params[0];
  if (first[0] == '+') {
    open_batch(engine, message, first.substr(1));
  } else if (first[0] == '-') {
    close_batch(engine, first.substr(1));
  }
}

bool add_to_batch(Engine& engine, const IrcMessage& message) {
  if (engine.open_batches.empty()) return false;  // the common case: no tag scan
  const auto reference = irc_message_tag(message, "batch");
  if (!reference) return false;
  const auto it = engine.open_batches.find(std::string(*reference));
  if (it == engine.open_batches.end()) return false;
  OpenBatch& batch = it->second;
  if (batch.overflow) return true;
  const auto msgid = irc_message_tag(message, "msgid");
  // A duplicate is dropped before the limit is looked at, so it never sets overflow.
  if (msgid && batch.msgids.contains(std::string(*msgid))) return true;
  if (batch.messages.size() >= engine.max_batch_messages) {
    batch.overflow = true;
    return true;
  }
  if (msgid) batch.msgids.emplace(*msgid);
  batch.messages.push_back(clone_irc_message(message));
  batch.historical.push_back(false);
  return true;
}

std::vector<IrcMessage> fold_multiline(std::vector<IrcMessage> messages) {
  std::vector<IrcMessage> out;
  out.reserve(messages.size());
  for (IrcMessage& part : messages) {
    if (!is_part(part) || out.empty()) {
      out.push_back(std::move(part));
      continue;
    }
    IrcMessage& last = out.back();
    if (!ascii_iequals(last.command, part.command)) {
      out.push_back(std::move(part));
      continue;
    }
    if (last.params.empty() || part.params.empty()) {
      // Neither has a target: the part carries nothing to keep.
      if (last.params.empty() && part.params.empty()) continue;
      out.push_back(std::move(part));
      continue;
    }
    if (last.params[0] != part.params[0]) {
      out.push_back(std::move(part));
      continue;
    }
    if (last.params.size() < 2) {
      // The first part had no text: this part's text becomes it rather than
      // being lost.
      if (part.params.size() >= 2) last.params.push_back(std::move(part.params[1]));
      continue;
    }
    std::string& text = last.params[1];
    if (!has_tag_key(part, kMultilineConcatTag)) text += '\n';
    if (part.params.size() >= 2) text += part.params[1];
  }
  return out;
}

}  // namespace plovik
