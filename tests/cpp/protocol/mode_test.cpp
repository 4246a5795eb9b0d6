/*
 * Checks how MODE parameters become ModeChange records. parse_mode_changes uses the PREFIX and
 * CHANMODES groups of an Isupport to decide which letters consume the next argument, while
 * parse_mode_flags splits a flag string without taking any arguments. The change helper builds
 * expected records, where membership marks changes to prefix modes.
 */
#include "protocol/mode.hpp"

#include <gtest/gtest.h>

namespace plovik {
namespace {

ModeChange change(char32_t letter, bool adding, std::optional<std::string> arg = {}, bool membership = false) {
  return ModeChange{letter, adding, std::move(arg), membership};
}

// With the defaults, prefix modes and groups A and B take an argument in both directions, group C
// only when adding, and other letters none. A letter whose arguments have run out still yields a
// change without one. In a run of signs the last one applies, a missing sign means adding, and
// extra parameters are ignored.
TEST(ParseModeChanges, AssignsArgumentsByGroup) {
  struct Case {
    const char* name;
    std::vector<std::string> params;
    std::vector<ModeChange> want;
  };
  const Case cases[] = {
      {"prefix modes and removed limit", {"+ov-l", "n1", "n2"},
       {change('o', true, "n1", true), change('v', true, "n2", true), change('l', false)}},
      {"arguments exhausted", {"+kl", "key"}, {change('k', true, "key"), change('l', true)}},
      {"group B both ways", {"-k", "key"}, {change('k', false, "key")}},
      {"group C only when adding", {"-l+l", "5"}, {change('l', false), change('l', true, "5")}},
      {"list mode removed", {"-b", "*!*@h"}, {change('b', false, "*!*@h")}},
      {"sign runs", {"+-+i"}, {change('i', true)}},
      {"adding at the start", {"n"}, {change('n', true)}},
      {"unknown letter takes none", {"+Zo", "x"}, {change('Z', true), change('o', true, "x", true)}},
      {"leftovers ignored", {"+i", "a", "b"}, {change('i', true)}},
      {"short prefix still changes", {"+oo", "a"}, {change('o', true, "a", true), change('o', true, {}, true)}},
      {"non-ASCII letter", {"+\xC3\xA9"}, {change(U'é', true)}},
      {"empty mode string", {"", "x"}, {}},
      {"no params", {}, {}},
  };
  const Isupport defaults;
  for (const auto& c : cases) EXPECT_EQ(parse_mode_changes(defaults, c.params), c.want) << c.name;
}

// A letter in PREFIX is handled as a prefix mode even when CHANMODES also lists it in another
// group.
TEST(ParseModeChanges, PrefixModeWinsOverChanmodes) {
  Isupport s;
  apply_isupport_token(s, "CHANMODES=,,o,v");
  EXPECT_EQ(parse_mode_changes(s, std::vector<std::string>{"-ov", "a", "b"}),
            (std::vector<ModeChange>{change('o', false, "a", true), change('v', false, "b", true)}));
  apply_isupport_token(s, "CHANMODES=beI,k,fl,imnpst");
  EXPECT_EQ(parse_mode_changes(s, std::vector<std::string>{"+Ie-f", "m", "x"}),
            (std::vector<ModeChange>{change('I', true, "m"), change('e', true, "x"), change('f', false)}));
}

// No letter takes an argument here, so 'o' is a plain flag, and a string of signs alone gives no
// changes.
TEST(ParseModeFlags, IgnoresIsupport) {
  EXPECT_EQ(parse_mode_flags("+iw-x"), (std::vector<ModeChange>{change('i', true), change('w', true),
                                                                 change('x', false)}));
  EXPECT_EQ(parse_mode_flags("o"), (std::vector<ModeChange>{change('o', true)}));
  EXPECT_TRUE(parse_mode_flags("+-").empty());
}

}  // namespace
}  // namespace plovik
