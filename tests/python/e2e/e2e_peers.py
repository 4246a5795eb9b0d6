"""Clients on real sockets for the loopback network, driven in one select loop.

A `Peer` is one plovik_client.Client with its TCP connection: it writes what the
client queues, feeds it what the server sends, ticks it with real clocks (plus a
skew a test may add to reach a deadline without sleeping), and reconnects when
the client says so. `World.until` pumps every peer until a condition holds or a
bounded wait runs out."""

import contextlib
import os
import select
import socket
import time

import pytest

import plovik_client


def need_network(ircnet):
    """Skips without inspircd and anope, except in CI, where they must be there."""
    if not ircnet.installed():
        reason = "inspircd and anope are not installed (apt-get install -y inspircd anope)"
        if os.environ.get("CI") == "true":
            pytest.fail(reason, pytrace=False)
        pytest.skip(reason)


@contextlib.contextmanager
def running_network(ircnet, folder, account, password, **options):
    """The loopback network in `folder`, with `account` registered; stopped at the end."""
    need_network(ircnet)
    net = ircnet.Network(folder, **options)
    try:
        net.start()
        net.register_account(account, password)
        yield net
    finally:
        net.stop()


class Peer:
    def __init__(self, port, nick, **kwargs):
        self.port = port
        self.nick = nick
        self.client = plovik_client.Client(nick, **kwargs)
        self.sock = None
        self.events = []        # every event, in order
        self.sent = []          # every line written, without CR LF
        self.received = []      # every line read, without CR LF (for failure messages)
        self.skew_ms = 0
        self._partial = b""
        self.connects = 0

    # --- clocks and transport ------------------------------------------

    def now(self):
        return int(time.monotonic() * 1000) + self.skew_ms, int(time.time() * 1000)

    def tick(self):
        self.client.tick(*self.now())

    def connect(self):
        self.tick()
        try:
            self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=2)
        except OSError:
            self.sock = None
            self.client.handle_disconnected()
            return False
        self.sock.settimeout(5)
        self.connects += 1
        self.client.handle_connected()
        return True

    def drop(self):
        """The transport is gone: close it and tell the client."""
        if self.sock is not None:
            self.sock.close()
            self.sock = None
            self.client.handle_disconnected()

    def flush(self):
        while (line := self.client.poll_transmit()) is not None:
            self.sent.append(line.rstrip(b"\r\n").decode(errors="replace"))
            if self.sock is not None:
                try:
                    self.sock.sendall(line)
                except OSError:
                    self.drop()

    def read(self):
        try:
            data = self.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.drop()
            return
        self._partial += data
        *lines, self._partial = self._partial.split(b"\n")
        self.received.extend(l.rstrip(b"\r").decode(errors="replace") for l in lines)
        self.client.handle_bytes(data)

    def poll(self):
        for event in self.client.poll_events():
            self.events.append(event)
            kind = event["type"]
            if kind == "link_dead":
                self.drop()
            elif kind == "reconnect_after" and event["after_ms"] == 0:
                self.connect()

    # --- commands and queries ------------------------------------------

    def command(self, kind, **fields):
        self.client.command({"type": kind, **fields})

    def model(self):
        return self.client.model()

    def mark(self):
        return len(self.events)

    def since(self, mark, kind=None, **fields):
        """Events after `mark`, of `kind` and with these field values."""
        return [e for e in self.events[mark:]
                if (kind is None or e["type"] == kind)
                and all(e.get(k) == v for k, v in fields.items())]

    def changes(self, mark, kind=None, **fields):
        return [e["change"] for e in self.since(mark, "model_changed")
                if (kind is None or e["change"]["type"] == kind)
                and all(e["change"].get(k) == v for k, v in fields.items())]

    def channel(self, name):
        return self.model()["channels"].get(name.lower())

    def log(self, target):
        channel = self.channel(target)
        return channel["log"]["messages"] if channel else []

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


class World:
    def __init__(self, port):
        self.port = port
        self.peers = []

    def peer(self, nick, **kwargs):
        p = Peer(self.port, nick, **kwargs)
        self.peers.append(p)
        return p

    def pump_once(self, wait=0.05):
        for p in self.peers:
            p.flush()
        socks = {p.sock: p for p in self.peers if p.sock is not None}
        if socks:
            readable, _, _ = select.select(list(socks), [], [], wait)
            for s in readable:
                socks[s].read()
        else:
            time.sleep(wait)
        for p in self.peers:
            p.tick()
            p.poll()
            p.flush()

    def until(self, condition, timeout=10.0, what="the condition"):
        """Pumps until `condition()` is true; fails after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            result = condition()
            if result:
                return result
            if time.monotonic() > deadline:
                tail = {p.nick: p.received[-15:] for p in self.peers}
                raise AssertionError(f"timed out after {timeout}s waiting for {what}; "
                                     f"last lines read: {tail}")
            self.pump_once()

    def settle(self, seconds=0.3):
        """Pumps for a short while so that nothing more is in flight."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump_once()

    def registered(self, *peers, timeout=10.0):
        marks = {p: p.mark() for p in peers}
        for p in peers:
            p.connect()
        self.until(lambda: all(p.since(marks[p], "registered") for p in peers), timeout,
                   "registration of " + ", ".join(p.nick for p in peers))
        return marks

    def close(self):
        for p in self.peers:
            p.close()
        self.peers.clear()
