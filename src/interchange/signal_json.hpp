#pragma once

// The host JSON form of a voice frame: what the host gives to
// send_voice_signal (or as the `signal` of a command) and what it receives in
// `voice` events. Unlike the wire form, a malformed optional field or a
// repeated key fails the whole reading, absent fields are written as null,
// and the chunk header is nested under `chunk`.

#include <string>
#include <string_view>

#include "interchange/json_reader.hpp"
#include "voice/signal.hpp"

namespace plovik {

// Reads one Signal at the reader's position (the tag phase in place, so
// tag-phase failures are positioned and field failures are not). Leaves the
// reader right after the value; the caller checks what follows.
HostJsonResult<Signal> read_signal_json(HostJsonReader& in);

// A whole text: one Signal, then only white space ("trailing characters").
HostJsonResult<Signal> read_signal_json(std::string_view text);

// A Signal nested in another value (the `signal` of a command). The tag may
// also be the variant's number, 0 "join" to 18 "error". No failure carries a
// position.
HostJsonResult<Signal> read_signal_content(BufferedValue&& value);

// Appends the compact host JSON object of a Signal: `type` first, then every
// field in declared order, absent ones as null.
void write_signal_json(const Signal& signal, std::string& out);

}  // namespace plovik
