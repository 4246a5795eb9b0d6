// Drives one engine with arbitrary server bytes, clock ticks, labeled sends,
// disconnects and reconnects, and checks the bounds it must keep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/engine.hpp"

using namespace plovik;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Config config;
  config.nick = "ann";
  config.alt_nicks = {"ann2"};
  Engine engine = engine_new(config);
  handle_connected(engine);
  engine.enabled_caps["labeled-response"] = std::nullopt;
  engine.enabled_caps["draft/chathistory"] = std::nullopt;

  std::uint64_t now = 0;
  std::size_t pos = 0;
  while (pos < size) {
    const std::uint8_t op = data[pos++];
    switch (op & 7) {
      case 5:
        now += static_cast<std::uint64_t>(op >> 3) * 1000;
        tick(engine, now, now);
        break;
      case 6:
        if (op & 8) {
          handle_disconnected(engine);
        } else {
          handle_connected(engine);
          engine.enabled_caps["labeled-response"] = std::nullopt;
        }
        break;
      case 7:
        send_labeled(engine, make_irc_message("PING", {"x"}));
        break;
      default: {
        // Bytes for the server side: the length comes from the opcode.
        const std::size_t n = std::min<std::size_t>(size - pos, std::size_t{op} * 4 + 1);
        handle_bytes(engine, std::string_view(reinterpret_cast<const char*>(data + pos), n));
        pos += n;
        break;
      }
    }
    check(engine.receive_buffer.size() < kMaxPartialLine);
    check(!engine.receive_buffer.empty() ? engine.receive_buffer.find('\n') == std::string::npos : true);
    check(engine.model.whois.size() <= 64);
    if (const auto deadline = poll_timeout(engine)) check(!engine.timers.empty() && *deadline > 0);
    for (const auto& [ref, label] : engine.labeled_batches) {
      const auto it = engine.pending_labels.find(label);
      check(it != engine.pending_labels.end() && it->second.batch == ref);
    }
    while (const auto line = poll_transmit(engine)) check(line->ends_with("\r\n"));
    poll_events(engine);
  }
  return 0;
}
