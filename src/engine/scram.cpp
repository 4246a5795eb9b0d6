/*
 * Implements the client's part of SCRAM-SHA-256 across three calls that share one ScramClient.
 * scram_client_first builds the nonce and the client-first-bare and keeps the password.
 * scram_client_final reads the server-first, derives keys with PBKDF2 and HMAC-SHA-256, and
 * returns the proof, storing the server key and the auth message. scram_verify_server_final checks
 * the server's signature against those stored values, so it returns false unless
 * scram_client_final succeeded first.
 */
#include "engine/scram.hpp"

#include <array>

#include "crypto/hmac.hpp"
#include "protocol/base64.hpp"
#include "protocol/decimal.hpp"
#include "protocol/utf8.hpp"

namespace plovik {
namespace {

constexpr std::size_t kMaxNonceChars = 24;
// Bounds the PBKDF2 work that one server-first can demand.
constexpr std::uint32_t kMaxIterations = 1000000;

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Calls `visit(item)` for each ","-separated item until it returns true.
template <typename Visit>
void for_each_item(std::string_view text, Visit visit) {
  std::size_t start = 0;
  // The "<=" visits a trailing empty item, and also the single empty item of empty text.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    if (visit(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

// The views point into the payload given to read_server_first and live only as long as it does.
struct ServerFirst {
  std::optional<std::string_view> nonce;
  std::optional<std::string_view> salt;
  std::optional<std::string_view> iterations;
};

ServerFirst read_server_first(std::string_view payload) {
  ServerFirst out;
  for_each_item(payload, [&](std::string_view item) {
    // Items without a one-letter key and "=" are skipped, and the scan goes on.
    if (item.size() < 2 || item[1] != '=') return false;
    const std::string_view value = item.substr(2);
    switch (item[0]) {
      case 'r':
        // Only the first occurrence of each attribute is kept.
        if (!out.nonce) out.nonce = value;
        break;
      case 's':
        if (!out.salt) out.salt = value;
        break;
      case 'i':
        if (!out.iterations) out.iterations = value;
        break;
      default:
        break;
    }
    // Stops scanning once all three attributes are found.
    return out.nonce && out.salt && out.iterations;
  });
  return out;
}

// Escaping keeps a user name from ending its attribute or adding new ones: "a,b" becomes "a=2Cb".
void append_saslname(std::string& out, std::string_view username) {
  for (char c : username) {
    if (c == '=') {
      out += "=3D";
    } else if (c == ',') {
      out += "=2C";
    } else {
      out += c;
    }
  }
}

}  // namespace

ScramClient scram_client_first(std::string_view username, std::string_view password, std::string_view nonce,
                               std::uint32_t exchange) {
  ScramClient client;
  // With nonce "ab-12" and exchange 3, the client nonce is "ab12" and then "3", giving "ab123".
  // The suffix can take it past 24 characters.
  for (char c : nonce) {
    if (client.client_nonce.size() == kMaxNonceChars) break;
    if (is_ascii_alnum(c)) client.client_nonce += c;
  }
  if (client.client_nonce.empty()) client.client_nonce.push_back('0');
  if (exchange > 0) client.client_nonce += std::to_string(exchange);

  std::string& bare = client.client_first_bare;
  bare.reserve(username.size() + client.client_nonce.size() + 8);
  bare += "n=";
  append_saslname(bare, username);
  bare += ",r=";
  bare += client.client_nonce;
  client.password = std::string(password);
  return client;
}

std::optional<std::string> scram_client_final(ScramClient& client, std::string_view server_first) {
  if (!is_valid_utf8(server_first)) return std::nullopt;
  const ServerFirst attrs = read_server_first(server_first);
  if (!attrs.nonce || !attrs.salt || !attrs.iterations) return std::nullopt;
  // Counts above 2^32 - 1 are refused, not clamped, so the cast at the PBKDF2 call cannot
  // truncate.
  const auto iterations = read_decimal(*attrs.iterations, 0xFFFFFFFFu, PastMax::Refuse);
  if (!iterations) return std::nullopt;
  const std::string_view combined_nonce = *attrs.nonce;
  // The server's nonce must extend ours with at least one character of its own.
  if (combined_nonce.size() <= client.client_nonce.size() || !combined_nonce.starts_with(client.client_nonce)) {
    return std::nullopt;
  }
  if (*iterations < 1 || *iterations > kMaxIterations) return std::nullopt;
  const auto salt = base64_decode(*attrs.salt);
  if (!salt) return std::nullopt;

  const Sha256Digest salted = pbkdf2_hmac_sha256(client.password, *salt, static_cast<std::uint32_t>(*iterations));
  // ClientKey and ServerKey are HMACs of the salted password, and StoredKey is the SHA-256 of
  // ClientKey.
  const Sha256Digest client_key = hmac_sha256(digest_view(salted), "Client Key");
  const Sha256Digest stored_key = sha256_digest(digest_view(client_key));
  const Sha256Digest server_key = hmac_sha256(digest_view(salted), "Server Key");

  // The proof is computed over this client-final without the proof, so ",p=" is appended only
  // afterwards.
  std::string final_message = "c=biws,r=";
  final_message += combined_nonce;

  std::string auth_message;
  // Client-first-bare, server-first and this message joined by two commas form the auth message
  // that both signatures cover.
  auth_message.reserve(client.client_first_bare.size() + server_first.size() + final_message.size() + 2);
  auth_message += client.client_first_bare;
  auth_message += ',';
  auth_message += server_first;
  auth_message += ',';
  auth_message += final_message;

  const Sha256Digest signature = hmac_sha256(digest_view(stored_key), auth_message);
  Sha256Digest proof;
  // The proof is ClientKey XOR HMAC(StoredKey, auth message), byte by byte.
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = client_key[i] ^ signature[i];

  client.server_key = server_key;
  client.auth_message = std::move(auth_message);
  final_message += ",p=";
  final_message += base64_encode(digest_view(proof));
  return final_message;
}

bool scram_verify_server_final(const ScramClient& client, std::string_view server_final) {
  if (!is_valid_utf8(server_final)) return false;
  std::optional<std::string_view> verifier;
  // Only the first "v=" item counts; a server-final without one, such as an error reply, fails.
  for_each_item(server_final, [&](std::string_view item) {
    if (!item.starts_with("v=")) return false;
    verifier = item.substr(2);
    return true;
  });
  if (!verifier || !client.server_key || !client.auth_message) return false;

  const Sha256Digest expected = hmac_sha256(digest_view(*client.server_key), *client.auth_message);
  const auto received = base64_decode(*verifier);
  // The decoded signature must be exactly one SHA-256 digest long before the bytes are compared.
  if (!received || received->size() != expected.size()) return false;
  // Examine every byte so the time says nothing about where a mismatch lies.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<std::uint8_t>(static_cast<std::uint8_t>((*received)[i]) ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace plovik
