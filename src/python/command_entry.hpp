#pragma once

// Hands one Command to the engine's command entry, for `command` and the
// convenience methods alike. A command the engine refuses to put on the wire
// raises ValueError "invalid command: <reason>" rather than passing as done.

#include "engine/command.hpp"
#include "python/client_object.hpp"

namespace plovik {

enum class LockDuring : bool { Kept, Released };

// True when the command was carried out; false with the Python error set.
bool execute_for_host(ClientObject* client, const Command& command, LockDuring lock);

}  // namespace plovik
