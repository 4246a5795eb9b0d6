#pragma once

// The prologue every Client method shares: the arguments are bound first, so a
// wrong call is refused before the borrow flag is touched; then the flag is
// taken for the whole call, and the body runs on the client.

#include <cstddef>

#include "python/arguments.hpp"
#include "python/borrow_flag.hpp"
#include "python/client_object.hpp"
#include "python/core_boundary.hpp"
#include "python/python_api.hpp"

namespace plovik {

// body(ClientObject&) with the flag held; nullptr with the error set when the
// flag is taken.
template <class F>
PyObject* with_borrow(PyObject* self, Borrow::Kind kind, F&& body) {
  ClientObject* client = as_client(self);
  Borrow borrow(client->borrow_flag, kind);
  if (!borrow.held()) return nullptr;
  return body(*client);
}

// body(ClientObject&, PyObject** bound) once at most N arguments are bound and
// the flag is held.
template <std::size_t N, class F>
PyObject* bind_then_borrow(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, Borrow::Kind kind, F&& body) {
  PyObject* a[N];
  if (!bind_fastcall(sig, args, nargs, kwnames, a)) return nullptr;
  return with_borrow(self, kind, [&](ClientObject& client) { return body(client, a); });
}

// One engine operation with the exclusive flag and the interpreter lock released.
template <class F>
PyObject* exclusive_unlocked(PyObject* self, F&& operation) {
  return with_borrow(self, Borrow::Kind::Exclusive, [&](ClientObject& client) -> PyObject* {
    if (!run_core_unlocked([&] { operation(client.engine); })) return nullptr;
    Py_RETURN_NONE;
  });
}

}  // namespace plovik
