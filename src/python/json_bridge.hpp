#pragma once

// The two crossings of structured values through the host's own json module,
// imported afresh on every call so whatever sys.modules["json"] holds is used.
// Errors of the module reach the caller unchanged.

#include <string>
#include <string_view>

#include "python/python_api.hpp"

namespace plovik {

// A str with a UTF-8 form is taken as the JSON text itself; any other object
// (a str with lone surrogates too) becomes the text json.dumps(obj) gives.
bool json_text_arg(PyObject* obj, std::string& out);

// json.loads of the core's own JSON text; a new reference, or nullptr with the error set.
PyObject* json_loads(std::string_view text);

}  // namespace plovik
