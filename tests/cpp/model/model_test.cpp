/*
 * These tests check how the model creates and clears entries, how new logs take the model's
 * retention, the typing flags, the limit on WHOIS records and pruning. They also cover the helper
 * containers: the age queue of keys, maps looked up by a name carrying its hash, word-wise text
 * equality and nick characters. Entry helpers take a lookup key apart from the display spelling.
 * The container tests drive a fast structure and a plain one with the same seeded random
 * operations and compare them after each step.
 */
#include "model/model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/nick_chars.hpp"
#include "model/prune.hpp"

namespace plovik {
namespace {

TEST(Model, FreshModel) {
  // A retention of 0 is stored as 1.
  const Model m = make_model("Kite", 0);
  EXPECT_EQ(m.me.nick, "Kite");
  EXPECT_EQ(m.retention, 1u);  // 0 counts as 1
  EXPECT_EQ(m.next_seq, 0u);
  EXPECT_TRUE(m.channels.empty() && m.conversations.empty() && m.people.empty() && m.whois.empty());
  EXPECT_EQ(make_model("a", 7).retention, 7u);
}

TEST(Model, EntryHelpersCreateOnceAndNeverRename) {
  Model m = make_model("me", 1);
  // The first spelling given is kept. Later calls with the same key return the same object and
  // leave its fields unchanged.
  Person& p = person_entry(m, "bob", "Bob");
  p.account = "acct";
  Person& again = person_entry(m, "bob", "BOB");
  EXPECT_EQ(&p, &again);
  EXPECT_EQ(again.nick, "Bob");
  EXPECT_EQ(again.account, "acct");

  Channel& c = channel_entry(m, "#a", "#A");
  EXPECT_EQ(c.name, "#A");
  EXPECT_EQ(channel_entry(m, "#a", "#a").name, "#A");
  EXPECT_EQ(conversation_entry(m, "bob", "Bob").nick, "Bob");
  EXPECT_EQ(conversation_entry(m, "bob", "bOb").nick, "Bob");
}

TEST(Model, NewLogsKeepTheModelRetention) {
  Model m = make_model("me", 1);
  Channel& c = channel_entry(m, "#a", "#a");
  EXPECT_EQ(c.log.retention, 1u);
  // Each of the three stores succeeds into a log that keeps one message, and each trims the older
  // message, so only "2" is left.
  for (std::uint64_t seq = 0; seq < 3; ++seq) {
    const std::string text = std::to_string(seq);
    Message msg({100 + seq, seq}, MessageKind{}, {.text = text});
    ASSERT_TRUE(store_message(c.log, std::move(msg)));
  }
  ASSERT_EQ(c.log.messages.size(), 1u);
  EXPECT_EQ(c.log.messages.begin()->second.text(), "2");
  m.retention = 0;  // defensive: a hand-set 0 still gives logs that keep one
  EXPECT_EQ(conversation_entry(m, "x", "x").log.retention, 1u);
}

// Any value, even an empty one, sets the key, while nullopt erases it. Erasing an absent key is a
// no-op.
TEST(Model, SetOrClear) {
  TextMap map{{"a", "1"}};
  set_or_clear(map, "a", "2");
  set_or_clear(map, "b", "");
  EXPECT_EQ(map, (TextMap{{"a", "2"}, {"b", ""}}));
  set_or_clear(map, "a", std::nullopt);
  set_or_clear(map, "zz", std::nullopt);
  EXPECT_EQ(map, (TextMap{{"b", ""}}));
}

TEST(Model, TypingFlag) {
  Model m = make_model("me", 10);
  channel_entry(m, "#a", "#a");
  // When a channel and a conversation share a key, set_typing_flag applies the flag to the
  // channel.
  conversation_entry(m, "#a", "#a");  // same key as the channel: the channel wins
  conversation_entry(m, "bob", "Bob");

  // The result is true only when the flag actually changes, so repeating the same call returns
  // false.
  EXPECT_TRUE(set_typing_flag(m, "#a", "bob", true));
  EXPECT_FALSE(set_typing_flag(m, "#a", "bob", true));
  EXPECT_EQ(m.channels.at("#a").typing, (NickSet{"bob"}));
  EXPECT_TRUE(m.conversations.at("#a").typing.empty());
  EXPECT_TRUE(set_typing_flag(m, "#a", "bob", false));
  EXPECT_FALSE(set_typing_flag(m, "#a", "bob", false));

  EXPECT_TRUE(set_typing_flag(m, "bob", "bob", true));
  EXPECT_EQ(m.conversations.at("bob").typing, (NickSet{"bob"}));

  const Model before = m;
  // An unknown target gives false and leaves the model untouched.
  EXPECT_FALSE(set_typing_flag(m, "nobody", "bob", true));
  EXPECT_EQ(m, before);
}

TEST(Model, WhoisEntryRestartsCompletedRecordsAndAccumulatesOpenOnes) {
  Model m = make_model("me", 1);
  WhoisRecord& r = whois_entry(m, "bob", "Bob");
  r.username = "u";
  EXPECT_EQ(whois_entry(m, "bob", "BOB").username, "u");  // open: kept, nick too
  EXPECT_EQ(whois_entry(m, "bob", "BOB").nick, "Bob");
  r.complete = true;
  // Once a record is complete, the next call restarts it with the new spelling and empty fields.
  WhoisRecord& fresh = whois_entry(m, "bob", "BOB");
  EXPECT_EQ(fresh.nick, "BOB");
  EXPECT_FALSE(fresh.username.has_value());
  EXPECT_FALSE(fresh.complete);
}

TEST(Model, WhoisEntryEvictsAtTheLimit) {
  // Keys are padded to two digits so that string order follows number order: "n09" sorts before
  // "n10".
  auto key = [](int i) { return "n" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
  Model m = make_model("me", 1);
  for (int i = 0; i < 64; ++i) whois_entry(m, key(i), key(i));
  // The 65th key evicts one record. With none complete, the smallest key, "n00", goes.
  whois_entry(m, "zz", "zz");  // none complete: the smallest key goes
  EXPECT_EQ(m.whois.size(), 64u);
  EXPECT_FALSE(m.whois.contains("n00"));

  m.whois.at("n30").complete = true;
  m.whois.at("n20").complete = true;
  // A complete record is evicted before any open one, even though "n01" sorts before "n20".
  whois_entry(m, "zy", "zy");  // the first complete record in key order goes
  EXPECT_EQ(m.whois.size(), 64u);
  EXPECT_FALSE(m.whois.contains("n20"));
  EXPECT_TRUE(m.whois.contains("n30"));
  EXPECT_TRUE(m.whois.contains("n01"));
}

TEST(Prune, DropsUnreferencedPeopleAndWhoisRecords) {
  Model m = make_model("Me", 10);
  channel_entry(m, "#a", "#a");
  member_entry(m, m.channels.find("#a"), "member");
  conversation_entry(m, "peer", "Peer");
  for (const char* k : {"member", "peer", "loner"}) {
    person_entry(m, k, k);
    whois_entry(m, k, k);
  }
  // Our own person is kept although nothing refers to it, but our own WHOIS record is not.
  person_entry(m, "me", "Me");  // our own, referenced by nothing
  whois_entry(m, "me", "Me");

  prune_unreferenced(m);
  EXPECT_EQ(m.people.size(), 3u);
  EXPECT_TRUE(m.people.contains("member") && m.people.contains("peer") && m.people.contains("me"));
  EXPECT_EQ(m.whois.size(), 2u);  // no exception for our own nick
  EXPECT_TRUE(m.whois.contains("member") && m.whois.contains("peer"));
}

TEST(Prune, KeepsOurOwnPersonOnlyUnderTheExactSpelling) {
  Model m = make_model("Bob", 10);
  // Here the model's nick is "Bob", but the person is held under "bob", so pruning drops it.
  person_entry(m, "bob", "bob");
  prune_unreferenced(m);
  EXPECT_TRUE(m.people.empty());
}

// Against a plain list kept in order: random listings, unlistings, renewals
// and oldest-first removals over few keys, so that the queue's stale entries
// pile up and are swept many times.
TEST(KeysByAge, RandomChangesAgreeWithAPlainList) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    // below(n) draws uniformly from 0 to n-1, so n must be at least 1.
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::size_t pool = 1 + below(60);
    KeysByAge fast;
    std::vector<std::string> slow;
    for (int step = 0; step < 3000; ++step) {
      const std::string key = "k" + std::to_string(below(pool));
      const auto held = std::find(slow.begin(), slow.end(), key);
      const std::size_t op = below(10);
      // Ops 0-3 insert, 4-6 erase, 7 renews and 8-9 pop the oldest. Inserting a held key keeps its
      // place, and renewing moves a held key to the newest end.
      if (op < 4) {
        fast.insert(key);
        if (held == slow.end()) slow.push_back(key);
      } else if (op < 7) {
        fast.erase(key);
        if (held != slow.end()) slow.erase(held);
      } else if (op < 8) {
        fast.renew(key);
        if (held != slow.end()) {
          slow.erase(held);
          slow.push_back(key);
        }
      } else if (!slow.empty()) {
        ASSERT_EQ(fast.oldest(), slow.front()) << "seed " << seed << " step " << step;
        fast.erase(slow.front());
        slow.erase(slow.begin());
      }
      ASSERT_EQ(fast.size(), slow.size()) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast.contains(key), std::find(slow.begin(), slow.end(), key) != slow.end());
    }
    std::vector<std::string> left;
    // erase_if visits each held key once and keeps only "k0". The size afterwards is therefore 0
    // or 1, matching how often "k0" is in the slow list.
    fast.erase_if([&](const std::string& k) {
      left.push_back(k);
      return k != "k0";
    });
    std::sort(left.begin(), left.end());
    std::sort(slow.begin(), slow.end());
    EXPECT_EQ(left, slow) << "seed " << seed;
    EXPECT_EQ(fast.size(), std::count(slow.begin(), slow.end(), "k0"));
  }
}

