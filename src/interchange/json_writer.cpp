#include "interchange/json_writer.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace plovik {

namespace {

// For each byte: 0 to copy it, else the letter after the backslash ('u' for
// the six-character form).
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

char* json_detail::write_decimal_u64_long(std::uint64_t n, char* at) {
  constexpr std::uint64_t k8 = 100000000;
  const std::uint64_t rest = n % (k8 * k8);
  at = put_leading(static_cast<std::uint32_t>(n / (k8 * k8)), at);
  at = put_word(eight_digits(static_cast<std::uint32_t>(rest / k8)) + kAsciiZeros, at);
  return put_word(eight_digits(static_cast<std::uint32_t>(rest % k8)) + kAsciiZeros, at);
}

std::size_t json_clean_prefix(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  // A word at a time up to the first word holding an escape, then bytes.
  for (std::uint64_t w; end - p >= 8; p += 8) {
    std::memcpy(&w, p, sizeof w);
    if (json_detail::needs_escape(w)) break;
  }
  while (p != end && kEscapes[static_cast<unsigned char>(*p)] == 0) ++p;
  return static_cast<std::size_t>(p - begin);
}

void write_json_string(std::string_view text, std::string& out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + json_clean_prefix(text);
  // Most texts need no escape: quoted on the stack, they take one append.
  constexpr std::size_t kPiece = 128;
  if (p == end && text.size() + 2 <= kPiece) {
    char piece[kPiece];
    piece[0] = '"';
    std::memcpy(piece + 1, begin, text.size());
    piece[text.size() + 1] = '"';
    out.append(piece, text.size() + 2);
    return;
  }
  out += '"';
  const char* run = begin;  // start of the bytes not yet copied
  for (; p != end; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    const char escape = kEscapes[byte];
    if (escape == 0) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    if (escape == 'u') {
      const char six[6] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xf]};
      out.append(six, 6);
    } else {
      const char two[2] = {'\\', escape};
      out.append(two, 2);
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

}  // namespace plovik
