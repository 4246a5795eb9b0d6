#pragma once

// The object's borrow flag: 0 free, -1 held by one exclusive call, n > 0 held by
// n shared calls. A call that cannot take it fails at once; nothing waits.

#include <atomic>
#include <cstdint>

#include "python/python_api.hpp"

namespace plovik {

using BorrowFlag = std::atomic<std::int64_t>;

class Borrow {
 public:
  enum class Kind : std::uint8_t { Exclusive, Shared };

  // Takes the flag; on a conflict sets RuntimeError and holds nothing.
  Borrow(BorrowFlag& flag, Kind kind) : flag_(flag), kind_(kind) {
    if (kind == Kind::Exclusive) {
      std::int64_t expected = 0;
      held_ = flag.compare_exchange_strong(expected, -1, std::memory_order_acquire);
      if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      return;
    }
    std::int64_t seen = flag.load(std::memory_order_relaxed);
    while (seen != -1) {
      if (flag.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire)) {
        held_ = true;
        return;
      }
    }
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  ~Borrow() {
    if (!held_) return;
    if (kind_ == Kind::Exclusive) {
      flag_.store(0, std::memory_order_release);
    } else {
      flag_.fetch_sub(1, std::memory_order_release);
    }
  }

  bool held() const { return held_; }

 private:
  BorrowFlag& flag_;
  Kind kind_;
  bool held_ = false;
};

}  // namespace plovik
