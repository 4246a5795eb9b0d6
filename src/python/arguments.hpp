#pragma once

// Binding a call's positional and keyword arguments to a method's parameters,
// with the TypeError texts a caller sees.

#include <cstddef>
#include <span>

#include "python/python_api.hpp"

namespace plovik {

struct Signature {
  const char* full_name;                // as shown in errors: "Client.tick()"
  std::span<const char* const> names;   // every parameter, in order
  std::size_t max_positional;           // how many may be given by position
  std::size_t required;                 // the first `required` parameters must be given
};

// Fills out[0 .. names.size()) with borrowed references, nullptr where a
// parameter was not given. False with a TypeError set when the call does not fit.
bool bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** out);

// The same for the tuple-and-dict calling form of a constructor.
bool bind_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

}  // namespace plovik
