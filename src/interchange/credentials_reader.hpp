#pragma once

// SASL credentials as host JSON, tagged by "mechanism": "plain" (username,
// password), "external" (no fields) or "scram" (username, password, nonce).
// Tags and keys compare exactly, so "PLAIN" names no variant.

#include <optional>
#include <string_view>

#include "engine/config.hpp"
#include "interchange/json_reader.hpp"

namespace plovik {

// Reads one Credentials value at the reader's position. Tag-phase failures are
// positioned; field failures carry none.
HostJsonResult<Credentials> read_credentials_json(HostJsonReader& in);

// Reads a whole text holding one Credentials value (the constructor's `sasl`
// argument): the value, then only white space. JSON null is an error here.
HostJsonResult<Credentials> read_credentials_json(std::string_view text);

// The `sasl` member of a configuration read in place: null gives no
// credentials, anything else is read as Credentials. A field failure takes the
// position where this reading stopped.
HostJsonResult<std::optional<Credentials>> read_optional_credentials_json(HostJsonReader& in);

}  // namespace plovik
