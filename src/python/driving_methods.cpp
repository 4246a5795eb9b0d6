// The methods through which a host drives the transport, the clock and the
// outgoing lines.

#include <cstdint>
#include <optional>

#include "python/arguments.hpp"
#include "python/client_call.hpp"
#include "python/client_object.hpp"
#include "python/conversions.hpp"
#include "python/core_boundary.hpp"
#include "python/method_table.hpp"

namespace plovik {

// The part before the "--" line is the call signature Python exposes as __text_signature__, and
// the text after it is the docstring proper.
const char kDocHandleConnected[] =
    "handle_connected($self)\n--\n\n"
    "Tell the engine the transport is up. Queues the registration burst.";

const char kDocHandleDisconnected[] =
    "handle_disconnected($self)\n--\n\n"
    "Tell the engine its transport died. The model survives, so a reconnect can resume from it.";

const char kDocHandleBytes[] =
    "handle_bytes($self, data)\n--\n\n"
    "Feed whatever the transport read. Partial lines are held until the rest arrives.";

const char kDocTick[] =
    "tick($self, monotonic_ms, unix_ms)\n--\n\n"
    "Advance the clock. `monotonic_ms` drives every deadline; `unix_ms` only stamps a message\n"
    "the server did not stamp itself with `server-time`.";

const char kDocPollTimeout[] =
    "poll_timeout($self)\n--\n\n"
    "When :meth:`tick` next has something to do, as a monotonic instant, or `None` when\n"
    "nothing is scheduled. A host can set one timer for exactly this instant instead of polling\n"
    "on an interval.";

const char kDocPollTransmit[] =
    "poll_transmit($self)\n--\n\n"
    "Bytes the host should write to the transport, or `None` when there are none.\n"
    "\n"
    "One chunk per call, unlike :meth:`poll_events`: a chunk is already the smallest unit a\n"
    "socket writes, so there is nothing to gain from batching it.";

namespace {

// The parameter names in positional order, so a[0] and a[1] in method_tick are monotonic_ms and
// unix_ms.
constexpr const char* kTickParams[] = {"monotonic_ms", "unix_ms"};
constexpr Signature kTickSignature{"Client.tick()", kTickParams, 2, 2};
constexpr const char* kHandleBytesParams[] = {"data"};
constexpr Signature kHandleBytesSignature{"Client.handle_bytes()", kHandleBytesParams, 1, 1};

}  // namespace

PyObject* method_handle_connected(PyObject* self, PyObject*) {
  return exclusive_unlocked(self, [](Engine& engine) { handle_connected(engine); });
}

PyObject* method_handle_disconnected(PyObject* self, PyObject*) {
  return exclusive_unlocked(self, [](Engine& engine) { handle_disconnected(engine); });
}

PyObject* method_handle_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The lambda gets the bound arguments in a, with one slot per name in kHandleBytesParams, here
  // a[0] for data.
  return bind_then_borrow<1>(kHandleBytesSignature, self, args, nargs, kwnames, Borrow::Kind::Exclusive,
                             [](ClientObject& client, PyObject** a) -> PyObject* {
                               // handle_bytes reads data.view while data is still in scope, so
                               // whatever data holds stays alive for that call.
                               ByteData data;
                               // A failed conversion returns before the engine is touched, so an
                               // argument of the wrong type feeds no bytes at all.
                               if (!convert_param("data", [&] { return byte_data_arg(a[0], data); })) return nullptr;
                               if (!run_core_unlocked([&] { handle_bytes(client.engine, data.view); })) return nullptr;
                               Py_RETURN_NONE;
                             });
}

PyObject* method_tick(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return bind_then_borrow<2>(
      kTickSignature, self, args, nargs, kwnames, Borrow::Kind::Exclusive,
      [](ClientObject& client, PyObject** a) -> PyObject* {
        std::uint64_t monotonic_ms = 0;
        std::uint64_t unix_ms = 0;
        // Both values are converted before tick runs. If unix_ms fails to convert, the clock has
        // not moved, even though monotonic_ms was valid.
        if (!convert_param("monotonic_ms", [&] { return u64_arg(a[0], monotonic_ms); })) return nullptr;
        if (!convert_param("unix_ms", [&] { return u64_arg(a[1], unix_ms); })) return nullptr;
        if (!run_core_unlocked([&] { tick(client.engine, monotonic_ms, unix_ms); })) return nullptr;
        Py_RETURN_NONE;
      });
}

PyObject* method_poll_timeout(PyObject* self, PyObject*) {
  // This takes a Shared borrow and calls the core through run_core. The other methods here take an
  // Exclusive borrow.
  return with_borrow(self, Borrow::Kind::Shared, [](ClientObject& client) -> PyObject* {
    std::optional<std::uint64_t> deadline;
    if (!run_core([&] { deadline = poll_timeout(client.engine); })) return nullptr;
    if (!deadline) Py_RETURN_NONE;
    // A deadline of 0 is still returned, as the int 0. Only an empty optional becomes None.
    return PyLong_FromUnsignedLongLong(*deadline);
  });
}

PyObject* method_poll_transmit(PyObject* self, PyObject*) {
  return with_borrow(self, Borrow::Kind::Exclusive, [](ClientObject& client) -> PyObject* {
    // Each call hands over at most one line, the front one. A host drains the queue by calling
    // until it gets None.
    auto& queue = client.engine.outgoing_queue;
    if (queue.empty()) Py_RETURN_NONE;
    // The bytes object exists before the line leaves the queue, so a failed call loses nothing.
    const std::string& line = queue.front();
    PyObject* out = PyBytes_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()));
    if (out == nullptr) return nullptr;
    queue.pop_front();
    return out;
  });
}

}  // namespace plovik
