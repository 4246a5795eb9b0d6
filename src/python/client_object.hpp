#pragma once

// The Client object: one engine held by value, followed by its borrow flag.
// It refers to no Python object, so the cycle collector never tracks it.

#include <new>

#include "engine/engine.hpp"
#include "python/borrow_flag.hpp"
#include "python/python_api.hpp"

namespace plovik {

struct ClientObject {
  PyObject_HEAD
  Engine engine;
  BorrowFlag borrow_flag;
};

inline ClientObject* as_client(PyObject* self) { return reinterpret_cast<ClientObject*>(self); }

// The Client type, created on first use and kept for the life of the process;
// a borrowed reference, or nullptr with the error set.
PyTypeObject* client_type();

// A new Client of `type` owning `engine`, its flag free; nullptr with the error
// set when allocation fails (the engine is then dropped).
PyObject* new_client(PyTypeObject* type, Engine&& engine);

}  // namespace plovik
