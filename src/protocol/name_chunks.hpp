#pragma once
// Name lists cut into comma-joined groups (one MONITOR line per group).

#include <cstddef>
#include <initializer_list>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace plovik {

// Names in order, at most `group_size` per group (0 counts as 1), joined with ",".
// An empty list gives no groups. Accepts any range of string-like names.
template <std::ranges::input_range Names>
std::vector<std::string> join_in_groups(const Names& names, std::size_t group_size) {
  if (group_size == 0) group_size = 1;
  std::vector<std::string> groups;
  std::size_t in_group = 0;
  for (const auto& name : names) {
    if (in_group == 0) {
      groups.emplace_back();
    } else {
      groups.back() += ',';
    }
    groups.back() += std::string_view(name);
    if (++in_group == group_size) in_group = 0;
  }
  return groups;
}

inline std::vector<std::string> join_in_groups(std::initializer_list<std::string_view> names,
                                               std::size_t group_size) {
  return join_in_groups<std::initializer_list<std::string_view>>(names, group_size);
}

}  // namespace plovik
