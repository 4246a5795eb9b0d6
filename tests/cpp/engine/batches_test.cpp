/*
 * Tests the engine's BATCH handling: lines tagged with an open batch are held and applied when it
 * closes, chathistory makes them historical, draft/multiline parts are folded, and a batch closed
 * inside another hands its lines up to that one. The bounds of 64 open batches and 1024 held lines
 * send lines that do not fit to the host at once as raw_line, and a disconnect hands over every
 * held line the same way. SlowBatches restates the rules without bounds, and a randomized test
 * runs the engine and SlowBatches side by side on the same scripts. A last test checks
 * fold_multiline alone.
 */
#include "engine/batches.hpp"
#include "engine/steps.hpp"

#include <array>
#include <map>
#include <random>
#include <set>

#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

class BatchTest : public EngineTest {
 protected:
  void SetUp() override {
    // Each test starts registered, in #c with bob present, and with setup's events and sent lines
    // drained.
    register_now();
    join("#c");
    server(":bob!b@h JOIN #c");
    drain();
  }
  // The channel's log in key order: text and historical flag.
  std::vector<std::pair<std::string, bool>> log(std::string_view channel = "#c") {
    std::vector<std::pair<std::string, bool>> out;
    // The log is a map, so this walks messages in key order.
    for (const auto& [key, m] : engine.model.channels.at(std::string(channel)).log.messages) {
      out.emplace_back(m.text(), m.historical);
    }
    return out;
  }
  using Log = std::vector<std::pair<std::string, bool>>;
};

TEST_F(BatchTest, ChatHistoryIsHeldUntilItClosesThenAppliedAsHistory) {
  server({"BATCH +a chathistory #c",
          "@batch=a;msgid=m1 :bob!b@h PRIVMSG #c :one",
          "@batch=a;msgid=m2 :bob!b@h PRIVMSG #c :two",
          "@batch=a;msgid=m1 :bob!b@h PRIVMSG #c :one again",
          "@batch=a :bob!b@h PART #c",
          "@batch=a :bob!b@h QUIT :gone"});
  EXPECT_TRUE(events().empty());
  // Five tagged lines arrive but four are held: the third repeats msgid m1 and is dropped.
  EXPECT_EQ(engine.open_batches.at("a").messages.size(), 4u);

  server("BATCH -a");
  // The two messages change the model; the replayed PART and QUIT come as raw_line and leave
  // membership alone.
  EXPECT_EQ(kinds(events()), lines({"model_changed", "model_changed", "raw_line", "raw_line"}));
  EXPECT_EQ(log(), (Log{{"one", true}, {"two", true}}));
  // Replayed departures are the past: bob is still here.
  EXPECT_TRUE(engine.model.channels.at("#c").members.contains("bob"));
  EXPECT_TRUE(engine.open_batches.empty());
}

TEST_F(BatchTest, OpeningAndClosingRules) {
  // None of these opens or closes a batch: no type, no parameter, an empty parameter, no + or -
  // sign, and a close of a batch never opened.
  server({"BATCH +a",  // no type: not opened
          "BATCH",
          "BATCH :",
          "BATCH a chathistory",
          "BATCH -never"});
  EXPECT_TRUE(engine.open_batches.empty());
  EXPECT_TRUE(events().empty());

  // Parameters after the type are kept; the second +a, with another type, is ignored.
  server({"BATCH +a chathistory #c x", "@batch=a :bob!b@h PRIVMSG #c :held", "BATCH +a netsplit"});
  const OpenBatch& a = engine.open_batches.at("a");
  EXPECT_EQ(a.type, "chathistory");  // a second opening leaves it alone
  EXPECT_EQ(a.params, lines({"#c", "x"}));
  EXPECT_EQ(a.parent, std::nullopt);
  EXPECT_EQ(a.messages.size(), 1u);

  // The empty reference is a reference; a batch tag without a value names none.
  server({"BATCH + netsplit", "@batch= :bob!b@h PRIVMSG #c :now", "@batch :bob!b@h PRIVMSG #c :now too"});
  EXPECT_TRUE(engine.open_batches.contains(""));
  EXPECT_EQ(change_names(events()), lines({"message_added", "message_added"}));
}

