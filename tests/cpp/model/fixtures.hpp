#pragma once
// Shared helpers for the model tests: a model with its ISUPPORT state and
// clock, fed one raw line at a time through the reducer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"
#include "model/model_change.hpp"
#include "model/reducer.hpp"
#include "protocol/isupport.hpp"
#include "protocol/message.hpp"

namespace plovik::testing {

inline IrcMessage parse_line(std::string_view line) {
  auto parsed = parse_irc_message(line);
  EXPECT_TRUE(parsed.has_value()) << "unparsable fixture line: " << line;
  return parsed ? *parsed : IrcMessage{};
}

// 2024-01-01T00:00:00.000Z
inline constexpr std::uint64_t kBaseTime = 1704067200000;

struct ModelFixture {
  Model model = make_model("me", 5000);
  Isupport isupport;
  std::uint64_t clock = kBaseTime;

  std::vector<ModelChange> feed(std::string_view line, bool historical = false) {
    ReduceContext context{model, isupport, clock, historical};
    return reduce_message(context, parse_line(line));
  }

  // Feeds lines whose result does not matter to the test.
  void given(std::initializer_list<std::string_view> lines) {
    for (auto line : lines) feed(line);
  }

  Channel& channel(std::string_view key) {
    auto it = model.channels.find(key);
    EXPECT_NE(it, model.channels.end()) << "no channel " << key;
    return it->second;
  }
  // The member under a folded nick of a held channel, added when absent.
  Member& member(std::string_view channel_key, std::string nick_key) {
    auto it = model.channels.find(channel_key);
    EXPECT_NE(it, model.channels.end()) << "no channel " << channel_key;
    return member_entry(model, it, std::move(nick_key));
  }
  Conversation& conversation(std::string_view key) {
    auto it = model.conversations.find(key);
    EXPECT_NE(it, model.conversations.end()) << "no conversation " << key;
    return it->second;
  }
  // The only message of a log, for tests that store one.
  static const Message& last_message(const MessageLog& log) {
    static const Message none;
    EXPECT_FALSE(log.messages.empty());
    return log.messages.empty() ? none : std::prev(log.messages.end())->second;
  }
};

template <class T>
std::vector<ModelChange> changes(T change) {
  return {ModelChange{std::move(change)}};
}

}  // namespace plovik::testing
