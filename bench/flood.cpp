// Floods any one user (or a botnet) can send: private messages from N
// distinct senders, and N reactions on one message (N distinct nicks with one
// emoji, or one nick with N distinct emoji). Each run reports the time per
// line, the heap the flood left held (malloc's in-use bytes after minus
// before, the engine still alive) per line, and the time to write the model
// as JSON afterwards.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "interchange/model_writer.hpp"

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
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["s_per_line"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["held_bytes_per_line"] = held_bytes / static_cast<double>(n);
  state.counters["held_mib"] = held_bytes / (1024.0 * 1024.0);
  state.counters["model_json_ms"] = model_ms;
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

}  // namespace
