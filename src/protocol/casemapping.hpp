#pragma once
// The server's name casemapping and the two name operations every map key of
// the core goes through. Folding touches ASCII only.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace plovik {

enum class Casemapping {
  Ascii,    // "ascii": A-Z only
  Rfc1459,  // every other value, and the default: also []\~ to {}|^
  Strict,   // "rfc1459-strict": also []\ to {}|, "~" unchanged
};

// The casemapping a CASEMAPPING value selects (exact, case-sensitive).
Casemapping casemapping_from_value(std::optional<std::string_view> value);

// Folding of every byte under one casemapping, as a table: the one source of
// folding for names and for searching texts. `other` gives, for a folded
// byte, the one other byte that folds to it (itself when none), so a search
// can look for both spellings of a byte at once.
using FoldTable = std::array<char, 256>;
struct CaseFolding {
  FoldTable fold{};
  FoldTable other{};
};
const CaseFolding& case_folding(Casemapping mapping);
inline char fold_byte(const FoldTable& table, char c) { return table[static_cast<unsigned char>(c)]; }

// Folds `name` into `out`, which holds at least name.size() bytes, by a
// table of case_folding(): for loops that fold many short names.
inline void fold_bytes(const FoldTable& table, std::string_view name, char* out) {
  for (std::size_t i = 0; i < name.size(); ++i) out[i] = fold_byte(table, name[i]);
}

// Folds one byte (non-ASCII bytes are left alone).
inline char irc_fold_char(Casemapping mapping, char c) { return fold_byte(case_folding(mapping).fold, c); }
std::string irc_casefold(Casemapping mapping, std::string_view name);
// The same into `out`, reusing its storage: for loops that fold many names.
void irc_casefold_into(Casemapping mapping, std::string_view name, std::string& out);
bool irc_eq(Casemapping mapping, std::string_view a, std::string_view b);

}  // namespace plovik
