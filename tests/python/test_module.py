import gc
import inspect
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import plovik_client
from plovik_client import Client

DRIVING_METHODS = [
    "handle_connected", "handle_disconnected", "tick", "poll_timeout", "command",
    "handle_bytes", "poll_transmit", "poll_events", "model",
]


def test_module_exports_client():
    assert plovik_client.__all__ == ["Client"]
    assert plovik_client.Client is Client
    assert plovik_client.__doc__ == "The extension module Python imports as `plovik_client`."
    assert Client.__module__ == "plovik_client"
    assert Client.__qualname__ == "Client"


def test_class_cannot_be_subclassed():
    with pytest.raises(TypeError):
        class Sub(Client):
            pass


def test_instances_have_no_dict_weakref_or_gc_tracking():
    c = Client("n")
    with pytest.raises(AttributeError):
        c.anything = 1
    assert not hasattr(c, "__dict__")
    with pytest.raises(TypeError):
        import weakref
        weakref.ref(c)
    assert not gc.is_tracked(c)


def test_methods_in_table_order():
    names = [k for k, v in Client.__dict__.items() if callable(v) and not k.startswith("__")]
    # The driving methods keep their relative order in the full table.
    assert [n for n in names if n in DRIVING_METHODS] == DRIVING_METHODS


@pytest.mark.parametrize("name, signature", [
    ("handle_connected", "($self)"),
    ("handle_disconnected", "($self)"),
    ("tick", "($self, monotonic_ms, unix_ms)"),
    ("poll_timeout", "($self)"),
    ("command", "($self, command)"),
    ("handle_bytes", "($self, data)"),
    ("poll_transmit", "($self)"),
    ("poll_events", "($self)"),
    ("model", "($self)"),
])
def test_text_signatures(name, signature):
    assert getattr(Client, name).__text_signature__ == signature


def test_class_docstring():
    assert Client.__text_signature__ == (
        "(nick, *, username=None, realname=None, password=None, sasl=None, retention=None, alt_nicks=None)")
    doc = Client.__doc__
    assert doc.startswith("One connection, wrapped for Python.\n\n")
    assert "panic" not in doc and ":class:" not in doc
    for parameter in ("`sasl`", "`retention`", "`alt_nicks`", "`password`", "`username`", "`realname`"):
        assert parameter in doc
    # The example is a whole loop that waits on poll_timeout and stops on a closed connection.
    assert doc.endswith("```")
    example = doc[doc.index("```python\n") + len("```python\n"):-len("```")]
    compile(example, "Client.__doc__", "exec")
    assert "poll_timeout()" in example and "if data:" in example and "link_dead" in example
    assert str(inspect.signature(Client)) == (
        "(nick, *, username=None, realname=None, password=None, sasl=None, retention=None, alt_nicks=None)")


@pytest.mark.parametrize("name, doc", [
    ("handle_connected", "Tell the engine the transport is up. Queues the registration burst."),
    ("handle_disconnected",
     "Tell the engine its transport died. The model survives, so a reconnect can resume from it."),
    ("handle_bytes", "Feed whatever the transport read. Partial lines are held until the rest arrives."),
    ("tick", "Advance the clock. `monotonic_ms` drives every deadline; `unix_ms` only stamps a message\n"
             "the server did not stamp itself with `server-time`."),
    ("poll_timeout", "When :meth:`tick` next has something to do, as a monotonic instant, or `None` when\n"
                     "nothing is scheduled. A host can set one timer for exactly this instant instead of polling\n"
                     "on an interval."),
    ("poll_transmit", "Bytes the host should write to the transport, or `None` when there are none.\n\n"
                      "One chunk per call, unlike :meth:`poll_events`: a chunk is already the smallest unit a\n"
                      "socket writes, so there is nothing to gain from batching it."),
    ("model", "Everything the connection knows: channels, members, conversations and messages. For a host\n"
              "that only wants the model, not a diff of what changed.\n\n"
              "A call rather than a property, because it serialises the whole model, and an attribute\n"
              "would hide that cost from a caller reading two fields in a row. The cost grows with the\n"
              "messages held (up to `retention` per channel and conversation): read it once per drained\n"
              "batch of events, not once per event. docs/model.md describes every field."),
])
def test_method_docstrings(name, doc):
    assert getattr(Client, name).__doc__ == doc


def test_docstrings_name_only_what_exists():
    docs = [Client.__doc__] + [getattr(Client, name).__doc__ for name in Client.__dict__ if not name.startswith("__")]
    for doc in docs:
        assert ":class:" not in doc and "panic" not in doc
    assert "docs/commands.md" in Client.command.__doc__
    assert "docs/configuration.md" in Client.from_config.__doc__


def test_poll_events_docstring_has_its_example():
    doc = Client.poll_events.__doc__
    assert doc.startswith("Every event the engine has queued since the last call, as a Python list.\n\n"
                          "Draining a batch instead of one event per call is what keeps this binding cheap")
    assert "```python\nfor event in client.poll_events():\n" in doc
    for word in ('"registered as"', 'event["change"]', 'event["severity"], event["code"], event["text"]'):
        assert word in doc


def _interpreters():
    found = {}
    for candidate in (shutil.which("python3"), "/usr/bin/python3", sys.executable):
        if candidate and os.path.exists(candidate):
            real = os.path.realpath(candidate)
            found.setdefault(real, candidate)
    return list(found.values())


@pytest.mark.parametrize("python", _interpreters())
def test_module_imports_under_each_interpreter(python):
    module_dir = pathlib.Path(plovik_client.__file__).parent
    env = dict(os.environ, PYTHONPATH=str(module_dir))
    env.pop("PYTHONHOME", None)
    out = subprocess.run(
        [python, "-c", "import plovik_client; c = plovik_client.Client('n'); c.handle_connected();"
                       "print(plovik_client.Client, c.poll_transmit())"],
        env=env, capture_output=True, text=True, check=True)
    assert out.stdout == "<class 'plovik_client.Client'> b'CAP LS 302\\r\\n'\n"
