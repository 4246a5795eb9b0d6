#include "engine/batches.hpp"
#include "engine/steps.hpp"

#include <algorithm>
#include <iterator>
#include <span>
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

// Hands lines to the host as the server sent them, in the order they came.
void pass_in_arrival_order(Engine& engine, std::span<HeldLine> lines) {
  std::sort(lines.begin(), lines.end(), [](const HeldLine& a, const HeldLine& b) { return a.arrival < b.arrival; });
  for (HeldLine& line : lines) pass_to_host(engine, std::move(line.message));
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
  pass_in_arrival_order(engine, held);
}

// Holds lines in the batch, all or none: the parts of one multiline message
// are held whole or handed to the host, so none is ever stored cut.
// The lines are moved from.
void hold(Engine& engine, OpenBatch& batch, std::span<HeldLine> lines) {
  if (!batch.overflow && batch.messages.size() + lines.size() > engine.max_batch_messages) set_overflow(engine, batch);
  if (batch.overflow) {
    pass_in_arrival_order(engine, lines);
    return;
  }
  for (HeldLine& line : lines) batch.messages.push_back(std::move(line));
}

// The length of the run of lines from `at` that are applied together: the
// parts of one multiline message, or a single line.
std::size_t run_length(const std::vector<HeldLine>& lines, std::size_t at) {
  std::size_t end = at + 1;
  if (lines[at].multiline == 0) return 1;
  while (end < lines.size() && lines[end].multiline == lines[at].multiline) ++end;
  return end - at;
}

std::vector<IrcMessage> take_messages(std::vector<HeldLine>& lines, std::size_t from, std::size_t count) {
  std::vector<IrcMessage> out;
  out.reserve(count);
  for (std::size_t i = from; i < from + count; ++i) out.push_back(std::move(lines[i].message));
  return out;
}

// A batch nested in one still open hands its lines on instead of applying
// them now: a server may put the lines they depend on (the JOIN before a
// channel's history) in the outer batch, which applies only at its own close.
// The lines keep their arrival numbers, so a disconnect still hands them over
// in the order they came; a multiline batch's lines move as its parts, marked
// to be folded when the outermost batch applies them.
void hand_up(Engine& engine, OpenBatch& parent, OpenBatch& batch, bool historical) {
  std::vector<HeldLine>& lines = batch.messages;
  if (batch.type == kMultilineBatch) {
    if (lines.empty()) return;
    // Arrival numbers are unique, so the first one names this message apart
    // from every other the parent holds.
    const std::uint64_t message = lines.front().arrival + 1;
    for (HeldLine& line : lines) {
      line.historical = historical;
      line.multiline = message;
    }
    hold(engine, parent, lines);
    return;
  }
  for (std::size_t at = 0; at < lines.size();) {
    const std::span<HeldLine> run(lines.data() + at, run_length(lines, at));
    for (HeldLine& line : run) line.historical = historical || line.historical;
    hold(engine, parent, run);
    at += run.size();
  }
}

void apply_folded(Engine& engine, std::vector<IrcMessage> parts, bool historical) {
  for (const IrcMessage& message : fold_multiline(std::move(parts))) apply_to_model(engine, message, historical);
}

void close_batch(Engine& engine, const std::string& reference) {
  auto node = engine.open_batches.extract(reference);
  if (node.empty()) return;
  OpenBatch& batch = node.mapped();
  const bool historical = is_historical(engine, batch);
  if (batch.parent) {
    const auto parent = engine.open_batches.find(*batch.parent);
    if (parent != engine.open_batches.end()) return hand_up(engine, parent->second, batch, historical);
  }
  std::vector<HeldLine>& lines = batch.messages;
  if (batch.type == kMultilineBatch) return apply_folded(engine, take_messages(lines, 0, lines.size()), historical);
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t count = run_length(lines, at);
    const bool flag = historical || lines[at].historical;
    if (lines[at].multiline == 0) {
      apply_to_model(engine, lines[at].message, flag);
    } else {
      apply_folded(engine, take_messages(lines, at, count), flag);
    }
    at += count;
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
  const auto msgid = irc_message_tag(message, "msgid");
  // A duplicate of a held line is dropped, before the limit is looked at. The
  // ids of lines handed over past the limit are not kept: the set stays bounded.
  if (msgid && batch.msgids.contains(std::string(*msgid))) return true;
  const bool held = !batch.overflow && batch.messages.size() < engine.max_batch_messages;
  if (msgid && held) batch.msgids.emplace(*msgid);
  HeldLine line{clone_irc_message(message), false, engine.batch_arrivals++};
  hold(engine, batch, {&line, 1});
  return true;
}

void release_open_batches(Engine& engine) {
  // A batch holds what a nested batch handed on after its own earlier lines;
  // the arrival numbers give the order the server sent them in.
  std::vector<HeldLine> lines;
  for (auto& [reference, batch] : engine.open_batches) {
    std::move(batch.messages.begin(), batch.messages.end(), std::back_inserter(lines));
  }
  engine.open_batches.clear();
  pass_in_arrival_order(engine, lines);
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
