/*
 * Turns one host Command into IRC lines. std::visit picks the Executor overload for the command's
 * alternative, and that overload runs every field check before it touches engine state or queues a
 * line, so a refusal leaves nothing behind. Each check returns an optional reason. check_last,
 * check_middle and check_before choose their rule by where the field lands in the line, and
 * first_of keeps the earliest failure. Most commands go out through send_labeled. PRIVMSG and
 * NOTICE go through send_chat_line, which also echoes them into the model, and the watch commands
 * go through monitor_nicks.
 */
#include "engine/command_executor.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "engine/line_rules.hpp"
#include "engine/monitor.hpp"
#include "engine/steps.hpp"
#include "protocol/server_time.hpp"
#include "voice/signal_wire.hpp"

namespace plovik {

namespace {

using Refusal = std::optional<std::string>;

// Used for tag values, where CR and LF get escaped but NUL cannot.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Starts every refusal text; for example, "channel" becomes "`channel`".
std::string quoted(std::string_view field) {
  std::string out;
  out.reserve(field.size() + 2);
  out += '`';
  out += field;
  out += '`';
  return out;
}

// A text that becomes the last parameter: anything but CR, LF and NUL.
Refusal check_last(std::string_view field, std::string_view value) {
  if (has_line_break_or_nul(value)) return quoted(field) + " holds CR, LF or NUL";
  return std::nullopt;
}

// A text that becomes a parameter before the last: it must also stay one word.
Refusal check_middle(std::string_view field, std::string_view value) {
  if (Refusal r = check_last(field, value)) return r;
  // An empty, spaced or ":"-led middle parameter would vanish or merge with what follows when the
  // line is read back, shifting every later parameter.
  if (value.empty()) return quoted(field) + " is empty but is not the last parameter";
  if (value.find(' ') != std::string_view::npos) return quoted(field) + " holds a space but is not the last parameter";
  if (value[0] == ':') return quoted(field) + " starts with \":\" but is not the last parameter";
  return std::nullopt;
}

// A tag value: the writer escapes CR and LF, but IRC has no escape for NUL.
Refusal check_tag_value(std::string_view field, std::string_view value) {
  if (has_nul(value)) return quoted(field) + " holds NUL";
  return std::nullopt;
}

// An absent field always passes.
Refusal check_optional_last(std::string_view field, const std::optional<std::string>& value) {
  return value ? check_last(field, *value) : std::nullopt;
}

// The first refusal among the checks, or none.
template <typename... Checks>
Refusal first_of(Checks&&... checks) {
  Refusal result;
  ((result ? void() : void(result = std::forward<Checks>(checks))), ...);
  return result;
}

// A parameter that is the last one only when the optional field after it is absent.
Refusal check_before(std::string_view field, std::string_view value, bool followed) {
  // For example, Join {"#a b", no key} passes the channel as a last parameter, but with a key the
  // same channel is refused for its space.
  return followed ? check_middle(field, value) : check_last(field, value);
}

// A raw line is checked as it will be written: parsing already keeps the
// parameters in shape, so only CR, LF and NUL can still break it.
Refusal check_raw(const IrcMessage& m) {
  for (const Tag& tag : m.tags) {
    if (has_line_break_or_nul(tag.key)) return std::string("`line` holds CR, LF or NUL in a tag key");
    if (tag.value && has_nul(*tag.value)) return std::string("`line` holds NUL in a tag value");
  }
  if (m.source) {
    const Prefix& p = *m.source;
    if (has_line_break_or_nul(p.name) || (p.user && has_line_break_or_nul(*p.user)) ||
        (p.host && has_line_break_or_nul(*p.host))) {
      return std::string("`line` holds CR, LF or NUL in its source");
    }
  }
  if (has_line_break_or_nul(m.command)) return std::string("`line` holds CR, LF or NUL in its command");
  for (const std::string& param : m.params) {
    if (has_line_break_or_nul(param)) return std::string("`line` holds CR, LF or NUL in a parameter");
  }
  return std::nullopt;
}

// Builds names such as "keys[2]", so the refusal points at the offending element.
std::string list_field(std::string_view name, std::size_t index) {
  std::string out(name);
  out += '[';
  out += std::to_string(index);
  out += ']';
  return out;
}

// A subscribed key goes out again after every registration, followed by keys
// given later, so even the last one given now must stay one word.
Refusal check_metadata_key(const std::string& field, std::string_view value) {
  if (Refusal r = check_last(field, value)) return r;
  if (value.empty()) return quoted(field) + " is empty; a metadata key may not be empty";
  if (value.find(' ') != std::string_view::npos) {
    return quoted(field) + " holds a space; a metadata key may not hold a space";
  }
  if (value[0] == ':') return quoted(field) + " starts with \":\"; a metadata key may not start with \":\"";
  return std::nullopt;
}

// Twenty digits fit the largest uint64_t, 18446744073709551615. The string is built from the digit
// range, so no terminator is needed.
std::string decimal(std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// ---- one function per variant; each checks everything before it acts ------

struct Executor {
  // Borrowed for one visit only; every overload writes through it.
  Engine& engine;

  // The common success path: queue through send_labeled and report no refusal.
  Refusal labeled(IrcMessage message) {
    send_labeled(engine, message);
    return std::nullopt;
  }

  Refusal operator()(const Command::Join& c) {
    // The checks come before the key bookkeeping, so a refused JOIN leaves channel_keys unchanged.
    if (Refusal r = first_of(check_before("channel", c.channel, c.key.has_value()), check_optional_last("key", c.key))) {
      return r;
    }
    // Folded with the server's casemapping, so differently cased spellings of one channel share
    // one stored key.
    std::string folded = irc_casefold(engine.isupport.casemapping, c.channel);
    if (c.key) {
      engine.channel_keys.insert_or_assign(std::move(folded), *c.key);
      return labeled(make_irc_message("JOIN", {c.channel, *c.key}));
    }
    // A JOIN without a key drops any key stored by an earlier JOIN of the same channel.
    engine.channel_keys.erase(folded);
    return labeled(make_irc_message("JOIN", {c.channel}));
  }

  Refusal operator()(const Command::Part& c) {
    if (Refusal r = first_of(check_before("channel", c.channel, c.reason.has_value()),
                             check_optional_last("reason", c.reason))) {
      return r;
    }
    return labeled(c.reason ? make_irc_message("PART", {c.channel, *c.reason}) : make_irc_message("PART", {c.channel}));
  }

  // Shared by PRIVMSG, NOTICE and actions. The target is a middle parameter and the text is last.
  Refusal chat(std::string_view command, const std::string& target, const std::string& text, bool action) {
    if (Refusal r = first_of(check_middle("target", target), check_last("text", text))) return r;
    // Built in place: the text is copied once, straight into the message.
    IrcMessage message;
    message.command = command;
    message.params.reserve(2);
    message.params.push_back(target);
    std::string& last = message.params.emplace_back();
    if (action) {
      // The extra 9 bytes are the leading \x01, "ACTION " (7 bytes) and the closing \x01. For
      // example, "waves" becomes 14 bytes.
      last.reserve(text.size() + 9);
      // The literal is split because a hex escape is greedy: written as one string, "\x01ACTION"
      // would read the following "AC" as part of the escape.
      last += "\x01" "ACTION ";
      last += text;
      last += '\x01';
    } else {
      last = text;
    }
    // Goes through send_chat_line rather than labeled, so the local echo into the model happens
    // too.
    send_chat_line(engine, std::move(message));
    return std::nullopt;
  }

  Refusal operator()(const Command::SendMessage& c) { return chat("PRIVMSG", c.target, c.text, false); }
  Refusal operator()(const Command::SendNotice& c) { return chat("NOTICE", c.target, c.text, false); }
  Refusal operator()(const Command::SendAction& c) { return chat("PRIVMSG", c.target, c.text, true); }

  Refusal operator()(const Command::SetNick& c) {
    if (Refusal r = check_last("nick", c.nick)) return r;
    return labeled(make_irc_message("NICK", {c.nick}));
  }

  Refusal operator()(const Command::SetTopic& c) {
    // Without a topic the empty last parameter clears it.
    if (Refusal r = first_of(check_middle("channel", c.channel), check_optional_last("topic", c.topic))) return r;
    return labeled(make_irc_message("TOPIC", {c.channel, c.topic.value_or(std::string())}));
  }

  Refusal operator()(const Command::SetAway& c) {
    if (Refusal r = check_optional_last("message", c.message)) return r;
    // An AWAY with no parameter is how IRC clears away status.
    return labeled(c.message ? make_irc_message("AWAY", {*c.message}) : make_irc_message("AWAY", {}));
  }

  Refusal operator()(const Command::SetTyping& c) {
    // The target is the only parameter and so the last one; only CR, LF and NUL are refused.
    if (Refusal r = check_last("target", c.target)) return r;
    IrcMessage m = make_irc_message("TAGMSG", {c.target});
    m.tags.push_back(make_tag("+typing", typing_state_name(c.state)));
    return labeled(std::move(m));
  }

  Refusal reaction(std::string_view react_tag, const std::string& target, const std::string& msgid,
                   const std::string& emoji) {
    // msgid and emoji travel only as tag values, so each is refused only for a NUL.
    if (Refusal r = first_of(check_last("target", target), check_tag_value("msgid", msgid),
                             check_tag_value("emoji", emoji))) {
      return r;
    }
    IrcMessage m = make_irc_message("TAGMSG", {target});
    m.tags.reserve(2);
    // The react or unreact tag goes first and the "+draft/reply" tag second.
    m.tags.push_back(make_tag(react_tag, emoji));
    m.tags.push_back(make_tag("+draft/reply", msgid));
    return labeled(std::move(m));
  }

  Refusal operator()(const Command::AddReaction& c) { return reaction("+draft/react", c.target, c.msgid, c.emoji); }
  Refusal operator()(const Command::RemoveReaction& c) {
    return reaction("+draft/unreact", c.target, c.msgid, c.emoji);
  }

  Refusal operator()(const Command::RedactMessage& c) {
    if (Refusal r = first_of(check_middle("target", c.target), check_before("msgid", c.msgid, c.reason.has_value()),
                             check_optional_last("reason", c.reason))) {
      return r;
    }
    return labeled(c.reason ? make_irc_message("REDACT", {c.target, c.msgid, *c.reason})
                            : make_irc_message("REDACT", {c.target, c.msgid}));
  }

  Refusal operator()(const Command::MarkRead& c) {
    // Checked as a middle parameter because the timestamp follows it.
    if (Refusal r = check_middle("target", c.target)) return r;
    return labeled(make_irc_message("MARKREAD", {c.target, "timestamp=" + format_server_time(c.at_ms)}));
  }

  Refusal operator()(const Command::FetchHistory& c) {
    if (Refusal r = check_middle("target", c.target)) return r;
    // Without an anchor, "*" asks for the latest messages with no bound.
    if (!c.before_msgid) return labeled(make_irc_message("CHATHISTORY", {"LATEST", c.target, "*", decimal(c.limit)}));
    std::string anchor = "msgid=" + *c.before_msgid;
    // The check runs on the prefixed value, so it can never be empty or start with ":". In
    // practice a space, CR, LF or NUL in the id is what refuses it.
    if (Refusal r = check_middle("before_msgid", anchor)) return r;
    return labeled(make_irc_message("CHATHISTORY", {"BEFORE", c.target, std::move(anchor), decimal(c.limit)}));
  }

  Refusal operator()(const Command::SetMetadata& c) {
    if (Refusal r = first_of(check_before("key", c.key, c.value.has_value()), check_optional_last("value", c.value))) {
      return r;
    }
    // "*" names our own metadata as the target.
    return labeled(c.value ? make_irc_message("METADATA", {"*", "SET", c.key, *c.value})
                           : make_irc_message("METADATA", {"*", "SET", c.key}));
  }

  Refusal operator()(const Command::SubscribeMetadata& c) {
    // All keys are checked before any is stored, so a refused list records nothing.
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      if (Refusal r = check_metadata_key(list_field("keys", i), c.keys[i])) return r;
    }
    // A linear scan keeps first-seen order. A key repeated within this call is stored once,
    // because the second copy finds the first.
    for (const std::string& key : c.keys) {
      bool known = false;
      for (const std::string& held : engine.metadata_keys) {
        if (held == key) {
          known = true;
          break;
        }
      }
      if (!known) engine.metadata_keys.push_back(key);
    }
    std::vector<std::string> params;
    params.reserve(2 + c.keys.size());
    params.emplace_back("*");
    params.emplace_back("SUB");
    // The SUB line still carries the keys exactly as given, duplicates included.
    params.insert(params.end(), c.keys.begin(), c.keys.end());
    return labeled(make_irc_message("METADATA", std::move(params)));
  }

  Refusal operator()(const Command::Whois& c) {
    if (Refusal r = check_last("nick", c.nick)) return r;
    return labeled(make_irc_message("WHOIS", {c.nick}));
  }

  Refusal operator()(const Command::RenameChannel& c) {
    if (Refusal r = first_of(check_middle("channel", c.channel),
                             check_before("new_name", c.new_name, c.reason.has_value()),
                             check_optional_last("reason", c.reason))) {
      return r;
    }
    return labeled(c.reason ? make_irc_message("RENAME", {c.channel, c.new_name, *c.reason})
                            : make_irc_message("RENAME", {c.channel, c.new_name}));
  }

  Refusal operator()(const Command::CreateInviteLink& c) {
    const bool described = c.description.has_value();
    // The channel counts as a middle parameter only when a description follows it.
    if (c.channel) {
      if (Refusal r = check_before("channel", *c.channel, described)) return r;
    }
    if (Refusal r = check_optional_last("description", c.description)) return r;
    std::vector<std::string> params{"CREATE"};
    if (c.channel) {
      params.push_back(*c.channel);
    } else if (described) {
      params.emplace_back("*");
    }
    if (described) params.push_back(*c.description);
    return labeled(make_irc_message("INVITELINK", std::move(params)));
  }

  Refusal operator()(const Command::ListInviteLinks&) { return labeled(make_irc_message("INVITELINK", {"LIST"})); }

  Refusal operator()(const Command::DeleteInviteLink& c) {
    if (Refusal r = check_last("share_id", c.share_id)) return r;
    return labeled(make_irc_message("INVITELINK", {"DELETE", c.share_id}));
  }

  Refusal operator()(const Command::RedeemInviteCode& c) {
    if (Refusal r = check_last("code", c.code)) return r;
    return labeled(make_irc_message("INVITECODE", {c.code}));
  }

  Refusal operator()(const Command::GenerateToken& c) {
    if (Refusal r = check_last("service", c.service)) return r;
    return labeled(make_irc_message("TOKEN", {"GENERATE", c.service}));
  }

  Refusal operator()(const Command::WatchNicks& c) { return watch(c.nicks, MonitorAction::Add); }
  Refusal operator()(const Command::UnwatchNicks& c) { return watch(c.nicks, MonitorAction::Remove); }

  // All nicks are checked before monitor_nicks runs, so a refusal changes no watch state.
  Refusal watch(const std::vector<std::string>& nicks, MonitorAction action) {
    if (Refusal r = check_monitor_nicks(nicks)) return r;
    monitor_nicks(engine, nicks, action);
    return std::nullopt;
  }

  Refusal operator()(const Command::SendVoiceSignal& c) {
    if (Refusal r = check_last("channel", c.channel)) return r;
    // The encoded frame is checked for NUL because it becomes a tag value.
    std::string frame = encode_signal(c.signal);
    if (Refusal r = check_tag_value("signal", frame)) return r;
    IrcMessage m = make_irc_message("TAGMSG", {c.channel});
    set_irc_message_tag(m, Tag{std::string(kVoiceFrameTag), std::move(frame)});
    return labeled(std::move(m));
  }

  Refusal operator()(const Command::Quit& c) {
    if (Refusal r = check_optional_last("reason", c.reason)) return r;
    return labeled(c.reason ? make_irc_message("QUIT", {*c.reason}) : make_irc_message("QUIT", {}));
  }

  Refusal operator()(const Command::SendRawLine& c) {
    // The line is parsed first, then each parsed part is checked as it will be written.
    std::optional<IrcMessage> parsed = parse_irc_message(c.line);
    if (!parsed) return std::string("`line` does not parse as an IRC line");
    if (Refusal r = check_raw(*parsed)) return r;
    return labeled(std::move(*parsed));
  }
};

}  // namespace

// Returns whatever the chosen overload returns: no value when the command is carried out, a reason
// when it is refused.
std::optional<std::string> execute_command(Engine& engine, const Command& command) {
  return std::visit(Executor{engine}, command.value);
}

void send_chat_line(Engine& engine, IrcMessage message) {
  send_labeled(engine, message);
  // With echo-message the server sends our line back, so the model is updated from that copy
  // instead.
  if (engine.enabled_caps.contains("echo-message")) return;
  // Our messages are ours under the nick the model holds now: after our own
  // NICK change the nick registration settled on is no longer it.
  message.source = Prefix{engine.model.me.nick, std::nullopt, std::nullopt};
  apply_to_model(engine, message, false);
}

}  // namespace plovik
