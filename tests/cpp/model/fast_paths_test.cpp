// The shortcuts of the ingest path against the plain rules: byte folding in
// mention search, names too long for the stack buffers, stores that do not
// arrive in key order, and the channel table's hashed index against a plain
// ordered map.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "model/ingest.hpp"
#include "model/message_log.hpp"
#include "model/nick_chars.hpp"
#include "protocol/casemapping.hpp"
#include "protocol/utf8.hpp"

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

// The plain rule: fold copies of both, search, judge the neighbouring
// characters of each occurrence in the folded text.
bool mention_by_folding_copies(std::string_view nick, std::string_view text, Casemapping mapping) {
  if (nick.empty()) return false;
  const std::string n = irc_casefold(mapping, nick);
  const std::string t = irc_casefold(mapping, text);
  std::size_t from = 0;
  for (std::size_t at; (at = t.find(n, from)) != std::string::npos;) {
    const std::size_t end = at + n.size();
    const bool before = at > 0 && is_nick_char(decode_code_point(t, prev_code_point(t, at)).code_point);
    const bool after = end < t.size() && is_nick_char(decode_code_point(t, end).code_point);
    if (!before && !after) return true;
    from = end;
  }
  return false;
}

TEST(MentionFolding, MatchesFoldingCopiesOnRandomTexts) {
  const std::vector<std::string> nick_parts = {"k", "K", "i", "[", "{", "]", "}", "\\", "|", "^", "~", "-", "_", "\xC3\xA9"};
  const std::vector<std::string> text_parts = {" ", ":", "!", ",", "\t", "a", "Z", "5", "[", "{", "^", "~", "_",
                                               "\xC3\xA9", "\xC3\x89", "\xE2\x80\x83", "\xF0\x9F\x98\x80", "\x80",
                                               "\xC3", "\xE2\x80", "\xFF"};
  std::mt19937 rng(42);
  auto pick = [&](const std::vector<std::string>& parts, int most) {
    std::string out;
    const int count = static_cast<int>(rng() % static_cast<unsigned>(most + 1));
    for (int i = 0; i < count; ++i) out += parts[rng() % parts.size()];
    return out;
  };
  for (const Casemapping mapping : kMappings) {
    for (int round = 0; round < 20000; ++round) {
      const std::string nick = pick(nick_parts, 3);
      // The nick itself, in a random spelling, at a random place or twice.
      std::string spelled = nick;
      for (char& c : spelled) {
        if (rng() % 2) c = static_cast<char>(irc_fold_char(mapping, c));
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      // Every other round long texts, so that occurrences fall on either side
      // of the search's sixteen-byte steps and in its overlapping last step.
      const int most = round % 2 ? 40 : 4;
      std::string text = pick(text_parts, most);
      if (rng() % 4 != 0) text += spelled + pick(text_parts, most - 1);
      if (rng() % 3 == 0) text += spelled + pick(text_parts, most - 2);
      ASSERT_EQ(contains_mention(nick, text, mapping), mention_by_folding_copies(nick, text, mapping))
          << "mapping " << static_cast<int>(mapping) << " nick " << ::testing::PrintToString(nick) << " text "
          << ::testing::PrintToString(text);
    }
  }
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

// Random inserts, removals, re-keyings, copies and moves on the channel table
// and on a plain ordered map side by side: every lookup and the listed order
// agree after each step.
TEST(ChannelTable, IndexAgreesWithAPlainMapUnderRandomChanges) {
  std::mt19937 rng(27);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Few distinct keys, so that operations often meet held ones; some share
  // prefixes and some are longer than a short string holds inline.
  // Up to a dozen are held, so lookups go both by the tree and by the index.
  const std::vector<std::string> keys = {"#a",     "#ab",    "#b",     "&a",     "#",      "#chan0",
                                         "#chan1", "#chan2", "#chan3", "#chan4", "#chan5", "#zz" + std::string(30, 'z'),
                                         "#zz" + std::string(31, 'z')};
  ChannelMap table;
  std::map<std::string, std::string, std::less<>> plain;  // key -> channel name
  auto check = [&](const ChannelMap& t, int step) {
    ASSERT_EQ(t.size(), plain.size()) << step;
    auto p = plain.begin();
    for (const auto& [key, channel] : t) {
      ASSERT_EQ(key, p->first) << step;
      ASSERT_EQ(channel.name, p->second) << step;
      ++p;
    }
    for (const std::string& key : keys) {
      const auto found = t.find(key);
      ASSERT_EQ(found != t.end(), plain.contains(key)) << step << " " << key;
      ASSERT_EQ(t.contains(key), plain.contains(key)) << step << " " << key;
      if (found != t.end()) {
        ASSERT_EQ(found->first, key) << step;
      }
    }
  };
  bool few = false;
  bool many = false;
  for (int step = 0; step < 4000; ++step) {
    const std::string& key = keys[pick(static_cast<int>(keys.size()))];
    const std::string name = "name" + std::to_string(step);
    switch (pick(9)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        Channel channel;
        channel.name = name;
        const bool placed = table.emplace(key, std::move(channel)).second;
        ASSERT_EQ(placed, plain.emplace(key, name).second) << step;
        break;
      }
      case 4:
        ASSERT_EQ(table.erase(key), plain.erase(key)) << step;
        break;
      case 5:
        if (auto it = table.find(key); it != table.end()) {
          table.erase(it);
          plain.erase(key);
        }
        break;
      case 6: {
        // Re-keying as a rename does: out, new key, back in unless taken.
        const std::string& to = keys[pick(static_cast<int>(keys.size()))];
        auto node = table.extract(key);
        ASSERT_EQ(static_cast<bool>(node), plain.contains(key)) << step;
        if (!node) break;
        const std::string moved = plain[key];
        plain.erase(key);
        node.key() = to;
        const bool inserted = table.insert(std::move(node)).inserted;
        ASSERT_EQ(inserted, plain.emplace(to, moved).second) << step;
        break;
      }
      case 7: {
        // A copy indexes its own entries: changing the original leaves it intact.
        ChannelMap copy = table;
        table.clear();
        check(copy, step);
        table = copy;
        copy.clear();
        break;
      }
      default: {
        ChannelMap moved = std::move(table);
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.find(key), table.end());
        table = std::move(moved);
        break;
      }
    }
    check(table, step);
    few = few || plain.size() <= 3;
    many = many || plain.size() >= 11;
    if (const auto* held = plain.contains(key) ? &plain.at(key) : nullptr) {
      ASSERT_EQ(table.at(key).name, *held) << step;
    } else {
      ASSERT_THROW(table.at(key), std::out_of_range) << step;
    }
  }
  // Small tables are walked, larger ones probed: both were met.
  EXPECT_TRUE(few && many);
}

}  // namespace
}  // namespace plovik
