// Reactions past their bounds change nothing, so their lines reach the host
// whole as raw_line events.
#include <string>

#include "engine_fixture.hpp"
#include "model/model.hpp"

namespace plovik::test {
namespace {

struct ReactionBounds : EngineTest {
  void SetUp() override {
    register_now();
    join("#a");
    server("@msgid=m1 :bob!b@h PRIVMSG #a :hi");
    drain();
  }
  // The event kinds (with the change name for model_changed) of one reaction line.
  std::vector<std::string> react(std::string_view nick, std::string_view emoji) {
    server("@+draft/react=" + std::string(emoji) + ";+reply=m1 :" + std::string(nick) + "!u@h TAGMSG #a");
    std::vector<std::string> out;
    for (const Event& e : events()) {
      const auto* changed = std::get_if<Event::ModelChanged>(&e.value);
      out.emplace_back(changed ? std::string(model_change_name(changed->change)) : std::string(event_type_name(e)));
    }
    return out;
  }
  const Reactions& reactions() {
    static const Reactions none;
    const Message* m = find_message_by_msgid(engine.model.channels.at("#a").log, "m1");
    return m && m->reactions.get() ? *m->reactions.get() : none;
  }
};

const std::vector<std::string> kReacted = {"message_reacted"};
const std::vector<std::string> kRaw = {"raw_line"};

TEST_F(ReactionBounds, EmojiLength) {
  EXPECT_EQ(react("carol", std::string(kMaxEmojiBytes, 'e')), kReacted);
  EXPECT_EQ(react("carol", std::string(kMaxEmojiBytes + 1, 'e')), kRaw);
  EXPECT_EQ(reactions().size(), 1u);
  EXPECT_EQ(engine.model.channels.at("#a").log.messages.size(), 1u);  // not stored as a TAGMSG either
}

TEST_F(ReactionBounds, DistinctEmojiPerMessage) {
  for (std::size_t i = 0; i < kMaxReactionsPerMessage; ++i) ASSERT_EQ(react("carol", "e" + std::to_string(i)), kReacted);
  EXPECT_EQ(react("carol", "one-more"), kRaw);
  EXPECT_EQ(react("dave", "e0"), kReacted);  // a held emoji still takes nicks
  EXPECT_EQ(reactions().size(), kMaxReactionsPerMessage);
  EXPECT_EQ(reactions().at("e0").nicks(), (std::vector<std::string>{"carol", "dave"}));
}

TEST_F(ReactionBounds, NicksPerEmoji) {
  for (std::size_t i = 0; i < kMaxNicksPerReaction; ++i) ASSERT_EQ(react("n" + std::to_string(i), "x"), kReacted);
  EXPECT_EQ(react("late", "x"), kRaw);
  EXPECT_EQ(react("N7", "x"), kReacted);  // already there: applies, changes nothing
  EXPECT_EQ(react("late", "y"), kReacted);
  const ReactionNicks& nicks = reactions().at("x");
  ASSERT_EQ(nicks.size(), kMaxNicksPerReaction);
  for (std::size_t i = 0; i < kMaxNicksPerReaction; ++i) ASSERT_EQ(nicks.nicks()[i], "n" + std::to_string(i));
  // Room again after an unreact.
  server("@+draft/unreact=x;+reply=m1 :n3!u@h TAGMSG #a");
  drain();
  EXPECT_EQ(react("late", "x"), kReacted);
  EXPECT_EQ(reactions().at("x").nicks().back(), "late");
}

}  // namespace
}  // namespace plovik::test
