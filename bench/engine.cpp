// A realistic server burst through the whole incoming road: registration, 50
// joined channels with 2000 names each, then 200000 tagged PRIVMSGs, read in
// 16 KiB pieces, with both queues drained after every read.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <string_view>

#include "engine/engine.hpp"

namespace {

// Holds the burst as one CRLF-joined string; lines counts the lines appended, which feeds the
// lines_per_s rate.
struct Burst {
  std::string bytes;
  std::size_t lines = 0;
};

const Burst& burst() {
  // Built once, on the first call, and shared by every iteration; BM_ServerBurst calls burst()
  // before its timed loop, so building it is never measured.
  static const Burst b = [] {
    Burst out;
    auto line = [&](std::string_view text) {
      out.bytes.append(text);
      out.bytes.append("\r\n");
      ++out.lines;
    };
    line(":irc.example.net 001 kite :Welcome to the network, kite");
    line(":irc.example.net 005 kite CHANTYPES=# PREFIX=(ov)@+ CASEMAPPING=rfc1459 WHOX MONITOR=100 :are supported");
    for (int c = 0; c < 50; ++c) {
      const std::string channel = "#room" + std::to_string(c);
      line(":kite!kite@host.example JOIN " + channel);
      std::string names;
      for (int m = 0; m < 2000; ++m) {
        if (!names.empty()) names += ' ';
        // Every tenth member (m = 0, 10, 20, ...) is listed with the @ prefix.
        if (m % 10 == 0) names += '@';
        names += "member";
        names += std::to_string(m);
        // Flushes a 353 line after every 25 names: m = 24, 49, ..., 1999 gives 80 lines per
        // channel, and names is empty again when the 366 follows.
        if (m % 25 == 24) {
          line(":irc.example.net 353 kite = " + channel + " :" + names);
          names.clear();
        }
      }
      line(":irc.example.net 366 kite " + channel + " :End of /NAMES list.");
    }
    for (int i = 0; i < 200000; ++i) {
      const int c = i % 50;
      const int m = (i * 7) % 2000;
      // 1000 + i % 1000 always has four digits, so dropping the first gives zero-padded
      // milliseconds, e.g. i = 7 gives "1007" and then ".007".
      const std::string ms = std::to_string(1000 + i % 1000);
      line("@time=2024-05-06T07:08:09." + ms.substr(1) + "Z;msgid=m" + std::to_string(i) +
           ";account=member" + std::to_string(m) + " :member" + std::to_string(m) + "!u" + std::to_string(m) +
           "@user/host.example PRIVMSG #room" + std::to_string(c) +
           " :did anyone try the new build on the staging box yet? number " + std::to_string(i));
    }
    return out;
  }();
  return b;
}

void BM_ServerBurst(benchmark::State& state) {
  const Burst& b = burst();
  constexpr std::size_t kRead = 16 * 1024;
  std::size_t events = 0;
  for (auto _ : state) {
    plovik::Config config;
    config.nick = "kite";
    plovik::Engine engine = plovik::engine_new(config);
    plovik::handle_connected(engine);
    // Reads are cut at fixed offsets, not at line ends, so lines straddle reads; the last piece is
    // shorter.
    for (std::size_t pos = 0; pos < b.bytes.size(); pos += kRead) {
      plovik::handle_bytes(engine, std::string_view(b.bytes).substr(pos, kRead));
      while (plovik::poll_transmit(engine)) {
      }
      events += plovik::poll_events(engine).size();
    }
    benchmark::DoNotOptimize(engine.model.next_seq);
  }
  // Read after the loop: ru_maxrss is the process's peak over all iterations and burst building,
  // taken as KiB, hence the division by 1024 for MiB.
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(b.lines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // Averaged per iteration, since events accumulates across all of them.
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["burst_mib"] = static_cast<double>(b.bytes.size()) / (1024.0 * 1024.0);
}
// Three fixed iterations; each one builds a fresh engine and runs the whole burst.
BENCHMARK(BM_ServerBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
