/*
 * Turns a MODE string into one change per letter. walk_mode_string decodes the string one code
 * point at a time and tracks the current sign, which starts as adding. parse_mode_changes gives
 * each letter its sign, its membership flag and, when takes_argument says so, the next unused
 * parameter in order. parse_mode_flags does the same walk but never assigns an argument.
 */
#include "protocol/mode.hpp"

#include "protocol/utf8.hpp"

namespace plovik {

namespace {

bool takes_argument(const Isupport& isupport, char32_t letter, bool adding) {
  // Order matters: a PREFIX letter wins over any CHANMODES group.
  if (is_prefix_mode(isupport, letter)) return true;
  if (contains_code_point(isupport.chanmodes.a, letter)) return true;
  if (contains_code_point(isupport.chanmodes.b, letter)) return true;
  // A letter found only in c takes an argument when set and none when unset.
  if (contains_code_point(isupport.chanmodes.c, letter)) return adding;
  return false;
}

// Calls `each(letter, adding)` for every character but the signs.
template <typename Each>
void walk_mode_string(std::string_view modes, Each each) {
  bool adding = true;
  for (std::size_t pos = 0; pos < modes.size();) {
    const CodePointStep step = decode_code_point(modes, pos);
    pos += step.length;
    if (step.code_point == U'+') {
      adding = true;
    } else if (step.code_point == U'-') {
      adding = false;
    } else {
      each(step.code_point, adding);
    }
  }
}

}  // namespace

std::vector<ModeChange> parse_mode_changes(const Isupport& isupport, std::span<const std::string> params) {
  std::vector<ModeChange> changes;
  if (params.empty() || params.front().empty()) return changes;
  std::size_t next_arg = 1;
  walk_mode_string(params.front(), [&](char32_t letter, bool adding) {
    ModeChange change;
    change.letter = letter;
    change.adding = adding;
    change.membership = is_prefix_mode(isupport, letter);
    // A missing argument leaves the change without one instead of failing: with o and v in PREFIX,
    // "+ov alice" gives o with alice and v with none. Surplus parameters are ignored.
    if (takes_argument(isupport, letter, adding) && next_arg < params.size()) {
      change.argument = params[next_arg++];
    }
    changes.push_back(std::move(change));
  });
  return changes;
}

std::vector<ModeChange> parse_mode_flags(std::string_view modes) {
  std::vector<ModeChange> changes;
  walk_mode_string(modes, [&](char32_t letter, bool adding) {
    changes.push_back(ModeChange{letter, adding, std::nullopt, false});
  });
  return changes;
}

}  // namespace plovik
