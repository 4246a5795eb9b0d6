#pragma once

// The whole connection Config as host JSON, read in place. Every field is
// optional and takes its default when left out (nick, username and realname
// the empty text, no password, no credentials, retention 5000, no alternative
// nicks); no form ever reports a missing field.
//
// Object form: keys compare exactly after unescaping; a field given twice
// fails at the second key's closing quotation mark, before its value; other
// keys are skipped with their values. Array form: the fields in declared
// order (nick, username, realname, password, sasl, retention, alt_nicks); a
// short array leaves the rest at their defaults, and after the seventh element
// only "]" may follow.

#include <string_view>

#include "engine/config.hpp"
#include "interchange/json_reader.hpp"

namespace plovik {

// Reads one Config at the reader's position; leaves the reader right after it.
HostJsonResult<Config> read_config_json(HostJsonReader& in);

// A whole text: one Config, then only white space ("trailing characters").
HostJsonResult<Config> read_config_json(std::string_view text);

}  // namespace plovik
