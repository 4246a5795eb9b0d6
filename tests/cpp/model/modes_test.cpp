// MODE on channels and on our own nick, and named modes from 961 and PROP,
// fed as server lines through the reducer.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "change_text.hpp"
#include "fixtures.hpp"
#include "model/modes.hpp"
#include "protocol/utf8.hpp"

namespace plovik {
namespace {

using testing::changes_text;
using testing::ModelFixture;

// Each letter is followed by "=value" when it carries one. Letters appear in the map's own
// iteration order, and the expected strings assume letter order: "k,n" after +n then +k.
std::string modes_text(const Channel& channel) {
  std::string out;
  for (const auto& [letter, value] : channel.modes) {
    if (!out.empty()) out += ',';
    // The letter goes through append_utf8 instead of a plain append, so a letter such as é
    // compares against the UTF-8 expected text.
    append_utf8(out, letter);
    if (value) out += "=" + *value;
  }
  return out;
}

// A name with an empty value prints as "flag=", and a name with no value prints as "flag". The
// rows use this to tell the two apart.
std::string named_text(const Channel& channel) {
  std::string out;
  for (const auto& [name, value] : channel.named_modes) {
    if (!out.empty()) out += ',';
    out += name;
    if (value) out += "=" + *value;
  }
  return out;
}

// Our channel #c with the member n.
void given_channel(ModelFixture& f, const char* prefix_token = nullptr) {
  // PREFIX is applied before the joins, so the rank order is in place before any MODE line is fed.
  if (prefix_token) apply_isupport_token(f.isupport, prefix_token);
  f.given({":me!u@h JOIN #c", ":n!u@h JOIN #c"});
}

// Set prefixes are kept in the rank order of the PREFIX token. With (qaohv)~&@%+, adding h to "+@"
// gives "@%+". A character that is not in the token sorts last: "!+" with +o gives "@+!". Removal
// drops duplicates too: "@@+" with -o gives "+". Nicks and channels match without regard to case
// ("N", "#C"). A target that is not a member, or a missing parameter, reports only the mode
// change.
TEST(ChannelMode, MembershipChangesKeepPrefixesInRankOrder) {
  struct Row {
    const char* prefix_token;  // null: the default (ov)@+
    const char* before;
    const char* line;
    const char* want;
    const char* after;
  } rows[] = {
      {nullptr, "+", "MODE #c +o n", "channel_modes_changed(#c) channel_members_changed(#c)", "@+"},
      {nullptr, "@", "MODE #c +v n", "channel_modes_changed(#c) channel_members_changed(#c)", "@+"},
      {nullptr, "@+", "MODE #c -o n", "channel_modes_changed(#c) channel_members_changed(#c)", "+"},
      {nullptr, "@@+", "MODE #c -o n", "channel_modes_changed(#c) channel_members_changed(#c)", "+"},
      // Already held: touched, but not even reordered.
      {nullptr, "@", "MODE #c +o n", "channel_modes_changed(#c) channel_members_changed(#c)", "@"},
      {nullptr, "+@", "MODE #c +v N", "channel_modes_changed(#c) channel_members_changed(#c)", "+@"},
      {"PREFIX=(qaohv)~&@%+", "+@", "MODE #c +h n", "channel_modes_changed(#c) channel_members_changed(#c)", "@%+"},
      {nullptr, "!+", "MODE #c +o n", "channel_modes_changed(#c) channel_members_changed(#c)", "@+!"},
      {"PREFIX=(Yov)\u2605@+", "+", "MODE #c +Y n", "channel_modes_changed(#c) channel_members_changed(#c)",
       "\u2605+"},
      {"PREFIX=(Yov)\u2605@+", "\u2605+", "MODE #c -Y n", "channel_modes_changed(#c) channel_members_changed(#c)",
       "+"},
      {nullptr, "", "MODE #C +o-v n n", "channel_modes_changed(#C) channel_members_changed(#C)", "@"},
      {nullptr, "", "MODE #c +o carol", "channel_modes_changed(#c)", ""},
      {nullptr, "", "MODE #c +o", "channel_modes_changed(#c)", ""},
  };
  for (const Row& row : rows) {
    ModelFixture f;
    given_channel(f, row.prefix_token);
    // Prefixes are written straight into the member, so strings the reducer would never build
    // ("@@+", "+@") can be set up as the starting state.
    f.member("#c", "n").prefixes = row.before;
    EXPECT_EQ(changes_text(f.feed(row.line)), row.want) << row.line << " on " << row.before;
    EXPECT_EQ(f.channel("#c").members["n"].prefixes, row.after) << row.line << " on " << row.before;
    // Granting a mode to a nick that is not in the channel must not add that nick as a member.
    EXPECT_FALSE(f.channel("#c").members.contains("carol")) << row.line;
  }
}

TEST(ChannelMode, StoresModesButNeverListModes) {
  ModelFixture f;
  apply_isupport_token(f.isupport, "CHANMODES=beI,k,l,imnpst");
  given_channel(f);
  struct Step {
    const char* line;
    const char* modes;
  } steps[] = {
      {"MODE #c +kl key 10", "k=key,l=10"},
      {"MODE #c +l 7", "k=key,l=7"},
      {"MODE #c -k key", "l=7"},
      {"MODE #c -l", ""},
      {"MODE #c +n", "n"},
      {"MODE #c +n", "n"},
      {"MODE #c +k", "k,n"},
      {"MODE #c -k other", "n"},
      // Several bans at once cannot live in one slot: none is kept.
      {"MODE #c +b a!*@*", "n"},
      {"MODE #c +b c!*@*", "n"},
      {"MODE #c -b a!*@*", "n"},
      {"MODE #c +eI x y", "n"},
      {"MODE #c", "n"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(changes_text(f.feed(step.line)), "channel_modes_changed(#c)") << step.line;
    EXPECT_EQ(modes_text(f.channel("#c")), step.modes) << step.line;
  }
}

TEST(ChannelMode, ChannelNotHeldIsReportedButNotCreated) {
  ModelFixture f;
  given_channel(f);
  // The whole model is copied, so the later equality proves the line left no trace, not even an
  // empty channel.
  const Model before = f.model;
  EXPECT_EQ(changes_text(f.feed("MODE #elsewhere +nt-o n")), "channel_modes_changed(#elsewhere)");
  EXPECT_EQ(f.model, before);
}

// Any target that is not a channel edits our modes, even "someone", and nothing is reported. A new
// letter goes at the end and a held one keeps its place: after "+i-w" the text "wx" becomes "xi".
// Repeats collapse, so "-xx+ii" leaves "i". A mode string given as a trailing parameter is read
// the same way.
TEST(UserMode, AnyNonChannelTargetChangesOurModesAndReportsNothing) {
  ModelFixture f;
  struct Step {
    const char* line;
    const char* modes;
  } steps[] = {
      {"MODE me +iw", "iw"},   {"MODE me +i", "iw"},         {"MODE me -i", "w"},
      {"MODE me", "w"},        {"MODE someone +x", "wx"},    {":srv MODE me :+i-w", "xi"},
      {"MODE me -xx+ii", "i"}, {"MODE me +\u00e9", "i\u00e9"}, {"MODE me -\u00e9", "i"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(changes_text(f.feed(step.line)), "") << step.line;
    EXPECT_EQ(f.model.me.modes, step.modes) << step.line;
  }
}

// A PROP token splits at its first '=', so "+topic=a=b" stores "a=b". "-topic=x" deletes by name
// alone. A token without a sign is ignored. A trailing parameter stays one value, spaces included
// ("note=x y"). Unlike MODE, PROP on a channel we do not hold reports nothing.
TEST(NamedModes, PropSetsAndDeletesByToken) {
  ModelFixture f;
  given_channel(f);
  struct Step {
    const char* line;
    const char* want;
    const char* named;
  } steps[] = {
      {"PROP #c +topic=a=b", "channel_modes_changed(#c)", "topic=a=b"},
      {"PROP #C +flag", "channel_modes_changed(#C)", "flag,topic=a=b"},
      {"PROP #c -topic=x", "channel_modes_changed(#c)", "flag"},
      {"PROP #c x :", "channel_modes_changed(#c)", "flag"},
      {"PROP #c :+note=x y", "channel_modes_changed(#c)", "flag,note=x y"},
      {"PROP #c +flag= -note", "channel_modes_changed(#c)", "flag="},
      {"PROP #c", "channel_modes_changed(#c)", "flag="},
      {"PROP #elsewhere +a", "", "flag="},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(changes_text(f.feed(step.line)), step.want) << step.line;
    EXPECT_EQ(named_text(f.channel("#c")), step.named) << step.line;
  }
  EXPECT_FALSE(f.model.channels.contains("#elsewhere"));
}

// The 961 list is split on whitespace, including tab and U+3000, so "a=x y" stores only "a=x", and
// the signless "y" is dropped. Names the reply does not mention keep their place. An empty list
// still reports the change, while an unheld channel or a missing channel reports nothing.
TEST(NamedModes, ListSplitsWordsAndKeepsUnlistedNames) {
  struct Row {
    const char* line;
    const char* want;
    const char* named;
  } rows[] = {
      {":srv 961 me #c :+a=1 +b", "channel_modes_changed(#c)", "a=1,b,kept"},
      {":srv 961 me #c +a=1 +b", "channel_modes_changed(#c)", "a=1,b,kept"},
      {":srv 961 me #c :+a=x y\t\u3000+b -kept", "channel_modes_changed(#c)", "a=x,b"},
      {":srv 961 me #C", "channel_modes_changed(#C)", "kept"},
      {":srv 961 me #elsewhere +a", "", "kept"},
      {":srv 961 me", "", "kept"},
  };
  for (const Row& row : rows) {
    ModelFixture f;
    given_channel(f);
    // "kept" is put in place before each row, so each row shows whether the reply leaves it alone
    // or removes it.
    f.channel("#c").named_modes["kept"] = std::nullopt;
    EXPECT_EQ(changes_text(f.feed(row.line)), row.want) << row.line;
    EXPECT_EQ(named_text(f.channel("#c")), row.named) << row.line;
  }
}

}  // namespace
}  // namespace plovik
