#include "engine/voice_rooms.hpp"
#include "engine/steps.hpp"

#include <optional>
#include <string>
#include <utility>

#include "voice/signal_wire.hpp"
#include "voice/voice_room.hpp"

namespace plovik {

bool is_voice_frame(const IrcMessage& message) {
  return irc_message_command_is(message, "TAGMSG") && !message.params.empty() &&
         irc_message_tag(message, kVoiceFrameTag).has_value();
}

void on_voice_frame(Engine& engine, const IrcMessage& message) {
  std::optional<Signal> signal = decode_signal(*irc_message_tag(message, kVoiceFrameTag));
  if (!signal) return;
  const std::string& target = message.params[0];
  // Our role is looked up under the nick the model follows, which tracks our
  // own NICK changes; current_nick only changes during registration.
  receive_voice_signal(engine.voice_rooms, target, engine.model.me.nick, *signal, engine.isupport.casemapping);
  // Any member can send any frame, so the host is told who sent this one.
  std::optional<std::string> sender;
  if (message.source) sender = message.source->name;
  push_event(engine, Event{Event::Voice{target, std::move(*signal), std::move(sender)}});
}

}  // namespace plovik