TEST_F(BatchTest, OtherTypesAreAppliedUnchangedAtTheClose) {
  // Unlike history, a netsplit QUIT really removes bob once the batch closes.
  server({"BATCH +n netsplit a b", "@batch=n :bob!b@h QUIT :split", "@batch=n :srv FOO x"});
  EXPECT_TRUE(events().empty());
  server("BATCH -n");
  EXPECT_EQ(kinds(events()), lines({"model_changed", "raw_line"}));
  EXPECT_FALSE(engine.model.channels.at("#c").members.contains("bob"));
}

TEST_F(BatchTest, LinesTheDispatcherTakesAreNeverHeld) {
  // PING, CMDSLIST and a typing TAGMSG are handled at once, batch tag or not, and none is held.
  server({"BATCH +a chathistory #c", "@batch=a PING :x", "@batch=a CMDSLIST :+privmsg",
          "@batch=a;+typing=active :bob!b@h TAGMSG #c"});
  EXPECT_EQ(sent(), lines({"PONG x"}));
  EXPECT_EQ(kinds(events()), lines({"allowed_commands_changed", "typing_changed"}));
  EXPECT_TRUE(engine.open_batches.at("a").messages.empty());
}

TEST_F(BatchTest, NestedBatchWaitsForItsParentAndKeepsItsHistory) {
  // The inner opening line carries batch=outer, which makes outer its parent.
  server({"BATCH +outer chathistory #c",
          "@batch=outer;msgid=o1 :bob!b@h PRIVMSG #c :outer",
          "@batch=outer BATCH +m draft/multiline #c",
          "@batch=m :bob!b@h PRIVMSG #c :hello",
          "@batch=m :bob!b@h PRIVMSG #c :world"});
  EXPECT_EQ(engine.open_batches.at("m").parent, "outer");
  // The inner opening line is not held by the outer batch.
  EXPECT_EQ(engine.open_batches.at("outer").messages.size(), 1u);

  // Closed inside an open batch, its parts take their turn after what the
  // outer batch already holds, to be folded when that one applies them.
  server("BATCH -m");
  EXPECT_TRUE(log().empty());
  // 1 held line plus the 2 unfolded parts makes 3; the log stays empty until outer closes.
  EXPECT_EQ(engine.open_batches.at("outer").messages.size(), 3u);
  server("BATCH -outer");
  // The parts are folded into one message, historical because its outer batch is chathistory.
  EXPECT_EQ(log(), (Log{{"outer", true}, {"hello\nworld", true}}));
}

TEST_F(BatchTest, HistoryInsideALabeledReplyIsAppliedAfterTheJoinBeforeIt) {
  const std::string me = engine.model.me.nick;
  // Our own JOIN and a history batch arrive inside a labeled reply; nothing applies until L
  // closes.
  server({"BATCH +L labeled-response", "@batch=L :" + me + "!u@h JOIN #new",
          "@batch=L BATCH +H chathistory #new", "@batch=H;msgid=h1 :bob!b@h PRIVMSG #new :old",
          "BATCH -H"});
  EXPECT_FALSE(engine.model.channels.contains("#new"));
  server("BATCH -L");
  EXPECT_EQ(log("#new"), (Log{{"old", true}}));
  // The history is applied after the JOIN creates the channel, and being historical it leaves
  // unread at 0.
  EXPECT_EQ(engine.model.channels.at("#new").unread, 0u);
}

TEST_F(BatchTest, LinesHandedToAFullParentReachTheHostAtOnce) {
  server({"BATCH +outer other", "@batch=outer BATCH +in chathistory #c"});
  // 1023 held lines; when in closes, "a" fills outer to 1024 and "b" finds it full.
  for (int i = 0; i < 1023; ++i) server("@batch=outer :bob!b@h PRIVMSG #c :x");
  server({"@batch=in;msgid=a :bob!b@h PRIVMSG #c :a", "@batch=in;msgid=b :bob!b@h PRIVMSG #c :b", "BATCH -in"});
  const OpenBatch& outer = engine.open_batches.at("outer");
  EXPECT_EQ(outer.messages.size(), 1024u);
  EXPECT_TRUE(outer.overflow);
  auto got = events();
  ASSERT_EQ(kinds(got), lines({"raw_line"}));
  EXPECT_EQ(as<Event::RawLine>(got[0]).message, *parse_irc_message("@batch=in;msgid=b :bob!b@h PRIVMSG #c :b"));
  server("BATCH -outer");
  // "a" is applied last and as history, since in is a chathistory batch.
  EXPECT_EQ(log().back(), (std::pair<std::string, bool>{"a", true}));
}

