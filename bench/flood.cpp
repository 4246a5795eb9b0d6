// Floods any one user (or a botnet) can send: private messages from N
// distinct senders, and N reactions on one message (N distinct nicks with one
// emoji, or one nick with N distinct emoji); and floods a server can send:
// N bots, N allowed commands, N metadata keys on one channel, N strangers
// told of by METADATA, AWAY or WHO, and N nicks reported online that we never
// watched. Each run reports the time per line, the heap the flood left held
// (malloc's in-use bytes after minus before, the engine still alive) per
// line, the time to write the model as JSON afterwards, and the lines the
// client sends on the next connection after its 001.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "interchange/model_writer.hpp"
#include "protocol/base64.hpp"

namespace {

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// One line per call of `line_for(i)`, fed in 16 KiB reads with both queues drained.
template <class LineFor>
void run_flood(benchmark::State& state, std::string_view setup, LineFor line_for) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) {
    bytes += line_for(i);
    bytes += "\r\n";
  }
  double held_bytes = 0;
  double model_ms = 0;
  double resent_lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    plovik::Config config;
    config.nick = "kite";
    auto engine = std::make_unique<plovik::Engine>(plovik::engine_new(config));
    plovik::handle_connected(*engine);
    plovik::handle_bytes(*engine, setup);
    while (plovik::poll_transmit(*engine)) {
    }
    plovik::poll_events(*engine);
    const std::size_t before = heap_in_use();
    state.ResumeTiming();

    constexpr std::size_t kRead = 16 * 1024;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kRead) {
      plovik::handle_bytes(*engine, std::string_view(bytes).substr(pos, kRead));
      while (plovik::poll_transmit(*engine)) {
      }
      benchmark::DoNotOptimize(plovik::poll_events(*engine).size());
    }

    state.PauseTiming();
    held_bytes = static_cast<double>(heap_in_use()) - static_cast<double>(before);
    const auto start = std::chrono::steady_clock::now();
    std::string json;
    plovik::write_model_json(engine->model, json);
    benchmark::DoNotOptimize(json.size());
    model_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    plovik::handle_disconnected(*engine);
    plovik::handle_connected(*engine);
    while (plovik::poll_transmit(*engine)) {
    }
    plovik::handle_bytes(*engine, ":srv 001 kite :Welcome\r\n");
    resent_lines = 0;
    while (plovik::poll_transmit(*engine)) ++resent_lines;
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["s_per_line"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["held_bytes_per_line"] = held_bytes / static_cast<double>(n);
  state.counters["held_mib"] = held_bytes / (1024.0 * 1024.0);
  state.counters["model_json_ms"] = model_ms;
  state.counters["resent_lines"] = resent_lines;
}

constexpr std::string_view kRegistered = ":srv 001 kite :Welcome\r\n";
constexpr std::string_view kChannelWithMessage =
    ":srv 001 kite :Welcome\r\n:kite!u@h JOIN #c\r\n@msgid=m1 :bob!u@h PRIVMSG #c :react to me\r\n";

void BM_PrivateSenders(benchmark::State& state) {
  run_flood(state, kRegistered, [](std::size_t i) {
    return "@msgid=x" + std::to_string(i) + " :s" + std::to_string(i) + "!u@h PRIVMSG kite :hello there";
  });
}
BENCHMARK(BM_PrivateSenders)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReactingNicks(benchmark::State& state) {
  run_flood(state, kChannelWithMessage, [](std::size_t i) {
    return "@+draft/react=+1;+reply=m1 :n" + std::to_string(i) + "!u@h TAGMSG #c";
  });
}
BENCHMARK(BM_ReactingNicks)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DistinctEmoji(benchmark::State& state) {
  run_flood(state, kChannelWithMessage, [](std::size_t i) {
    std::string emoji = std::to_string(i);
    emoji.resize(200, 'e');
    return "@+draft/react=" + emoji + ";+reply=m1 :mallory!u@h TAGMSG #c";
  });
}
BENCHMARK(BM_DistinctEmoji)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Bots(benchmark::State& state) {
  run_flood(state, kRegistered, [](std::size_t i) {
    const std::string info = R"({"nick":"bot)" + std::to_string(i) + R"(","commands":[{"name":"help"}]})";
    return "@ploviknet/bot-info=" + plovik::base64_encode(info) + " :srv TAGMSG kite";
  });
}
BENCHMARK(BM_Bots)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AllowedCommands(benchmark::State& state) {
  run_flood(state, kRegistered, [](std::size_t i) { return "CMDSLIST +cmd" + std::to_string(i); });
}
BENCHMARK(BM_AllowedCommands)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChannelMetadataKeys(benchmark::State& state) {
  run_flood(state, kChannelWithMessage,
            [](std::size_t i) { return "METADATA #c k" + std::to_string(i) + " * :some value"; });
}
BENCHMARK(BM_ChannelMetadataKeys)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MetadataStrangers(benchmark::State& state) {
  run_flood(state, kRegistered,
            [](std::size_t i) { return "METADATA x" + std::to_string(i) + " avatar * :https://example.org/a.png"; });
}
BENCHMARK(BM_MetadataStrangers)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AwayStrangers(benchmark::State& state) {
  run_flood(state, kRegistered, [](std::size_t i) { return ":a" + std::to_string(i) + "!u@h AWAY :gone fishing"; });
}
BENCHMARK(BM_AwayStrangers)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WhoStrangers(benchmark::State& state) {
  run_flood(state, kRegistered,
            [](std::size_t i) { return ":srv 352 kite * user host srv w" + std::to_string(i) + " H :0 Real Name"; });
}
BENCHMARK(BM_WhoStrangers)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ServerWatched(benchmark::State& state) {
  run_flood(state, kRegistered, [](std::size_t i) { return ":srv 730 kite :m" + std::to_string(i) + "!u@h"; });
}
BENCHMARK(BM_ServerWatched)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
