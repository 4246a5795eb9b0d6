// Parses arbitrary bytes as one line; whatever parses must survive a write and
// a second parse, and read back the same after the second round.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto message = plovik::parse_irc_message(line);
  if (!message) return 0;
  for (const auto& tag : message->tags) (void)plovik::irc_message_tag(*message, tag.key);
  if (!message->params.empty()) (void)plovik::parse_ctcp(message->params.back());

  // The writer is raw, so a written line need not read back as the parse it
  // came from (a present empty tag value turns absent, a command starting with
  // "@" or ":" reads as a tag block or source, a CR or LF at the end of the
  // line is trimmed). Once such parts are gone, a written line is stable.
  const std::string once = plovik::format_irc_message(*message);
  const auto again = plovik::parse_irc_message(once);
  const auto well_formed = [](const plovik::IrcMessage& m) {
    if (m.command.front() == '@' || m.command.front() == ':') return false;
    if (m.command.find_first_of("\r\n") != std::string::npos) return false;
    for (const auto& param : m.params) {
      if (param.find_first_of("\r\n") != std::string::npos) return false;
    }
    for (const auto& tag : m.tags) {
      if (tag.key.empty() || (tag.value && tag.value->empty())) return false;
    }
    return true;
  };
  if (again && well_formed(*again)) {
    const std::string twice = plovik::format_irc_message(*again);
    const auto third = plovik::parse_irc_message(twice);
    if (!third || *third != *again) std::abort();
  }
  return 0;
}
