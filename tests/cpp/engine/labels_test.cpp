/*
 * Exercises labeled-response bookkeeping: send_labeled tags an outgoing line with the next label
 * from a counter and records a PendingLabel holding the command word, an optional batch and a
 * deadline 30000 ms after the current clock. A reply carrying the label, or the end of a batch
 * opened under it, settles the entry, while tick reports unsettled ones as command_timed_out
 * events. The labeled_batches map mirrors the batch field of pending labels, so the two change
 * together when a batch moves, ends or its label times out.
 */
#include "engine/steps.hpp"
#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

class LabelTest : public EngineTest {
 protected:
  // The clock is set to 1000, so a label sent in a test gets deadline 31000; clearing the timers
  // leaves only label deadlines for at() to fire, so events() afterwards holds timeouts alone.
  void SetUp() override {
    register_now();
    enable({"labeled-response"});
    at(1000);
    // No keep-alive in the way: these scripts are about labels alone.
    engine.timers.clear();
  }
  // Any drained event that is not a command_timed_out fails the test through as().
  std::vector<std::string> timed_out() {
    std::vector<std::string> out;
    for (const Event& e : events()) out.push_back(as<Event::CommandTimedOut>(e).command);
    return out;
  }
};

// Uses the plain fixture: without labeled-response the line goes out untagged and the counter
// stays at 0, so no label number is used up.
TEST_F(EngineTest, WithoutTheCapabilityNothingIsLabeled) {
  EXPECT_EQ(send_labeled(engine, make_irc_message("PRIVMSG", {"#a", "hi"})), std::nullopt);
  EXPECT_EQ(sent(), lines({"PRIVMSG #a hi"}));
  EXPECT_EQ(engine.label_counter, 0u);
  EXPECT_TRUE(engine.pending_labels.empty());
}

TEST_F(LabelTest, LabelIsAddedToTheLineOnlyAndRemembered) {
  const IrcMessage message = make_irc_message("PRIVMSG", {"#a", "hi there"});
  EXPECT_EQ(send_labeled(engine, message), "l1");
  EXPECT_EQ(sent(), lines({"@label=l1 PRIVMSG #a :hi there"}));
  EXPECT_TRUE(message.tags.empty());
  // The deadline is 1000 + 30000 = 31000; the batch stays empty until a BATCH + line names the
  // label.
  EXPECT_EQ(engine.pending_labels.at("l1"), (PendingLabel{"PRIVMSG", std::nullopt, 31000}));
  EXPECT_EQ(poll_timeout(engine), std::nullopt);  // label deadlines are no timers

  // An existing label tag is replaced in place; the command word keeps its case.
  IrcMessage raw = *parse_irc_message("@a=1;label=theirs;b privmsg #a :x");
  // The other tags keep their places around the new value, and the last parameter holds no space,
  // so it is written without its colon.
  send_labeled(engine, raw);
  EXPECT_EQ(sent(), lines({"@a=1;label=l2;b privmsg #a x"}));
  EXPECT_EQ(engine.pending_labels.at("l2").command, "privmsg");
}

TEST_F(LabelTest, ReplySettlesAndStillReachesTheModel) {
  join("#a");
  send_labeled(engine, make_irc_message("PRIVMSG", {"#a", "hi"}));
  drain();
  // The echo clears l1 and still yields message_added, so settling a label does not swallow the
  // line.
  server("@label=l1;msgid=m1 :ann!u@h PRIVMSG #a :hi");
  EXPECT_TRUE(engine.pending_labels.empty());
  EXPECT_EQ(change_names(events()), lines({"message_added"}));
  at(40000);
  EXPECT_TRUE(timed_out().empty());
}

TEST_F(LabelTest, OnlyTheLastLabelTagWithAValueSettles) {
  send_labeled(engine, make_irc_message("WHOIS", {"bob"}));
  // The first line's final label tag has no value, so it does not settle l1; the second names a
  // label that was never issued.
  server({"@label=l1;label :srv NOTICE ann :x", "@label=l9 :srv NOTICE ann :x"});
  EXPECT_TRUE(engine.pending_labels.contains("l1"));
}

