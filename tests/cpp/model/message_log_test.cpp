#include "model/message_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <set>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace plovik {

// Forces a message's stored hashes, so that tests can make distinct ids and
// contents collide in the indexes.
class MessageTesting {
 public:
  static void set_hashes(Message& m, std::uint32_t msgid_hash, std::uint32_t texts_hash) {
    m.msgid_hash_ = msgid_hash;
    m.texts_hash_ = texts_hash;
    m.texts_hashed_ = true;
  }
};

namespace {

Message msg(std::uint64_t time, std::uint64_t seq, std::optional<std::string_view> id, std::string_view sender,
            std::string_view text, MessageKind::Value kind = MessageKind::Privmsg{}) {
  return Message({time, seq}, MessageKind{std::move(kind)}, {.msgid = id, .sender = sender, .text = text});
}

TEST(MessageLog, KeysOrderByTimeThenSeq) {
  EXPECT_LT((MessageKey{1, 9}), (MessageKey{2, 0}));
  EXPECT_LT((MessageKey{2, 0}), (MessageKey{2, 1}));
}

TEST(MessageLog, DuplicateRule) {
  struct Case {
    const char* name;
    Message held;
    Message incoming;
    bool match_content;
    bool stored;
  };
  const Case cases[] = {
      {"same msgid, other content", msg(1, 0, "a", "x", "hi"), msg(5, 1, "a", "y", "other"), true, false},
      {"other msgid, same content", msg(1, 0, "a", "x", "hi"), msg(1, 1, "b", "x", "hi"), true, true},
      {"no msgid, same time/sender/text/kind, other seq", msg(1, 0, {}, "x", "hi"), msg(1, 1, {}, "x", "hi"), true,
       false},
      {"no msgid, time differs by 1", msg(1, 0, {}, "x", "hi"), msg(2, 1, {}, "x", "hi"), true, true},
      {"no msgid, other sender", msg(1, 0, {}, "x", "hi"), msg(1, 1, {}, "y", "hi"), true, true},
      {"no msgid, text differs in case", msg(1, 0, {}, "x", "hi"), msg(1, 1, {}, "x", "Hi"), true, true},
      {"no msgid, same bytes split otherwise between sender and text", msg(1, 0, {}, "ab", "c"),
       msg(1, 1, {}, "a", "bc"), true, true},
      {"no msgid matches a held message that has one", msg(1, 0, "a", "x", "hi"), msg(1, 1, {}, "x", "hi"), true,
       false},
      {"privmsg vs notice", msg(1, 0, {}, "x", "hi"), msg(1, 1, {}, "x", "hi", MessageKind::Notice{}), true, true},
      {"ctcp commands differ", msg(1, 0, {}, "x", "hi", MessageKind::Ctcp{"ACTION"}),
       msg(1, 1, {}, "x", "hi", MessageKind::Ctcp{"VERSION"}), true, true},
      {"same ctcp command", msg(1, 0, {}, "x", "hi", MessageKind::Ctcp{"ACTION"}),
       msg(1, 1, {}, "x", "hi", MessageKind::Ctcp{"ACTION"}), true, false},
      {"kick targets differ", msg(1, 0, {}, "x", "", MessageKind::Kick{"a"}),
       msg(1, 1, {}, "x", "", MessageKind::Kick{"b"}), true, true},
      {"nick targets differ", msg(1, 0, {}, "x", "", MessageKind::Nick{"a"}),
       msg(1, 1, {}, "x", "", MessageKind::Nick{"b"}), true, true},
      {"same content on a clock time is kept", msg(1, 0, {}, "x", "hi"), msg(1, 1, {}, "x", "hi"), false, true},
      {"msgid still decides on a clock time", msg(1, 0, "a", "x", "hi"), msg(1, 1, "a", "z", "zz"), false, false},
  };
  for (const auto& c : cases) {
    MessageLog log(10);
    ASSERT_TRUE(store_message(log, c.held));
    const MessageLog before = log;
    EXPECT_EQ(store_message(log, c.incoming, c.match_content), c.stored) << c.name;
    EXPECT_EQ(log.messages.size(), c.stored ? 2u : 1u) << c.name;
    if (!c.stored) {
      EXPECT_EQ(log, before) << c.name;
    }
  }
}

TEST(MessageLog, TrimDropsOldestAndItsIndexEntry) {
  MessageLog log(2);
  ASSERT_TRUE(store_message(log, msg(10, 0, "a", "x", "1")));
  ASSERT_TRUE(store_message(log, msg(20, 1, "b", "x", "2")));
  ASSERT_TRUE(store_message(log, msg(30, 2, "c", "x", "3")));
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages.begin()->first, (MessageKey{20, 1}));
  EXPECT_EQ(find_message_by_msgid(log, "a"), nullptr);
  EXPECT_EQ(log.by_msgid.size(), 2u);
  ASSERT_NE(find_message_by_msgid(log, "c"), nullptr);
  EXPECT_EQ(find_message_by_msgid(log, "c")->text(), "3");
  // Once trimmed away, the id may be stored again.
  EXPECT_TRUE(store_message(log, msg(40, 3, "a", "x", "again")));
}