// Lookups through a key carrying its hash against plain lookups and a plain
// set: random keys of every length around the short-text bounds, many alike
// but for one byte, so that equal hashes and near-equal keys are both met.
TEST(HashedName, LookupsAgreeWithPlainLookups) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed);
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const auto random_key = [&] {
      // Keys are 0 to 25 bytes drawn from four values, including a NUL byte, so equal hashes and
      // keys that are alike but for one byte are common.
      std::string key(below(26), 'a');
      for (char& c : key) c = "ab\0\xff"[below(4)];
      return key;
    };
    NameMap<int> by_hashed;
    NameMap<int> by_plain;
    std::set<std::string> slow;
    for (int step = 0; step < 4000; ++step) {
      const std::string key = random_key();
      const HashedName hashed(key);
      // The hash a HashedName carries must equal NameHash of the plain text, or the two ways of
      // looking up would disagree.
      ASSERT_EQ(hashed.hash(), NameHash{}(std::string_view(key)));
      const bool inserting = below(3) != 0;
      if (inserting) {
        // by_hashed inserts through the hashed key and erases through the plain one, while
        // by_plain does the reverse, so every mix of key forms is exercised.
        EXPECT_EQ(by_hashed.try_emplace(hashed, step).second, slow.insert(key).second);
        by_plain.try_emplace(key, step);
        EXPECT_EQ(by_hashed.find(hashed)->first, key);
      } else {
        EXPECT_EQ(by_hashed.erase(key), slow.erase(key));
        by_plain.erase(hashed);
      }
      ASSERT_EQ(by_hashed.contains(hashed), slow.contains(key)) << "seed " << seed << " step " << step;
      ASSERT_EQ(by_plain.contains(hashed), slow.contains(key)) << "seed " << seed << " step " << step;
      ASSERT_EQ(by_hashed.size(), slow.size());
      ASSERT_EQ(by_plain.size(), slow.size());
    }
    for (const std::string& key : slow) {
      EXPECT_TRUE(by_hashed.contains(key) && by_plain.contains(HashedName(key))) << key;
    }
  }
}

