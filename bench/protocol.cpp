// Parsing and formatting a realistic mix of server lines, with the number of
// heap allocations each parsed line costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "protocol/message.hpp"

#include "allocation_count.hpp"

namespace {

// Built once on first call and shared by every benchmark here; the lines carry no CRLF and mix
// tagged PRIVMSG, extended JOIN, QUIT, NAMES and WHO replies, MODE with several params, and PING.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> lines = {
      "@time=2024-05-06T07:08:09.123Z;msgid=Zq3k9Xb2Lm0pQr7s;account=alice :alice!alice@user/alice/host.example "
      "PRIVMSG #plovik :did anyone try the new build on the staging box yet?",
      "@time=2024-05-06T07:08:10.456Z;msgid=Yt5n1Vc8Kj2wEr4u;account=bob :bob!~bob@203.0.113.7 PRIVMSG #plovik "
      ":yes, works here",
      "@time=2024-05-06T07:08:11.789Z;msgid=Hh2b7Nq1Zx9cVb3m :carol!carol@gateway/web/carol JOIN #plovik carol "
      ":Carol Example",
      "@time=2024-05-06T07:08:12.001Z :dave!dave@198.51.100.23 QUIT :Quit: connection reset by peer",
      ":irc.example.net 353 kite = #plovik :@alice +bob carol dave erin frank grace heidi ivan judy mallory "
      "niaj olivia peggy rupert sybil trent victor walter",
      ":irc.example.net 352 kite #plovik ~erin 192.0.2.44 irc.example.net erin H@ :0 Erin Example",
      "@time=2024-05-06T07:08:13.250Z;msgid=Pp0o9Ii8Uu7Yy6Tt :alice!alice@user/alice/host.example MODE #plovik "
      "+ov-l bob carol",
      "PING :irc.example.net",
  };
  return lines;
}

void BM_ParseLines(benchmark::State& state) {
  const auto& lines = corpus();

  // Worst line of the corpus against the budget of tags + params + 2 allocations.
  double worst_over_budget = -1e9;
  // Example: the first PRIVMSG has 3 tags and 2 params (channel, text), so its budget is 7
  // allocations; the counter keeps the largest used-minus-budget over all lines, so zero or less
  // means every line stayed within budget.
  for (const std::string& line : lines) {
    const std::size_t before = allocations();
    auto message = plovik::parse_irc_message(line);
    const std::size_t used = allocations() - before;
    const std::size_t budget = message->tags.size() + message->params.size() + 2;
    worst_over_budget = std::max(worst_over_budget, static_cast<double>(used) - static_cast<double>(budget));
  }

  // Counting spans the whole timed loop, so the figure is all allocations divided by all lines
  // parsed.
  std::size_t parsed = 0;
  const std::size_t before = allocations();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      auto message = plovik::parse_irc_message(line);
      // Each message is destroyed at the end of its iteration, so every parse starts from empty
      // storage.
      benchmark::DoNotOptimize(message);
    }
    parsed += lines.size();
  }
  const std::size_t used = allocations() - before;
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));
  state.counters["allocs_per_line"] = static_cast<double>(used) / static_cast<double>(parsed);
  state.counters["worst_allocs_over_budget"] = worst_over_budget;
}
BENCHMARK(BM_ParseLines);

// As the engine parses: every line into the same message, whose storage is reused.
void BM_ParseLinesIntoOneMessage(benchmark::State& state) {
  const auto& lines = corpus();
  // Message and spares outlive the loop, so storage grown on early lines is reused by later ones
  // and the per-line figure falls as iterations add up.
  plovik::IrcMessage message;
  plovik::IrcMessageSpares spares;
  std::size_t parsed = 0;
  // Taken after construction but before the first parse, so the growth of the reused storage is
  // counted once and spread over every line parsed.
  const std::size_t before = allocations();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(plovik::parse_irc_message_into(line, message, spares));
      benchmark::DoNotOptimize(message);
    }
    parsed += lines.size();
  }
  const std::size_t used = allocations() - before;
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));
  state.counters["allocs_per_line"] = static_cast<double>(used) / static_cast<double>(parsed);
}
BENCHMARK(BM_ParseLinesIntoOneMessage);

std::vector<plovik::IrcMessage> parsed_corpus() {
  std::vector<plovik::IrcMessage> messages;
  for (const std::string& line : corpus()) messages.push_back(*plovik::parse_irc_message(line));
  return messages;
}

void BM_FormatLines(benchmark::State& state) {
  // Parsing happens here, outside the loop, so only formatting is timed.
  const auto messages = parsed_corpus();
  std::size_t formatted = 0;
  for (auto _ : state) {
    for (const auto& message : messages) {
      // A fresh string per message, so each call pays for its own buffer.
      std::string line = plovik::format_irc_message(message);
      benchmark::DoNotOptimize(line);
    }
    formatted += messages.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(formatted));
}
BENCHMARK(BM_FormatLines);

void BM_FormatLinesIntoOneBuffer(benchmark::State& state) {
  const auto messages = parsed_corpus();
  std::size_t formatted = 0;
  std::string buffer;
  for (auto _ : state) {
    for (const auto& message : messages) {
      // clear keeps the capacity, so after the first pass append usually writes into storage
      // already there.
      buffer.clear();
      plovik::append_irc_message(message, buffer);
      benchmark::DoNotOptimize(buffer);
    }
    formatted += messages.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(formatted));
}
BENCHMARK(BM_FormatLinesIntoOneBuffer);

}  // namespace
