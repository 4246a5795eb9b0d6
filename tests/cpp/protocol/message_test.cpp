/*
 * Checks the IRC line parser and writer: parse_irc_message reads tags, source, command and
 * parameters, and format_irc_message and append_irc_message write them back. Helpers for tag
 * escaping, prefix splitting, tag lookup and update, command matching, CTCP splitting and message
 * construction are tested beside them. slow_parse restates the line rule with plain string copies
 * and is the reference for two randomized tests. Those tests refill one IrcMessage and its
 * IrcMessageSpares line after line through parse_irc_message_into. The PrintTo overloads make
 * gtest failures show the formatted line instead of raw struct bytes.
 */
#include "protocol/message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace plovik {

// Failure messages show the line, not the bytes of the struct.
void PrintTo(const IrcMessage& message, std::ostream* os) { *os << '"' << format_irc_message(message) << '"'; }
// A lone tag is printed through format_tags, so failures show it in its escaped wire form.
void PrintTo(const Tag& tag, std::ostream* os) { *os << format_tags({tag}); }

namespace {

// Shorthands for expected tags: without a value argument the value is nullopt, which differs from
// a present empty string.
Tag tag(std::string key) { return Tag{std::move(key), std::nullopt}; }
Tag tag(std::string key, std::string value) { return Tag{std::move(key), std::move(value)}; }

struct ParseCase {
  const char* name;
  std::string_view line;
  IrcMessage want;
};

// Any run of trailing CR and LF is dropped, and parts are separated by runs of spaces of any
// length. A ':' starts the source only as the first part after the tags; anywhere else it starts
// the trailing parameter, which keeps everything after it. Tabs, NUL and an inner CR are ordinary
// bytes. Tags keep their order and duplicates, empty items are skipped, and a bare tag or 'b=' has
// no value.
TEST(ParseIrcMessage, ReadsTagsSourceCommandAndParams) {
  const ParseCase cases[] = {
      {"trailing CR LF runs", "PING :abc\r\n\r\n", {{}, {}, "PING", {"abc"}}},
      {"trailing spaces add nothing", "PING abc \r", {{}, {}, "PING", {"abc"}}},
      {"no params", "QUIT", {{}, {}, "QUIT", {}}},
      {"empty tag block", "@ PING", {{}, {}, "PING", {}}},
      {"empty source name", ": PING x", {{}, Prefix{"", {}, {}}, "PING", {"x"}}},
      {"trailing keeps spaces and colons", "PRIVMSG #x ::-) a  b  ",
       {{}, {}, "PRIVMSG", {"#x", ":-) a  b  "}}},
      {"empty trailing", "CMD a :", {{}, {}, "CMD", {"a", ""}}},
      {"runs of spaces between parts", "@a=1   :n!u@h   CMD   p1   p2",
       {{tag("a", "1")}, Prefix{"n", "u", "h"}, "CMD", {"p1", "p2"}}},
      {"command kept as received", "privmsg x", {{}, {}, "privmsg", {"x"}}},
      {"tab is ordinary", "CMD a\tb", {{}, {}, "CMD", {"a\tb"}}},
      {"NUL and inner CR pass", std::string_view("CMD a\0\rb", 8), {{}, {}, "CMD", {std::string("a\0\rb", 4)}}},
      {"colon only starts source at the front", "CMD :a :b", {{}, {}, "CMD", {"a :b"}}},
      {"tags in order with duplicates", "@a;;b=;=c;k=1;k :s 001",
       {{tag("a"), tag("b"), tag("", "c"), tag("k", "1"), tag("k")}, Prefix{"s", {}, {}}, "001", {}}},
  };
  for (const auto& c : cases) {
    const auto got = parse_irc_message(c.line);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// A line with no command is refused: one that is empty or only line ends, starts with a space, or
// has tags or a source followed only by spaces.
TEST(ParseIrcMessage, RefusesLinesWithoutACommand) {
  const std::string_view lines[] = {"", "\r\n", "\n\r\r", " PING", "@a=b", "@a=b   ", ":server", ":server  ",
                                    "@a=b :server", "@a=b :server  "};
  for (const auto line : lines) EXPECT_FALSE(parse_irc_message(line).has_value()) << '"' << line << '"';
}

// The line rule written plainly: split at single spaces, skip the empty
// pieces, with each piece copied fresh.
std::optional<IrcMessage> slow_parse(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  IrcMessage m;
  std::size_t pos = 0;
  // skip moves past a run of spaces, and word takes bytes up to the next space or the end. Every
  // part except the trailing parameter is cut this way.
  auto skip = [&] {
    while (pos < line.size() && line[pos] == ' ') ++pos;
  };
  auto word = [&] {
    const std::size_t end = std::min(line.find(' ', pos), line.size());
    std::string out = line.substr(pos, end - pos);
    pos = end;
    return out;
  };
  // After the line ends are stripped, an empty line has no command.
  if (line.empty()) return std::nullopt;
  if (line[0] == '@') {
    // A tag block with no space anywhere after it cannot be followed by a command.
    if (line.find(' ') == std::string::npos) return std::nullopt;
    ++pos;
    std::string block = word();
    // The appended ';' lets the loop find every item, the last one included, by its closing ';'.
    // Empty items from ';;' are skipped.
    block += ';';
    for (std::size_t start = 0, semi; (semi = block.find(';', start)) != std::string::npos; start = semi + 1) {
      const std::string item = block.substr(start, semi - start);
      if (item.empty()) continue;
      const std::size_t eq = item.find('=');
      // A tag with no '=' or with '=' last has no value, so 'b=' reads as valueless. Otherwise the
      // text after the first '=' is unescaped, so 'k=\' gives a present empty value.
      if (eq == std::string::npos || eq + 1 == item.size()) {
        m.tags.push_back(Tag{item.substr(0, eq), std::nullopt});
      } else {
        m.tags.push_back(Tag{item.substr(0, eq), unescape_tag_value(item.substr(eq + 1))});
      }
    }
    skip();
    // Reaching the end after the spaces that follow the tags means there is no command.
    if (pos == line.size()) return std::nullopt;
  }
  if (line[pos] == ':') {
    // A source with no space after it cannot be followed by a command; the check after skip
    // catches trailing spaces only.
    if (line.find(' ', pos) == std::string::npos) return std::nullopt;
    ++pos;
    const std::string text = word();
    Prefix p;
    // '!' is searched first. With it, the name precedes it, and the user and host split the rest
    // at its first '@'. Without it, the name ends at the first '@'. For example, 'a@b!c' gives
    // name a@b, user c and no host.
    const std::size_t bang = text.find('!');
    const std::string before = text.substr(0, bang);
    if (bang != std::string::npos) {
      p.name = before;
      const std::string rest = text.substr(bang + 1);
      p.user = rest.substr(0, rest.find('@'));
      if (rest.find('@') != std::string::npos) p.host = rest.substr(rest.find('@') + 1);
    } else {
      p.name = text.substr(0, text.find('@'));
      if (text.find('@') != std::string::npos) p.host = text.substr(text.find('@') + 1);
    }
    m.source = p;
    skip();
    if (pos == line.size()) return std::nullopt;
  }
  // pos can hold a space here only when the line itself starts with one, because every earlier
  // step ends with skip; such a line is refused.
  if (line[pos] == ' ') return std::nullopt;
  m.command = word();
  for (skip(); pos < line.size(); skip()) {
    // A ':' at the start of a parameter makes it the trailing one, which takes the rest of the
    // line verbatim, spaces and colons included.
    if (line[pos] == ':') {
      m.params.push_back(line.substr(pos + 1));
      break;
    }
    m.params.push_back(word());
  }
  return m;
}

// One message refilled line after line must hold exactly what a fresh parse
// and the plain rule give, whatever the line before it held (longer lists,
// longer texts, a source or tag value that this line lacks).
TEST(ParseIrcMessage, ReusedMessageMatchesFreshParseOnRandomLines) {
  // The pieces include escapes, separators, line ends and one long spaced text. Fields therefore
  // grow past and shrink below whatever the previous line left in the reused message.
  const std::string_view bits[] = {" ", " ", "  ", ":", "@", "!", ";", "=", "\\", "\\s", "\\:", "a", "b", "#c",
                                   "PRIVMSG", "\r", "\n", "time=2024-05-06T07:08:09.037Z",
                                   "a rather long piece of text that no small string holds"};
  std::mt19937 rng(11);
  IrcMessage reused;
  IrcMessageSpares spares;
  for (int round = 0; round < 40000; ++round) {
    std::string line;
    // Mostly line-shaped, sometimes any soup of the pieces.
    if (rng() % 4) {
      if (rng() % 2) {
        line += '@';
        for (int t = static_cast<int>(rng() % 5); t > 0; --t) line += std::string(bits[rng() % std::size(bits)]) + ";";
        line += ' ';
      }
      // Indexes 11 to 18 draw from the pieces from "a" onward. These still include CR, LF and the
      // spaced long text, so even line-shaped lines can split in unplanned places.
      if (rng() % 3) line += ":" + std::string(bits[11 + rng() % 8]) + (rng() % 2 ? "!u" : "") + (rng() % 2 ? "@h " : " ");
      line += "CMD";
      for (int p = static_cast<int>(rng() % 6); p > 0; --p) line += " " + std::string(bits[11 + rng() % 8]);
      if (rng() % 2) line += " :" + std::string(bits[rng() % std::size(bits)]);
    } else {
      for (int p = static_cast<int>(rng() % 10); p > 0; --p) line += bits[rng() % std::size(bits)];
    }
    const std::optional<IrcMessage> want = slow_parse(line);
    // The reusing parse and the fresh parse must both agree with slow_parse on acceptance. The
    // reused message is compared only on success, because its contents after a refused line are
    // not checked.
    const bool got = parse_irc_message_into(line, reused, spares);
    ASSERT_EQ(got, want.has_value()) << testing::PrintToString(line);
    ASSERT_EQ(parse_irc_message(line), want) << testing::PrintToString(line);
    if (got) {
      ASSERT_EQ(reused, *want) << testing::PrintToString(line);
    }
  }
}

// The parser reads each part a block at a time: the same check with parts of
// every length, so each cut byte, escape and line end falls at every place of
// a block, on lines from a few bytes to past 512, long and short in turn.
TEST(ParseIrcMessage, ReusedMessageMatchesPlainRuleWhereverCutsFallInABlock) {
  // Fixed seed, so any failing line can be reproduced.
  std::mt19937 rng(23);
  // Mostly letters, with each byte the parser cuts or unescapes at.
  auto text = [&](std::size_t max, std::string_view extra) {
    // The size is drawn from 0..max inclusive, and about one byte in four comes from extra, the
    // bytes the parser treats specially in that part.
    const std::size_t size = rng() % (max + 1);
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
      out += rng() % 4 ? static_cast<char>('a' + rng() % 26) : extra[rng() % extra.size()];
    }
    return out;
  };
  IrcMessage reused;
  IrcMessageSpares spares;
  for (int round = 0; round < 20000; ++round) {
    // Every fourth line is long, so the next ones shrink within kept storage.
    const std::size_t scale = round % 4 == 0 ? 160 : 24;
    std::string line;
    if (rng() % 4) {
      line += '@';
      for (int t = static_cast<int>(rng() % 5); t > 0; --t) {
        line += text(scale / 4, "-/+");
        if (rng() % 4) line += '=' + text(scale / 2, "=\\;!@");
        line += ';';
      }
      // Dropping the last ';' half the time covers a tag block that ends without a separator.
      if (rng() % 2) line.pop_back();
      // One or two spaces follow, covering runs of spaces between parts.
      line += std::string(1 + rng() % 2, ' ');
    }
    if (rng() % 4) line += ':' + text(scale / 4, "!@!@") + std::string(1 + rng() % 2, ' ');
    line += rng() % 8 ? "PRIVMSG" : text(12, "!@=");
    for (int p = static_cast<int>(rng() % 4); p > 0; --p) line += ' ' + text(scale / 4, "!@=;:");
    // The trailing parameter can reach scale * 3 bytes, 480 on long rounds, which together with
    // the other parts lets lines run past 512 bytes.
    if (rng() % 2) line += " :" + text(scale * 3, " :;=");
    if (rng() % 8 == 0) line.resize(rng() % (line.size() + 1));  // cut anywhere
    if (rng() % 4 == 0) line += "\r\n";

    const std::optional<IrcMessage> want = slow_parse(line);
    const bool got = parse_irc_message_into(line, reused, spares);
    ASSERT_EQ(got, want.has_value()) << testing::PrintToString(line);
    if (got) {
      ASSERT_EQ(reused, *want) << testing::PrintToString(line);
    }
  }
}

TEST(TagValue, UnescapesAndEscapes) {
  struct Case {
    std::string_view escaped;
    std::string_view value;
  };
  const Case unescape[] = {
      {"plain", "plain"},   {"a\\:b", "a;b"},     {"a\\sb", "a b"},  {"\\\\", "\\"}, {"\\r\\n", "\r\n"},
      {"\\q", "q"},         {"end\\", "end"},     {"\\", ""},        {"\\\\s", "\\s"},
  };
  for (const auto& c : unescape) EXPECT_EQ(unescape_tag_value(c.escaped), c.value) << c.escaped;

  EXPECT_EQ(escape_tag_value("; \\\r\n\x01=x"), "\\:\\s\\\\\\r\\n\x01=x");
}

// The key ends at the first '='. An empty text after it reads as no value, unlike a value that
// unescapes to empty. Items made only of ';' give no tags.
TEST(ParseTag, SplitsAtTheFirstEquals) {
  EXPECT_EQ(parse_tag("k"), tag("k"));
  EXPECT_EQ(parse_tag("k="), tag("k"));
  EXPECT_EQ(parse_tag("k=\\"), tag("k", ""));  // a present empty value
  EXPECT_EQ(parse_tag("=v"), tag("", "v"));
  EXPECT_EQ(parse_tag("+vendor/k=a=b"), tag("+vendor/k", "a=b"));
  EXPECT_TRUE(parse_tags("").empty());
  EXPECT_TRUE(parse_tags(";;;").empty());
}

// Each case is also formatted back to its original text, so the split loses nothing. An empty
// user, as in 'n!@h', stays present and is written back, while an absent user or host is omitted.
TEST(ParsePrefix, SearchesBangFirst) {
  struct Case {
    std::string_view text;
    Prefix want;
  };
  const Case cases[] = {
      {"nick!user@host", {"nick", "user", "host"}},
      {"irc.example.net", {"irc.example.net", {}, {}}},
      {"nick@host", {"nick", {}, "host"}},
      {"nick!user", {"nick", "user", {}}},
      {"n!@h", {"n", "", "h"}},
      {"n!", {"n", "", {}}},
      {"a@b!c", {"a@b", "c", {}}},
      {"a!b@c@d", {"a", "b", "c@d"}},
      {"", {"", {}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_prefix(c.text), c.want) << c.text;
    EXPECT_EQ(format_prefix(c.want), c.text) << c.text;
  }
}

// The last parameter gets a ':' only when it is empty, starts with ':' or holds a space; middle
// parameters are written raw. Tag values are escaped, a valueless tag is written bare, and a
// present empty value is written as 'c='.
TEST(FormatIrcMessage, WritesLastParameterWithColonOnlyWhenNeeded) {
  struct Case {
    const char* name;
    IrcMessage in;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain word", make_irc_message("PONG", {"abc"}), "PONG abc"},
      {"holds a space", make_irc_message("NICK", {"x", "y z"}), "NICK x :y z"},
      {"middle written raw", make_irc_message("NICK", {"y z", "w"}), "NICK y z w"},
      {"empty", make_irc_message("CMD", {"a", ""}), "CMD a :"},
      {"starts with colon", make_irc_message("PRIVMSG", {"#x", ":-)"}), "PRIVMSG #x ::-)"},
      {"no params", make_irc_message("QUIT"), "QUIT"},
      {"source and tags",
       IrcMessage{{tag("a", "x y;z"), tag("b"), tag("c", "")}, Prefix{"n", "u", "h"}, "PRIVMSG", {"#c", "hi"}},
       "@a=x\\sy\\:z;b;c= :n!u@h PRIVMSG #c hi"},
      {"empty source name", IrcMessage{{}, Prefix{"", {}, {}}, "PING", {"x"}}, ": PING x"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_irc_message(c.in), c.want) << c.name;

  // append_irc_message adds to the end of an existing buffer without clearing it and without
  // adding a line ending.
  std::string out = "prefix:";
  append_irc_message(make_irc_message("PING", {"a"}), out);
  EXPECT_EQ(out, "prefix:PING a");
}

// The tag value holds every byte that needs escaping. The last parameter starts with a space and
// holds ':' and double spaces, so it must survive the trailing form. The empty user in the source
// must come back as well.
TEST(FormatIrcMessage, RoundTripsThroughTheParser) {
  const std::string value = "; \\\r\n=\x01 end";
  const IrcMessage msg{{tag("+draft/reply", value), tag("k")}, Prefix{"n", "", "h"}, "PRIVMSG", {"#a", " :x  y "}};
  const auto back = parse_irc_message(format_irc_message(msg));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, msg);

  // A present empty value is written "k=" and reads back as no value.
  const auto empty = parse_irc_message(format_irc_message(IrcMessage{{tag("k", "")}, {}, "TAGMSG", {"#a"}}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->tags, std::vector<Tag>{tag("k")});
}

// Reading takes the last tag with the key, whether or not it has a value, and keys compare
// case-sensitively. Setting replaces the first occurrence in place and leaves later duplicates, so
// a read of k would still see the valueless last k. A missing key is appended at the end.
TEST(MessageTags, LastOccurrenceReadsFirstOccurrenceIsReplaced) {
  IrcMessage msg = *parse_irc_message("@k=1;j=2;k :s CMD");
  EXPECT_EQ(irc_message_tag(msg, "k"), std::nullopt);  // the valueless last one decides
  EXPECT_EQ(irc_message_tag(msg, "j"), "2");
  EXPECT_EQ(irc_message_tag(msg, "J"), std::nullopt);
  EXPECT_EQ(irc_message_tag(msg, "missing"), std::nullopt);

  set_irc_message_tag(msg, make_tag("k", "new"));
  EXPECT_EQ(msg.tags[0], tag("k", "new"));  // first one, in place
  EXPECT_EQ(msg.tags[2], tag("k"));
  set_irc_message_tag(msg, make_tag("label", "l1"));
  ASSERT_EQ(msg.tags.size(), 4u);
  EXPECT_EQ(msg.tags.back(), tag("label", "l1"));

  msg = *parse_irc_message("@k;k=2 CMD");
  EXPECT_EQ(irc_message_tag(msg, "k"), "2");
}

TEST(MessageCommand, ComparesAsciiCaseInsensitively) {
  const IrcMessage msg = make_irc_message("PrivMsg");
  EXPECT_TRUE(irc_message_command_is(msg, "PRIVMSG"));
  EXPECT_TRUE(irc_message_command_is(msg, "privmsg"));
  EXPECT_FALSE(irc_message_command_is(msg, "PRIVMS"));
  EXPECT_FALSE(irc_message_command_is(make_irc_message("PRİVMSG"), "privmsg"));
}

// A leading 0x01 is required and one trailing 0x01 is stripped. The command ends at the first
// space, and the rest keeps inner spaces. A second trailing 0x01 stays in the rest.
TEST(ParseCtcp, SplitsCommandAndRest) {
  struct Case {
    std::string_view text;
    std::optional<CtcpParts> want;
  };
  const Case cases[] = {
      {"\x01" "ACTION waves  twice\x01", CtcpParts{"ACTION", "waves  twice"}},
      {"\x01VERSION", CtcpParts{"VERSION", ""}},
      {"\x01" "action x", CtcpParts{"action", "x"}},
      {"\x01", CtcpParts{"", ""}},
      {"\x01\x01", CtcpParts{"", ""}},
      {"\x01PING 1\x01\x01", CtcpParts{"PING", "1\x01"}},
      {"hello \x01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ctcp(c.text), c.want) << c.text;
}

// The braced list mixes std::string and string_view, and changing the source string afterwards
// leaves the message unchanged. A message built without tags or a source has neither, and
// clone_irc_message gives a copy whose parameters change independently.
TEST(MakeIrcMessage, OwnsCopiesOfItsParameters) {
  std::string target = "#a";
  std::vector<std::string> params{"x", "y"};
  IrcMessage braced = make_irc_message("PRIVMSG", {target, std::string_view("hi")});
  target = "changed";
  EXPECT_EQ(braced.params, (std::vector<std::string>{"#a", "hi"}));
  EXPECT_EQ(make_irc_message("CMD", params).params, params);
  EXPECT_TRUE(braced.tags.empty());
  EXPECT_FALSE(braced.source.has_value());

  IrcMessage copy = clone_irc_message(braced);
  copy.params[0] = "#b";
  EXPECT_EQ(braced.params[0], "#a");
}

}  // namespace
}  // namespace plovik
