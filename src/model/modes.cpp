#include "model/modes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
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

// Where each code point of a PREFIX list first stands, found in one step: a
// server may announce any number of prefixes, and a MODE line may name them
// all. Absent code points give the list's size.
class FirstPositions {
 public:
  explicit FirstPositions(std::u32string_view list) : size_(list.size()) {
    ascii_.fill(size_);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const char32_t cp = list[i];
      if (cp < ascii_.size()) {
        if (ascii_[cp] == size_) ascii_[cp] = i;
      } else {
        others_.emplace_back(cp, i);
      }
    }
    // Stable, so the first of equal code points keeps the smallest position.
    std::stable_sort(others_.begin(), others_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  std::size_t find(char32_t cp) const {
    if (cp < ascii_.size()) return ascii_[cp];
    auto it = std::lower_bound(others_.begin(), others_.end(), cp,
                               [](const auto& entry, char32_t value) { return entry.first < value; });
    return it != others_.end() && it->first == cp ? it->second : size_;
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::array<std::size_t, 128> ascii_;
  std::vector<std::pair<char32_t, std::size_t>> others_;
};

// PREFIX rank of one character of a prefix text: unknown symbols and
// ill-formed bytes rank after all others.
std::size_t rank_of(const FirstPositions& ranks, bool valid, char32_t cp) {
  return valid ? ranks.find(cp) : ranks.size();
}

// Appends the symbol and orders the whole text by rank with a stable sort.
void append_and_sort(std::string& prefixes, char32_t symbol, const FirstPositions& ranks) {
  append_utf8(prefixes, symbol);
  std::vector<std::pair<std::size_t, Symbol>> ranked;
  for (const Symbol& s : symbols_of(prefixes)) ranked.emplace_back(rank_of(ranks, s.valid, s.code_point), s);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string ordered;
  ordered.reserve(prefixes.size());
  for (const auto& [rank, s] : ranked) ordered.append(s.bytes);
  prefixes = std::move(ordered);
}

// add_member_prefix with the ranks at hand. A text already in rank order
// (what MODE leaves) takes the symbol in place, after every symbol of equal or
// higher rank, which is where the stable sort would put it; a text out of
// order (as NAMES may list it) is sorted whole.
void add_prefix_ranked(Member& member, char32_t symbol, const FirstPositions& ranks) {
  std::string& prefixes = member.prefixes;
  std::string encoded;
  append_utf8(encoded, symbol);
  const CodePointStep own = decode_code_point(encoded, 0);
  const std::size_t own_rank = rank_of(ranks, own.valid, own.code_point);
  bool in_order = own.valid && own.code_point == symbol && own.length == encoded.size();
  std::size_t insert_at = prefixes.size();
  std::size_t previous_rank = 0;
  for (std::size_t pos = 0; pos < prefixes.size();) {
    const CodePointStep step = decode_code_point(prefixes, pos);
    if (step.valid && step.code_point == symbol) return;
    const std::size_t rank = rank_of(ranks, step.valid, step.code_point);
    if (rank < previous_rank) in_order = false;
    previous_rank = rank;
    if (insert_at == prefixes.size() && rank > own_rank) insert_at = pos;
    pos += step.length;
  }
  if (in_order) {
    prefixes.insert(insert_at, encoded);
  } else {
    append_and_sort(prefixes, symbol, ranks);
  }
}

// The characters of a text, asked one at a time; the same answers as
// contains_code_point on the text.
class CodePointSet {
 public:
  explicit CodePointSet(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const CodePointStep step = decode_code_point(text, pos);
      if (step.code_point >= 0x80) others_.push_back(step.code_point);
      pos += step.length;
    }
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) ascii_[byte] = true;
    }
    std::sort(others_.begin(), others_.end());
  }
  bool contains(char32_t cp) const {
    if (cp < 0x80) return ascii_[cp];
    return std::binary_search(others_.begin(), others_.end(), cp);
  }

 private:
  std::array<bool, 128> ascii_{};
  std::vector<char32_t> others_;
};

// Each change in order: adding appends a letter not held yet, removing
// deletes every occurrence. Our modes are decoded once per line, not once per
// letter, and written back once.
void apply_user_modes(Me& me, std::string_view mode_string) {
  const std::vector<ModeChange> changes = parse_mode_flags(mode_string);
  if (changes.empty()) return;
  struct LetterState {
    bool held_before = false;    // a well-formed occurrence in the text as it was
    bool removed = false;        // those occurrences have been deleted
    std::size_t appended = SIZE_MAX;  // the live entry of `appended`, if any
  };
  std::unordered_map<char32_t, LetterState> letters;
  const std::vector<Symbol> before = symbols_of(me.modes);
  for (const Symbol& s : before) {
    if (s.valid) letters[s.code_point].held_before = true;
  }
  std::vector<std::pair<char32_t, bool>> appended;  // letter, still held
  bool changed = false;
  for (const ModeChange& change : changes) {
    LetterState& state = letters[change.letter];
    const bool held = (state.held_before && !state.removed) || state.appended != SIZE_MAX;
    if (change.adding) {
      if (held) continue;
      state.appended = appended.size();
      appended.emplace_back(change.letter, true);
      changed = true;
    } else {
      if (state.held_before) state.removed = true;
      if (state.appended != SIZE_MAX) appended[state.appended].second = false;
      state.appended = SIZE_MAX;
      changed = changed || held;
    }
  }
  if (!changed) return;
  std::string out;
  out.reserve(me.modes.size() + appended.size());
  for (const Symbol& s : before) {
    if (!(s.valid && letters[s.code_point].removed)) out.append(s.bytes);
  }
  for (const auto& [letter, live] : appended) {
    if (live) append_utf8(out, letter);
  }
  me.modes = std::move(out);
}

}  // namespace

