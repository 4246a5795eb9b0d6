#pragma once

// The allowed-command list (CMDSLIST) and the bot registry, fed by the
// Base64 JSON documents in the bot-info and bot-commands tags of TAGMSGs.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "protocol/message.hpp"
#include "protocol/tag_json.hpp"

namespace plovik {

inline constexpr std::string_view kBotInfoTag = "ploviknet/bot-info";
inline constexpr std::string_view kBotCommandsTag = "+draft/bot-cmds";

// A server names the commands we may use and the bots it runs; both are
// handfuls on any network. Past a bound a line changes nothing and reaches the
// host as raw_line.
inline constexpr std::size_t kMaxAllowedCommands = 1024;
inline constexpr std::size_t kMaxBots = 256;

// Adds "+NAME" and removes "-NAME" words of every parameter, names upper-cased
// in a-z only. Other words are ignored; the set is never cleared. A line that
// would leave more than kMaxAllowedCommands names changes nothing and gives
// false.
bool apply_cmdslist(std::set<std::string>& allowed, const IrcMessage& message);

// A tag value holding Base64 of one UTF-8 JSON document, white space allowed
// around it. None for bad Base64, bad UTF-8, nesting past the reader's bound or
// anything but exactly one value.
std::optional<JsonValue> decode_tag_json(std::string_view value);

// The commands of a document's first "commands" array; a document that is no
// object, or has no such array, gives none.
std::vector<BotCommand> read_bot_commands(const JsonValue& document);
// One element: an object whose first "name" is a string; none otherwise.
std::optional<BotCommand> read_bot_command(const JsonValue& element);

// Replaces the commands of the bot under a folded nick, without credential
// commands unless the bot comes from the server's configuration. False when no
// bot is registered under the key (nothing changes then).
bool set_bot_commands(std::map<std::string, BotInfo>& bots, std::string_view key, std::vector<BotCommand> commands);

// Names a bot outside the server's configuration must not offer.
bool is_credential_command(std::string_view name);

// The dispatch handlers: a CMDSLIST line, and a TAGMSG with a bot tag (bot
// information when it has one, else bot commands). Information on a new bot
// with kMaxBots registered is refused like a CMDSLIST past its bound.
void on_cmdslist(Engine& engine, const IrcMessage& message);
void on_bot_tags(Engine& engine, const IrcMessage& message);

}  // namespace plovik
