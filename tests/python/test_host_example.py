"""examples/host.py against a small scripted server on 127.0.0.1."""

import json
import os
import pathlib
import signal
import socket
import subprocess
import sys

import plovik_client
from conftest import load_module

HOST_SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "examples" / "host.py"


class ScriptedServer:
    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(20)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.buffer = b""

    def accept(self):
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(20)

    def send(self, *lines):
        self.conn.sendall(b"".join(line.encode() + b"\r\n" for line in lines))

    def expect(self, line):
        """Reads lines until `line` arrives; gives everything read before it."""
        skipped = []
        while True:
            while b"\r\n" not in self.buffer:
                data = self.conn.recv(4096)
                assert data, f"connection closed while waiting for {line!r}; got {skipped}"
                self.buffer += data
            got, self.buffer = self.buffer.split(b"\r\n", 1)
            if got.decode() == line:
                return skipped
            skipped.append(got.decode())

    def close(self):
        if self.conn:
            self.conn.close()
        self.listener.close()


def start_host(server):
    """The example host as a user runs it, joining #test on the scripted server."""
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(plovik_client.__file__).parent))
    return subprocess.Popen(
        [sys.executable, str(HOST_SCRIPT), "127.0.0.1", str(server.port), "tester", "--join", "#test"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)


def test_host_registers_joins_answers_ping_and_quits_on_ctrl_c():
    server = ScriptedServer()
    host = start_host(server)
    try:
        server.accept()
        server.expect("CAP LS 302")
        server.expect("NICK tester")
        server.expect("USER tester 0 * tester")
        # A server without capabilities ignores CAP LS and registers at once.
        server.send(":srv 001 tester :Welcome to the test network")
        server.expect("JOIN #test")
        server.send(":tester!u@h JOIN #test", ":friend!u@h PRIVMSG #test :hello tester", "PING :check")
        server.expect("PONG check")
        host.send_signal(signal.SIGINT)
        server.expect("QUIT bye")
        assert server.conn.recv(4096) == b""
        out, err = host.communicate(timeout=20)
    finally:
        if host.poll() is None:
            host.kill()
            host.communicate()
        server.close()
    assert host.returncode == 0, err
    events = [json.loads(line) for line in out.splitlines()]
    assert {"type": "registered", "nick": "tester"} in events
    joined = [e["change"] for e in events if e["type"] == "model_changed"]
    assert {"type": "channel_joined", "channel": "#test"} in joined
    assert {"type": "message_added", "target": "#test"} == {k: v for k, v in joined[-1].items() if k != "key"}


def test_host_reconnects_after_the_server_closes_and_rejoins():
    server = ScriptedServer()
    host = start_host(server)
    try:
        server.accept()
        server.expect("USER tester 0 * tester")
        server.send(":srv 001 tester :Welcome", ":tester!u@h JOIN #test")
        server.expect("JOIN #test")
        server.conn.close()
        server.buffer = b""
        # The first back-off is two seconds; the timer the host arms for it must fire on its own.
        server.accept()
        server.expect("CAP LS 302")
        server.expect("NICK tester")
        server.send(":srv 001 tester :Welcome back")
        server.expect("JOIN #test")
        host.send_signal(signal.SIGINT)
        server.expect("QUIT bye")
        out, err = host.communicate(timeout=20)
    finally:
        if host.poll() is None:
            host.kill()
            host.communicate()
        server.close()
    assert host.returncode == 0, err
    events = [json.loads(line) for line in out.splitlines()]
    assert {"type": "reconnect_after", "after_ms": 2000} in events
    assert {"type": "reconnect_after", "after_ms": 0} in events
    assert [e for e in events if e["type"] == "registered"] == [{"type": "registered", "nick": "tester"}] * 2


def test_the_hosts_fold_keys_names_as_the_model_does():
    fold = load_module("example_host", HOST_SCRIPT).fold
    for casemapping in ("ascii", "rfc1459", "rfc1459-strict", "unknown"):
        client = plovik_client.Client("tester")
        client.handle_connected()
        name = "#Ab[]\\~"
        client.handle_bytes(f":srv 001 tester :hi\r\n:srv 005 tester CASEMAPPING={casemapping} :ok\r\n"
                            f":tester!u@h JOIN {name}\r\n".encode())
        assert list(client.model()["channels"]) == [fold(name, casemapping)], casemapping
