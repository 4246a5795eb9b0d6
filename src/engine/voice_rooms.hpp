#pragma once

// Received voice frames: a TAGMSG carrying the "+quillon/rtc" client tag.
// The frame updates the room of its channel (the pure logic is in
// voice/voice_room.hpp) and reaches the host as a `voice` event.

#include "engine/engine.hpp"
#include "protocol/message.hpp"

namespace plovik {

// A TAGMSG with a valued "+quillon/rtc" tag and at least one parameter. The
// typing rule runs before this one, so a typing notice carrying a frame is
// typing only.
bool is_voice_frame(const IrcMessage& message);

// Takes a line that is_voice_frame accepted; the line ends here. A frame that
// does not decode is dropped without a trace. Otherwise the room of the target
// is found or created (within the room bounds), the frame applied to it, and a
// `voice` event queued with the target as received, the frame and the line's
// source nick.
void on_voice_frame(Engine& engine, const IrcMessage& message);

}  // namespace plovik