TEST(MessageLog, OlderThanEverythingInAFullLogIsStoredThenTrimmed) {
  MessageLog log(2);
  ASSERT_TRUE(store_message(log, msg(10, 0, "a", "x", "1")));
  ASSERT_TRUE(store_message(log, msg(20, 1, "b", "x", "2")));
  const MessageLog before = log;
  EXPECT_TRUE(store_message(log, msg(5, 2, "old", "x", "0")));
  EXPECT_EQ(log, before);
  EXPECT_EQ(find_message_by_msgid(log, "old"), nullptr);
  EXPECT_EQ(log.by_msgid.size(), 2u);
}

TEST(MessageLog, FindIsExactAndChangesInPlace) {
  MessageLog log(5);
  ASSERT_TRUE(store_message(log, msg(1, 0, "AbC", "x", "hi")));
  EXPECT_EQ(find_message_by_msgid(log, "abc"), nullptr);
  Message* m = find_message_by_msgid(log, "AbC");
  ASSERT_NE(m, nullptr);
  m->redacted = true;
  EXPECT_TRUE(log.messages.begin()->second.redacted);
}

TEST(MessageLog, CopiesKeepAWorkingIndexOfTheirOwn) {
  // Ids longer and shorter than the small-string buffer.
  const std::string long_id(40, 'q');
  MessageLog original(5);
  ASSERT_TRUE(store_message(original, msg(1, 0, "s", "x", "1")));
  ASSERT_TRUE(store_message(original, msg(2, 1, long_id, "x", "2")));

  MessageLog copy = original;
  MessageLog assigned(1);
  assigned = original;
  original = MessageLog(3);  // the source's messages are gone
  for (MessageLog* log : {&copy, &assigned}) {
    ASSERT_NE(find_message_by_msgid(*log, "s"), nullptr);
    ASSERT_NE(find_message_by_msgid(*log, long_id), nullptr);
    EXPECT_EQ(find_message_by_msgid(*log, long_id)->text(), "2");
    EXPECT_FALSE(store_message(*log, msg(9, 9, "s", "y", "dup")));
  }
  MessageLog moved = std::move(copy);
  ASSERT_NE(find_message_by_msgid(moved, long_id), nullptr);
}

// The plain rules, kept slow and obvious: an ordered map, a scan for every
// duplicate test, a scan for every id lookup.
// The stored hashes hear every byte, the length and where the sender ends:
// texts of every length up to past three steps of the hash, each byte in
// turn changed, and one run split in two ways. (Equal hashes would only cost
// a comparison; a hash deaf to a byte would make every such text collide.)
TEST(MessageLog, StoredHashesHearEveryByte) {
  for (std::size_t size = 0; size <= 50; ++size) {
    const std::string base(size, 'a');
    Message plain = msg(0, 0, base, "s", base);
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = base;
      changed[at] = 'b';
      Message other = msg(0, 0, changed, "s", changed);
      EXPECT_NE(plain.msgid_hash(), other.msgid_hash()) << size << " " << at;
      EXPECT_NE(plain.texts_hash(), other.texts_hash()) << size << " " << at;
    }
    Message longer = msg(0, 0, base + '\0', "s", base + '\0');
    EXPECT_NE(plain.msgid_hash(), longer.msgid_hash()) << size;
    EXPECT_NE(plain.texts_hash(), longer.texts_hash()) << size;
  }
  EXPECT_NE(msg(0, 0, {}, "ab", "c").texts_hash(), msg(0, 0, {}, "a", "bc").texts_hash());
  EXPECT_NE(msg(0, 0, {}, "a", "b").texts_hash(), msg(0, 0, {}, "a", "b", MessageKind::Notice{}).texts_hash());
  EXPECT_NE(msg(0, 0, {}, "a", "b", MessageKind::Kick{"x"}).texts_hash(),
            msg(0, 0, {}, "a", "b", MessageKind::Kick{"y"}).texts_hash());
}

struct ReferenceLog {
  std::map<MessageKey, Message> messages;
  std::uint64_t retention = 1;

