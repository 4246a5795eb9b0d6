/*
 * Keeps two parts of engine state in step with server lines: the allowed-command set, edited word
 * by word from CMDSLIST, and the bot registry in engine.bots, keyed by nick folded with the
 * current casemapping. Bot tags on a TAGMSG are decoded from Base64 JSON by decode_tag_json. Bot
 * information registers, replaces or removes a bot, while a commands tag only replaces the list of
 * a bot already registered. Every command list passes through set_bot_commands, which drops
 * credential names for bots not from the server configuration. A change raises an event, and a
 * line refused at a bound reaches the host as a raw line instead.
 */
#include "engine/bots.hpp"
#include "engine/steps.hpp"

#include <array>
#include <utility>

#include "protocol/ascii.hpp"
#include "protocol/base64.hpp"
#include "protocol/casemapping.hpp"
#include "protocol/utf8.hpp"
#include "protocol/whitespace.hpp"

namespace plovik {

namespace {

// Null both when the key is absent and when its value is not a JSON string, so callers treat a
// wrong type as missing.
const std::string* string_member(const JsonValue& object, std::string_view key) {
  const JsonValue* member = json_object_find(object, key);
  return member ? std::get_if<JsonValue::String>(&member->value) : nullptr;
}

void on_bot_info(Engine& engine, const IrcMessage& message, std::string_view value) {
  const auto document = decode_tag_json(value);
  if (!document) return;
  const std::string* nick = string_member(*document, "nick");  // null for a non-object too
  if (!nick) return;
  std::string key = irc_casefold(engine.isupport.casemapping, *nick);
  const std::string* event = string_member(*document, "event");
  // Removing a nick that is not registered changes nothing but still raises BotsChanged below.
  if (event && *event == "remove") {
    engine.bots.erase(key);
  } else if (engine.bots.size() >= kMaxBots && !engine.bots.contains(key)) {
    // Only a new nick is refused at the bound; information on a bot already registered still
    // replaces it.
    pass_to_host(engine, clone_irc_message(message));
    return;
  } else {
    BotInfo bot;
    bot.nick = *nick;
    if (const std::string* id = string_member(*document, "bot_id")) bot.bot_id = *id;
    const JsonValue* from_config = json_object_find(*document, "from_config");
    const auto* flag = from_config ? std::get_if<JsonValue::Bool>(&from_config->value) : nullptr;
    // True only for a JSON true; a string "true" or a number leaves it false.
    bot.from_config = flag && *flag;
    // The record is stored before its commands so that set_bot_commands finds it and strips
    // credential commands according to this document's from_config.
    engine.bots.insert_or_assign(key, std::move(bot));
    set_bot_commands(engine.bots, key, read_bot_commands(*document));
  }
  push_event(engine, Event{Event::BotsChanged{*nick}});
}

void on_bot_commands(Engine& engine, const IrcMessage& message, std::string_view value) {
  // Without a source there is no sender nick to look the bot up by.
  if (!message.source) return;
  const auto document = decode_tag_json(value);
  if (!document) return;
  const std::string& sender = message.source->name;
  // Only the bot registered under the sender's own nick can be changed.
  if (set_bot_commands(engine.bots, irc_casefold(engine.isupport.casemapping, sender), read_bot_commands(*document))) {
    push_event(engine, Event{Event::BotsChanged{sender}});
  }
}

}  // namespace

bool apply_cmdslist(std::set<std::string>& allowed, const IrcMessage& message) {
  // What each word changed, undone in reverse should the line end past the
  // bound: the set never has to be copied.
  std::vector<std::pair<std::string, bool>> undo;  // name, whether it was added
  for (const std::string& param : message.params) {
    for (std::string_view word : split_unicode_whitespace(param)) {
      if (word[0] == '+') {
        auto [at, added] = allowed.insert(ascii_upper(word.substr(1)));
        // Only real changes are logged: adding a name already present or removing an absent one
        // records nothing, so the undo never touches a name this line did not change.
        if (added) undo.emplace_back(*at, true);
      } else if (word[0] == '-') {
        auto at = allowed.find(ascii_upper(word.substr(1)));
        if (at == allowed.end()) continue;
        // The removed string is moved into the log, so undoing reinserts it without a copy.
        undo.emplace_back(std::move(allowed.extract(at).value()), false);
      }
    }
  }
  // The bound is checked once, after every word. With 1024 names, "+A -B +C" leaves 1025, so the
  // undo erases C, reinserts B and erases A, restoring the original 1024.
  if (allowed.size() <= kMaxAllowedCommands) return true;
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    if (it->second) {
      allowed.erase(it->first);
    } else {
      allowed.insert(std::move(it->first));
    }
  }
  return false;
}

std::optional<JsonValue> decode_tag_json(std::string_view value) {
  const auto bytes = base64_decode(value);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return json_read_document(*bytes);
}

std::optional<BotCommand> read_bot_command(const JsonValue& element) {
  const std::string* name = string_member(element, "name");
  if (!name) return std::nullopt;
  BotCommand command{*name, std::nullopt};
  if (const std::string* description = string_member(element, "description")) command.description = *description;
  return command;
}

std::vector<BotCommand> read_bot_commands(const JsonValue& document) {
  std::vector<BotCommand> commands;
  const JsonValue* member = json_object_find(document, "commands");
  const auto* array = member ? std::get_if<JsonValue::Array>(&member->value) : nullptr;
  if (!array) return commands;
  for (const JsonValue& element : *array) {
    if (auto command = read_bot_command(element)) commands.push_back(std::move(*command));
  }
  return commands;
}

bool set_bot_commands(std::map<std::string, BotInfo>& bots, std::string_view key, std::vector<BotCommand> commands) {
  const auto it = bots.find(std::string(key));
  if (it == bots.end()) return false;
  // Configured bots keep every command; for others the filter runs on the new list before it
  // replaces the old one.
  if (!it->second.from_config) {
    std::erase_if(commands, [](const BotCommand& c) { return is_credential_command(c.name); });
  }
  it->second.commands = std::move(commands);
  return true;
}

bool is_credential_command(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kWords{"oper",     "identify", "nickserv", "chanserv", "ns",
                                                           "cs",       "register", "pass",     "auth",     "login"};
  for (std::string_view word : kWords) {
    // The whole name must match, ignoring ASCII case: "NickServ" matches, "nickserv2" does not.
    if (ascii_iequals(name, word)) return true;
  }
  return false;
}

void on_cmdslist(Engine& engine, const IrcMessage& message) {
  if (apply_cmdslist(engine.allowed_commands, message)) {
    push_event(engine, Event{Event::AllowedCommandsChanged{}});
  } else {
    pass_to_host(engine, clone_irc_message(message));
  }
}

void on_bot_tags(Engine& engine, const IrcMessage& message) {
  // A TAGMSG carrying both tags is read for bot information only; its bot-commands tag is not
  // applied.
  if (const auto info = irc_message_tag(message, kBotInfoTag)) {
    on_bot_info(engine, message, *info);
  } else if (const auto commands = irc_message_tag(message, kBotCommandsTag)) {
    on_bot_commands(engine, message, *commands);
  }
}

}  // namespace plovik
