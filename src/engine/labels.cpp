/*
 * Tracks commands sent with a labeled-response label until their reply arrives or their deadline
 * passes. send_labeled tags a copy of a line with a fresh label and records it in pending_labels
 * with a deadline. settle_labels runs on each parsed incoming line and drops a label when a line
 * carries it, or when the batch it opened closes. labeled_batches maps batch references back to
 * labels, and every removal path unlinks it so the two maps stay consistent. time_out_labels drops
 * overdue labels and reports each one.
 */
#include "engine/engine.hpp"

#include <algorithm>

#include "engine/line_rules.hpp"
#include "engine/steps.hpp"
#include "protocol/ascii.hpp"

namespace plovik {

namespace {

constexpr std::string_view kLabelCap = "labeled-response";

// Forgets the batch link of a label that is going away, but only while the
// reference still points at this label: a later BATCH start may have taken it over.
void unlink_batch(Engine& engine, const std::string& label, const PendingLabel& pending) {
  if (!pending.batch) return;
  // Checked against the label because another label may now own this reference.
  auto link = engine.labeled_batches.find(*pending.batch);
  if (link != engine.labeled_batches.end() && link->second == label) engine.labeled_batches.erase(link);
}

void settle(Engine& engine, std::string_view label) {
  auto it = engine.pending_labels.find(std::string(label));
  if (it == engine.pending_labels.end()) return;
  unlink_batch(engine, it->first, it->second);
  engine.pending_labels.erase(it);
}

void on_labeled_batch(Engine& engine, const IrcMessage& message) {
  if (message.params.empty() || message.params[0].empty()) return;
  const std::string& first = message.params[0];
  // "+abc" and "-abc" both yield the reference "abc"; any other first byte changes nothing.
  const std::string reference = first.substr(1);
  if (first[0] == '+') {
    const auto label = irc_message_tag(message, "label");
    if (!label) return;
    auto it = engine.pending_labels.find(std::string(*label));
    if (it == engine.pending_labels.end()) return;
    // A label re-announced by a second batch drops its old link before taking the new one.
    unlink_batch(engine, it->first, it->second);
    it->second.batch = reference;
    engine.labeled_batches.insert_or_assign(reference, it->first);
  } else if (first[0] == '-') {
    auto link = engine.labeled_batches.find(reference);
    if (link == engine.labeled_batches.end()) return;
    // Moved out before erasing, since erasing invalidates the entry.
    const std::string label = std::move(link->second);
    engine.labeled_batches.erase(link);
    engine.pending_labels.erase(label);
  }
}

}  // namespace

std::optional<std::string> send_labeled(Engine& engine, const IrcMessage& message) {
  // A line the last guard refuses must not leave a label waiting for a reply.
  if (!is_well_formed_line(message)) return std::nullopt;
  // Without the capability the line goes out unlabeled and nothing waits for a reply.
  if (!engine.enabled_caps.contains(std::string(kLabelCap))) {
    send_line(engine, message);
    return std::nullopt;
  }
  ++engine.label_counter;
  // Labels run "l1", "l2", …; the counter is not reset on disconnect, so a label is not reused
  // within one engine.
  std::string label(1, 'l');
  label += std::to_string(engine.label_counter);
  IrcMessage labeled = clone_irc_message(message);
  set_irc_message_tag(labeled, make_tag("label", label));
  engine.pending_labels.insert_or_assign(
      label, PendingLabel{labeled.command, std::nullopt, saturating_add(engine.now_monotonic_ms, kLabelTimeoutMs)});
  send_line(engine, labeled);
  return label;
}

void settle_labels(Engine& engine, const IrcMessage& message) {
  if (engine.pending_labels.empty()) return;
  // A BATCH line's own label tag only links the label to the batch; the label settles when that
  // batch closes.
  if (irc_message_command_is(message, "BATCH")) {
    on_labeled_batch(engine, message);
    return;
  }
  if (const auto label = irc_message_tag(message, "label")) settle(engine, *label);
}

void time_out_labels(Engine& engine) {
  if (engine.pending_labels.empty()) return;
  // Copied out first so the map is not erased from while it is iterated.
  std::vector<std::pair<std::string, PendingLabel>> due;
  for (const auto& [label, pending] : engine.pending_labels) {
    if (pending.deadline <= engine.now_monotonic_ms) due.emplace_back(label, pending);
  }
  // Stable, so labels with equal deadlines keep the map's string order, in which "l10" precedes
  // "l2".
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.second.deadline < b.second.deadline; });
  for (const auto& [label, pending] : due) {
    unlink_batch(engine, label, pending);
    engine.pending_labels.erase(label);
  }
  // Events are queued only after every due label is removed, earliest deadline first.
  for (auto& [label, pending] : due) push_event(engine, Event{Event::CommandTimedOut{std::move(pending.command)}});
}

}  // namespace plovik