void add_member_prefix(Member& member, char32_t symbol, std::u32string_view prefix_symbols) {
  add_prefix_ranked(member, symbol, FirstPositions(prefix_symbols));
}

void remove_member_prefix(Member& member, char32_t symbol) { erase_code_point(member.prefixes, symbol); }

void on_mode(Model& model, const Isupport& isupport, const IrcMessage& message, std::vector<ModelChange>& out) {
  if (message.params.empty()) return;
  const std::string& target = message.params[0];
  if (!is_channel_name(isupport, target)) {
    // Whatever nick the target names, only our own user modes reach us.
    apply_user_modes(model.me, message.params.size() > 1 ? std::string_view(message.params[1]) : std::string_view());
    return;
  }

  const Casemapping mapping = isupport.casemapping;
  auto held = model.channels.find(irc_casefold(mapping, target));
  Channel* channel = held == model.channels.end() ? nullptr : &held->second;
  bool touched_member = false;
  // Built on first use, once per line.
  std::optional<FirstPositions> mode_ranks;
  std::optional<FirstPositions> symbol_ranks;
  std::optional<CodePointSet> list_modes;
  const std::span<const std::string> after_target(message.params.data() + 1, message.params.size() - 1);
  for (ModeChange& change : parse_mode_changes(isupport, after_target)) {
    if (change.membership) {
      if (!change.argument || !channel) continue;
      auto member = channel->members.find(irc_casefold(mapping, *change.argument));
      if (member == channel->members.end()) continue;
      if (!mode_ranks) mode_ranks.emplace(isupport.prefix_modes);
      const std::size_t rank = mode_ranks->find(change.letter);
      if (rank >= isupport.prefix_symbols.size()) continue;
      const char32_t symbol = isupport.prefix_symbols[rank];
      if (change.adding) {
        if (!symbol_ranks) symbol_ranks.emplace(isupport.prefix_symbols);
        add_prefix_ranked(member->second, symbol, *symbol_ranks);
      } else {
        remove_member_prefix(member->second, symbol);
      }
      touched_member = true;
      continue;
    }
    if (!channel) continue;
    // List modes (bans, exceptions, invites) hold many entries at once; one
    // slot per letter would show the wrong list, so they are not kept.
    if (!list_modes) list_modes.emplace(isupport.chanmodes.a);
    if (list_modes->contains(change.letter)) continue;
    if (change.adding) {
      channel->modes[change.letter] = std::move(change.argument);
    } else {
      channel->modes.erase(change.letter);
    }
  }

  out.push_back({ModelChange::ChannelModesChanged{target}});
  if (touched_member) out.push_back({ModelChange::ChannelMembersChanged{target}});
}

namespace {

template <class Token>
bool apply_named_modes(Model& model, std::string_view key, std::span<const Token> tokens) {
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

}  // namespace

bool apply_named_mode_changes(Model& model, std::string_view key, std::span<const std::string_view> tokens) {
  return apply_named_modes(model, key, tokens);
}

bool apply_named_mode_changes(Model& model, std::string_view key, std::span<const std::string> tokens) {
  return apply_named_modes(model, key, tokens);
}

std::vector<std::string_view> split_prop_words(std::span<const std::string> params) {
  std::vector<std::string_view> words;
  for (const std::string& param : params) {
    for (std::string_view word : split_unicode_whitespace(param)) words.push_back(word);
  }
  return words;
}

void on_prop_list(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  if (message.params.size() < 2) return;
  const std::string& channel = message.params[1];
  const std::vector<std::string_view> words =
      split_prop_words(std::span<const std::string>(message.params).subspan(2));
  if (!apply_named_mode_changes(model, irc_casefold(mapping, channel), words)) return;
  out.push_back(ModelChange{ModelChange::ChannelModesChanged{channel}});
}

void on_prop(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  if (message.params.empty()) return;
  const std::string& channel = message.params[0];
  const std::span<const std::string> tokens = std::span<const std::string>(message.params).subspan(1);
  if (!apply_named_mode_changes(model, irc_casefold(mapping, channel), tokens)) return;
  out.push_back(ModelChange{ModelChange::ChannelModesChanged{channel}});
}

}  // namespace plovik
