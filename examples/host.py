#!/usr/bin/env python3
"""An asyncio host for plovik_client: the loop a host should copy.

Everything happens in callbacks, with no task per connection: `data_received`
feeds the bytes to the client, one `loop.call_at` timer fires at the client's
`poll_timeout`, and after either the host writes what the client queued and
drains its events in one batch. A batch that added messages reads the model
once, not once per event. When the link dies the host closes the transport and
reconnects when the client's `reconnect_after` says so. Every event is printed
as one JSON line; Ctrl-C sends QUIT and exits.

    python3 examples/host.py irc.example.net 6667 mynick --join '#plovik'
    python3 examples/host.py irc.example.net 6697 mynick --tls
"""

from __future__ import annotations

import argparse
import asyncio
import json
import signal
import ssl
import sys
import time
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field

from plovik_client import Client

Event = Mapping[str, object]
Message = Mapping[str, object]


@dataclass
class HostOptions:
    host: str
    port: int
    nick: str
    tls: bool = False
    insecure: bool = False
    join: list[str] = field(default_factory=list)
    # Messages kept per channel or conversation: the model a host reads is only as big as this.
    retention: int | None = None


def fold(name: str, casemapping: str) -> str:
    """A name as the model keys it: folded under the server's casemapping. Events carry names as
    spelled, so a host folds them to find the record."""
    folded = name.translate(_ASCII_LOWER)
    if casemapping == "ascii":
        return folded
    if casemapping == "rfc1459-strict":
        return folded.translate(_STRICT_RFC1459)
    return folded.translate(_RFC1459)  # the model's fold for any other value too


_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
_RFC1459 = str.maketrans("[]\\~", "{}|^")
_STRICT_RFC1459 = str.maketrans("[]\\", "{}|")


class _Link(asyncio.Protocol):
    """One transport's callbacks, handed straight to the host."""

    def __init__(self, host: Host) -> None:
        self.host = host

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.Transport)
        self.host.transport_up(transport)

    def data_received(self, data: bytes) -> None:
        self.host.bytes_received(data)

    def connection_lost(self, exc: Exception | None) -> None:
        self.host.transport_lost()


