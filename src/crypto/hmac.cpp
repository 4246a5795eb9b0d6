#include "crypto/hmac.hpp"

#include <cstring>

namespace plovik {
namespace {

// The hash states after the key XOR 0x36 block and the key XOR 0x5C block;
// computed once per key so PBKDF2 pays for them once per password.
struct HmacPads {
  Sha256State inner = sha256_initial_state;
  Sha256State outer = sha256_initial_state;
};

HmacPads hmac_pads(std::string_view key) {
  std::uint8_t block[sha256_block_size] = {};
  if (key.size() > sha256_block_size) {
    const Sha256Digest hashed = sha256_digest(key);
    std::memcpy(block, hashed.data(), hashed.size());
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  HmacPads pads;
  std::uint8_t padded[sha256_block_size];
  for (std::size_t i = 0; i < sha256_block_size; ++i) padded[i] = block[i] ^ 0x36;
  sha256_compress(pads.inner, padded, 1);
  for (std::size_t i = 0; i < sha256_block_size; ++i) padded[i] = block[i] ^ 0x5C;
  sha256_compress(pads.outer, padded, 1);
  return pads;
}

Sha256Digest hmac_with_pads(const HmacPads& pads, std::string_view message) {
  Sha256Hasher inner(pads.inner, sha256_block_size);
  inner.update(message);
  const Sha256Digest inner_digest = inner.finish();
  Sha256Hasher outer(pads.outer, sha256_block_size);
  outer.update(digest_view(inner_digest));
  return outer.finish();
}

void store_words(std::uint8_t* out, const Sha256State& state) {
  for (std::size_t i = 0; i < state.size(); ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
  }
}

}  // namespace

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  return hmac_with_pads(hmac_pads(key), message);
}

Sha256Digest pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations) {
  const HmacPads pads = hmac_pads(password);

  // U1 = HMAC(password, salt || 00 00 00 01).
  Sha256Hasher first(pads.inner, sha256_block_size);
  first.update(salt);
  first.update(std::string_view("\0\0\0\1", 4));
  const Sha256Digest first_inner = first.finish();
  Sha256Hasher first_outer(pads.outer, sha256_block_size);
  first_outer.update(digest_view(first_inner));
  Sha256Digest u = first_outer.finish();
  Sha256Digest result = u;

  // Every further U hashes one 32-byte digest after a pad state: one block
  // each, with the padding for a 96-byte message fixed in place.
  const auto compress = sha256_internal::selected_compress();
  std::uint8_t block[sha256_block_size] = {};
  block[32] = 0x80;
  block[62] = 0x03;  // (64 + 32) * 8 = 768 bits
  std::memcpy(block, u.data(), u.size());
  for (std::uint32_t i = 1; i < iterations; ++i) {
    Sha256State state = pads.inner;
    compress(state, block, 1);
    store_words(block, state);
    state = pads.outer;
    compress(state, block, 1);
    store_words(block, state);
    for (std::size_t k = 0; k < result.size(); ++k) result[k] ^= block[k];
  }
  return result;
}

}  // namespace plovik
