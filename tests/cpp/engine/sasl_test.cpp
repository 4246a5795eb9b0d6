/*
 * Tests of SASL: choosing a mechanism from the sasl capability's value, the PLAIN, EXTERNAL and
 * SCRAM-SHA-256 exchanges, cutting AUTHENTICATE payloads into pieces, failure numerics, and how
 * SASL holds back or releases CAP END during negotiation, after CAP END and across reconnects.
 * Free helpers build credentials and AUTHENTICATE lines and pick failure reasons out of event
 * lists. SaslTest::negotiate resets the engine with given credentials and answers the capability
 * offer; scram_to then walks a SCRAM exchange to a chosen state. Every failure seen here ends
 * negotiation with CAP END and leaves the exchange Finished, and at most one failure is reported
 * per connection.
 */
#include "engine/sasl.hpp"

#include <algorithm>

#include "engine/capabilities.hpp"
#include "engine_fixture.hpp"
#include "protocol/base64.hpp"

namespace plovik::test {
namespace {

// The example exchange of RFC 7677.
constexpr std::string_view kNonce = "rOprNGfwEbeRWgbNEkqO";
// The server nonce starts with kNonce and adds its own part; the engine checks for this extension
// ("nonce not extended" below).
constexpr std::string_view kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// The exact reply the engine must build from user "user", password "pencil" and kNonce when it
// receives kServerFirst.
constexpr std::string_view kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
// The server's signature; the engine must verify it before it accepts success.
constexpr std::string_view kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

Credentials plain(std::string user, std::string password) {
  return Credentials{Credentials::Plain{std::move(user), std::move(password)}};
}
Credentials scram() { return Credentials{Credentials::Scram{"user", "pencil", std::string(kNonce)}}; }
Credentials external() { return Credentials{Credentials::External{}}; }

// Base64-encodes the payload, as both sides carry it on the wire.
std::string authenticate(std::string_view payload) { return "AUTHENTICATE " + base64_encode(payload); }

// Keeps only the reasons of SaslFailed events, in order, and drops every other event.
std::vector<SaslFailureReason> failures(const std::vector<Event>& events) {
  std::vector<SaslFailureReason> out;
  for (const Event& e : events) {
    if (const auto* f = std::get_if<Event::SaslFailed>(&e.value)) out.push_back(f->reason);
  }
  return out;
}

class SaslTest : public EngineTest {
 protected:
  // Connected with these credentials; the server offers `offer` and acknowledges
  // every requested capability. Queues drained.
  void negotiate(std::optional<Credentials> credentials, std::string_view offer = "sasl") {
    Config config = config_for("ann");
    config.sasl = std::move(credentials);
    reset(std::move(config));
    connect();
    server("CAP * LS :" + std::string(offer));
    std::string ack;
    // The ACK lists exactly the capabilities the engine asked for. When it asked for none, for
    // example after an empty offer, no ACK is sent at all.
    for (const std::string& name : engine.requested_caps) ack += (ack.empty() ? "" : " ") + name;
    // Draining before the ACK hides the CAP REQ, so tests see only what the ACK sets off.
    drain();
    if (!ack.empty()) server("CAP ann ACK :" + ack);
  }
  // Through the SCRAM steps up to the given state, queues drained.
  void scram_to(SaslState state) {
    negotiate(scram());
    drain();
    // Each stage adds one server line: "+" draws the client-first message, and kServerFirst then
    // draws the client-final one.
    if (state == SaslState::MechanismSent) return;
    server("AUTHENTICATE +");
    if (state == SaslState::ScramFirstSent) return drain();
    server(authenticate(kServerFirst));
    drain();
  }
};

TEST_F(SaslTest, PlainLogsInAndThenEndsNegotiation) {
  negotiate(plain("ann", "secret"));
  EXPECT_EQ(kinds(events()), lines({"capabilities_acknowledged"}));
  EXPECT_EQ(sent(), lines({"AUTHENTICATE PLAIN"}));
  EXPECT_EQ(engine.sasl_state, SaslState::MechanismSent);

  // The server's "+" asks for the payload, and the credentials go out base64-encoded in one line.
  server("AUTHENTICATE +");
  EXPECT_EQ(sent(), lines({"AUTHENTICATE AGFubgBzZWNyZXQ="}));
  EXPECT_EQ(engine.sasl_state, SaslState::PayloadSent);

  // 900 only reports the account; registration waits for 903.
  server(":srv 900 ann ann!u@h acct :You are now logged in as acct");
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::LoggedIn{"acct"}}}));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(engine.sasl_state, SaslState::PayloadSent);

  server(":srv 903 ann :SASL authentication successful");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(sent(), lines({"CAP END"}));
  EXPECT_EQ(engine.sasl_state, SaslState::Finished);
  EXPECT_EQ(engine.phase, RegistrationPhase::CapEndSent);
}

