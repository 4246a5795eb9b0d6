#include "protocol/casemapping.hpp"

namespace plovik {

Casemapping casemapping_from_value(std::optional<std::string_view> value) {
  if (value == "ascii") return Casemapping::Ascii;
  if (value == "rfc1459-strict") return Casemapping::Strict;
  return Casemapping::Rfc1459;
}

char irc_fold_char(Casemapping mapping, char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  if (mapping == Casemapping::Ascii) return c;
  switch (c) {
    case '[': return '{';
    case '\\': return '|';
    case ']': return '}';
    case '~': return mapping == Casemapping::Rfc1459 ? '^' : c;
    default: return c;
  }
}

std::string irc_casefold(Casemapping mapping, std::string_view name) {
  // Every fold maps an ASCII byte to an ASCII byte, so folding bytes is folding
  // characters: UTF-8 continuation and lead bytes are never touched.
  std::string out(name);
  for (char& c : out) c = irc_fold_char(mapping, c);
  return out;
}

bool irc_eq(Casemapping mapping, std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (irc_fold_char(mapping, a[i]) != irc_fold_char(mapping, b[i])) return false;
  }
  return true;
}

}  // namespace plovik