// A multiline message is held whole or not at all: parts that do not all fit
// in the outer batch reach the host as the server sent them, never folded.
TEST_F(BatchTest, MultilinePartsThatDoNotFitTheirParentComeAsSent) {
  server({"BATCH +outer chathistory #c", "@batch=outer BATCH +in draft/multiline #c"});
  // 1023 held lines leave room for one; the two parts would make 1025, so both come as sent.
  for (int i = 0; i < 1023; ++i) server("@batch=outer;msgid=o" + std::to_string(i) + " :bob!b@h PRIVMSG #c :x");
  server({"@batch=in;msgid=p1 :bob!b@h PRIVMSG #c :part one", "@batch=in;msgid=p2 :bob!b@h PRIVMSG #c :part two",
          "BATCH -in"});
  auto got = events();
  ASSERT_EQ(kinds(got), lines({"raw_line", "raw_line"}));
  EXPECT_EQ(as<Event::RawLine>(got[0]).message, *parse_irc_message("@batch=in;msgid=p1 :bob!b@h PRIVMSG #c :part one"));
  EXPECT_EQ(as<Event::RawLine>(got[1]).message, *parse_irc_message("@batch=in;msgid=p2 :bob!b@h PRIVMSG #c :part two"));
  EXPECT_TRUE(engine.open_batches.at("outer").overflow);
  server("BATCH -outer");
  // Only the 1023 plain lines are applied when outer closes.
  EXPECT_EQ(change_names(events()).size(), 1023u);
}

TEST_F(BatchTest, HistoryFollowsParentsOnlyThroughOpenBatches) {
  // Grandparent chat history makes the innermost batch historical.
  server({"BATCH +h chathistory #c", "@batch=h BATCH +mid netsplit", "@batch=mid BATCH +in other",
          "@batch=in :bob!b@h PRIVMSG #c :deep", "BATCH -in", "BATCH -mid"});
  EXPECT_TRUE(log().empty());
  server("BATCH -h");
  EXPECT_EQ(log(), (Log{{"deep", true}}));

  // Once the chat-history batch is gone, its children are no longer history.
  server({"BATCH +h2 chathistory #c", "@batch=h2 BATCH +mid2 netsplit", "BATCH -h2",
          "@batch=mid2 :bob!b@h PRIVMSG #c :late", "BATCH -mid2"});
  EXPECT_EQ(log().back(), (std::pair<std::string, bool>{"late", false}));

  // A cycle of parents ends.
  server({"@batch=q BATCH +p other", "@batch=r BATCH +q other", "@batch=q BATCH +r other",
          "@batch=p :bob!b@h PRIVMSG #c :cycle", "BATCH -p", "BATCH -q", "BATCH -r"});
  EXPECT_EQ(log().back(), (std::pair<std::string, bool>{"cycle", false}));
}

TEST_F(BatchTest, SixtyFifthBatchIsNotOpenedAndItsLinesComeAtOnce) {
  // 64 batches are open; the 65th is refused.
  for (int i = 0; i < 64; ++i) server("BATCH +b" + std::to_string(i) + " chathistory #c");
  server("BATCH +x chathistory #c");
  EXPECT_EQ(engine.open_batches.size(), 64u);
  EXPECT_FALSE(engine.open_batches.contains("x"));

  // A line naming the refused batch is applied at once and is not historical.
  server("@batch=x;msgid=now :bob!b@h PRIVMSG #c :now");
  EXPECT_EQ(change_names(events()), lines({"message_added"}));
  EXPECT_EQ(log(), (Log{{"now", false}}));
  server("BATCH -x");
  EXPECT_TRUE(events().empty());
}

// The texts of the raw_line events among these, in order.
std::vector<std::string> raw_texts(const std::vector<Event>& events) {
  // The text is the last parameter of each raw line.
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (const auto* raw = std::get_if<Event::RawLine>(&e.value)) out.push_back(raw->message.params.back());
  }
  return out;
}

