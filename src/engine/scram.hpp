#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/sha256.hpp"

namespace plovik {

// Client side of one SCRAM-SHA-256 exchange (no channel binding, no
// authorisation identity, user name and password used byte for byte).
struct ScramClient {
  std::string client_first_bare;  // client-first message without "n,,"
  std::string client_nonce;
  std::string password;
  std::optional<Sha256Digest> server_key;  // set by scram_client_final
  std::optional<std::string> auth_message;  // set by scram_client_final
};

// Starts an exchange. The client nonce is the first 24 ASCII letters and
// digits of `nonce` ("0" when it has none). `exchange` counts the earlier
// SCRAM exchanges of the same engine: from the second one on its decimal form
// is appended to the nonce, so an exchange recorded on one connection cannot
// be replayed on the next. The line to send is "n,," + client_first_bare.
ScramClient scram_client_first(std::string_view username, std::string_view password, std::string_view nonce,
                               std::uint32_t exchange = 0);

// Answers the decoded server-first message: the client-final message, with
// server_key and auth_message stored in `client`; nullopt when the message is
// refused (bad UTF-8, a missing or malformed attribute, a nonce that does not
// extend ours, an iteration count outside 1..1000000, a salt that is not Base64).
std::optional<std::string> scram_client_final(ScramClient& client, std::string_view server_first);

// Whether the decoded server-final message proves the server knows our key.
bool scram_verify_server_final(const ScramClient& client, std::string_view server_final);

}  // namespace plovik
