#pragma once
// A search of a text, 32 bytes at a time, for every byte of a small set:
// one pass over a part of a line replaces a search per item of it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plovik {

// Finds the bytes a text is cut at (`Cuts`), in order.
template <char... Cuts>
class CutFinder {
 public:
  // Searches [from, end) of the text [begin, end); no byte outside it is read.
  CutFinder(const char* begin, const char* from, const char* end) : begin_(begin), end_(end) { load(from); }

  // The next cut byte after the last one given, or `end` when there is none.
  [[gnu::always_inline]] const char* next() {
    while (mask_ == 0) {
      if (next_ == end_) return end_;
      load(next_);
    }
    const char* const hit = base_ + __builtin_ctz(mask_);
    mask_ &= mask_ - 1;
    return hit;
  }
  // The next space, passing over the other cut bytes.
  const char* next_space() {
    const char* hit;
    do {
      hit = next();
    } while (hit != end_ && *hit != ' ');
    return hit;
  }
  // Drops the cut bytes before `pos`, which is at or after every one given.
  void skip_to(const char* pos) {
    if (pos < next_) {
      mask_ &= ~0u << (pos - base_);
    } else if (pos < end_) {
      load(pos);
    } else {
      mask_ = 0;
      next_ = end_;
    }
  }

 private:
#if defined(__SSE2__)
  template <char First, char... Rest>
  static __m128i equal_any(__m128i v) {
    const __m128i equal = _mm_cmpeq_epi8(v, _mm_set1_epi8(First));
    if constexpr (sizeof...(Rest) == 0) {
      return equal;
    } else {
      return _mm_or_si128(equal, equal_any<Rest...>(v));
    }
  }
#endif

  static constexpr std::size_t kBlock = 32;

  // Bit i of the result is set when byte i of the block at `p` is a cut byte.
  static std::uint32_t match(const char* p) {
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(equal_any<Cuts...>(low))) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(equal_any<Cuts...>(high))) << 16;
#else
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      if (((p[i] == Cuts) || ...)) mask |= 1u << i;
    }
    return mask;
#endif
  }

  // Kept out of line so the hot path does not set up the copy.
  [[gnu::noinline]] static std::uint32_t match_short(const char* p, std::size_t left) {
    char block[kBlock] = {};
    std::memcpy(block, p, left);
    return match(block);
  }

  [[gnu::always_inline]] void load(const char* p) {
    const std::size_t left = static_cast<std::size_t>(end_ - p);
    if (left >= kBlock) {
      base_ = p;
      mask_ = match(p);
      next_ = p + kBlock;
    } else if (left != 0 && static_cast<std::size_t>(end_ - begin_) >= kBlock) {
      // The text's last block, without the bytes before `p`.
      base_ = end_ - kBlock;
      mask_ = match(base_) & (~0u << (p - base_));
      next_ = end_;
    } else {
      // A text shorter than one block (or nothing left of it), copied out so
      // no byte past it is read.
      base_ = p;
      mask_ = match_short(p, left);
      next_ = end_;
    }
  }

  const char* const begin_;
  const char* const end_;
  const char* base_ = nullptr;  // the start of the block `mask_` describes
  const char* next_ = nullptr;  // where the block after it starts
  std::uint32_t mask_ = 0;      // the cut bytes of the block not yet given
};

}  // namespace plovik
