#pragma once

// IRCv3 capability negotiation: what the server offers, what we request, what
// it acknowledged, and when negotiation ends (into SASL or with CAP END).
// Capability names compare byte for byte; CAP subcommands ASCII
// case-insensitively.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"

namespace plovik {

// The capabilities the engine asks for, in request order.
inline constexpr std::array<std::string_view, 40> WANTED_CAPABILITIES{
    "message-tags",
    "server-time",
    "batch",
    "labeled-response",
    "echo-message",
    "draft/multiline",
    "multi-prefix",
    "userhost-in-names",
    "extended-join",
    "account-notify",
    "account-tag",
    "away-notify",
    "chghost",
    "invite-notify",
    "setname",
    "cap-notify",
    "monitor",
    "extended-monitor",
    "draft/chathistory",
    "draft/event-playback",
    "draft/read-marker",
    "draft/typing",
    "draft/message-redaction",
    "draft/channel-rename",
    "channel-context",
    "draft/channel-context",
    "standard-replies",
    "draft/named-modes",
    "draft/metadata-2",
    "draft/extended-isupport",
    "draft/extended-isupport-0.2",
    "sasl",
    "znc.in/playback",
    "quillon/cmdslist",
    "ploviknet/channel-bots",
    "draft/bot-cmds",
    "ploviknet/whois",
    "ploviknet/invitation",
    "draft/authtoken",
    "quillon/voice",
};

// Every received CAP line, in any registration phase.
void on_cap(Engine& engine, const IrcMessage& message);

// The list handlers; `list` is the capability list parameter.
void cap_store_offered(Engine& engine, std::string_view list);
// Gives the names this ACK enabled, in token order.
std::vector<std::string> cap_ack(Engine& engine, std::string_view list);
void cap_nak(Engine& engine, std::string_view list);
void cap_del(Engine& engine, std::string_view list);

// The wanted capabilities the server offers that are neither enabled nor
// awaiting an answer, in table order.
std::vector<std::string> wanted_caps(const Engine& engine);

// Ends negotiation once nothing is outstanding: starts SASL when it is due,
// else sends CAP END. Does nothing outside RegistrationPhase::Negotiating or
// while an exchange is under way.
void finish_cap_or_start_sasl(Engine& engine);

}  // namespace plovik
