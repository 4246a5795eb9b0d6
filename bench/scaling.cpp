// How the cost of one line grows with the size of the model. The same churn
// (JOIN, PART, KICK, QUIT, NICK, AWAY, PRIVMSG, +typing, NAMES, WHO) is fed
// through the whole engine, as a host would: ready-made lines into
// handle_bytes, then the event and outgoing queues drained. The model is built
// before timing starts, and each timed iteration leaves it as it found it (a
// JOIN is followed by the PART of the same person, and so on), so its size
// stays fixed.
//
// Sizes: 1, 100 and 1000 channels of 100 members; 10 channels of 10, 1000 and
// 10000 members; 10 channels of 100 with logs full at retention 100, 1000 and
// 5000 (PRIVMSG with and without msgid). Each benchmark reports `per_line`,
// the CPU time of one line.
//
// Also: a netsplit (QUITs of people spread over a client in 300 channels of
// 100 members plus one of 10000, 18000 people), and poll_timeout and tick with
// about 100000 armed typing timers.
//
// And the heap a member costs at ch10x10000.
//
// One kind: --benchmark_filter=churn/join_part ; one size: --benchmark_filter=ch1000x100
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "people.hpp"

namespace {

using bench_people::person;
using bench_people::source_of;

struct Shape {
  const char* name;
  int channels;
  int members;     // per channel
  int people;      // members are drawn from this many people
  std::uint64_t retention;
  bool full_logs;  // every channel's log filled to the retention
};

const Shape kShapes[] = {
    {"ch1x100", 1, 100, 100, 1000, false},
    {"ch100x100", 100, 100, 1000, 1000, false},
    {"ch1000x100", 1000, 100, 10000, 1000, false},
    {"ch10x10", 10, 10, 10, 1000, false},
    {"ch10x1000", 10, 1000, 1000, 1000, false},
    {"ch10x10000", 10, 10000, 10000, 1000, false},
    {"log100", 10, 100, 100, 100, true},
    {"log1000", 10, 100, 100, 1000, true},
    {"log5000", 10, 100, 100, 5000, true},
};

std::string channel(int c) { return "#c" + std::to_string(c); }
// Member j of channel c; distinct within a channel since people >= members.
int member_of(const Shape& s, int c, int j) { return (c * 37 + j) % s.people; }

// Drains both queues as a host does after every read.
void drain(plovik::Engine& engine) {
  while (plovik::poll_transmit(engine)) {
  }
  benchmark::DoNotOptimize(plovik::poll_events(engine));
}

void feed(plovik::Engine& engine, const std::string& bytes) {
  plovik::handle_bytes(engine, bytes);
  drain(engine);
}

// Server time in whole seconds, shared by runs of 5000 messages, as servers
// that cut times to seconds give them in busy channels and history replays.
std::string time_tag(std::uint64_t n) {
  const std::uint64_t second = n / 5000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "@time=2024-05-%02llu", static_cast<unsigned long long>(1 + (second / 86400) % 28));
  std::string out = buf;
  std::snprintf(buf, sizeof buf, "T%02llu:%02llu:%02llu.000Z", static_cast<unsigned long long>(second / 3600 % 24),
                static_cast<unsigned long long>(second / 60 % 60), static_cast<unsigned long long>(second % 60));
  return out + buf;
}

struct Client {
  plovik::Engine engine;
  std::uint64_t messages = 0;  // PRIVMSGs fed so far, for fresh ids and times

  explicit Client(std::uint64_t retention) : engine(make_engine(retention)) {}

  static plovik::Engine make_engine(std::uint64_t retention) {
    plovik::Config config;
    config.nick = "me";
    config.retention = retention;
    return plovik::engine_new(std::move(config));
  }

  // Without an id, a message is matched against the stored ones of its time.
  std::string privmsg(int c, int sender, bool with_id = true) {
    const std::uint64_t n = messages++;
    return time_tag(n) + (with_id ? ";msgid=m" + std::to_string(n) : "") + " " + source_of(sender) + " PRIVMSG " +
           channel(c) + " :message number " + std::to_string(n) + " about nothing in particular\r\n";
  }
};