TEST_F(SaslTest, SaslWaitsForEveryOtherAnswer) {
  negotiate(plain("ann", "pw"), "batch sasl");
  // The ACK answered both; a split answer must wait for the last one.
  EXPECT_EQ(sent(), lines({"AUTHENTICATE PLAIN"}));

  // Second run: here the ACK answers sasl alone, so nothing is sent until the NAK answers batch.
  Config config = config_for("ann");
  config.sasl = plain("ann", "pw");
  reset(std::move(config));
  connect();
  server("CAP * LS :batch sasl");
  drain();
  server("CAP ann ACK :sasl");
  EXPECT_TRUE(sent().empty());
  server("CAP ann NAK :batch");
  EXPECT_EQ(sent(), lines({"AUTHENTICATE PLAIN"}));
}

TEST_F(SaslTest, PlainPayloadKeepsBothSeparators) {
  // The authorization identity is left empty, so the payload is NUL, user, NUL, password: 1 + 3 +
  // 1 = 5 bytes with no password, 11 with "secret". Credentials other than PLAIN give no payload.
  EXPECT_EQ(sasl_plain_payload(plain("ann", "")), std::string("\0ann\0", 5));
  EXPECT_EQ(sasl_plain_payload(plain("ann", "secret")), std::string("\0ann\0secret", 11));
  EXPECT_EQ(sasl_plain_payload(external()), "");
  EXPECT_EQ(sasl_plain_payload(scram()), "");
}

TEST_F(SaslTest, ExternalAnswersWithTheEmptyPayload) {
  negotiate(external());
  EXPECT_EQ(sent(), lines({"AUTHENTICATE EXTERNAL"}));
  server("AUTHENTICATE +");
  // "+" stands for an empty payload.
  EXPECT_EQ(sent(), lines({"AUTHENTICATE +"}));
  server(":srv 903 ann :ok");
  EXPECT_EQ(sent(), lines({"CAP END"}));
}

TEST_F(SaslTest, MechanismIsCheckedAgainstTheSaslValue) {
  struct Case {
    const char* name;
    Credentials credentials;
    std::string_view offer;
    std::vector<std::string> want_sent;
    std::vector<SaslFailureReason> want_failures;
  };
  // Matching ignores case ("plain" matches PLAIN) but needs a whole list item (PLAINX and PLAI do
  // not match), and an empty value offers nothing. With no value at all, any mechanism is tried.
  const Case cases[] = {
      {"no value", plain("a", "b"), "sasl", lines({"AUTHENTICATE PLAIN"}), {}},
      {"lower-case item", plain("a", "b"), "sasl=EXTERNAL,plain", lines({"AUTHENTICATE PLAIN"}), {}},
      {"scram listed", scram(), "sasl=SCRAM-SHA-256", lines({"AUTHENTICATE SCRAM-SHA-256"}), {}},
      {"not listed", plain("a", "b"), "sasl=EXTERNAL", lines({"CAP END"}), {SaslFailureReason::NoSharedMechanism}},
      {"empty value", external(), "sasl=", lines({"CAP END"}), {SaslFailureReason::NoSharedMechanism}},
      {"prefix only", plain("a", "b"), "sasl=PLAINX,PLAI", lines({"CAP END"}), {SaslFailureReason::NoSharedMechanism}},
  };
  for (const Case& c : cases) {
    negotiate(c.credentials, c.offer);
    EXPECT_EQ(sent(), c.want_sent) << c.name;
    EXPECT_EQ(failures(events()), c.want_failures) << c.name;
  }
}

