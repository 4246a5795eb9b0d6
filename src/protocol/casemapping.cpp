/*
 * Builds the three byte-folding tables at compile time from one rule and checks them, then serves
 * casemapping lookup, folding and comparison of names. `casemapping_from_value` picks the mapping,
 * `case_folding` returns its tables, and `irc_casefold`, `irc_casefold_into` and `irc_eq` fold or
 * compare a name byte by byte through those tables.
 */
#include "protocol/casemapping.hpp"

namespace plovik {

namespace {

// The rule the tables are built from.
constexpr char fold_rule(Casemapping mapping, char c) {
  // Every mapping folds A-Z by adding 32, so 'Q' (0x51) becomes 'q' (0x71); ascii stops here.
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

constexpr CaseFolding make_folding(Casemapping mapping) {
  CaseFolding f;
  for (int b = 0; b < 256; ++b) {
    f.fold[static_cast<std::size_t>(b)] = fold_rule(mapping, static_cast<char>(b));
    f.other[static_cast<std::size_t>(b)] = static_cast<char>(b);
  }
  // The second pass inverts `fold`: each byte that moves is recorded as the other spelling of its
  // target, so 'A' folding to 'a' gives other['a'] = 'A'.
  for (int b = 0; b < 256; ++b) {
    const char to = f.fold[static_cast<std::size_t>(b)];
    if (to != static_cast<char>(b)) f.other[static_cast<unsigned char>(to)] = static_cast<char>(b);
  }
  return f;
}

// Every byte is reached from at most one other byte, so `other` is complete.
constexpr bool at_most_two_sources(const CaseFolding& f) {
  int sources[256] = {};
  for (int b = 0; b < 256; ++b) {
    const int target = static_cast<unsigned char>(f.fold[static_cast<std::size_t>(b)]);
    // A byte that folds to itself is not counted, so under rfc1459 '^' has one source, '~'.
    if (target != b && ++sources[target] > 1) return false;
  }
  return true;
}

constexpr CaseFolding kFoldAscii = make_folding(Casemapping::Ascii);
constexpr CaseFolding kFoldRfc1459 = make_folding(Casemapping::Rfc1459);
constexpr CaseFolding kFoldStrict = make_folding(Casemapping::Strict);
static_assert(at_most_two_sources(kFoldAscii) && at_most_two_sources(kFoldRfc1459) &&
              at_most_two_sources(kFoldStrict));

}  // namespace

Casemapping casemapping_from_value(std::optional<std::string_view> value) {
  // An absent value compares unequal to both texts, so it falls through to Rfc1459, as any unknown
  // value does.
  if (value == "ascii") return Casemapping::Ascii;
  if (value == "rfc1459-strict") return Casemapping::Strict;
  return Casemapping::Rfc1459;
}

const CaseFolding& case_folding(Casemapping mapping) {
  switch (mapping) {
    case Casemapping::Ascii:
      return kFoldAscii;
    case Casemapping::Strict:
      return kFoldStrict;
    case Casemapping::Rfc1459:
      break;
  }
  return kFoldRfc1459;
}

void irc_casefold_into(Casemapping mapping, std::string_view name, std::string& out) {
  // Every fold maps an ASCII byte to an ASCII byte, so folding bytes is folding
  // characters: UTF-8 continuation and lead bytes are never touched.
  const FoldTable& table = case_folding(mapping).fold;
  out.assign(name);
  for (char& c : out) c = fold_byte(table, c);
}

std::string irc_casefold(Casemapping mapping, std::string_view name) {
  std::string out;
  irc_casefold_into(mapping, name, out);
  return out;
}

bool irc_eq(Casemapping mapping, std::string_view a, std::string_view b) {
  // Folding keeps one byte per byte, so texts of different lengths can never be equal.
  if (a.size() != b.size()) return false;
  const FoldTable& table = case_folding(mapping).fold;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_byte(table, a[i]) != fold_byte(table, b[i])) return false;
  }
  return true;
}

}  // namespace plovik
