// NAMES, WHO, WHOX and WHOIS replies, fed as server lines through the reducer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "change_text.hpp"
#include "fixtures.hpp"
#include "model/replies.hpp"
#include "protocol/casemapping.hpp"
#include "protocol/isupport.hpp"
#include "protocol/whitespace.hpp"

namespace plovik {
namespace {

using testing::changes_text;
using testing::ModelFixture;
using Text = std::optional<std::string>;

// Holds #c with dave as its only member. Our own JOIN adds no member.
void given_channel(ModelFixture& f) { f.given({":me!u@h JOIN #c", ":Dave!d@h JOIN #c"}); }

std::string members_text(const Channel& channel) {
  std::string out;
  // Writes "key=prefixes;" per member in the order members_in_order gives, so whole member tables
  // can be compared as one string.
  for (const auto* entry : members_in_order(channel.members)) out += entry->first + "=" + entry->second.prefixes + ";";
  return out;
}

// A NAMES reply adds or updates members and replaces their prefixes. Members it leaves out, such
// as dave here, stay.
TEST(Names, ListsMembersWithTheirSymbolsAndNeverRemovesAnybody) {
  ModelFixture f;
  given_channel(f);
  person_entry(f.model, "alice", "ALICE");
  f.member("#c", "carol").prefixes = "@";

  // "bob!b@host" is cut at '!', a lone "@" yields an empty nick and is skipped, and "+@@erin"
  // keeps every symbol. alice's nick takes the reply's spelling "Alice", and carol's "@" becomes
  // "+".
  EXPECT_EQ(changes_text(f.feed(":srv 353 me = #C :@+Alice bob!b@host +carol @ +@@erin")),
            "channel_members_changed(#C)");
  EXPECT_EQ(members_text(f.channel("#c")), "alice=@+;bob=;carol=+;dave=;erin=+@@;");
  EXPECT_EQ(f.model.people["alice"].nick, "Alice");
  EXPECT_EQ(f.model.people["bob"].nick, "bob");
  EXPECT_EQ(f.model.people["erin"].nick, "erin");
  EXPECT_EQ(f.model.people.size(), 5u);  // alice, bob, carol, dave, erin

  // An empty list still reports a change and removes nobody.
  EXPECT_EQ(changes_text(f.feed(":srv 353 me = #c :")), "channel_members_changed(#c)");
  EXPECT_EQ(members_text(f.channel("#c")), "alice=@+;bob=;carol=+;dave=;erin=+@@;");
}

TEST(Names, ChannelNotHeldChangesNothing) {
  ModelFixture f;
  given_channel(f);
  const Model before = f.model;
  EXPECT_EQ(changes_text(f.feed(":srv 353 me = #elsewhere :@a b")), "");
  // A 353 with too few parameters is ignored like one for an unheld channel.
  EXPECT_EQ(changes_text(f.feed(":srv 353 me =")), "");
  EXPECT_EQ(f.model, before);
}

// Eight bytes at once against the table, for every ASCII byte at every
// place of the word, under every casemapping, and whole names of every
// length through the overlapping last word.
TEST(Names, AsciiWordFoldAgreesWithTheTable) {
  // Each casemapping is checked in turn against its own fold table.
  for (Casemapping mapping : {Casemapping::Ascii, Casemapping::Rfc1459, Casemapping::Strict}) {
    const FoldTable& table = case_folding(mapping).fold;
    for (int place = 0; place < 8; ++place) {
      for (int byte = 0; byte < 0x80; ++byte) {
        // The base word mixes letters with [ ] ~ ^ { @, so neighbouring bytes fold differently
        // under each mapping. One place at a time is then replaced by every byte below 0x80.
        char in[8] = {'A', '~', ']', 'z', '[', '^', '@', '{'};
        in[place] = static_cast<char>(byte);
        std::uint64_t word;
        // memcpy packs the eight bytes into one word without breaking aliasing rules. The check is
        // byte by byte, so it holds for either byte order.
        std::memcpy(&word, in, sizeof word);
        word = fold_ascii_word(mapping, word);
        char got[8];
        std::memcpy(got, &word, sizeof got);
        for (int i = 0; i < 8; ++i) {
          ASSERT_EQ(got[i], fold_byte(table, in[i])) << "byte " << byte << " at " << place << " reading " << i;
        }
      }
    }
    const std::string text = "Hello[World]~^Back\\slash_ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~";
    for (std::size_t n = 0; n <= text.size(); ++n) {
      // Suffixes of every length from 0 to the whole text, so the fold handles each remainder
      // length and an empty name.
      const std::string_view name = std::string_view(text).substr(text.size() - n);
      std::string got(n, '\0');
      fold_ascii(mapping, table, name, got.data());
      EXPECT_EQ(got, irc_casefold(mapping, name)) << n;
    }
  }
}

// The plain form of a NAMES reply: the list split at Unicode white space,
// each entry's symbols split off as code points, and the Person and the
// member made one table at a time.
void slow_names_reply(Model& model, const Isupport& isupport, const IrcMessage& message) {
  // The channel is params[2], looked up by its folded key. An unheld channel is skipped.
  auto held = model.channels.find(irc_casefold(isupport.casemapping, message.params[2]));
  if (held == model.channels.end()) return;
  for (std::string_view word : split_unicode_whitespace(message.params.back())) {
    const MembershipSplit split = split_membership_prefix(isupport, word);
    const std::string_view nick = split.rest.substr(0, split.rest.find('!'));
    if (nick.empty()) continue;
    const std::string key = irc_casefold(isupport.casemapping, nick);
    // The nick is assigned on each occurrence, so the last spelling in the list wins. Prefixes are
    // replaced, not merged.
    person_entry(model, key, nick).nick.assign(nick);
    member_entry(model, held, key).prefixes.assign(split.symbols);
  }
}

// Random lists, ASCII and not (Unicode white space, ill-formed bytes, a
// symbol past ASCII), against the plain form: the same model and the same
// index after every reply. Lists run long, with repeats in other cases
// among them and nicks too long for the fold's short buffer.
TEST(Names, RandomListsAgreeWithThePlainForm) {
  // Empty entries appear twice in the table so that plain nicks are drawn more often. The last
  // symbol is a truncated multibyte sequence.
  const char* const kSymbols[] = {"", "", "@", "+", "@+", "%", "!", "!@", "\xE2\x98\x85", "\xE2\x98"};
  const char* const kNicks[] = {"alice", "Alice", "b[o]b", "B{O}B", "carol!c@h", "!u@h", "", "\xC3\xB1u",
                                "d\xFFve", "e!!x", "a-very-long-nick-name", "A-VERY-LONG-NICK-NAME", "me",
                                "n23456789-123456789-123456789-123456789-123456789-123456789-1234567",
                                "N23456789-123456789-123456789-123456789-123456789-123456789-1234567"};
  const char* const kGaps[] = {" ", " ", "  ", "\t", "\x0B", "\xC2\xA0", "\xE3\x80\x80", "\xC2", "\x85"};
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    ModelFixture fast;
    ModelFixture slow;
    // Both fixtures get the same ISUPPORT. Odd seeds use a prefix set with a non-ASCII symbol,
    // seeds 2 mod 4 use "!" as a symbol, and multiples of 3 switch to ascii casemapping. Seed 6,
    // for example, gets both of the last two.
    for (ModelFixture* f : {&fast, &slow}) {
      if (seed % 2) apply_isupport_token(f->isupport, "PREFIX=(qov)\xE2\x98\x85@+");
      if (seed % 4 == 2) apply_isupport_token(f->isupport, "PREFIX=(yov)!@+");
      if (seed % 3 == 0) apply_isupport_token(f->isupport, "CASEMAPPING=ascii");
      f->given({":me!u@h JOIN #c", ":me!u@h JOIN #d", ":alice!u@h JOIN #d"});
    }
    // Some people held before, in no channel.
    person_entry(fast.model, "bob", "bob");
    person_entry(slow.model, "bob", "bob");
    for (int step = 0; step < 200; ++step) {
      std::string names;
      // Up to 23 entries. A gap comes before every entry but the first, and before the first one
      // time in four.
      for (std::size_t i = 0, n = below(24); i < n; ++i) {
        if (i || below(4) == 0) names += kGaps[below(std::size(kGaps))];
        names += std::string(kSymbols[below(std::size(kSymbols))]) + kNicks[below(std::size(kNicks))];
      }
      // The reply goes to "#c" or "#D". "#D" exercises folding of the channel name onto the held
      // "#d".
      const std::string line = ":srv 353 me = " + std::string(below(2) ? "#c" : "#D") + " :" + names;
      const IrcMessage message = testing::parse_line(line);
      const auto got = fast.feed(line);
      slow_names_reply(slow.model, slow.isupport, message);
      // Each reply to a held channel reports exactly one change, even when its list is empty.
      ASSERT_EQ(got.size(), 1u) << line;
      ASSERT_TRUE(fast.model == slow.model) << "seed " << seed << ": " << line;
      // Besides equality of the models, the index is compared per person: whether the person is
      // unreferenced and which channels they belong to.
      for (const auto& [key, _] : slow.model.people) {
        ASSERT_EQ(fast.model.index.unreferenced.contains(key), slow.model.index.unreferenced.contains(key)) << key;
        ASSERT_EQ(member_channels(fast.model, key), member_channels(slow.model, key)) << key;
      }
      if (below(10) == 0) {  // a departure, so that people made before are listed and unlisted again
        const std::string part = ":alice!u@h PART #d";
        fast.feed(part);
        slow.feed(part);
      }
    }
  }
}

TEST(Who, RowsUpdateThePersonAndTheMemberOfAHeldChannel) {
  struct Row {
    const char* line;
    const char* want;
    // away_before is set on the person before the row is fed. away is what must follow.
    Text away_before;
    Text away;
    Text realname;
    bool operator_;
    bool bot;
    const char* members;
  } rows[] = {
      {":srv 352 me #c user host srv Nick G*@ :0 Real Name", "channel_members_changed(#c)", {}, "", "Real Name", true,
       false, "dave=;nick=@;"},
      {":srv 352 me #C user host srv Nick G@ :3 Real", "channel_members_changed(#C)", "busy", "busy", "Real", false,
       false, "dave=;nick=@;"},
      {":srv 352 me #c user host srv Nick HB+@ :0 R", "channel_members_changed(#c)", "busy", {}, "R", false, true,
       "dave=;nick=+@;"},
      {":srv 352 me #c user host srv Nick H :0", "channel_members_changed(#c)", {}, {}, "Old", false, false,
       "dave=;nick=;"},
      {":srv 352 me * user host srv Nick G* :0 R", "", {}, "", "R", true, false, "dave=;"},
      {":srv 352 me #elsewhere user host srv Nick H :0 R", "", {}, {}, "R", false, false, "dave=;"},
      {":srv 354 me 332 #c user host Nick H* acct :Real", "channel_members_changed(#c)", {}, {}, "Real", true, false,
       "dave=;nick=;"},
      {":srv 354 me 332 #c user host Nick G acct", "channel_members_changed(#c)", {}, "", "Old", false, false,
       "dave=;nick=;"},
  };
  for (const Row& row : rows) {
    ModelFixture f;
    given_channel(f);
    Person& before = person_entry(f.model, "nick", "nick");
    before.realname = "Old";
    before.away = row.away_before;
    EXPECT_EQ(changes_text(f.feed(row.line)), row.want) << row.line;
    const Person& person = f.model.people["nick"];
    EXPECT_EQ(person.nick, "Nick") << row.line;
    EXPECT_EQ(person.username, "user") << row.line;
    EXPECT_EQ(person.host, "host") << row.line;
    EXPECT_EQ(person.away, row.away) << row.line;
    EXPECT_EQ(person.realname, row.realname) << row.line;
    EXPECT_EQ(person.operator_, row.operator_) << row.line;
    EXPECT_EQ(person.bot, row.bot) << row.line;
    EXPECT_EQ(members_text(f.channel("#c")), row.members) << row.line;
  }
}

TEST(Who, WhoxAccountIsClearedByStarOrZeroAndLeftAloneByWho) {
  struct Row {
    const char* line;
    Text account;
  } rows[] = {
      {":srv 354 me 332 #c u h Nick H acct :R", "acct"},
      {":srv 354 me 332 #c u h Nick H 0 :R", {}},
      {":srv 354 me 332 #c u h Nick H * :R", {}},
      {":srv 352 me #c u h srv Nick H :0 R", "old"},
  };
  for (const Row& row : rows) {
    ModelFixture f;
    given_channel(f);
    person_entry(f.model, "nick", "nick").account = "old";
    f.feed(row.line);
    EXPECT_EQ(f.model.people["nick"].account, row.account) << row.line;
  }
}

TEST(Who, RowsWithAnotherTokenOrTooFewParametersChangeNothing) {
  // The WHOX token must be 332. The short rows have 7 parameters for 354 and 6 for 352, one below
  // what each route needs.
  for (const char* line : {":srv 354 me 333 #c u h Nick H acct :R", ":srv 354 me 332 #c u h Nick H",
                           ":srv 352 me #c u h srv Nick"}) {
    ModelFixture f;
    given_channel(f);
    const Model before = f.model;
    EXPECT_EQ(changes_text(f.feed(line)), "") << line;
    EXPECT_EQ(f.model, before) << line;
  }
}

TEST(Whois, RepliesFillOneRecordUntilTheEndReply) {
  ModelFixture f;
  for (const char* line : {
           ":srv 311 me Bob bobu bobhost * :Bob Real",
           ":srv 312 me Bob irc.example :The Server",
           ":srv 313 me Bob :is an IRC operator",
           ":srv 317 me Bob 42 1700000000 :seconds idle, signon time",
           ":srv 319 me Bob :@#a +#b",
           ":srv 319 me Bob :#c",  // a long list split over two replies
           ":srv 330 me Bob bobacct :is logged in as",
           ":srv 378 me Bob :is connecting from *@1.2.3.4 1.2.3.4",
           ":srv 338 me Bob 5.6.7.8 :actually using host",
           ":srv 671 me Bob :is using a secure connection",
       }) {
    // Parts of a WHOIS report nothing until the end reply arrives.
    EXPECT_EQ(changes_text(f.feed(line)), "") << line;
  }
  // The end reply reports the nick as it spells it ("BOB") but completes the record kept under
  // "bob".
  EXPECT_EQ(changes_text(f.feed(":srv 318 me BOB :End of /WHOIS list.")), "whois_received(BOB)");

  WhoisRecord want;
  want.nick = "Bob";
  want.username = "bobu";
  want.host = "bobhost";
  // The nick stays as the first reply spelled it. signon_ms is the 317 seconds times 1000. The 319
  // lists are split at spaces, keep their prefixes and add up across replies. The later 338 host
  // replaces the one taken from 378.
  want.realname = "Bob Real";
  want.server = "irc.example";
  want.server_info = "The Server";
  want.operator_ = "is an IRC operator";
  want.idle_secs = 42;
  want.signon_ms = 1700000000000;
  want.channels = {"@#a", "+#b", "#c"};
  want.account = "bobacct";
  want.actual_host = "5.6.7.8";
  want.secure = true;
  want.complete = true;
  ASSERT_EQ(f.model.whois.size(), 1u);
  EXPECT_EQ(f.model.whois["bob"], want);

  // A new query after the end starts afresh.
  f.feed(":srv 319 me bob :#d");
  WhoisRecord fresh;
  fresh.nick = "bob";
  fresh.channels = {"#d"};
  EXPECT_EQ(f.model.whois["bob"], fresh);
}

TEST(Whois, EndWithoutARecordAndShortRepliesCreateNothing) {
  ModelFixture f;
  EXPECT_EQ(changes_text(f.feed(":srv 318 me Bob :End of /WHOIS list.")), "");
  // A 311 with only our own nick is too short to make a record.
  EXPECT_EQ(changes_text(f.feed(":srv 311 me")), "");
  EXPECT_TRUE(f.model.whois.empty());
}

TEST(Whois, NumbersAndActualHost) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // idle and signon are the expected seconds and milliseconds. nullopt means the field stays
  // unset.
  struct Row {
    const char* line;
    std::optional<std::uint64_t> idle;
    std::optional<std::uint64_t> signon;
    Text actual_host;
  } rows[] = {
      {":srv 317 me Bob +7 +1 :idle", 7, 1000, {}},
      {":srv 317 me Bob 4a 10 :idle", {}, 10000, {}},
      {":srv 317 me Bob 1 18446744073709552 :idle", 1, kMax, {}},
      {":srv 317 me Bob 99999999999999999999 5", {}, 5000, {}},
      {":srv 317 me Bob 9", 9, {}, {}},
      {":srv 317 me Bob 9 - :idle", 9, {}, {}},
      {":srv 317 me Bob", {}, {}, {}},
      {":srv 338 me Bob :1.2.3.4", {}, {}, "1.2.3.4"},
      {":srv 378 me Bob 1.2.3.4 :is connecting", {}, {}, "1.2.3.4"},
  };
  for (const Row& row : rows) {
    ModelFixture f;
    f.feed(row.line);
    const WhoisRecord& record = f.model.whois["bob"];
    EXPECT_EQ(record.idle_secs, row.idle) << row.line;
    EXPECT_EQ(record.signon_ms, row.signon) << row.line;
    EXPECT_EQ(record.actual_host, row.actual_host) << row.line;
  }
}

