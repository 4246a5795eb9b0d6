#pragma once

// Nothing thrown inside the core may unwind into the interpreter. Work on the
// core runs through these helpers: a C++ exception becomes a Python exception,
// MemoryError for exhausted memory, else the dedicated internal-failure class
// (derived directly from BaseException, since it marks a broken assumption of
// the core, not an outcome a host should handle).

#include <cstdint>
#include <exception>
#include <utility>

#include "python/python_api.hpp"

namespace plovik {

// What escaped the core, held without allocating so it survives until the
// interpreter lock is back.
struct CoreFailure {
  enum class Kind : std::uint8_t { None, OutOfMemory, Internal };
  Kind kind = Kind::None;
  char message[240] = {};

  // Call inside a catch block.
  void capture_current() noexcept;
  // Sets the Python error; needs the interpreter lock.
  void raise() const noexcept;
  explicit operator bool() const { return kind != Kind::None; }
};

// The internal-failure class, created on first use; a borrowed reference or
// nullptr with the error set.
PyObject* internal_failure_type() noexcept;

// Runs work with the lock held; false with the Python error set if it threw.
template <class F>
bool run_core(F&& work) noexcept {
  CoreFailure failure;
  try {
    std::forward<F>(work)();
  } catch (...) {
    failure.capture_current();
  }
  if (!failure) return true;
  failure.raise();
  return false;
}

// Runs work on data the core owns with the interpreter lock released; the lock
// is taken back before any Python object is touched.
template <class F>
bool run_core_unlocked(F&& work) noexcept {
  CoreFailure failure;
  PyThreadState* state = PyEval_SaveThread();
  try {
    std::forward<F>(work)();
  } catch (...) {
    failure.capture_current();
  }
  PyEval_RestoreThread(state);
  if (!failure) return true;
  failure.raise();
  return false;
}

}  // namespace plovik