// Decimal strings for from up to, but not including, to.
std::vector<std::string> numbers(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST_F(BatchTest, LinesPastTheLimitReachTheHostOnceAsTheyCome) {
  struct Case {
    const char* type;
    std::vector<std::string> raw_before_close;  // texts, in arrival order
    Log applied_at_close;
  };
  // The log expected when all 1024 held lines are applied, with and without the historical flag.
  Log history, plain;
  for (int i = 0; i < 1024; ++i) {
    history.emplace_back(std::to_string(i), true);
    plain.emplace_back(std::to_string(i), false);
  }
  const Case cases[] = {
      {"chathistory", numbers(1024, 1030), history},
      {"netsplit", numbers(1024, 1030), plain},
      // A multiline message cut at the limit would be stored as if whole: the
      // part that finds it full hands over every part, and nothing is folded.
      {"draft/multiline", numbers(0, 1030), {}},
  };
  for (const Case& c : cases) {
    // Cases share one test, so the engine and fixture setup are redone for each.
    reset(config_for("ann"));
    SetUp();
    server("BATCH +a " + std::string(c.type) + " #c");
    std::vector<Event> before_close;
    for (int i = 0; i < 1030; ++i) {
      server("@batch=a;msgid=m" + std::to_string(i) + " :bob!b@h PRIVMSG #c " + std::to_string(i));
      // A duplicate of a held line is dropped, full or not; past the limit
      // only the line's own id is new, so no duplicate is seen there.
      server("@batch=a;msgid=m0 :bob!b@h PRIVMSG #c dup");
      for (Event& e : events()) before_close.push_back(std::move(e));
    }
    // A line without msgid cannot be checked as a duplicate; it comes raw after the batch is full.
    server("@batch=a :bob!b@h PRIVMSG #c no-id");
    for (Event& e : events()) before_close.push_back(std::move(e));
    std::vector<std::string> want_raw = c.raw_before_close;
    want_raw.emplace_back("no-id");
    EXPECT_EQ(raw_texts(before_close), want_raw) << c.type;
    // The sizes match only if nothing but those raw lines was reported before the close.
    EXPECT_EQ(before_close.size(), want_raw.size()) << c.type;
    EXPECT_LE(engine.open_batches.at("a").messages.size(), 1024u) << c.type;

    server("BATCH -a");
    const auto at_close = events();
    // Every event at the close is a model change, one for each applied line.
    EXPECT_EQ(change_names(at_close).size(), c.applied_at_close.size()) << c.type;
    EXPECT_EQ(at_close.size(), c.applied_at_close.size()) << c.type;
    EXPECT_EQ(log(), c.applied_at_close) << c.type;
  }
}

TEST_F(BatchTest, DisconnectHandsOverEveryHeldLineInArrivalOrderUnapplied) {
  // Duplicates are dropped even from a batch full of lines that are then handed over.
  server({"BATCH +a chathistory #c", "@batch=a;msgid=m1 :bob!b@h PRIVMSG #c :1",
          "BATCH +b netsplit", "@batch=b :bob!b@h QUIT :2",
          "@batch=a;msgid=m1 :bob!b@h PRIVMSG #c :dropped as a duplicate",
          "@batch=a BATCH +in draft/multiline #c",
          "@batch=in :bob!b@h PRIVMSG #c :3", "@batch=in :bob!b@h PRIVMSG #c :4",
          "@batch=a;msgid=m5 :bob!b@h PRIVMSG #c :5",
          // Closed inside a, its parts move into a, as the server sent them.
          "BATCH -in",
          "@batch=b :bob!b@h PART #c :7"});
  EXPECT_TRUE(events().empty());
  handle_disconnected(engine);
  const auto got = events();
  // The held lines of a and b come merged in arrival order, the duplicate left out, and
  // reconnect_after comes last.
  ASSERT_EQ(kinds(got), lines({"raw_line", "raw_line", "raw_line", "raw_line", "raw_line", "raw_line", "reconnect_after"}));
  // Parts moved into a keep their form, including their batch=in tag.
  EXPECT_EQ(as<Event::RawLine>(got[2]).message, *parse_irc_message("@batch=in :bob!b@h PRIVMSG #c :3"));
  EXPECT_EQ(raw_texts(got), lines({"1", "2", "3", "4", "5", "7"}));
  EXPECT_TRUE(engine.open_batches.empty());
  // History handed over is not applied: a reconnect asks for it again.
  EXPECT_TRUE(log().empty());

  register_now();
  // After reconnecting, a is unknown, so its close does nothing.
  server({"BATCH -a", "@batch=a :srv FOO x"});
  // The close does nothing; a line naming the gone batch is applied at once.
  EXPECT_EQ(kinds(events()), lines({"raw_line"}));
  EXPECT_TRUE(log().empty());
}

TEST_F(BatchTest, LabeledBatchIsHeldAndSettlesItsLabelAtTheClose) {
  // The label stays pending while its batch is open and is settled only when the batch closes.
  enable({"labeled-response"});
  send_labeled(engine, make_irc_message("FOO", {"x"}));
  drain();
  server({"@label=l1 BATCH +r labeled-response", "@batch=r :srv FOO one", "@batch=r :srv FOO two"});
  EXPECT_TRUE(engine.pending_labels.contains("l1"));
  EXPECT_TRUE(events().empty());
  server("BATCH -r");
  EXPECT_TRUE(engine.pending_labels.empty());
  EXPECT_TRUE(engine.labeled_batches.empty());
  auto got = events();
  ASSERT_EQ(kinds(got), lines({"raw_line", "raw_line"}));
  // The lines inside the labeled batch reach the host as raw_line in the order sent.
  EXPECT_EQ(as<Event::RawLine>(got[1]).message, *parse_irc_message("@batch=r :srv FOO two"));
}

TEST_F(BatchTest, MultilineBatchBecomesOneMessageWithTheFirstPartsTags) {
  // A concat part joins without a line break, and the folded message keeps the first part's msgid.
  server({"BATCH +m draft/multiline #c", "@batch=m;msgid=first :bob!b@h PRIVMSG #c :hello",
          "@batch=m;msgid=second :bob!b@h PRIVMSG #c :world",
          "@batch=m;draft/multiline-concat :bob!b@h PRIVMSG #c :!", "BATCH -m"});
  EXPECT_EQ(change_names(events()), lines({"message_added"}));
  EXPECT_EQ(log(), (Log{{"hello\nworld!", false}}));
  EXPECT_NE(find_message_by_msgid(engine.model.channels.at("#c").log, "first"), nullptr);
}

// The batch rules in their plainest form, for lines under every bound: each
// open batch keeps what it will apply; a batch closed inside an open one
// hands that on to it (a multiline batch its folded messages), and the
// outermost applies it. `holder` says which open batch holds each line the
// server sent, so a disconnect hands over exactly the lines still held.
class SlowBatches {
 public:
  explicit SlowBatches(Engine& engine) : engine_(engine) {}

  // Takes one server line, as the engine's dispatcher would.
  void line(std::size_t index, const IrcMessage& message) {
    // A line whose batch tag names no open batch is applied at once as live.
    if (irc_message_command_is(message, "BATCH")) return batch(message);
    const auto reference = irc_message_tag(message, "batch");
    const auto it = reference ? open_.find(std::string(*reference)) : open_.end();
    if (it == open_.end()) return apply_to_model(engine_, message, false);
    if (const auto msgid = irc_message_tag(message, "msgid")) {
      // A repeated msgid within the same batch drops the line.
      if (!it->second.msgids.emplace(*msgid).second) return;
    }
    // Held lines start as live; whether they are history is decided when their batch closes.
    it->second.items.push_back({clone_irc_message(message), false});
    // holder_ is ordered by index, so held() lists lines in the order the server sent them.
    holder_[index] = it->first;
  }
  // The indexes of the lines still held, in the order the server sent them.
  std::vector<std::size_t> held() const {
    std::vector<std::size_t> out;
    for (const auto& [index, reference] : holder_) out.push_back(index);
    return out;
  }

 private:
  struct Batch {
    std::string type;
    std::optional<std::string> parent;
    std::vector<std::pair<IrcMessage, bool>> items;  // with the historical flag
    std::set<std::string> msgids;
  };

  void batch(const IrcMessage& message) {
    if (message.params.empty() || message.params[0].empty()) return;
    // The reference is the parameter without its leading + or -.
    const std::string reference = message.params[0].substr(1);
    if (message.params[0][0] == '+') {
      // An opening without a type, or for a reference already open, is ignored.
      if (message.params.size() < 2 || open_.contains(reference)) return;
      Batch b{message.params[1], std::nullopt, {}, {}};
      // The parent is recorded even if no such batch is open; it is only looked up at the close.
      if (const auto parent = irc_message_tag(message, "batch")) b.parent = std::string(*parent);
      open_.emplace(reference, std::move(b));
    } else if (message.params[0][0] == '-') {
      close(reference);
    }
  }

  bool historical(const Batch& batch) const {
    if (batch.type == "chathistory") return true;
    std::optional<std::string> parent = batch.parent;
    // Walks open parents only; the step limit of open_.size() ends the walk on a cycle.
    for (std::size_t steps = 0; parent && steps < open_.size(); ++steps) {
      const auto it = open_.find(*parent);
      if (it == open_.end()) return false;
      if (it->second.type == "chathistory") return true;
      parent = it->second.parent;
    }
    return false;
  }

  void close(const std::string& reference) {
    // Removed before the parent lookup, so a batch naming itself as parent is treated as having
    // none.
    auto node = open_.extract(reference);
    if (node.empty()) return;
    Batch& b = node.mapped();
    const bool history = historical(b);
    std::vector<std::pair<IrcMessage, bool>> out;
    if (b.type == "draft/multiline") {
      std::vector<IrcMessage> parts;
      for (auto& [message, flag] : b.items) parts.push_back(std::move(message));
      // All folded messages take the batch's history flag; each part's own flag is dropped.
      for (IrcMessage& folded : fold_multiline(std::move(parts))) out.emplace_back(std::move(folded), history);
    } else {
      // A line handed up from a closed child keeps its history flag.
      for (auto& [message, flag] : b.items) out.emplace_back(std::move(message), history || flag);
    }
    const auto parent = b.parent ? open_.find(*b.parent) : open_.end();
    // Lines moving to an open parent stay held, now by that parent.
    for (auto& [index, holder] : holder_) {
      if (holder == reference && parent != open_.end()) holder = parent->first;
    }
    // Only lines still naming the closed batch are left here; those are applied now and no longer
    // held.
    std::erase_if(holder_, [&](const auto& entry) { return entry.second == reference; });
    if (parent != open_.end()) {
      for (auto& item : out) parent->second.items.push_back(std::move(item));
      return;
    }
    for (const auto& [message, flag] : out) apply_to_model(engine_, message, flag);
  }

  Engine& engine_;
  std::map<std::string, Batch> open_;
  std::map<std::size_t, std::string> holder_;
};

// Random scripts of nested batches of every kind, with repeated msgids,
// concat parts, several targets and lines of no batch.
std::vector<std::string> random_batch_script(std::mt19937& random) {
  // A uniform draw from 0 to n - 1.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::array<std::string_view, 4> refs{"a", "b", "c", "d"};
  // Multiline appears twice so it is drawn twice as often.
  const std::array<std::string_view, 4> types{"chathistory", "draft/multiline", "draft/multiline", "netsplit"};
  std::vector<std::string> script;
  const std::size_t length = 1 + pick(40);
  for (std::size_t i = 0; i < length; ++i) {
    std::string tags;
    // Two in ten lines open a batch, two in ten close one, and the rest are messages.
    const std::size_t kind = pick(10);
    if (kind < 2) {
      // Two in three openings name a parent, which may be unopened or the new batch itself.
      if (pick(3) != 0) tags = "batch=" + std::string(refs[pick(refs.size())]);
      script.push_back((tags.empty() ? "" : "@" + tags + " ") + "BATCH +" + std::string(refs[pick(refs.size())]) +
                       " " + std::string(types[pick(types.size())]) + " #c");
      continue;
    }
    if (kind < 4) {
      script.push_back("BATCH -" + std::string(refs[pick(refs.size())]));
      continue;
    }
    if (pick(6) != 0) tags = "batch=" + std::string(refs[pick(refs.size())]);
    if (pick(2) == 0) tags += (tags.empty() ? "" : ";") + std::string("msgid=m") + std::to_string(pick(8));
    if (pick(4) == 0) tags += (tags.empty() ? "" : ";") + std::string("draft/multiline-concat");
    const std::string prefix = (tags.empty() ? "" : "@" + tags + " ") + (pick(2) == 0 ? ":bob!b@h " : ":carl!c@h ");
    const std::string text = " :t" + std::to_string(i);
    switch (pick(5)) {
      case 0: script.push_back(prefix + "NOTICE #c" + text); break;
      // Lines to #d and to ann check that other targets are held and folded the same way.
      case 1: script.push_back(prefix + (pick(2) == 0 ? "PRIVMSG #d" : "PRIVMSG ann") + text); break;
      case 2: script.push_back(prefix + (pick(2) == 0 ? "PART #c" : "JOIN #c")); break;
      default: script.push_back(prefix + "PRIVMSG #c" + text); break;
    }
  }
  return script;
}

TEST_F(BatchTest, NestedBatchesMatchThePlainRulesOnRandomScripts) {
  // The fixed seed makes every run draw the same 400 scripts.
  std::mt19937 random(20261217);
  for (int round = 0; round < 400; ++round) {
    const std::vector<std::string> script = random_batch_script(random);
    std::string shown;
    for (const std::string& l : script) shown += "\n  " + l;

    reset(config_for("ann"));
    SetUp();
    for (const std::string& l : script) server(l);
    const std::vector<Event> got = events();
    // The disconnect shows what the engine still held when the script ended.
    handle_disconnected(engine);
    const std::vector<Event> handed_over = events();

    reset(config_for("ann"));
    SetUp();
    SlowBatches slow(engine);
    std::vector<IrcMessage> parsed;
    for (const std::string& l : script) parsed.push_back(*parse_irc_message(l));
    for (std::size_t i = 0; i < parsed.size(); ++i) slow.line(i, parsed[i]);
    // The engine and the plain rules must report exactly the same events for the script.
    ASSERT_EQ(got, events()) << shown;

    // What is still held when the link drops comes as the server sent it, in
    // the order it came.
    std::vector<Event> want;
    for (std::size_t index : slow.held()) want.push_back(Event{Event::RawLine{clone_irc_message(parsed[index])}});
    ASSERT_FALSE(handed_over.empty());
    // The last handed-over event is reconnect_after, so it is left out of the comparison.
    EXPECT_EQ(std::vector<Event>(handed_over.begin(), handed_over.end() - 1), want) << shown;
  }
}

struct FoldCase {
  const char* name;
  std::vector<std::string_view> in;
  std::vector<std::string_view> want;
};

TEST(FoldMultiline, JoinsConsecutivePartsOfOneCommandAndTarget) {
  const FoldCase cases[] = {
      {"line breaks and concat, with or without value",
       {"@t=1 PRIVMSG #c :a b", "@t=2 PRIVMSG #c :c", "@draft/multiline-concat PRIVMSG #c :d",
        "@draft/multiline-concat=x PRIVMSG #c :e"},
       {"@t=1 PRIVMSG #c :a b\ncde"}},
      {"command word compares ignoring case",
       {"privmsg #c a", "PRIVMSG #c b"},
       {"privmsg #c a\nb"}},
      {"another command starts a new message",
       {"PRIVMSG #c a", "NOTICE #c b", "PRIVMSG #c c"},
       {"PRIVMSG #c a", "NOTICE #c b", "PRIVMSG #c c"}},
      {"another target starts a new message that later parts join",
       {"PRIVMSG #c a", "PRIVMSG #C b", "PRIVMSG #C c"},
       {"PRIVMSG #c a", "PRIVMSG #C b\nc"}},
      {"other lines pass and break the run",
       {"PRIVMSG #c a", "TAGMSG #c", "PRIVMSG #c b"},
       {"PRIVMSG #c a", "TAGMSG #c", "PRIVMSG #c b"}},
      {"a part without text adds only the separator",
       {"PRIVMSG #c a", "PRIVMSG #c"},
       {"PRIVMSG #c a\n"}},
      {"a first part without text takes the next part's text",
       {"PRIVMSG #c", "PRIVMSG #c world", "PRIVMSG #c again"},
       {"PRIVMSG #c world\nagain"}},
      {"parts without parameters",
       {"PRIVMSG", "PRIVMSG", "PRIVMSG #c a", "PRIVMSG #c b"},
       {"PRIVMSG", "PRIVMSG #c a\nb"}},
  };
  for (const auto& c : cases) {
    std::vector<IrcMessage> in;
    for (std::string_view line : c.in) in.push_back(*parse_irc_message(line));
    std::vector<std::string> got;
    // Folded messages are formatted back to text to be compared with the expected lines.
    for (const IrcMessage& m : fold_multiline(std::move(in))) got.push_back(format_irc_message(m));
    EXPECT_EQ(got, std::vector<std::string>(c.want.begin(), c.want.end())) << c.name;
  }
}

}  // namespace
}  // namespace plovik::test
