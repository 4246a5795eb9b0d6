// People nothing refers to are bounded: past the bound the oldest of them
// gives way, so what a reply just said about a stranger can still be read,
// and members, conversation peers and our own Person never go.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "fixtures.hpp"
#include "model/prune.hpp"

namespace plovik {
namespace {

using testing::ModelFixture;

std::string stranger(std::size_t i) { return "s" + std::to_string(i); }

// Each kind of line that tells of someone in no channel and no conversation.
TEST(PeopleBound, StrangersGiveWayOldestFirst) {
  struct Case {
    const char* name;
    std::string (*line)(const std::string& nick);
  };
  const Case cases[] = {
      {"WHO", [](const std::string& n) { return ":srv 352 me * u h srv " + n + " H :0 R"; }},
      {"WHOX", [](const std::string& n) { return ":srv 354 me 332 * u h " + n + " H acct :R"; }},
      {"AWAY", [](const std::string& n) { return ":" + n + "!u@h AWAY :gone"; }},
      {"ACCOUNT", [](const std::string& n) { return ":" + n + "!u@h ACCOUNT acct"; }},
      {"METADATA", [](const std::string& n) { return "METADATA " + n + " avatar * :pic"; }},
  };
  constexpr std::size_t kOver = 10;
  for (const Case& c : cases) {
    ModelFixture f;
    f.given({":me!u@h JOIN #a", ":bob!u@h JOIN #a", ":peer!u@h PRIVMSG me :hi", ":peer!u@h AWAY :x",
             ":me!u@h AWAY :out"});
    for (std::size_t i = 0; i < kMaxUnreferencedPeople + kOver; ++i) f.feed(c.line(stranger(i)));
    // The bound counts our own unreferenced Person, which stays.
    EXPECT_EQ(f.model.people.size(), kMaxUnreferencedPeople + 2) << c.name;
    EXPECT_EQ(f.model.index.unreferenced.size(), kMaxUnreferencedPeople) << c.name;
    for (const char* kept : {"me", "bob", "peer"}) EXPECT_TRUE(f.model.people.contains(kept)) << c.name << kept;
    // Ours, the oldest, stayed: one stranger more than the overflow went.
    EXPECT_FALSE(f.model.people.contains(stranger(kOver))) << c.name;
    EXPECT_TRUE(f.model.people.contains(stranger(kOver + 1))) << c.name;
    // The last told is there to read.
    EXPECT_TRUE(f.model.people.contains(stranger(kMaxUnreferencedPeople + kOver - 1))) << c.name;
  }
}

TEST(PeopleBound, MembersAndConversationPeersDoNotCount) {
  ModelFixture f;
  f.given({":me!u@h JOIN #a"});
  for (std::size_t i = 0; i < kMaxUnreferencedPeople; ++i) f.feed(":" + stranger(i) + "!u@h AWAY :x");
  EXPECT_EQ(f.model.people.size(), kMaxUnreferencedPeople);
  // s0, the oldest, joins and so leaves the line: the second newcomer after
  // it pushes out s1.
  f.given({":s0!u@h JOIN #a", ":late!u@h AWAY :x", ":late2!u@h AWAY :x"});
  EXPECT_TRUE(f.model.people.contains("s0"));
  EXPECT_FALSE(f.model.people.contains("s1"));
  EXPECT_TRUE(f.model.people.contains("s2"));
  // A conversation makes s2 a peer: the second newcomer after it pushes out s3.
  f.given({":s2!u@h PRIVMSG me :hi", ":late3!u@h AWAY :x"});
  EXPECT_TRUE(f.model.people.contains("s3"));
  f.given({":late4!u@h AWAY :x"});
  EXPECT_TRUE(f.model.people.contains("s2"));
  EXPECT_FALSE(f.model.people.contains("s3"));
  EXPECT_TRUE(f.model.people.contains("late3") && f.model.people.contains("late4"));
  EXPECT_EQ(f.model.index.unreferenced.size(), kMaxUnreferencedPeople);
}

TEST(PeopleBound, AfterADisconnectTheFormerMembersGiveWayInKeyOrder) {
  ModelFixture f;
  f.given({":me!u@h JOIN #a", ":srv 353 me = #a :zed amy kim"});
  clear_members_and_whois(f.model);
  for (std::size_t i = 0; i + 2 < kMaxUnreferencedPeople; ++i) f.feed(":" + stranger(i) + "!u@h AWAY :x");
  // Held now: amy, kim, zed and the strangers, one past the bound (our own
  // Person was never made): amy, first in key order, goes.
  EXPECT_FALSE(f.model.people.contains("amy"));
  EXPECT_TRUE(f.model.people.contains("kim"));
  EXPECT_TRUE(f.model.people.contains("zed"));
}

// The rule by whole-model scans, on random lines: after every line at most
// the bound of people nothing refers to are held; whoever a line drops (but
// a rename's old key) was, by when nothing last referred to them, older than
// every one kept; and dropping stops at the bound. (A departure's prune drops
// them all: the other tests cover it.)
TEST(PeopleBound, RandomLinesDropTheOldestAndNoMore) {
  const auto referenced = [](const Model& m, const std::string& key) {
    if (m.conversations.contains(key)) return true;
    for (const auto& [_, channel] : m.channels) {
      if (channel.members.contains(key)) return true;
    }
    return false;
  };
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    std::mt19937 rng(seed);
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    constexpr std::size_t kPool = 2 * kMaxUnreferencedPeople;
    const auto nick = [&] { return "n" + std::to_string(below(kPool)); };
    ModelFixture f;
    f.given({":me!u@h JOIN #a", ":me!u@h AWAY :x"});
    std::map<std::string, std::uint64_t> since;  // when nothing last referred to each
    // Close to the bound first, each of them older than anything after.
    for (std::size_t i = 0; i + 10 < kMaxUnreferencedPeople; ++i) {
      f.feed(":n" + std::to_string(i) + "!u@h AWAY :x");
      since.emplace("n" + std::to_string(i), i + 1);
    }
    since.emplace("me", 0);
    std::size_t drops = 0;
    for (std::uint64_t step = kMaxUnreferencedPeople; step < kMaxUnreferencedPeople + 800; ++step) {
      std::string line;
      std::string renamed;
      const std::size_t roll = below(100);
      if (roll < 65) {
        line = ":" + nick() + "!u@h AWAY :x";
      } else if (roll < 75) {
        line = ":" + nick() + "!u@h JOIN #a";
      } else if (roll < 85) {
        line = ":" + nick() + "!u@h PRIVMSG me :hi";
      } else if (roll < 95) {
        renamed = nick();
        line = ":" + renamed + "!u@h NICK " + nick();
      } else {
        line = "METADATA " + nick() + " k * :v";
      }
      f.feed(line);
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + line;

      std::uint64_t youngest_dropped = 0;
      bool dropped = false;
      // Only people nothing referred to can go: those `since` holds.
      for (const auto& [key, when] : since) {
        if (f.model.people.contains(key) || key == renamed) continue;
        dropped = true;
        ++drops;
        youngest_dropped = std::max(youngest_dropped, when);
      }
      for (auto it = since.begin(); it != since.end();) {
        it = f.model.people.contains(it->first) && !referenced(f.model, it->first) ? std::next(it) : since.erase(it);
      }
      std::size_t unreferenced = 0;
      for (const auto& [key, person] : f.model.people) {
        if (referenced(f.model, key)) continue;
        ++unreferenced;
        since.try_emplace(key, step);
        if (dropped && person.nick != f.model.me.nick) {
          ASSERT_LT(youngest_dropped, since.at(key)) << where << ": kept " << key;
        }
      }
      ASSERT_LE(unreferenced, kMaxUnreferencedPeople) << where;
      if (dropped) {
        ASSERT_EQ(unreferenced, kMaxUnreferencedPeople) << where;
      }
    }
    EXPECT_GT(drops, 100u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace plovik
