/*
 * Tests the watch list behind MONITOR. Host commands go through execute_command, which sends
 * MONITOR lines with the nicks as given and keys watched_nicks by the folded nick, keeping the
 * first spelling seen; 730 and 731 replies raise presence_changed events and update online_nicks,
 * which holds folded nicks. The server's MONITOR token sets how many nicks share a line, and a
 * line also closes before it passes 512 bytes. A disconnect empties only the online set, and the
 * next 001 sends the whole watch list again.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/command_executor.hpp"
#include "engine/monitor.hpp"
#include "engine/engine_fixture.hpp"

namespace plovik::test {
namespace {

class MonitorTest : public EngineTest {
 protected:
  // The command must return no error.
  void watch(std::vector<std::string> nicks) {
    ASSERT_EQ(execute_command(engine, Command{Command::WatchNicks{std::move(nicks)}}), std::nullopt);
  }
  void unwatch(std::vector<std::string> nicks) {
    ASSERT_EQ(execute_command(engine, Command{Command::UnwatchNicks{std::move(nicks)}}), std::nullopt);
  }
  // One folded=spelling entry per watched nick, in the map's iteration order.
  std::vector<std::string> watched() {
    std::vector<std::string> out;
    for (const auto& [folded, spelling] : engine.watched_nicks) out.push_back(folded + "=" + spelling);
    return out;
  }
  std::vector<std::string> online() { return {engine.online_nicks.begin(), engine.online_nicks.end()}; }
};

// Numbering from 100 keeps every suffix at three digits, so all nicks of one stem have the same
// length.
std::vector<std::string> numbered(std::size_t count, std::string_view stem) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(stem) + std::to_string(100 + i));
  return out;
}

// The number of nicks on each MONITOR line.
std::vector<std::size_t> group_sizes(const std::vector<std::string>& lines) {
  std::vector<std::size_t> out;
  for (const std::string& line : lines) {
    // Each line plus its CR LF must fit in 512 bytes; the count is commas plus one.
    EXPECT_LE(line.size() + 2, 512u) << line;
    out.push_back(std::count(line.begin(), line.end(), ',') + 1);
  }
  return out;
}

TEST_F(MonitorTest, WatchSendsTheNicksAsGivenAndKeysThemFolded) {
  // "Xy[1]" and "XY{1}" fold to the same key xy{1}; the line still carries all three as given, and
  // the first spelling is the one kept.
  watch({"Xy[1]", "zz", "XY{1}"});
  EXPECT_EQ(sent(), lines({"MONITOR + Xy[1],zz,XY{1}"}));
  EXPECT_EQ(watched(), lines({"xy{1}=Xy[1]", "zz=zz"}));
  EXPECT_TRUE(events().empty());
  // An empty list sends nothing.
  watch({});
  EXPECT_TRUE(sent().empty());
}

TEST_F(MonitorTest, GroupsCloseAtTheServersCountAndWithinTheLineLimit) {
  struct Case {
    const char* name;
    std::optional<const char*> token;  // the MONITOR ISUPPORT token, if any
    std::vector<std::string> nicks;
    std::vector<std::size_t> groups;
  };
  // "MONITOR + " is 10 bytes, so 250, a comma and 249 make 510, and CR LF brings it to exactly
  // 512; a trailing space forces a leading ":" on the last parameter, giving 513, so that pair
  // splits.
  const Case cases[] = {
      {"default of 100", std::nullopt, numbered(250, "n"), {100, 100, 50}},
      {"one per line", "MONITOR=1", numbered(2, "n"), {1, 1}},
      {"zero counts as one", "MONITOR=0", numbered(3, "n"), {1, 1, 1}},
      {"no value: the default", "MONITOR", numbered(101, "n"), {100, 1}},
      // "MONITOR + " and 50 nicks of 9 bytes with their commas make 509 bytes.
      {"by bytes", "MONITOR=100", numbered(120, "abcdef"), {50, 50, 20}},
      {"exactly 512 bytes fit", std::nullopt, {std::string(250, 'a'), std::string(249, 'b')}, {2}},
      {"the colon a space needs counts", std::nullopt, {std::string(249, 'a') + " ", std::string(249, 'b')}, {1, 1}},
  };
  for (const Case& c : cases) {
    reset(config_for("ann"));
    // The 005 token, when present, sets the group size for the watch that follows.
    if (c.token) server(std::string(":srv 005 ann ") + *c.token + " :are supported");
    drain();
    watch(c.nicks);
    EXPECT_EQ(group_sizes(sent()), c.groups) << c.name;
  }
}

TEST_F(MonitorTest, UnwatchForgetsBothSetsQuietlyAndAlwaysSends) {
  watch({"Bob", "cat"});
  server(":srv 730 ann :Bob!u@h,cat");
  drain();
  // "BOB" removes the Bob entry through its folded key; "never" was not watched but is sent all
  // the same, and the line keeps the host's spelling.
  unwatch({"BOB", "never"});
  EXPECT_EQ(sent(), lines({"MONITOR - BOB,never"}));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(watched(), lines({"cat=cat"}));
  EXPECT_EQ(online(), lines({"cat"}));
}

TEST_F(MonitorTest, RepliesReportEveryNickAsWritten) {
  register_now();
  for (int round = 0; round < 2; ++round) {
    // The empty entry between the commas is skipped and the !u@h part is cut off; the repeat round
    // reports both nicks again, not only changes.
    server(":srv 730 ann :A!u@h,,B");
    EXPECT_EQ(events(), (std::vector<Event>{Event{Event::PresenceChanged{"A", true}},
                                            Event{Event::PresenceChanged{"B", true}}}));
  }
  // Nicks the server reports online join the watch list under their folded key though the host
  // never asked for them.
  EXPECT_EQ(watched(), lines({"a=A", "b=B"}));
  EXPECT_EQ(online(), lines({"a", "b"}));

  server(":srv 731 ann :a");
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::PresenceChanged{"a", false}}}));
  EXPECT_EQ(online(), lines({"b"}));
  EXPECT_EQ(watched(), lines({"a=A", "b=B"}));

  // A 731 with no list and a 730 with an empty one produce nothing.
  server(":srv 731 ann");
  server(":srv 730 ann :");
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(sent().empty());

  // Only 730 and 731 are presence; the other MONITOR numerics are ordinary lines.
  server(":srv 734 ann 100 a,b :Monitor list is full");
  EXPECT_EQ(kinds(events()), lines({"raw_line"}));
}

TEST_F(MonitorTest, WelcomeWatchesAgainWithTheSpellingFirstGiven) {
  watch({"Xy[1]", "bob"});
  // Carol joins the list through this reply; the 600-byte nick cannot fit a 512-byte MONITOR line.
  server(":srv 730 ann :Carol!c@h," + std::string(600, 'z'));  // the server's own additions too
  connect();
  // The MONITOR=2 from this connection still sets the group size after the reconnect below.
  server(":srv 005 ann CASEMAPPING=ascii MONITOR=2 :are supported");
  drain();
  handle_disconnected(engine);
  connect();
  server(":srv 001 ann :Welcome");
  // Folded order; a nick too long for any line is left out.
  EXPECT_EQ(sent(), lines({"MONITOR + bob,Carol", "MONITOR + Xy[1]"}));
}

// One 730 line naming the nicks.
std::string online_line(const std::vector<std::string>& nicks) {
  // Leaves a trailing comma, an empty last entry that replies skip.
  std::string line = ":srv 730 ann :";
  for (const std::string& nick : nicks) line += nick + "!u@h,";
  return line;
}

TEST_F(MonitorTest, ServerAdditionsStopAtTheWatchLimitButTheHostsNicksStay) {
  struct Case {
    const char* name;
    std::optional<const char*> token;
    std::size_t host;    // nicks the host watches first
    std::size_t server;  // other nicks the server then reports online
    std::size_t want;    // the watch list's size after
  };
  // Server-reported nicks join only while the list is below its limit: the MONITOR value capped by
  // kMaxWatchedNicks, with 0 or no token giving kMaxWatchedNicks. Host nicks count toward it but
  // are never refused: MONITOR=3 with one host nick takes 2 of the 4 server nicks, making 3; five
  // host nicks leave no room, so the list stays at 5.
  const Case cases[] = {
      {"no token: the fixed bound", std::nullopt, 0, kMaxWatchedNicks + 5, kMaxWatchedNicks},
      {"the server's limit", "MONITOR=3", 1, 4, 3},
      {"the host may go past it", "MONITOR=3", 5, 2, 5},
      {"a limit above the bound", "MONITOR=100000", 0, kMaxWatchedNicks + 5, kMaxWatchedNicks},
      {"zero gives the bound", "MONITOR=0", 0, kMaxWatchedNicks + 5, kMaxWatchedNicks},
  };
  for (const Case& c : cases) {
    reset(config_for("ann"));
    register_now();
    if (c.token) server(std::string(":srv 005 ann ") + *c.token + " :are supported");
    const std::vector<std::string> host = numbered(c.host, "h");
    if (!host.empty()) watch(host);
    drain();
    const std::vector<std::string> others = numbered(c.server, "s");
    // At most 50 nicks per reply line.
    for (std::size_t i = 0; i < others.size(); i += 50) {
      const auto end = others.begin() + std::min(others.size(), i + 50);
      server(online_line({others.begin() + i, end}));
    }
    // Every nick is still reported, kept or not.
    EXPECT_EQ(events().size(), c.server) << c.name;
    EXPECT_EQ(engine.watched_nicks.size(), c.want) << c.name;
    // The online set stays no larger than the watch list in every case here.
    EXPECT_LE(engine.online_nicks.size(), c.want) << c.name;
    // A nick the host watches is reported online whatever the list holds.
    if (!host.empty()) {
      server(online_line({host[0]}));
      EXPECT_TRUE(engine.online_nicks.contains(host[0])) << c.name;
    }
    // The host can still watch more; the list sent again is what is kept.
    watch({"late"});
    EXPECT_EQ(engine.watched_nicks.size(), c.want + 1) << c.name;
    drain();
    handle_disconnected(engine);
    connect();
    server(":srv 001 ann :Welcome");
    std::size_t resent = 0;
    for (std::size_t n : group_sizes(sent())) resent += n;
    // What is sent again after 001 is exactly the kept list plus the nick watched afterwards.
    EXPECT_EQ(resent, c.want + 1) << c.name;
  }
}

TEST_F(MonitorTest, DisconnectEmptiesTheOnlineSetOnly) {
  register_now();
  watch({"bob"});
  server(":srv 730 ann :bob");
  drain();
  // Only reconnect_after comes out: the online set is emptied without any presence_changed events.
  handle_disconnected(engine);
  EXPECT_EQ(kinds(events()), lines({"reconnect_after"}));
  EXPECT_TRUE(engine.online_nicks.empty());
  EXPECT_EQ(watched(), lines({"bob=bob"}));
}

}  // namespace
}  // namespace plovik::test
