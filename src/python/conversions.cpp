#include "python/conversions.hpp"

#include <algorithm>

namespace plovik {
namespace {

constexpr const char kOutOfRange[] = "out of range integral type conversion attempted";

// An integer from lo to hi; beyond a C long the interpreter's own OverflowError.
bool small_int_arg(PyObject* obj, long lo, long hi, long& out) {
  PyRef index(PyNumber_Index(obj));
  if (!index) return false;
  const long v = PyLong_AsLong(index.get());
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < lo || v > hi) {
    PyErr_SetString(PyExc_OverflowError, kOutOfRange);
    return false;
  }
  out = v;
  return true;
}

// The sequence check shared by lists of text and byte data; a str is refused first.
bool sequence_check(PyObject* obj, const char* str_refusal) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, str_refusal);
    return false;
  }
  if (!PySequence_Check(obj)) {
    raise_not_instance(obj, "Sequence");
    return false;
  }
  return true;
}

// A size hint for reserving; a sequence without a usable length is still
// iterated. The host's __len__ may say anything, so the hint never reserves
// more than `cap` items: the items themselves decide how much is taken.
std::size_t length_hint(PyObject* obj, std::size_t cap) {
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) {
    PyErr_Clear();
    return 0;
  }
  return std::min(static_cast<std::size_t>(n), cap);
}

constexpr std::size_t kMaxReservedTexts = 1024;
constexpr std::size_t kMaxReservedBytes = 65536;

template <class F>
bool for_each_item(PyObject* obj, F&& f) {
  PyRef it(PyObject_GetIter(obj));
  if (!it) return false;
  while (PyObject* raw = PyIter_Next(it.get())) {
    PyRef item(raw);
    if (!f(item.get())) return false;
  }
  return !PyErr_Occurred();
}

}  // namespace

void raise_not_instance(PyObject* obj, const char* expected) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    return;
  }
  PyRef name(PyType_GetName(Py_TYPE(obj)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
}

bool text_arg(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    raise_not_instance(obj, "str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool optional_text_arg(PyObject* obj, std::optional<std::string>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  std::string text;
  if (!text_arg(obj, text)) return false;
  out = std::move(text);
  return true;
}

bool u64_arg(PyObject* obj, std::uint64_t& out) {
  PyRef index(PyNumber_Index(obj));
  if (!index) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool u16_arg(PyObject* obj, std::uint16_t& out) {
  long v = 0;
  if (!small_int_arg(obj, 0, 65535, v)) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool text_list_arg(PyObject* obj, std::vector<std::string>& out) {
  if (!sequence_check(obj, "a 'str' cannot be taken as a list of texts")) return false;
  out.clear();
  out.reserve(length_hint(obj, kMaxReservedTexts));
  return for_each_item(obj, [&](PyObject* item) {
    std::string text;
    if (!text_arg(item, text)) return false;
    out.push_back(std::move(text));
    return true;
  });
}

bool byte_data_arg(PyObject* obj, ByteData& out) {
  out.owned.clear();
  if (PyBytes_Check(obj)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) return false;
    out.view = std::string_view(data, static_cast<std::size_t>(size));
    return true;
  }
  if (PyByteArray_Check(obj)) {
    // Another thread may resize a bytearray once the lock is released: copy it.
    out.owned.assign(PyByteArray_AsString(obj), static_cast<std::size_t>(PyByteArray_Size(obj)));
    out.view = out.owned;
    return true;
  }
  if (!sequence_check(obj, "a 'str' cannot be taken as byte data")) return false;
  out.owned.reserve(length_hint(obj, kMaxReservedBytes));
  const bool ok = for_each_item(obj, [&](PyObject* item) {
    long v = 0;
    if (!small_int_arg(item, 0, 255, v)) return false;
    out.owned.push_back(static_cast<char>(v));
    return true;
  });
  out.view = out.owned;
  return ok;
}

void note_parameter(const char* name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  if (value != nullptr) {
    PyRef note(PyUnicode_FromFormat("while processing '%s'", name));
    PyRef done(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
    // Failing to attach a note must not replace the error it was meant for.
    if (!done) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

}  // namespace plovik