TEST_F(LabelTest, UnansweredLabelsTimeOutOnceInDeadlineThenLabelOrder) {
  for (int i = 0; i < 10; ++i) send_labeled(engine, make_irc_message("CMD" + std::to_string(i + 1), {}));
  at(2000);
  send_labeled(engine, make_irc_message("LATER", {}));
  // l1 keeps 31000 and l2 moves earlier to 30500; LATER is l11, sent at 2000, so its deadline is
  // 32000 and it waits for the tick at 35000.
  engine.pending_labels.at("l1").deadline = 31000;
  engine.pending_labels.at("l2").deadline = 30500;
  drain();
  at(30999);
  EXPECT_EQ(timed_out(), lines({"CMD2"}));
  at(31000);
  // Equal deadlines in byte order of their labels: l10 before l3.
  EXPECT_EQ(timed_out(), lines({"CMD1", "CMD10", "CMD3", "CMD4", "CMD5", "CMD6", "CMD7", "CMD8", "CMD9"}));
  at(35000);
  EXPECT_EQ(timed_out(), lines({"LATER"}));
  EXPECT_TRUE(engine.pending_labels.empty());
}

TEST_F(LabelTest, LabeledBatchSettlesAtItsEnd) {
  send_labeled(engine, make_irc_message("WHOIS", {"bob"}));
  // The opening BATCH links l1 and b1 both ways; the 311 inside the batch carries no label and
  // settles nothing.
  server({"@label=l1 BATCH +b1 labeled-response", "@batch=b1 :srv 311 ann bob b h * :Bob"});
  EXPECT_EQ(engine.pending_labels.at("l1").batch, "b1");
  EXPECT_EQ(engine.labeled_batches.at("b1"), "l1");
  server("BATCH -b1");
  EXPECT_TRUE(engine.pending_labels.empty());
  EXPECT_TRUE(engine.labeled_batches.empty());
}

TEST_F(LabelTest, TimedOutLabelForgetsItsBatch) {
  send_labeled(engine, make_irc_message("LIST", {}));
  server("@label=l1 BATCH +b1 labeled-response");
  drain();
  // 31000 is l1's deadline; timing out also drops b1 from labeled_batches, so the later BATCH -b1
  // finds no label to settle.
  at(31000);
  EXPECT_EQ(timed_out(), lines({"LIST"}));
  EXPECT_TRUE(engine.labeled_batches.empty());
  server("BATCH -b1");
  EXPECT_TRUE(engine.pending_labels.empty());
}

TEST_F(LabelTest, BatchLinksNeverGoStale) {
  send_labeled(engine, make_irc_message("A", {}));
  send_labeled(engine, make_irc_message("B", {}));
  // l1 moves from b1 to b2: b1 no longer points anywhere.
  server({"@label=l1 BATCH +b1 x", "@label=l1 BATCH +b2 x"});
  EXPECT_EQ(engine.labeled_batches, (std::map<std::string, std::string>{{"b2", "l1"}}));
  // l2 takes b2 over; settling l1 by a reply must not drop l2's link.
  server({"@label=l2 BATCH +b2 x", "@label=l1 :srv NOTICE ann :done"});
  EXPECT_EQ(engine.labeled_batches, (std::map<std::string, std::string>{{"b2", "l2"}}));
  server("BATCH -b2");
  EXPECT_TRUE(engine.pending_labels.empty());
  EXPECT_TRUE(engine.labeled_batches.empty());
}

TEST_F(LabelTest, LabelsSurviveADisconnect) {
  send_labeled(engine, make_irc_message("WHOIS", {"bob"}));
  handle_disconnected(engine);
  handle_connected(engine);
  // handle_connected armed a fresh keep-alive; clearing it again leaves at(31000) firing only the
  // label, whose deadline outlived the disconnect.
  engine.timers.clear();
  drain();
  at(31000);
  EXPECT_EQ(timed_out(), lines({"WHOIS"}));
}

}  // namespace
}  // namespace plovik::test
