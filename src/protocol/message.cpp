#include "protocol/message.hpp"

#include <cstring>

#include "protocol/ascii.hpp"

namespace plovik {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

void unescape_tag_value_into(std::string_view escaped, std::string& out) {
  const std::size_t first = escaped.find('\\');
  if (first == npos) {
    out.assign(escaped);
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

// Tag keys and commands mostly repeat from one line to the next: comparing is
// cheaper than copying.
void assign_if_changed(std::string& text, std::string_view value) {
  if (text.size() != value.size() || std::memcmp(text.data(), value.data(), value.size()) != 0) text.assign(value);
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
void assign_text(std::optional<std::string>& text, std::string_view value, IrcMessageSpares& spares) {
  if (text) {
    text->assign(value);
  } else if (spares.texts.empty()) {
    text.emplace(value);  // straight from the line: cheaper than assigning into an empty text
  } else {
    text.emplace(take_text(spares)).assign(value);
  }
}

// The text at `used` of a parameter list being refilled, set to `value`.
void put_param(std::vector<std::string>& list, std::size_t& used, std::string_view value, IrcMessageSpares& spares) {
  if (used < list.size()) {
    list[used++].assign(value);
    return;
  }
  ++used;
  if (spares.texts.empty()) {
    list.emplace_back(value);
  } else {
    list.push_back(take_text(spares));
    list.back().assign(value);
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
T& next_slot(std::vector<T>& list, std::size_t& used, std::vector<T>& spares) {
  if (used < list.size()) return list[used++];
  ++used;
  if (spares.empty()) return list.emplace_back();
  list.push_back(std::move(spares.back()));
  spares.pop_back();
  return list.back();
}

// Cuts a refilled list to the `used` elements, keeping the rest as spares.
template <class T>
void cut_to(std::vector<T>& list, std::size_t used, std::vector<T>& spares) {
  while (list.size() > used) {
    give(spares, std::move(list.back()));
    list.pop_back();
  }
}

// `eq` is the position of the item's first "=", npos for none.
void fill_tag(std::string_view item, std::size_t eq, bool has_backslash, Tag& tag, IrcMessageSpares& spares) {
  if (eq == npos) {
    assign_if_changed(tag.key, item);
    clear_text(tag.value, spares);
    return;
  }
  assign_if_changed(tag.key, item.substr(0, eq));
  if (eq + 1 == item.size()) {
    clear_text(tag.value, spares);
  } else if (!has_backslash) {
    assign_text(tag.value, item.substr(eq + 1), spares);
  } else {
    if (!tag.value) tag.value.emplace(take_text(spares));
    unescape_tag_value_into(item.substr(eq + 1), *tag.value);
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

void parse_prefix_into(std::string_view text, Prefix& prefix, IrcMessageSpares& spares) {
  const std::size_t bang = text.find('!');
  if (bang != npos) {
    prefix.name.assign(text.substr(0, bang));
    const std::string_view rest = text.substr(bang + 1);
    const std::size_t at = rest.find('@');
    if (at != npos) {
      assign_text(prefix.user, rest.substr(0, at), spares);
      assign_text(prefix.host, rest.substr(at + 1), spares);
    } else {
      assign_text(prefix.user, rest, spares);
      clear_text(prefix.host, spares);
    }
    return;
  }
  clear_text(prefix.user, spares);
  const std::size_t at = text.find('@');
  if (at != npos) {
    prefix.name.assign(text.substr(0, at));
    assign_text(prefix.host, text.substr(at + 1), spares);
  } else {
    prefix.name.assign(text);
    clear_text(prefix.host, spares);
  }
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
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return false;

  std::size_t pos = 0;

  if (line[0] == '@') {
    const std::size_t space = line.find(' ', 1);
    if (space == npos) return false;
    parse_tags_into(line.substr(1, space - 1), message.tags, spares);
    pos = skip_spaces(line, space);
    if (pos == line.size()) return false;
  } else {
    cut_to(message.tags, 0, spares.tags);
  }

  if (line[pos] == ':') {
    const std::size_t space = line.find(' ', pos + 1);
    if (space == npos) return false;
    if (!message.source) {
      message.source.swap(spares.source);  // the spare one, else none
      if (!message.source) message.source.emplace();
    }
    parse_prefix_into(line.substr(pos + 1, space - pos - 1), *message.source, spares);
    pos = skip_spaces(line, space);
    if (pos == line.size()) return false;
  } else if (message.source) {
    spares.source.swap(message.source);
    message.source.reset();
  }

  if (line[pos] == ' ') return false;  // the line itself starts with a space
  std::size_t end = line.find(' ', pos);
  if (end == npos) end = line.size();
  assign_if_changed(message.command, line.substr(pos, end - pos));
  pos = end;

  std::vector<std::string>& params = message.params;
  if (params.capacity() == 0) {
    // Count the parameters first so a fresh list is allocated once.
    std::size_t count = 0;
    for (std::size_t p = skip_spaces(line, pos); p < line.size(); p = skip_spaces(line, p)) {
      ++count;
      if (line[p] == ':') break;
      p = line.find(' ', p);
      if (p == npos) break;
    }
    params.reserve(count);
  }
  std::size_t used = 0;
  for (pos = skip_spaces(line, pos); pos < line.size(); pos = skip_spaces(line, pos)) {
    if (line[pos] == ':') {
      put_param(params, used, line.substr(pos + 1), spares);
      break;
    }
    end = line.find(' ', pos);
    if (end == npos) end = line.size();
    put_param(params, used, line.substr(pos, end - pos), spares);
    pos = end;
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
