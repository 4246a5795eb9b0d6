/*
 * Runs the client side of SASL as a state machine in engine.sasl_state. start_sasl names the
 * mechanism, and each AUTHENTICATE the server sends moves on_authenticate one step: the first
 * response after MechanismSent, then for SCRAM the client-final and the check of the server's
 * proof. engine.scram carries the SCRAM exchange between those steps and is dropped once it has
 * been verified or has failed. A 903, or any failure through fail_sasl, sets Finished and calls
 * finish_cap_or_start_sasl; give_up_sasl only sets Finished and reports.
 */
#include "engine/sasl.hpp"

#include <utility>

#include "engine/capabilities.hpp"
#include "engine/scram.hpp"
#include "engine/steps.hpp"
#include "protocol/ascii.hpp"
#include "protocol/base64.hpp"

namespace plovik {
namespace {

// Items are compared without regard to ASCII case: for "PLAIN,EXTERNAL" and "external", "PLAIN"
// fails, start moves past the comma to 6, and "EXTERNAL" matches. A trailing comma yields a last
// empty item.
bool offers_mechanism(std::string_view list, std::string_view mechanism) {
  // An empty list is one empty item, which matches nothing.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string_view item = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
    if (ascii_iequals(item, mechanism)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

void send_authenticate(Engine& engine, std::string_view param) {
  send_line(engine, make_irc_message("AUTHENTICATE", {param}));
}

// The first step after the server accepted our mechanism.
void send_first_response(Engine& engine) {
  // Without credentials nothing is sent and the state stays MechanismSent.
  if (!engine.config.sasl) return;
  const Credentials& credentials = *engine.config.sasl;
  if (const auto* scram = std::get_if<Credentials::Scram>(&credentials.value)) {
    // Each exchange of this engine gets its own client nonce, so a recorded
    // exchange cannot be replayed on a later connection.
    engine.scram = scram_client_first(scram->username, scram->password, scram->nonce, engine.scram_exchanges);
    // Saturates rather than wraps, because a count of 0 is the one for which scram_client_first
    // appends no suffix to the nonce.
    if (engine.scram_exchanges < UINT32_MAX) ++engine.scram_exchanges;
    engine.sasl_state = SaslState::ScramFirstSent;
    send_sasl_payload(engine, "n,," + engine.scram->client_first_bare);
    return;
  }
  // Any other credentials send sasl_plain_payload, which is empty for all but PLAIN and so goes
  // out as a lone "+".
  engine.sasl_state = SaslState::PayloadSent;
  send_sasl_payload(engine, sasl_plain_payload(credentials));
}

// A success that would skip the server's SCRAM proof.
bool scram_proof_pending(const Engine& engine) {
  // Once a SCRAM exchange has been verified, the state is PayloadSent, so a later 903 is accepted.
  switch (engine.sasl_state) {
    case SaslState::ScramFirstSent:
    case SaslState::ScramFinalSent:
      return true;
    case SaslState::MechanismSent:
      // For SCRAM credentials, a 903 here would skip the whole exchange.
      return engine.config.sasl && std::holds_alternative<Credentials::Scram>(engine.config.sasl->value);
    default:
      return false;
  }
}

}  // namespace

void start_sasl(Engine& engine) {
  if (!engine.config.sasl) return;
  const std::string_view mechanism = credentials_mechanism(*engine.config.sasl);
  const auto cap = engine.enabled_caps.find("sasl");
  // The list is checked only when the enabled "sasl" capability carries a value; without one, the
  // mechanism is sent on trust.
  if (cap != engine.enabled_caps.end() && cap->second && !offers_mechanism(*cap->second, mechanism)) {
    give_up_sasl(engine);
    return;
  }
  // Cleared so that a later negotiation that finds no shared mechanism reports it again.
  engine.sasl_unavailable = false;
  engine.sasl_state = SaslState::MechanismSent;
  send_authenticate(engine, mechanism);
}

void on_authenticate(Engine& engine, const IrcMessage& message) {
  std::string payload;
  // A missing parameter or "+" is an empty payload. A payload that is not Base64 aborts whatever
  // the state is.
  if (!message.params.empty() && message.params[0] != "+") {
    std::optional<std::string> decoded = base64_decode(message.params[0]);
    if (!decoded) {
      fail_sasl(engine, SaslFailureReason::Aborted);
      return;
    }
    payload = std::move(*decoded);
  }

  switch (engine.sasl_state) {
    case SaslState::MechanismSent:
      // The payload the server sent with its go-ahead is not read.
      send_first_response(engine);
      return;
    case SaslState::ScramFirstSent: {
      if (!engine.scram) {
        fail_sasl(engine, SaslFailureReason::Aborted);
        return;
      }
      // A server-first that scram_client_final refuses counts as a rejection.
      std::optional<std::string> final_message = scram_client_final(*engine.scram, payload);
      if (!final_message) {
        fail_sasl(engine, SaslFailureReason::Rejected);
        return;
      }
      engine.sasl_state = SaslState::ScramFinalSent;
      send_sasl_payload(engine, *final_message);
      return;
    }
    case SaslState::ScramFinalSent: {
      if (!engine.scram) {
        fail_sasl(engine, SaslFailureReason::Aborted);
        return;
      }
      const bool verified = scram_verify_server_final(*engine.scram, payload);
      // Dropped before the result is acted on: the password and keys are not needed after this
      // step.
      engine.scram.reset();
      if (!verified) {
        fail_sasl(engine, SaslFailureReason::ServerNotVerified);
        return;
      }
      engine.sasl_state = SaslState::PayloadSent;
      // After verification, "+" answers the server-final, and PayloadSent makes the 903 that
      // follows acceptable.
      send_authenticate(engine, "+");
      return;
    }
    case SaslState::None:
    case SaslState::PayloadSent:
    case SaslState::Finished:
      return;
  }
}

void on_sasl_numeric(Engine& engine, const IrcMessage& message) {
  const std::string& numeric = message.command;
  if (numeric == "900") {
    // The account name is params[2]. This is honoured in any SASL state, and a shorter 900 is
    // ignored.
    if (message.params.size() >= 3) {
      engine.logged_in = true;
      push_event(engine, Event{Event::LoggedIn{message.params[2]}});
    }
    return;
  }
  if (numeric == "903") {
    // A repeated 903 does nothing.
    if (engine.sasl_state == SaslState::Finished) return;
    // Success before the server has proved itself is no success.
    if (scram_proof_pending(engine)) {
      fail_sasl(engine, SaslFailureReason::ServerNotVerified);
      return;
    }
    engine.sasl_state = SaslState::Finished;
    finish_cap_or_start_sasl(engine);
    return;
  }
  // Numerics outside 904 to 907 map to nothing and are ignored.
  if (std::optional<SaslFailureReason> reason = sasl_failure_kind(numeric)) fail_sasl(engine, *reason);
}

void give_up_sasl(Engine& engine) {
  engine.sasl_state = SaslState::Finished;
  // Said once per connection, however often negotiation reopens without a
  // mechanism of ours.
  if (engine.sasl_unavailable) return;
  engine.sasl_unavailable = true;
  push_event(engine, Event{Event::SaslFailed{SaslFailureReason::NoSharedMechanism}});
}

void fail_sasl(Engine& engine, SaslFailureReason reason) {
  // This guard keeps the report and the call to finish_cap_or_start_sasl to one per exchange.
  if (engine.sasl_state == SaslState::Finished) return;
  engine.sasl_state = SaslState::Finished;
  engine.scram.reset();  // holds the password; nothing reads it after a failure
  push_event(engine, Event{Event::SaslFailed{reason}});
  finish_cap_or_start_sasl(engine);
}

void send_sasl_payload(Engine& engine, std::string_view payload) {
  if (payload.empty()) {
    send_authenticate(engine, "+");
    return;
  }
  const std::string encoded = base64_encode(payload);
  const std::string_view text = encoded;
  // An encoding of 401 characters goes out as 400 and then 1, with no "+"; one of 400 goes out as
  // 400 and then "+".
  for (std::size_t at = 0; at < text.size(); at += kSaslChunk) send_authenticate(engine, text.substr(at, kSaslChunk));
  // A last piece of full length would read as "more to come" without it.
  if (text.size() % kSaslChunk == 0) send_authenticate(engine, "+");
}

std::string sasl_plain_payload(const Credentials& credentials) {
  const auto* plain = std::get_if<Credentials::Plain>(&credentials.value);
  if (!plain) return {};
  // With user "u" and password "pw", the result is the 5 bytes NUL u NUL pw. The empty text before
  // the first NUL leaves the authorisation identity unset.
  std::string out;
  out.reserve(plain->username.size() + plain->password.size() + 2);
  out += '\0';
  out += plain->username;
  out += '\0';
  out += plain->password;
  return out;
}

std::optional<SaslFailureReason> sasl_failure_kind(std::string_view numeric) {
  if (numeric == "904") return SaslFailureReason::Rejected;
  if (numeric == "905") return SaslFailureReason::TooLong;
  if (numeric == "906") return SaslFailureReason::Aborted;
  if (numeric == "907") return SaslFailureReason::AlreadyAuthenticated;
  return std::nullopt;
}

}  // namespace plovik
