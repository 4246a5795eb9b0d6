#pragma once

// The one hash of texts that the model's tables and indexes use.

#include <cstddef>
#include <string_view>

#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

namespace plovik {

// Abseil's own string view, whose hash mixes in a per-process seed, so texts
// chosen to collide in one run do not collide in the next. (Abseil's hash of
// std::string_view is not that: in this build it is the standard library's
// unseeded hash, merely mixed afterwards, and its collisions hold in every
// process.)
inline absl::string_view absl_view(std::string_view s) { return absl::string_view(s.data(), s.size()); }

inline std::size_t seeded_hash(std::string_view text) { return absl::Hash<absl::string_view>{}(absl_view(text)); }

}  // namespace plovik
