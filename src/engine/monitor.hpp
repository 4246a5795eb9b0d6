#pragma once

// Watching nicks with MONITOR: the watch list the host asked for, the nicks
// the server last reported online, and the presence events of its replies.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace plovik {

enum class MonitorAction : bool { Add, Remove };

// A 730 may name nicks the host never watched. They join the watch list only
// while it is shorter than the server's MONITOR limit, and never past this
// one (more than any server's limit we know of), so no server can grow the
// list, or the lines that send it again after 001, without end. The host's
// own nicks are always kept.
inline constexpr std::size_t kMaxWatchedNicks = 1024;

// Why these nicks cannot be sent in MONITOR lines, or none when they can.
std::optional<std::string> check_monitor_nicks(const std::vector<std::string>& nicks);

// The body of watch_nicks and unwatch_nicks: updates the watch list (and, on
// removal, the online set) and sends MONITOR + or - lines, never labeled, with
// the nicks as given. Callers check the nicks first.
void monitor_nicks(Engine& engine, const std::vector<std::string>& nicks, MonitorAction action);

// A 730 (online) or 731 (offline) reply: updates the sets and reports every
// nick it names as presence_changed, also one the watch list has no room for.
void on_monitor_status(Engine& engine, const IrcMessage& message);

// After 001: MONITOR + for the whole watch list, in folded order, with the
// spellings first given.
void send_watch_list(Engine& engine);

}  // namespace plovik