// Word-wise equality against byte-wise equality, for every length up to past
// the short bound and every position of a differing byte.
TEST(SameText, AgreesWithPlainEquality) {
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string a(n, 'x');
    // The copy has equal content but separate storage, so the comparison must go by bytes, not by
    // address.
    EXPECT_TRUE(same_text(a, a + "")) << n;
    EXPECT_FALSE(same_text(a, a + "x")) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string b = a;
      b[at] = 'y';
      EXPECT_FALSE(same_text(a, b)) << n << " at " << at;
      EXPECT_FALSE(same_text(b, a)) << n << " at " << at;
    }
  }
  // Views into a longer text: only the bytes viewed count.
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 0; n <= 20; ++n) {
    EXPECT_TRUE(same_text(std::string_view(text).substr(3, n), std::string(text.substr(3, n)))) << n;
    // Views at offsets 0 and 1 of distinct letters are equal only when empty.
    EXPECT_EQ(same_text(std::string_view(text).substr(0, n), std::string_view(text).substr(1, n)), n == 0) << n;
  }
}

TEST(NickChars, LettersNumbersAndTheTenPunctuationMarks) {
  // Letters and numbers of any script count, including superscripts, Roman numerals and
  // mathematical letters, along with the ten marks. Spaces, other punctuation, emoji, U+FFFD,
  // U+10FFFF and values beyond it do not.
  for (char32_t c : {U'a', U'Z', U'0', U'9', U'[', U']', U'\\', U'`', U'_', U'^', U'{', U'|', U'}', U'-',
                     U'\u00e9', U'\u00b2', U'\u0416', U'\u4e2d', U'\u0663', U'\u2167', U'\U0001D400'}) {
    EXPECT_TRUE(is_nick_char(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U' ', U':', U'!', U'~', U'@', U'.', U',', U'\u00a0', U'\u2014', U'\U0001F600', U'\uFFFD',
                     char32_t{0x10FFFF}, char32_t{0x110000}}) {
    EXPECT_FALSE(is_nick_char(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace plovik
