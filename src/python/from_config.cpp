/*
 * Builds a Client from one whole config in a single class method call. It binds the one argument
 * and reads it as JSON text, through the host's json module, into a Config. It refuses with
 * ValueError whatever validate_config rejects, then wraps a new engine in a new instance of the
 * client type. from_config_entry runs all of that inside run_core, and from_config_method_def
 * registers it as a fastcall class method that takes keywords.
 */
#include "python/from_config.hpp"

#include <string>
#include <utility>

#include "engine/config.hpp"
#include "interchange/config_reader.hpp"
#include "python/arguments.hpp"
#include "python/client_object.hpp"
#include "python/core_boundary.hpp"
#include "python/json_bridge.hpp"

namespace plovik {
namespace {

constexpr const char kDocFromConfig[] =
    "from_config(config)\n--\n\n"
    "Build an engine from a whole config at once, for a host that already holds one as a dict or\n"
    "as JSON text, rather than as separate arguments.\n"
    "\n"
    "`config` is a dict (or its JSON text) with the keys `nick`, `username`, `realname`,\n"
    "`password`, `sasl`, `retention` and `alt_nicks`, meaning what the constructor's parameters\n"
    "of those names mean; every key but `nick` may be left out (a missing or empty nick is\n"
    "refused). `sasl` may be null here. docs/configuration.md has every field.\n"
    "\n"
    "A config that cannot be read raises `ValueError` \"invalid config: ...\".";

constexpr const char* kFromConfigParams[] = {"config"};
constexpr Signature kFromConfigSignature{"Client.from_config()", kFromConfigParams, 1, 1};

// No borrow flag (there is no instance yet) and the interpreter lock is held throughout.
PyObject* from_config(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!bind_fastcall(kFromConfigSignature, args, nargs, kwnames, a)) return nullptr;
  Config config;
  if (!read_json_arg(a[0], read_config_json, "config", kFromConfigParams[0], config)) return nullptr;
  // The same check as the constructor's: a text that would break or inject a
  // line is refused here rather than sent.
  if (auto refused = validate_config(config)) {
    PyErr_Format(PyExc_ValueError, "invalid config: %s", refused->c_str());
    return nullptr;
  }
  PyTypeObject* type = client_type();
  if (type == nullptr) return nullptr;
  // config is moved into the engine only after validation passes, so a refused config never
  // reaches engine_new.
  return new_client(type, engine_new(std::move(config)));
}

PyObject* from_config_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  // result starts as nullptr, and that is what the caller gets if the lambda never assigns it.
  PyObject* result = nullptr;
  run_core([&] { result = from_config(args, nargs, kwnames); });
  return result;
}

}  // namespace

PyMethodDef from_config_method_def() {
  using FastWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
  FastWithKeywords fn = from_config_entry;
  // The pointer goes through the generic void(*)() type because PyMethodDef stores a PyCFunction.
  // METH_FASTCALL | METH_KEYWORDS tells the interpreter the real four-argument signature to call
  // it with.
  return {"from_config", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
          METH_CLASS | METH_FASTCALL | METH_KEYWORDS, kDocFromConfig};
}

}  // namespace plovik
