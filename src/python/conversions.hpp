#pragma once

// Converting Python arguments into the core's plain values. Each conversion
// gives false with the Python error set; `convert_param` then adds the note
// naming the parameter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/python_api.hpp"

namespace plovik {

// A str (or subclass) with a UTF-8 form.
bool text_arg(PyObject* obj, std::string& out);
// nullptr (absent) and None give nothing; anything else as text.
bool optional_text_arg(PyObject* obj, std::optional<std::string>& out);
// Any object with __index__, 0 to 2^64-1.
bool u64_arg(PyObject* obj, std::uint64_t& out);
// Any object with __index__, 0 to 65535.
bool u16_arg(PyObject* obj, std::uint16_t& out);
// Any sequence but a str, every element text.
bool text_list_arg(PyObject* obj, std::vector<std::string>& out);

// Bytes for the core. A bytes object is immutable and outlives the call, so it
// is viewed in place; anything else is copied into `owned`.
struct ByteData {
  std::string owned;
  std::string_view view;
};
// bytes, bytearray, or any other sequence of integers 0 to 255; never a str.
bool byte_data_arg(PyObject* obj, ByteData& out);

// Adds the note "while processing '<name>'" to the pending exception.
void note_parameter(const char* name);

template <class F>
bool convert_param(const char* name, F&& conversion) {
  if (conversion()) return true;
  note_parameter(name);
  return false;
}

// TypeError "'<type>' object is not an instance of '<expected>'" ("'None' is ..." for None).
void raise_not_instance(PyObject* obj, const char* expected);

}  // namespace plovik
