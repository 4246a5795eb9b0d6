#pragma once
// Model changes written as short text, so a table row states the expected
// changes at a glance and a failure shows what came instead.

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "model/model_change.hpp"

namespace plovik::testing {

inline std::string change_text(const ModelChange& change) {
  std::string out(model_change_name(change));
  out += '(';
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (requires { c.channel; }) {
          out += c.channel;
        } else if constexpr (requires { c.from; }) {
          out += c.from + ">" + c.to;
        } else if constexpr (std::is_same_v<C, ModelChange::WhoisReceived>) {
          out += c.nick;
        } else if constexpr (requires { c.msgid; }) {
          out += c.target + "," + c.msgid;
        } else if constexpr (requires { c.key.seq; }) {
          out += c.target;
        } else if constexpr (requires { c.key; }) {
          out += c.target + "," + c.key;
        } else {
          out += c.target;
        }
      },
      change.value);
  out += ')';
  return out;
}

inline std::string changes_text(const std::vector<ModelChange>& changes) {
  std::string out;
  for (const ModelChange& change : changes) {
    if (!out.empty()) out += ' ';
    out += change_text(change);
  }
  return out;
}

}  // namespace plovik::testing
