// Drives one engine the way a host and a hostile server would together: a
// configuration with or without credentials (PLAIN, EXTERNAL, SCRAM), then
// server bytes (free, or lines built from names the engine knows), capability
// offers, SASL and SCRAM answers computed from the engine's own exchange,
// batches, bot and voice tags, host commands (built directly or read from
// JSON), clock ticks, disconnects and reconnects. After every step every
// queued line must be exactly one well-formed line, the events must write as
// JSON that reads back and the engine's bounds must hold; the model too must
// write as JSON that reads back, checked every 16th step and at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/hmac.hpp"
#include "engine/batches.hpp"
#include "engine/bots.hpp"
#include "engine/capabilities.hpp"
#include "engine/command_executor.hpp"
#include "fuzz_support.hpp"
#include "interchange/command_reader.hpp"
#include "protocol/base64.hpp"
#include "voice/signal_wire.hpp"

using namespace plovik;
using fuzz::check;
using fuzz::Input;

namespace {

constexpr std::string_view kCommands[] = {
    "PRIVMSG", "NOTICE", "TAGMSG", "JOIN",   "PART",  "KICK",     "QUIT",  "NICK",  "MODE",  "TOPIC",
    "AWAY",    "ACCOUNT", "RENAME", "REDACT", "MARKREAD", "METADATA", "PROP", "CHGHOST", "SETNAME", "INVITE",
    "BATCH",   "CAP",    "AUTHENTICATE", "PING", "PONG", "CMDSLIST", "TOKEN", "FAIL",  "WARN",  "NOTE",
    "001",     "005",    "332",    "333",    "353",   "366",      "352",   "354",   "311",   "312",
    "318",     "330",    "432",    "433",    "730",   "731",      "760",   "761",   "766",   "900",
    "901",     "902",    "903",    "904",    "905",   "906",      "907",   "961",   "324",   "INVITELINK",
};

constexpr std::string_view kTagKeys[] = {
    "msgid", "time", "batch", "label", "account", "+draft/reply", "+draft/react", "+draft/unreact", "+typing",
    "draft/multiline-concat", "+draft/channel-context", "+quillon/rtc", "ploviknet/bot-info", "+draft/bot-cmds",
    "+draft/link-preview", "+reply",
};

constexpr std::string_view kTimes[] = {"2024-01-02T03:04:05.678Z", "2024-01-02T03:04:05Z", "1970-01-01T00:00:00.000Z",
                                       "2099-12-31T23:59:59.999Z", "bad"};

// The host's loop: everything the engine queued goes out and is checked.
struct Harness {
  Engine engine;
  std::string scratch;
  // Lines of the current step came from send_raw_line.
  bool raw_step = false;

  std::size_t steps = 0;

  // Lines and bounds are checked after every step and the events as they are
  // taken, with the lean JSON check. Every 16th step and at the end the events
  // go through the host reader too, and the whole model is written and read
  // back: writing it after every step would spend the run on one quadratic loop.
  void settle(bool last = false) {
    const bool full = last || steps % 16 == 0;
    fuzz::check_queue(engine, raw_step);
    raw_step = false;
    fuzz::check_events(engine, scratch, full);
    if (full) fuzz::check_model(engine, scratch);
    fuzz::check_bounds(engine);
    ++steps;
  }

  // Within a step that reads many times, as a host drains after each read:
  // the event queue never holds a whole flood.
  void drain() {
    fuzz::check_queue(engine, false);
    fuzz::check_events(engine, scratch, false);
  }

  void feed_line(const IrcMessage& m, bool crlf = true) {
    std::string line = format_irc_message(m);
    line += crlf ? "\r\n" : "\n";
    handle_bytes(engine, line);
  }

