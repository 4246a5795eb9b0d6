/*
 * Binds Python call arguments to the parameter slots of a Signature, for both the fastcall and the
 * tuple-and-dict calling forms. Both forms clear the slots, place the positional values, route
 * each keyword through bind_keyword and finish with check_required. Errors therefore arise in this
 * order: too many positional arguments, then an unknown or repeated keyword, then a missing
 * required argument. Each failure raises TypeError with CPython-style text and returns false.
 */
#include "python/arguments.hpp"

#include <string>

namespace plovik {
namespace {

bool too_many_positional(const Signature& sig, Py_ssize_t given) {
  const char* verb = given == 1 ? "was" : "were";
  // When no parameter is optional, the message names one count instead of a range.
  if (sig.required == sig.max_positional) {
    PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", sig.full_name,
                 sig.max_positional, given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given", sig.full_name,
                 sig.required, sig.max_positional, given, verb);
  }
  return false;
}

// One keyword argument: finds its parameter and fills the slot.
bool bind_keyword(const Signature& sig, PyObject* name, PyObject* value, PyObject** out) {
  if (PyUnicode_Check(name)) {
    // The name is matched linearly against the parameter names. A slot already filled, whether by
    // position or by an earlier keyword, counts as a repeated argument.
    for (std::size_t i = 0; i < sig.names.size(); ++i) {
      if (PyUnicode_CompareWithASCIIString(name, sig.names[i]) != 0) continue;
      if (out[i] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", sig.full_name, sig.names[i]);
        return false;
      }
      out[i] = value;
      return true;
    }
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", sig.full_name, name);
  } else {
    // %S formats any object with str(), whereas %U needs a str.
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", sig.full_name, name);
  }
  return false;
}

bool check_required(const Signature& sig, PyObject** out) {
  std::size_t missing[8];
  std::size_t count = 0;
  // Only the first `required` slots are checked, and at most eight missing names are reported.
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (out[i] == nullptr && count < std::size(missing)) missing[count++] = i;
  }
  if (count == 0) return true;
  // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
  std::string names;
  // Two names give 'a' and 'b'; three give 'a', 'b', and 'c'. The comma before " and " is added
  // only when there are more than two names.
  for (std::size_t k = 0; k < count; ++k) {
    if (k != 0) {
      if (count > 2) names += ',';
      names += k + 1 == count ? " and " : " ";
    }
    names += '\'';
    names += sig.names[missing[k]];
    names += '\'';
  }
  PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", sig.full_name, count,
               count == 1 ? "argument" : "arguments", names.c_str());
  return false;
}

}  // namespace

bool bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** out) {
  for (std::size_t i = 0; i < sig.names.size(); ++i) out[i] = nullptr;
  if (static_cast<std::size_t>(nargs) > sig.max_positional) return too_many_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // Keyword values follow the positional ones in args, one for each kwnames entry, hence
      // args[nargs + k].
      if (!bind_keyword(sig, PyTuple_GetItem(kwnames, k), args[nargs + k], out)) return false;
    }
  }
  return check_required(sig, out);
}

bool bind_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  for (std::size_t i = 0; i < sig.names.size(); ++i) out[i] = nullptr;
  const Py_ssize_t nargs = args != nullptr ? PyTuple_Size(args) : 0;
  // A negative size means PyTuple_Size failed and an error is already set.
  if (nargs < 0) return false;
  if (static_cast<std::size_t>(nargs) > sig.max_positional) return too_many_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!bind_keyword(sig, key, value, out)) return false;
    }
  }
  return check_required(sig, out);
}

}  // namespace plovik
