// Reads arbitrary bytes as a host command. Beyond never crashing: a command
// that reads is well-formed JSON; a syntax error inside the value is always
// reported with a position (it comes before any field failure); positions
// stay inside the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "interchange/command_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto command = plovik::read_command_json(text);

  plovik::HostJsonReader syntax(text);
  const bool value_well_formed = !syntax.skip_value();
  const bool text_well_formed = value_well_formed && !syntax.expect_end();

  if (command.ok()) {
    if (!text_well_formed) std::abort();
    return 0;
  }
  const plovik::HostJsonError& e = command.error();
  if (!value_well_formed && !e.has_position()) std::abort();
  if (e.has_position()) {
    const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (e.line > lines || e.column > size) std::abort();
  }
  if (e.message.empty()) std::abort();
  return 0;
}
