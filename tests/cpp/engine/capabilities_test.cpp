#include "engine/capabilities.hpp"

#include "engine_fixture.hpp"

namespace plovik::test {
namespace {

using Caps = std::map<std::string, std::optional<std::string>>;

std::vector<std::string> acked(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (const auto* a = std::get_if<Event::CapabilitiesAcknowledged>(&e.value)) {
      out.insert(out.end(), a->names.begin(), a->names.end());
    }
  }
  return out;
}

TEST(WantedCapabilities, HoldsFortyDistinctNamesWithSaslAtItsPlace) {
  std::set<std::string_view> distinct(WANTED_CAPABILITIES.begin(), WANTED_CAPABILITIES.end());
  EXPECT_EQ(distinct.size(), 40u);
  EXPECT_EQ(WANTED_CAPABILITIES[0], "message-tags");
  EXPECT_EQ(WANTED_CAPABILITIES[3], "labeled-response");
  EXPECT_EQ(WANTED_CAPABILITIES[31], "sasl");
  EXPECT_EQ(WANTED_CAPABILITIES[39], "quillon/voice");
}

TEST_F(EngineTest, ContinuedLsWaitsForItsLastLineThenRequestsInTableOrder) {
  connect();
  server("CAP * LS * :sasl=PLAIN,EXTERNAL multi-prefix");
  EXPECT_TRUE(sent().empty());
  server("CAP * LS :batch unknown/cap draft/x=");
  EXPECT_EQ(engine.offered_caps, (Caps{{"batch", std::nullopt},
                                       {"draft/x", ""},
                                       {"multi-prefix", std::nullopt},
                                       {"sasl", "PLAIN,EXTERNAL"},
                                       {"unknown/cap", std::nullopt}}));
  EXPECT_EQ(sent(), lines({"CAP REQ batch", "CAP REQ multi-prefix", "CAP REQ sasl"}));
  EXPECT_EQ(engine.requested_caps, lines({"batch", "multi-prefix", "sasl"}));
  EXPECT_EQ(engine.phase, RegistrationPhase::Negotiating);
  EXPECT_TRUE(events().empty());

  // Nothing new to ask for: no second request, and negotiation stays open.
  server("CAP * LS :batch multi-prefix");
  EXPECT_TRUE(sent().empty());
}

TEST_F(EngineTest, OfferSplitsAtAnyUnicodeWhiteSpaceAndLaterOffersReplaceEarlier) {
  cap_store_offered(engine, "a=1\t b\xC2\xA0" "c=x=y  a=2");
  EXPECT_EQ(engine.offered_caps, (Caps{{"a", "2"}, {"b", std::nullopt}, {"c", "x=y"}}));
}

TEST_F(EngineTest, LsWithNothingWantedEndsNegotiationAtOnce) {
  connect();
  server("CAP * LS :foo bar/baz");
  EXPECT_EQ(sent(), lines({"CAP END"}));
  EXPECT_EQ(engine.phase, RegistrationPhase::CapEndSent);
  server("CAP * LS :qux");  // negotiation ends once
  EXPECT_TRUE(sent().empty());
}

TEST_F(EngineTest, AckEnablesWithValuesReportsAndEndsNegotiation) {
  connect();
  server("CAP * LS :sasl=EXTERNAL labeled-response server-time=x echo-message");
  EXPECT_EQ(sent(), lines({"CAP REQ server-time", "CAP REQ labeled-response", "CAP REQ echo-message",
                           "CAP REQ sasl"}));
  // Subcommands compare case-insensitively; a value in the ACK wins over the offer.
  server("cap ann ack :server-time labeled-response sasl=PLAIN");
  EXPECT_EQ(acked(events()), lines({"server-time", "labeled-response", "sasl"}));
  EXPECT_EQ(engine.enabled_caps, (Caps{{"labeled-response", std::nullopt}, {"sasl", "PLAIN"}, {"server-time", "x"}}));
  EXPECT_EQ(engine.requested_caps, lines({"echo-message"}));
  EXPECT_TRUE(sent().empty());

  // A removal is not reported; it still answers the request, so negotiation ends,
  // and CAP END goes out plain although labeled-response is now enabled.
  server("CAP ann ACK :- -echo-message");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(engine.enabled_caps.contains("echo-message"));
  EXPECT_EQ(sent(), lines({"CAP END"}));
}

TEST_F(EngineTest, AckWithoutValueTakesTheOfferedValue) {
  connect();
  server("CAP * LS :sasl=PLAIN,EXTERNAL batch");
  drain();
  server("CAP * ACK :sasl batch");
  EXPECT_EQ(engine.enabled_caps, (Caps{{"batch", std::nullopt}, {"sasl", "PLAIN,EXTERNAL"}}));
}

TEST_F(EngineTest, AckInAnotherLetterCaseLeavesTheRequestOutstanding) {
  connect();
  server("CAP * LS :batch");
  drain();
  server("CAP ann ACK :BATCH");
  EXPECT_EQ(acked(events()), lines({"BATCH"}));
  EXPECT_TRUE(engine.enabled_caps.contains("BATCH"));
  EXPECT_EQ(engine.requested_caps, lines({"batch"}));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(engine.phase, RegistrationPhase::Negotiating);
}

TEST_F(EngineTest, NakOfEveryRequestEndsNegotiation) {
  connect();
  server("CAP * LS :batch server-time");
  drain();
  server("CAP ann NAK :batch=1");
  EXPECT_TRUE(sent().empty());
  server("CAP ann NAK :server-time");
  EXPECT_EQ(sent(), lines({"CAP END"}));
  EXPECT_TRUE(engine.enabled_caps.empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(EngineTest, DelRemovesOfferAndEnablementAndSendsNothing) {
  connect();
  server({"CAP * LS :sasl batch", "CAP * ACK :sasl batch"});
  drain();
  server("CAP ann DEL :sasl=PLAIN");
  EXPECT_FALSE(engine.offered_caps.contains("sasl"));
  EXPECT_FALSE(engine.enabled_caps.contains("sasl"));
  EXPECT_TRUE(engine.enabled_caps.contains("batch"));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(EngineTest, NewAfterRegistrationRequestsAndAcksButNeverEndsAgain) {
  register_now();
  enable({"labeled-response"});
  // The mark on NEW does not hold the request back.
  server("CAP ann NEW * :draft/typing unwanted");
  EXPECT_EQ(sent(), lines({"CAP REQ draft/typing"}));
  server("CAP ann ACK :draft/typing");
  EXPECT_EQ(acked(events()), lines({"draft/typing"}));
  EXPECT_TRUE(engine.enabled_caps.contains("draft/typing"));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(engine.phase, RegistrationPhase::Registered);
}

TEST_F(EngineTest, MalformedOrUnknownCapLinesChangeNothing) {
  connect();
  server({"CAP LS", "CAP ann :", "CAP * LIST :batch", "CAP * END :batch"});
  EXPECT_TRUE(engine.offered_caps.empty());
  EXPECT_TRUE(engine.enabled_caps.empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(engine.phase, RegistrationPhase::Negotiating);
}

TEST_F(EngineTest, DisconnectForgetsCapabilitiesAndTheNextConnectionNegotiatesAfresh) {
  connect();
  server({"CAP * LS :batch", "CAP * ACK :batch"});
  drain();
  handle_disconnected(engine);
  EXPECT_TRUE(engine.offered_caps.empty());
  EXPECT_TRUE(engine.enabled_caps.empty());
  connect();
  server("CAP * LS :batch");
  EXPECT_EQ(sent(), lines({"CAP REQ batch"}));
}

}  // namespace
}  // namespace plovik::test