// The record table holds 64 nicks. Each of n100 to n163 starts one record.
TEST(Whois, NewNickAtTheLimitEvictsTheFirstCompleteRecordElseTheFirst) {
  auto fill = [](ModelFixture& f) {
    for (int i = 0; i < 64; ++i) {
      const std::string nick = "n" + std::to_string(100 + i);
      f.feed(":srv 311 me " + nick + " u h * :R");
    }
  };
  ModelFixture open;
  fill(open);
  // With no complete record, the oldest record, n100, makes room.
  open.feed(":srv 311 me zed u h * :R");
  EXPECT_EQ(open.model.whois.size(), 64u);
  EXPECT_FALSE(open.model.whois.contains("n100"));
  EXPECT_TRUE(open.model.whois.contains("zed"));

  ModelFixture some_complete;
  fill(some_complete);
  // n120 completes before n110, yet n110 is evicted. "First complete" goes by record order, not by
  // the order of completion.
  some_complete.feed(":srv 318 me n120 :End");
  some_complete.feed(":srv 318 me n110 :End");
  some_complete.feed(":srv 311 me zed u h * :R");
  EXPECT_EQ(some_complete.model.whois.size(), 64u);
  EXPECT_FALSE(some_complete.model.whois.contains("n110"));
  EXPECT_TRUE(some_complete.model.whois.contains("n100"));
  EXPECT_TRUE(some_complete.model.whois.contains("n120"));
}

}  // namespace
}  // namespace plovik
