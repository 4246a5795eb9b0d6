#pragma once

// The whole state of one connection as one user sees it. The engine is
// sans-IO: the host feeds it bytes and clock readings and takes from it the
// lines to write, the events that happened and the earliest deadline.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/config.hpp"
#include "engine/event.hpp"
#include "engine/scram.hpp"
#include "engine/timer_map.hpp"
#include "model/model.hpp"
#include "protocol/isupport.hpp"
#include "protocol/message.hpp"
#include "voice/voice_room.hpp"

namespace plovik {

enum class RegistrationPhase : std::uint8_t {
  Idle,         // no registration under way
  Negotiating,  // transport up; capability negotiation and SASL may run
  CapEndSent,   // CAP END has been sent
  Registered,   // 001 has been received
};

enum class SaslState : std::uint8_t {
  None,            // no exchange started
  MechanismSent,   // AUTHENTICATE <mechanism> sent
  PayloadSent,     // PLAIN/EXTERNAL payload, or the answer to a verified SCRAM server-final, sent
  ScramFirstSent,  // SCRAM client-first sent
  ScramFinalSent,  // SCRAM client-final sent
  Finished,        // over, whatever the outcome
};

// A labeled command awaiting its reply.
struct PendingLabel {
  std::string command;               // the command word as sent
  std::optional<std::string> batch;  // the labeled batch answering it, once announced
  std::uint64_t deadline = 0;        // monotonic ms
  bool operator==(const PendingLabel&) const = default;
};

// One line an open batch holds.
struct HeldLine {
  IrcMessage message;
  // True for the lines of a closed chat-history batch nested in this one,
  // which keep their flag when this batch applies them.
  bool historical = false;
  // When the line entered its first batch (Engine::batch_arrivals), so a
  // disconnect hands the lines of every open batch over in the order they came.
  std::uint64_t arrival = 0;
  // Nonzero for the parts of a closed multiline batch nested in this one: the
  // lines with one such number are folded into one message when applied.
  std::uint64_t multiline = 0;
};

// A batch being collected until its closing BATCH line.
struct OpenBatch {
  std::string type;
  std::vector<std::string> params;
  std::optional<std::string> parent;  // the opening line's own batch tag
  // In the order applied: its own lines as they came, a closed nested
  // batch's lines where it closed.
  std::vector<HeldLine> messages;
  std::set<std::string> msgids;
  // A line found it full: that line and every later one reach the host at
  // once as raw_line (a multiline batch hands over what it held too).
  bool overflow = false;
};

struct BotCommand {
  std::string name;
  std::optional<std::string> description;
  bool operator==(const BotCommand&) const = default;
};

struct BotInfo {
  std::string nick;  // as the bot-info document wrote it
  std::optional<std::string> bot_id;
  bool from_config = false;
  std::vector<BotCommand> commands;
  bool operator==(const BotInfo&) const = default;
};

// Room the event queue keeps once taken: a steady stream's polls reuse it,
// while what a burst made it hold goes back with the events.
inline constexpr std::size_t kEventQueueKeep = 256;

struct Engine {
  // Identity, registration and authentication.
  Config config;
  std::string current_nick;
  std::uint64_t alt_nick_index = 0;
  RegistrationPhase phase = RegistrationPhase::Idle;
  std::vector<std::string> requested_caps;
  std::map<std::string, std::optional<std::string>> offered_caps;
  std::map<std::string, std::optional<std::string>> enabled_caps;
  SaslState sasl_state = SaslState::None;
  // SASL was given up at CAP END without an exchange, because the server
  // offered no mechanism of ours. Services that link while we register can
  // still offer one before 001, and we then log in after all.
  bool sasl_unavailable = false;
  bool logged_in = false;  // a 900 came on this connection
  std::optional<ScramClient> scram;
  // SCRAM exchanges started by this engine; kept across connections so each
  // exchange derives a fresh client nonce.
  std::uint32_t scram_exchanges = 0;

  // Server and conversation state.
  Isupport isupport;
  Model model;
  std::vector<std::string> metadata_keys;
  std::map<std::string, std::string> channel_keys;  // folded channel -> key
  VoiceRooms voice_rooms;
  std::map<std::string, std::string> watched_nicks;  // folded nick -> spelling first given
  std::set<std::string> online_nicks;   // folded
  std::set<std::string> allowed_commands;
  std::map<std::string, BotInfo> bots;  // folded nick -> bot

  // Transport and queues.
  std::string receive_buffer;  // bytes of a line whose LF has not arrived
  bool discarding = false;     // the rest of an over-long line is being thrown away
  IrcMessage received;         // the line being handled; refilled for every line
  IrcMessageSpares received_spares;
  std::vector<ModelChange> model_changes;  // what the reducer made of the line being handled
  IrcMessage pong;                         // the answer to a PING, refilled for each
  std::deque<std::string> outgoing_queue;  // each entry one line ending CR LF
  // A vector, not a deque: an Event is larger than a deque's node, so a deque
  // would allocate for every event. The queue is always taken whole, and
  // keeps at most kEventQueueKeep events of room after that.
  std::vector<Event> event_queue;

  // Batches and labels.
  std::map<std::string, OpenBatch> open_batches;
  std::uint64_t max_batch_messages = 1024;
  std::uint64_t max_open_batches = 64;
  std::uint64_t batch_arrivals = 0;  // lines taken into open batches so far
  std::uint64_t label_counter = 0;
  std::map<std::string, PendingLabel> pending_labels;
  std::map<std::string, std::string> labeled_batches;  // batch reference -> label

  // Time and reconnect.
  TimerMap timers;  // deadline in monotonic ms, indexed by deadline too
  std::uint64_t now_monotonic_ms = 0;
  std::uint64_t now_unix_ms = 0;
  std::uint64_t reconnect_base_ms = 2000;
  std::uint64_t reconnect_max_ms = 300000;
  std::uint32_t max_reconnect_attempts = 100;
  std::uint32_t reconnect_attempts = 0;
};

// ---- Host-facing operations -------------------------------------------------
// These are all a host may call; the steps the engine's parts share with each
// other are in engine/steps.hpp.

// Builds an engine; never fails (callers validate the config first with
// validate_config). No timer is armed and nothing is queued.
Engine engine_new(Config config);

// The transport is up: arms the keep-alive and queues the registration burst.
void handle_connected(Engine& engine);
// The transport went down: resets the per-connection state and schedules a reconnect.
void handle_disconnected(Engine& engine);
// Everything the transport read, in any split.
void handle_bytes(Engine& engine, std::string_view bytes);
// Advances both clocks and runs what is due.
void tick(Engine& engine, std::uint64_t monotonic_ms, std::uint64_t unix_ms);
// The earliest timer deadline, none when no timer is armed. Label deadlines
// are not timers and are noticed at the next tick.
std::optional<std::uint64_t> poll_timeout(const Engine& engine);
// Pops the next line to write (with its CR LF).
std::optional<std::string> poll_transmit(Engine& engine);
// Takes every queued event, oldest first.
std::vector<Event> poll_events(Engine& engine);
// Removes the oldest `count` queued events, for a host that wrote them where
// they stand. Like poll_events it leaves the queue at most kEventQueueKeep
// events of room once it is empty.
void drop_events(Engine& engine, std::size_t count);

}  // namespace plovik
