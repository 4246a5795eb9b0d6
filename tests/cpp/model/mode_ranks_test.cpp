// Membership prefixes and our user modes kept by MODE, against the
// straightforward rules: append then stable-sort the whole text with a linear
// rank lookup, and decode our modes afresh for every letter.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"
#include "model/modes.hpp"
#include "protocol/mode.hpp"
#include "protocol/utf8.hpp"

namespace plovik {
namespace {

using testing::ModelFixture;

struct SlowSymbol {
  std::string_view bytes;
  char32_t code_point;
  bool valid;
};

// Walks the text with decode_code_point and advances by each step's length, so the bytes of the
// returned symbols, joined in order, give back the whole text.
std::vector<SlowSymbol> slow_symbols(std::string_view text) {
  std::vector<SlowSymbol> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePointStep step = decode_code_point(text, pos);
    out.push_back({text.substr(pos, step.length), step.code_point, step.valid});
    pos += step.length;
  }
  return out;
}

// Only a well-formed symbol can match cp, so an ill-formed byte never counts as holding a symbol.
bool slow_holds(std::string_view text, char32_t cp) {
  for (const SlowSymbol& s : slow_symbols(text)) {
    if (s.valid && s.code_point == cp) return true;
  }
  return false;
}

// Every well-formed copy of cp is dropped, and all other symbols, ill-formed bytes included, keep
// their order.
void slow_erase(std::string& text, char32_t cp) {
  std::string kept;
  for (const SlowSymbol& s : slow_symbols(text)) {
    if (!(s.valid && s.code_point == cp)) kept.append(s.bytes);
  }
  text = std::move(kept);
}

// A symbol already held leaves the text as it is. Otherwise the symbol is appended and the whole
// text is stably sorted by rank. For example, with symbols "@+", adding '@' to "+" gives "+@" and
// then "@+".
void slow_add_prefix(std::string& prefixes, char32_t symbol, std::u32string_view prefix_symbols) {
  if (slow_holds(prefixes, symbol)) return;
  append_utf8(prefixes, symbol);
  std::vector<SlowSymbol> symbols = slow_symbols(prefixes);
  // A symbol's rank is its first position in prefix_symbols. Unlisted and ill-formed symbols all
  // share the rank just past the end.
  auto rank = [&](const SlowSymbol& s) {
    const std::size_t at = s.valid ? prefix_symbols.find(s.code_point) : std::u32string_view::npos;
    return at == std::u32string_view::npos ? prefix_symbols.size() : at;
  };
  // The sort is stable, so symbols of equal rank keep their relative order. This matters most for
  // unlisted symbols and stray bytes.
  std::stable_sort(symbols.begin(), symbols.end(),
                   [&](const SlowSymbol& a, const SlowSymbol& b) { return rank(a) < rank(b); });
  std::string ordered;
  for (const SlowSymbol& s : symbols) ordered.append(s.bytes);
  prefixes = std::move(ordered);
}

// MODE as the reducer applies it, with the slow steps.
std::vector<ModelChange> slow_on_mode(Model& model, const Isupport& isupport, const IrcMessage& message) {
  // A MODE with no parameters changes nothing and reports no change.
  if (message.params.empty()) return {};
  const std::string& target = message.params[0];
  // Any target that is not a channel name is applied to our own user modes. An added letter is
  // appended once, and a removed letter is erased wherever it occurs.
  if (!is_channel_name(isupport, target)) {
    const std::string_view modes = message.params.size() > 1 ? std::string_view(message.params[1]) : "";
    for (const ModeChange& change : parse_mode_flags(modes)) {
      if (change.adding) {
        if (!slow_holds(model.me.modes, change.letter)) append_utf8(model.me.modes, change.letter);
      } else {
        slow_erase(model.me.modes, change.letter);
      }
    }
    return {};
  }
  const Casemapping mapping = isupport.casemapping;
  auto held = model.channels.find(irc_casefold(mapping, target));
  Channel* channel = held == model.channels.end() ? nullptr : &held->second;
  bool touched_member = false;
  // The mode string and its arguments are what follow the target. With only a target, this span is
  // empty.
  const std::span<const std::string> after_target(message.params.data() + 1, message.params.size() - 1);
  for (ModeChange& change : parse_mode_changes(isupport, after_target)) {
    if (change.membership) {
      // A membership change is skipped when it has no argument, when the channel is unknown, or
      // when the nick is not a member.
      if (!change.argument || !channel) continue;
      auto member = channel->members.find(irc_casefold(mapping, *change.argument));
      if (member == channel->members.end()) continue;
      // The letter's position in prefix_modes picks the symbol at the same position. A letter with
      // no symbol there is skipped.
      const std::size_t rank = isupport.prefix_modes.find(change.letter);
      if (rank >= isupport.prefix_symbols.size()) continue;
      const char32_t symbol = isupport.prefix_symbols[rank];
      if (change.adding) {
        slow_add_prefix(member->second.prefixes, symbol, isupport.prefix_symbols);
      } else {
        slow_erase(member->second.prefixes, symbol);
      }
      // The flag is set whenever a member was addressed, even if the prefixes did not change, so a
      // members-changed change is reported for that line.
      touched_member = true;
      continue;
    }
    if (!channel) continue;
    // List modes (CHANMODES group A) are never stored in the channel's modes.
    if (contains_code_point(isupport.chanmodes.a, change.letter)) continue;
    if (change.adding) {
      // An added mode replaces any earlier value with this argument, which may be absent. The
      // argument is moved out, which is why the loop takes changes by non-const reference.
      channel->modes[change.letter] = std::move(change.argument);
    } else {
      channel->modes.erase(change.letter);
    }
  }
  // A channel target always reports its modes as changed, even for an unknown channel or when
  // nothing was stored.
  std::vector<ModelChange> changes;
  changes.push_back({ModelChange::ChannelModesChanged{target}});
  if (touched_member) changes.push_back({ModelChange::ChannelMembersChanged{target}});
  return changes;
}

// Pieces of prefix texts: known and unknown symbols, a non-ASCII one,
// U+FFFD, and ill-formed bytes.
const char* const kPieces[] = {"@", "+", "%", "~", "&", "!", "*", "\u2605", "\u00e9", "\ufffd", "\xff", "\xe2\x82", "a"};
// These symbols serve both as entries of random PREFIX lists and as symbols to add. Some of them,
// such as '$', never appear in kPieces.
const char32_t kSymbols[] = {U'@', U'+', U'%', U'~', U'&', U'!', U'*', U'\u2605', U'\u00e9', U'\ufffd', U'a', U'$'};

std::u32string random_symbol_list(std::mt19937& rng) {
  std::u32string list;
  // About a quarter of the lists are long (100 to 399 symbols); the rest hold 1 to 6.
  const std::size_t n = rng() % 4 == 0 ? 100 + rng() % 300 : 1 + rng() % 6;
  for (std::size_t i = 0; i < n; ++i) {
    // Long lists draw from a wide range, so most symbols are distinct.
    list.push_back(n > 50 ? static_cast<char32_t>(0x2000 + rng() % 600) : kSymbols[rng() % std::size(kSymbols)]);
  }
  if (n > 50) {
    // Long lists get a few common symbols overwritten in, so that they can meet the symbols of
    // kPieces texts.
    for (int i = 0; i < 4; ++i) list[rng() % n] = kSymbols[rng() % std::size(kSymbols)];
  }
  return list;
}

TEST(MemberPrefix, AddingMatchesAppendThenStableSort) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20000; ++round) {
    const std::u32string list = random_symbol_list(rng);
    std::string text;
    const std::size_t pieces = rng() % 8;
    for (std::size_t i = 0; i < pieces; ++i) {
      // Pieces come either from the list itself, so that they rank, or from kPieces, which
      // includes unlisted symbols and ill-formed bytes.
      if (rng() % 3 == 0 && list.size() > 0) {
        append_utf8(text, list[rng() % list.size()]);
      } else {
        text += kPieces[rng() % std::size(kPieces)];
      }
    }
    // Often a text already in rank order, as MODE leaves it.
    if (rng() % 2) {
      // The text is rebuilt by adding each well-formed symbol in turn. This drops repeats and
      // ill-formed bytes and leaves the rest in rank order.
      std::string sorted;
      for (const SlowSymbol& s : slow_symbols(text)) {
        if (s.valid) slow_add_prefix(sorted, s.code_point, list);
      }
      text = sorted;
    }
    // The list is never empty (n is at least 1), so indexing it is sound. The symbol may come from
    // the list or be unlisted.
    const char32_t symbol = rng() % 2 ? list[rng() % list.size()] : kSymbols[rng() % std::size(kSymbols)];
    Member member{text};
    std::string want = text;
    add_member_prefix(member, symbol, list);
    slow_add_prefix(want, symbol, list);
    ASSERT_EQ(member.prefixes, want) << "round " << round << " on \"" << text << "\"";
  }
}

