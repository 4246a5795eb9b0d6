#pragma once
// The server's name casemapping and the two name operations every map key of
// the core goes through. Folding touches ASCII only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Folds eight bytes at once, each below 0x80: the same as fold_byte on each
// byte under the casemapping. Every rule adds 0x20 to a run of letters
// starting at 'A' (up to 'Z', or ']' but for plain ASCII), and rfc1459 also
// takes '~' down to '^'; a byte below 0x80 plus a bias below 0x80 never
// carries into the next byte.
inline std::uint64_t fold_ascii_word(Casemapping mapping, std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t last = mapping == Casemapping::Ascii ? 'Z' : ']';
  const std::uint64_t at_least_a = bytes + kOnes * (0x80 - 'A');
  const std::uint64_t past_last = bytes + kOnes * (0x7F - last);
  std::uint64_t folded = bytes + ((at_least_a & ~past_last & kHigh) >> 2);
  if (mapping == Casemapping::Rfc1459) {
    const std::uint64_t tilde = ~((bytes ^ (kOnes * '~')) + kOnes * 0x7F) & kHigh;
    folded -= tilde >> 2;
  }
  return folded;
}

// Folds an ASCII `name` (every byte below 0x80) into `out`, which holds at
// least name.size() bytes, eight bytes at a time.
inline void fold_ascii(Casemapping mapping, const FoldTable& table, std::string_view name, char* out) {
  const std::size_t n = name.size();
  if (n < 8) {
    fold_bytes(table, name, out);
    return;
  }
  const auto fold_at = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + at, sizeof word);
    word = fold_ascii_word(mapping, word);
    std::memcpy(out + at, &word, sizeof word);
  };
  for (std::size_t at = 0; at + 8 < n; at += 8) fold_at(at);
  fold_at(n - 8);  // the last eight, overlapping bytes already folded alike
}

// Folds one byte (non-ASCII bytes are left alone).
inline char irc_fold_char(Casemapping mapping, char c) { return fold_byte(case_folding(mapping).fold, c); }
std::string irc_casefold(Casemapping mapping, std::string_view name);
// The same into `out`, reusing its storage: for loops that fold many names.
void irc_casefold_into(Casemapping mapping, std::string_view name, std::string& out);

// A name folded on the stack when it is short, as nicks and channel names
// are, else into a string of its own. It views itself: not copied or moved.
class FoldedName {
 public:
  FoldedName(Casemapping mapping, std::string_view name) {
    if (name.size() <= sizeof short_) {
      fold_bytes(case_folding(mapping).fold, name, short_);
      view_ = std::string_view(short_, name.size());
    } else {
      irc_casefold_into(mapping, name, long_);
      view_ = long_;
    }
  }
  FoldedName(const FoldedName&) = delete;
  FoldedName& operator=(const FoldedName&) = delete;
  std::string_view view() const { return view_; }

 private:
  char short_[64];
  std::string long_;
  std::string_view view_;
};

bool irc_eq(Casemapping mapping, std::string_view a, std::string_view b);

}  // namespace plovik
