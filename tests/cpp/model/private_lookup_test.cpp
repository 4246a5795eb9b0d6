// Where a private reaction, redaction or link preview is looked up: a channel
// held under the target; else, when the target is us, the sender's
// conversation; else the conversation held under the target.

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "model/message_log.hpp"

namespace plovik {
namespace {

using testing::ModelFixture;

struct PrivateLookup : ::testing::Test, ModelFixture {
  void SetUp() override {
    model.me.nick = "kite";
    given({"@msgid=p1 :bob!u@h PRIVMSG kite :hi"});
  }
  const Message& p1() { return *find_message_by_msgid(conversation("bob").log, "p1"); }
};

TEST_F(PrivateLookup, ATargetThatIsNeitherUsNorHeldFindsNothing) {
  // A channel we do not hold is no way into bob's conversation.
  EXPECT_TRUE(feed(":bob!u@h REDACT #zz p1").empty());
  EXPECT_FALSE(p1().redacted);
  EXPECT_TRUE(feed("@quillon/link-preview-title=T;+reply=p1 :bob!u@h TAGMSG #zz").empty());
  EXPECT_FALSE(p1().link_preview.has_value());
  // The reaction does not apply: the TAGMSG is a message for #zz, which is not held.
  EXPECT_TRUE(feed("@+draft/react=x;+reply=p1 :bob!u@h TAGMSG #zz").empty());
  EXPECT_FALSE(p1().reactions.get());
}

TEST_F(PrivateLookup, ATargetNamingAConversationFindsItWhoeverSendsIt) {
  const struct {
    const char* line;
  } rows[] = {{":srv REDACT bob p1"}, {"REDACT bob p1"}, {":kite!u@h REDACT Bob p1"}};
  for (const auto& row : rows) {
    conversation("bob").log.messages.begin()->second.redacted = false;
    const auto got = feed(row.line);
    ASSERT_EQ(got.size(), 1u) << row.line;
    EXPECT_TRUE(p1().redacted) << row.line;
  }
  EXPECT_EQ(feed("@+draft/react=x;+reply=p1 :srv TAGMSG bob").size(), 1u);
  EXPECT_NE(p1().reactions.get(), nullptr);
  EXPECT_EQ(feed("@quillon/link-preview-title=T;+reply=p1 :srv TAGMSG bob").size(), 1u);
  EXPECT_TRUE(p1().link_preview.has_value());
}

TEST_F(PrivateLookup, ATargetThatIsUsFindsTheSendersConversation) {
  const auto got = feed(":Bob!u@h REDACT kite p1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (ModelChange{ModelChange::MessageRedacted{"Bob", "p1"}}));
  EXPECT_TRUE(p1().redacted);
  // From anyone else it finds that sender's conversation, which is not bob's.
  EXPECT_TRUE(feed(":carl!u@h REDACT kite p1").empty());
}

}  // namespace
}  // namespace plovik
