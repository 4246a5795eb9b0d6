/*
 * Drives the ingest side of the reducer through the shared fixture: each test feeds raw lines into
 * a model that holds channel #c, then checks the returned change list along with the stored
 * message, its key, its tags and its counters. A message key pairs the fixture clock, which valid
 * server-time tags raise, with a model-wide seq that every built message takes. Tests therefore
 * watch next_seq to see which lines built a message. Reactions, link previews and redactions edit
 * a message found by msgid instead, and take no seq. ContainsMention and LinkPreviewFromTags call
 * the free helpers directly, without the fixture.
 */
#include "model/ingest.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "fixtures.hpp"
#include "protocol/isupport.hpp"

namespace plovik {
namespace {

using testing::changes;
using testing::kBaseTime;
using testing::ModelFixture;
using testing::parse_line;

using Added = ModelChange::MessageAdded;
using Reacted = ModelChange::MessageReacted;

// Inherits both the gtest base and the fixture, so tests call feed, channel and clock directly.
// SetUp makes #c a held channel under key and name "#c", so lines for any other channel are
// dropped.
struct Ingest : ::testing::Test, ModelFixture {
  void SetUp() override { channel_entry(model, "#c", "#c"); }
  // Reads the newest message of a held channel; last_message fails the test on an empty log.
  const Message& last_in(std::string_view channel) { return last_message(this->channel(channel).log); }
};

TEST_F(Ingest, BuildsEachKind) {
  struct Case {
    const char* name;
    const char* line;
    MessageKind::Value kind;
    const char* text;
  };
  // All cases share one fixture and no server time, so every stored message keys on kBaseTime and
  // only its seq sets it apart. The CTCP verb is upper-cased, so "action" becomes ACTION, and a
  // missing closing \x01 still yields the verb with empty text.
  const Case cases[] = {
      {"privmsg", ":bob PRIVMSG #c :hello there", MessageKind::Privmsg{}, "hello there"},
      {"action", ":bob PRIVMSG #c :\x01" "action waves\x01", MessageKind::Ctcp{"ACTION"}, "waves"},
      {"ctcp without rest", ":bob PRIVMSG #c :\x01VERSION", MessageKind::Ctcp{"VERSION"}, ""},
      {"notice is never split", ":bob NOTICE #c :\x01" "ACTION x\x01", MessageKind::Notice{}, "\x01" "ACTION x\x01"},
      {"tagmsg", "@+foo=1 :bob TAGMSG #c", MessageKind::Tagmsg{}, ""},
      {"lower-case command", ":bob privmsg #c :lc", MessageKind::Privmsg{}, "lc"},
      {"no text", ":bob PRIVMSG #c", MessageKind::Privmsg{}, ""},
  };
  for (const auto& c : cases) {
    const auto got = feed(c.line);
    ASSERT_EQ(got.size(), 1u) << c.name;
    // Each line must yield a MessageAdded whose key then finds the stored message in the log of
    // #c.
    const auto* added = std::get_if<Added>(&got[0].value);
    ASSERT_NE(added, nullptr) << c.name;
    EXPECT_EQ(added->target, "#c") << c.name;
    const Message& m = channel("#c").log.messages.at(added->key);
    EXPECT_EQ(m.kind().value, c.kind) << c.name;
    EXPECT_EQ(m.text(), c.text) << c.name;
    EXPECT_EQ(m.sender(), "bob") << c.name;
  }
}

TEST_F(Ingest, ReadsTagsAndFlags) {
  // Five seconds past the base time gives key {kBaseTime + 5000, 0}; the seq is 0 because this is
  // the first built message.
  feed("@time=2024-01-01T00:00:05.000Z;msgid=m1;account=;+draft/reply=r0 :bob PRIVMSG #c :hi");
  const Message& m = last_in("#c");
  EXPECT_EQ(m.key, (MessageKey{kBaseTime + 5000, 0}));
  EXPECT_EQ(m.msgid(), "m1");
  EXPECT_FALSE(m.account().has_value());  // a tag without value counts as absent
  EXPECT_EQ(m.reply_to(), "r0");
  EXPECT_FALSE(m.own || m.historical || m.redacted);

  // With both reply tags present, the value of +reply is used over +draft/reply.
  feed("@+draft/reply=r0;+reply=r1 :bob PRIVMSG #c :x");
  EXPECT_EQ(last_in("#c").reply_to(), "r1");  // "+reply" wins
}

TEST_F(Ingest, ServerTimeRaisesTheClockAndEveryBuiltMessageTakesASeq) {
  // Without a time tag the key takes the current clock, which is still kBaseTime.
  feed(":bob PRIVMSG #c :a");
  EXPECT_EQ(last_in("#c").key, (MessageKey{kBaseTime, 0}));

  feed("@time=2024-01-01T00:01:00.000Z :bob PRIVMSG #c :b");
  EXPECT_EQ(clock, kBaseTime + 60000);
  // An earlier server time leaves the clock where it was, yet the message is still stored, as the
  // count of five below shows.
  feed("@time=2023-01-01T00:00:00.000Z :bob PRIVMSG #c :older");
  EXPECT_EQ(clock, kBaseTime + 60000);  // never backwards
  feed("@time=garbage :bob PRIVMSG #c :c");
  // An unparsable time falls back to the clock: this is the fourth built message, so its key is
  // seq 3 at kBaseTime + 60000.
  EXPECT_EQ(last_in("#c").key, (MessageKey{kBaseTime + 60000, 3}));

  // A line for a channel not held and a duplicate both use a seq and move the clock.
  EXPECT_TRUE(feed("@time=2024-01-01T00:02:00.000Z :bob PRIVMSG #nope :x").empty());
  // Seq 4 went to the #nope line even though nothing was stored for it.
  EXPECT_EQ(clock, kBaseTime + 120000);
  feed("@msgid=d :bob PRIVMSG #c :x");
  EXPECT_TRUE(feed("@msgid=d :bob PRIVMSG #c :x").empty());
  // Seqs 5 and 6 went to the two msgid=d lines and the second was dropped as a duplicate, so
  // next_seq is 7 while the log holds a, b, older, c and d.
  EXPECT_EQ(model.next_seq, 7u);
  EXPECT_EQ(channel("#c").log.messages.size(), 5u);
}

TEST_F(Ingest, IdenticalLinesWithoutServerTimeAreAllKept) {
  // The clock stands still between ticks; two honest "ok" lines are two messages.
  EXPECT_EQ(feed(":bob PRIVMSG #c :ok").size(), 1u);
  // Both lines keep kBaseTime but take seqs 0 and 1, so their keys differ and neither is dropped.
  EXPECT_EQ(feed(":bob PRIVMSG #c :ok").size(), 1u);
  EXPECT_EQ(channel("#c").log.messages.size(), 2u);
  EXPECT_EQ(channel("#c").unread, 2u);
  // With a server time, the same content at the same time is a replay.
  EXPECT_EQ(feed("@time=2024-01-01T00:00:09.000Z :bob PRIVMSG #c :ok").size(), 1u);
  // Same server time, text and sender as the line before, so this one yields no change and is not
  // stored.
  EXPECT_TRUE(feed("@time=2024-01-01T00:00:09.000Z :bob PRIVMSG #c :ok").empty());
  EXPECT_EQ(channel("#c").log.messages.size(), 3u);
}

TEST_F(Ingest, StatusMessageTargetsAndUnheldChannels) {
  isupport.statusmsg = "@+";
  // The STATUSMSG prefixes are stripped and "#C" folds to the held key "#c", while the change
  // still names the target as written.
  EXPECT_EQ(feed(":bob PRIVMSG @+#C :ops"), changes(Added{"#C", {kBaseTime, 0}}));
  EXPECT_EQ(last_in("#c").text(), "ops");
  // Copy to compare against after the unheld line; next_seq is restored first because the dropped
  // line still took a seq.
  const Model before = model;
  EXPECT_TRUE(feed(":bob PRIVMSG #other :x").empty());
  model.next_seq = before.next_seq;
  EXPECT_EQ(model, before);
}

TEST_F(Ingest, PrivateMessagesGoToThePeersConversation) {
  // Our own message files under the folded recipient "bob", and the conversation keeps this first
  // spelling, "Bob", as its nick.
  EXPECT_EQ(feed(":me PRIVMSG Bob :hi bob"), changes(Added{"Bob", {kBaseTime, 0}}));
  // The peer's reply names the sender in the change and lands in the same conversation with seq 1.
  EXPECT_EQ(feed(":BOB PRIVMSG me :hi me"), changes(Added{"BOB", {kBaseTime, 1}}));
  ASSERT_EQ(model.conversations.size(), 1u);
  Conversation& q = conversation("bob");
  EXPECT_EQ(q.nick, "Bob");
  EXPECT_EQ(q.log.messages.size(), 2u);
  EXPECT_TRUE(q.log.messages.begin()->second.own);
  // Only the peer's line counts as unread; our own first message does not.
  EXPECT_EQ(q.unread, 1u);

  // A historical line is stored and flagged but leaves unread at 1.
  EXPECT_EQ(feed(":bob PRIVMSG me :old one", true).size(), 1u);
  EXPECT_EQ(q.unread, 1u);
  EXPECT_TRUE(last_message(q.log).historical);
}

TEST_F(Ingest, CountsUnreadAndMentions) {
  feed(":bob PRIVMSG #c :hey me there");
  EXPECT_EQ(channel("#c").unread, 1u);
  EXPECT_EQ(channel("#c").mentions, 1u);
  // Neither our own line nor the historical one below adds to unread or mentions, and the last
  // line adds to unread only.
  feed(":me PRIVMSG #c :hey me there");
  feed(":bob PRIVMSG #c :history me", true);
  feed(":bob PRIVMSG #c :no mention");
  EXPECT_EQ(channel("#c").unread, 2u);
  EXPECT_EQ(channel("#c").mentions, 1u);

  // Counters already at the uint32 maximum stay there instead of wrapping to zero.
  channel("#c").unread = std::numeric_limits<std::uint32_t>::max();
  channel("#c").mentions = std::numeric_limits<std::uint32_t>::max();
  feed(":bob PRIVMSG #c :me again");
  EXPECT_EQ(channel("#c").unread, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(channel("#c").mentions, std::numeric_limits<std::uint32_t>::max());

  // With an empty own nick, no text counts as a mention.
  model.me.nick = "";
  channel("#c").mentions = 0;
  feed(":bob PRIVMSG #c :anything");
  EXPECT_EQ(channel("#c").mentions, 0u);
}

TEST(ContainsMention, Table) {
  struct Case {
    const char* nick;
    const char* text;
    Casemapping mapping;
    bool want;
  };
  // Matches are whole words: the characters on each side of a folded occurrence must be neither
  // nick characters nor letters. So "kite_" and "[kite]" fail while "(kite)" passes.
  const Case cases[] = {
      {"kite", "kite: hi", Casemapping::Rfc1459, true},
      {"kite", "hi Kite!", Casemapping::Rfc1459, true},
      {"kite", "(kite)", Casemapping::Rfc1459, true},
      {"kite", "kites", Casemapping::Rfc1459, false},
      {"kite", "kite_", Casemapping::Rfc1459, false},
      {"kite", "[kite]", Casemapping::Rfc1459, false},
      {"kite", "kitekite kite", Casemapping::Rfc1459, true},
      {"kite", "kite", Casemapping::Rfc1459, true},
      {"kite", "", Casemapping::Rfc1459, false},
      {"", "anything", Casemapping::Rfc1459, false},
      // Neighbours are judged after folding: "~" becomes the nick character "^".
      {"kite", "kite~", Casemapping::Rfc1459, false},
      {"kite", "kite~", Casemapping::Ascii, true},
      {"k[x]", "hi K{X}!", Casemapping::Rfc1459, true},
      {"k[x]", "hi K{X}!", Casemapping::Ascii, false},
      // Neighbours are whole characters: letters outside ASCII count, other symbols do not.
      {"kite", "\xc3\xa9kite", Casemapping::Rfc1459, false},
      {"kite", "kite\xd0\x96", Casemapping::Rfc1459, false},
      {"kite", "\xe2\x80\x94kite\xe2\x80\x94", Casemapping::Rfc1459, true},
      {"kite", "kite\xf0\x9f\x98\x80", Casemapping::Rfc1459, true},
      // Overlapping occurrences after a rejected one are not examined.
      {"aa", "aaa", Casemapping::Rfc1459, false},
      {"aa", "aaa aa", Casemapping::Rfc1459, true},
  };
  // For "aa" in "aaa", the match at 0 fails on its "a" neighbour and the search resumes after it,
  // so the one at 1 is never tried; "aaa aa" still finds the one at 4.
  for (const auto& c : cases) {
    EXPECT_EQ(contains_mention(c.nick, c.text, c.mapping), c.want) << c.nick << " in " << c.text;
  }
}

struct ReactionsTo : Ingest {
  void SetUp() override {
    Ingest::SetUp();
    // m1 takes seq 0, so tests can check that reactions and previews leave next_seq at 1.
    feed("@msgid=m1 :alice PRIVMSG #c :hello");
  }
  const Message& target() { return *find_message_by_msgid(channel("#c").log, "m1"); }
};

TEST_F(ReactionsTo, AddAndRemove) {
  const auto reacted = changes(Reacted{"#c", "m1"});
  EXPECT_EQ(feed("@+draft/react=\xf0\x9f\x91\x8d;+reply=m1 :Bob TAGMSG #c"), reacted);
  // Reactors are stored by folded nick, so this second reaction reports a change but adds no
  // second entry.
  EXPECT_EQ(feed("@+draft/react=\xf0\x9f\x91\x8d;+reply=m1 :BOB TAGMSG #c"), reacted);  // same folded nick
  feed("@+draft/react=\xf0\x9f\x91\x8d;+reply=m1 :carol TAGMSG #c");
  EXPECT_EQ(target().reactions, (Reactions{{"\xf0\x9f\x91\x8d", {"bob", "carol"}}}));

  // Removing the last reactor of an emoji drops the emoji key, which leaves reactions empty.
  EXPECT_EQ(feed("@+draft/unreact=\xf0\x9f\x91\x8d;+reply=m1 :bob TAGMSG #c"), reacted);
  EXPECT_EQ(feed("@+draft/unreact=\xf0\x9f\x91\x8d;+reply=m1 :carol TAGMSG #c"), reacted);
  EXPECT_TRUE(target().reactions.empty());
  // Unreacting an emoji nobody used still reports a change; +draft/reply is accepted when +reply
  // is absent.
  EXPECT_EQ(feed("@+draft/unreact=x;+draft/reply=m1 :carol TAGMSG #c"), reacted);  // never creates a key
  EXPECT_TRUE(target().reactions.empty());

  // Both tags: only the add applies.
  feed("@+draft/react=a;+draft/unreact=a;+reply=m1 :bob TAGMSG #c");
  EXPECT_EQ(target().reactions, (Reactions{{"a", {"bob"}}}));
  EXPECT_EQ(channel("#c").log.messages.size(), 1u);
  EXPECT_EQ(model.next_seq, 1u);  // reactions take no seq
}

TEST_F(ReactionsTo, ThatDoNotApplyAreStoredAsTagmsg) {
  // The unknown msgid and the missing reply keep the TAGMSG in the log of #c. The #elsewhere line
  // is dropped because that channel is not held, which with m1 makes three messages.
  for (const char* line : {"@+draft/react=a;+reply=unknown :bob TAGMSG #c", "@+draft/react=a :bob TAGMSG #c",
                           "@+draft/react=a;+reply=m1 :bob TAGMSG #elsewhere"}) {
    feed(line);
  }
  EXPECT_TRUE(target().reactions.empty());
  EXPECT_EQ(channel("#c").log.messages.size(), 3u);
  EXPECT_EQ(std::prev(channel("#c").log.messages.end())->second.kind().value, MessageKind::Value{MessageKind::Tagmsg{}});
  // Tags on a PRIVMSG never react.
  feed("@+draft/react=a;+reply=m1 :bob PRIVMSG #c :x");
  EXPECT_TRUE(target().reactions.empty());
}

TEST_F(ReactionsTo, PrivateReactionsRedactionsAndPreviewsFromThePeerApply) {
  // p1 is our own message to bob and p2 is the peer's reply, both in the conversation keyed "bob".
  feed("@msgid=p1 :me PRIVMSG bob :hello bob");
  feed("@msgid=p2 :Bob PRIVMSG me :hello me");
  // The peer's TAGMSG names us; it belongs to the peer's conversation.
  EXPECT_EQ(feed("@+draft/react=a;+reply=p1 :Bob TAGMSG me"), changes(Reacted{"Bob", "p1"}));
  // The preview attaches to p1 and reports a single change.
  EXPECT_EQ(feed("@+reply=p1;quillon/link-preview-title=T :Bob TAGMSG me").size(), 1u);
  EXPECT_EQ(feed(":Bob REDACT me p2"), changes(ModelChange::MessageRedacted{"Bob", "p2"}));
  // Our own echoed ones name the peer.
  EXPECT_EQ(feed("@+draft/react=b;+reply=p2 :me TAGMSG bob"), changes(Reacted{"bob", "p2"}));

  // None of the TAGMSGs nor the REDACT is stored as a message, so the log holds only p1 and p2.
  // Reactors are kept folded, as "bob" and "me".
  const MessageLog& log = conversation("bob").log;
  EXPECT_EQ(find_message_by_msgid(log, "p1")->reactions, (Reactions{{"a", {"bob"}}}));
  EXPECT_EQ(find_message_by_msgid(log, "p1")->link_preview->title, "T");
  EXPECT_TRUE(find_message_by_msgid(log, "p2")->redacted);
  EXPECT_EQ(find_message_by_msgid(log, "p2")->reactions, (Reactions{{"b", {"me"}}}));
  EXPECT_FALSE(model.conversations.contains("me"));
  EXPECT_EQ(log.messages.size(), 2u);
}

TEST_F(ReactionsTo, LinkPreviews) {
  const MessageKey key = target().key;
  // A preview reports MessageAdded under m1's existing key instead of a new one.
  EXPECT_EQ(feed("@quillon/link-preview-title=Title;+draft/reply=m1 :bot TAGMSG #c"), changes(Added{"#c", key}));
  EXPECT_EQ(*target().link_preview, (LinkPreview{"Title", std::nullopt, std::nullopt}));
  feed("@quillon/link-preview-title=T2;quillon/link-preview-snippet=S;quillon/link-preview-meta=I;+reply=m1 "
       ":bot TAGMSG #c");
  // A later preview replaces every field, not just the title.
  EXPECT_EQ(*target().link_preview, (LinkPreview{"T2", "S", "I"}));
  // Previews take no seq; only m1 took one.
  EXPECT_EQ(model.next_seq, 1u);

  // A preview for a message not held stores nothing at all.
  EXPECT_TRUE(feed("@quillon/link-preview-title=T;+reply=zz :bot TAGMSG #c").empty());
  // Unlike an unmatched reaction, an unmatched preview is not kept as a TAGMSG.
  EXPECT_EQ(channel("#c").log.messages.size(), 1u);
  // Without a reply tag it is an ordinary TAGMSG.
  EXPECT_EQ(feed("@quillon/link-preview-title=T :bot TAGMSG #c").size(), 1u);
  EXPECT_EQ(channel("#c").log.messages.size(), 2u);
}

TEST(LinkPreviewFromTags, NeedsTitleAndReply) {
  EXPECT_FALSE(link_preview_from_tags(parse_line("@+reply=a TAGMSG #c")));
  EXPECT_FALSE(link_preview_from_tags(parse_line("@quillon/link-preview-title=t TAGMSG #c")));
  // Either reply tag spelling works, and absent snippet and meta tags stay nullopt.
  const auto got = link_preview_from_tags(parse_line("@quillon/link-preview-title=t;+draft/reply=a TAGMSG #c"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->reply_msgid, "a");
  EXPECT_EQ(got->preview, (LinkPreview{"t", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace plovik
