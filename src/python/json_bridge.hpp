#pragma once

// The two crossings of structured values through the host's own json module,
// imported afresh on every call so whatever sys.modules["json"] holds is used.
// Errors of the module reach the caller unchanged, but for the one json_text_arg
// explains.

#include <string>
#include <string_view>
#include <utility>

#include "interchange/json_lexer.hpp"
#include "python/python_api.hpp"

namespace plovik {

// A str with a UTF-8 form is taken as the JSON text itself; any other object
// (a str with lone surrogates too) becomes the text json.dumps(obj) gives.
// When dumps refuses byte data or a path with TypeError, that error becomes a
// TypeError saying what to pass instead, noted with the parameter `param`;
// every other error of the json module reaches the caller unchanged.
bool json_text_arg(PyObject* obj, const char* param, std::string& out);

// A host argument given as JSON (json_text_arg) and read by one of the core's
// whole-text readers; false with ValueError "invalid <what>: <reason>" when the
// reader refuses it, or with the bridge's error.
template <class T>
bool read_json_arg(PyObject* obj, HostJsonResult<T> (*read)(std::string_view), const char* what, const char* param,
                   T& out) {
  std::string text;
  if (!json_text_arg(obj, param, text)) return false;
  auto result = read(std::string_view(text));
  if (!result.ok()) {
    PyErr_Format(PyExc_ValueError, "invalid %s: %s", what, result.error().written().c_str());
    return false;
  }
  out = std::move(result).value();
  return true;
}

// json.loads of the core's own JSON text; a new reference, or nullptr with the error set.
PyObject* json_loads(std::string_view text);

}  // namespace plovik
