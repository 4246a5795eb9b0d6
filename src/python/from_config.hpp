#pragma once

// Client.from_config(config): a Client built from a whole configuration given
// as JSON text or as a Python value, for a host that already holds one.

#include "python/python_api.hpp"

namespace plovik {

// The method table entry of the class method.
PyMethodDef from_config_method_def();

}  // namespace plovik
