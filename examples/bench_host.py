#!/usr/bin/env python3
"""What the host loop of examples/host.py costs under load, on the loopback network.

One measured host (the Host class of host.py, reading the model once per batch of
events) joins a channel and opens it to outside messages; N sender clients in a
separate process send PRIVMSG to it at a fixed total rate. The figure is the
measured host's process CPU time (user + system) per message it received, over the
whole sending phase; the daemons' and the senders' CPU are not counted.

    PYTHONPATH=build/release/python python3 examples/bench_host.py [--rates 500 5000]
"""

from __future__ import annotations

import argparse
import asyncio
import multiprocessing
import multiprocessing.connection
import os
import pathlib
import selectors
import shutil
import socket
import sys
import tempfile
import time
from collections.abc import Sequence

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import host  # noqa: E402
import ircnet  # noqa: E402

CHANNEL = "#bench"


# --- the senders (a process of their own) --------------------------------------------------------

def _register(port: int, nick: str) -> socket.socket:
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(f"NICK {nick}\r\nUSER {nick} 0 * :{nick}\r\n".encode())
    buffer = b""
    while True:
        data = s.recv(65536)
        if not data:
            raise RuntimeError(f"{nick}: server closed the connection during registration")
        buffer += data
        for line in buffer.split(b"\r\n"):
            words = line.split(b" ")
            if words[0] == b"PING":
                s.sendall(b"PONG " + b" ".join(words[1:]) + b"\r\n")
            elif len(words) > 1 and words[1] == b"001":
                s.setblocking(False)
                return s
        buffer = buffer[buffer.rfind(b"\r\n") + 2:] if b"\r\n" in buffer else buffer


def _senders(port: int, count: int, rate: float, seconds: float,
             conn: multiprocessing.connection.Connection) -> None:
    socks = [_register(port, f"snd{int(rate)}x{i}") for i in range(count)]
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    conn.send("ready")
    conn.recv()  # go
    sent, step, owed, turn = 0, 0.01, 0.0, 0
    start = time.monotonic()
    next_at = start
    while time.monotonic() - start < seconds:
        owed += rate * step
        while owed >= 1:
            s = socks[turn % count]
            turn += 1
            s.sendall(f"PRIVMSG {CHANNEL} :load message {sent} from a sender of the bench\r\n".encode())
            sent += 1
            owed -= 1
        # Read what the server sends the senders (PINGs, notices) so their buffers never fill.
        for key, _ in sel.select(0):
            sock = key.fileobj
            assert isinstance(sock, socket.socket)
            try:
                data = sock.recv(65536)
            except BlockingIOError:
                continue
            if b"PING" in data:
                for line in data.split(b"\r\n"):
                    if line.startswith(b"PING"):
                        sock.sendall(b"PONG" + line[4:] + b"\r\n")
        next_at += step
        time.sleep(max(0.0, next_at - time.monotonic()))
    conn.send(sent)
    conn.recv()  # done: the host has counted
    for s in socks:
        s.close()


# --- the measured host ---------------------------------------------------------------------------

class MeasuredHost(host.Host):
    def __init__(self, options: host.HostOptions, loop: asyncio.AbstractEventLoop) -> None:
        super().__init__(options, loop)
        self.messages = 0
        self.batches = 0
        self.ready = asyncio.Event()

    def on_events(self, events: Sequence[host.Event]) -> None:
        for event in events:
            change = event.get("change")
            if event["type"] == "model_changed" and isinstance(change, dict):
                if change.get("type") == "channel_joined":
                    # Open the channel to senders that are not in it: the server then sends each
                    # message to the host alone instead of to every sender too.
                    self.client.send_raw_line(f"MODE {CHANNEL} -n")
                elif change.get("type") == "channel_modes_changed":
                    self.ready.set()
        # What a host does with messages: one model read per batch that added some.
        added = sum(1 for e in events if e["type"] == "model_changed"
                    and isinstance(c := e.get("change"), dict) and c.get("type") == "message_added")
        if added:
            self.added_messages(events)
            self.messages += added
            self.batches += 1


async def measure(port: int, rate: float, args: argparse.Namespace) -> dict[str, float]:
    loop = asyncio.get_running_loop()
    ours, theirs = multiprocessing.Pipe()
    senders = multiprocessing.get_context("fork").Process(
        target=_senders, args=(port, args.senders, rate, args.seconds, theirs), daemon=True)
    senders.start()
    h = MeasuredHost(host.HostOptions(host="127.0.0.1", port=port, nick=f"measured{int(rate)}", join=[CHANNEL],
                                      retention=args.retention), loop)
    task = loop.create_task(h.run())
    try:
        await asyncio.wait_for(h.ready.wait(), 30)
        if await loop.run_in_executor(None, ours.recv) != "ready":
            raise RuntimeError("senders did not start")
        cpu0, wall0, received0, batches0 = time.process_time(), time.monotonic(), h.messages, h.batches
        ours.send("go")
        sent: int = await loop.run_in_executor(None, ours.recv)
        # Wait for the tail of what was sent, then stop counting.
        last, idle_since = h.messages, time.monotonic()
        while h.messages - received0 < sent and time.monotonic() - idle_since < 5:
            await asyncio.sleep(0.05)
            if h.messages != last:
                last, idle_since = h.messages, time.monotonic()
        cpu, wall = time.process_time() - cpu0, time.monotonic() - wall0
        got, batches = h.messages - received0, h.batches - batches0
        ours.send("done")
    finally:
        task.cancel()
        await asyncio.gather(task, return_exceptions=True)
        senders.join(10)
    return {"rate": rate, "sent": sent, "received": got, "batches": batches, "cpu_s": cpu,
            "wall_s": wall, "us_per_msg": cpu / max(got, 1) * 1e6}


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--rates", type=float, nargs="+", default=[500, 5000], help="messages per second")
    parser.add_argument("--seconds", type=float, default=20, help="sending time per rate")
    parser.add_argument("--senders", type=int, default=50, help="sender clients")
    parser.add_argument("--retention", type=int, default=100, help="the measured host's retention")
    args = parser.parse_args(argv)
    if not ircnet.installed():
        print("bench_host: inspircd and anope are not installed", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="plovik-bench-")
    try:
        with ircnet.Network(folder) as net:
            print(f"{args.senders} senders, {args.seconds:.0f}s per rate, retention {args.retention}, "
                  f"pid {os.getpid()}")
            print(f"{'msgs/s':>8} {'sent':>8} {'received':>9} {'batches':>8} {'CPU s':>7} "
                  f"{'CPU us/msg':>11}")
            for rate in args.rates:
                r = asyncio.run(measure(net.port, rate, args))
                print(f"{r['rate']:>8.0f} {r['sent']:>8.0f} {r['received']:>9.0f} {r['batches']:>8.0f} "
                      f"{r['cpu_s']:>7.2f} {r['us_per_msg']:>11.1f}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
