#pragma once

// The registration handlers of the dispatcher: 001, 005 and nick refusals.

#include "engine/engine.hpp"

namespace plovik {

// 001: the connection is registered; restores watches, metadata subscriptions
// and channels.
void on_welcome(Engine& engine, const IrcMessage& message);
// 005: applies and reports each ISUPPORT token.
void on_isupport(Engine& engine, const IrcMessage& message);
// 432 or 433.
void on_nick_refused(Engine& engine, const IrcMessage& message);

}  // namespace plovik