TEST_F(SaslTest, PayloadIsCutIntoPiecesOfFourHundred) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> want_lengths;  // 0 stands for "+"
  };
  // Base64 turns every 3 bytes into 4 characters: 300 bytes give exactly 400, so a lone "+" has to
  // mark the end; 303 give 404, that is 400 + 4; 601 give 804, that is 400, 400 and 4. An empty
  // payload is the single "+".
  const Case cases[] = {
      {0, {0}},
      {1, {4}},
      {300, {400, 0}},  // exactly 400 characters
      {303, {400, 4}},
      {600, {400, 400, 0}},
      {601, {400, 400, 4}},
  };
  for (const Case& c : cases) {
    std::string payload(c.bytes, '\0');
    // Multiplying the index by 7 gives varied byte values, including non-text bytes, so the
    // decoded pieces can be checked byte for byte.
    for (std::size_t i = 0; i < c.bytes; ++i) payload[i] = static_cast<char>(i * 7);
    send_sasl_payload(engine, payload);
    std::vector<std::size_t> lengths;
    std::string joined;
    for (const std::string& line : sent()) {
      ASSERT_TRUE(line.starts_with("AUTHENTICATE ")) << line;
      const std::string param = line.substr(13);
      lengths.push_back(param == "+" ? 0 : param.size());
      if (param != "+") joined += param;
    }
    EXPECT_EQ(lengths, c.want_lengths) << c.bytes;
    EXPECT_EQ(base64_decode(joined), payload) << c.bytes;
  }
}

TEST_F(SaslTest, ServerNumericsEndTheExchangeWithTheirReason) {
  struct Case {
    const char* numeric;
    SaslFailureReason reason;
  };
  const Case cases[] = {
      {"904", SaslFailureReason::Rejected},
      {"905", SaslFailureReason::TooLong},
      {"906", SaslFailureReason::Aborted},
      {"907", SaslFailureReason::AlreadyAuthenticated},
  };
  for (const Case& c : cases) {
    negotiate(plain("ann", "pw"));
    server("AUTHENTICATE +");
    drain();
    server(std::string(":srv ") + c.numeric + " ann :failed");
    EXPECT_EQ(events(), (std::vector<Event>{Event{Event::SaslFailed{c.reason}}})) << c.numeric;
    EXPECT_EQ(sent(), lines({"CAP END"})) << c.numeric;
    // One failure per connection.
    server({":srv 905 ann :again", "AUTHENTICATE !!!!"});
    EXPECT_TRUE(events().empty()) << c.numeric;
    EXPECT_TRUE(sent().empty()) << c.numeric;
  }
}

TEST_F(SaslTest, LoggedInNeedsThreeParametersAndOtherNumericsPassOn) {
  negotiate(plain("ann", "pw"));
  drain();
  // With fewer than three parameters, 900 has no account to report and produces no event, not even
  // a raw line.
  server(":srv 900 ann :no account");
  EXPECT_TRUE(events().empty());
  // 902 and 908 are neither success nor failure: they pass through as raw lines and leave the
  // state at MechanismSent.
  server({":srv 902 ann :nick locked", ":srv 908 ann PLAIN :are available"});
  EXPECT_EQ(kinds(events()), lines({"raw_line", "raw_line"}));
  EXPECT_EQ(engine.sasl_state, SaslState::MechanismSent);
}

TEST_F(SaslTest, UndecodablePayloadAbortsInEveryStateButFinished) {
  // Before any exchange: the failure ends the exchange that never started, and
  // the answer that completes negotiation then ends it with CAP END.
  Config config = config_for("ann");
  config.sasl = plain("ann", "pw");
  reset(std::move(config));
  connect();
  server("CAP * LS :sasl");
  drain();
  // The server's AUTHENTICATE arrives before any ACK, and it cannot be decoded.
  server("AUTHENTICATE abc");
  EXPECT_EQ(failures(events()), (std::vector{SaslFailureReason::Aborted}));
  EXPECT_EQ(engine.sasl_state, SaslState::Finished);
  // SASL is already Finished, so the ACK closes negotiation at once and reports no second failure.
  server("CAP ann ACK :sasl");
  EXPECT_EQ(sent(), lines({"CAP END"}));
  EXPECT_TRUE(failures(events()).empty());

  negotiate(plain("ann", "pw"));
  drain();
  server("AUTHENTICATE Zm9v=");  // padding in the wrong place
  EXPECT_EQ(failures(events()), (std::vector{SaslFailureReason::Aborted}));
  EXPECT_EQ(sent(), lines({"CAP END"}));
}

