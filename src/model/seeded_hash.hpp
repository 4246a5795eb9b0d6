#pragma once

// The seeded hash of texts that the model's name-keyed tables use, the
// pieces the message log's own keyed hash is built from, and the equality of
// their keys.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

namespace plovik {

// Abseil's own string view, whose hash mixes in a per-process seed, so texts
// chosen to collide in one run do not collide in the next. (Abseil's hash of
// std::string_view is not that: in this build it is the standard library's
// unseeded hash, merely mixed afterwards, and its collisions hold in every
// process.)
inline absl::string_view absl_view(std::string_view s) { return absl::string_view(s.data(), s.size()); }

namespace text_hash {

// Its address is the seed, different in every process where addresses are
// randomized, as Abseil seeds its own hash.
inline constexpr char kSeedAnchor = 0;

inline std::uint64_t read64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint32_t read32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The two halves of the 128-bit product folded together: every bit of the
// result depends on every bit of both inputs.
__extension__ typedef unsigned __int128 Wide;
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline constexpr std::uint64_t kMul0 = 0xa0761d6478bd642fULL;
inline constexpr std::uint64_t kMul1 = 0xe7037ed1a0b428dbULL;
inline constexpr std::uint64_t kMul2 = 0x8ebc6af09c88c6e3ULL;

// Texts of up to this many bytes (nicks, channel names) are read as two
// words, overlapping when shorter than both; longer ones go to Abseil's hash.
inline constexpr std::size_t kShort = 16;

// The last one to sixteen bytes of a text as two words, overlapping when the
// text is shorter than both (its length, hashed beside them, tells those apart).
struct TailWords {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};
inline TailWords tail_words(const char* p, std::size_t n) {
  if (n >= 8) return {read64(p), read64(p + n - 8)};
  if (n >= 4) return {read32(p), read32(p + n - 4)};
  if (n == 0) return {};
  return {(std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
              (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]),
          0};
}

inline std::size_t short_hash(std::string_view text) {
  const std::size_t n = text.size();
  const TailWords w = tail_words(text.data(), n);
  const std::uint64_t seed = reinterpret_cast<std::uintptr_t>(&kSeedAnchor) * kMul2;
  return mix(kMul1 ^ n, mix(w.a ^ kMul1, w.b ^ seed ^ kMul0));
}

}  // namespace text_hash

inline std::size_t seeded_hash(std::string_view text) {
  if (text.size() <= text_hash::kShort) return text_hash::short_hash(text);
  return absl::Hash<absl::string_view>{}(absl_view(text));
}

// Byte equality of two texts, with short ones compared as words, not
// through a call.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    if (n > text_hash::kShort) return std::memcmp(p, q, n) == 0;
    return ((text_hash::read64(p) ^ text_hash::read64(q)) |
            (text_hash::read64(p + n - 8) ^ text_hash::read64(q + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((text_hash::read32(p) ^ text_hash::read32(q)) | (text_hash::read32(p + n - 4) ^ text_hash::read32(q + n - 4))) ==
           0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace plovik
