// Departures and presence on a large client against a small one: another
// person's JOIN then PART, JOIN then QUIT, JOIN then KICK, and AWAY set then
// cleared, each pair leaving the model as it found it; and a netsplit of
// QUITs. The models are filled through the reducer with JOIN and NAMES lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "model/reducer.hpp"
#include "protocol/isupport.hpp"
#include "protocol/message.hpp"
#include "people.hpp"

namespace {

using namespace plovik;
using bench_people::person;
using bench_people::source_of;

struct Client {
  Model model = make_model("me", 1000);
  Isupport isupport;
  std::uint64_t clock = 1714979289000;

  void feed(const IrcMessage& m) {
    ReduceContext context{model, isupport, clock, false};
    benchmark::DoNotOptimize(reduce_message(context, m));
  }
  void feed(const std::string& line) { feed(*parse_irc_message(line)); }
};

// Our JOIN of the channel, then NAMES lines of 40 names for the given people.
void fill(Client& c, const std::string& channel, const std::vector<int>& people) {
  c.feed(":me!u@h JOIN " + channel);
  for (std::size_t i = 0; i < people.size(); i += 40) {
    std::string names = i == 0 ? "@me" : "";
    for (std::size_t j = i; j < people.size() && j < i + 40; ++j) {
      if (!names.empty()) names += ' ';
      names += person(people[j]);
    }
    c.feed(":srv 353 me = " + channel + " :" + names);
  }
}

// `channels` channels of `size` members drawn in turn from `population`
// people, plus optionally one channel holding the first `big` of them.
Client make_client(int channels, int size, int population, int big) {
  Client c;
  int next = 0;
  for (int ch = 0; ch < channels; ++ch) {
    std::vector<int> members;
    for (int j = 0; j < size; ++j) members.push_back(next++ % population);
    fill(c, "#c" + std::to_string(ch), members);
  }
  if (big > 0) {
    std::vector<int> members;
    for (int j = 0; j < big; ++j) members.push_back(j);
    fill(c, "#big", members);
  }
  return c;
}

Client& small_client() {
  static Client c = make_client(2, 30, 60, 0);
  return c;
}
Client& big_client() {
  static Client c = make_client(300, 100, 8000, 10000);
  return c;
}

// Two lines per iteration: the time per line is half the time shown.
void pair(benchmark::State& state, Client& c, const char* first, const char* second) {
  const IrcMessage a = *parse_irc_message(first);
  const IrcMessage b = *parse_irc_message(second);
  for (auto _ : state) {
    c.feed(a);
    c.feed(b);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);  // lines
}

constexpr const char* kJoin = ":newcomer!u@h JOIN #c1";
constexpr const char* kPart = ":newcomer!u@h PART #c1 :bye";
constexpr const char* kQuit = ":newcomer!u@h QUIT :bye";
constexpr const char* kKick = ":op!u@h KICK #c1 newcomer :out";
constexpr const char* kAway = ":p150!u@h AWAY :lunch";
constexpr const char* kBack = ":p150!u@h AWAY";

void BM_JoinPart_Small(benchmark::State& s) { pair(s, small_client(), kJoin, kPart); }
void BM_JoinPart_Big(benchmark::State& s) { pair(s, big_client(), kJoin, kPart); }
void BM_JoinQuit_Small(benchmark::State& s) { pair(s, small_client(), kJoin, kQuit); }
void BM_JoinQuit_Big(benchmark::State& s) { pair(s, big_client(), kJoin, kQuit); }
void BM_JoinKick_Small(benchmark::State& s) { pair(s, small_client(), kJoin, kKick); }
void BM_JoinKick_Big(benchmark::State& s) { pair(s, big_client(), kJoin, kKick); }
void BM_AwayBack_Small(benchmark::State& s) { pair(s, small_client(), ":p15!u@h AWAY :lunch", ":p15!u@h AWAY"); }
void BM_AwayBack_Big(benchmark::State& s) { pair(s, big_client(), kAway, kBack); }
BENCHMARK(BM_JoinPart_Small);
BENCHMARK(BM_JoinPart_Big);
BENCHMARK(BM_JoinQuit_Small);
BENCHMARK(BM_JoinQuit_Big);
BENCHMARK(BM_JoinKick_Small);
BENCHMARK(BM_JoinKick_Big);
BENCHMARK(BM_AwayBack_Small);
BENCHMARK(BM_AwayBack_Big);

// A netsplit: the given number of QUITs on a client in 300 channels with
// 18,000 people (each in one or two channels).
void BM_Netsplit(benchmark::State& state) {
  static const Client base = make_client(300, 100, 18000, 0);
  const int quits = static_cast<int>(state.range(0));
  std::vector<IrcMessage> lines;
  for (int i = 0; i < quits; ++i) lines.push_back(*parse_irc_message(source_of(i * 9) + " QUIT :*.net *.split"));
  for (auto _ : state) {
    state.PauseTiming();
    Client c = base;
    state.ResumeTiming();
    for (const IrcMessage& m : lines) c.feed(m);
    state.PauseTiming();
    c = Client{};  // freeing is not part of the measurement
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Netsplit)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
