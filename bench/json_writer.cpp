// Writing events and the whole model as host JSON: throughput, and the heap
// allocations one write costs (only the buffer's own growth is expected).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/event.hpp"
#include "interchange/event_writer.hpp"
#include "interchange/model_writer.hpp"
#include "model/model.hpp"

#include "allocation_count.hpp"

namespace {

using namespace plovik;

// First field of every MessageKey built here; the second field is a separate sequence number.
constexpr std::uint64_t kBaseTime = 1714979289123;

// A busy connection's drain: mostly new messages, with the typing, member
// and presence traffic around them and the odd line nothing else took.
std::vector<Event> typical_events() {
  static const char* const channels[] = {"#plovik", "#plovik-dev", "#help", "#random", "#ops"};
  static const char* const nicks[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};
  std::vector<Event> events;
  events.reserve(1000);
  // Loops until exactly 1000 events; i picks channel (i % 5), nick (i % 8) and kind (i % 10).
  for (std::size_t i = 0; events.size() < 1000; ++i) {
    const std::string channel = channels[i % 5];
    const std::string nick = nicks[i % 8];
    // Cases 0, 3, 6 and 9 take one value of i % 10 each, so six in ten events are MessageAdded.
    switch (i % 10) {
      case 0:
        events.push_back({Event::TypingChanged{channel, nick, true}});
        break;
      case 3:
        events.push_back({Event::ModelChanged{ModelChange{ModelChange::ChannelMembersChanged{channel}}}});
        break;
      case 6:
        events.push_back({Event::PresenceChanged{nick, (i & 1) != 0}});
        break;
      case 9: {
        IrcMessage line;
        line.tags = {Tag{"time", "2024-05-06T07:08:09.123Z"}, Tag{"msgid", "Zq3k9Xb2Lm0pQr7s"}};
        line.source = Prefix{"irc.example.net", std::nullopt, std::nullopt};
        line.command = "372";
        // The text holds a double quote and a backslash, so the writer's escaping path runs on
        // every raw line.
        line.params = {"kite", "- Welcome to the \"example\" network \\o/ - be nice"};
        events.push_back({Event::RawLine{std::move(line)}});
        break;
      }
      default:
        events.push_back(
            {Event::ModelChanged{ModelChange{ModelChange::MessageAdded{channel, MessageKey{kBaseTime + i, i}}}}});
    }
  }
  return events;
}

void BM_WriteEvents(benchmark::State& state) {
  const std::vector<Event> events = typical_events();
  std::string out;
  std::size_t bytes = 0;
  std::size_t allocs = 0;
  for (auto _ : state) {
    out.clear();  // the capacity stays: this measures the writer alone
    // Only the write call sits between the two samples, so allocs counts the writer's own
    // allocations; frees are not counted by the replaced operator new.
    const std::size_t before = allocations();
    benchmark::DoNotOptimize(write_event_list_json(events, out));
    allocs += allocations() - before;
    bytes += out.size();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Taken from the last iteration's output; every iteration writes the same events.
  state.counters["bytes_per_drain"] = static_cast<double>(out.size());
  // kAvgIterations divides the summed count by the iteration count, giving allocations per write.
  state.counters["allocs_per_drain"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteEvents);

// Only stored messages, the event of nearly every line: the writer's short
// road alone. Ten iterations, so callgrind gives instructions per event.
void BM_WriteStoredMessages(benchmark::State& state) {
  static const char* const channels[] = {"#plovik", "#plovik-dev", "#help", "#random", "#music"};
  std::vector<Event> events;
  // Times step 37 apart and sequences start at 3000, so keys differ from typical_events().
  for (std::uint64_t i = 0; i < 1000; ++i) {
    events.push_back({Event::ModelChanged{
        ModelChange{ModelChange::MessageAdded{channels[i % 5], MessageKey{kBaseTime + 37 * i, 3000 + i}}}}});
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(write_event_list_json(events, out));
    benchmark::ClobberMemory();
  }
  // Counts events, not writes: 1000 per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_WriteStoredMessages)->Iterations(10);

// As poll_events does it: a new buffer each drain, starting at 128 bytes.
void BM_WriteEventsFreshBuffer(benchmark::State& state) {
  const std::vector<Event> events = typical_events();
  std::size_t bytes = 0;
  std::size_t allocs = 0;
  for (auto _ : state) {
    // Sampled before out exists, so the 128-byte reserve and every regrowth after it are counted.
    const std::size_t before = allocations();
    std::string out;
    out.reserve(128);
    benchmark::DoNotOptimize(write_event_list_json(events, out));
    allocs += allocations() - before;
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["allocs_per_drain"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteEventsFreshBuffer);

// 50 channels of 2000 members and 1000 messages each.
const Model& large_model() {
  static const Model model = [] {
    Model m = make_model("kite", 5000);
    std::uint64_t seq = 0;
    for (int c = 0; c < 50; ++c) {
      const std::string name = "#channel-" + std::to_string(c);
      Channel& channel = channel_entry(m, name, name);
      // The topic and topic_by fill in fields that make_model's defaults leave for the writer to
      // emit with their values.
      channel.topic = "Everything about " + name + ", see https://example.org/" + name.substr(1);
      channel.topic_by = "alice!alice@user/alice";
      // Two flag modes and one mode with a parameter, so both forms are written.
      channel.modes = {{U'n', std::nullopt}, {U't', std::nullopt}, {U'l', "2500"}};
      for (int u = 0; u < 2000; ++u) {
        // u % 50 == 0 is tested first, so u = 0, 50, 100, ... are @ (40 members), other multiples
        // of 10 are + (160), and the remaining 1800 have no prefix.
        channel.members.emplace("user" + std::to_string(u), Member{u % 50 == 0 ? "@" : u % 10 == 0 ? "+" : ""});
      }
      for (int i = 0; i < 1000; ++i) {
        const std::string id = "msg-" + std::to_string(c) + "-" + std::to_string(i);
        const std::string sender = "user" + std::to_string(i % 2000);
        const std::string text = "message number " + std::to_string(i) + " says \"hello\" to everyone in the channel";
        // seq runs on across channels, 0 to 49999, and timestamps are 1000 apart within a channel;
        // next_seq is then set to 50000.
        Message msg({kBaseTime + static_cast<std::uint64_t>(i) * 1000, seq++}, MessageKind{MessageKind::Privmsg{}},
                    {.msgid = id, .sender = sender, .text = text, .account = sender});
        // Every twentieth message, 50 per channel, carries one reaction with two reacting nicks.
        if (i % 20 == 0) msg.reactions["\xF0\x9F\x91\x8D"] = {"user1", "user2"};
        store_message(channel.log, std::move(msg), false);
      }
      // A nonzero unread count so that field is written with a value.
      channel.unread = 12;
    }
    m.next_seq = seq;
    return m;
  }();
  return model;
}

void BM_WriteModel(benchmark::State& state) {
  const Model& model = large_model();
  std::string out;
  std::size_t bytes = 0;
  std::size_t allocs = 0;
  for (auto _ : state) {
    out.clear();
    const std::size_t before = allocations();
    // Same measure as BM_WriteEvents: out keeps its capacity, so after the first iteration allocs
    // counts the writer alone.
    benchmark::DoNotOptimize(write_model_json(model, out));
    allocs += allocations() - before;
    bytes += out.size();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["bytes_per_model"] = static_cast<double>(out.size());
  state.counters["allocs_per_model"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteModel)->Unit(benchmark::kMillisecond);

// As model() does it: a new buffer from 128 bytes.
void BM_WriteModelFreshBuffer(benchmark::State& state) {
  const Model& model = large_model();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new string each iteration that starts at 128 bytes, so the time includes every regrowth up
    // to the full model's size, but allocations are not counted here.
    std::string out;
    out.reserve(128);
    benchmark::DoNotOptimize(write_model_json(model, out));
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteModelFreshBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
