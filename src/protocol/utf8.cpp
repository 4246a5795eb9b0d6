/*
 * Decodes, validates and steps through UTF-8 held in string views, and encodes code points back to
 * it. decode_code_point is the one place that applies the well-formed byte ranges. Validation,
 * lenient decoding, stepping forward and back, counting and searching all go through it, so they
 * agree on where a sequence or an ill-formed subpart ends. skip_ascii and find_line_end scan ASCII
 * runs with SSE2 when it is available, and otherwise fall back to eight-byte words and single
 * bytes. No state is kept between calls.
 */
#include "protocol/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plovik {

namespace {

// True for continuation bytes 80..BF, whose top two bits are 10.
constexpr bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Requires pos < text.size(). Payload bits accumulate six at a time: for E2 82 AC, cp goes 0x2,
// then 0x82, then 0x20AC.
CodePointStep decode_code_point(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char lead = s[pos];
  if (lead < 0x80) return {lead, 1, true};

  // Well-formed sequences (Unicode table 3-7): the lead byte fixes the length
  // and the allowed range of the second byte; later bytes are 80..BF.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    // E0 needs a second byte from A0, which refuses overlong three-byte forms below U+0800. ED
    // stops at 9F, which refuses the surrogates D800..DFFF.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    // F0 starting from 90 refuses overlong four-byte forms, and F4 ending at 8F stops at U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // 80..C1 and F5..FF never start a sequence, so that single byte is one ill-formed subpart.
    return {kReplacementChar, 1, false};
  }

  for (std::size_t i = 1; i < need; ++i) {
    // A sequence cut short by the end spans the bytes read so far: E2 82 at the end of text
    // returns length 2, which is one U+FFFD for both bytes.
    if (pos + i >= n) return {kReplacementChar, i, false};
    const unsigned char b = s[pos + i];
    const bool ok = (i == 1) ? (b >= lo && b <= hi) : is_cont(b);
    // The offending byte is not consumed: E0 80 gives length 1, and the 80 is decoded next as its
    // own subpart.
    if (!ok) return {kReplacementChar, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
}

namespace {

// The position of the first byte at or after `pos` with its high bit set, or
// `n`. ASCII is nearly every byte the server sends, so this is the loop that
// matters; it may read anywhere in [0, n).
std::size_t skip_ascii(const char* data, std::size_t pos, std::size_t n) {
#if defined(__SSE2__)
  // Each step makes two 16-byte loads, and the OR lets one movemask test all 32 high bits. Only on
  // a hit are the halves told apart to find the first set bit.
  for (; pos + 32 <= n; pos += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) {
      const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(a));
      if (low != 0) return pos + static_cast<std::size_t>(__builtin_ctz(low));
      return pos + 16 + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(b))));
    }
  }
  if (pos + 16 <= n) {
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos))));
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 16;
  }
  // For n = 40, the 32-byte loop leaves pos = 32 and a 16-byte block no longer fits. So bytes
  // 24..39 are loaded and shifted right by 8, which leaves the bits for bytes 32..39. Below 16
  // bytes no load fits, and the word loop takes over.
  if (pos < n && n >= 16) {
    // The last 16 bytes, overlapping what was checked: only the bits from `pos` on count.
    const std::size_t base = n - 16;
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)))) >>
        (pos - base);
    return mask != 0 ? pos + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  // memcpy reads an unaligned eight-byte word without breaking aliasing rules. A word with any
  // high bit set stops the loop, and the byte loop then finds which byte it is.
  for (; pos + 8 <= n; pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + pos, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (pos < n && static_cast<unsigned char>(data[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

bool is_ascii(std::string_view bytes) { return skip_ascii(bytes.data(), 0, bytes.size()) == bytes.size(); }

bool is_valid_utf8(std::string_view bytes) {
  const auto* const s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Each outer step jumps over ASCII. The inner loop then consumes non-ASCII sequences until it
  // reaches an ASCII byte or the end, so skip_ascii is only re-entered where it has something to
  // skip.
  for (std::size_t pos = skip_ascii(bytes.data(), 0, n); pos < n; pos = skip_ascii(bytes.data(), pos, n)) {
    // A run of sequences; the two- and three-byte ones that need no range
    // check past the continuation bytes are taken here, the rest are decoded.
    do {
      const unsigned char lead = s[pos];
      // C2..DF followed by one continuation byte is always well formed. The same holds for E1..EF
      // other than ED with two continuation bytes, since only E0 and ED restrict their second
      // byte.
      if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < n && is_cont(s[pos + 1])) {
        pos += 2;
      } else if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && pos + 2 < n && is_cont(s[pos + 1]) &&
                 is_cont(s[pos + 2])) {
        pos += 3;
      } else {
        // E0, ED, F0..F4, bad leads and sequences cut short by the end all land here, and
        // decode_code_point decides.
        const CodePointStep step = decode_code_point(bytes, pos);
        if (!step.valid) return false;
        pos += step.length;
      }
    } while (pos < n && s[pos] >= 0x80);
  }
  return true;
}

LineEnd find_line_end(std::string_view bytes) {
  const char* const data = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  // 32 bytes a step while no LF is among them, with their high bits only gathered.
  __m128i gathered = _mm_setzero_si128();
  for (; pos + 32 <= n; pos += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 16));
    const __m128i a_lf = _mm_cmpeq_epi8(a, lf);
    const __m128i b_lf = _mm_cmpeq_epi8(b, lf);
    if (_mm_movemask_epi8(_mm_or_si128(a_lf, b_lf)) != 0) {
      const std::uint32_t ends = static_cast<std::uint32_t>(_mm_movemask_epi8(a_lf)) |
                                 static_cast<std::uint32_t>(_mm_movemask_epi8(b_lf)) << 16;
      const std::uint32_t bits = static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
                                 static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16;
      const unsigned at = static_cast<unsigned>(__builtin_ctz(ends));
      // The mask keeps the high bits of the bytes before the LF: an LF at offset 5 gives mask
      // 0x1F, which covers bytes 0..4. Earlier blocks count through `gathered`.
      const bool before = (bits & ((std::uint64_t{1} << at) - 1)) != 0 || _mm_movemask_epi8(gathered) != 0;
      return {pos + at, !before};
    }
    gathered = _mm_or_si128(gathered, _mm_or_si128(a, b));
  }
  unsigned high = static_cast<unsigned>(_mm_movemask_epi8(gathered));  // high bits seen before the LF
  for (; pos + 16 <= n; pos += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (ends != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(ends));
      high |= bits & ((1u << at) - 1);
      return {pos + at, high == 0};
    }
    high |= bits;
  }
  if (pos < n && n >= 16) {
    // The last 16 bytes, overlapping what was scanned: only the bits from `pos` on count.
    const std::size_t shift = pos - (n - 16);
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n - 16));
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf))) >> shift;
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(block)) >> shift;
    if (ends != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(ends));
      high |= bits & ((1u << at) - 1);
      return {pos + at, high == 0};
    }
    return {std::string_view::npos, (high | bits) == 0};
  }
  // High bits are set here only after every byte has been scanned. So find returns npos, and the
  // line is not ASCII.
  if (high != 0) {
    const std::size_t at = bytes.find('\n', pos);
    return {at, false};
  }
