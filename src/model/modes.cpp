#include "model/modes.hpp"

#include <algorithm>
#include <utility>

#include "protocol/mode.hpp"
#include "protocol/utf8.hpp"
#include "protocol/whitespace.hpp"

namespace plovik {

namespace {

// One character of a prefix or mode text, as the bytes it spans.
struct Symbol {
  std::string_view bytes;
  char32_t code_point;
  bool valid;
};

std::vector<Symbol> symbols_of(std::string_view text) {
  std::vector<Symbol> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePointStep step = decode_code_point(text, pos);
    out.push_back({text.substr(pos, step.length), step.code_point, step.valid});
    pos += step.length;
  }
  return out;
}

// Deletes every occurrence of the character; ill-formed bytes are kept.
void erase_code_point(std::string& text, char32_t cp) {
  std::string kept;
  kept.reserve(text.size());
  for (const Symbol& s : symbols_of(text)) {
    if (!(s.valid && s.code_point == cp)) kept.append(s.bytes);
  }
  text = std::move(kept);
}

bool holds_code_point(std::string_view text, char32_t cp) {
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePointStep step = decode_code_point(text, pos);
    if (step.valid && step.code_point == cp) return true;
    pos += step.length;
  }
  return false;
}

void apply_user_modes(Me& me, std::string_view mode_string) {
  for (const ModeChange& change : parse_mode_flags(mode_string)) {
    if (change.adding) {
      if (!holds_code_point(me.modes, change.letter)) append_utf8(me.modes, change.letter);
    } else {
      erase_code_point(me.modes, change.letter);
    }
  }
}

}  // namespace

void add_member_prefix(Member& member, char32_t symbol, std::u32string_view prefix_symbols) {
  if (holds_code_point(member.prefixes, symbol)) return;
  append_utf8(member.prefixes, symbol);
  std::vector<Symbol> symbols = symbols_of(member.prefixes);
  auto rank = [&](const Symbol& s) {
    const std::size_t at = s.valid ? prefix_symbols.find(s.code_point) : std::u32string_view::npos;
    return at == std::u32string_view::npos ? prefix_symbols.size() : at;
  };
  std::stable_sort(symbols.begin(), symbols.end(), [&](const Symbol& a, const Symbol& b) { return rank(a) < rank(b); });
  std::string ordered;
  ordered.reserve(member.prefixes.size());
  for (const Symbol& s : symbols) ordered.append(s.bytes);
  member.prefixes = std::move(ordered);
}

void remove_member_prefix(Member& member, char32_t symbol) { erase_code_point(member.prefixes, symbol); }

std::vector<ModelChange> on_mode(Model& model, const Isupport& isupport, const IrcMessage& message) {
  if (message.params.empty()) return {};
  const std::string& target = message.params[0];
  if (!is_channel_name(isupport, target)) {
    // Whatever nick the target names, only our own user modes reach us.
    apply_user_modes(model.me, message.params.size() > 1 ? std::string_view(message.params[1]) : std::string_view());
    return {};
  }

  const Casemapping mapping = isupport.casemapping;
  auto held = model.channels.find(irc_casefold(mapping, target));
  Channel* channel = held == model.channels.end() ? nullptr : &held->second;
  bool touched_member = false;
  const std::span<const std::string> after_target(message.params.data() + 1, message.params.size() - 1);
  for (ModeChange& change : parse_mode_changes(isupport, after_target)) {
    if (change.membership) {
      if (!change.argument || !channel) continue;
      auto member = channel->members.find(irc_casefold(mapping, *change.argument));
      if (member == channel->members.end()) continue;
      const std::size_t rank = isupport.prefix_modes.find(change.letter);
      if (rank >= isupport.prefix_symbols.size()) continue;
      const char32_t symbol = isupport.prefix_symbols[rank];
      if (change.adding) {
        add_member_prefix(member->second, symbol, isupport.prefix_symbols);
      } else {
        remove_member_prefix(member->second, symbol);
      }
      touched_member = true;
      continue;
    }
    if (!channel) continue;
    // List modes (bans, exceptions, invites) hold many entries at once; one
    // slot per letter would show the wrong list, so they are not kept.
    if (contains_code_point(isupport.chanmodes.a, change.letter)) continue;
    if (change.adding) {
      channel->modes[change.letter] = std::move(change.argument);
    } else {
      channel->modes.erase(change.letter);
    }
  }

  std::vector<ModelChange> changes;
  changes.push_back({ModelChange::ChannelModesChanged{target}});
  if (touched_member) changes.push_back({ModelChange::ChannelMembersChanged{target}});
  return changes;
}

bool apply_named_mode_changes(Model& model, std::string_view key, std::span<const std::string_view> tokens) {
  auto held = model.channels.find(key);
  if (held == model.channels.end()) return false;
  OptionalTextMap& named = held->second.named_modes;
  for (std::string_view token : tokens) {
    if (token.empty()) continue;
    const std::string_view rest = token.substr(1);
    const std::size_t eq = rest.find('=');
    if (token[0] == '+') {
      std::optional<std::string> value;
      if (eq != std::string_view::npos) value = std::string(rest.substr(eq + 1));
      const std::string_view name = rest.substr(0, eq);
      if (auto it = named.find(name); it != named.end()) {
        it->second = std::move(value);
      } else {
        named.emplace(std::string(name), std::move(value));
      }
    } else if (token[0] == '-') {
      if (auto it = named.find(rest.substr(0, eq)); it != named.end()) named.erase(it);
    }
  }
  return true;
}

std::vector<std::string_view> split_prop_words(std::span<const std::string> params) {
  std::vector<std::string_view> words;
  for (const std::string& param : params) {
    for (std::string_view word : split_unicode_whitespace(param)) words.push_back(word);
  }
  return words;
}

std::vector<ModelChange> on_prop_list(Model& model, Casemapping mapping, const IrcMessage& message) {
  if (message.params.size() < 2) return {};
  const std::string& channel = message.params[1];
  const std::vector<std::string_view> words =
      split_prop_words(std::span<const std::string>(message.params).subspan(2));
  if (!apply_named_mode_changes(model, irc_casefold(mapping, channel), words)) return {};
  return {ModelChange{ModelChange::ChannelModesChanged{channel}}};
}

std::vector<ModelChange> on_prop(Model& model, Casemapping mapping, const IrcMessage& message) {
  if (message.params.empty()) return {};
  const std::string& channel = message.params[0];
  std::vector<std::string_view> tokens(message.params.begin() + 1, message.params.end());
  if (!apply_named_mode_changes(model, irc_casefold(mapping, channel), tokens)) return {};
  return {ModelChange{ModelChange::ChannelModesChanged{channel}}};
}

}  // namespace plovik