TEST(ChannelMode, RandomLinesMatchTheStraightforwardRules) {
  static const char* const kNicks[] = {"n0", "N1", "n2", "n3", "ghost"};
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    ModelFixture f;
    // A PREFIX of a few or of hundreds of modes; letters from a wide range
    // when there are many.
    const std::u32string symbols = random_symbol_list(rng);
    std::string prefix = "PREFIX=(";
    std::u32string letters;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      // Long PREFIX lists take letters from a wide CJK range. Short ones draw from seven letters,
      // so a letter can repeat.
      const char32_t letter = symbols.size() > 50 ? static_cast<char32_t>(0x4e00 + rng() % 800)
                                                  : static_cast<char32_t>(U"ovhqaYZ"[rng() % 7]);
      letters.push_back(letter);
      append_utf8(prefix, letter);
    }
    prefix += ")";
    for (char32_t s : symbols) append_utf8(prefix, s);
    apply_isupport_token(f.isupport, prefix);
    // Half of the seeds put a non-ASCII letter among the list modes.
    apply_isupport_token(f.isupport, rng() % 2 ? "CHANMODES=beI\u00e7,k,l,imnpst" : "CHANMODES=b,k,l,imnpst");
    f.given({":me!u@h JOIN #c", ":n0!u@h JOIN #c", ":n1!u@h JOIN #c", ":n2!u@h JOIN #c", ":n3!u@h JOIN #c"});
    // n3 starts out of rank order and with an ill-formed byte, so that adding and removing work
    // around an unsorted text.
    f.channel("#c").members["n3"].prefixes = "+@\xff";  // as NAMES may leave it
    // The slow model starts as a copy taken after the joins. Both models are fed the same lines
    // and must stay equal.
    Model slow = f.model;

    for (int line = 0; line < 40; ++line) {
      const bool user = rng() % 5 == 0;
      std::string modes;
      std::vector<std::string> args;
      // Most lines carry 1 to 6 mode letters, and one in eight carries 200 to 399.
      const std::size_t n = rng() % 8 == 0 ? 200 + rng() % 200 : 1 + rng() % 6;
      for (std::size_t i = 0; i < n; ++i) {
        if (rng() % 4 == 0) modes += rng() % 2 ? '+' : '-';
        const unsigned pick = rng() % 10;
        if (user) {
          append_utf8(modes, pick < 3 ? static_cast<char32_t>(0x4e00 + rng() % 300)
                                      : static_cast<char32_t>(U"iwxsoB\u00e7"[rng() % 7]));
        } else if (pick < 6) {
          append_utf8(modes, f.isupport.prefix_modes[rng() % f.isupport.prefix_modes.size()]);
          // Membership arguments include "N1", which differs from the member only in case, and
          // "ghost", who is not a member.
          args.push_back(kNicks[rng() % std::size(kNicks)]);
        } else {
          append_utf8(modes, static_cast<char32_t>(U"bklnti\u00e7Q"[rng() % 8]));
          // Other letters take an argument only half the time, so arguments can run out or pass to
          // later letters.
          if (rng() % 2) args.push_back("x" + std::to_string(rng() % 3));
        }
      }
      // "me" is not a channel name, so this line goes to the user-mode path.
      std::string text = user ? "MODE me " : "MODE #c ";
      text += modes;
      for (const std::string& arg : args) text += " " + arg;
      const IrcMessage message = testing::parse_line(text);
      const auto want = slow_on_mode(slow, f.isupport, message);
      const auto got = f.feed(text);
      // Both the reported changes and the whole model must match the slow path after every line.
      ASSERT_EQ(got, want) << "seed " << seed << " line " << line;
      ASSERT_EQ(f.model, slow) << "seed " << seed << " line " << line << ": " << text;
    }
  }
}

}  // namespace
}  // namespace plovik