  void run(const Command& command) {
    raw_step = std::holds_alternative<Command::SendRawLine>(command.value);
    const auto refused = execute_command(engine, command);
    // A refused command queues nothing.
    if (refused) check(engine.outgoing_queue.empty() && !refused->empty());
  }
};

std::string pending_label(const Engine& engine, std::uint8_t pick) {
  if (engine.pending_labels.empty()) return "l" + std::to_string(pick % 4);
  auto it = engine.pending_labels.begin();
  std::advance(it, pick % engine.pending_labels.size());
  return it->first;
}

// A server line from names, tags and a command word the engine routes.
IrcMessage server_line(Harness& h, Input& in) {
  IrcMessage m;
  const std::uint8_t tags = in.u8() % 4;
  for (std::uint8_t i = 0; i < tags; ++i) {
    const std::string_view key = kTagKeys[in.u8() % std::size(kTagKeys)];
    std::string value;
    if (key == "time") {
      value = kTimes[in.u8() % std::size(kTimes)];
    } else if (key == "label") {
      value = pending_label(h.engine, in.u8());
    } else if (key == "+typing") {
      value = fuzz::one_of(in.name(), {"m1", "m2"}) ? "paused" : "active";
    } else {
      value = in.name();
    }
    m.tags.push_back(Tag{std::string(key), std::move(value)});
  }
  const std::uint8_t source = in.u8();
  if (source % 4 != 0) {
    Prefix p{in.name(), std::nullopt, std::nullopt};
    if (source & 4) {
      p.user = "u";
      p.host = "h";
    }
    m.source = std::move(p);
  }
  m.command = kCommands[in.u8() % std::size(kCommands)];
  const std::uint8_t params = in.u8() % 6;
  for (std::uint8_t i = 0; i < params; ++i) m.params.push_back(in.name());
  return m;
}

// CAP LS (in one or two lines), ACK, NAK, NEW or DEL of a subset of what we want.
void cap_step(Harness& h, Input& in) {
  const std::uint64_t mask = std::uint64_t{in.u32()} | (std::uint64_t{in.u8()} << 32);
  std::string list;
  for (std::size_t i = 0; i < WANTED_CAPABILITIES.size(); ++i) {
    if (!(mask >> i & 1)) continue;
    if (!list.empty()) list += ' ';
    list += WANTED_CAPABILITIES[i];
    if (WANTED_CAPABILITIES[i] == "sasl") {
      constexpr std::string_view kMechanisms[] = {"", "=PLAIN,EXTERNAL,SCRAM-SHA-256", "=PLAIN", "=SCRAM-SHA-256",
                                                  "=EXTERNAL", "="};
      list += kMechanisms[in.u8() % std::size(kMechanisms)];
    }
  }
  if (in.flag()) list += " unknown-cap draft/other=1";
  const std::uint8_t kind = in.u8() % 6;
  constexpr std::string_view kSubs[] = {"LS", "ACK", "NAK", "NEW", "DEL", "LS"};
  IrcMessage m = make_irc_message("CAP", {"*", kSubs[kind]});
  m.source = Prefix{"srv", std::nullopt, std::nullopt};
  if (kind == 5) m.params.emplace_back("*");  // more to come
  m.params.push_back(list);
  h.feed_line(m);
}

void feed_authenticate(Harness& h, std::string_view payload) {
  IrcMessage m = make_irc_message("AUTHENTICATE", {payload.empty() ? std::string("+") : base64_encode(payload)});
  h.feed_line(m);
}

// The server's SCRAM messages, built from the exchange the engine has under
// way so the proof checks can pass (or fail where the input says so).
void scram_step(Harness& h, Input& in) {
  const std::uint8_t how = in.u8();
  const std::optional<ScramClient>& scram = h.engine.scram;
  if (scram && scram->server_key && scram->auth_message) {
    const Sha256Digest v = hmac_sha256(digest_view(*scram->server_key), *scram->auth_message);
    std::string verifier = base64_encode(digest_view(v));
    if (how & 1) verifier[in.u8() % verifier.size()] ^= 1;
    feed_authenticate(h, (how & 2 ? "x=1,v=" : "v=") + verifier);
    return;
  }
  const std::string nonce = scram ? scram->client_nonce : std::string("n0nce");
  std::string first;
  first += "r=" + ((how & 1) ? std::string("other") : nonce) + in.text();
  first += ",s=" + ((how & 2) ? std::string("!!") : base64_encode(in.raw_text()));
  // Counts past the limit, malformed ones, and small ones that keep runs fast.
  constexpr std::string_view kOddCounts[] = {"0", "1000001", "4294967296", "+3", "2a", "", "-1", "4096"};
  first += ",i=";
  first += (how & 4) ? std::string(kOddCounts[in.u8() % std::size(kOddCounts)]) : std::to_string(1 + in.u8() % 4);
  if (how & 8) first = "m=ext," + first;
  feed_authenticate(h, first);
}

// A tag JSON string (the small JSON inside tag values).
void tag_json_string(std::string_view s, std::string& out) {
  out += '"';
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Bot information from the server, or a bot's own command list.
void bot_step(Harness& h, Input& in) {
  const std::uint8_t how = in.u8();
  std::string doc = "{";
  if (!(how & 1)) {
    doc += "\"nick\":";
    tag_json_string(in.name(), doc);
    doc += ',';
  }
  if (how & 2) doc += "\"event\":\"remove\",";
  if (how & 4) doc += "\"bot_id\":\"b1\",";
  if (how & 8) doc += "\"from_config\":true,";
  doc += "\"commands\":[";
  const std::uint8_t n = in.u8() % 4;
  constexpr std::string_view kBotCommands[] = {"help", "Login", "IDENTIFY", "oper", "roll", "ns", "x y"};
  for (std::uint8_t i = 0; i < n; ++i) {
    if (i) doc += ',';
    doc += "{\"name\":";
    tag_json_string(kBotCommands[in.u8() % std::size(kBotCommands)], doc);
    if (in.flag()) doc += ",\"description\":\"d\"";
    doc += '}';
  }
  doc += "]}";
  if (how & 16) doc += in.text();  // trailing text, or a broken document
  IrcMessage m = make_irc_message("TAGMSG", {in.name()});
  m.tags.push_back(make_tag(how & 32 ? kBotCommandsTag : kBotInfoTag, base64_encode(doc)));
  if (how & 64) m.tags.push_back(make_tag(kBotCommandsTag, base64_encode(doc)));
  m.source = Prefix{in.name(), std::string("u"), std::string("h")};
  h.feed_line(m);
}

// A voice frame from a channel member, in its wire form (or a damaged one).
void voice_step(Harness& h, Input& in) {
  std::string frame = encode_signal(fuzz::read_signal(in));
  if (const std::uint8_t cut = in.u8(); cut & 1) frame.resize(frame.size() * (cut >> 1) / 128);
  IrcMessage m = make_irc_message("TAGMSG", {in.name()});
  m.tags.push_back(make_tag(kVoiceFrameTag, frame));
  m.source = Prefix{in.name(), std::string("u"), std::string("h")};
  h.feed_line(m);
}

// A batch: the opening line, up to a few lines inside it, maybe the close.
void batch_step(Harness& h, Input& in) {
  const std::string ref = "r" + std::to_string(in.u8() % 3);
  constexpr std::string_view kTypes[] = {"chathistory", "draft/multiline", "labeled-response", "netsplit"};
  const std::uint8_t how = in.u8();
  IrcMessage open = make_irc_message("BATCH", {"+" + ref, std::string(kTypes[how % std::size(kTypes)]), in.name()});
  if (how & 4) open.tags.push_back(make_tag("batch", "r" + std::to_string(in.u8() % 3)));
  if (how & 8) open.tags.push_back(make_tag("label", pending_label(h.engine, in.u8())));
  h.feed_line(open);
  const std::uint8_t lines = in.u8() % 5;
  for (std::uint8_t i = 0; i < lines; ++i) {
    IrcMessage part = make_irc_message(in.flag() ? "PRIVMSG" : "NOTICE", {in.name(), in.text()});
    part.source = Prefix{in.name(), std::string("u"), std::string("h")};
    part.tags.push_back(make_tag("batch", ref));
    if (in.flag()) part.tags.push_back(make_tag("msgid", "m" + std::to_string(in.u8() % 8)));
    if (in.flag()) part.tags.push_back(Tag{std::string(kMultilineConcatTag), std::nullopt});
    h.feed_line(part);
  }
  if (!(how & 16)) h.feed_line(make_irc_message("BATCH", {"-" + ref}));
}

// What a server says to get us registered.
void welcome_step(Harness& h, Input& in) {
  const std::uint8_t how = in.u8();
  IrcMessage welcome = make_irc_message("001", {how & 1 ? in.name() : h.engine.current_nick, "Welcome"});
  welcome.source = Prefix{"srv", std::nullopt, std::nullopt};
  IrcMessage isupport = make_irc_message(
      "005", {h.engine.current_nick, "CHANTYPES=#&", "PREFIX=(qov)~@+", "MONITOR=2", "WHOX", "are supported"});
  constexpr std::string_view kMappings[] = {"CASEMAPPING=ascii", "CASEMAPPING=rfc1459", "CASEMAPPING=strict-rfc1459",
                                            "STATUSMSG=@+"};
  isupport.params.insert(isupport.params.begin() + 1, std::string(kMappings[(how >> 1) % std::size(kMappings)]));
  isupport.source = welcome.source;
  h.feed_line(welcome);
  h.feed_line(isupport);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::check_lean_json_rules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t setup = in.u8();
  Config config;
  config.nick = "ann";
  if (setup & 4) config.password = "pw";
  if (setup & 8) config.alt_nicks = {"ann2", "Ann3"};
  if (setup & 16) config.retention = 2;
  switch (setup & 3) {
    case 1: config.sasl = Credentials{Credentials::Plain{"ann", "secret"}}; break;
    case 2: config.sasl = Credentials{Credentials::External{}}; break;
    case 3: config.sasl = Credentials{Credentials::Scram{"ann,=", "pencil", "n0nce"}}; break;
    default: break;
  }
  check(!validate_config(config));
  Harness h{engine_new(std::move(config)), {}, false, 0};
  // Bounds a few lines reach: what happens at them is the same at any size,
  // and a flood long enough for the real ones would cost most of the run.
  h.engine.max_batch_messages = 6;
  h.engine.max_open_batches = 3;
  if (!(setup & 32)) handle_connected(h.engine);
  h.settle();

  std::uint64_t now = 0;
  while (!in.done()) {
    const std::uint8_t op = in.u8();
    switch (op % 16) {
      case 0:
      case 1: {
        if (op & 0x40) {
          // One chunk read many times: a partial line growing past its bound
          // over many reads, a batch filling up, a flood.
          const std::string chunk(in.bytes(in.u8()));
          // Lines repeated enough to pass every bound that repeated lines can
          // reach (the harness's batch bounds, a retention of 2), or a partial
          // line read often enough to pass its bound a few bytes at a time;
          // more only slows the run.
          const std::size_t pick = in.u8();
          const std::size_t times = chunk.find('\n') != std::string::npos
                                        ? 1 + pick % 32
                                        : std::min<std::size_t>((pick + 1) * 8, 12000 / (chunk.size() + 1));
          for (std::size_t i = 0; i < times; ++i) {
            handle_bytes(h.engine, chunk);
            h.drain();
          }
          break;
        }
        // Free bytes, long enough to reach the partial-line bound.
        const std::size_t n = op & 0x80 ? in.u16() % 20000 : std::size_t{in.u8()};
        handle_bytes(h.engine, in.bytes(n));
        break;
      }
      case 2:
      case 3:
      case 4:
        h.feed_line(server_line(h, in), op & 0x10);
        break;
      case 5:
        cap_step(h, in);
        break;
      case 6:
        scram_step(h, in);
        break;
      case 7:
        if (op & 0x10) {
          const std::uint8_t numeric = in.u8() % 8;
          IrcMessage m = make_irc_message(std::to_string(900 + numeric), {"ann", "ann!u@h", "acct", "text"});
          h.feed_line(m);
        } else {
          const std::string payload = op & 0x20 ? in.text() : std::string();
          feed_authenticate(h, payload);
        }
        break;
      case 8:
      case 9:
        h.run(fuzz::read_command(in));
        break;
      case 10: {
        // A command as the host's JSON.
        const std::string text = decode_utf8_lenient(in.bytes(in.u8()));
        auto command = read_command_json(text);
        if (command.ok()) h.run(command.value());
        break;
      }
      case 11:
        bot_step(h, in);
        break;
      case 12:
        voice_step(h, in);
        break;
      case 13:
        batch_step(h, in);
        break;
      case 14: {
        // Time: small steps, a keep-alive's worth, or far ahead.
        const std::uint16_t step = in.u16();
        now = saturating_add(now, op & 0x10 ? std::uint64_t{step} * 1000 : step);
        tick(h.engine, now, now + 1700000000000ull);
        break;
      }
      default:
        if (op & 0x10) {
          welcome_step(h, in);
        } else if (op & 0x40) {
          // A link that never comes back: the reconnects run out.
          for (int i = 0; i < 101; ++i) handle_disconnected(h.engine);
        } else if (op & 0x20) {
          handle_disconnected(h.engine);
        } else {
          handle_connected(h.engine);
        }
        break;
    }
    h.settle();
  }
  h.settle(true);
  return 0;
}
