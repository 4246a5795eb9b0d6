#pragma once

// The wire form of a voice frame: compact tag JSON, the value of the
// "+quillon/rtc" client tag. Any channel member can send one, so decoding
// never trusts it: a frame that does not fit is rejected whole, without a
// reason, and the caller drops it.

#include <optional>
#include <string>
#include <string_view>

#include "voice/signal.hpp"

namespace plovik {

inline constexpr std::string_view kVoiceFrameTag = "+quillon/rtc";

// The wire text of a frame. Absent optional fields are left out; the chunk
// header stands flat in the offer or answer object.
std::string encode_signal(const Signal& signal);

// The frame a wire text holds, or none when it is rejected. Every key is read
// from its first entry; optional fields that do not fit are simply absent.
std::optional<Signal> decode_signal(std::string_view text);

}  // namespace plovik
