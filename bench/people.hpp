#pragma once

// The names the model benchmarks make up: person i, and the source of a line
// person i sends. Built by appending: GCC 12 at -O3 takes a literal + a fresh
// string for an overlapping copy and warns (-Wrestrict) where none is.

#include <string>

namespace bench_people {

inline std::string person(int i) {
  std::string nick = "p";
  nick += std::to_string(i);
  return nick;
}

// ":p<i>!u@h".
inline std::string source_of(int i) {
  std::string source = ":";
  source += person(i);
  source += "!u@h";
  return source;
}

}  // namespace bench_people
