// The methods whose values cross as JSON: command in, events and the model out.

#include <cstddef>
#include <string>

#include "interchange/command_reader.hpp"
#include "interchange/event_writer.hpp"
#include "interchange/model_writer.hpp"
#include "python/arguments.hpp"
#include "python/client_call.hpp"
#include "python/client_object.hpp"
#include "python/command_entry.hpp"
#include "python/core_boundary.hpp"
#include "python/json_bridge.hpp"
#include "python/method_table.hpp"

namespace plovik {

const char kDocPollEvents[] =
    "poll_events($self)\n--\n\n"
    "Every event the engine has queued since the last call, as a Python list.\n"
    "\n"
    "Draining a batch instead of one event per call is what keeps this binding cheap: a call\n"
    "across the GIL costs the same whether it carries one event or a hundred, so paying that\n"
    "cost once per drain rather than once per event is what actually saves work.\n"
    "\n"
    "An event's `type` names it, in `snake_case`, and the rest of the dict is that event's\n"
    "fields.\n"
    "\n"
    "```python\n"
    "for event in client.poll_events():\n"
    "    if event[\"type\"] == \"registered\":\n"
    "        print(\"registered as\", event[\"nick\"])\n"
    "    elif event[\"type\"] == \"model_changed\":\n"
    "        print(event[\"change\"])\n"
    "    elif event[\"type\"] == \"server_reply\":\n"
    "        print(event[\"severity\"], event[\"code\"], event[\"text\"])\n"
    "```";

const char kDocModel[] =
    "model($self)\n--\n\n"
    "Everything the connection knows: channels, members, conversations and messages. For a host\n"
    "that only wants the model, not a diff of what changed.\n"
    "\n"
    "A call rather than a property, because it serialises the whole model, and an attribute\n"
    "would hide that cost from a caller reading two fields in a row. The cost grows with the\n"
    "messages held (up to `retention` per channel and conversation): read it once per drained\n"
    "batch of events, not once per event. docs/model.md describes every field.";

const char kDocCommand[] =
    "command($self, command)\n--\n\n"
    "Do something on this connection. `command` is a dict whose `type` names the command, such as\n"
    "`{\"type\": \"join\", \"channel\": \"#plovik\"}`, or its JSON text, or the array form\n"
    "`[\"join\", \"#plovik\", None]` (the type, then every field in order). Each command also has\n"
    "its own method (`join`, `send_message`, ...); docs/commands.md lists them all.\n"
    "\n"
    "A command that cannot be read raises `ValueError` \"invalid command: ...\" and sends nothing.";

namespace {

constexpr const char* kCommandParams[] = {"command"};
constexpr Signature kCommandSignature{"Client.command()", kCommandParams, 1, 1};

// Both writers start from this much and grow as needed.
constexpr std::size_t kInitialJsonBuffer = 128;
// A stored message's event, the usual one, is about 120 bytes.
constexpr std::size_t kTypicalEventJson = 128;

// The queued events as one Python list.
PyObject* take_events(ClientObject& client) {
  // The events are written where they stand and leave the queue only once the
  // Python list exists, so a failure in json.loads (MemoryError, an interrupt)
  // leaves them for the next call. The exclusive flag keeps the queue still.
  auto& queue = client.engine.event_queue;
  const std::size_t count = queue.size();
  std::string text;
  std::optional<std::string> failure;
  if (!run_core_unlocked([&] {
        // Most events take less than this: the text grows once at most.
        text.reserve(kInitialJsonBuffer + count * kTypicalEventJson);
        failure = write_event_list_json(queue, text);
      })) {
    return nullptr;
  }
  if (failure) {
    PyErr_Format(PyExc_ValueError, "could not encode events: %s", failure->c_str());
    return nullptr;
  }
  PyRef events(json_loads(text));
  if (!events) return nullptr;
  if (!run_core_unlocked([&] { drop_events(client.engine, count); })) {
    return nullptr;
  }
  return events.release();
}

// The whole model as one Python value.
PyObject* model_value(ClientObject& client) {
  std::string text;
  std::optional<std::string> failure;
  if (!run_core_unlocked([&] {
        text.reserve(kInitialJsonBuffer);
        failure = write_model_json(client.engine.model, text);
      })) {
    return nullptr;
  }
  if (failure) {
    PyErr_Format(PyExc_ValueError, "could not encode the model: %s", failure->c_str());
    return nullptr;
  }
  return json_loads(text);
}

}  // namespace

PyObject* method_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return bind_then_borrow<1>(kCommandSignature, self, args, nargs, kwnames, Borrow::Kind::Exclusive,
                             [](ClientObject& client, PyObject** a) -> PyObject* {
                               Command command;
                               if (!read_json_arg(a[0], read_command_json, "command", kCommandParams[0], command)) {
                                 return nullptr;
                               }
                               if (!execute_for_host(&client, command, LockDuring::Released)) return nullptr;
                               Py_RETURN_NONE;
                             });
}

PyObject* method_poll_events(PyObject* self, PyObject*) {
  return with_borrow(self, Borrow::Kind::Exclusive, [](ClientObject& client) { return take_events(client); });
}

PyObject* method_model(PyObject* self, PyObject*) {
  // Shared through json.loads too: poll_timeout and other model calls may overlap.
  return with_borrow(self, Borrow::Kind::Shared, [](ClientObject& client) { return model_value(client); });
}

}  // namespace plovik
