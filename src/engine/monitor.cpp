#include "engine/monitor.hpp"

#include <algorithm>
#include <string_view>

#include "engine/line_rules.hpp"
#include "engine/steps.hpp"

namespace plovik {

namespace {

constexpr std::size_t kDefaultGroupSize = 100;
// Servers cut longer lines, so a MONITOR line stays within the IRC limit,
// CR LF included.
constexpr std::size_t kMaxLineBytes = 512;
// "MONITOR + " and CR LF around the list.
constexpr std::size_t kFixedBytes = 10 + 2;

bool has_space(std::string_view text) { return text.find(' ') != std::string_view::npos; }

// Bytes of the line carrying a list that starts with `first` (0 for an empty
// list), of `size` bytes; the writer puts ":" ahead of a list that is empty,
// holds a space or starts with ":".
std::size_t line_bytes(std::size_t size, char first, bool spaced) {
  const bool colon = size == 0 || first == ':' || spaced;
  return kFixedBytes + (colon ? 1 : 0) + size;
}

bool fits_alone(std::string_view nick) {
  return line_bytes(nick.size(), nick.empty() ? '\0' : nick[0], has_space(nick)) <= kMaxLineBytes;
}

std::size_t group_size(const Engine& engine) {
  const auto size = isupport_number(engine.isupport, "MONITOR");
  if (!size) return kDefaultGroupSize;
  return *size == 0 ? 1 : *size;
}

// One MONITOR line per group: a group closes at the server's count or when the
// next nick would make the line too long. A nick that cannot fit even alone
// is left out, and so is one holding CR, LF or NUL (only a server's own 730
// can have put either in the watch list). The watch list sent again after 001
// may hold what a 730 planted: there a nick that could split the list is left
// out too; the host's own lines carry its nicks as given.
enum class ListCheck : bool { AsGiven, ListItems };

template <typename Nicks, typename Spelling>
void send_groups(Engine& engine, std::string_view sign, const Nicks& nicks, Spelling spelling, ListCheck check) {
  const std::size_t max_count = group_size(engine);
  std::string group;
  std::size_t count = 0;
  bool spaced = false;
  auto flush = [&] {
    if (count == 0) return;
    send_line(engine, make_irc_message("MONITOR", {sign, group}));
    group.clear();
    count = 0;
    spaced = false;
  };
  for (const auto& item : nicks) {
    const std::string_view nick = spelling(item);
    if (has_line_break_or_nul(nick) || !fits_alone(nick)) continue;
    if (check == ListCheck::ListItems && !fits_list_item(nick)) continue;
    const bool nick_spaced = has_space(nick);
    if (count > 0) {
      const char first = group.empty() ? ',' : group[0];
      const std::size_t bytes = line_bytes(group.size() + 1 + nick.size(), first, spaced || nick_spaced);
      if (count == max_count || bytes > kMaxLineBytes) flush();
    }
    if (count > 0) group += ',';
    group += nick;
    spaced = spaced || nick_spaced;
    ++count;
  }
  flush();
}

// How long the watch list may grow by the server's own additions.
std::size_t watch_limit(const Engine& engine) {
  const auto limit = isupport_number(engine.isupport, "MONITOR");
  if (!limit || *limit == 0) return kMaxWatchedNicks;
  return std::min<std::size_t>(*limit, kMaxWatchedNicks);
}

}  // namespace

std::optional<std::string> check_monitor_nicks(const std::vector<std::string>& nicks) {
  for (std::size_t i = 0; i < nicks.size(); ++i) {
    const std::string field = "`nicks[" + std::to_string(i) + "]`";
    if (has_line_break_or_nul(nicks[i])) return field + " holds CR, LF or NUL";
    if (!fits_alone(nicks[i])) return field + " is too long for a MONITOR line";
  }
  return std::nullopt;
}

void monitor_nicks(Engine& engine, const std::vector<std::string>& nicks, MonitorAction action) {
  const Casemapping cm = engine.isupport.casemapping;
  for (const std::string& nick : nicks) {
    std::string folded = irc_casefold(cm, nick);
    if (action == MonitorAction::Add) {
      // The spelling first given is the one sent again after 001, whatever
      // casemapping the next server announces.
      engine.watched_nicks.try_emplace(std::move(folded), nick);
    } else {
      engine.online_nicks.erase(folded);
      engine.watched_nicks.erase(folded);
    }
  }
  send_groups(engine, action == MonitorAction::Add ? "+" : "-", nicks,
              [](const std::string& nick) { return std::string_view(nick); }, ListCheck::AsGiven);
}

void on_monitor_status(Engine& engine, const IrcMessage& message) {
  if (message.params.size() < 2) return;
  const bool online = message.command == "730";
  const Casemapping cm = engine.isupport.casemapping;
  const std::size_t limit = watch_limit(engine);
  const std::string_view list = message.params[1];
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = list.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const std::string_view nick = item.substr(0, item.find('!'));
    std::string folded = irc_casefold(cm, nick);
    if (online) {
      if (engine.watched_nicks.contains(folded) || engine.watched_nicks.size() < limit) {
        engine.watched_nicks.try_emplace(folded, nick);
        engine.online_nicks.insert(std::move(folded));
      }
    } else {
      engine.online_nicks.erase(folded);
    }
    push_event(engine, Event{Event::PresenceChanged{std::string(nick), online}});
  }
}

void send_watch_list(Engine& engine) {
  send_groups(engine, "+", engine.watched_nicks,
              [](const auto& entry) { return std::string_view(entry.second); }, ListCheck::ListItems);
}

}  // namespace plovik
