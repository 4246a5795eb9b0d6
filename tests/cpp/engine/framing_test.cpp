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

}  // namespace
}  // namespace plovik::test
