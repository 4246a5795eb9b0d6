import importlib.util
import sys

import pytest

import plovik_client


def drain(client):
    """Every queued line, in order."""
    lines = []
    while (line := client.poll_transmit()) is not None:
        lines.append(line)
    return lines


def feed(client, *lines):
    """Hands server lines to the client, each with its CR LF."""
    client.handle_bytes(b"".join(line.encode() + b"\r\n" for line in lines))


def register(client, nick="n"):
    """Connects and completes registration without capabilities; discards what was sent."""
    client.handle_connected()
    feed(client, "CAP * LS :", f":srv 001 {nick} :Welcome")
    drain(client)
    return client.poll_events()


def load_module(name, path):
    """Imports the Python file at `path` as module `name` (registered, so its dataclasses find it)."""
    # importlib's module-spec API: where the file is and how to load it.
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module


@pytest.fixture
def client():
    return plovik_client.Client("n")
