#pragma once
// The server's name casemapping and the two name operations every map key of
// the core goes through. Folding touches ASCII only.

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

// Folds one byte (non-ASCII bytes are left alone).
char irc_fold_char(Casemapping mapping, char c);
std::string irc_casefold(Casemapping mapping, std::string_view name);
bool irc_eq(Casemapping mapping, std::string_view a, std::string_view b);

}  // namespace plovik