class Host:
    """Drives one Client over one TCP (or TLS) connection at a time."""

    def __init__(self, options: HostOptions, loop: asyncio.AbstractEventLoop) -> None:
        self.options = options
        self.loop = loop
        self.client = Client(options.nick, retention=options.retention)
        self.transport: asyncio.Transport | None = None
        self.timer: asyncio.TimerHandle | None = None
        self.start = loop.time()
        self.casemapping = "rfc1459"
        self.registered_once = False
        self.finished: asyncio.Future[int] = loop.create_future()

    # --- time ---------------------------------------------------------------------------------

    def monotonic_ms(self) -> int:
        return int((self.loop.time() - self.start) * 1000)

    def tick(self) -> None:
        self.client.tick(self.monotonic_ms(), int(time.time() * 1000))

    def arm_timer(self) -> None:
        """One timer, always at the client's next deadline (or none when nothing is scheduled)."""
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        deadline = self.client.poll_timeout()
        if deadline is not None:
            # One millisecond late, so the tick it causes is never a hair before the deadline.
            self.timer = self.loop.call_at(self.start + (deadline + 1) / 1000, self.on_timer)

    def on_timer(self) -> None:
        self.timer = None
        self.tick()
        self.pump()

    # --- transport callbacks --------------------------------------------------------------------

    def connect(self) -> None:
        self.loop.create_task(self._open())

    async def _open(self) -> None:
        context = None
        if self.options.tls:
            context = ssl.create_default_context()
            if self.options.insecure:
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
        try:
            await self.loop.create_connection(lambda: _Link(self), self.options.host,
                                              self.options.port, ssl=context)
        except OSError as err:
            print(f"connect failed: {err}", file=sys.stderr, flush=True)
            self.tick()
            self.client.handle_disconnected()
            self.pump()

    def transport_up(self, transport: asyncio.Transport) -> None:
        self.transport = transport
        self.tick()
        self.client.handle_connected()
        self.pump()

    def bytes_received(self, data: bytes) -> None:
        self.client.handle_bytes(data)
        self.tick()
        self.pump()

    def transport_lost(self) -> None:
        self.transport = None
        if self.finished.done():
            return
        self.tick()
        self.client.handle_disconnected()
        self.pump()

    # --- the one place where the client's output is handled -----------------------------------

    def pump(self) -> None:
        """Writes what the client queued, handles its events in batches until none are left,
        and re-arms the timer. Handling an event may queue lines or more events."""
        while True:
            self.flush()
            events = self.client.poll_events()
            if not events:
                break
            self.on_events(events)
            for event in events:
                self.react(event)
        self.arm_timer()

    def flush(self) -> None:
        if self.transport is None:
            return  # lines wait in the client until the next transport is up
        lines = []
        while (line := self.client.poll_transmit()) is not None:
            lines.append(line)
        if lines:
            self.transport.write(b"".join(lines))

    def react(self, event: Event) -> None:
        """The few events a host must act on."""
        kind = event["type"]
        if kind == "registered":
            # After a reconnect the client rejoins the channels it holds by itself.
            if not self.registered_once:
                self.registered_once = True
                for channel in self.options.join:
                    self.client.join(channel)
        elif kind == "isupport_token" and event.get("token") == "CASEMAPPING":
            value = event.get("value")
            if isinstance(value, str):
                self.casemapping = value
        elif kind == "link_dead" and self.transport is not None:
            self.transport.abort()  # connection_lost follows and reports the loss
        elif kind == "reconnect_after" and event.get("after_ms") == 0:
            self.connect()
        elif kind == "reconnect_abandoned":
            self.finish(1)

    def on_events(self, events: Sequence[Event]) -> None:
        """Called once per drained batch; lines it queues are written right after. Prints it."""
        for event in events:
            print(json.dumps(event, ensure_ascii=False), flush=True)

    def added_messages(self, events: Sequence[Event],
                       model: Mapping[str, object] | None = None) -> list[Message]:
        """The messages this batch added, read from one model() call for the whole batch (or from
        `model`, when the caller has read it for this batch already).

        model() writes the whole model, so its cost grows with the retention: call it once per
        batch and only when the batch added something."""
        wanted: dict[str, set[str]] = {}
        for event in events:
            change = event.get("change")
            if event["type"] == "model_changed" and isinstance(change, Mapping) \
                    and change.get("type") == "message_added":
                target, key = change.get("target"), change.get("key")
                if isinstance(target, str):
                    wanted.setdefault(fold(target, self.casemapping), set()).add(json.dumps(key))
        if not wanted:
            return []
        if model is None:
            model = self.client.model()
        found: list[Message] = []
        for logs in (model["channels"], model["conversations"]):
            if not isinstance(logs, Mapping):
                continue
            for name, keys in wanted.items():
                entry = logs.get(name)
                log = entry.get("log") if isinstance(entry, Mapping) else None
                messages = log.get("messages") if isinstance(log, Mapping) else None
                if isinstance(messages, list):
                    found.extend(m for m in messages
                                 if isinstance(m, Mapping) and json.dumps(m.get("key")) in keys)
        return found

    # --- start and stop -----------------------------------------------------------------------

    def finish(self, status: int) -> None:
        if not self.finished.done():
            self.finished.set_result(status)

    async def run(self) -> int:
        self.connect()
        try:
            return await self.finished
        except asyncio.CancelledError:
            await self.say_goodbye()
            return 0

    async def say_goodbye(self) -> None:
        self.finish(0)
        if self.timer is not None:
            self.timer.cancel()
        transport = self.transport
        if transport is None or transport.is_closing():
            return
        self.client.quit("bye")
        self.flush()
        transport.close()  # writes what is buffered, then closes
        for _ in range(200):
            if self.transport is None:
                break
            await asyncio.sleep(0.01)


async def main(options: HostOptions) -> int:
    loop = asyncio.get_running_loop()
    host = Host(options, loop)
    task = loop.create_task(host.run())
    loop.add_signal_handler(signal.SIGINT, task.cancel)
    return await task


def parse_args(argv: Sequence[str]) -> HostOptions:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("nick")
    parser.add_argument("--tls", action="store_true", help="connect with TLS")
    parser.add_argument("--insecure", action="store_true", help="with --tls: do not verify the certificate")
    parser.add_argument("--join", action="append", default=[], metavar="CHANNEL",
                        help="join this channel once registered (may be repeated)")
    parser.add_argument("--retention", type=int, help="messages kept per channel or conversation")
    a = parser.parse_args(argv)
    return HostOptions(host=a.host, port=a.port, nick=a.nick, tls=a.tls, insecure=a.insecure,
                       join=list(a.join), retention=a.retention)


if __name__ == "__main__":
    sys.exit(asyncio.run(main(parse_args(sys.argv[1:]))))