  bool store(const Message& m, bool match_content) {
    for (const auto& [key, held] : messages) {
      if (m.msgid() && held.msgid() == m.msgid()) return false;
      if (!m.msgid() && match_content && held.key.time_ms == m.key.time_ms && held.sender() == m.sender() &&
          held.text() == m.text() && held.kind() == m.kind()) {
        return false;
      }
    }
    if (messages.contains(m.key)) return false;
    messages.emplace(m.key, m);
    while (messages.size() > (retention == 0 ? 1 : retention)) messages.erase(messages.begin());
    return true;
  }
  const Message* find(std::string_view id) const {
    for (const auto& [key, held] : messages) {
      if (held.msgid() == id) return &held;
    }
    return nullptr;
  }
};

void expect_same(const MessageLog& log, const ReferenceLog& ref, const std::vector<std::string>& ids, int step) {
  ASSERT_EQ(log.messages.size(), ref.messages.size()) << step;
  auto it = ref.messages.begin();
  for (const auto& [key, m] : log.messages) {
    ASSERT_EQ(key, it->first) << step;
    ASSERT_EQ(m, it->second) << step;
    ++it;
  }
  std::vector<std::pair<std::string_view, MessageKey>> want;
  for (const auto& [key, m] : ref.messages) {
    if (m.msgid()) want.emplace_back(*m.msgid(), key);
  }
  std::sort(want.begin(), want.end());
  ASSERT_EQ(msgids_in_order(log), want) << step;
  for (const std::string& id : ids) {
    const Message* got = find_message_by_msgid(log, id);
    const Message* expected = ref.find(id);
    ASSERT_EQ(got == nullptr, expected == nullptr) << step << " " << id;
    if (got) {
      ASSERT_EQ(got->key, expected->key) << step << " " << id;
    }
  }
}

