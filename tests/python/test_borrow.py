"""The borrow flag: re-entry fails with RuntimeError instead of entering the engine twice."""

import json
import sys
import threading
import types

import pytest

from plovik_client import Client

from conftest import drain


class Reenter:
    """Calls back into a client from inside a conversion and records what happened."""

    def __init__(self, client, call):
        self.client = client
        self.call = call
        self.outcome = None

    def run(self):
        try:
            self.outcome = ("ok", self.call(self.client))
        except RuntimeError as err:
            self.outcome = ("error", str(err))


class IndexCallback(Reenter):
    def __index__(self):
        self.run()
        return 0


class SequenceCallback(Reenter):
    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i == 0:
            self.run()
            return 80
        raise IndexError(i)


REENTRIES = {
    "tick": (lambda c: c.tick(0, 0), "Already borrowed"),
    "poll_transmit": (lambda c: c.poll_transmit(), "Already borrowed"),
    "handle_connected": (lambda c: c.handle_connected(), "Already borrowed"),
    "poll_timeout": (lambda c: c.poll_timeout(), "Already mutably borrowed"),
    "model": (lambda c: c.model(), "Already mutably borrowed"),
}


@pytest.mark.parametrize("name", REENTRIES)
def test_reentry_from_index(name):
    call, text = REENTRIES[name]
    c = Client("n")
    cb = IndexCallback(c, call)
    c.tick(cb, 0)
    assert cb.outcome == ("error", text)
    # The flag is free again afterwards.
    call(c)


@pytest.mark.parametrize("name", REENTRIES)
def test_reentry_from_getitem(name):
    call, text = REENTRIES[name]
    c = Client("n")
    cb = SequenceCallback(c, call)
    c.handle_bytes(cb)
    assert cb.outcome == ("error", text)
    call(c)


@pytest.fixture
def fake_json(monkeypatch):
    """Installs a substitute json module whose functions run a hook before the real ones."""
    module = types.ModuleType("json")
    module.hook = None

    def dumps(obj):
        if module.hook:
            module.hook()
        return json.dumps(obj)

    def loads(text):
        if module.hook:
            module.hook()
        return json.loads(text)

    module.dumps = dumps
    module.loads = loads
    monkeypatch.setitem(sys.modules, "json", module)
    return module


def test_reentry_from_json_dumps_in_command(fake_json):
    c = Client("n")
    cb = Reenter(c, lambda c: c.tick(0, 0))
    fake_json.hook = cb.run
    c.command({"type": "quit"})
    assert cb.outcome == ("error", "Already borrowed")


def test_reentry_from_json_loads_in_poll_events(fake_json):
    c = Client("n")
    cbs = [Reenter(c, lambda c: c.model()), Reenter(c, lambda c: c.poll_events())]
    fake_json.hook = lambda: [cb.run() for cb in cbs]
    assert c.poll_events() == []
    assert [cb.outcome for cb in cbs] == [("error", "Already mutably borrowed"), ("error", "Already borrowed")]


def test_model_shares_its_flag_through_json_loads(fake_json):
    c = Client("n")
    c.handle_connected()
    shared = [Reenter(c, lambda c: c.poll_timeout()), Reenter(c, lambda c: type(c.model()))]
    exclusive = Reenter(c, lambda c: c.tick(0, 0))
    depth = []

    def hook():
        # Only the outermost model call re-enters, or this would recurse.
        if depth:
            return
        depth.append(1)
        for cb in shared + [exclusive]:
            cb.run()

    fake_json.hook = hook
    assert isinstance(c.model(), dict)
    assert [cb.outcome for cb in shared] == [("ok", 30000), ("ok", dict)]
    assert exclusive.outcome == ("error", "Already borrowed")


def test_substitute_json_module_is_used_from_the_next_call(fake_json):
    c = Client("n")
    fake_json.loads = lambda text: ("seen", text)
    assert c.poll_events() == ("seen", "[]")
    fake_json.dumps = lambda obj: '{"type":"quit"}'
    c.command(object())
    assert drain(c) == [b"QUIT\r\n"]


def test_json_loads_failure_in_poll_events_keeps_the_events(fake_json):
    c = Client("n")
    c.handle_disconnected()

    def fail(text):
        raise KeyboardInterrupt

    real_loads = fake_json.loads
    fake_json.loads = fail
    with pytest.raises(KeyboardInterrupt):
        c.poll_events()
    fake_json.loads = real_loads
    assert c.poll_events() == [{"type": "reconnect_after", "after_ms": 2000}]
    assert c.poll_events() == []


def test_json_errors_reach_the_caller_unchanged(fake_json):
    c = Client("n")

    def broken(text):
        raise ValueError("from loads")

    fake_json.loads = broken
    for call in (c.poll_events, c.model):
        with pytest.raises(ValueError, match="^from loads$") as info:
            call()
        assert getattr(info.value, "__notes__", None) is None
    del fake_json.dumps
    with pytest.raises(AttributeError):
        c.command({"type": "quit"})
    # Every failed call released the flag.
    c.tick(0, 0)


def test_missing_json_module_raises_import_error(monkeypatch):
    monkeypatch.setitem(sys.modules, "json", None)
    c = Client("n")
    with pytest.raises(ImportError):
        c.poll_events()
    c.command('{"type":"quit"}')  # a str never needs the module


def test_lock_is_released_while_the_engine_works():
    """Another thread gets to run while handle_bytes works, and finds the flag held."""
    c = Client("n")
    chunk = b"".join(b":a!u@h PRIVMSG n :message number %d\r\n" % i for i in range(20000))
    stop = threading.Event()
    seen = []

    def feeder():
        while not stop.is_set():
            c.handle_bytes(chunk)
            c.poll_events()

    t = threading.Thread(target=feeder)
    t.start()
    try:
        for _ in range(5_000_000):
            try:
                c.poll_timeout()
            except RuntimeError as err:
                seen.append(str(err))
                break
    finally:
        stop.set()
        t.join()
    assert seen == ["Already mutably borrowed"]


def test_two_clients_in_two_threads():
    chunk = b"".join(b":srv PING :t%d\r\n" % i for i in range(5000))
    results = {}

    def run(name):
        c = Client(name)
        for _ in range(10):
            c.handle_bytes(chunk)
        results[name] = len(drain(c))

    threads = [threading.Thread(target=run, args=(n,)) for n in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {"a": 50000, "b": 50000}
