#include "protocol/message.hpp"

#include <cstdint>
#include <cstring>

#include "protocol/ascii.hpp"
#include "protocol/copy_bytes.hpp"
#include "protocol/cut_finder.hpp"

namespace plovik {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

// Overwrites `text` with `value`. A refilled text mostly gets a value no
// longer than its last one, often of the same length: that is one copy in
// place, and a cut when shorter (erase() is cheaper than resize() for it).
// assign() goes through the general replace, several times the cost for
// short texts.
[[gnu::always_inline]] inline void set_text(std::string& text, std::string_view value) {
  const std::size_t n = value.size();
  const std::size_t had = text.size();
  if (n <= had) {
    copy_bytes(text.data(), value.data(), n);
    if (n != had) text.erase(n);
  } else {
    text.clear();
    text.append(value.data(), n);
  }
}

void unescape_tag_value_into(std::string_view escaped, std::string& out) {
  const std::size_t first = escaped.find('\\');
  if (first == npos) {
    set_text(out, escaped);
    return;
  }
  out.clear();
  out.reserve(escaped.size());
  out.append(escaped.substr(0, first));
  for (std::size_t i = first; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == escaped.size()) break;  // a trailing lone backslash is dropped
    switch (escaped[i]) {
      case ':': out += ';'; break;
      case 's': out += ' '; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: out += escaped[i]; break;  // "\\" and any other: the character itself
    }
  }
}

// A spare list keeps no more than this many elements: enough for the lines a
// server sends, and a hostile line cannot make the engine hold more.
constexpr std::size_t kMaxSpares = 32;

template <class T>
void give(std::vector<T>& spares, T&& element) {
  if (spares.size() < kMaxSpares) spares.push_back(std::move(element));
}

std::string take_text(IrcMessageSpares& spares) {
  if (spares.texts.empty()) return std::string();
  std::string text = std::move(spares.texts.back());
  spares.texts.pop_back();
  return text;
}

// Sets an optional text, reusing the storage it holds or a spare one.
[[gnu::always_inline]] inline void assign_text(std::optional<std::string>& text, std::string_view value,
                                            IrcMessageSpares& spares) {
  if (text) {
    set_text(*text, value);
  } else if (spares.texts.empty()) {
    text.emplace(value);  // straight from the line: cheaper than assigning into an empty text
  } else {
    set_text(text.emplace(take_text(spares)), value);
  }
}

// The text at `used` of a parameter list being refilled, set to `value`.
[[gnu::always_inline]] inline void put_param(std::vector<std::string>& list, std::size_t& used, std::string_view value,
                                          IrcMessageSpares& spares) {
  if (used < list.size()) {
    set_text(list[used++], value);
    return;
  }
  ++used;
  if (spares.texts.empty()) {
    list.emplace_back(value);
  } else {
    list.push_back(take_text(spares));
    set_text(list.back(), value);
  }
}

void clear_text(std::optional<std::string>& text, IrcMessageSpares& spares) {
  if (!text) return;
  give(spares.texts, std::move(*text));
  text.reset();
}

// The element at `used` of a list being refilled: one an earlier fill left,
// else a spare one, else a new one.
template <class T>
[[gnu::always_inline]] inline T& next_slot(std::vector<T>& list, std::size_t& used, std::vector<T>& spares) {
  if (used < list.size()) return list[used++];
  ++used;
  if (spares.empty()) return list.emplace_back();
  list.push_back(std::move(spares.back()));
  spares.pop_back();
  return list.back();
}

// Cuts a refilled list to the `used` elements, keeping the rest as spares.
template <class T>
[[gnu::always_inline]] inline void cut_to(std::vector<T>& list, std::size_t used, std::vector<T>& spares) {
  while (list.size() > used) {
    give(spares, std::move(list.back()));
    list.pop_back();
  }
}

// `eq` is the position of the item's first "=", npos for none.
// The first `n` bytes of `text` and the bytes from `from` on, for positions
// known to be within it (substr() would check them again).
std::string_view head(std::string_view text, std::size_t n) { return std::string_view(text.data(), n); }
std::string_view tail(std::string_view text, std::size_t from) {
  return std::string_view(text.data() + from, text.size() - from);
}

