#include "engine/steps.hpp"
#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

TEST_F(EngineTest, LineSplitAcrossReadsIsHandledOnceWhole) {
  connect();
  feed("PI");
  EXPECT_TRUE(sent().empty());
  feed("NG :abc\r\nPING :x");
  EXPECT_EQ(sent(), lines({"PONG abc"}));
  feed("y\nPING z\r\nPI");
  EXPECT_EQ(sent(), lines({"PONG xy", "PONG z"}));
  feed("NG");
  feed("");
  feed(" :w\n");
  EXPECT_EQ(sent(), lines({"PONG w"}));
}

TEST_F(EngineTest, PartialLineLimitThrowsAwayOnlyTheOverlongLine) {
  connect();
  // One byte below the limit, a partial line is still held whole.
  const std::string token(8697, 'a');
  feed("PING :" + token);
  feed("\r\n");
  EXPECT_EQ(sent(), lines({"PONG " + token}));
  // At the limit it is thrown away, and the tail up to its LF is dropped
  // unread, even when it looks like a command; the line after it is read.
  feed("PING :" + token);
  feed("b");
  feed("PING :tail\r\nPING :next\r\n");
  EXPECT_EQ(sent(), lines({"PONG next"}));
}

TEST_F(EngineTest, OverlongRestOfASingleReadIsThrownAway) {
  connect();
  feed("PING :a\r\nPING :" + std::string(9000, 'x'));
  feed("yyy\nPING :b\n");
  EXPECT_EQ(sent(), lines({"PONG a", "PONG b"}));
}

TEST_F(EngineTest, CompleteLinesHaveNoLengthLimit) {
  connect();
  const std::string token(20000, 't');
  feed("PING :" + token + "\r\n");
  EXPECT_EQ(sent(), lines({"PONG " + token}));

  // Also when the long line arrives in pieces, each below the limit.
  feed("PING :" + token.substr(0, 5000));
  feed(token.substr(5000, 3000));
  feed(token.substr(8000) + "\n");
  EXPECT_EQ(sent(), lines({"PONG " + token.substr(0, 5000) + token.substr(5000, 3000) + token.substr(8000)}));
}

TEST_F(EngineTest, UnparsableLinesDoNotReArmTheKeepAlive) {
  connect();
  at(5000);
  feed("\r\n   \r\n\n");
  EXPECT_EQ(poll_timeout(engine), 30000u);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(events().empty());
  server(":srv FOO");
  EXPECT_EQ(poll_timeout(engine), 35000u);
}

TEST_F(EngineTest, InvalidUtf8IsDecodedLeniently) {
  connect();
  feed("PING :a\xff" "b\r\n");
  EXPECT_EQ(sent(), lines({"PONG a\xef\xbf\xbd" "b"}));
}

// The check of each line is its own: a bad or non-ASCII byte anywhere in one
// line of a read, however it falls against the scan's blocks, touches only that line.
TEST_F(EngineTest, EachLineOfAReadIsCheckedForUtf8OnItsOwn) {
  connect();
  for (std::size_t at = 0; at < 48; ++at) {
    const std::string pad(at, 'a');
    feed("PING :" + pad + "\xff\r\nPING :" + pad + "\xC3\xA9\r\nPING :" + pad + "z\n");
    ASSERT_EQ(sent(), lines({"PONG " + pad + "\xEF\xBF\xBD", "PONG " + pad + "\xC3\xA9", "PONG " + pad + "z"})) << at;
  }
}

// Bytes of storage a refilled message keeps.
std::size_t held_bytes(const IrcMessage& m) {
  std::size_t n = m.command.capacity() + m.params.capacity() * sizeof(std::string) + m.tags.capacity() * sizeof(Tag);
  for (const std::string& p : m.params) n += p.capacity();
  for (const Tag& t : m.tags) n += t.key.capacity() + (t.value ? t.value->capacity() : 0);
  return n;
}

std::size_t held_bytes(const IrcMessageSpares& s) {
  std::size_t n = s.texts.capacity() * sizeof(std::string) + s.tags.capacity() * sizeof(Tag);
  for (const std::string& t : s.texts) n += t.capacity();
  for (const Tag& t : s.tags) n += t.key.capacity() + (t.value ? t.value->capacity() : 0);
  return n;
}

TEST_F(EngineTest, AHugeLineOrReadLeavesNoHugeStorageBehind) {
  connect();
  const std::string huge(16 << 20, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> want_sent;
  };
  const Case cases[] = {
      {"one read, one line", {"PING :" + huge + "\r\n"}, {"PONG " + huge}},
      {"a line completed by a huge read", {"PING :", huge + "\r\n"}, {"PONG " + huge}},
      {"a partial line grown by a huge read", {"PING :", huge, "\r\n"}, {}},
      {"a huge read of many short lines", {[] {
         std::string many;
         while (many.size() < (16u << 20)) many += ":bob!b@h PRIVMSG ann :hi there\r\n";
         return many;
       }()}, {}},
  };
  const std::size_t small = 4 * kMaxPartialLine;
  for (const Case& c : cases) {
    for (const std::string& read : c.reads) feed(read);
    EXPECT_EQ(sent(), c.want_sent) << c.name;
    events();
    EXPECT_LT(engine.receive_buffer.capacity(), small) << c.name;
    EXPECT_LT(held_bytes(engine.received), small) << c.name;
    EXPECT_LT(held_bytes(engine.received_spares), small) << c.name;
    EXPECT_LT(held_bytes(engine.pong), small) << c.name;
    feed("\r\nPING :after\r\n");
    EXPECT_EQ(sent(), lines({"PONG after"})) << c.name;
  }
}

}  // namespace
}  // namespace plovik::test
