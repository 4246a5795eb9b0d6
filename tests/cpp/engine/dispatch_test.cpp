#include "engine_fixture.hpp"

#include "engine/steps.hpp"

namespace plovik::test {
namespace {

TEST_F(EngineTest, PingIsAnsweredWithItsLastParameterAndPongIsSwallowed) {
  connect();
  enable({"labeled-response"});
  server({"PING", "PING a b", "ping :x y", "PONG :srv", "@batch=b1 PING :inbatch"});
  EXPECT_EQ(sent(), lines({"PONG :", "PONG b", "PONG :x y", "PONG inbatch"}));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(engine.pending_labels.empty());
}

TEST_F(EngineTest, TokenAndStandardRepliesBecomeEvents) {
  connect();
  server({":srv TOKEN GENERATE svc https://x/api tok extra", ":srv FAIL JOIN x", ":srv WARN REHASH CODE a b :Some text",
          ":srv note X Y :t"});
  const auto got = events();
  ASSERT_EQ(kinds(got), lines({"auth_token", "server_reply", "server_reply", "server_reply"}));
  EXPECT_EQ(as<Event::AuthToken>(got[0]), (Event::AuthToken{"svc", "https://x/api", "tok"}));
  EXPECT_EQ(as<Event::ServerReply>(got[1]), (Event::ServerReply{ReplySeverity::Fail, "JOIN", "x", {}, "x"}));
  EXPECT_EQ(as<Event::ServerReply>(got[2]),
            (Event::ServerReply{ReplySeverity::Warn, "REHASH", "CODE", {"a", "b"}, "Some text"}));
  EXPECT_EQ(as<Event::ServerReply>(got[3]).severity, ReplySeverity::Note);
  EXPECT_EQ(as<Event::ServerReply>(got[3]).context, std::vector<std::string>{});
}

// The quick filter in front of the table never turns away a command the
// table takes: every two-byte head, in any case, against a plain search of
// the table's words.
TEST(DispatchFilter, PassesEveryHeadOfTheTable) {
  const std::string_view words[] = {"PONG", "PING", "001", "005", "CAP", "730", "731", "TAGMSG", "TOKEN",
                                    "CMDSLIST", "FAIL", "WARN", "NOTE", "AUTHENTICATE", "432", "433", "900",
                                    "903", "904", "905", "906", "907", "BATCH"};
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  std::size_t passed = 0;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string command = {static_cast<char>(a), static_cast<char>(b), 'X'};
      bool named = false;
      for (std::string_view w : words) named = named || (upper(command[0]) == w[0] && upper(command[1]) == w[1]);
      if (named) {
        ASSERT_TRUE(may_be_routed(command)) << a << "," << b;
        ASSERT_TRUE(may_be_routed(command.substr(0, 2))) << a << "," << b;
      }
      passed += may_be_routed(command) ? 1 : 0;
    }
  }
  // A filter: far fewer heads pass than there are.
  EXPECT_LT(passed, 256u * 256u / 100);
  for (const char* command : {"", "P", "PRIVMSG", "JOIN", "353", "352", "354", "MODE", "NICK", "QUIT"}) {
    EXPECT_FALSE(may_be_routed(command)) << command;
  }
}

TEST_F(EngineTest, LinesNoRuleTakesReachTheHostWhole) {
  connect();
  const char* const fallthrough[] = {
      ":srv TOKEN GENERATE svc x",        // too few parameters
      ":srv TOKEN generate svc x tok",    // GENERATE is exact
      ":srv NOTE :only one",              // a standard reply needs two
      "@+typing TAGMSG #c",               // a typing tag needs a value, and a source
      "@+typing=active TAGMSG #c",        // no source
      "@+typing=active :bob!b@h TAGMSG",  // no parameter
      "@a=1;b :srv FOO x :y z",
  };
  for (const char* line : fallthrough) {
    server(line);
    const auto got = events();
    ASSERT_EQ(kinds(got), lines({"raw_line"})) << line;
    EXPECT_EQ(as<Event::RawLine>(got[0]).message, *parse_irc_message(line)) << line;
  }
  EXPECT_TRUE(sent().empty());
}

class TypingTest : public EngineTest {
 protected:
  void SetUp() override {
    register_now();
    join("#Chan");
    server(":bob!b@h PRIVMSG ann :hi");
    drain();
  }
  std::vector<Event::TypingChanged> typing() {
    std::vector<Event::TypingChanged> out;
    for (const Event& e : events()) out.push_back(as<Event::TypingChanged>(e));
    return out;
  }
  bool timer_for(std::string target, std::string nick) {
    return engine.timers.contains(Timer{Timer::Typing{std::move(target), std::move(nick)}});
  }
};

TEST_F(TypingTest, NoticeSetsTheFlagOnceAndPausedClearsIt) {
  at(1000);
  server("@+typing=active :Bob!b@h TAGMSG #Chan");
  EXPECT_EQ(typing(), (std::vector<Event::TypingChanged>{{"#Chan", "Bob", true}}));
  EXPECT_TRUE(engine.model.channels.at("#chan").typing.contains("bob"));
  EXPECT_EQ(engine.timers.at(Timer{Timer::Typing{"#chan", "bob"}}), 7000u);

  at(3000);
  server("@+typing=active :Bob!b@h TAGMSG #Chan");
  EXPECT_TRUE(typing().empty());
  EXPECT_EQ(engine.timers.at(Timer{Timer::Typing{"#chan", "bob"}}), 9000u);

  server("@+typing=paused :Bob!b@h TAGMSG #Chan");
  EXPECT_EQ(typing(), (std::vector<Event::TypingChanged>{{"#Chan", "Bob", false}}));
  EXPECT_FALSE(timer_for("#chan", "bob"));
  at(20000);
  EXPECT_TRUE(typing().empty());
}

TEST_F(TypingTest, OnlyTheExactWordActiveIsActive) {
  server("@+typing=Active :bob!b@h TAGMSG #chan");
  EXPECT_TRUE(typing().empty());
  EXPECT_TRUE(engine.timers.size() == 1);  // the keep-alive only
}

TEST_F(TypingTest, PrivateNoticeIsFiledUnderTheSender) {
  server("@+typing=active :Bob!b@h TAGMSG ann");
  EXPECT_EQ(typing(), (std::vector<Event::TypingChanged>{{"Bob", "Bob", true}}));
  EXPECT_TRUE(engine.model.conversations.at("bob").typing.contains("bob"));
  EXPECT_TRUE(timer_for("bob", "bob"));
}

TEST_F(TypingTest, NoticesForUnknownTargetsArmNoTimer) {
  for (int i = 0; i < 50; ++i) server("@+typing=active :x" + std::to_string(i) + "!u@h TAGMSG #elsewhere");
  server("@+typing=active :stranger!u@h TAGMSG ann");
  EXPECT_TRUE(typing().empty());
  EXPECT_EQ(engine.timers.size(), 1u);  // the keep-alive only
}

}  // namespace
}  // namespace plovik::test
