// Message ingest into a model of 50 channels, with and without trimming at
// the retention; allocations per line; the heap bytes a stored message costs
// beyond its texts, and in all for 50 channels of 1,000 messages.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "model/reducer.hpp"
#include "protocol/isupport.hpp"
#include "protocol/message.hpp"
#include "protocol/server_time.hpp"

namespace {

// Counting costs a call and an atomic per allocation, so only the memory
// benchmark turns it on; the speed figures measure the allocator alone.
std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_live_bytes{0};
std::atomic<std::int64_t> g_allocations{0};

}  // namespace

// gcc pairs the inlined malloc and free across these replacements and warns
// about a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    g_live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p && g_counting.load(std::memory_order_relaxed)) {
    g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using namespace plovik;

constexpr int kChannels = 50;
constexpr int kMessages = 100000;
constexpr std::uint64_t kStart = 1714979289000;  // 2024-05-06T07:08:09.000Z

// A typical channel line of about 100 bytes of content: server time, a
// 16-character msgid, an account and a 60-byte text.
IrcMessage chat_line(int i, std::size_t texts_size = 0, bool with_msgid = true) {
  std::string text = "did anyone try the new build on staging yet? #" + std::to_string(100000 + i);
  const std::string nick = "user" + std::to_string(i % 97);
  // Padded so that msgid, sender, text and account come to `texts_size` bytes.
  if (texts_size > 0) text.resize(texts_size - 16 - 2 * nick.size(), '.');
  std::string line = "@time=" + format_server_time(kStart + static_cast<std::uint64_t>(i) * 10) +
                     (with_msgid ? ";msgid=Zq3k9Xb2Lm" + std::to_string(100000 + i) : std::string()) +
                     ";account=" + nick + " :" +
                     nick + "!u@host.example PRIVMSG #chan" + std::to_string(i % kChannels) + " :" + text;
  return *parse_irc_message(line);
}

const std::vector<IrcMessage>& corpus() {
  static const std::vector<IrcMessage> lines = [] {
    std::vector<IrcMessage> out;
    out.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) out.push_back(chat_line(i));
    return out;
  }();
  return lines;
}

Model joined_model(std::uint64_t retention) {
  Model model = make_model("me", retention);
  for (int c = 0; c < kChannels; ++c) {
    const std::string name = "#chan" + std::to_string(c);
    channel_entry(model, name, name);
  }
  return model;
}

// Every log holds `retention` older messages already, so each store trims one.
void fill_logs(Model& model) {
  for (auto& [_, channel] : model.channels) {
    const std::string text(60, 't');
    for (std::uint64_t i = 0; i < model.retention; ++i) {
      const std::string id = "old" + std::to_string(model.next_seq);
      Message m({kStart - 1000000 + i, model.next_seq++}, MessageKind{},
                {.msgid = id, .sender = "someone", .text = text, .account = "someone"});
      store_message(channel.log, std::move(m));
    }
  }
}

void ingest(benchmark::State& state, std::uint64_t retention, bool full = false) {
  const auto& lines = corpus();
  Isupport isupport;
  for (auto _ : state) {
    state.PauseTiming();
    Model model = joined_model(retention);
    if (full) fill_logs(model);
    std::uint64_t clock = kStart;
    std::vector<ModelChange> changes;  // kept across lines, as the engine keeps its list
    state.ResumeTiming();
    for (const IrcMessage& m : lines) {
      ReduceContext context{model, isupport, clock, false};
      reduce_message(context, m, changes);
      benchmark::DoNotOptimize(changes.data());
    }
    state.PauseTiming();
    model = Model{};  // freeing is not part of the measurement
    state.ResumeTiming();
  }
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}

// 2000 messages a channel: the logs never fill.
void BM_IngestNoTrim(benchmark::State& state) { ingest(state, 5000); }
BENCHMARK(BM_IngestNoTrim)->Unit(benchmark::kMillisecond);

// Logs of 500 fill after a quarter of the run; from then on every store trims one.
void BM_IngestTrimming(benchmark::State& state) { ingest(state, 500); }
BENCHMARK(BM_IngestTrimming)->Unit(benchmark::kMillisecond);

// Logs full at 5000 from the start: every store trims one.
void BM_IngestTrimmingAt5000(benchmark::State& state) { ingest(state, 5000, true); }
BENCHMARK(BM_IngestTrimmingAt5000)->Unit(benchmark::kMillisecond);

