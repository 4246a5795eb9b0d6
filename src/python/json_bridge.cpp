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

// What to do with an object json.dumps refused that holds JSON text but is no
// str: byte data still to decode, or a path (os.PathLike) to a file still to read.
const char* instead_of_dumps(PyObject* obj) {
  if (PyBytes_Check(obj) || PyByteArray_Check(obj) || PyMemoryView_Check(obj)) return "decode it and pass the str";
  if (PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__") != 0) {
    return "read the file and pass its text";
  }
  return nullptr;
}

// Called with dumps's error pending: a TypeError on such an object is replaced
// by one that says what to pass; any other error is left as it is. Runs only
// once dumps has failed, so no call that succeeds pays for it.
void explain_dumps_error(PyObject* obj, const char* param) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  const char* instead = instead_of_dumps(obj);
  PyRef name(instead != nullptr ? PyType_GetName(Py_TYPE(obj)) : nullptr);
  if (!name) {
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  PyErr_Format(PyExc_TypeError, "a '%U' cannot be taken as JSON: %s, or pass the value itself (a dict or list)",
               name.get(), instead);
  note_parameter(param);
}

PyObject* json_function(const char* name) {
  PyRef module(PyImport_ImportModule("json"));
  if (!module) return nullptr;
  return PyObject_GetAttrString(module.get(), name);
}

}  // namespace

bool json_text_arg(PyObject* obj, const char* param, std::string& out) {
  if (PyUnicode_Check(obj)) {
    bool failed = false;
    if (copy_utf8(obj, out, failed)) return true;
    if (failed) return false;
  }
  PyRef dumps(json_function("dumps"));
  if (!dumps) return false;
  PyRef text(PyObject_CallFunctionObjArgs(dumps.get(), obj, nullptr));
  if (!text) {
    explain_dumps_error(obj, param);
    return false;
  }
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
