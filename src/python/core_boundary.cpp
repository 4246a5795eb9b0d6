#include "python/core_boundary.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

namespace plovik {
namespace {

// Kept for the life of the process, like the Client type; created under the lock.
PyObject* g_internal_failure = nullptr;

constexpr const char kInternalFailureDoc[] =
    "A broken internal assumption of the core. Never an expected outcome: please report it.";

}  // namespace

void CoreFailure::capture_current() noexcept {
  const char* what = "unknown failure";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    kind = Kind::OutOfMemory;
    return;
  } catch (const std::length_error&) {
    // A size that cannot be reserved at all: as much a lack of memory as
    // one that merely fails, never a broken assumption.
    kind = Kind::OutOfMemory;
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  kind = Kind::Internal;
  std::strncpy(message, what, sizeof message - 1);
  message[sizeof message - 1] = '\0';
}

void CoreFailure::raise() const noexcept {
  if (kind == Kind::OutOfMemory) {
    PyErr_NoMemory();
    return;
  }
  PyObject* type = internal_failure_type();
  if (type == nullptr) return;
  PyErr_SetString(type, message);
}

PyObject* internal_failure_type() noexcept {
  if (g_internal_failure == nullptr) {
    g_internal_failure = PyErr_NewExceptionWithDoc("plovik_client.InternalFailure", kInternalFailureDoc,
                                                   PyExc_BaseException, nullptr);
  }
  return g_internal_failure;
}

}  // namespace plovik