TEST_F(SaslTest, MechanismSentIgnoresWhatTheServerSaid) {
  negotiate(plain("ann", "pw"));
  drain();
  // In MechanismSent, any AUTHENTICATE, even with extra parameters, counts as the request for the
  // payload.
  server("AUTHENTICATE Zm9v extra");
  EXPECT_EQ(sent(), lines({authenticate(std::string("\0ann\0pw", 7))}));
}

TEST_F(SaslTest, ScramRunsTheReferenceExchange) {
  negotiate(scram());
  EXPECT_EQ(sent(), lines({"AUTHENTICATE SCRAM-SHA-256"}));
  drain();

  server("AUTHENTICATE +");
  // "n,," is the header saying there is no channel binding; client_first_bare is the same message
  // without it, and later steps need that form.
  EXPECT_EQ(sent(), lines({authenticate("n,,n=user,r=rOprNGfwEbeRWgbNEkqO")}));
  EXPECT_EQ(engine.sasl_state, SaslState::ScramFirstSent);
  ASSERT_TRUE(engine.scram);
  EXPECT_EQ(engine.scram->client_first_bare, "n=user,r=rOprNGfwEbeRWgbNEkqO");

  server(authenticate(kServerFirst));
  EXPECT_EQ(sent(), lines({authenticate(kClientFinal)}));
  EXPECT_EQ(engine.sasl_state, SaslState::ScramFinalSent);

  server(authenticate(kServerFinal));
  // Once the server signature checks out, the engine ends its side with "+" and drops the SCRAM
  // state.
  EXPECT_EQ(sent(), lines({"AUTHENTICATE +"}));
  EXPECT_EQ(engine.sasl_state, SaslState::PayloadSent);
  EXPECT_FALSE(engine.scram);

  server({":srv 900 ann ann!u@h user :logged in", ":srv 903 ann :ok"});
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::LoggedIn{"user"}}}));
  EXPECT_EQ(sent(), lines({"CAP END"}));
}

