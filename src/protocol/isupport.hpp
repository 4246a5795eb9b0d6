#pragma once
// The server's RPL_ISUPPORT state: every token as received, plus the values
// derived from PREFIX, CHANMODES, CHANTYPES, STATUSMSG and CASEMAPPING.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/casemapping.hpp"

namespace plovik {

// The CHANMODES groups.
struct Chanmodes {
  std::string a;  // list modes: always take a parameter
  std::string b;  // always take a parameter
  std::string c;  // take a parameter only when set
  std::string d;  // never take a parameter
  bool operator==(const Chanmodes&) const = default;
};

Chanmodes default_chanmodes();  // "b", "k", "l", "imnpst"

struct Isupport {
  std::map<std::string, std::optional<std::string>, std::less<>> tokens;
  std::u32string prefix_modes = U"ov";    // PREFIX mode letters, in rank order
  std::u32string prefix_symbols = U"@+";  // one symbol per mode letter, same order
  Chanmodes chanmodes = default_chanmodes();
  std::string chantypes;  // while empty, "#&" is used
  std::string statusmsg;
  Casemapping casemapping = Casemapping::Rfc1459;
};

// The result of applying one token. `value` is the value now stored (absent for
// a token without "=" and for a removal).
struct IsupportChange {
  std::string key;
  std::optional<std::string> value;
  bool removed = false;
  bool operator==(const IsupportChange&) const = default;
};

// Applies one 005 parameter: "-KEY", "KEY", "KEY=VALUE" or "KEY+=VALUE".
IsupportChange apply_isupport_token(Isupport& isupport, std::string_view token);
// Recomputes the derived field of `key` (only the five keys above matter).
void update_isupport_derived(Isupport& isupport, std::string_view key, std::optional<std::string_view> value);
// Decodes "\xHH" escapes (two hex digits, written as UTF-8); nothing else.
std::string unescape_isupport_value(std::string_view value);

struct PrefixLists {
  std::u32string modes;
  std::u32string symbols;
  bool operator==(const PrefixLists&) const = default;
};
// "(ov)@+" -> o, v and @, +; none without letters or with unequal counts.
std::optional<PrefixLists> parse_isupport_prefix(std::string_view value);
// Split at ","; missing groups are empty, groups after the fourth ignored.
Chanmodes parse_chanmodes(std::string_view value);

// The stored value of `key` as an unsigned 32-bit decimal (one optional "+").
std::optional<std::uint32_t> isupport_number(const Isupport& isupport, std::string_view key);
bool is_channel_name(const Isupport& isupport, std::string_view target);
bool is_statusmsg_char(const Isupport& isupport, char32_t c);
bool is_prefix_mode(const Isupport& isupport, char32_t letter);

// A NAMES entry split into its leading PREFIX symbols and the rest; both views
// point into `entry`.
struct MembershipSplit {
  std::string_view symbols;
  std::string_view rest;
};
MembershipSplit split_membership_prefix(const Isupport& isupport, std::string_view entry);

}  // namespace plovik
