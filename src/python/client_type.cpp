/*
 * Defines the Python Client type over an Engine. Construction binds the arguments, converts each
 * one given into a Config, fills defaults, reads SASL and validates the config. It then hands the
 * built engine to new_client, which places it in a newly allocated object, and client_dealloc
 * later destroys those members in place and frees the object. Every method in the table is wrapped
 * so that its body runs inside run_core, and the type is built from a spec once and cached for the
 * process.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/config.hpp"
#include "interchange/credentials_reader.hpp"
#include "python/arguments.hpp"
#include "python/client_object.hpp"
#include "python/command_methods.hpp"
#include "python/conversions.hpp"
#include "python/core_boundary.hpp"
#include "python/from_config.hpp"
#include "python/json_bridge.hpp"
#include "python/method_table.hpp"

namespace plovik {
namespace {

// The first line and the "--" line follow CPython's text-signature convention, from which inspect
// reads the call signature; the rest becomes the class docstring.
constexpr const char kClientDoc[] =
    "Client(nick, *, username=None, realname=None, password=None, sasl=None, retention=None, alt_nicks=None)\n"
    "--\n"
    "\n"
    "One connection, wrapped for Python.\n"
    "\n"
    "The core does no I/O: the host opens the transport, feeds it what it reads and the time, and\n"
    "writes what it polls. Nothing here blocks or starts a thread.\n"
    "\n"
    "`nick` is the nick to register with. The rest, all optional: `username` and `realname` for\n"
    "the USER line (each defaults to the nick), `password` for PASS, `sasl` the SASL credentials as\n"
    "a dict or its JSON text (`{\"mechanism\": \"plain\", \"username\": ..., \"password\": ...}`,\n"
    "`{\"mechanism\": \"external\"}`, or `\"scram\"` with a `nonce` the host draws at random),\n"
    "`retention` the messages each channel or conversation keeps in the model (5000; 0 counts as 1),\n"
    "`alt_nicks` the nicks to try in turn when the server refuses `nick` while registering.\n"
    "\n"
    "Errors: a value the core cannot read raises `ValueError` with the reason; an argument of the\n"
    "wrong type or out of range raises `TypeError` or `OverflowError` with a note naming the\n"
    "parameter; a call while another thread is inside a method of the same client raises\n"
    "`RuntimeError` (\"Already borrowed\" or \"Already mutably borrowed\") instead of waiting. What goes\n"
    "wrong on the connection never raises: it arrives as events. docs/errors.md has the details.\n"
    "\n"
    "docs/ and examples/ are the project's folders. pip installs docs/ and examples/host.py with\n"
    "the module, under share/doc/plovik_client/ in the environment's data folder\n"
    "(`sysconfig.get_path(\"data\")`, which is `sys.prefix` in a virtual environment).\n"
    "\n"
    "A loop that sleeps until data arrives or `poll_timeout` falls due, so keep-alive runs while\n"
    "the channel is quiet (examples/host.py adds reconnects):\n"
    "\n"
    "```python\n"
    "import select\n"
    "import socket\n"
    "import time\n"
    "\n"
    "from plovik_client import Client\n"
    "\n"
    "sock = socket.create_connection((\"irc.example.net\", 6667))\n"
    "start = time.monotonic()\n"
    "\n"
    "def clocks():\n"
    "    return int((time.monotonic() - start) * 1000), int(time.time() * 1000)\n"
    "\n"
    "client = Client(\"mynick\")\n"
    "client.tick(*clocks())\n"
    "client.handle_connected()\n"
    "connected = True\n"
    "while connected:\n"
    "    while (out := client.poll_transmit()) is not None:\n"
    "        sock.sendall(out)\n"
    "    deadline = client.poll_timeout()\n"
    "    wait = None if deadline is None else max(0, deadline - clocks()[0]) / 1000\n"
    "    if select.select([sock], [], [], wait)[0]:\n"
    "        data = sock.recv(65536)\n"
    "        if data:\n"
    "            client.handle_bytes(data)\n"
    "        else:  # the server closed the connection\n"
    "            connected = False\n"
    "    client.tick(*clocks())\n"
    "    for event in client.poll_events():\n"
    "        if event[\"type\"] == \"registered\":\n"
    "            client.join(\"#plovik\")\n"
    "            client.send_message(\"#plovik\", \"hello\")\n"
    "        elif event[\"type\"] == \"link_dead\":  # no answer to our PING\n"
    "            connected = False\n"
    "sock.close()\n"
    "client.handle_disconnected()\n"
    "```";

// This order fixes the slot indices that construct reads from a[].
constexpr const char* kConstructorParams[] = {"nick",     "username",  "realname", "password",
                                               "sasl",     "retention", "alt_nicks"};
// There is one positional parameter and it is required, so only nick may be given by position and
// every other parameter only by keyword.
constexpr Signature kConstructorSignature{"Client.__new__()", kConstructorParams, 1, 1};

// The value error of a check the core makes, "<prefix><message>".
void raise_value_error(const char* prefix, const std::string& message) {
  PyErr_Format(PyExc_ValueError, "%s%s", prefix, message.c_str());
}

// config.sasl is set only after the credentials were read, so a failure leaves the config as it
// was.
bool read_sasl(PyObject* arg, Config& config) {
  Credentials credentials;
  if (!read_json_arg(arg, read_credentials_json, "sasl", "sasl", credentials)) return false;
  config.sasl = std::move(credentials);
  return true;
}

// Each conversion runs under convert_param with its parameter's name. The first one that fails
// stops construction and returns nullptr, so later arguments are not looked at.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* a[std::size(kConstructorParams)];
  if (!bind_tuple_dict(kConstructorSignature, args, kwargs, a)) return nullptr;
  PyObject* const nick = a[0];
  PyObject* const username = a[1];
  PyObject* const realname = a[2];
  PyObject* const password = a[3];
  PyObject* const sasl = a[4];
  PyObject* const retention = a[5];
  PyObject* const alt_nicks = a[6];
  // A None value is treated the same as an omitted argument.
  auto given = [](PyObject* o) { return o != nullptr && o != Py_None; };

  Config config;
  // After a successful binding nick always has a value, so it is converted without the given()
  // test.
  if (!convert_param("nick", [&] { return text_arg(nick, config.nick); })) return nullptr;
  if (given(username) && !convert_param("username", [&] { return text_arg(username, config.username); })) {
    return nullptr;
  }
  if (given(realname) && !convert_param("realname", [&] { return text_arg(realname, config.realname); })) {
    return nullptr;
  }
  if (given(password) &&
      !convert_param("password", [&] { return optional_text_arg(password, config.password); })) {
    return nullptr;
  }
  if (given(retention) && !convert_param("retention", [&] { return u64_arg(retention, config.retention); })) {
    return nullptr;
  }
  if (given(alt_nicks) &&
      !convert_param("alt_nicks", [&] { return text_list_arg(alt_nicks, config.alt_nicks); })) {
    return nullptr;
  }
  // Defaults are filled after conversion, so an empty username or realname, whether given or
  // omitted, becomes the nick.
  if (config.username.empty()) config.username = config.nick;
  if (config.realname.empty()) config.realname = config.nick;
  // SASL is read after the nick-derived defaults and before validation, so validate_config sees
  // the complete config.
  if (given(sasl) && !read_sasl(sasl, config)) return nullptr;
  // Texts that would break or inject a line are refused here, not sent.
  if (auto refused = validate_config(config)) {
    raise_value_error("invalid config: ", *refused);
    return nullptr;
  }
  // engine_new runs only on a config that passed validation, and new_client takes the engine by
  // move.
  return new_client(type, engine_new(std::move(config)));
}

// result stays nullptr unless construct runs to completion inside run_core.
PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* result = nullptr;
  run_core([&] { result = construct(type, args, kwargs); });
  return result;
}

// The members were placement-constructed by new_client, so they are destroyed by hand here, before
// the memory is released through the type's own tp_free slot. The type is read before self is
// freed, and the reference that an instance of a heap type holds on its type is dropped last.
void client_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  ClientObject* client = as_client(self);
  // Queued lines and events go unsent; nothing here calls back into Python.
  client->engine.~Engine();
  client->borrow_flag.~BorrowFlag();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

// Every method runs behind one of these, so nothing the core throws escapes it.
template <PyObject* (*Method)(PyObject*, PyObject*)>
PyObject* guarded_noargs(PyObject* self, PyObject* unused) noexcept {
  PyObject* result = nullptr;
  run_core([&] { result = Method(self, unused); });
  return result;
}

template <PyObject* (*Method)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* guarded_named(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  PyObject* result = nullptr;
  run_core([&] { result = Method(self, args, nargs, kwnames); });
  return result;
}

template <PyObject* (*Method)(PyObject*, PyObject*)>
PyMethodDef noargs(const char* name, const char* doc) {
  // METH_NOARGS methods still receive a second argument, which is NULL and is passed through
  // unused.
  return {name, guarded_noargs<Method>, METH_NOARGS, doc};
}

template <PyObject* (*Method)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyMethodDef named(const char* name, const char* doc) {
  // METH_FASTCALL | METH_KEYWORDS functions take (self, args, nargs, kwnames) but are stored as a
  // PyCFunction. Going through void (*)() avoids compilers' warnings about casts between function
  // types.
  _PyCFunctionFastWithKeywords fn = guarded_named<Method>;
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS,
          doc};
}

// The order here is the order of the class's attribute dictionary. The
// command methods stand in Command variant order.
PyMethodDef kMethods[] = {
    from_config_method_def(),
    noargs<method_handle_connected>("handle_connected", kDocHandleConnected),
    noargs<method_handle_disconnected>("handle_disconnected", kDocHandleDisconnected),
    named<method_tick>("tick", kDocTick),
    noargs<method_poll_timeout>("poll_timeout", kDocPollTimeout),
    named<method_command>("command", kDocCommand),
    command_method<Command::Join>(),
    command_method<Command::Part>(),
    command_method<Command::SendMessage>(),
    command_method<Command::SendNotice>(),
    command_method<Command::SendAction>(),
    command_method<Command::SetNick>(),
    command_method<Command::SetTopic>(),
    command_method<Command::SetAway>(),
    command_method<Command::SetTyping>(),
    command_method<Command::AddReaction>(),
    command_method<Command::RemoveReaction>(),
    command_method<Command::RedactMessage>(),
    command_method<Command::MarkRead>(),
    command_method<Command::FetchHistory>(),
    command_method<Command::SetMetadata>(),
    command_method<Command::SubscribeMetadata>(),
    command_method<Command::Whois>(),
    command_method<Command::RenameChannel>(),
    command_method<Command::CreateInviteLink>(),
    command_method<Command::ListInviteLinks>(),
    command_method<Command::DeleteInviteLink>(),
    command_method<Command::RedeemInviteCode>(),
    command_method<Command::GenerateToken>(),
    command_method<Command::WatchNicks>(),
    command_method<Command::UnwatchNicks>(),
    command_method<Command::SendVoiceSignal>(),
    command_method<Command::Quit>(),
    command_method<Command::SendRawLine>(),
    named<method_handle_bytes>("handle_bytes", kDocHandleBytes),
    noargs<method_poll_transmit>("poll_transmit", kDocPollTransmit),
    noargs<method_poll_events>("poll_events", kDocPollEvents),
    noargs<method_model>("model", kDocModel),
    {nullptr, nullptr, 0, nullptr},
};

// Only the doc, new, dealloc and methods slots are given; every other slot comes from the base
// object type.
PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(kClientDoc)},
    {Py_tp_new, reinterpret_cast<void*>(client_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(client_dealloc)},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

// No base-type flag: Client cannot be subclassed. No GC flag: it holds no Python object.
PyType_Spec kSpec{"plovik_client.Client", static_cast<int>(sizeof(ClientObject)), 0, Py_TPFLAGS_DEFAULT, kSlots};

// One type object for the whole process, created under the interpreter lock.
PyTypeObject* g_client_type = nullptr;

}  // namespace

// The internal failure type is created first; if that fails, nullptr is returned and nothing is
// cached. A failed PyType_FromSpec also leaves the cache null, so the next call tries again.
PyTypeObject* client_type() {
  if (g_client_type == nullptr) {
    if (internal_failure_type() == nullptr) return nullptr;
    g_client_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
  }
  return g_client_type;
}

PyObject* new_client(PyTypeObject* type, Engine&& engine) {
  // Allocation does not construct Engine or BorrowFlag; the placement news below build them.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  ClientObject* client = as_client(self);
  try {
    // If moving the engine in throws, the catch below undoes the allocation.
    new (&client->engine) Engine(std::move(engine));
  } catch (...) {
    // The object never held an engine: free it without running the deallocator.
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    // tp_alloc of a heap type takes a reference to the type, which is released here just as
    // client_dealloc would release it. The exception then goes on to the caller's run_core.
    Py_DECREF(type);
    throw;
  }
  // The flag is built after the engine, so the failure path above has no flag to destroy. The
  // client starts with its flag free.
  new (&client->borrow_flag) BorrowFlag(0);
  return self;
}

}  // namespace plovik
