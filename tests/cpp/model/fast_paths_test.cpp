// The shortcuts of the ingest path against the plain rules: byte folding in
// mention search, names too long for the stack buffers, and stores that do
// not arrive in key order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "model/ingest.hpp"
#include "model/message_log.hpp"
#include "model/nick_chars.hpp"
#include "protocol/casemapping.hpp"

namespace plovik {
namespace {

using testing::ModelFixture;

constexpr Casemapping kMappings[] = {Casemapping::Ascii, Casemapping::Rfc1459, Casemapping::Strict};

// One-byte nick against one-byte text: a mention exactly when both fold alike.
// Covers every byte under every mapping, so the search folds as names do.
TEST(MentionFolding, EveryByteFoldsAsNamesDo) {
  for (const Casemapping mapping : kMappings) {
    for (int a = 1; a < 256; ++a) {
      const std::string nick(1, static_cast<char>(a));
      for (int b = 1; b < 256; ++b) {
        const std::string text(1, static_cast<char>(b));
        const bool same = irc_fold_char(mapping, nick[0]) == irc_fold_char(mapping, text[0]);
        ASSERT_EQ(contains_mention(nick, text, mapping), same)
            << "mapping " << static_cast<int>(mapping) << " nick " << a << " text " << b;
      }
    }
  }
}

// An ASCII neighbour is folded before it is judged a nick character.
TEST(MentionFolding, NeighboursFoldAsNamesDo) {
  for (const Casemapping mapping : kMappings) {
    for (int b = 1; b < 128; ++b) {
      const char c = static_cast<char>(b);
      const bool blocks = is_nick_char(static_cast<unsigned char>(irc_fold_char(mapping, c)));
      EXPECT_EQ(contains_mention("q", std::string("Q") + c, mapping), !blocks)
          << "mapping " << static_cast<int>(mapping) << " after " << b;
      EXPECT_EQ(contains_mention("q", std::string(1, c) + "Q", mapping), !blocks)
          << "mapping " << static_cast<int>(mapping) << " before " << b;
    }
  }
}

// Candidates of both spellings of the first byte, rejected in turn.
TEST(MentionFolding, MixedCandidates) {
  struct Case {
    const char* nick;
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"ab", "A a Ab", true},    // A and a do not match, then Ab
      {"ab", "abab Ab", true},   // both neighbours rejected, then the other spelling
      {"ab", "AbaB", false},     // overlapping occurrence skipped
      {"^x", "~X ", true},       // under Rfc1459 "~" is a spelling of "^"
      {"ab", "xxxxA", false},    // a candidate too close to the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_mention(c.nick, c.text, Casemapping::Rfc1459), c.want) << c.nick << " in " << c.text;
  }
}

TEST(MentionFolding, LongNicks) {
  const std::string nick(100, 'k');
  const std::string upper(100, 'K');
  EXPECT_TRUE(contains_mention(nick, "hi " + upper + "!", Casemapping::Rfc1459));
  EXPECT_FALSE(contains_mention(nick, "hi " + upper.substr(1), Casemapping::Rfc1459));
  EXPECT_FALSE(contains_mention(nick, "hi " + upper + "s", Casemapping::Rfc1459));
}

TEST(LongNames, ChannelAndNickBeyondTheStackBufferAreFoundFolded) {
  ModelFixture f;
  const std::string tail(90, 'x');
  f.model.me.nick = "Me" + tail;
  channel_entry(f.model, "#chan{" + tail, "#Chan{" + tail);
  const auto got = f.feed(":bob PRIVMSG #CHAN[" + tail + " :ping ME" + tail);
  ASSERT_EQ(got.size(), 1u);
  const Channel& channel = f.channel("#chan{" + tail);
  EXPECT_EQ(channel.log.messages.size(), 1u);
  EXPECT_EQ(channel.unread, 1u);
  EXPECT_EQ(channel.mentions, 1u);
}

Message keyed(std::uint64_t time, std::uint64_t seq, std::optional<std::string_view> id, std::string_view text) {
  return Message({time, seq}, MessageKind{}, {.msgid = id, .sender = "x", .text = text});
}

std::string texts(const MessageLog& log) {
  std::string out;
  for (const auto& [key, m] : log.messages) out += std::string(m.text()) + ";";
  return out;
}

TEST(OutOfOrderStores, LandInKeyOrderWithAWorkingIndex) {
  MessageLog log(10);
  EXPECT_TRUE(store_message(log, keyed(30, 0, "ab", "c")));
  EXPECT_TRUE(store_message(log, keyed(10, 1, "b", "a")));   // before everything
  EXPECT_TRUE(store_message(log, keyed(20, 2, "a", "b")));   // between; its id sorts before a held one it prefixes
  EXPECT_TRUE(store_message(log, keyed(40, 3, {}, "d")));    // after everything, no id
  EXPECT_FALSE(store_message(log, keyed(20, 2, "z", "clash")));  // same key: never replaces
  EXPECT_FALSE(store_message(log, keyed(50, 4, "ab", "dup")));
  EXPECT_EQ(texts(log), "a;b;c;d;");
  ASSERT_EQ(log.by_msgid.size(), 3u);
  for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"ab", "c"}, {"b", "a"}}) {
    const Message* m = find_message_by_msgid(log, id);
    ASSERT_NE(m, nullptr) << id;
    EXPECT_EQ(m->text(), text) << id;
  }
  EXPECT_EQ(msgids_in_order(log).begin()->first, "a");
}

}  // namespace
}  // namespace plovik
