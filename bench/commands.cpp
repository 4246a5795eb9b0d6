// The host's interactive path: send_message to a joined channel with
// labeled-response enabled and no echo-message, so every command builds a
// labeled line and applies the local echo to the model. The outgoing line and
// the events are taken after every command, and the labels are settled in
// small bulks as replies would.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/command_executor.hpp"
#include "engine/engine.hpp"

namespace {

plovik::Engine ready_engine() {
  plovik::Config config;
  config.nick = "kite";
  plovik::Engine engine = plovik::engine_new(std::move(config));
  plovik::handle_connected(engine);
  engine.enabled_caps.insert_or_assign("labeled-response", std::nullopt);
  const std::string burst =
      ":irc.example.net 001 kite :Welcome\r\n"
      ":kite!kite@host.example JOIN #room\r\n";
  plovik::handle_bytes(engine, burst);
  plovik::tick(engine, 1000, 1715000000000);
  while (plovik::poll_transmit(engine)) {
  }
  plovik::poll_events(engine);
  return engine;
}

void send_messages(benchmark::State& state, bool server_echoes) {
  plovik::Engine engine = ready_engine();
  if (server_echoes) engine.enabled_caps.insert_or_assign("echo-message", std::nullopt);
  const plovik::Command command{
      plovik::Command::SendMessage{"#room", "did anyone try the new build on the staging box yet?"}};
  std::size_t bytes = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto refused = plovik::execute_command(engine, command);
    benchmark::DoNotOptimize(refused);
    auto line = plovik::poll_transmit(engine);
    bytes += line->size();
    benchmark::DoNotOptimize(plovik::poll_events(engine));
    if (++n % 64 == 0) engine.pending_labels.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["stored"] = static_cast<double>(engine.model.channels.at("#room").log.messages.size());
}

void BM_SendMessageLabeledWithEcho(benchmark::State& state) { send_messages(state, false); }
BENCHMARK(BM_SendMessageLabeledWithEcho);

// The same with echo-message enabled: the line alone, no model work.
void BM_SendMessageLabeledServerEchoes(benchmark::State& state) { send_messages(state, true); }
BENCHMARK(BM_SendMessageLabeledServerEchoes);

}  // namespace