TEST_F(SaslTest, ScramFailures) {
  struct Case {
    const char* name;
    SaslState from;
    std::string line;
    SaslFailureReason reason;
  };
  // A server nonce equal to the client's, an iteration count one past a million and an empty
  // server-first are all rejected. A wrong signature or a server "e=" error means the server was
  // not verified.
  const Case cases[] = {
      {"nonce not extended", SaslState::ScramFirstSent, authenticate("r=rOprNGfwEbeRWgbNEkqO,s=QSXCR+Q6sek8bf92,i=4096"),
       SaslFailureReason::Rejected},
      {"iterations out of range", SaslState::ScramFirstSent,
       authenticate("r=rOprNGfwEbeRWgbNEkqOx,s=QSXCR+Q6sek8bf92,i=1000001"), SaslFailureReason::Rejected},
      {"empty server-first", SaslState::ScramFirstSent, "AUTHENTICATE +", SaslFailureReason::Rejected},
      {"wrong signature", SaslState::ScramFinalSent, authenticate("v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
       SaslFailureReason::ServerNotVerified},
      {"server error", SaslState::ScramFinalSent, authenticate("e=invalid-proof"), SaslFailureReason::ServerNotVerified},
  };
  for (const Case& c : cases) {
    scram_to(c.from);
    server(c.line);
    EXPECT_EQ(failures(events()), (std::vector{c.reason})) << c.name;
    EXPECT_EQ(sent(), lines({"CAP END"})) << c.name;
    EXPECT_EQ(engine.sasl_state, SaslState::Finished) << c.name;
  }
}

TEST_F(SaslTest, ScramStepWithoutItsStateAborts) {
  for (SaslState from : {SaslState::ScramFirstSent, SaslState::ScramFinalSent}) {
    scram_to(from);
    // With the SCRAM state gone, the next server step cannot be processed, so the exchange is
    // aborted.
    engine.scram.reset();
    server(authenticate(from == SaslState::ScramFirstSent ? kServerFirst : kServerFinal));
    EXPECT_EQ(failures(events()), (std::vector{SaslFailureReason::Aborted}));
    EXPECT_EQ(sent(), lines({"CAP END"}));
  }
}

TEST_F(SaslTest, SuccessBeforeTheServerProvedItselfFails) {
  // Under SCRAM, a 903 that arrives before the server signature has been checked counts as a
  // failure.
  for (SaslState from : {SaslState::MechanismSent, SaslState::ScramFirstSent, SaslState::ScramFinalSent}) {
    scram_to(from);
    server(":srv 903 ann :SASL authentication successful");
    EXPECT_EQ(failures(events()), (std::vector{SaslFailureReason::ServerNotVerified}))
        << static_cast<int>(from);
    EXPECT_EQ(sent(), lines({"CAP END"})) << static_cast<int>(from);
    EXPECT_EQ(engine.sasl_state, SaslState::Finished);
  }
  // PLAIN has no server proof: an early 903 simply finishes.
  negotiate(plain("ann", "pw"));
  drain();
  server(":srv 903 ann :ok");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(sent(), lines({"CAP END"}));
}

TEST_F(SaslTest, ConfiguredCredentialsAreNeverSkippedSilently) {
  struct Case {
    const char* name;
    std::string_view offer;
    std::vector<std::string_view> answers;
  };
  // Credentials are configured, but sasl is never offered, is refused, or is withdrawn before it
  // can be acknowledged; in each case negotiation ends and the skipped login is reported.
  const Case cases[] = {
      {"not offered", "batch", {"CAP ann ACK :batch"}},
      {"nothing offered", "", {}},
      {"refused", "sasl", {"CAP ann NAK :sasl"}},
      {"withdrawn before the ack", "sasl batch", {"CAP ann DEL :sasl", "CAP ann ACK :batch", "CAP ann NAK :sasl"}},
  };
  for (const Case& c : cases) {
    Config config = config_for("ann");
    config.sasl = plain("ann", "pw");
    reset(std::move(config));
    connect();
    server("CAP * LS :" + std::string(c.offer));
    for (std::string_view line : c.answers) server(line);
    auto out = sent();
    // The CAP REQ lines depend on the offer, so only what follows them is compared.
    std::erase_if(out, [](const std::string& line) { return line.starts_with("CAP REQ "); });
    EXPECT_EQ(out, lines({"CAP END"})) << c.name;
    EXPECT_EQ(failures(events()), (std::vector{SaslFailureReason::NoSharedMechanism})) << c.name;
  }
  // Without credentials there is nothing to report.
  negotiate(std::nullopt, "batch");
  EXPECT_EQ(sent(), lines({"CAP END"}));
  EXPECT_TRUE(failures(events()).empty());
}

TEST_F(SaslTest, WelcomeWithoutAnyExchangeReportsTheSkippedAuthentication) {
  Config config = config_for("ann");
  config.sasl = plain("ann", "pw");
  reset(std::move(config));
  connect();
  drain();
  // A server that ignores CAP registers us straight away.
  server(":srv 001 ann :Welcome");
  const auto out = events();
  EXPECT_EQ(failures(out), (std::vector{SaslFailureReason::NoSharedMechanism}));
  const auto wire = sent();
  EXPECT_EQ(std::count(wire.begin(), wire.end(), "CAP END"), 0);
  // Once per connection: a finished exchange is not reported again.
  server(":srv 001 ann :Welcome");
  EXPECT_TRUE(failures(events()).empty());
  // Without credentials there is nothing to report.
  reset(config_for("ann"));
  connect();
  server(":srv 001 ann :Welcome");
  EXPECT_TRUE(failures(events()).empty());
}

// What a step reported about registration and authentication, in order.
std::vector<std::string> outcomes(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (const auto* f = std::get_if<Event::SaslFailed>(&e.value)) {
      out.push_back("sasl_failed " + std::string(sasl_failure_reason_name(f->reason)));
    } else if (const auto* l = std::get_if<Event::LoggedIn>(&e.value)) {
      out.push_back("logged_in " + l->account);
    } else if (const auto* a = std::get_if<Event::CapabilitiesAcknowledged>(&e.value)) {
      for (const std::string& name : a->names) out.push_back("acked " + name);
    } else if (std::holds_alternative<Event::Registered>(e.value)) {
      out.emplace_back("registered");
    }
  }
  return out;
}

