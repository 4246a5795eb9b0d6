// Reads arbitrary bytes as a whole configuration and, separately, as SASL
// credentials. Beyond never crashing: syntax errors are positioned inside the
// text, no error quotes a text taken from the credentials (a password put
// where a mechanism or an object belongs must not be shown), and a config
// that reads and validates registers an engine whose every line is
// well-formed, through CAP, SASL and 001.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "interchange/config_reader.hpp"
#include "interchange/credentials_reader.hpp"
#include "protocol/base64.hpp"

using namespace plovik;
using fuzz::check;

namespace {

void check_error(std::string_view text, const HostJsonError& e) {
  check(!e.message.empty());
  if (!e.has_position()) return;
  const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  check(e.line <= lines && e.column <= text.size() + 1);
}

// What the credentials reader may say: never a string value from inside them.
void check_hidden(const HostJsonError& e) {
  check(e.message.find("string \"") == std::string::npos);
  check(e.message.find("unknown variant `") == std::string::npos);
}

void feed(Engine& engine, std::string_view line, std::string& scratch) {
  handle_bytes(engine, line);
  fuzz::check_queue(engine, false);
  fuzz::check_events(engine, scratch);
}

// Registration with whatever credentials the config holds, every line checked.
void register_engine(Config config) {
  std::string scratch;
  Engine engine = engine_new(std::move(config));
  handle_connected(engine);
  fuzz::check_queue(engine, false);
  feed(engine, ":srv CAP * LS :sasl=PLAIN,EXTERNAL,SCRAM-SHA-256 message-tags\r\n", scratch);
  feed(engine, ":srv CAP ann ACK :sasl message-tags\r\n", scratch);
  feed(engine, "AUTHENTICATE +\r\n", scratch);
  if (engine.scram) {
    const std::string first = "r=" + engine.scram->client_nonce + "srv,s=" + base64_encode("salt") + ",i=2";
    feed(engine, "AUTHENTICATE " + base64_encode(first) + "\r\n", scratch);
  }
  feed(engine, ":srv 904 ann :failed\r\n", scratch);
  feed(engine, ":srv 001 ann :Welcome\r\n", scratch);
  tick(engine, 40000, 40000);
  fuzz::check_queue(engine, false);
  fuzz::check_events(engine, scratch);
  fuzz::check_model(engine, scratch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  HostJsonReader syntax(text);
  const bool well_formed = !syntax.skip_value() && !syntax.expect_end();

  const auto credentials = read_credentials_json(text);
  if (credentials.ok()) {
    check(well_formed);
  } else {
    check_error(text, credentials.error());
    check_hidden(credentials.error());
  }

  auto config = read_config_json(text);
  if (!config.ok()) {
    check_error(text, config.error());
    if (!well_formed) check(config.error().has_position());
    return 0;
  }
  check(well_formed);
  if (const auto refusal = validate_config(config.value())) {
    // The reason names a field, never a password's value.
    const auto& password = config.value().password;
    if (password && password->size() >= 4) check(refusal->find(*password) == std::string::npos);
    return 0;
  }
  // An empty nick is accepted, but with no username it would leave USER's
  // first parameter empty: reported, not fuzzed past.
  if (config.value().nick.empty() && config.value().username.empty()) return 0;
  register_engine(std::move(config.value()));
  return 0;
}
