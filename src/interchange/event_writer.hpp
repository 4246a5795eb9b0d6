#pragma once

// The JSON form of the events the engine reports: one compact object per
// event, "type" first, then its fields in a fixed order, every key written
// (an absent value as null).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/event.hpp"
#include "interchange/json_writer.hpp"
#include "model/message_log.hpp"
#include "model/model_change.hpp"
#include "protocol/message.hpp"

namespace plovik {

// Appends the object of one event. Gives the writer's failure as text, which
// writing into memory never produces; the caller still passes it on.
std::optional<std::string> write_event_json(const Event& event, std::string& out);

// Appends the events as one array: "[", the objects separated by ",", "]".
// Stops at the first failure, which it gives.
std::optional<std::string> write_event_list_json(std::span<const Event> events, std::string& out);

// {"time_ms":…,"seq":…}; the model writer uses it too.
void write_message_key(std::uint64_t time_ms, std::uint64_t seq, std::string& out);
inline void write_message_key(const MessageKey& key, std::string& out) { write_message_key(key.time_ms, key.seq, out); }

// The `change` of a model_changed event.
void write_model_change_json(const ModelChange& change, std::string& out);

// The `message` of a raw_line event: tags, source, command, params.
void write_irc_message_json(const IrcMessage& message, std::string& out);

}  // namespace plovik
