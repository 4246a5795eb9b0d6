#pragma once

// The engine's single command entry: one host Command becomes its IRC lines,
// plus the little engine state a command owns (channel keys, metadata keys,
// the watch list) and, for chat lines, the local echo into the model.

#include <optional>
#include <string>

#include "engine/command.hpp"
#include "engine/engine.hpp"

namespace plovik {

// Carries out one command in any phase, with or without a transport; its
// lines wait in the outgoing queue. Gives none when it was carried out, else
// why it was refused: a text that would put CR, LF or NUL into the line, a
// parameter that is not the last but is empty, holds a space or starts with
// ":" (a subscribed metadata key, which is sent again later, even when last),
// or a raw line that does not parse. A refused command queues nothing
// and changes nothing.
std::optional<std::string> execute_command(Engine& engine, const Command& command);

// The send path of PRIVMSG and NOTICE: the line goes out through
// send_labeled; unless the server echoes our messages, an unlabeled copy from
// our own nick is applied to the model at once, as if received.
void send_chat_line(Engine& engine, IrcMessage message);

}  // namespace plovik