// Heap allocations per PRIVMSG line in ingest (the reducer's call included,
// parsing not), into logs with room and into full ones.
void allocations_per_line(benchmark::State& state, bool full) {
  const auto& lines = corpus();
  Isupport isupport;
  double per_line = 0;
  for (auto _ : state) {
    Model model = joined_model(5000);
    if (full) fill_logs(model);
    std::uint64_t clock = kStart;
    g_counting = true;
    const std::int64_t before = g_allocations.load();
    for (const IrcMessage& m : lines) {
      ReduceContext context{model, isupport, clock, false};
      benchmark::DoNotOptimize(reduce_message(context, m));
    }
    per_line = static_cast<double>(g_allocations.load() - before) / kMessages;
    g_counting = false;
  }
  state.counters["allocs_per_line"] = per_line;
}
void BM_AllocationsPerLine(benchmark::State& state) { allocations_per_line(state, false); }
BENCHMARK(BM_AllocationsPerLine)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_AllocationsPerLineFullLog(benchmark::State& state) { allocations_per_line(state, true); }
BENCHMARK(BM_AllocationsPerLineFullLog)->Unit(benchmark::kMillisecond)->Iterations(1);

std::size_t texts_of(const MessageLog& log) {
  std::size_t texts = 0;
  for (const auto& [_, msg] : log.messages) {
    texts += msg.sender().size() + msg.text().size() + (msg.msgid() ? msg.msgid()->size() : 0) +
             (msg.account() ? msg.account()->size() : 0);
  }
  return texts;
}

struct HeapGrowth {
  std::int64_t bytes = 0;  // live heap added by storing the lines
  std::size_t texts = 0;   // of which the stored messages' texts
};

// Stores the lines in a fresh model of joined channels, counting the live heap.
// With `content_index`, each channel's first line comes without a msgid, as
// from a server that does not give every message one: its logs then keep the
// index by content too.
HeapGrowth store_and_measure(const std::vector<IrcMessage>& lines, bool content_index = false) {
  Isupport isupport;
  Model model = joined_model(5000);
  std::uint64_t clock = kStart;
  g_counting = true;
  const std::int64_t before = g_live_bytes.load();
  for (int c = 0; content_index && c < kChannels; ++c) {
    ReduceContext context{model, isupport, clock, false};
    reduce_message(context, chat_line(kMessages + c, 0, false));
  }
  for (const IrcMessage& m : lines) {
    ReduceContext context{model, isupport, clock, false};
    reduce_message(context, m);
  }
  const std::int64_t after = g_live_bytes.load();
  g_counting = false;
  HeapGrowth growth{after - before, 0};
  for (const auto& [_, channel] : model.channels) growth.texts += texts_of(channel.log);
  return growth;
}

// Live heap bytes per stored message, less the bytes of its texts (msgid,
// sender, text, account).
void bytes_per_stored_message(benchmark::State& state, bool content_index) {
  const auto& lines = corpus();
  double overhead = 0;
  double total = 0;
  for (auto _ : state) {
    const HeapGrowth growth = store_and_measure(lines, content_index);
    const double stored = kMessages + (content_index ? kChannels : 0);
    total = static_cast<double>(growth.bytes) / stored;
    overhead = static_cast<double>(growth.bytes - static_cast<std::int64_t>(growth.texts)) / stored;
  }
  state.counters["bytes_per_msg"] = total;
  state.counters["overhead_per_msg"] = overhead;
}
void BM_BytesPerStoredMessage(benchmark::State& state) { bytes_per_stored_message(state, false); }
BENCHMARK(BM_BytesPerStoredMessage)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_BytesPerStoredMessageContentIndexed(benchmark::State& state) { bytes_per_stored_message(state, true); }
BENCHMARK(BM_BytesPerStoredMessageContentIndexed)->Unit(benchmark::kMillisecond)->Iterations(1);

// 50 channels of 1,000 messages, each with 98 bytes of texts: the whole heap
// growth per message, logs and indexes included.
void BM_HeapPerMessage50x1000(benchmark::State& state) {
  constexpr int kCount = kChannels * 1000;
  std::vector<IrcMessage> lines;
  lines.reserve(kCount);
  for (int i = 0; i < kCount; ++i) lines.push_back(chat_line(i, 98));
  double total = 0;
  double texts_each = 0;
  for (auto _ : state) {
    const HeapGrowth growth = store_and_measure(lines);
    total = static_cast<double>(growth.bytes) / kCount;
    texts_each = static_cast<double>(growth.texts) / kCount;
  }
  state.counters["heap_per_msg"] = total;
  state.counters["texts_per_msg"] = texts_each;
}
BENCHMARK(BM_HeapPerMessage50x1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