// Random stores (few times, senders and texts, so duplicates of both kinds
// are common; keys in and out of order), copies, and merges of one log into
// another, against the plain rules.
// With `collide`, every message gets one of two stored hashes for its id and
// for its texts (a function of them, as the real hashes are), so that most
// index probes meet equal hashes of different ids and contents and must
// decide by the texts. A lookup by id text hashes it for real, so those are
// checked without collisions only. Every other round gives nearly every
// message an id, so that the content index is first needed late, over a
// full log with equal contents held.
void agree_with_the_plain_rules(bool collide) {
  std::mt19937 rng(collide ? 8 : 7);
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  const std::vector<std::string> words = {"", "hi", "ok", "x"};
  const MessageKind::Value kinds[] = {MessageKind::Privmsg{}, MessageKind::Notice{}, MessageKind::Ctcp{"ACTION"},
                                      MessageKind::Ctcp{"VERSION"}, MessageKind::Kick{"x"}};
  for (int round = 0; round < 200; ++round) {
    const std::uint64_t retention = rng() % 12;
    MessageLog log(retention);
    ReferenceLog ref{{}, retention};
    std::uint64_t seq = 0;
    const bool mostly_ids = round % 2 == 1;
    auto random_message = [&] {
      std::optional<std::string_view> id;
      if (mostly_ids ? rng() % 40 != 0 : rng() % 3 == 0) id = ids[rng() % ids.size()];
      Message m({rng() % 6, seq++}, MessageKind{kinds[rng() % 5]},
                {.msgid = id, .sender = words[rng() % 3], .text = words[rng() % words.size()]});
      if (collide) {
        MessageTesting::set_hashes(m, id ? static_cast<std::uint32_t>((*id)[0]) % 2 : 0,
                                   static_cast<std::uint32_t>(m.sender().size() + m.text().size() + m.kind_index()) % 2);
      }
      return m;
    };
    for (int step = 0; step < 120; ++step) {
      const unsigned op = rng() % 20;
      if (op == 0) {
        MessageLog copy = log;
        log = copy;
      } else if (op == 1) {
        // Another log folded in through the store, content not matched.
        MessageLog other(retention);
        ReferenceLog other_ref{{}, retention};
        for (int i = 0; i < 6; ++i) {
          Message m = random_message();
          const bool match = rng() % 2 == 0;
          ASSERT_EQ(store_message(other, m, match), other_ref.store(m, match));
        }
        for (Message& m : take_messages(other)) {
          ASSERT_EQ(store_message(log, m, false), ref.store(m, false)) << step;
        }
      } else {
        Message m = random_message();
        const bool match = rng() % 4 != 0;
        ASSERT_EQ(store_message(log, m, match), ref.store(m, match)) << step;
      }
      expect_same(log, ref, collide ? std::vector<std::string>{} : ids, step);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(MessageLog, IndexesAgreeWithThePlainRules) { agree_with_the_plain_rules(false); }
TEST(MessageLog, IndexesAgreeWithThePlainRulesWhenHashesCollide) { agree_with_the_plain_rules(true); }

// Inserts and removals under few distinct hashes (long runs, wrapping at the
// end of the table, growth) against a plain multimap.
TEST(MessageIndex, AgreesWithAMultimap) {
  std::mt19937 rng(3);
  for (const std::uint32_t hashes : {1u, 3u, 40u, 0xffffffffu}) {
    MessageIndex index;
    std::multimap<std::uint32_t, std::uint32_t> plain;
    std::uint32_t next_place = 0;
    for (int step = 0; step < 3000; ++step) {
      if (plain.empty() || rng() % 3 != 0) {
        // High hashes too, so that runs wrap past the table's end.
        const std::uint32_t hash = hashes == 0xffffffffu ? static_cast<std::uint32_t>(rng()) : 0xfffffff0u + rng() % hashes;
        if (rng() % 2) {
          index.insert(hash, next_place);
          plain.emplace(hash, next_place++);
        } else {
          // Finds a held place of the hash whose number is even, or enters this one.
          std::uint32_t* found = index.find_or_insert(hash, next_place, [](std::uint32_t p) { return p % 2 == 0; });
          bool held = false;
          for (auto [it, end] = plain.equal_range(hash); it != end; ++it) held = held || it->second % 2 == 0;
          ASSERT_EQ(found != nullptr, held) << step;
          if (found) {
            ASSERT_EQ(*found % 2, 0u) << step;
          } else {
            plain.emplace(hash, next_place++);
          }
        }
      } else {
        auto it = std::next(plain.begin(), static_cast<std::ptrdiff_t>(rng() % plain.size()));
        index.erase(it->first, it->second);
        plain.erase(it);
      }
      ASSERT_EQ(index.size(), plain.size()) << step;
      if (step % 50 == 0 || plain.size() < 8) {
        for (const auto& [hash, place] : plain) {
          const std::uint32_t want = place;
          ASSERT_NE(index.find(hash, [&](std::uint32_t p) { return p == want; }), nullptr) << step;
        }
        std::multiset<std::uint32_t> seen;
        index.for_each([&](std::uint32_t p) { seen.insert(p); });
        std::multiset<std::uint32_t> want;
        for (const auto& entry : plain) want.insert(entry.second);
        ASSERT_EQ(seen, want) << step;
        ASSERT_EQ(index.find(0x12345u, [](std::uint32_t) { return true; }) != nullptr, plain.contains(0x12345u));
      }
    }
    const MessageIndex copy = index;
    EXPECT_EQ(copy.size(), index.size());
  }
}

// Many holders of one content: the index keeps them counted, so a trim of
// all but one still finds the last as a duplicate, and none after it.
TEST(MessageLog, ContentIndexCountsEqualHolders) {
  MessageLog log(4);
  for (std::uint64_t seq = 0; seq < 4; ++seq) ASSERT_TRUE(store_message(log, msg(7, seq, {}, "x", "ok"), false));
  EXPECT_FALSE(store_message(log, msg(7, 10, {}, "x", "ok")));
  for (std::uint64_t seq = 4; seq < 7; ++seq) {
    ASSERT_TRUE(store_message(log, msg(8, seq, {}, "y", std::string(1, static_cast<char>('a' + seq)))));
  }
  EXPECT_FALSE(store_message(log, msg(7, 11, {}, "x", "ok")));  // one holder left
  ASSERT_TRUE(store_message(log, msg(9, 12, {}, "y", "w")));
  EXPECT_TRUE(store_message(log, msg(7, 13, {}, "x", "ok")));  // trimmed away: new again, and at once trimmed
  EXPECT_EQ(log.messages.begin()->first, (MessageKey{8, 4}));
}

// The hashed repeat test against a plain list, across the size where the
// index starts and through removals that shift places.
TEST(ReactionNicks, AgreeWithAPlainList) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    ReactionNicks nicks;
    std::vector<std::string> plain;
    const unsigned pool = 5 + rng() % 60;
    for (int step = 0; step < 400; ++step) {
      const std::string nick = "n" + std::to_string(rng() % pool);
      if (rng() % 4 == 0) {
        nicks.remove(nick);
        std::erase(plain, nick);
      } else {
        const bool fresh = std::find(plain.begin(), plain.end(), nick) == plain.end();
        ASSERT_EQ(nicks.add(nick), fresh) << nick;
        if (fresh) plain.push_back(nick);
      }
      ASSERT_EQ(nicks.nicks(), plain) << step;
      ASSERT_EQ(nicks.contains(nick), std::find(plain.begin(), plain.end(), nick) != plain.end());
    }
    const ReactionNicks copy = nicks;
    EXPECT_EQ(copy, nicks);
  }
}

}  // namespace
}  // namespace plovik
