// The bound on private conversations we never wrote in.

#include "model/conversation_bound.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>

#include "fixtures.hpp"

namespace plovik {
namespace {

using testing::ModelFixture;

constexpr std::size_t kLimit = kMaxUnwrittenConversations;

std::string peer(std::size_t i) { return "p" + std::to_string(i); }

struct Bound : ::testing::Test, ModelFixture {
  std::vector<ModelChange> from(std::size_t i, bool historical = false) {
    return feed(":" + peer(i) + "!u@h PRIVMSG me :hi", historical);
  }
  // The standing as it follows from the conversations themselves.
  ConversationStanding recomputed() const {
    ConversationStanding s;
    for (const auto& [key, c] : model.conversations) {
      if (c.wrote_in) continue;
      ++s.unwritten;
      if (c.unread == 0) s.idle.emplace(c.last_active, key);
    }
    return s;
  }
};

TEST_F(Bound, AFloodOfUnreadSendersKeepsTheFirstOnes) {
  for (std::size_t i = 0; i < kLimit; ++i) ASSERT_EQ(from(i).size(), 1u) << i;
  // Beyond the limit nothing gives way: new senders are not kept (their
  // lines reach the host whole), held ones still are.
  EXPECT_TRUE(from(kLimit).empty());
  EXPECT_TRUE(from(kLimit + 1).empty());
  EXPECT_EQ(from(0).size(), 1u);
  EXPECT_EQ(model.conversations.size(), kLimit);
  EXPECT_FALSE(model.conversations.contains(peer(kLimit)));
  EXPECT_EQ(model.conversation_standing, recomputed());
}

TEST_F(Bound, ConversationsWeWroteInNeverCountNorGiveWay) {
  given({":me PRIVMSG ours :hello", ":theirs!u@h PRIVMSG me :hi", ":me PRIVMSG theirs :back"});
  for (std::size_t i = 0; i < kLimit; ++i) from(i);
  for (std::size_t i = 0; i < kLimit; ++i) feed("MARKREAD " + peer(i) + " *");
  // Our own message always has its conversation, beyond the limit too.
  EXPECT_EQ(feed(":me PRIVMSG newpeer :first").size(), 1u);
  from(kLimit);  // takes p0's place: every unwritten one is read, p0 least recent
  EXPECT_TRUE(model.conversations.contains("ours"));
  EXPECT_TRUE(model.conversations.contains("theirs"));
  EXPECT_TRUE(model.conversations.contains("newpeer"));
  EXPECT_FALSE(model.conversations.contains(peer(0)));
  EXPECT_TRUE(model.conversations.contains(peer(kLimit)));
  EXPECT_EQ(model.conversations.size(), kLimit + 3);
  EXPECT_EQ(model.conversation_standing, recomputed());
}

TEST_F(Bound, TheLeastRecentlyActiveReadOneGivesWay) {
  for (std::size_t i = 0; i < kLimit; ++i) from(i);
  // Read: p7, p3 and p5; then p3 speaks again (unread once more), p7 later.
  given({"MARKREAD p7 *", "MARKREAD p3 *", "MARKREAD p5 *"});
  from(3);
  given({"MARKREAD p3 *"});
  from(7);  // unread again: no longer gives way
  EXPECT_EQ(from(kLimit).size(), 1u);
  EXPECT_FALSE(model.conversations.contains("p5"));  // read, least recently active
  EXPECT_EQ(from(kLimit + 1).size(), 1u);
  EXPECT_FALSE(model.conversations.contains("p3"));
  EXPECT_TRUE(from(kLimit + 2).empty());  // nothing read is left
  EXPECT_TRUE(model.conversations.contains("p7"));
  EXPECT_EQ(model.conversation_standing, recomputed());
}

TEST_F(Bound, HistoryReplayFollowsTheSameRule) {
  // Replayed messages count nothing unread, so each gives way in turn: the
  // newest kLimit senders stay, always the same ones.
  for (std::size_t i = 0; i < kLimit + 10; ++i) ASSERT_EQ(from(i, true).size(), 1u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(model.conversations.contains(peer(i))) << i;
  for (std::size_t i = 10; i < kLimit + 10; ++i) EXPECT_TRUE(model.conversations.contains(peer(i))) << i;
  EXPECT_EQ(model.conversation_standing, recomputed());
}

TEST_F(Bound, NickChangesAndMergesKeepTheStanding) {
  for (std::size_t i = 0; i < kLimit; ++i) from(i);
  given({":me PRIVMSG p1 :mine", "MARKREAD p2 *"});
  // p1 (written in) merges into p2: the merged one is written in, one fewer counts.
  given({":p1!u@h NICK p2"});
  EXPECT_TRUE(model.conversations.at("p2").wrote_in);
  EXPECT_EQ(model.conversation_standing.unwritten, kLimit - 2);
  EXPECT_EQ(model.conversation_standing, recomputed());
  EXPECT_EQ(from(kLimit).size(), 1u);
  EXPECT_EQ(from(kLimit + 1).size(), 1u);
  EXPECT_TRUE(from(kLimit + 2).empty());
  EXPECT_EQ(model.conversation_standing, recomputed());
}

// A conversation dropped without bound_forget leaves its idle entry behind.
// Debug builds stop there; others forget the entry as the call would have
// and let the new conversation in, instead of reading past the map's end.
TEST_F(Bound, AStaleIdleEntryIsForgottenNotFollowed) {
  for (std::size_t i = 0; i < kLimit; ++i) from(i);
  given({"MARKREAD p0 *"});
  model.conversations.erase(peer(0));
  ASSERT_EQ(model.conversation_standing.idle.begin()->second, peer(0));
  EXPECT_DEBUG_DEATH(
      {
        EXPECT_NE(private_conversation(model, "newpeer", "newpeer", false), nullptr);
        EXPECT_EQ(model.conversation_standing, recomputed());
      },
      "");
}

// Random traffic against the rule spelled out by scanning every conversation.
TEST_F(Bound, RandomTrafficMatchesTheRuleByScan) {
  std::mt19937 rng(19);
  const std::size_t peers = kLimit * 2;
  for (int step = 0; step < 20000; ++step) {
    const std::size_t i = rng() % peers;
    const std::string key = peer(i);
    switch (rng() % 6) {
      case 0: case 1: case 2: {
        const bool held = model.conversations.contains(key);
        const ConversationStanding before = recomputed();
        const std::size_t held_before = model.conversations.size();
        const bool historical = rng() % 4 == 0;
        const bool kept = !from(i, historical).empty();
        if (held) {
          EXPECT_TRUE(kept);
        } else if (before.unwritten < kLimit) {
          EXPECT_TRUE(kept);
          EXPECT_EQ(model.conversations.size(), held_before + 1);
        } else if (before.idle.empty()) {
          EXPECT_FALSE(kept);
          EXPECT_EQ(model.conversations.size(), held_before);
        } else {
          EXPECT_TRUE(kept);
          EXPECT_FALSE(model.conversations.contains(before.idle.begin()->second));
          EXPECT_EQ(model.conversations.size(), held_before);
        }
        break;
      }
      case 3: feed(":me PRIVMSG " + key + " :mine"); break;
      case 4: feed("MARKREAD " + key + " *"); break;
      default: feed(":" + key + "!u@h NICK " + peer(rng() % peers)); break;
    }
    ASSERT_EQ(model.conversation_standing, recomputed()) << "step " << step;
    ASSERT_LE(model.conversation_standing.unwritten, kLimit);
  }
}

}  // namespace
}  // namespace plovik
