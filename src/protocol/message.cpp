#include "protocol/message.hpp"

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

void parse_tag_into(std::string_view item, Tag& tag) {
  const std::size_t eq = item.find('=');
  if (eq == npos) {
    tag.key.assign(item);
    return;
  }
  tag.key.assign(item.substr(0, eq));
  if (eq + 1 < item.size()) {
    unescape_tag_value_into(item.substr(eq + 1), tag.value.emplace());
  }
}

void parse_tags_into(std::string_view block, std::vector<Tag>& tags) {
  // Count the non-empty items first so the list is allocated once.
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
  if (count == 0) return;
  tags.reserve(count);
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t end = block.find(';', pos);
    if (end == npos) end = block.size();
    if (end > pos) parse_tag_into(block.substr(pos, end - pos), tags.emplace_back());
    pos = end + 1;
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

std::optional<IrcMessage> parse_irc_message(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;

  IrcMessage message;
  std::size_t pos = 0;

  if (line[0] == '@') {
    const std::size_t space = line.find(' ', 1);
    if (space == npos) return std::nullopt;
    parse_tags_into(line.substr(1, space - 1), message.tags);
    pos = skip_spaces(line, space);
    if (pos == line.size()) return std::nullopt;
  }

  if (line[pos] == ':') {
    const std::size_t space = line.find(' ', pos + 1);
    if (space == npos) return std::nullopt;
    message.source = parse_prefix(line.substr(pos + 1, space - pos - 1));
    pos = skip_spaces(line, space);
    if (pos == line.size()) return std::nullopt;
  }

  if (line[pos] == ' ') return std::nullopt;  // the line itself starts with a space
  std::size_t end = line.find(' ', pos);
  if (end == npos) end = line.size();
  message.command.assign(line.substr(pos, end - pos));
  pos = end;

  // Count the parameters first so the list is allocated once.
  std::size_t count = 0;
  for (std::size_t p = skip_spaces(line, pos); p < line.size(); p = skip_spaces(line, p)) {
    ++count;
    if (line[p] == ':') break;
    p = line.find(' ', p);
    if (p == npos) break;
  }
  if (count == 0) return message;
  message.params.reserve(count);
  for (pos = skip_spaces(line, pos); pos < line.size(); pos = skip_spaces(line, pos)) {
    if (line[pos] == ':') {
      message.params.emplace_back(line.substr(pos + 1));
      break;
    }
    end = line.find(' ', pos);
    if (end == npos) end = line.size();
    message.params.emplace_back(line.substr(pos, end - pos));
    pos = end;
  }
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
  parse_tags_into(block, tags);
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
  const std::size_t bang = text.find('!');
  if (bang != npos) {
    prefix.name.assign(text.substr(0, bang));
    const std::string_view rest = text.substr(bang + 1);
    const std::size_t at = rest.find('@');
    if (at != npos) {
      prefix.user.emplace(rest.substr(0, at));
      prefix.host.emplace(rest.substr(at + 1));
    } else {
      prefix.user.emplace(rest);
    }
    return prefix;
  }
  const std::size_t at = text.find('@');
  if (at != npos) {
    prefix.name.assign(text.substr(0, at));
    prefix.host.emplace(text.substr(at + 1));
  } else {
    prefix.name.assign(text);
  }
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