[[gnu::always_inline]] inline void fill_tag(std::string_view item, std::size_t eq, bool has_backslash, Tag& tag,
                                           IrcMessageSpares& spares) {
  if (eq == npos) {
    set_text(tag.key, item);
    clear_text(tag.value, spares);
    return;
  }
  set_text(tag.key, head(item, eq));
  if (eq + 1 == item.size()) {
    clear_text(tag.value, spares);
  } else if (!has_backslash) {
    assign_text(tag.value, tail(item, eq + 1), spares);
  } else {
    if (!tag.value) tag.value.emplace(take_text(spares));
    unescape_tag_value_into(tail(item, eq + 1), *tag.value);
  }
}

void parse_tag_into(std::string_view item, Tag& tag) {
  IrcMessageSpares none;
  fill_tag(item, item.find('='), item.find('\\') != npos, tag, none);
}

std::size_t count_tag_items(std::string_view block) {
  std::size_t count = 0;
  bool in_item = false;
  for (const char c : block) {
    if (c == ';') {
      in_item = false;
    } else if (!in_item) {
      in_item = true;
      ++count;
    }
  }
  return count;
}

// Refills `tags` with the block's items; empty items are skipped.
void parse_tags_into(std::string_view block, std::vector<Tag>& tags, IrcMessageSpares& spares) {
  // A fresh list is allocated once, at its final size.
  if (tags.capacity() == 0) tags.reserve(count_tag_items(block));
  std::size_t used = 0;
  const char* const data = block.data();
  const char* const end = data + block.size();
  for (const char* start = data; start < end;) {
    const auto* semi = static_cast<const char*>(std::memchr(start, ';', static_cast<std::size_t>(end - start)));
    const char* const stop = semi ? semi : end;
    if (stop > start) {
      const std::string_view item(start, static_cast<std::size_t>(stop - start));
      const auto* eq = static_cast<const char*>(std::memchr(start, '=', item.size()));
      const bool has_backslash =
          eq && std::memchr(eq + 1, '\\', static_cast<std::size_t>(stop - eq - 1)) != nullptr;
      fill_tag(item, eq ? static_cast<std::size_t>(eq - start) : npos, has_backslash,
               next_slot(tags, used, spares.tags), spares);
    }
    start = stop + 1;
  }
  cut_to(tags, used, spares.tags);
}

// `bang` is the position of the text's first "!", `at` that of the first "@"
// after it (of the whole text without one); npos for none.
[[gnu::always_inline]] inline void fill_prefix(std::string_view text, std::size_t bang, std::size_t at, Prefix& prefix,
                                              IrcMessageSpares& spares) {
  if (bang != npos) {
    set_text(prefix.name, head(text, bang));
    if (at != npos) {
      assign_text(prefix.user, std::string_view(text.data() + bang + 1, at - bang - 1), spares);
      assign_text(prefix.host, tail(text, at + 1), spares);
    } else {
      assign_text(prefix.user, tail(text, bang + 1), spares);
      clear_text(prefix.host, spares);
    }
    return;
  }
  clear_text(prefix.user, spares);
  if (at != npos) {
    set_text(prefix.name, head(text, at));
    assign_text(prefix.host, tail(text, at + 1), spares);
  } else {
    set_text(prefix.name, text);
    clear_text(prefix.host, spares);
  }
}

void parse_prefix_into(std::string_view text, Prefix& prefix, IrcMessageSpares& spares) {
  const std::size_t bang = text.find('!');
  fill_prefix(text, bang, text.find('@', bang == npos ? 0 : bang + 1), prefix, spares);
}

const char* skip_spaces(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  return p;
}

std::string_view span(const char* from, const char* to) {
  return std::string_view(from, static_cast<std::size_t>(to - from));
}

void escape_tag_value_into(std::string_view value, std::string& out) {
  for (const char c : value) {
    switch (c) {
      case ';': out += "\\:"; break;
      case ' ': out += "\\s"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c; break;
    }
  }
}

void format_tags_into(const std::vector<Tag>& tags, std::string& out) {
  bool first = true;
  for (const Tag& tag : tags) {
    if (!first) out += ';';
    first = false;
    out += tag.key;
    if (tag.value) {
      out += '=';
      escape_tag_value_into(*tag.value, out);
    }
  }
}

void format_prefix_into(const Prefix& prefix, std::string& out) {
  out += prefix.name;
  if (prefix.user) {
    out += '!';
    out += *prefix.user;
  }
  if (prefix.host) {
    out += '@';
    out += *prefix.host;
  }
}

