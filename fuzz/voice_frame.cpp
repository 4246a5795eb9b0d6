// Voice frames come from any channel member. Decoding must never crash, and
// every frame it accepts must survive both encodings unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "interchange/signal_json.hpp"
#include "protocol/utf8.hpp"
#include "voice/signal_wire.hpp"

namespace {

void check(std::string_view text) {
  std::optional<plovik::Signal> frame = plovik::decode_signal(text);
  if (!frame) return;

  const std::string wire = plovik::encode_signal(*frame);
  if (plovik::decode_signal(wire) != frame) __builtin_trap();

  std::string host;
  plovik::write_signal_json(*frame, host);
  plovik::HostJsonResult<plovik::Signal> back = plovik::read_signal_json(host);
  if (!back.ok() || back.value() != *frame) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  check(raw);
  // What the engine hands over: the line decoded leniently first.
  const std::string lenient = plovik::decode_utf8_lenient(raw);
  if (lenient != raw) check(lenient);
  return 0;
}
