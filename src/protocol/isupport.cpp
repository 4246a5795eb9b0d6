/*
 * Keeps an Isupport record in step with RPL_ISUPPORT parameters. apply_isupport_token stores or
 * erases the raw token in the map, then hands its key and final value to update_isupport_derived.
 * That function reparses PREFIX, CHANMODES, CHANTYPES, STATUSMSG or CASEMAPPING into the fields
 * that the query functions read. A removal or a key without "=" passes no value: PREFIX and
 * CHANMODES return to their defaults, and CHANTYPES and STATUSMSG become empty. PREFIX lists and
 * NAMES entries are compared as decoded code points, so multi-byte symbols match whole.
 */
#include "protocol/isupport.hpp"

#include "protocol/decimal.hpp"
#include "protocol/utf8.hpp"

namespace plovik {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Returns -1 for any non-hex byte, which the unescaper treats as "not an escape".
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePointStep step = decode_code_point(text, pos);
    out += step.code_point;
    pos += step.length;
  }
  return out;
}

}  // namespace

Chanmodes default_chanmodes() { return Chanmodes{"b", "k", "l", "imnpst"}; }

// Each "\xHH" is written as the UTF-8 of code point 0xHH, so "\xC3" yields two bytes. An escape
// missing a digit is kept literally: for "\x2", lo is -1, so "\x" is copied and the "2" follows on
// the next pass.
std::string unescape_isupport_value(std::string_view value) {
  // Without any "\x" the value is copied unchanged and no scan is needed.
  if (value.find("\\x") == npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'x') {
      const int hi = i + 2 < value.size() ? hex_digit(value[i + 2]) : -1;
      const int lo = i + 3 < value.size() ? hex_digit(value[i + 3]) : -1;
      if (hi >= 0 && lo >= 0) {
        append_utf8(out, static_cast<char32_t>(hi * 16 + lo));
        i += 4;
      } else {
        out += "\\x";
        i += 2;
      }
      continue;
    }
    out += value[i++];
  }
  return out;
}

std::optional<PrefixLists> parse_isupport_prefix(std::string_view value) {
  if (value.empty() || value.front() != '(') return std::nullopt;
  const std::size_t close = value.find(')');
  if (close == npos) return std::nullopt;
  // For "(ov)@+", close is 3, so the letters are the substring (1, 2) = "ov" and the symbols start
  // at 4, giving "@+".
  PrefixLists lists{code_points(value.substr(1, close - 1)), code_points(value.substr(close + 1))};
  if (lists.modes.empty() || lists.modes.size() != lists.symbols.size()) return std::nullopt;
  return lists;
}

Chanmodes parse_chanmodes(std::string_view value) {
  Chanmodes groups;
  std::string* fields[] = {&groups.a, &groups.b, &groups.c, &groups.d};
  std::size_t pos = 0;
  for (std::string* field : fields) {
    const std::size_t comma = value.find(',', pos);
    // A value without commas fills only `a`. Example: "beI,k" sets a="beI" and b="k", and the loop
    // stops there, leaving c and d empty.
    field->assign(value.substr(pos, comma == npos ? npos : comma - pos));
    if (comma == npos) break;
    pos = comma + 1;
  }
  return groups;
}

void update_isupport_derived(Isupport& isupport, std::string_view key, std::optional<std::string_view> value) {
  if (key == "PREFIX") {
    if (!value) {
      isupport.prefix_modes = U"ov";
      isupport.prefix_symbols = U"@+";
    } else if (auto lists = parse_isupport_prefix(*value)) {
      isupport.prefix_modes = std::move(lists->modes);
      isupport.prefix_symbols = std::move(lists->symbols);
    }
  } else if (key == "CHANMODES") {
    isupport.chanmodes = value ? parse_chanmodes(*value) : default_chanmodes();
  } else if (key == "CHANTYPES") {
    isupport.chantypes.assign(value.value_or(std::string_view()));
  } else if (key == "STATUSMSG") {
    isupport.statusmsg.assign(value.value_or(std::string_view()));
  } else if (key == "CASEMAPPING") {
    isupport.casemapping = casemapping_from_value(value);
  }
}

IsupportChange apply_isupport_token(Isupport& isupport, std::string_view token) {
  IsupportChange change;
  if (!token.empty() && token.front() == '-') {
    const std::string_view rest = token.substr(1);
    // Anything after "=" in a removal is ignored, so "-KEY=x" removes "KEY".
    change.key.assign(rest.substr(0, rest.find('=')));
    if (auto it = isupport.tokens.find(change.key); it != isupport.tokens.end()) isupport.tokens.erase(it);
    update_isupport_derived(isupport, change.key, std::nullopt);
    change.removed = true;
    return change;
  }

  const std::size_t eq = token.find('=');
  if (eq == npos) {
    change.key.assign(token);
    isupport.tokens.insert_or_assign(change.key, std::nullopt);
    update_isupport_derived(isupport, change.key, std::nullopt);
    return change;
  }

  std::string value;
  // The eq > 0 check keeps the look-behind inside the token. For "+=", the key is empty.
  if (eq > 0 && token[eq - 1] == '+') {
    change.key.assign(token.substr(0, eq - 1));
    // The append starts from the stored value, or from empty when the key is absent or stored
    // without a value. Example: stored "ab" plus "X+=c" gives "abc".
    if (auto it = isupport.tokens.find(change.key); it != isupport.tokens.end() && it->second) {
      value = *it->second;
    }
    value += unescape_isupport_value(token.substr(eq + 1));
  } else {
    change.key.assign(token.substr(0, eq));
    value = unescape_isupport_value(token.substr(eq + 1));
  }
  // The derived field is updated from the local string before it is moved into the map, so the
  // view stays valid for the call.
  update_isupport_derived(isupport, change.key, std::string_view(value));
  isupport.tokens.insert_or_assign(change.key, value);
  change.value = std::move(value);
  return change;
}

std::optional<std::uint32_t> isupport_number(const Isupport& isupport, std::string_view key) {
  const auto it = isupport.tokens.find(key);
  if (it == isupport.tokens.end() || !it->second) return std::nullopt;
  // Past 2^32-1 the value is refused rather than clamped, so the cast below loses nothing.
  const auto n = read_decimal(*it->second, 0xFFFFFFFFu, PastMax::Refuse);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

bool is_channel_name(const Isupport& isupport, std::string_view target) {
  if (target.empty()) return false;
  const std::string_view types = isupport.chantypes.empty() ? std::string_view("#&") : isupport.chantypes;
  // An ASCII first byte is its own code point; only others need decoding.
  if (static_cast<unsigned char>(target[0]) < 0x80) return types.find(target[0]) != std::string_view::npos;
  return contains_code_point(types, decode_code_point(target, 0).code_point);
}

bool is_statusmsg_char(const Isupport& isupport, char32_t c) {
  return contains_code_point(isupport.statusmsg, c);
}

bool is_prefix_mode(const Isupport& isupport, char32_t letter) {
  return isupport.prefix_modes.find(letter) != std::u32string::npos;
}

// Stops at the first code point that is not a PREFIX symbol. For "@+nick" this gives symbols "@+"
// and rest "nick".
MembershipSplit split_membership_prefix(const Isupport& isupport, std::string_view entry) {
  std::size_t pos = 0;
  while (pos < entry.size()) {
    const CodePointStep step = decode_code_point(entry, pos);
    if (isupport.prefix_symbols.find(step.code_point) == std::u32string::npos) break;
    pos += step.length;
  }
  return MembershipSplit{entry.substr(0, pos), entry.substr(pos)};
}

}  // namespace plovik