void register_client(Client& client) {
  plovik::handle_connected(client.engine);
  feed(client.engine,
       ":srv 001 me :Welcome\r\n"
       ":srv 005 me CHANTYPES=# PREFIX=(ov)@+ CASEMAPPING=rfc1459 WHOX :are supported\r\n");
}

// One channel: our JOIN, NAMES of the given people in lines of 50, and 366.
void add_channel(Client& client, int c, const std::vector<int>& people) {
  std::string bytes = ":me!u@h JOIN " + channel(c) + "\r\n";
  std::string names;
  int in_line = 0;
  for (int p : people) {
    if (!names.empty()) names += ' ';
    if (p % 10 == 0) names += '@';
    names += person(p);
    if (++in_line == 50) {
      bytes += ":srv 353 me = " + channel(c) + " :" + names + "\r\n";
      names.clear();
      in_line = 0;
    }
  }
  if (!names.empty()) bytes += ":srv 353 me = " + channel(c) + " :" + names + "\r\n";
  bytes += ":srv 366 me " + channel(c) + " :End of /NAMES list.\r\n";
  feed(client.engine, bytes);
}

std::unique_ptr<Client> build(const Shape& s) {
  auto client = std::make_unique<Client>(s.retention);
  register_client(*client);
  std::vector<int> people;
  for (int c = 0; c < s.channels; ++c) {
    people.clear();
    for (int j = 0; j < s.members; ++j) people.push_back(member_of(s, c, j));
    add_channel(*client, c, people);
  }
  if (s.full_logs) {
    for (std::uint64_t i = 0; i < s.retention; ++i) {
      std::string bytes;
      for (int c = 0; c < s.channels; ++c) bytes += client->privmsg(c, member_of(s, c, static_cast<int>(i % 50)));
      feed(client->engine, bytes);
    }
  }
  return client;
}

// The model of the shape last asked for; built once for all kinds of a size.
Client& model_for(int shape) {
  static int built = -1;
  static std::unique_ptr<Client> client;
  if (built != shape) {
    client.reset();
    client = build(kShapes[shape]);
    built = shape;
  }
  return *client;
}

// Each kind gives the lines of one iteration; together they leave the model as
// it was. Person p1 is a member of #c0 in every shape; "guest" is in no channel.
using Lines = std::vector<std::string>;

Lines churn_lines(const std::string& kind, const Shape& s) {
  const std::string c0 = channel(0);
  const std::string m = person(member_of(s, 0, 1));
  const std::string from_m = source_of(member_of(s, 0, 1));
  if (kind == "join_part") return {":guest!u@h JOIN " + c0 + "\r\n", ":guest!u@h PART " + c0 + " :bye\r\n"};
  if (kind == "join_kick") {
    return {":guest!u@h JOIN " + c0 + "\r\n", from_m + " KICK " + c0 + " guest :out\r\n"};
  }
  if (kind == "join_quit") return {":guest!u@h JOIN " + c0 + "\r\n", ":guest!u@h QUIT :gone\r\n"};
  if (kind == "nick") return {from_m + " NICK " + m + "x\r\n", ":" + m + "x!u@h NICK " + m + "\r\n"};
  if (kind == "away") return {from_m + " AWAY :lunch\r\n", from_m + " AWAY\r\n"};
  if (kind == "typing") {
    return {"@+typing=active " + from_m + " TAGMSG " + c0 + "\r\n", "@+typing=done " + from_m + " TAGMSG " + c0 + "\r\n"};
  }
  if (kind == "names") return {":srv 353 me = " + c0 + " :@" + person(member_of(s, 0, 0)) + " " + m + "\r\n"};
  if (kind == "who") return {":srv 352 me " + c0 + " u h srv " + m + " H :0 Real Name\r\n"};
  return {};
}