// Services that link while we register make the server offer sasl (again)
// after our CAP END: a request then holds registration until it is answered,
// and negotiation ends as the first time, with SASL when it can now run.
TEST_F(SaslTest, RequestAfterCapEndReopensNegotiationUntilEveryAnswerIsIn) {
  // One server line, the lines the engine must send in answer, and the outcomes it must report.
  struct Step {
    std::string_view line;
    std::vector<std::string> sent;
    std::vector<std::string> outcomes;
  };
  struct Case {
    const char* name;
    bool credentials;
    std::string_view first_offer;  // the first LS; every request it causes is acknowledged
    std::vector<std::string> first_outcomes;
    std::vector<Step> steps;
    RegistrationPhase phase;
  };
  // The PLAIN payload for newbot with password pw, as the step after "AUTHENTICATE +" sends it.
  const std::string payload = authenticate(std::string("\0newbot\0pw", 10));
  // Offering sasl with PLAIN listed after CAP END makes the engine request it again.
  const Step reoffer_sasl = {"CAP newbot NEW :sasl=EXTERNAL,PLAIN", {"CAP REQ sasl"}, {}};
  // Without credentials, sasl is still requested, and the ACK closes negotiation with CAP END
  // again. After an earlier no_shared_mechanism, a new offer can still start PLAIN and carry it
  // through to 001 or to a failure. An exchange that failed with 904 is not started again. A
  // second request delays AUTHENTICATE until its own answer is in. After 001, nothing is repeated.
  const Case cases[] = {
      {"ack, no credentials", false, "batch", {"acked batch"},
       {reoffer_sasl, {"CAP newbot ACK :sasl", {"CAP END"}, {"acked sasl"}}},
       RegistrationPhase::CapEndSent},
      {"nak", false, "batch", {"acked batch"},
       {{"CAP newbot NEW :draft/typing", {"CAP REQ draft/typing"}, {}},
        {"CAP newbot NAK :draft/typing", {"CAP END"}, {}}},
       RegistrationPhase::CapEndSent},
      {"sasl missing at first, plain through 903", true, "batch", {"acked batch", "sasl_failed no_shared_mechanism"},
       {reoffer_sasl,
        {"CAP newbot ACK :sasl", {"AUTHENTICATE PLAIN"}, {"acked sasl"}},
        {"AUTHENTICATE +", {payload}, {}},
        {":srv 900 newbot newbot!u@h acct :You are now logged in as acct", {}, {"logged_in acct"}},
        {":srv 903 newbot :SASL authentication successful", {"CAP END"}, {}},
        {":srv 001 newbot :Welcome", {}, {"registered"}}},
       RegistrationPhase::Registered},
      {"sasl missing at first, plain through 904", true, "batch", {"acked batch", "sasl_failed no_shared_mechanism"},
       {reoffer_sasl,
        {"CAP newbot ACK :sasl", {"AUTHENTICATE PLAIN"}, {"acked sasl"}},
        {"AUTHENTICATE +", {payload}, {}},
        {":srv 904 newbot :SASL authentication failed", {"CAP END"}, {"sasl_failed rejected"}}},
       RegistrationPhase::CapEndSent},
      // The value changes when services link: withdrawn, then offered anew.
      {"no shared mechanism at first, then one", true, "sasl=EXTERNAL",
       {"acked sasl", "sasl_failed no_shared_mechanism"},
       {{"CAP newbot DEL :sasl", {}, {}},
        reoffer_sasl,
        {"CAP newbot ACK :sasl", {"AUTHENTICATE PLAIN"}, {"acked sasl"}}},
       RegistrationPhase::Negotiating},
      {"still no shared mechanism: said once", true, "sasl=EXTERNAL",
       {"acked sasl", "sasl_failed no_shared_mechanism"},
       {{"CAP newbot DEL :sasl", {}, {}},
        {"CAP newbot NEW :sasl=EXTERNAL,SCRAM-SHA-256", {"CAP REQ sasl"}, {}},
        {"CAP newbot ACK :sasl", {"CAP END"}, {"acked sasl"}}},
       RegistrationPhase::CapEndSent},
      {"a rejected exchange is not tried again", true, "sasl", {"acked sasl"},
       {{"AUTHENTICATE +", {payload}, {}},
        {":srv 904 newbot :SASL authentication failed", {"CAP END"}, {"sasl_failed rejected"}},
        {"CAP newbot DEL :sasl", {}, {}},
        reoffer_sasl,
        {"CAP newbot ACK :sasl", {"CAP END"}, {"acked sasl"}}},
       RegistrationPhase::CapEndSent},
      {"a second offer while answers are outstanding", true, "batch", {"acked batch", "sasl_failed no_shared_mechanism"},
       {reoffer_sasl,
        {"CAP newbot NEW :draft/typing", {"CAP REQ draft/typing"}, {}},
        {"CAP newbot ACK :sasl", {}, {"acked sasl"}},
        {"CAP newbot ACK :draft/typing", {"AUTHENTICATE PLAIN"}, {"acked draft/typing"}}},
       RegistrationPhase::Negotiating},
      {"after 001 nothing is repeated", true, "batch", {"acked batch", "sasl_failed no_shared_mechanism"},
       {{":srv 001 newbot :Welcome", {}, {"registered"}},
        reoffer_sasl,
        {"CAP newbot ACK :sasl", {}, {"acked sasl"}}},
       RegistrationPhase::Registered},
  };
  for (const Case& c : cases) {
    Config config = config_for("newbot");
    if (c.credentials) config.sasl = plain("newbot", "pw");
    reset(std::move(config));
    connect();
    server("CAP * LS :" + std::string(c.first_offer));
    // Every capability the first offer led the engine to request is acknowledged.
    std::string ack;
    for (const std::string& name : engine.requested_caps) ack += (ack.empty() ? "" : " ") + name;
    server("CAP newbot ACK :" + ack);
    auto first = sent();
    std::erase_if(first, [](const std::string& line) { return line.starts_with("CAP REQ "); });
    // Only credentials plus a plain "sasl" offer start PLAIN on the first ACK; every other case
    // closes with CAP END.
    const bool sasl_at_once = c.credentials && c.first_offer == "sasl";
    EXPECT_EQ(first, lines({sasl_at_once ? "AUTHENTICATE PLAIN" : "CAP END"})) << c.name;
    EXPECT_EQ(outcomes(events()), c.first_outcomes) << c.name;
    for (const Step& step : c.steps) {
      server(step.line);
      EXPECT_EQ(sent(), step.sent) << c.name << ": " << step.line;
      EXPECT_EQ(outcomes(events()), step.outcomes) << c.name << ": " << step.line;
    }
    // Negotiating means an exchange is still in progress at the end; CapEndSent and Registered
    // mean negotiation was closed again.
    EXPECT_EQ(engine.phase, c.phase) << c.name;
  }
}

