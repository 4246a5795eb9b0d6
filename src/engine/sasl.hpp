#pragma once

// SASL authentication during capability negotiation: PLAIN, EXTERNAL and
// SCRAM-SHA-256 with the credentials of the config. Every outcome ends in
// finish_cap_or_start_sasl, so negotiation goes on to CAP END.

#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.hpp"

namespace plovik {

// AUTHENTICATE payloads are cut into lines of this many Base64 characters.
inline constexpr std::size_t kSaslChunk = 400;

// Begins an exchange with the mechanism of config.sasl, which must be set.
// Without a mechanism in common with the server's "sasl" value it reports
// no_shared_mechanism and leaves sasl_state Finished.
void start_sasl(Engine& engine);
// One received AUTHENTICATE line.
void on_authenticate(Engine& engine, const IrcMessage& message);
// A received 900, 903, 904, 905, 906 or 907.
void on_sasl_numeric(Engine& engine, const IrcMessage& message);
// Ends the exchange with a failure; ignored once SASL is finished, so an
// exchange reports at most one sasl_failed.
void fail_sasl(Engine& engine, SaslFailureReason reason);
// SASL ends before any exchange: the server offers no mechanism of ours.
// Reports no_shared_mechanism once per connection; a mechanism offered later
// before 001 may still start an exchange.
void give_up_sasl(Engine& engine);
// Sends bytes as AUTHENTICATE lines: Base64 in pieces of kSaslChunk, "+" for
// an empty payload and after a last piece of exactly kSaslChunk.
void send_sasl_payload(Engine& engine, std::string_view payload);
// NUL, user name, NUL, password for PLAIN credentials; empty for the others.
std::string sasl_plain_payload(const Credentials& credentials);
// 904 rejected, 905 too_long, 906 aborted, 907 already_authenticated.
std::optional<SaslFailureReason> sasl_failure_kind(std::string_view numeric);

}  // namespace plovik