void BM_Churn(benchmark::State& state, int shape, std::string kind) {
  Client& client = model_for(shape);
  const Shape& s = kShapes[shape];
  std::size_t lines_per_iteration = 0;
  if (kind.starts_with("privmsg")) {
    // A full log stays full: every message stored drops the oldest. Lines
    // (each with a fresh id and time) are made in untimed batches.
    lines_per_iteration = 1;
    std::vector<std::string> batch;
    std::size_t next = 0;
    for (auto _ : state) {
      if (next == batch.size()) {
        state.PauseTiming();
        batch.clear();
        for (int i = 0; i < 4096; ++i) batch.push_back(client.privmsg(0, member_of(s, 0, 2), kind == "privmsg"));
        next = 0;
        state.ResumeTiming();
      }
      feed(client.engine, batch[next++]);
    }
  } else {
    const Lines lines = churn_lines(kind, s);
    lines_per_iteration = lines.size();
    for (auto _ : state) {
      for (const std::string& line : lines) feed(client.engine, line);
    }
  }
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(lines_per_iteration),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.counters["members"] = static_cast<double>(s.channels) * s.members;
}

// ---- Netsplit -------------------------------------------------------------

// 300 channels of 100 members drawn from people 0..7999, plus #big with
// people 8000..17999: 18000 people in all.
constexpr int kSplitChannels = 300;
constexpr int kSplitPool = 8000;
constexpr int kBigMembers = 10000;

int split_member(int c, int j) { return (c * 53 + j) % kSplitPool; }

Client& split_client() {
  static std::unique_ptr<Client> client = [] {
    auto out = std::make_unique<Client>(1000);
    register_client(*out);
    std::vector<int> people;
    for (int c = 0; c < kSplitChannels; ++c) {
      people.clear();
      for (int j = 0; j < 100; ++j) people.push_back(split_member(c, j));
      add_channel(*out, c, people);
    }
    people.clear();
    for (int j = 0; j < kBigMembers; ++j) people.push_back(kSplitPool + j);
    add_channel(*out, kSplitChannels, people);
    return out;
  }();
  return *client;
}

// Half the quitting people come from the small channels, half from #big; the
// lines that bring them back are fed untimed.
void BM_Netsplit(benchmark::State& state) {
  const int quits = static_cast<int>(state.range(0));
  Client& client = split_client();
  std::string split;
  std::string rejoin;
  std::vector<std::vector<int>> channels_of(kSplitPool);
  for (int c = 0; c < kSplitChannels; ++c) {
    for (int j = 0; j < 100; ++j) channels_of[split_member(c, j)].push_back(c);
  }
  for (int q = 0; q < quits; ++q) {
    const int p = q % 2 ? kSplitPool + q * 3 % kBigMembers : q * 7 % kSplitPool;
    split += source_of(p) + " QUIT :*.net *.split\r\n";
    if (p >= kSplitPool) {
      rejoin += source_of(p) + " JOIN " + channel(kSplitChannels) + "\r\n";
    } else {
      for (int c : channels_of[p]) rejoin += source_of(p) + " JOIN " + channel(c) + "\r\n";
    }
  }
  for (auto _ : state) {
    feed(client.engine, split);
    state.PauseTiming();
    feed(client.engine, rejoin);
    state.ResumeTiming();
  }
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(quits),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_Netsplit)->Name("netsplit/quits")->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

// ---- Timers ---------------------------------------------------------------

// About 17 typing notices a millisecond in one held channel, from distinct
// people, for 6000 ms: 102000 armed timers, 17 due at every millisecond.
constexpr int kTypingPerMs = 17;
constexpr std::uint64_t kTypingWindowMs = plovik::kTypingExpiryMs;

std::string typing_line(std::uint64_t slot, int j) {
  return "@+typing=active :t" + std::to_string(slot % kTypingWindowMs * kTypingPerMs + j) + "!u@h TAGMSG #big\r\n";
}

