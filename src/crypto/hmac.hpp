#pragma once

#include <cstdint>
#include <string_view>

#include "crypto/sha256.hpp"

namespace plovik {

// HMAC-SHA-256 (RFC 2104): a key longer than 64 bytes is replaced by its digest.
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

// PBKDF2 (RFC 8018) with HMAC-SHA-256, deriving exactly one 32-byte block.
// An iteration count of 0 counts as 1: the first block is always computed.
Sha256Digest pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations);

}  // namespace plovik
