#pragma once

// Lower-case hex of a digest, as published test vectors write it.

#include <cstdio>
#include <string>

#include "crypto/sha256.hpp"

namespace plovik {

inline std::string hex(const Sha256Digest& d) {
  std::string out;
  char buf[3];
  for (auto b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

}  // namespace plovik