bool last_param_needs_colon(std::string_view param) {
  return param.empty() || param.front() == ':' || param.find(' ') != npos;
}

}  // namespace

bool parse_irc_message_into(std::string_view line, IrcMessage& message, IrcMessageSpares& spares) {
  const char* const begin = line.data();
  const char* const end = [&] {
    const char* last = begin + line.size();
    if (last - begin >= 2 && last[-1] == '\n' && last[-2] == '\r') last -= 2;  // the usual end
    while (last != begin && (last[-1] == '\n' || last[-1] == '\r')) --last;
    return last;
  }();
  if (end == begin) return false;
  line = span(begin, end);
  const char* pos = begin;

  if (*pos == '@') {
    std::vector<Tag>& tags = message.tags;
    if (tags.capacity() == 0) {
      // A fresh list is allocated once, at its final size.
      const std::size_t space = line.find(' ', 1);
      if (space == npos) return false;
      tags.reserve(count_tag_items(line.substr(1, space - 1)));
    }
    std::size_t used = 0;
    const char* item = pos + 1;
    CutFinder<' ', ';', '=', '\\'> cuts(begin, item, end);
    const char* eq = nullptr;  // the item's first "="
    bool escaped = false;      // a backslash after it
    const char* hit;
    for (;;) {
      hit = cuts.next();
      if (hit == end) return false;
      const char c = *hit;
      if (c == '=') {
        if (!eq) eq = hit;
      } else if (c == '\\') {
        if (eq) escaped = true;
      } else if (c == ';' || c == ' ') {
        if (hit > item) {
          fill_tag(span(item, hit), eq ? static_cast<std::size_t>(eq - item) : npos, escaped,
                   next_slot(tags, used, spares.tags), spares);
        }
        if (c == ' ') break;
        item = hit + 1;
        eq = nullptr;
        escaped = false;
      }
    }
    cut_to(tags, used, spares.tags);
    pos = skip_spaces(hit + 1, end);
    if (pos == end) return false;
  } else {
    cut_to(message.tags, 0, spares.tags);
  }

  if (*pos == ':') {
    const char* const text = pos + 1;
    CutFinder<' ', '!', '@'> cuts(begin, text, end);
    const char* bang = nullptr;
    const char* at = nullptr;  // the first "@" after the bang, or in the whole text without one
    const char* hit;
    for (;;) {
      hit = cuts.next();
      if (hit == end) return false;
      const char c = *hit;
      if (c == ' ') break;
      if (c == '!') {
        if (!bang) {
          bang = hit;
          at = nullptr;
        }
      } else if (c == '@') {
        if (!at) at = hit;
      }
    }
    if (!message.source) {
      message.source.swap(spares.source);  // the spare one, else none
      if (!message.source) message.source.emplace();
    }
    fill_prefix(span(text, hit), bang ? static_cast<std::size_t>(bang - text) : npos,
                at ? static_cast<std::size_t>(at - text) : npos, *message.source, spares);
    pos = skip_spaces(hit + 1, end);
    if (pos == end) return false;
  } else if (message.source) {
    spares.source.swap(message.source);
    message.source.reset();
  }

  if (*pos == ' ') return false;  // the line itself starts with a space
  CutFinder<' '> cuts(begin, pos, end);
  const char* word_end = cuts.next_space();
  set_text(message.command, span(pos, word_end));
  pos = word_end;

  std::vector<std::string>& params = message.params;
  if (params.capacity() == 0) {
    // Count the parameters first so a fresh list is allocated once.
    std::size_t count = 0;
    for (std::size_t p = skip_spaces(line, static_cast<std::size_t>(pos - begin)); p < line.size();
         p = skip_spaces(line, p)) {
      ++count;
      if (line[p] == ':') break;
      p = line.find(' ', p);
      if (p == npos) break;
    }
    params.reserve(count);
  }
  std::size_t used = 0;
  // `pos` is at the space after the command or a parameter, or at the end.
  while (pos < end) {
    const char* const space = pos;
    pos = skip_spaces(pos + 1, end);
    if (pos == end) break;
    if (*pos == ':') {
      put_param(params, used, span(pos + 1, end), spares);
      break;
    }
    if (pos != space + 1) cuts.skip_to(pos);  // past a run of spaces
    word_end = cuts.next_space();
    put_param(params, used, span(pos, word_end), spares);
    pos = word_end;
  }
  cut_to(params, used, spares.texts);
  return true;
}

