// NICK, KICK, QUIT, AWAY, ACCOUNT and RENAME, fed as server lines through the
// reducer against a small scripted model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "change_text.hpp"
#include "fixtures.hpp"
#include "model/membership.hpp"

namespace plovik {
namespace {

using testing::changes_text;
using testing::ModelFixture;

// The keys of a map or the entries of a set, in byte order, joined with ",".
template <class Container>
std::string keys(const Container& container) {
  std::vector<std::string> sorted;
  for (const auto& entry : container) {
    // Map entries expose .first and set entries do not. The requires-expression picks which one to
    // copy at compile time, so one helper serves members, people, whois, typing and msgid lists.
    if constexpr (requires { entry.first; }) {
      sorted.emplace_back(entry.first);
    } else {
      sorted.emplace_back(entry);
    }
  }
  // Sorting makes the result independent of the container's iteration order, so tests can compare
  // plain strings.
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const std::string& key : sorted) {
    if (!out.empty()) out += ',';
    out += key;
  }
  return out;
}

// Builds a WHOIS record holding only a nick and whether the answer finished; tests use it to see
// which records a change keeps or drops.
WhoisRecord whois_for(std::string nick, bool complete) {
  WhoisRecord record;
  record.nick = std::move(nick);
  record.complete = complete;
  return record;
}

// We are in #A (Alice as @, bob as +) and #b (Alice); a WHOIS answer for
// bob; a stray person nobody refers to.
void given_two_channels(ModelFixture& f) {
  // The account on Alice's #A join is stored on her person as acc1. Our own joins create the two
  // channels but no member or person for us.
  f.given({":me!u@h JOIN #A", ":me!u@h JOIN #b", ":Alice!a@h JOIN #A acc1", ":Alice!a@h JOIN #b", ":bob!b@h JOIN #A"});
  // member takes folded keys, so "#a" and "alice" reach the entries made from "#A" and "Alice".
  f.member("#a", "alice").prefixes = "@";
  f.member("#a", "bob").prefixes = "+";
  f.model.whois["bob"] = whois_for("bob", true);
  // zed shares no channel, so any pruning pass removes him.
  person_entry(f.model, "zed", "zed");
}

TEST(Nick, ReportsOneChangeAndRenamesUsOnlyWhenTheOldNickIsUs) {
  struct Row {
    const char* line;
    const char* want;
    const char* me_after;
  } rows[] = {
      {":x!u@h NICK y", "nick_changed(x>y)", "me"},
      {"NICK y", "nick_changed(>y)", "me"},
      {":ME!u@h NICK Neo", "nick_changed(ME>Neo)", "Neo"},
      {":x!u@h NICK", "", "me"},
  };
  // Each row gets a fresh fixture. The whole model must equal the start except for me.nick, so an
  // unknown sender or a missing new nick leaves everything stored unchanged.
  for (const Row& row : rows) {
    ModelFixture f;
    given_two_channels(f);
    Model expected = f.model;
    expected.me.nick = row.me_after;
    // "ME" folds to our nick "me", so only that row renames us; a bare NICK reports an empty old
    // nick and a NICK with no new nick reports nothing.
    EXPECT_EQ(changes_text(f.feed(row.line)), row.want) << row.line;
    EXPECT_EQ(f.model, expected) << row.line;
  }
}

TEST(Nick, MovesMembersPersonAndConversationButNotWhoisTypingOrSenders) {
  ModelFixture f;
  given_two_channels(f);
  f.given({":Alice!a@h PRIVMSG me :hi"});
  f.model.whois["alice"] = whois_for("Alice", false);
  f.channel("#a").typing.insert("alice");

  EXPECT_EQ(changes_text(f.feed(":Alice!a@h NICK Carol")), "nick_changed(Alice>Carol)");

  // Members move to the new folded key and keep their prefixes, in both channels.
  EXPECT_EQ(keys(f.channel("#a").members), "bob,carol");
  EXPECT_EQ(f.channel("#a").members["carol"].prefixes, "@");
  EXPECT_EQ(keys(f.channel("#b").members), "carol");
  EXPECT_EQ(keys(f.model.people), "bob,carol,zed");
  EXPECT_EQ(f.model.people["carol"].nick, "Carol");
  EXPECT_EQ(f.model.people["carol"].account, "acc1");
  EXPECT_EQ(keys(f.model.conversations), "carol");
  EXPECT_EQ(f.conversation("carol").nick, "Carol");
  // Stored messages keep the sender spelling they arrived with.
  EXPECT_EQ(ModelFixture::last_message(f.conversation("carol").log).sender(), "Alice");
  // WHOIS records and typing sets stay under the old key "alice".
  EXPECT_EQ(keys(f.model.whois), "alice,bob");
  EXPECT_EQ(keys(f.channel("#a").typing), "alice");
}

TEST(Nick, OntoAHeldNickReplacesItsPersonAndMember) {
  ModelFixture f;
  given_two_channels(f);
  f.model.people["bob"].account = "bobs";
  // Alice's member and person overwrite bob's: #a keeps her "@" instead of bob's "+", and the
  // person takes her account acc1 instead of bobs.
  f.feed(":Alice!a@h NICK Bob");
  EXPECT_EQ(keys(f.channel("#a").members), "bob");
  EXPECT_EQ(f.channel("#a").members["bob"].prefixes, "@");
  EXPECT_EQ(f.model.people["bob"].nick, "Bob");
  EXPECT_EQ(f.model.people["bob"].account, "acc1");
}

TEST(Nick, ChangeOfCaseKeepsKeysAndRewritesSpellings) {
  ModelFixture f;
  given_two_channels(f);
  f.given({":Alice!a@h PRIVMSG me :hi"});
  // A case-only change folds to the same key, so entries stay where they are and only the nick
  // spellings change.
  f.feed(":Alice!a@h NICK ALICE");
  EXPECT_EQ(keys(f.channel("#a").members), "alice,bob");
  EXPECT_EQ(f.channel("#a").members["alice"].prefixes, "@");
  EXPECT_EQ(f.model.people["alice"].nick, "ALICE");
  EXPECT_EQ(f.conversation("alice").nick, "ALICE");
}

// A nick change onto a peer we already talk to must not throw away either log.
TEST(Nick, OntoAHeldConversationMergesBothLogs) {
  ModelFixture f;
  // Retention 3 caps the merged log below.
  f.model.retention = 3;
  f.given({
      "@time=2024-01-01T00:00:01.000Z;msgid=m1 :alice!a@h PRIVMSG me :one",
      "@time=2024-01-01T00:00:03.000Z;msgid=m3 :alice!a@h PRIVMSG me :three",
      "@time=2024-01-01T00:00:05.000Z;msgid=m4 :alice!a@h PRIVMSG me :again",
      "@time=2024-01-01T00:00:02.000Z;msgid=m2 :bob!b@h PRIVMSG me :two",
      "@time=2024-01-01T00:00:04.000Z;msgid=m4 :bob!b@h PRIVMSG me :four",
  });
  f.conversation("alice").read_marker = "2024-01-01T00:00:03.000Z";
  f.conversation("alice").typing.insert("alice");

  // Alice's log holds m1, m3 and m4 ("again", 5s); bob's holds m2 and m4 ("four", 4s).
  EXPECT_EQ(changes_text(f.feed(":alice!a@h NICK Bob")), "nick_changed(alice>Bob)");

  ASSERT_EQ(keys(f.model.conversations), "bob");
  Conversation& merged = f.conversation("bob");
  EXPECT_EQ(merged.nick, "Bob");
  std::string texts;
  // Merged by time, the log would run one, two, three, four, again. m4 is kept once, as "four",
  // and trimming to three drops the oldest, "one".
  for (const auto& [key, message] : merged.log.messages) texts += std::string(message.text()) + ";";
  // In time order, one message per id, the oldest trimmed to the retention.
  EXPECT_EQ(texts, "two;three;four;");
  EXPECT_EQ(keys(msgids_in_order(merged.log)), "m2,m3,m4");
  ASSERT_NE(find_message_by_msgid(merged.log, "m3"), nullptr);
  EXPECT_EQ(find_message_by_msgid(merged.log, "m3")->text(), "three");
  // Unread is the sum of both conversations' counts, 3 + 2, including messages the merge dropped.
  EXPECT_EQ(merged.unread, 5u);
  // The read marker and typing set of the renamed conversation carry over into the merged one.
  EXPECT_EQ(merged.read_marker, "2024-01-01T00:00:03.000Z");
  EXPECT_EQ(keys(merged.typing), "alice");
}

TEST(Nick, MergedUnreadCountsSaturate) {
  ModelFixture f;
  f.given({":alice!a@h PRIVMSG me :one", ":bob!b@h PRIVMSG me :two"});
  // Alice's max - 1 plus bob's 1 reaches the uint32 ceiling exactly.
  f.conversation("alice").unread = std::numeric_limits<std::uint32_t>::max() - 1;
  f.feed(":alice!a@h NICK bob");
  EXPECT_EQ(f.conversation("bob").unread, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(f.conversation("bob").log.messages.size(), 2u);
}

TEST(Kick, RemovesUsOrTheMemberAndPrunesOnlyForOthers) {
  struct Row {
    const char* line;
    const char* want;
    const char* channels;
    const char* members_of_a;  // empty when #a is gone
    const char* people;
    const char* whois;
  } rows[] = {
      {":op!o@h KICK #A", "", "#a,#b", "alice,bob", "alice,bob,zed", "bob"},
      {":op!o@h KICK #A me :bye", "channel_parted(#A)", "#b", "", "alice,bob,zed", "bob"},
      {":op!o@h KICK #elsewhere ME", "channel_parted(#elsewhere)", "#a,#b", "alice,bob", "alice,bob,zed", "bob"},
      {":op!o@h KICK #A Bob :bye", "channel_members_changed(#A)", "#a,#b", "alice", "alice", ""},
      {":op!o@h KICK #a carol", "channel_members_changed(#a)", "#a,#b", "alice,bob", "alice,bob", "bob"},
      {":op!o@h KICK #elsewhere alice", "channel_members_changed(#elsewhere)", "#a,#b", "alice,bob", "alice,bob",
       "bob"},
  };
  // A KICK with no target changes nothing. Kicking us removes the channel, even one not held, and
  // prunes nobody. Kicking anyone else reports a member change, even for a non-member or an unheld
  // channel. It also prunes people who share no channel with us, along with their WHOIS records:
  // zed every time, and bob once he is kicked from #A.
  for (const Row& row : rows) {
    ModelFixture f;
    given_two_channels(f);
    EXPECT_EQ(changes_text(f.feed(row.line)), row.want) << row.line;
    EXPECT_EQ(keys(f.model.channels), row.channels) << row.line;
    auto a = f.model.channels.find("#a");
    // Uses find rather than channel(), since channel() would fail the test in rows where #a was
    // removed.
    EXPECT_EQ(a == f.model.channels.end() ? "" : keys(a->second.members), row.members_of_a) << row.line;
    EXPECT_EQ(keys(f.model.people), row.people) << row.line;
    EXPECT_EQ(keys(f.model.whois), row.whois) << row.line;
  }
}

TEST(Quit, ReportsEachChannelByItsStoredNameAndPrunes) {
  struct Row {
    const char* line;
    const char* want;
    const char* people;
    const char* members_of_b;
  } rows[] = {
      {":alice!a@h QUIT :bye", "channel_members_changed(#A) channel_members_changed(#b)", "bob", ""},
      {":zed!z@h QUIT", "", "alice,bob", "alice"},
  };
  for (const Row& row : rows) {
    ModelFixture f;
    given_two_channels(f);
    // Alice's quit reports each of her channels under its stored name, #A and #b, and pruning then
    // removes zed too. zed's own quit reports nothing because he shares no channel.
    EXPECT_EQ(changes_text(f.feed(row.line)), row.want) << row.line;
    EXPECT_EQ(keys(f.model.people), row.people) << row.line;
    EXPECT_EQ(keys(f.channel("#b").members), row.members_of_b) << row.line;
  }
}

TEST(Presence, AwayAndAccountUpdateThePersonAndMirrorUs) {
  using Text = std::optional<std::string>;
  struct Row {
    const char* line;
    const char* want;
    const char* key;
    Text away;
    Text account;
  } rows[] = {
      {":alice!a@h AWAY :gone", "channel_members_changed(#A) channel_members_changed(#b)", "alice", "gone", "acc1"},
      {":alice!a@h AWAY :", "channel_members_changed(#A) channel_members_changed(#b)", "alice", "", "acc1"},
      {":alice!a@h AWAY", "channel_members_changed(#A) channel_members_changed(#b)", "alice", {}, "acc1"},
      {":bob!b@h ACCOUNT bobs", "channel_members_changed(#A)", "bob", {}, "bobs"},
      {":alice!a@h ACCOUNT *", "channel_members_changed(#A) channel_members_changed(#b)", "alice", "earlier", {}},
      {":alice!a@h ACCOUNT", "channel_members_changed(#A) channel_members_changed(#b)", "alice", "earlier", {}},
      {":Carol!c@h AWAY :x", "", "carol", "x", {}},
      {":ME!u@h AWAY :brb", "", "me", "brb", "mine"},
      {":ME!u@h ACCOUNT other", "", "me", "away", "other"},
  };
  for (const Row& row : rows) {
    ModelFixture f;
    given_two_channels(f);
    // Alice's earlier away status lets the ACCOUNT rows show that away survives an account change.
    f.model.people["alice"].away = "earlier";
    // A person for our own nick, separate from model.me, so the test can check that our presence
    // is mirrored into me.
    Person& mine = person_entry(f.model, "me", "me");
    mine.account = "mine";
    mine.away = "away";
    // An empty AWAY text stores an empty string, while a bare AWAY clears the status. ACCOUNT with
    // "*" or with no parameter clears the account. Changes name only the channels the person is
    // in.
    EXPECT_EQ(changes_text(f.feed(row.line)), row.want) << row.line;
    // operator[] would create a default person for a missing key; carol's row still reads "x", so
    // the AWAY made a person for a nick in no channel.
    const Person& person = f.model.people[row.key];
    EXPECT_EQ(person.away, row.away) << row.line;
    EXPECT_EQ(person.account, row.account) << row.line;
    // For our own nick, both away and account on model.me follow the person, whichever of the two
    // the line changed.
    if (std::string_view(row.key) == "me") {
      EXPECT_EQ(person.nick, "me") << row.line;  // a held Person keeps its spelling
      EXPECT_EQ(f.model.me.away, row.away) << row.line;
      EXPECT_EQ(f.model.me.account, row.account) << row.line;
    } else {
      EXPECT_EQ(f.model.me.away, std::nullopt) << row.line;
      EXPECT_EQ(f.model.me.account, std::nullopt) << row.line;
    }
  }
}

TEST(Rename, MovesTheChannelWithEverythingItHolds) {
  struct Row {
    const char* line;
    const char* want;
    const char* channels;
    const char* moved_key;
    const char* moved_name;
  } rows[] = {
      {":srv RENAME #x #y :why", "", "#a,#b", "#a", "#A"},
      {":srv RENAME #A", "", "#a,#b", "#a", "#A"},
      {":srv RENAME #A #New :why", "channel_renamed(#A>#New)", "#b,#new", "#new", "#New"},
      {":srv RENAME #A #B", "channel_renamed(#A>#B)", "#b", "#b", "#B"},
      {":srv RENAME #A #a", "channel_renamed(#A>#a)", "#a,#b", "#a", "#a"},
  };
  // An unknown source or a missing new name changes nothing. A new name that folds onto the held
  // #b replaces that channel, and a case-only rename keeps key #a but takes the new spelling.
  for (const Row& row : rows) {
    ModelFixture f;
    given_two_channels(f);
    f.channel("#a").topic = "t";
    EXPECT_EQ(changes_text(f.feed(row.line)), row.want) << row.line;
    EXPECT_EQ(keys(f.model.channels), row.channels) << row.line;
    // Topic and members move with the channel in every row.
    Channel& moved = f.channel(row.moved_key);
    EXPECT_EQ(moved.name, row.moved_name) << row.line;
    EXPECT_EQ(moved.topic, "t") << row.line;
    EXPECT_EQ(keys(moved.members), "alice,bob") << row.line;
  }
}

}  // namespace
}  // namespace plovik
