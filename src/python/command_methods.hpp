#pragma once

// One method per Command variant, so a host can ask for things with plain
// Python arguments. Every one binds its arguments, takes the borrow flag
// exclusively, converts in parameter order (queuing nothing when any
// conversion fails), hands the command to the engine with the interpreter
// lock held, and raises ValueError "invalid command: ..." when the engine
// refuses it.

#include <cstddef>
#include <type_traits>
#include <variant>

#include "engine/command.hpp"
#include "python/python_api.hpp"

namespace plovik {

// The method table entry of the command method for variant `index` of
// Command::Value; the method's name is kCommandTypeNames[index]. Reads only
// constant data, so it may be called during static initialisation.
PyMethodDef command_method_def(std::size_t index);

namespace command_methods_detail {
template <class V, std::size_t I = 0>
constexpr std::size_t variant_index() {
  static_assert(I < kCommandVariantCount, "not a Command variant");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Command::Value>, V>) {
    return I;
  } else {
    return variant_index<V, I + 1>();
  }
}
}  // namespace command_methods_detail

// The entry of the method that builds variant V, as in command_method<Command::Join>().
template <class V>
PyMethodDef command_method() {
  return command_method_def(command_methods_detail::variant_index<V>());
}

}  // namespace plovik
