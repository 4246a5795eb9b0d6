/*
 * Implements SHA-256 block compression with a portable version and, on x86 processors that report
 * SHA instructions, a hardware version, plus a streaming hasher on top. Every block goes through
 * sha256_compress, which asks resolve for the version recorded in the shared atomic g_choice and
 * tests the processor on first use. Sha256Hasher::update feeds whole 64-byte blocks straight to
 * compression and buffers the rest, and finish pads the tail and serializes the state big-endian.
 * sha256_internal::select can overwrite g_choice at any time, so later calls switch version.
 */
#include "crypto/sha256.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define PLOVIK_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace plovik {
namespace {

// One constant per round, added to that round's message word; the 16-byte alignment is required
// because the hardware path reads four at a time with an aligned load.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

#ifdef PLOVIK_SHA256_X86

// Each pass of the inner loop runs four rounds (two per rnds2 call), so 16 passes cover the 64
// rounds of a block.
__attribute__((target("sha,sse4.1"))) void compress_sha_ni(Sha256State& state, const std::uint8_t* blocks,
                                                           std::size_t block_count) {
  // The instructions want the state as ABEF and CDGH (high lane first).
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // Shuffle 0xB1 swaps neighbouring lanes and 0x1B reverses all four; with alignr and blend this
  // regroups the words into the ABEF and CDGH layout.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  state1 = _mm_shuffle_epi32(state1, 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  // Message words are big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  for (std::size_t b = 0; b < block_count; ++b, blocks += sha256_block_size) {
    const __m128i abef_saved = state0;
    const __m128i cdgh_saved = state1;
    __m128i w[16];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g < 4) {
        // The first four groups are the block's sixteen words read directly; later groups are
        // derived from the four previous groups by the schedule instructions.
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byte_swap);
      } else {
        __m128i x = _mm_sha256msg1_epu32(w[g - 4], w[g - 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[g - 1], w[g - 2], 4));
        w[g] = _mm_sha256msg2_epu32(x, w[g - 1]);
      }
      // The kRound index 4 * g steps by four, matching the four message words in w[g].
      __m128i m = _mm_add_epi32(w[g], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
      state1 = _mm_sha256rnds2_epu32(state1, state0, m);
      // Moves the upper two words of the sum into the lower lanes for the second pair of rounds.
      m = _mm_shuffle_epi32(m, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, m);
    }
    // Adding the saved values ends the block, as the portable version does after its 64 rounds.
    state0 = _mm_add_epi32(state0, abef_saved);
    state1 = _mm_add_epi32(state1, cdgh_saved);
  }

  // Reverses the opening shuffles so the stored state is back in A..H order.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool detect_sha_instructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 7 is only meaningful when leaf 0 says it exists.
  const unsigned max_leaf = __get_cpuid_max(0, nullptr);
  // Without leaf 7 the SHA bit cannot be read, so the portable rounds are used.
  if (max_leaf < 7) return false;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool sse2 = (edx >> 26) & 1u;
  const bool ssse3 = (ecx >> 9) & 1u;
  const bool sse41 = (ecx >> 19) & 1u;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool sha = (ebx >> 29) & 1u;
  // The hardware path uses shuffle_epi8 (SSSE3) and blend and alignr, hence every one of these
  // bits must be set.
  return sha && sse2 && ssse3 && sse41;
}

#else

bool detect_sha_instructions() { return false; }

#endif

// 0xFF: not yet tested, 1: SHA instructions, 0: portable rounds. Racing first
// callers all find the same processor and store the same value.
std::atomic<std::uint8_t> g_choice{0xFF};

sha256_internal::CompressFn resolve() {
  // Relaxed ordering is enough because g_choice holds one self-contained byte and no other data is
  // published with it.
  std::uint8_t choice = g_choice.load(std::memory_order_relaxed);
  if (choice == 0xFF) {
    choice = detect_sha_instructions() ? 1 : 0;
    g_choice.store(choice, std::memory_order_relaxed);
  }
#ifdef PLOVIK_SHA256_X86
  if (choice == 1) return compress_sha_ni;
#endif
  return sha256_internal::compress_portable;
}

}  // namespace

