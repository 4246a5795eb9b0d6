#include "protocol/whitespace.hpp"

#include "protocol/utf8.hpp"

namespace plovik {

bool is_unicode_white_space(char32_t cp) {
  if (cp <= 0x7F) return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < n) {
    // ASCII bytes are whole characters and never inside a longer sequence or
    // an ill-formed subpart, so they are classified without decoding; runs of
    // printable ones (0x21..0x7F) are most of a text.
    while (pos < n && static_cast<unsigned char>(s[pos] - 0x21) < 0x5F) ++pos;
    if (pos == n) break;
    const unsigned char b = s[pos];
    std::size_t length = 1;
    bool space;
    if (b < 0x80) {
      space = is_unicode_white_space(b);
    } else {
      const CodePointStep step = decode_code_point(text, pos);
      space = step.valid && is_unicode_white_space(step.code_point);
      length = step.length;
    }
    if (space) {
      if (pos > piece_start) pieces.push_back(text.substr(piece_start, pos - piece_start));
      piece_start = pos + length;
    }
    pos += length;
  }
  if (pos > piece_start) pieces.push_back(text.substr(piece_start));
  return pieces;
}

}  // namespace plovik
