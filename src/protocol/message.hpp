#pragma once
// One IRC protocol line (IRCv3 tags, source, command, parameters) and the
// operations the rest of the core performs on it. Every function works on its
// arguments alone and never fails other than by giving no message.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovik {

// One message tag; `value` is held unescaped and is absent for "key" and "key=".
struct Tag {
  std::string key;
  std::optional<std::string> value;
  bool operator==(const Tag&) const = default;
};

// A message source: nick or server name, optional user (after "!") and host (after "@").
struct Prefix {
  std::string name;
  std::optional<std::string> user;
  std::optional<std::string> host;
  bool operator==(const Prefix&) const = default;
};

// One line. `command` is exactly as received; the trailing parameter is simply
// the last element of `params`.
struct IrcMessage {
  std::vector<Tag> tags;
  std::optional<Prefix> source;
  std::string command;
  std::vector<std::string> params;
  bool operator==(const IrcMessage&) const = default;
};

// Parses one line (without the LF; trailing CR and LF runs are ignored). Gives
// nothing for an empty line, a tag block or source with nothing after it, or an
// empty command. Only U+0020 separates; no character is validated.
std::optional<IrcMessage> parse_irc_message(std::string_view line);
// What a refilled message did not need for its latest line, kept with its
// storage for a later one (a few elements at most).
struct IrcMessageSpares {
  std::vector<Tag> tags;
  std::vector<std::string> texts;  // parameters and optional texts
  std::optional<Prefix> source;
};
// The same parse into `message`, reusing the storage its earlier contents and
// `spares` hold (the engine parses every line into one message). Gives false
// where parse_irc_message gives nothing; `message` then holds no meaningful line.
bool parse_irc_message_into(std::string_view line, IrcMessage& message, IrcMessageSpares& spares);

// Writes the line without CR LF. Nothing is validated: callers keep spaces and a
// leading ":" out of every parameter but the last, and CR, LF, NUL out of all.
std::string format_irc_message(const IrcMessage& message);
// Same, appended to `out` (lets a sender reuse one buffer).
void append_irc_message(const IrcMessage& message, std::string& out);

// The text between "@" and the first space; empty items are skipped.
std::vector<Tag> parse_tags(std::string_view block);
// One item of a tag block: key before the first "=", unescaped value after it.
Tag parse_tag(std::string_view item);
std::string unescape_tag_value(std::string_view escaped);
// The tag block without the "@".
std::string format_tags(const std::vector<Tag>& tags);
std::string escape_tag_value(std::string_view value);

// The source text after ":" (the "!" is searched first over the whole text).
Prefix parse_prefix(std::string_view text);
// The source text without ":".
std::string format_prefix(const Prefix& prefix);

// The value of the last tag with exactly this key; none when there is no such
// tag or the last one has no value. The view points into `message`.
std::optional<std::string_view> irc_message_tag(const IrcMessage& message, std::string_view key);
// The parameter at `index`; none past the last one. The view points into `message`.
inline std::optional<std::string_view> irc_message_param(const IrcMessage& message, std::size_t index) {
  return index < message.params.size() ? std::optional<std::string_view>(message.params[index]) : std::nullopt;
}
// The source's name, or the empty text for a message without one.
inline std::string_view source_nick(const IrcMessage& message) {
  return message.source ? std::string_view(message.source->name) : std::string_view();
}
// An owned copy of an optional text.
inline std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}
// Replaces the first tag with the same key in place, else appends.
void set_irc_message_tag(IrcMessage& message, Tag tag);
// True when the command equals `word` after mapping A-Z to a-z on both.
bool irc_message_command_is(const IrcMessage& message, std::string_view word);

// A CTCP text split into its command (case kept) and the rest.
struct CtcpParts {
  std::string command;
  std::string rest;
  bool operator==(const CtcpParts&) const = default;
};
// Gives none unless the text starts with 0x01.
std::optional<CtcpParts> parse_ctcp(std::string_view text);

// An outgoing message with no tags and no source; the message owns copies.
IrcMessage make_irc_message(std::string_view command, std::initializer_list<std::string_view> params = {});
IrcMessage make_irc_message(std::string_view command, std::vector<std::string> params);
// A tag whose value is present.
Tag make_tag(std::string_view key, std::string_view value);
// An independent deep copy.
IrcMessage clone_irc_message(const IrcMessage& message);

}  // namespace plovik