#endif
  bool ascii = true;
  for (; pos < n; ++pos) {
    const auto byte = static_cast<unsigned char>(data[pos]);
    if (byte == '\n') return {pos, ascii};
    if (byte >= 0x80) ascii = false;
  }
  return {std::string_view::npos, ascii};
}

std::string decode_utf8_lenient(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  std::size_t run = 0;  // start of the pending well-formed run
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const CodePointStep step = decode_code_point(bytes, pos);
    if (!step.valid) {
      // The well-formed bytes since the last bad subpart are copied in one append. The three UTF-8
      // bytes of U+FFFD then replace the subpart, so the output can be longer than the reserve.
      out.append(bytes.substr(run, pos - run));
      out.append("\xEF\xBF\xBD");
      run = pos + step.length;
    }
    pos += step.length;
  }
  out.append(bytes.substr(run));
  return out;
}

std::size_t next_code_point(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  return pos + decode_code_point(text, pos).length;
}

std::size_t prev_code_point(std::string_view text, std::size_t pos) {
  if (pos == 0) return 0;
  if (pos > text.size()) pos = text.size();
  // A well-formed sequence ends at `pos` only if its lead byte is at most three
  // bytes back and decoding from there spans exactly up to `pos`.
  std::size_t start = pos - 1;
  for (std::size_t back = 0; back < 3 && start > 0 && is_cont(static_cast<unsigned char>(text[start])); ++back) {
    --start;
  }
  const CodePointStep step = decode_code_point(text, start);
  // For C3 A9 at pos 2, the walk stops at 0 and the decode spans 2, so 0 is returned. For 'a' 80
  // at pos 2, the decode spans only 1, so the stray 80 is stepped alone.
  if (start + step.length == pos) return start;
  return pos - 1;
}

void append_utf8(std::string& out, char32_t cp) {
  // For U+20AC, the three-byte branch gives E0|2, 80|02 and 80|2C, which is E2 82 AC.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_from_code_point(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos = next_code_point(text, pos)) ++count;
  return count;
}

bool contains_code_point(std::string_view text, char32_t cp) {
  if (cp < 0x80) return text.find(static_cast<char>(cp)) != std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePointStep step = decode_code_point(text, pos);
    if (step.code_point == cp) return true;
    pos += step.length;
  }
  return false;
}

}  // namespace plovik
