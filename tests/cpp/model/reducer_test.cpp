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

struct Reducer : ::testing::Test, ModelFixture {
  void SetUp() override {
    given({":me JOIN #c", ":bob JOIN #c"});
  }
};

TEST_F(Reducer, CommandMatching) {
  EXPECT_EQ(feed(":x topic #c :lower"), changes(C::ChannelTopicChanged{"#c"}));
  EXPECT_EQ(feed(":x Privmsg #c :mixed").size(), 1u);
  const Model before = model;
  for (const char* line : {":x PI #c", ":x PRIVMSGXX #c :nine", ":x FOO #c", ":x 999 me #c", "JOIN", "332 me",
                           "METADATA x", "760 me x", "REDACT #c", "MARKREAD #c"}) {
    EXPECT_TRUE(feed(line).empty()) << line;
  }
  EXPECT_EQ(model, before);
}

TEST_F(Reducer, Join) {
  EXPECT_TRUE(model.people.contains("bob"));
  EXPECT_EQ(channel("#c").members.size(), 1u);  // our own JOIN adds no member

  // Our own JOIN of a held channel keeps it whole.
  feed(":bob PRIVMSG #c :hi");
  EXPECT_EQ(feed(":ME JOIN #C"), changes(C::ChannelJoined{"#C"}));
  EXPECT_EQ(channel("#c").name, "#c");
  EXPECT_EQ(channel("#c").log.messages.size(), 1u);
  EXPECT_EQ(channel("#c").unread, 1u);

  // Another person: spelling follows the latest JOIN; account "*" or none keeps it.
  member("#c", "bob").prefixes = "@";
  EXPECT_EQ(feed(":Bob JOIN #c acct :Real Name"), changes(C::ChannelMembersChanged{"#c"}));
  EXPECT_EQ(model.people.at("bob").nick, "Bob");
  EXPECT_EQ(model.people.at("bob").account, "acct");
  EXPECT_EQ(channel("#c").members.at("bob").prefixes, "@");
  feed(":bob JOIN #c *");
  feed(":bob JOIN #c");
  EXPECT_EQ(model.people.at("bob").account, "acct");
  feed(":bob JOIN #c :");
  EXPECT_EQ(model.people.at("bob").account, "");

  EXPECT_TRUE(feed(":carol JOIN #unheld").empty());
  EXPECT_FALSE(model.people.contains("carol"));
}

TEST_F(Reducer, Part) {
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

  EXPECT_EQ(feed(":me PART #C"), changes(C::ChannelParted{"#C"}));
  EXPECT_TRUE(model.channels.empty());
  EXPECT_EQ(feed(":me PART #gone"), changes(C::ChannelParted{"#gone"}));
}

TEST_F(Reducer, Topics) {
  EXPECT_EQ(feed(":bob TOPIC #c :new topic"), changes(C::ChannelTopicChanged{"#c"}));
  EXPECT_EQ(channel("#c").topic, "new topic");
  EXPECT_EQ(channel("#c").topic_by, "bob");

  EXPECT_EQ(feed("332 me #C :from numeric"), changes(C::ChannelTopicChanged{"#C"}));
  EXPECT_EQ(channel("#c").topic, "from numeric");
  EXPECT_EQ(channel("#c").topic_by, "bob");  // untouched by 332
  feed("332 me #c");
  EXPECT_FALSE(channel("#c").topic.has_value());

  feed(":bob TOPIC #c :x");
  EXPECT_EQ(feed(":carol TOPIC #c :"), changes(C::ChannelTopicChanged{"#c"}));
  EXPECT_FALSE(channel("#c").topic.has_value());
  EXPECT_EQ(channel("#c").topic_by, "carol");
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

  EXPECT_EQ(feed("METADATA * avatar * :pic"), changes(M{"me", "avatar"}));
  EXPECT_EQ(model.me.metadata, (TextMap{{"avatar", "pic"}}));
  EXPECT_EQ(model.people.at("me").metadata, (TextMap{{"avatar", "pic"}}));

  EXPECT_EQ(feed("761 me Zed color * :blue"), changes(M{"Zed", "color"}));
  EXPECT_EQ(model.people.at("zed").nick, "Zed");
  EXPECT_EQ(model.people.at("zed").metadata, (TextMap{{"color", "blue"}}));
  EXPECT_EQ(feed("766 me zed color * :ignored"), changes(M{"zed", "color"}));
  EXPECT_TRUE(model.people.at("zed").metadata.empty());

  feed("760 me bob k * :v");
  EXPECT_EQ(model.people.at("bob").metadata, (TextMap{{"k", "v"}}));
  feed("METADATA bob k");  // no value: clears
  EXPECT_TRUE(model.people.at("bob").metadata.empty());
}

TEST_F(Reducer, Redact) {
  feed("@msgid=m1 :bob PRIVMSG #c :oops");
  feed("@+draft/react=a;+reply=m1 :me TAGMSG #c");
  EXPECT_EQ(feed(":bob REDACT #C m1 :reason"), changes(C::MessageRedacted{"#C", "m1"}));
  const Message& m = *find_message_by_msgid(channel("#c").log, "m1");
  EXPECT_TRUE(m.redacted);
  EXPECT_EQ(m.text(), "oops");
  EXPECT_EQ(m.reactions.size(), 1u);

  EXPECT_TRUE(feed(":bob REDACT #c M1").empty());
  EXPECT_TRUE(feed(":bob REDACT #unheld m1").empty());
  feed("@msgid=q1 :me PRIVMSG Bob :private");
  EXPECT_EQ(feed(":me REDACT Bob q1"), changes(C::MessageRedacted{"Bob", "q1"}));
}

TEST_F(Reducer, Markread) {
  feed(":bob PRIVMSG #c :me!");
  feed(":bob PRIVMSG me :hi");
  ASSERT_EQ(channel("#c").mentions, 1u);
  EXPECT_EQ(feed("MARKREAD #C timestamp=2024-01-01T00:00:00.000Z"), changes(C::ReadMarkerMoved{"#C"}));
  EXPECT_EQ(channel("#c").read_marker, "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(channel("#c").unread, 0u);
  EXPECT_EQ(channel("#c").mentions, 0u);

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
  EXPECT_EQ(feed(":bob PRIVMSG #c :then", true).size(), 1u);
  EXPECT_EQ(channel("#c").log.messages.size(), 2u);
  EXPECT_TRUE(channel("#c").members.contains("carol"));
}

}  // namespace
}  // namespace plovik
