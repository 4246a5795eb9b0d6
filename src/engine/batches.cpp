#include "engine/batches.hpp"
#include "engine/steps.hpp"

#include <algorithm>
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

// The batch cannot hold another line. A multiline message cut at the bound
// would be stored as if whole, so a multiline batch hands over every part it
// held instead and applies nothing at its close; any other batch keeps what
// it held and applies that as usual.
void set_overflow(Engine& engine, OpenBatch& batch) {
  batch.overflow = true;
  if (batch.type != kMultilineBatch) return;
  std::vector<HeldLine> held = std::move(batch.messages);
  batch.messages = {};
  for (HeldLine& line : held) pass_to_host(engine, std::move(line.message));
}

// Holds a line in the batch, or hands it to the host at once when the batch
// is or becomes full.
void hold(Engine& engine, OpenBatch& batch, IrcMessage message, bool historical) {
  if (!batch.overflow && batch.messages.size() >= engine.max_batch_messages) set_overflow(engine, batch);
  if (batch.overflow) {
    pass_to_host(engine, std::move(message));
    return;
  }
  batch.messages.push_back(HeldLine{std::move(message), historical, engine.batch_arrivals++});
}

void close_batch(Engine& engine, const std::string& reference) {
  auto node = engine.open_batches.extract(reference);
  if (node.empty()) return;
  OpenBatch& batch = node.mapped();
  const bool historical = is_historical(engine, batch);
  std::vector<HeldLine> held;
  if (batch.type == kMultilineBatch) {
    std::vector<IrcMessage> parts;
    parts.reserve(batch.messages.size());
    for (HeldLine& line : batch.messages) parts.push_back(std::move(line.message));
    for (IrcMessage& folded : fold_multiline(std::move(parts))) held.push_back(HeldLine{std::move(folded)});
  } else {
    held = std::move(batch.messages);
  }
  // A batch nested in one still open hands its lines on instead of applying
  // them now: a server may put the lines they depend on (the JOIN before a
  // channel's history) in the outer batch, which applies only at its own close.
  if (batch.parent) {
    const auto parent = engine.open_batches.find(*batch.parent);
    if (parent != engine.open_batches.end()) {
      for (HeldLine& line : held) hold(engine, parent->second, std::move(line.message), historical || line.historical);
      return;
    }
  }
  for (const HeldLine& line : held) apply_to_model(engine, line.message, historical || line.historical);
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
  const auto msgid = irc_message_tag(message, "msgid");
  // A duplicate of a held line is dropped, before the limit is looked at. The
  // ids of lines handed over past the limit are not kept: the set stays bounded.
  if (msgid && batch.msgids.contains(std::string(*msgid))) return true;
  const bool held = !batch.overflow && batch.messages.size() < engine.max_batch_messages;
  if (msgid && held) batch.msgids.emplace(*msgid);
  hold(engine, batch, clone_irc_message(message), false);
  return true;
}

void release_open_batches(Engine& engine) {
  std::vector<HeldLine*> lines;
  for (auto& [reference, batch] : engine.open_batches) {
    for (HeldLine& line : batch.messages) lines.push_back(&line);
  }
  // Each batch holds its lines in arrival order; across batches the numbers decide.
  std::sort(lines.begin(), lines.end(), [](const HeldLine* a, const HeldLine* b) { return a->arrival < b->arrival; });
  for (HeldLine* line : lines) pass_to_host(engine, std::move(line->message));
  engine.open_batches.clear();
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