TEST_F(SaslTest, FailedScramExchangeDropsItsState) {
  scram_to(SaslState::ScramFinalSent);
  ASSERT_TRUE(engine.scram.has_value());
  server(":srv 904 ann :SASL authentication failed");
  EXPECT_EQ(failures(events()), (std::vector{SaslFailureReason::Rejected}));
  // A failure numeric also drops the SCRAM state, not only a failed step.
  EXPECT_FALSE(engine.scram.has_value());
}

TEST_F(SaslTest, EachConnectionAuthenticatesAfreshWithAFreshScramNonce) {
  scram_to(SaslState::ScramFirstSent);
  server(":srv 904 ann :bad");
  drain();
  // Disconnecting resets SASL, so the next connection authenticates again even after a failure.
  handle_disconnected(engine);
  EXPECT_EQ(engine.sasl_state, SaslState::None);

  connect();
  server({"CAP * LS :sasl", "CAP ann ACK :sasl"});
  // Without a drain, the CAP REQ is seen in front of the mechanism.
  EXPECT_EQ(sent(), lines({"CAP REQ sasl", "AUTHENTICATE SCRAM-SHA-256"}));
  server("AUTHENTICATE +");
  // The nonce differs from the first connection's: here it is kNonce followed by "1".
  EXPECT_EQ(sent(), lines({authenticate("n,,n=user,r=rOprNGfwEbeRWgbNEkqO1")}));
  EXPECT_EQ(engine.scram->client_nonce, "rOprNGfwEbeRWgbNEkqO1");
}

}  // namespace
}  // namespace plovik::test
