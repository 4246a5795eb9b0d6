#pragma once

// The JSON form of the whole model, for Client.model(): one compact object.
// Records keep a fixed key order; every map is an object under its stored
// (casefolded) keys in ascending byte order, mode maps by code point; sets
// are ascending lists and lists keep their stored order. The model is only
// read. The cost is one pass over everything held, messages included.

#include <cstdint>
#include <optional>
#include <string>

#include "interchange/json_writer.hpp"
#include "model/message_log.hpp"
#include "model/model.hpp"

namespace plovik {

// Appends the model's object. Gives the writer's failure as text, which
// writing into memory never produces; the caller still passes it on.
std::optional<std::string> write_model_json(const Model& model, std::string& out);

// Entries shared by several records. Each writes ",", its key and its value,
// so none of them may open an object.
void write_metadata_field(const TextMap& metadata, std::string& out);
void write_typing_field(const NickSet& typing, std::string& out);
void write_message_log(const MessageLog& log, std::string& out);
void write_retention_field(std::uint64_t retention, std::string& out);

}  // namespace plovik
