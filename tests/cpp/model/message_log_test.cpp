#include "model/message_log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plovik {
namespace {

Message msg(std::uint64_t time, std::uint64_t seq, std::optional<std::string> id, std::string sender, std::string text,
            MessageKind::Value kind = MessageKind::Privmsg{}) {
  Message m;
  m.key = {time, seq};
  m.msgid = std::move(id);
  m.sender = std::move(sender);
  m.text = std::move(text);
  m.kind.value = std::move(kind);
  return m;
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
  EXPECT_EQ(find_message_by_msgid(log, "c")->text, "3");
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
    EXPECT_EQ(find_message_by_msgid(*log, long_id)->text, "2");
    EXPECT_FALSE(store_message(*log, msg(9, 9, "s", "y", "dup")));
  }
  MessageLog moved = std::move(copy);
  ASSERT_NE(find_message_by_msgid(moved, long_id), nullptr);
}

}  // namespace
}  // namespace plovik
