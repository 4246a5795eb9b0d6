#pragma once
// MODE strings turned into single changes, with arguments assigned by the
// ISUPPORT state.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/isupport.hpp"

namespace plovik {

struct ModeChange {
  char32_t letter = 0;  // any character but "+" and "-"
  bool adding = true;
  std::optional<std::string> argument;  // absent when none is taken or none is left
  bool membership = false;              // a PREFIX mode such as o or v
  bool operator==(const ModeChange&) const = default;
};

// `params` are the MODE parameters after the target: the mode string first,
// then its arguments.
std::vector<ModeChange> parse_mode_changes(const Isupport& isupport, std::span<const std::string> params);
// User modes: every letter without argument and without membership.
std::vector<ModeChange> parse_mode_flags(std::string_view modes);

}  // namespace plovik
