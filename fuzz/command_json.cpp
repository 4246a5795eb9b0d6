// Host commands as JSON, one per NUL-separated piece, read and carried out by
// an engine that is registered, has joined a channel, holds a conversation
// and has the capabilities that change how commands are sent (the first byte
// picks labeled-response and echo-message). Pieces are read as valid UTF-8,
// as a host's str always is. Every queued line must be one
// well-formed line of the command's shape, a refused command queues nothing,
// and the events and the model must write as JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/command_executor.hpp"
#include "fuzz_support.hpp"
#include "interchange/command_reader.hpp"

using namespace plovik;
using fuzz::check;

namespace {

Engine registered_engine(std::uint8_t setup) {
  Config config;
  config.nick = "ann";
  Engine engine = engine_new(std::move(config));
  handle_connected(engine);
  std::string caps = "message-tags batch server-time draft/chathistory draft/read-marker monitor";
  if (setup & 1) caps += " labeled-response";
  if (setup & 2) caps += " echo-message";
  handle_bytes(engine, ":srv CAP * LS :" + caps + "\r\n:srv CAP ann ACK :" + caps + "\r\n");
  handle_bytes(engine,
               ":srv 001 ann :Welcome\r\n"
               ":srv 005 ann CHANTYPES=# PREFIX=(ov)@+ MONITOR=1 WHOX :are supported\r\n"
               ":ann!u@h JOIN #a\r\n"
               ":srv 353 ann = #a :@ann +bob\r\n"
               "@msgid=m1 :bob!b@h PRIVMSG #a :hi ann\r\n"
               "@msgid=m2 :bob!b@h PRIVMSG ann :psst\r\n");
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Engine engine = registered_engine(data[0]);
  std::string scratch;
  fuzz::check_queue(engine, false);
  fuzz::check_events(engine, scratch);

  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\0');
    const std::string_view piece = rest.substr(0, cut);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);

    // What a host hands over is a Python str: always valid UTF-8.
    auto command = read_command_json(decode_utf8_lenient(piece));
    if (!command.ok()) continue;
    const bool raw = std::holds_alternative<Command::SendRawLine>(command.value().value);
    const auto refused = execute_command(engine, command.value());
    if (refused) check(engine.outgoing_queue.empty() && !refused->empty());
    fuzz::check_queue(engine, raw);
    fuzz::check_events(engine, scratch);
    // A server reply to whatever was labeled, so labels settle too.
    handle_bytes(engine, "@label=l1 :srv NOTE X Y :done\r\n");
    fuzz::check_queue(engine, false);
    fuzz::check_events(engine, scratch);
  }
  tick(engine, 100000, 100000);
  fuzz::check_queue(engine, false);
  fuzz::check_events(engine, scratch);
  fuzz::check_model(engine, scratch);
  return 0;
}
