/*
 * Defines the plovik_client extension module using multi-phase initialisation. PyInit only returns
 * the module definition. The exec slot then gets the Client type, appends "Client" to the module's
 * __all__ and adds the type as the attribute Client. If any step fails, the exec slot returns -1
 * with the error set.
 */
#include "python/client_object.hpp"
#include "python/conversions.hpp"
#include "python/python_api.hpp"

namespace plovik {
namespace {

constexpr const char kModuleDoc[] = "The extension module Python imports as `plovik_client`.";

// Appends "Client" to the module's __all__, creating the list when it is missing.
int add_to_all(PyObject* module) {
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  }
  PyRef name(PyUnicode_FromString("Client"));
  if (!name) return -1;
  // An __all__ that is not a list is asked to append through a method call, so an object with no
  // append method makes the exec slot fail.
  if (PyList_Check(all.get())) return PyList_Append(all.get(), name.get());
  PyRef done(PyObject_CallMethod(all.get(), "append", "O", name.get()));
  return done ? 0 : -1;
}

int module_exec(PyObject* module) noexcept {
  // The exec slot receives the module object the interpreter created. Anything else raises before
  // the type is fetched.
  if (!PyModule_Check(module)) {
    raise_not_instance(module, "module");
    return -1;
  }
  PyTypeObject* type = client_type();
  if (type == nullptr) return -1;
  if (add_to_all(module) < 0) return -1;
  return PyModule_AddObjectRef(module, "Client", reinterpret_cast<PyObject*>(type));
}

PyModuleDef_Slot kModuleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// An m_size of 0 means the module keeps no per-module state. The slots do all the setup.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "plovik_client", kModuleDoc, 0, nullptr, kModuleSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace plovik

PyMODINIT_FUNC PyInit_plovik_client(void) { return PyModuleDef_Init(&plovik::kModule); }
