#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "protocol/utf8.hpp"

namespace plovik {

namespace {

// One complete line, LF included; `ascii` when it is known to hold only ASCII.
void handle_line(Engine& engine, std::string_view line, bool ascii) {
  if (engine.discarding) {
    // The tail of a partial line that was thrown away.
    engine.discarding = false;
    return;
  }
  // Every line is parsed into the same message, so its lists and texts keep
  // their storage from one line to the next.
  IrcMessage& message = engine.received;
  IrcMessageSpares& spares = engine.received_spares;
  const bool parsed = ascii || is_valid_utf8(line)
                          ? parse_irc_message_into(line, message, spares)
                          : parse_irc_message_into(decode_utf8_lenient(line), message, spares);
  if (parsed) {
    disarm_timer(engine, Timer::PingTimeout{});
    arm_timer(engine, Timer::KeepAlive{}, kKeepAliveMs);
    settle_labels(engine, message);
    dispatch_line(engine, message);
  }
  // The refilled messages keep the storage of the longest line they held; no
  // well-formed line is this long, so one that is leaves nothing behind.
  if (line.size() > kMaxPartialLine) {
    message = IrcMessage{};
    spares = IrcMessageSpares{};
    engine.pong = IrcMessage{};
  }
}

// Throws the partial line away; the rest of it, up to its LF, follows it.
void discard_partial(Engine& engine) {
  std::string().swap(engine.receive_buffer);
  engine.discarding = true;
}

}  // namespace

void handle_bytes(Engine& engine, std::string_view bytes) {
  std::string& buffer = engine.receive_buffer;
  // Complete the partial line held from an earlier call, if this read ends it.
  if (!buffer.empty()) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      // Checked before appending, so one huge read never grows the buffer.
      if (buffer.size() + bytes.size() >= kMaxPartialLine) {
        discard_partial(engine);
      } else {
        buffer.append(bytes);
      }
      return;
    }
    buffer.append(bytes.substr(0, lf + 1));
    bytes.remove_prefix(lf + 1);
    const std::string line = std::move(buffer);
    buffer.clear();
    handle_line(engine, line, false);
  }
  // Whole lines straight from the read, without copying them.
  for (LineEnd end; (end = find_line_end(bytes)).lf != std::string_view::npos;) {
    handle_line(engine, bytes.substr(0, end.lf + 1), end.ascii);
    bytes.remove_prefix(end.lf + 1);
  }
  if (bytes.size() >= kMaxPartialLine) {
    discard_partial(engine);
    return;
  }
  buffer.assign(bytes);
}

}  // namespace plovik
