/*
 * Runs one command through the engine inside the core boundary, with the interpreter lock kept or
 * released, and turns the engine's refusal into ValueError.
 */
#include "python/command_entry.hpp"

#include <optional>
#include <string>

#include "engine/command_executor.hpp"
#include "python/core_boundary.hpp"

namespace plovik {

bool execute_for_host(ClientObject* client, const Command& command, LockDuring lock) {
  std::optional<std::string> refused;
  auto work = [&] { refused = execute_command(client->engine, command); };
  if (!(lock == LockDuring::Released ? run_core_unlocked(work) : run_core(work))) return false;
  // The refusal is raised only here, after the lock is back.
  if (refused) {
    PyErr_Format(PyExc_ValueError, "invalid command: %s", refused->c_str());
    return false;
  }
  return true;
}

}  // namespace plovik