struct TypingClient {
  Client client{1000};
  std::uint64_t now = 0;
};

TypingClient& typing_client() {
  static std::unique_ptr<TypingClient> tc = [] {
    auto out = std::make_unique<TypingClient>();
    register_client(out->client);
    feed(out->client.engine, ":me!u@h JOIN #big\r\n");
    for (std::uint64_t ms = 0; ms < kTypingWindowMs; ++ms) {
      plovik::tick(out->client.engine, ms, 0);
      std::string bytes;
      for (int j = 0; j < kTypingPerMs; ++j) bytes += typing_line(ms, j);
      feed(out->client.engine, bytes);
    }
    out->now = kTypingWindowMs - 1;
    return out;
  }();
  return *tc;
}

void BM_PollTimeout(benchmark::State& state) {
  TypingClient& tc = typing_client();
  for (auto _ : state) benchmark::DoNotOptimize(plovik::poll_timeout(tc.client.engine));
  state.counters["timers"] = static_cast<double>(tc.client.engine.timers.size());
}
BENCHMARK(BM_PollTimeout)->Name("timers/poll_timeout");

// A tick with nothing due.
void BM_TickIdle(benchmark::State& state) {
  TypingClient& tc = typing_client();
  for (auto _ : state) plovik::tick(tc.client.engine, tc.now, 0);
  state.counters["timers"] = static_cast<double>(tc.client.engine.timers.size());
}
BENCHMARK(BM_TickIdle)->Name("timers/tick_idle");

// One millisecond on: a tick fires the 17 timers due, and their senders type again.
void BM_TickTyping(benchmark::State& state) {
  TypingClient& tc = typing_client();
  for (auto _ : state) {
    const std::uint64_t now = ++tc.now;
    plovik::tick(tc.client.engine, now, 0);
    drain(tc.client.engine);
    std::string bytes;
    for (int j = 0; j < kTypingPerMs; ++j) bytes += typing_line(now, j);
    feed(tc.client.engine, bytes);
  }
  state.counters["timers"] = static_cast<double>(tc.client.engine.timers.size());
}
BENCHMARK(BM_TickTyping)->Name("timers/tick_and_retype");

// Heap held by what a step builds: malloc's in-use bytes, with the large
// blocks it maps on its own (big hash tables).
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The heap one member costs with everything it brings (its Person, its entry
// in the member map and in the index), over 10 channels of 10000 drawn from
// 10000 people (bench_idle_clients measures an idle registered client).
void BM_HeapPerMember(benchmark::State& state) {
  const Shape& s = kShapes[5];  // ch10x10000
  double per_member = 0;
  double per_person = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    std::unique_ptr<Client> client = build(s);
    const std::size_t after = heap_in_use();
    const double members = static_cast<double>(s.channels) * s.members;
    per_member = static_cast<double>(after - before) / members;
    per_person = static_cast<double>(after - before) / s.people;
  }
  state.counters["bytes_per_member"] = per_member;
  state.counters["bytes_per_person_with_10_memberships"] = per_person;
}
BENCHMARK(BM_HeapPerMember)->Name("memory/members_ch10x10000")->Unit(benchmark::kMillisecond)->Iterations(1);


const char* const kKinds[] = {"join_part", "join_kick", "join_quit",    "nick",  "away",
                              "privmsg",   "privmsg_noid", "typing", "names", "who"};

// Shapes outermost, so each model is built once for all kinds.
const bool kRegistered = [] {
  for (int shape = 0; shape < static_cast<int>(std::size(kShapes)); ++shape) {
    for (const char* kind : kKinds) {
      // PRIVMSG is about the logs, and the log shapes are about PRIVMSG.
      if (kShapes[shape].full_logs != std::string(kind).starts_with("privmsg")) continue;
      const std::string name = std::string("churn/") + kind + "/" + kShapes[shape].name;
      benchmark::RegisterBenchmark(name.c_str(), BM_Churn, shape, std::string(kind))->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
