// The heap one idle registered client holds: many engines in one process,
// each through capability negotiation and a typical welcome burst (ISUPPORT,
// LUSERS, MOTD), both queues drained, then left alone. Reports malloc's
// in-use bytes, with the large blocks it maps on its own, per client, the
// engines still alive.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace {

// Passed to handle_bytes in a single call; LS and ACK name the same capabilities, so every
// advertised capability is acknowledged.
constexpr const char* kBurst =
    "CAP * LS :account-notify away-notify batch cap-notify chghost echo-message extended-join "
    "invite-notify labeled-response message-tags multi-prefix server-time setname userhost-in-names\r\n"
    "CAP * ACK :account-notify away-notify batch cap-notify chghost echo-message extended-join "
    "invite-notify labeled-response message-tags multi-prefix server-time setname userhost-in-names\r\n"
    ":irc.example.net 001 kite :Welcome to the network, kite\r\n"
    ":irc.example.net 002 kite :Your host is irc.example.net\r\n"
    ":irc.example.net 003 kite :This server was created today\r\n"
    ":irc.example.net 004 kite irc.example.net ircd-1 iosw biklmnopstv bklov\r\n"
    ":irc.example.net 005 kite AWAYLEN=200 CASEMAPPING=rfc1459 CHANLIMIT=#:20 CHANMODES=b,k,l,imnpst "
    "CHANNELLEN=64 CHANTYPES=# ELIST=CMNTU HOSTLEN=64 KEYLEN=32 KICKLEN=255 LINELEN=512 MAXLIST=b:100 "
    ":are supported by this server\r\n"
    ":irc.example.net 005 kite MAXTARGETS=20 MODES=20 MONITOR=100 NETWORK=Example NICKLEN=30 "
    "PREFIX=(ov)@+ STATUSMSG=@+ TOPICLEN=390 USERLEN=10 WHOX :are supported by this server\r\n"
    ":irc.example.net 251 kite :There are 120 users and 3000 invisible on 4 servers\r\n"
    ":irc.example.net 252 kite 12 :operator(s) online\r\n"
    ":irc.example.net 254 kite 800 :channels formed\r\n"
    ":irc.example.net 255 kite :I have 900 clients and 1 servers\r\n"
    ":irc.example.net 265 kite 900 1200 :Current local users 900, max 1200\r\n"
    ":irc.example.net 266 kite 3120 4000 :Current global users 3120, max 4000\r\n"
    ":irc.example.net 375 kite :- irc.example.net Message of the Day -\r\n"
    ":irc.example.net 372 kite :- Be kind.\r\n"
    ":irc.example.net 376 kite :End of /MOTD command.\r\n"
    ":kite MODE kite :+i\r\n";

// uordblks alone misses blocks malloc maps separately, which a large per-engine buffer may be;
// adding hblkhd counts those too.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Empties both queues so queued lines and events are not part of the heap measured.
void drain(plovik::Engine& engine) {
  while (plovik::poll_transmit(engine)) {
  }
  plovik::poll_events(engine);
}

void BM_IdleRegisteredClient(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  double per_client = 0;
  for (auto _ : state) {
    // The vector is reserved before the first heap sample, so its own buffer is not charged to the
    // clients.
    std::vector<std::unique_ptr<plovik::Engine>> engines;
    engines.reserve(n);
    const std::size_t before = heap_in_use();
    for (std::size_t i = 0; i < n; ++i) {
      plovik::Config config;
      config.nick = "kite";
      auto engine = std::make_unique<plovik::Engine>(plovik::engine_new(config));
      // Whatever the engine queues on connecting is drained before the burst arrives.
      plovik::handle_connected(*engine);
      drain(*engine);
      plovik::handle_bytes(*engine, kBurst);
      drain(*engine);
      // A client left short of Registered would measure a different state, so the run stops with
      // an error; the engines built so far are freed as the vector goes out of scope.
      if (engine->phase != plovik::RegistrationPhase::Registered) {
        state.SkipWithError("the burst did not register the client");
        return;
      }
      engines.push_back(std::move(engine));
    }
    // Measured with all n engines still held by the vector, e.g. 10000 clients, so the difference
    // divided by n is the heap per idle client.
    per_client = static_cast<double>(heap_in_use() - before) / static_cast<double>(n);
  }
  state.counters["heap_per_client"] = per_client;
}
// One iteration: the engines all stay alive at once, and a second pass would only repeat the same
// measurement.
BENCHMARK(BM_IdleRegisteredClient)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
