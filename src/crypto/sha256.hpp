#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plovik {

// SHA-256 (FIPS 180-4). Every input is taken as bytes; the digest is 32 bytes.
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha256State = std::array<std::uint32_t, 8>;

inline constexpr std::size_t sha256_block_size = 64;

inline constexpr Sha256State sha256_initial_state = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// Runs `block_count` whole 64-byte blocks starting at `blocks` through the
// compression function. The first call in the process asks the processor
// whether it has the SHA instructions and uses them from then on if it does.
void sha256_compress(Sha256State& state, const std::uint8_t* blocks, std::size_t block_count);

// The 32-byte SHA-256 digest of `data`.
Sha256Digest sha256_digest(std::string_view data);

// Incremental SHA-256 for callers that hash several inputs without joining them.
class Sha256Hasher {
 public:
  Sha256Hasher() = default;
  // Resumes from a state that has already absorbed `bytes_done` bytes, a multiple of 64.
  Sha256Hasher(const Sha256State& state, std::uint64_t bytes_done) : state_(state), length_(bytes_done) {}

  void update(std::string_view data);
  Sha256Digest finish();

 private:
  Sha256State state_ = sha256_initial_state;
  std::array<std::uint8_t, sha256_block_size> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

// The digest words in big-endian byte order.
Sha256Digest sha256_state_bytes(const Sha256State& state);

inline std::string_view digest_view(const Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Access to both compression paths for tests and benchmarks; nothing else
// should need these.
namespace sha256_internal {

using CompressFn = void (*)(Sha256State&, const std::uint8_t*, std::size_t);

void compress_portable(Sha256State& state, const std::uint8_t* blocks, std::size_t block_count);

// Whether this processor has everything the SHA-instruction path needs.
bool cpu_has_sha_instructions();

// The SHA-instruction path, or nullptr where this build or processor lacks it.
CompressFn hardware_compress();

// The implementation that sha256_compress uses now (testing the processor on first use).
CompressFn selected_compress();

enum class Choice : std::uint8_t { Portable = 0, Hardware = 1, Detect = 0xFF };

// Overrides the process-wide choice. Hardware falls back to Portable where
// unavailable; Detect makes the next call ask the processor again.
void select(Choice choice);

}  // namespace sha256_internal

}  // namespace plovik
