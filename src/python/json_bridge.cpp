#include "python/json_bridge.hpp"

#include "python/conversions.hpp"

namespace plovik {
namespace {

// True when obj is a str whose UTF-8 form was copied; false with no error set
// when it is a str without one, so the caller falls back to dumps.
bool copy_utf8(PyObject* obj, std::string& out, bool& failed) {
  failed = false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data != nullptr) {
    out.assign(data, static_cast<std::size_t>(size));
    return true;
  }
  if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
    PyErr_Clear();
  } else {
    failed = true;
  }
  return false;
}

PyObject* json_function(const char* name) {
  PyRef module(PyImport_ImportModule("json"));
  if (!module) return nullptr;
  return PyObject_GetAttrString(module.get(), name);
}

}  // namespace

bool json_text_arg(PyObject* obj, std::string& out) {
  if (PyUnicode_Check(obj)) {
    bool failed = false;
    if (copy_utf8(obj, out, failed)) return true;
    if (failed) return false;
  }
  PyRef dumps(json_function("dumps"));
  if (!dumps) return false;
  PyRef text(PyObject_CallFunctionObjArgs(dumps.get(), obj, nullptr));
  if (!text) return false;
  return text_arg(text.get(), out);
}

PyObject* json_loads(std::string_view text) {
  PyRef loads(json_function("loads"));
  if (!loads) return nullptr;
  PyRef str(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!str) return nullptr;
  return PyObject_CallFunctionObjArgs(loads.get(), str.get(), nullptr);
}

}  // namespace plovik
