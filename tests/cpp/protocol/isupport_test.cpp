/*
 * Checks the ISUPPORT layer. Applying a token to an Isupport stores its raw value under the key
 * and refreshes derived fields: prefix lists, channel modes, channel types, status characters and
 * casemapping. The query helpers then read those fields. Casemapping folding and comparison,
 * escape decoding in values, numeric reads and membership-prefix splitting are checked against
 * tables of inputs. Most tables reuse one Isupport, so each token's effect builds on the earlier
 * rows. A randomized loop compares the channel-type first-byte shortcut with full code-point
 * decoding.
 */
#include "protocol/isupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "protocol/casemapping.hpp"
#include "protocol/utf8.hpp"

namespace plovik {
namespace {

TEST(Casemapping, FoldsAsciiOnlyByTheMapping) {
  struct Case {
    Casemapping mapping;
    std::string_view folded;
  };
  const Case cases[] = {
      {Casemapping::Rfc1459, "nick{a}^|"},
      {Casemapping::Strict, "nick{a}~|"},
      {Casemapping::Ascii, "nick[a]~\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(irc_casefold(c.mapping, "Nick[A]~\\"), c.folded);
    EXPECT_EQ(irc_casefold(c.mapping, "{}|^ÄÉ"), "{}|^ÄÉ");  // already folded, non-ASCII untouched
  }
}

// irc_eq is expected to fold both sides before comparing. A length difference or non-ASCII case (Ä
// against ä) therefore stays unequal under every mapping, and bracket pairs match only where that
// mapping folds them.
TEST(Casemapping, ComparesBothSidesFolded) {
  for (const auto m : {Casemapping::Ascii, Casemapping::Rfc1459, Casemapping::Strict}) {
    EXPECT_FALSE(irc_eq(m, "a", "ab"));
    EXPECT_TRUE(irc_eq(m, "ÄB", "Äb"));
    EXPECT_FALSE(irc_eq(m, "Ä", "ä"));
    EXPECT_TRUE(irc_eq(m, "", ""));
  }
  // Under Rfc1459, ~ and ^ fold together, so they match in either order; Strict does not fold that
  // pair.
  EXPECT_TRUE(irc_eq(Casemapping::Rfc1459, "a~[", "A^{"));
  EXPECT_TRUE(irc_eq(Casemapping::Rfc1459, "^", "~"));
  EXPECT_FALSE(irc_eq(Casemapping::Strict, "~", "^"));
  EXPECT_TRUE(irc_eq(Casemapping::Strict, "[\\]", "{|}"));
  EXPECT_FALSE(irc_eq(Casemapping::Ascii, "[", "{"));
}

// Only the exact lowercase values select Ascii or Strict. Any other spelling, the literal rfc1459,
// an empty value and an absent value all fall back to Rfc1459.
TEST(Casemapping, SelectedByExactValue) {
  EXPECT_EQ(casemapping_from_value("ascii"), Casemapping::Ascii);
  EXPECT_EQ(casemapping_from_value("rfc1459-strict"), Casemapping::Strict);
  for (const std::optional<std::string_view> v :
       {std::optional<std::string_view>("ASCII"), std::optional<std::string_view>("strict-rfc1459"),
        std::optional<std::string_view>("rfc1459"), std::optional<std::string_view>(""),
        std::optional<std::string_view>()}) {
    EXPECT_EQ(casemapping_from_value(v), Casemapping::Rfc1459);
  }
}

// Rows run in order against one Isupport, so later rows depend on earlier ones. The valueless
// EXTBAN is stored without a value, +=~a then gives ~a, and +=,b appends to give ~a,b. +=x on the
// unseen key NEW simply stores x.
TEST(ApplyIsupportToken, StoresReportsAndRemoves) {
  struct Case {
    std::string_view token;
    IsupportChange change;
    std::optional<std::optional<std::string>> stored;  // outer none: key absent afterwards
  };
  using OS = std::optional<std::string>;
  // The key ends at the first '=', and a '+' just before that '=' marks an append, so 'A+B=c'
  // keeps the '+' inside its key. A leading '-' removes the key, ignores any '=value', and leaves
  // 'A+' as the key of '-A+=b'. Values are hex-unescaped before being stored and reported, and
  // text after the first '=' keeps later '=' signs.
  const Case cases[] = {
      {"NETWORK=Example", {"NETWORK", "Example", false}, OS("Example")},
      {"NETWORK=A\\x20B", {"NETWORK", "A B", false}, OS("A B")},
      {"NETWORK=", {"NETWORK", "", false}, OS("")},
      {"EXTBAN", {"EXTBAN", std::nullopt, false}, OS()},
      {"EXTBAN+=~a", {"EXTBAN", "~a", false}, OS("~a")},
      {"EXTBAN+=,b", {"EXTBAN", "~a,b", false}, OS("~a,b")},
      {"NEW+=x", {"NEW", "x", false}, OS("x")},
      {"-EXTBAN", {"EXTBAN", std::nullopt, true}, std::nullopt},
      {"-NEW=ignored", {"NEW", std::nullopt, true}, std::nullopt},
      {"A+B=c", {"A+B", "c", false}, OS("c")},
      {"-A+=b", {"A+", std::nullopt, true}, std::nullopt},
      {"K=a=b", {"K", "a=b", false}, OS("a=b")},
  };
  Isupport isupport;
  for (const auto& c : cases) {
    EXPECT_EQ(apply_isupport_token(isupport, c.token), c.change) << c.token;
    // The lookup uses the reported key, so each row also confirms that the reported key is the one
    // actually stored or erased.
    const auto it = isupport.tokens.find(c.change.key);
    if (c.stored) {
      ASSERT_NE(it, isupport.tokens.end()) << c.token;
      EXPECT_EQ(it->second, *c.stored) << c.token;
    } else {
      EXPECT_EQ(it, isupport.tokens.end()) << c.token;
    }
  }
}

// Starts from the defaults of a fresh Isupport, then walks one object through PREFIX, CHANMODES,
// CHANTYPES, STATUSMSG and CASEMAPPING tokens. Each expectation depends on what the steps before
// it left.
TEST(ApplyIsupportToken, UpdatesDerivedFields) {
  Isupport s;
  EXPECT_EQ(s.prefix_modes, U"ov");
  EXPECT_EQ(s.prefix_symbols, U"@+");
  EXPECT_EQ(s.chanmodes, (Chanmodes{"b", "k", "l", "imnpst"}));
  EXPECT_EQ(s.casemapping, Casemapping::Rfc1459);

  apply_isupport_token(s, "PREFIX=(qaohv)~&@%+");
  EXPECT_EQ(s.prefix_modes, U"qaohv");
  EXPECT_EQ(s.prefix_symbols, U"~&@%+");
  // Each of these values is malformed: empty, no modes, unequal counts, or a missing '(' or ')'.
  // The derived lists keep their last good value while the raw text is still stored, as the check
  // on the last refused value shows.
  for (const auto refused : {"PREFIX=", "PREFIX=()", "PREFIX=(ov)@", "PREFIX=ov)@+", "PREFIX=(ov@+"}) {
    apply_isupport_token(s, refused);
    EXPECT_EQ(s.prefix_modes, U"qaohv") << refused;  // refused: lists kept, value stored
  }
  EXPECT_EQ(s.tokens.at("PREFIX"), "(ov@+");
  // \xE9 unescapes to a two-byte character, and it pairs with the single mode y only because
  // symbols are counted by code point, not by byte.
  apply_isupport_token(s, "PREFIX=(y)\\xE9");  // symbols are counted in characters
  EXPECT_EQ(s.prefix_symbols, U"é");
  // A valueless PREFIX and a removed PREFIX both restore the default ov and @+ lists, not the
  // previously applied ones.
  apply_isupport_token(s, "PREFIX");
  EXPECT_EQ(s.prefix_modes, U"ov");
  apply_isupport_token(s, "PREFIX=(q)~");
  apply_isupport_token(s, "-PREFIX");
  EXPECT_EQ(s.prefix_symbols, U"@+");

  // Only the first four comma groups are used. Extra groups are dropped and missing ones become
  // empty, so an empty value gives four empty groups, while a valueless token restores the
  // defaults.
  apply_isupport_token(s, "CHANMODES=beI,k,l,imnpst,X,Y");
  EXPECT_EQ(s.chanmodes, (Chanmodes{"beI", "k", "l", "imnpst"}));
  apply_isupport_token(s, "CHANMODES=a,,c");
  EXPECT_EQ(s.chanmodes, (Chanmodes{"a", "", "c", ""}));
  apply_isupport_token(s, "CHANMODES=");
  EXPECT_EQ(s.chanmodes, Chanmodes{});
  apply_isupport_token(s, "CHANMODES");
  EXPECT_EQ(s.chanmodes, default_chanmodes());

  // With CHANTYPES=!, only '!' starts a channel. Removing the token restores the default '#' and
  // '&', and an empty name is never a channel.
  apply_isupport_token(s, "CHANTYPES=!");
  EXPECT_TRUE(is_channel_name(s, "!x"));
  EXPECT_FALSE(is_channel_name(s, "#x"));
  const auto removed = apply_isupport_token(s, "-CHANTYPES=x");
  EXPECT_EQ(removed, (IsupportChange{"CHANTYPES", std::nullopt, true}));
  EXPECT_TRUE(is_channel_name(s, "#x"));
  EXPECT_TRUE(is_channel_name(s, "&x"));
  EXPECT_FALSE(is_channel_name(s, "!x"));
  EXPECT_FALSE(is_channel_name(s, ""));

  // With no STATUSMSG there are no status characters at all, and a valueless STATUSMSG also
  // empties the set.
  EXPECT_FALSE(is_statusmsg_char(s, U'@'));
  apply_isupport_token(s, "STATUSMSG=@+");
  EXPECT_TRUE(is_statusmsg_char(s, U'+'));
  EXPECT_FALSE(is_statusmsg_char(s, U'%'));
  apply_isupport_token(s, "STATUSMSG");
  EXPECT_FALSE(is_statusmsg_char(s, U'@'));

  // An unrecognised value such as ASCII resets the mapping to Rfc1459 rather than keeping the last
  // one. Removal also yields Rfc1459.
  apply_isupport_token(s, "CASEMAPPING=ascii");
  EXPECT_EQ(s.casemapping, Casemapping::Ascii);
  apply_isupport_token(s, "CASEMAPPING=rfc1459-strict");
  EXPECT_EQ(s.casemapping, Casemapping::Strict);
  apply_isupport_token(s, "CASEMAPPING=ASCII");
  EXPECT_EQ(s.casemapping, Casemapping::Rfc1459);
  apply_isupport_token(s, "CASEMAPPING=ascii");
  apply_isupport_token(s, "-CASEMAPPING");
  EXPECT_EQ(s.casemapping, Casemapping::Rfc1459);

  apply_isupport_token(s, "prefix=(q)~");  // keys compare exactly
  EXPECT_EQ(s.prefix_modes, U"ov");
}

// The byte shortcut for an ASCII first byte against decoding the first code
// point and searching the types for it, over random bytes: ASCII, UTF-8
// sequences and ill-formed ones, in targets and in the types alike.
TEST(ChannelTypes, FirstByteShortcutMatchesDecoding) {
  // The fixed seed keeps the 20000 rounds repeatable. Each round draws up to three pieces for the
  // types string and up to three for the target.
  std::mt19937 rng(5);
  const std::string pieces[] = {"#", "&", "!", "+", "a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                "\x80", "\xc3", "\xe2\x82", "\xff", std::string(1, '\0')};
  auto random_text = [&](int most) {
    std::string out;
    // n is drawn from 0..most inclusive, so empty strings occur and exercise both the
    // default-types case and the empty-target case.
    for (int n = static_cast<int>(rng() % static_cast<unsigned>(most + 1)); n > 0; --n) out += pieces[rng() % std::size(pieces)];
    return out;
  };
  Isupport s;
  for (int i = 0; i < 20000; ++i) {
    s.chantypes = random_text(3);
    const std::string target = random_text(3);
    // The reference restates the rule under test: empty CHANTYPES falls back to "#&", and an empty
    // target is never a channel, so decoding happens only when a first byte exists.
    const std::string_view types = s.chantypes.empty() ? std::string_view("#&") : std::string_view(s.chantypes);
    const bool slow = !target.empty() && contains_code_point(types, decode_code_point(target, 0).code_point);
    ASSERT_EQ(is_channel_name(s, target), slow) << ::testing::PrintToString(s.chantypes) << " "
                                                << ::testing::PrintToString(target);
  }
}

// Only \x followed by exactly two hex digits, of either case, decodes. \x20 gives a space, \xE9
// gives two bytes and \x00 gives a real NUL. Shorter or non-hex forms stay literal, a third digit
// is plain text (\x414 gives A4), and other backslash sequences are untouched.
TEST(UnescapeIsupportValue, DecodesOnlyTwoDigitHexEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},  {"\\x20", " "},        {"\\xe9", "\xC3\xA9"}, {"\\xE9", "\xC3\xA9"},
      {"\\x4", "\\x4"},    {"\\x4g\\x41", "\\x4gA"}, {"\\x", "\\x"},       {"\\x\\x41", "\\xA"},
      {"\\n\\\\", "\\n\\\\"}, {"\\x3D\\x5C", "=\\"}, {"\\x414", "A4"},    {"\\x00", std::string_view("\0", 1)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unescape_isupport_value(in), want) << in;
}

// MONITOR is re-applied for each row, so a refused value must not leave the previous number
// readable. Accepted texts are plain decimals with an optional '+' and leading zeros, up to
// 4294967295, the largest uint32. Negative, empty, spaced, exponent, overflowing, valueless and
// removed forms all read as nullopt.
TEST(IsupportNumber, ReadsUnsigned32BitDecimals) {
  struct Case {
    std::string_view token;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"MONITOR=100", 100},         {"MONITOR=+100", 100},       {"MONITOR=0", 0},
      {"MONITOR=007", 7},           {"MONITOR=4294967295", 4294967295u},
      {"MONITOR=4294967296", {}},   {"MONITOR=99999999999999999999", {}},
      {"MONITOR=-1", {}},           {"MONITOR=1e3", {}},         {"MONITOR=+", {}},
      {"MONITOR=-", {}},            {"MONITOR=", {}},            {"MONITOR", {}},
      {"MONITOR= 1", {}},           {"-MONITOR", {}},
  };
  Isupport s;
  EXPECT_EQ(isupport_number(s, "MONITOR"), std::nullopt);
  for (const auto& c : cases) {
    apply_isupport_token(s, c.token);
    EXPECT_EQ(isupport_number(s, "MONITOR"), c.want) << c.token;
  }
}

// With the default PREFIX only @ and + count, in any order. The split takes the leading run of
// them, so '%' and any symbol after the first other character stay in rest.
TEST(SplitMembershipPrefix, TakesTheLeadingRunOfSymbols) {
  Isupport s;
  struct Case {
    std::string_view entry, symbols, rest;
  };
  const Case cases[] = {
      {"@+nick", "@+", "nick"}, {"+@nick", "+@", "nick"}, {"nick", "", "nick"},
      {"@@", "@@", ""},         {"", "", ""},             {"%nick", "", "%nick"},
      {"n@ck", "", "n@ck"},
  };
  for (const auto& c : cases) {
    const auto split = split_membership_prefix(s, c.entry);
    EXPECT_EQ(split.symbols, c.symbols) << c.entry;
    EXPECT_EQ(split.rest, c.rest) << c.entry;
  }
  // The mode y gets a two-byte symbol, so the split must step over whole characters. The new
  // PREFIX also drops v, which is no longer a prefix mode.
  apply_isupport_token(s, "PREFIX=(yo)\\xA7@");
  const auto split = split_membership_prefix(s, "\xC2\xA7@nick");
  EXPECT_EQ(split.symbols, "\xC2\xA7@");
  EXPECT_EQ(split.rest, "nick");
  EXPECT_TRUE(is_prefix_mode(s, U'y'));
  EXPECT_FALSE(is_prefix_mode(s, U'v'));
}

}  // namespace
}  // namespace plovik
