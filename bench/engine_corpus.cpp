// The whole incoming road on the shared network corpus (bench/corpus.py): 24
// channels, 3,000 people, churn, NAMES and WHO replies, mostly tagged PRIVMSG.
// After registering (001, 005), the corpus is read in 16 KiB pieces with both
// queues drained after every read; a second case also writes each event's
// JSON, which is what the Python host receives.
//
// The corpus comes from $PLOVIK_CORPUS when set; otherwise the generator is
// run with `python3` (its default seed and size, reusing the file it wrote
// before) and that file is read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "allocation_count.hpp"
#include "engine/engine.hpp"
#include "interchange/event_writer.hpp"

namespace {

// Must match REGISTRATION_LINES in bench/corpus.py.
constexpr int kRegistrationLines = 2;
constexpr std::size_t kRead = 16 * 1024;

struct Corpus {
  std::string registration;
  std::string body;
  std::size_t lines = 0;
};

std::string corpus_path() {
  if (const char* path = std::getenv("PLOVIK_CORPUS"); path && *path) return path;
  std::string script = __FILE__;
  script = script.substr(0, script.find_last_of('/') + 1) + "corpus.py";
  const std::string command = "python3 '" + script + "' --if-missing";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    const std::string path = corpus_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t cut = 0;
    for (int i = 0; i < kRegistrationLines; ++i) cut = data.find("\r\n", cut) + 2;
    Corpus out;
    out.registration = data.substr(0, cut);
    out.body = data.substr(cut);
    for (std::size_t pos = 0; (pos = out.body.find("\r\n", pos)) != std::string::npos; pos += 2) ++out.lines;
    return out;
  }();
  return c;
}

plovik::Engine registered() {
  plovik::Config config;
  config.nick = "kite";
  plovik::Engine engine = plovik::engine_new(config);
  plovik::handle_connected(engine);
  plovik::handle_bytes(engine, corpus().registration);
  while (plovik::poll_transmit(engine)) {
  }
  plovik::poll_events(engine);
  return engine;
}

void run(benchmark::State& state, bool write_json) {
  const Corpus& c = corpus();
  std::size_t events = 0;
  std::size_t allocs = 0;
  std::size_t json_bytes = 0;
  std::string json;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<plovik::Engine> held(registered());
    plovik::Engine& engine = *held;
    state.ResumeTiming();
    const std::size_t before = allocations();
    for (std::size_t pos = 0; pos < c.body.size(); pos += kRead) {
      plovik::handle_bytes(engine, std::string_view(c.body).substr(pos, kRead));
      while (plovik::poll_transmit(engine)) {
      }
      auto polled = plovik::poll_events(engine);
      events += polled.size();
      if (write_json) {
        json.clear();
        plovik::write_event_list_json(polled, json);
        json_bytes += json.size();
      }
    }
    allocs += allocations() - before;
    state.PauseTiming();
    benchmark::DoNotOptimize(engine.model.next_seq);
    held.reset();  // its teardown is not part of the road
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  const auto lines = static_cast<double>(c.lines);
  state.counters["lines_per_s"] = benchmark::Counter(lines * iterations, benchmark::Counter::kIsRate);
  state.counters["allocs_per_line"] = static_cast<double>(allocs) / (lines * iterations);
  state.counters["events_per_line"] = static_cast<double>(events) / (lines * iterations);
  state.counters["lines"] = lines;
  if (write_json) state.counters["json_bytes_per_line"] = static_cast<double>(json_bytes) / (lines * iterations);
}

void BM_CorpusEngine(benchmark::State& state) { run(state, false); }
void BM_CorpusEngineWithEventJson(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_CorpusEngine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CorpusEngineWithEventJson)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