std::optional<IrcMessage> parse_irc_message(std::string_view line) {
  std::optional<IrcMessage> message(std::in_place);
  IrcMessageSpares none;  // a fresh message leaves nothing over
  if (!parse_irc_message_into(line, *message, none)) return std::nullopt;
  return message;
}

void append_irc_message(const IrcMessage& message, std::string& out) {
  std::size_t size = message.command.size() + 16;
  for (const Tag& tag : message.tags) size += tag.key.size() + (tag.value ? tag.value->size() + 2 : 1);
  if (message.source) {
    size += message.source->name.size() + 3;
    if (message.source->user) size += message.source->user->size();
    if (message.source->host) size += message.source->host->size();
  }
  for (const std::string& param : message.params) size += param.size() + 2;
  out.reserve(out.size() + size);

  if (!message.tags.empty()) {
    out += '@';
    format_tags_into(message.tags, out);
    out += ' ';
  }
  if (message.source) {
    out += ':';
    format_prefix_into(*message.source, out);
    out += ' ';
  }
  out += message.command;
  const std::size_t n = message.params.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& param = message.params[i];
    if (i + 1 == n && last_param_needs_colon(param)) {
      out += " :";
    } else {
      out += ' ';
    }
    out += param;
  }
}

std::string format_irc_message(const IrcMessage& message) {
  std::string out;
  append_irc_message(message, out);
  return out;
}

std::vector<Tag> parse_tags(std::string_view block) {
  std::vector<Tag> tags;
  IrcMessageSpares none;
  parse_tags_into(block, tags, none);
  return tags;
}

Tag parse_tag(std::string_view item) {
  Tag tag;
  parse_tag_into(item, tag);
  return tag;
}

std::string unescape_tag_value(std::string_view escaped) {
  std::string out;
  unescape_tag_value_into(escaped, out);
  return out;
}

std::string format_tags(const std::vector<Tag>& tags) {
  std::string out;
  format_tags_into(tags, out);
  return out;
}

std::string escape_tag_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  escape_tag_value_into(value, out);
  return out;
}

Prefix parse_prefix(std::string_view text) {
  Prefix prefix;
  IrcMessageSpares none;
  parse_prefix_into(text, prefix, none);
  return prefix;
}

std::string format_prefix(const Prefix& prefix) {
  std::string out;
  format_prefix_into(prefix, out);
  return out;
}

std::optional<std::string_view> irc_message_tag(const IrcMessage& message, std::string_view key) {
  for (auto it = message.tags.rbegin(); it != message.tags.rend(); ++it) {
    if (it->key == key) {
      if (!it->value) return std::nullopt;
      return std::string_view(*it->value);
    }
  }
  return std::nullopt;
}

void set_irc_message_tag(IrcMessage& message, Tag tag) {
  for (Tag& existing : message.tags) {
    if (existing.key == tag.key) {
      existing = std::move(tag);
      return;
    }
  }
  message.tags.push_back(std::move(tag));
}

bool irc_message_command_is(const IrcMessage& message, std::string_view word) {
  return ascii_iequals(message.command, word);
}

std::optional<CtcpParts> parse_ctcp(std::string_view text) {
  if (text.empty() || text.front() != '\x01') return std::nullopt;
  std::string_view inner = text.substr(1);
  if (text.size() > 1 && text.back() == '\x01') inner.remove_suffix(1);
  const std::size_t space = inner.find(' ');
  if (space == npos) return CtcpParts{std::string(inner), std::string()};
  return CtcpParts{std::string(inner.substr(0, space)), std::string(inner.substr(space + 1))};
}

IrcMessage make_irc_message(std::string_view command, std::initializer_list<std::string_view> params) {
  IrcMessage message;
  message.command.assign(command);
  message.params.reserve(params.size());
  for (const std::string_view param : params) message.params.emplace_back(param);
  return message;
}

IrcMessage make_irc_message(std::string_view command, std::vector<std::string> params) {
  IrcMessage message;
  message.command.assign(command);
  message.params = std::move(params);
  return message;
}

Tag make_tag(std::string_view key, std::string_view value) {
  return Tag{std::string(key), std::string(value)};
}

IrcMessage clone_irc_message(const IrcMessage& message) { return message; }

}  // namespace plovik
