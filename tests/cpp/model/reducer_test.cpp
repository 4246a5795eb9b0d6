/*
 * Tests for the reducer that turns parsed IRC lines into model updates and lists of reported
 * changes. Most tests go through the Reducer fixture, which joins #c as "me" with bob already in
 * it, then feed lines one at a time and compare the returned changes and the model afterwards. One
 * test drives reduce_message directly through a ReduceContext so it can pass the history flag per
 * call. Between them the tests check command matching, the minimum parameter count of each route,
 * case folding of keys under each casemapping, and the rule that history replay only adds chat
 * messages.
 */
#include "model/reducer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"

namespace plovik {
namespace {

using testing::changes;
using testing::kBaseTime;
using testing::ModelFixture;

using C = ModelChange;

// Combines gtest's Test with ModelFixture so that feed, given, channel and member act on one
// shared model. SetUp runs before every TEST_F, so each test starts with #c held and bob a member
// of it.
struct Reducer : ::testing::Test, ModelFixture {
  void SetUp() override {
    given({":me JOIN #c", ":bob JOIN #c"});
  }
};

// Routing ignores the letter case of the command word ("topic", "Privmsg"). Unknown words, near
// misses such as "PI" or "PRIVMSGXX", an unrouted numeric, and known commands with too few
// parameters all report nothing.
TEST_F(Reducer, CommandMatching) {
  EXPECT_EQ(feed(":x topic #c :lower"), changes(C::ChannelTopicChanged{"#c"}));
  EXPECT_EQ(feed(":x Privmsg #c :mixed").size(), 1u);
  const Model before = model;
  for (const char* line : {":x PI #c", ":x PRIVMSGXX #c :nine", ":x FOO #c", ":x 999 me #c", "JOIN", "332 me",
                           "METADATA x", "760 me x", "REDACT #c", "MARKREAD #c"}) {
    EXPECT_TRUE(feed(line).empty()) << line;
  }
  // Comparing against the copy taken before the loop shows that none of those lines changed the
  // model silently either.
  EXPECT_EQ(model, before);
}

// Each routed command against the same starting model: reached in any letter
// case, and one parameter short of its minimum it changes nothing; from
// history only the chat messages are taken.
TEST(ReducerRoutes, EveryCommandReachesItsHandlerInAnyCaseAndOnlyWithItsParameters) {
  // min_params is the fewest parameters the route accepts. from_history marks the commands that
  // are still taken when replayed from history.
  struct Case {
    const char* line;
    std::size_t min_params;
    bool from_history = false;
  };
  const Case cases[] = {
      {":bob PRIVMSG #c :hi", 1, true},
      {":bob NOTICE #c :hi", 1, true},
      {"@+draft/react=a;+reply=m1 :bob TAGMSG #c", 1, true},
      {":carol JOIN #c", 1},
      {":bob PART #c", 1},
      {":bob TOPIC #c :t", 1},
      {"332 me #c :t", 2},
      {"METADATA #c k * :v", 2},
      {"760 me #c k * :v", 3},
      {"761 me #c k * :v", 3},
      {"766 me #c k", 3},
      {":bob REDACT #c m1", 2},
      {"MARKREAD #c x", 2},
      {":bob NICK robert", 1},
      {":me KICK #c bob", 2},
      {":bob QUIT", 0},
      {":bob AWAY :afk", 0},
      {":bob ACCOUNT acct", 0},
      {":srv RENAME #c #d :why", 2},
      {":me MODE #c +o bob", 1},
      {"961 me #c +x", 2},
      {"PROP #c +x", 1},
      {"353 me = #c :erin", 3},
      {"352 me #c u h s erin H :0 Erin", 7},
      {"354 me 332 #c u h erin H acct :Erin", 8},
      {"311 me erin u h * :Erin", 2},
      {"312 me erin srv :info", 2},
      {"313 me erin :is an operator", 2},
      {"317 me erin 10 1700000000 :idle", 2},
      {"318 me dave :End", 2},
      {"319 me erin :#c", 2},
      {"330 me erin acct :is logged in as", 2},
      {"338 me erin 1.2.3.4 :actually", 2},
      {"378 me erin :is connecting from", 2},
      {"671 me erin :uses TLS", 2},
  };
  // A fresh Start is built for each run, so every reduction sees the same state. The m1 message
  // gives REDACT something to mark, and dave's 311 gives the 318 end reply a WHOIS record to
  // finish.
  struct Start : ModelFixture {
    Start() { given({":me JOIN #c", ":bob JOIN #c", "@msgid=m1 :bob PRIVMSG #c :oops", "311 me dave u h * :Dave"}); }
    // Calls reduce_message directly instead of feed, so the historical flag can be chosen on each
    // call.
    std::vector<ModelChange> reduce(const IrcMessage& message, bool historical = false) {
      ReduceContext context{model, isupport, clock, historical};
      return reduce_message(context, message);
    }
  };
  // Lowers ASCII capitals by adding 32. In mixed mode only odd positions are lowered, so "PRIVMSG"
  // becomes "PrIvMsG". Digits stay as they are, so numerics come back unchanged.
  const auto recase = [](IrcMessage message, bool mixed) {
    for (std::size_t i = 0; i < message.command.size(); ++i) {
      char& c = message.command[i];
      if (c >= 'A' && c <= 'Z' && (!mixed || i % 2 == 1)) c = static_cast<char>(c + 32);
    }
    return message;
  };

  for (const auto& c : cases) {
    const IrcMessage message = testing::parse_line(c.line);
    Start upper;
    const Model before = upper.model;
    const auto want = upper.reduce(message);
    // A route counts as reached if it reported changes or changed the model. WHOIS parts, for
    // example, fill a record without reporting anything.
    EXPECT_TRUE(!want.empty() || upper.model != before) << c.line << ": handler not reached";

    for (bool mixed : {false, true}) {
      Start other;
      // Both the lower-case and the mixed-case command must give the same changes and the same
      // model as the upper-case one.
      EXPECT_EQ(other.reduce(recase(message, mixed)), want) << c.line << (mixed ? " mixed case" : " lower case");
      EXPECT_EQ(other.model, upper.model) << c.line << (mixed ? " mixed case" : " lower case");
    }

    Start replay;
    const auto replayed = replay.reduce(message, true);
    if (c.from_history) {
      EXPECT_EQ(replayed, want) << c.line << " from history";
    } else {
      // Commands that are not chat messages must be ignored entirely when historical, with no
      // change reported and the model left as it was.
      EXPECT_TRUE(replayed.empty()) << c.line << " from history";
      EXPECT_EQ(replay.model, before) << c.line << " from history";
    }

    IrcMessage at_minimum = message;
    ASSERT_GE(at_minimum.params.size(), c.min_params) << c.line;
    // Cutting the parameters down to exactly the minimum must still be handled without failing.
    // What it yields is not checked.
    at_minimum.params.resize(c.min_params);
    Start().reduce(at_minimum);  // must be safe to handle
    // A route with no required parameters has no shorter form to try.
    if (c.min_params == 0) continue;
    IrcMessage short_one = at_minimum;
    short_one.params.pop_back();
    Start short_start;
    // One parameter below the minimum, the route must neither report nor change anything.
    EXPECT_TRUE(short_start.reduce(short_one).empty()) << c.line << " with " << short_one.params.size();
    EXPECT_EQ(short_start.model, before) << c.line << " with " << short_one.params.size();
  }
}

// The whole command word is compared, length included: a route's word with
// a byte more or less, or padded with NUL, is another command.
TEST_F(Reducer, CommandWordsMatchOnlyWhole) {
  const Model before = model;
  // The std::string constructor with an explicit length keeps the embedded NUL, which a plain C
  // string would cut off.
  const std::string lines[] = {
      ":x JOI #d",           ":x JOINS #d",          std::string(":x JOIN\0 #d", 11), std::string(":x \0JOIN #d", 11),
      ":x PRIVMSGS #c :hi",  ":x PRIVMS #c :hi",     std::string(":x PRIVMSG\0 #c :hi", 18),
      "33 me #c :t",         "3320 me #c :t",        std::string("332\0 me #c :t", 13),
      ":x JO\xC4\xB0N #d",  // a dotted capital I is not ASCII
      ":x \xEAOIN #d",       // nor is a letter with the top bit set
  };
  for (const std::string& line : lines) {
    const IrcMessage message = testing::parse_line(line);
    EXPECT_TRUE(feed(line).empty()) << message.command;
  }
  EXPECT_EQ(model, before);
}

TEST_F(Reducer, Join) {
  EXPECT_TRUE(model.people.contains("bob"));
  EXPECT_EQ(channel("#c").members.size(), 1u);  // our own JOIN adds no member

  // Our own JOIN of a held channel keeps it whole.
  feed(":bob PRIVMSG #c :hi");
  // Rejoining a held channel under another case reports the name as sent ("#C"). The held channel
  // keeps its original spelling, its log and its unread count.
  EXPECT_EQ(feed(":ME JOIN #C"), changes(C::ChannelJoined{"#C"}));
  EXPECT_EQ(channel("#c").name, "#c");
  EXPECT_EQ(channel("#c").log.messages.size(), 1u);
  EXPECT_EQ(channel("#c").unread, 1u);

  // Another person: spelling follows the latest JOIN; account "*" or none keeps it.
  member("#c", "bob").prefixes = "@";
  // Extended JOIN carries an account and a real name. The person's key stays "bob", while the
  // displayed nick takes the new spelling "Bob".
  EXPECT_EQ(feed(":Bob JOIN #c acct :Real Name"), changes(C::ChannelMembersChanged{"#c"}));
  EXPECT_EQ(model.people.at("bob").nick, "Bob");
  EXPECT_EQ(model.people.at("bob").account, "acct");
  EXPECT_EQ(channel("#c").members.at("bob").prefixes, "@");
  feed(":bob JOIN #c *");
  feed(":bob JOIN #c");
  EXPECT_EQ(model.people.at("bob").account, "acct");
  // Only an empty account parameter clears the account. "*" and a missing parameter both keep
  // "acct".
  feed(":bob JOIN #c :");
  EXPECT_EQ(model.people.at("bob").account, "");

  // A JOIN to a channel we do not hold is ignored, and no Person is created for the joiner.
  EXPECT_TRUE(feed(":carol JOIN #unheld").empty());
  EXPECT_FALSE(model.people.contains("carol"));
}

TEST_F(Reducer, Part) {
  // dave is given a person entry and a WHOIS record but no channel, so the prune done during
  // carol's PART can be seen removing both.
  given({":carol JOIN #c"});
  whois_entry(model, "dave", "dave");
  person_entry(model, "dave", "dave");
  EXPECT_EQ(feed(":carol PART #c :bye"), changes(C::ChannelMembersChanged{"#c"}));
  EXPECT_FALSE(channel("#c").members.contains("carol"));
  EXPECT_FALSE(model.people.contains("carol"));
  EXPECT_FALSE(model.people.contains("dave"));  // pruned although unrelated to this PART
  EXPECT_FALSE(model.whois.contains("dave"));
  EXPECT_TRUE(model.people.contains("bob"));

  // Another person's PART of a channel not held still reports and prunes.
  person_entry(model, "eve", "eve");
  EXPECT_EQ(feed(":eve PART #unheld"), changes(C::ChannelMembersChanged{"#unheld"}));
  EXPECT_FALSE(model.people.contains("eve"));

  // Our own PART drops the channel whatever the case of the name. Parting a channel we never held
  // still reports ChannelParted.
  EXPECT_EQ(feed(":me PART #C"), changes(C::ChannelParted{"#C"}));
  EXPECT_TRUE(model.channels.empty());
  EXPECT_EQ(feed(":me PART #gone"), changes(C::ChannelParted{"#gone"}));
}

TEST_F(Reducer, Topics) {
  EXPECT_EQ(feed(":bob TOPIC #c :new topic"), changes(C::ChannelTopicChanged{"#c"}));
  EXPECT_EQ(channel("#c").topic, "new topic");
  EXPECT_EQ(channel("#c").topic_by, "bob");

  // 332 sets the topic text through the casefolded key.
  EXPECT_EQ(feed("332 me #C :from numeric"), changes(C::ChannelTopicChanged{"#C"}));
  EXPECT_EQ(channel("#c").topic, "from numeric");
  EXPECT_EQ(channel("#c").topic_by, "bob");  // untouched by 332
  // A 332 with no topic parameter leaves the topic empty (nullopt), not an empty string.
  feed("332 me #c");
  EXPECT_FALSE(channel("#c").topic.has_value());

  feed(":bob TOPIC #c :x");
  // An empty TOPIC clears the text but still records who cleared it.
  EXPECT_EQ(feed(":carol TOPIC #c :"), changes(C::ChannelTopicChanged{"#c"}));
  EXPECT_FALSE(channel("#c").topic.has_value());
  EXPECT_EQ(channel("#c").topic_by, "carol");
  // With no source prefix the setter is recorded as an empty string.
  feed("TOPIC #c :sourceless");
  EXPECT_EQ(channel("#c").topic_by, "");

  EXPECT_TRUE(feed(":bob TOPIC #unheld :x").empty());
  EXPECT_TRUE(feed("332 me #unheld :x").empty());
}

TEST_F(Reducer, Metadata) {
  using M = C::MetadataChanged;
  EXPECT_EQ(feed("METADATA #C url * :http://x"), changes(M{"#C", "url"}));
  EXPECT_EQ(channel("#c").metadata, (TextMap{{"url", "http://x"}}));
  EXPECT_TRUE(feed("METADATA #unheld url * :x").empty());

  // The target "*" means ourselves. It is reported as "me" and written to both model.me and the
  // "me" entry in people.
  EXPECT_EQ(feed("METADATA * avatar * :pic"), changes(M{"me", "avatar"}));
  EXPECT_EQ(model.me.metadata, (TextMap{{"avatar", "pic"}}));
  EXPECT_EQ(model.people.at("me").metadata, (TextMap{{"avatar", "pic"}}));

  // A metadata numeric for someone unknown creates a Person under the folded key "zed" and keeps
  // the spelling "Zed" as the nick.
  EXPECT_EQ(feed("761 me Zed color * :blue"), changes(M{"Zed", "color"}));
  EXPECT_EQ(model.people.at("zed").nick, "Zed");
  EXPECT_EQ(model.people.at("zed").metadata, (TextMap{{"color", "blue"}}));
  // 766 removes the key even though the line carries a value.
  EXPECT_EQ(feed("766 me zed color * :ignored"), changes(M{"zed", "color"}));
  EXPECT_TRUE(model.people.at("zed").metadata.empty());

  feed("760 me bob k * :v");
  EXPECT_EQ(model.people.at("bob").metadata, (TextMap{{"k", "v"}}));
  feed("METADATA bob k");  // no value: clears
  EXPECT_TRUE(model.people.at("bob").metadata.empty());
}

// Run once per target kind: channel, person and ourselves. Each gets its own kMaxMetadataKeys
// bound.
TEST_F(Reducer, MetadataKeysStopAtTheBoundButHeldKeysStillChange) {
  using M = C::MetadataChanged;
  for (const std::string target : {"#c", "bob", "*"}) {
    const auto set = [&](const std::string& key, const char* value) {
      return feed("METADATA " + target + " " + key + (value ? std::string(" * :") + value : ""));
    };
    for (std::size_t i = 0; i < kMaxMetadataKeys; ++i) set("k" + std::to_string(i), "v");
    const std::string reported = target == "*" ? "me" : target;
    // A reference to the map the target writes to, so the checks below see every later update.
    const TextMap& held = reported == "#c" ? channel("#c").metadata : model.people.at(reported).metadata;
    // At the bound, a new key is refused silently, but a key already held can still be changed.
    EXPECT_TRUE(set("new", "v").empty()) << target;
    EXPECT_EQ(held.size(), kMaxMetadataKeys) << target;
    EXPECT_FALSE(held.contains("new")) << target;
    EXPECT_EQ(set("k0", "w"), changes(M{reported, "k0"})) << target;
    EXPECT_EQ(held.at("k0"), "w") << target;
    // Clearing a key makes room for another.
    EXPECT_EQ(set("k1", nullptr), changes(M{reported, "k1"})) << target;
    EXPECT_EQ(set("new", "v"), changes(M{reported, "new"})) << target;
    EXPECT_EQ(held.size(), kMaxMetadataKeys) << target;
  }
  // Self metadata set through "*" stays mirrored in model.me and people["me"].
  EXPECT_EQ(model.me.metadata, model.people.at("me").metadata);
}

TEST_F(Reducer, Redact) {
  feed("@msgid=m1 :bob PRIVMSG #c :oops");
  // A reaction that replies to m1, used to show that redaction keeps reactions.
  feed("@+draft/react=a;+reply=m1 :me TAGMSG #c");
  EXPECT_EQ(feed(":bob REDACT #C m1 :reason"), changes(C::MessageRedacted{"#C", "m1"}));
  const Message& m = *find_message_by_msgid(channel("#c").log, "m1");
  EXPECT_TRUE(m.redacted);
  // Redaction only flags the message. The text and reactions stay in place.
  EXPECT_EQ(m.text(), "oops");
  EXPECT_EQ(m.reactions.size(), 1u);

  // Msgids are matched exactly, so "M1" finds nothing.
  EXPECT_TRUE(feed(":bob REDACT #c M1").empty());
  EXPECT_TRUE(feed(":bob REDACT #unheld m1").empty());
  feed("@msgid=q1 :me PRIVMSG Bob :private");
  // REDACT also reaches a private conversation, and reports the target as spelled in the line.
  EXPECT_EQ(feed(":me REDACT Bob q1"), changes(C::MessageRedacted{"Bob", "q1"}));
}

TEST_F(Reducer, Markread) {
  feed(":bob PRIVMSG #c :me!");
  feed(":bob PRIVMSG me :hi");
  // The line "me!" contains our nick, so it counts as a mention.
  ASSERT_EQ(channel("#c").mentions, 1u);
  // The "timestamp=" prefix is dropped from the stored marker. Moving the marker zeroes both
  // unread and mentions.
  EXPECT_EQ(feed("MARKREAD #C timestamp=2024-01-01T00:00:00.000Z"), changes(C::ReadMarkerMoved{"#C"}));
  EXPECT_EQ(channel("#c").read_marker, "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(channel("#c").unread, 0u);
  EXPECT_EQ(channel("#c").mentions, 0u);

  // Other values, here "*", are stored as given.
  EXPECT_EQ(feed("MARKREAD bob *"), changes(C::ReadMarkerMoved{"bob"}));
  EXPECT_EQ(conversation("bob").read_marker, "*");
  EXPECT_EQ(conversation("bob").unread, 0u);
  feed("MARKREAD #c :");
  EXPECT_EQ(channel("#c").read_marker, "");
  feed("MARKREAD #c older");  // not compared: may move backwards
  EXPECT_EQ(channel("#c").read_marker, "older");
  EXPECT_TRUE(feed("MARKREAD #unheld x").empty());
}

TEST_F(Reducer, FoldsKeysUnderTheCasemappingInForce) {
  struct Case {
    Casemapping mapping;
    const char* join;
    const char* key;
  };
  // The key of "#A[~]" under each casemapping. rfc1459 also folds [ ] ~ to { } ^, strict folds
  // only [ ], and ascii folds letters alone. The channel name keeps the spelling of the JOIN.
  const Case cases[] = {
      {Casemapping::Rfc1459, "#A[~]", "#a{^}"},
      {Casemapping::Strict, "#A[~]", "#a{~}"},
      {Casemapping::Ascii, "#A[~]", "#a[~]"},
  };
  for (const auto& c : cases) {
    model = make_model("Me[1]", 10);
    isupport.casemapping = c.mapping;
    feed(std::string(":Me[1] JOIN ") + c.join);
    ASSERT_TRUE(model.channels.contains(c.key)) << c.key;
    EXPECT_EQ(model.channels.at(c.key).name, c.join);
  }
  // Under rfc1459, our nick with braces is still us.
  model = make_model("Me[1]", 10);
  isupport.casemapping = Casemapping::Rfc1459;
  // "me{1}" folds to the same key as "Me[1]" under rfc1459, so this JOIN is treated as our own.
  EXPECT_EQ(feed(":me{1} JOIN #x"), changes(C::ChannelJoined{"#x"}));
}

TEST_F(Reducer, HistoryReplaysMessagesButNeverMembershipOrTopics) {
  given({":carol JOIN #c", ":bob TOPIC #c :current"});
  feed(":bob PRIVMSG #c :now");
  const Model before = model;
  // An old page of history that saw us part, carol leave and the topic change.
  for (const char* line : {":me PART #c", ":carol PART #c", ":dave JOIN #c", ":bob TOPIC #c :old",
                           "332 me #c :old", "METADATA #c k * v", "MARKREAD #c x", ":bob REDACT #c m",
                           ":me KICK #c carol", ":carol QUIT :gone", ":carol NICK dave", ":me MODE #c +o carol",
                           ":me MODE me +i", ":carol AWAY :afk", ":srv RENAME #c #d :x", "353 me = #c :dave"}) {
    EXPECT_TRUE(feed(line, true).empty()) << line;
  }
  EXPECT_EQ(model, before);
  // A chat message from history is still appended to the log, while carol stays a member.
  EXPECT_EQ(feed(":bob PRIVMSG #c :then", true).size(), 1u);
  EXPECT_EQ(channel("#c").log.messages.size(), 2u);
  EXPECT_TRUE(channel("#c").members.contains("carol"));
}

}  // namespace
}  // namespace plovik
