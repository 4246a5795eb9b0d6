// Heap allocations per received line on the paths that touch no new state:
// PING, typing notices in a held channel (renewed, and started then ended),
// and PRIVMSG into a log already full at its retention. Each line goes through handle_bytes, then both queues are
// drained the way the Python host drains them (the events written as JSON
// where they stand, then the queue cleared), so what is counted is the
// engine's own work. A PRIVMSG needs one block for the stored message.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "allocation_count.hpp"
#include "engine/engine.hpp"
#include "interchange/event_writer.hpp"

namespace {

constexpr std::uint64_t kRetention = 1000;

struct Client {
  plovik::Engine engine;
  std::string json;
  std::uint64_t messages = 0;

  Client() : engine(make()) {
    plovik::handle_connected(engine);
    feed(":irc.example.net 001 kite :Welcome\r\n"
         ":irc.example.net 005 kite CHANTYPES=# PREFIX=(ov)@+ CASEMAPPING=rfc1459 WHOX :are supported\r\n"
         ":kite!kite@host.example JOIN #lobby\r\n"
         ":irc.example.net 353 kite = #lobby :@alice bob carol dave erin\r\n"
         ":irc.example.net 366 kite #lobby :End of /NAMES list.\r\n");
    for (std::uint64_t i = 0; i < kRetention; ++i) feed(privmsg());
  }

  static plovik::Engine make() {
    plovik::Config config;
    config.nick = "kite";
    config.retention = kRetention;
    return plovik::engine_new(std::move(config));
  }

  std::string privmsg() {
    const std::uint64_t n = messages++;
    const std::uint64_t s = n / 1000;
    char time[40];
    std::snprintf(time, sizeof time, "2024-05-06T%02llu:%02llu:%02llu.%03lluZ",
                  static_cast<unsigned long long>(s / 3600 % 24), static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60), static_cast<unsigned long long>(n % 1000));
    return std::string("@time=") + time + ";msgid=Zq" + std::to_string(10000000 + n) +
           ";account=bob :bob!~bob@user/bob/host.example PRIVMSG #lobby :message number " + std::to_string(n) +
           " about nothing in particular\r\n";
  }

  void feed(const std::string& bytes) {
    plovik::handle_bytes(engine, bytes);
    while (plovik::poll_transmit(engine)) {
    }
    json.clear();
    plovik::write_event_list_json(engine.event_queue, json);
    engine.event_queue.clear();
  }
};

Client& client() {
  static Client c;
  return c;
}

void report(benchmark::State& state, std::size_t lines, std::size_t allocs) {
  state.counters["allocs_per_line"] = static_cast<double>(allocs) / static_cast<double>(lines);
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}

void run_lines(benchmark::State& state, const std::vector<std::string>& lines) {
  Client& c = client();
  for (int warm = 0; warm < 4; ++warm) {
    for (const std::string& line : lines) c.feed(line);
  }
  std::size_t fed = 0;
  const std::size_t before = allocations();
  for (auto _ : state) {
    for (const std::string& line : lines) c.feed(line);
    fed += lines.size();
  }
  report(state, fed, allocations() - before);
}

void BM_Ping(benchmark::State& state) { run_lines(state, {"PING :irc.example.net\r\n"}); }
BENCHMARK(BM_Ping)->Name("line_allocations/ping");

void BM_Typing(benchmark::State& state) {
  run_lines(state, {"@+typing=active :bob!~bob@user/bob/host.example TAGMSG #lobby\r\n",
                    "@+typing=done :bob!~bob@user/bob/host.example TAGMSG #lobby\r\n"});
}
BENCHMARK(BM_Typing)->Name("line_allocations/typing_active_done");

// The same person still typing: the timer moves, nothing else changes.
void BM_TypingRenewed(benchmark::State& state) {
  run_lines(state, {"@+typing=active :carol!~carol@user/carol/host.example TAGMSG #lobby\r\n"});
}
BENCHMARK(BM_TypingRenewed)->Name("line_allocations/typing_renewed");

// Every message stored drops the oldest; lines are made in untimed batches.
void BM_PrivmsgIntoFullLog(benchmark::State& state) {
  Client& c = client();
  std::vector<std::string> batch;
  std::size_t next = 0;
  std::size_t fed = 0;
  std::size_t allocs = 0;
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      batch.clear();
      for (int i = 0; i < 4096; ++i) batch.push_back(c.privmsg());
      next = 0;
      state.ResumeTiming();
    }
    const std::size_t before = allocations();
    c.feed(batch[next++]);
    allocs += allocations() - before;
    ++fed;
  }
  report(state, fed, allocs);
}
BENCHMARK(BM_PrivmsgIntoFullLog)->Name("line_allocations/privmsg_full_log");

}  // namespace