namespace sha256_internal {

void compress_portable(Sha256State& state, const std::uint8_t* blocks, std::size_t block_count) {
  std::uint32_t w[64];
  // b2 holds the second state word because b is already the block counter.
  for (std::size_t b = 0; b < block_count; ++b, blocks += sha256_block_size) {
    for (int t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
    // Expands the 16 loaded words into the 64-entry schedule, each word built from four earlier
    // ones.
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b2 = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + big_s1 + ch + kRound[t] + w[t];
      const std::uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b2) ^ (a & c) ^ (b2 & c);
      const std::uint32_t t2 = big_s0 + maj;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b2;
      b2 = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b2;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

// Tests the processor on each call without reading or updating g_choice.
bool cpu_has_sha_instructions() { return detect_sha_instructions(); }

CompressFn hardware_compress() {
#ifdef PLOVIK_SHA256_X86
  if (detect_sha_instructions()) return compress_sha_ni;
#endif
  // A null result tells select that hardware was asked for but is unavailable.
  return nullptr;
}

CompressFn selected_compress() { return resolve(); }

void select(Choice choice) {
  std::uint8_t value = static_cast<std::uint8_t>(choice);
  // Asking for hardware on a processor without it stores 0, so resolve falls back to the portable
  // rounds instead of calling a null function.
  if (choice == Choice::Hardware && hardware_compress() == nullptr) value = 0;
  g_choice.store(value, std::memory_order_relaxed);
}

}  // namespace sha256_internal

void sha256_compress(Sha256State& state, const std::uint8_t* blocks, std::size_t block_count) {
  // Lets update pass a count of zero whole blocks without reaching resolve.
  if (block_count == 0) return;
  resolve()(state, blocks, block_count);
}

Sha256Digest sha256_state_bytes(const Sha256State& state) {
  Sha256Digest out;
  for (std::size_t i = 0; i < state.size(); ++i) store_be32(out.data() + 4 * i, state[i]);
  return out;
}

void Sha256Hasher::update(std::string_view data) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t n = data.size();
  if (n == 0) return;  // a default string_view has no buffer to copy from
  length_ += n;
  // Example: 40 bytes buffered and 100 arriving: 24 complete the buffer, which is compressed, then
  // one whole block of the remaining 76 is compressed directly and the last 12 are buffered.
  if (buffered_ > 0) {
    const std::size_t take = std::min(n, sha256_block_size - buffered_);
    std::memcpy(buffer_.data() + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    if (buffered_ < sha256_block_size) return;
    sha256_compress(state_, buffer_.data(), 1);
    buffered_ = 0;
  }
  const std::size_t whole = n / sha256_block_size;
  sha256_compress(state_, p, whole);
  p += whole * sha256_block_size;
  n -= whole * sha256_block_size;
  if (n > 0) std::memcpy(buffer_.data(), p, n);
  buffered_ = n;
}

Sha256Digest Sha256Hasher::finish() {
  // The 0x80 byte and the 8-byte length must fit after the data: 56 or more
  // buffered bytes take a second block.
  std::array<std::uint8_t, 2 * sha256_block_size> tail{};
  // The zeroed array supplies the padding zeros between 0x80 and the length.
  std::memcpy(tail.data(), buffer_.data(), buffered_);
  tail[buffered_] = 0x80;
  // With 10 bytes buffered, the length goes into bytes 56 to 63 of one block; with 60, 0x80 lands
  // at byte 60 and the length moves to bytes 120 to 127 of a second block.
  const std::size_t blocks = buffered_ < 56 ? 1 : 2;
  const std::uint64_t bits = length_ * 8;
  std::uint8_t* len = tail.data() + blocks * sha256_block_size - 8;
  store_be32(len, static_cast<std::uint32_t>(bits >> 32));
  store_be32(len + 4, static_cast<std::uint32_t>(bits));
  // state_ is left finalized and the buffer is not cleared, so the hasher is not reset for reuse.
  sha256_compress(state_, tail.data(), blocks);
  return sha256_state_bytes(state_);
}

Sha256Digest sha256_digest(std::string_view data) {
  Sha256Hasher hasher;
  hasher.update(data);
  return hasher.finish();
}

}  // namespace plovik
