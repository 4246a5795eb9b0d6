#pragma once

// A host Command as JSON, tagged by "type" (the snake_case names of
// kCommandTypeNames, matched exactly). Object form: the fields as entries in
// any order, other keys skipped. Array form: the tag, then one element per
// field in declared order (null for an absent optional field).

#include <string_view>

#include "engine/command.hpp"
#include "interchange/json_reader.hpp"

namespace plovik {

// Reads one Command at the reader's position. Tag-phase failures are
// positioned; field failures carry none. Leaves the reader right after the
// value.
HostJsonResult<Command> read_command_json(HostJsonReader& in);

// A whole text: one Command, then only white space ("trailing characters",
// checked after the command's fields).
HostJsonResult<Command> read_command_json(std::string_view text);

}  // namespace plovik
