/*
 * Declares every method of Client together with its docstring. Each method is defined in the file
 * that does its work. The forms taking self and an unused pointer take no arguments. The forms
 * taking args, nargs and kwnames are fastcall with keywords. The docstrings are extern so the
 * class's method table can refer to them from another file.
 */
#pragma once

// Every method of Client, defined beside the work it does; client_type.cpp
// lays them out in the class's order.

#include "python/python_api.hpp"

namespace plovik {

// Driving methods.
PyObject* method_handle_connected(PyObject* self, PyObject* unused);
PyObject* method_handle_disconnected(PyObject* self, PyObject* unused);
PyObject* method_tick(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* method_poll_timeout(PyObject* self, PyObject* unused);
PyObject* method_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* method_handle_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* method_poll_transmit(PyObject* self, PyObject* unused);
PyObject* method_poll_events(PyObject* self, PyObject* unused);
PyObject* method_model(PyObject* self, PyObject* unused);

extern const char kDocHandleConnected[];
extern const char kDocHandleDisconnected[];
extern const char kDocTick[];
extern const char kDocPollTimeout[];
extern const char kDocCommand[];
extern const char kDocHandleBytes[];
extern const char kDocPollTransmit[];
extern const char kDocPollEvents[];
extern const char kDocModel[];

}  // namespace plovik
