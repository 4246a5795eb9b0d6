#!/usr/bin/env python3
"""Lines per second on the shared network corpus (bench/corpus.py), each library
fed the server's bytes as a user runs it, all in the same run:

- plovik_client: handle_bytes in 16 KiB pieces, then poll_events and
  poll_transmit after each (parse, dispatch, model upkeep, events as Python
  objects).
- python3-irc: ServerConnection.process_data of a real irc.client reactor's
  connection, reading the same pieces from a stand-in for its socket: its line
  buffer, decoding, parsing, event dispatch and handlers. It reads no tags, so it
  is fed the same bytes once as they are (the tags are misread as the command)
  and once with the tags removed, as a server sends them to a client that did
  not ask for them; the second is its usual work.
- python3-irc's SingleServerIRCBot: the same feed with its channel and member
  tracking (its stateful path), on the untagged bytes.
- python3-pydle: a pydle.Client's on_data with the same pieces, on an asyncio
  loop that runs the message tasks it creates after each piece: buffering,
  tag parsing, dispatch and its channel and user state, without network I/O.

Every client registers first (001 and 005, untimed). Logging is turned off
below CRITICAL so that no library pays for writing warnings about lines it does
not know.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/peers.py [--repeat R] [--corpus PATH]

Each figure is the best of R runs, taken on a fresh client each time. The
machine's load shows in the figures; the ratios, measured in one run, hold up
better.
"""

import argparse
import asyncio
import logging
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus as network  # noqa: E402

ME = network.ME
SERVER = network.SERVER
CHUNK = 16384


def pieces(data):
    return [data[i:i + CHUNK] for i in range(0, len(data), CHUNK)]


def strip_tags(data):
    return re.sub(rb"(?m)^@[^ ]* ", b"", data)


def run_plovik(registration, parts):
    import plovik_client
    client = plovik_client.Client(ME)
    client.handle_connected()
    client.handle_bytes(registration)
    client.poll_events()
    while client.poll_transmit() is not None:
        pass
    events = 0
    start = time.process_time()
    for part in parts:
        client.handle_bytes(part)
        events += len(client.poll_events())
        while client.poll_transmit() is not None:
            pass
    return time.process_time() - start, events


class FeedSocket:
    """What python3-irc reads from: one queued piece per recv, writes dropped."""

    def __init__(self):
        self.queue = []

    def recv(self, _size):
        return self.queue.pop()

    def send(self, data):
        return len(data)

    def feed(self, parts):
        self.queue = list(reversed(parts))


def irc_connection(feed, bot):
    import irc.bot
    import irc.client
    factory = lambda _address: feed  # noqa: E731
    if bot:
        client = irc.bot.SingleServerIRCBot([(SERVER, 6667)], ME, "Kite", connect_factory=factory)
        client._connect()
        return client.connection, client.reactor if hasattr(client, "reactor") else client.ircobj
    reactor = getattr(irc.client, "Reactor", None) or irc.client.IRC()
    if isinstance(reactor, type):
        reactor = reactor()
    connection = reactor.server()
    connection.connect(SERVER, 6667, ME, ircname="Kite", connect_factory=factory)
    return connection, reactor


def run_irc(registration, parts, bot=False):
    feed = FeedSocket()
    connection, reactor = irc_connection(feed, bot)
    counted = [0]

    def count(_connection, _event):
        counted[0] += 1

    # What a small bot listens to.
    for kind in ("pubmsg", "privmsg", "pubnotice", "action", "join", "part", "quit", "nick", "mode"):
        reactor.add_global_handler(kind, count)
    feed.feed([registration])
    connection.process_data()
    feed.feed(parts)
    process = connection.process_data
    start = time.process_time()
    for _ in range(len(parts)):
        process()
    return time.process_time() - start, counted[0]


class PydleLink:
    """Stands in for pydle's connection: connected, writes dropped."""
    connected = True
    hostname = SERVER
    port = 6667
    tls = False

    async def send(self, data):
        pass

    async def disconnect(self):
        pass

    def stop(self):
        pass


def run_pydle(registration, parts):
    import pydle
    loop = asyncio.new_event_loop()
    try:
        client = pydle.Client(ME, realname="Kite", eventloop=loop)
        client.connection = PydleLink()
        client.encoding = "utf-8"

        async def settle():
            # on_data schedules one task per message; let them all finish.
            current = asyncio.current_task()
            while True:
                pending = [t for t in asyncio.all_tasks() if t is not current]
                if not pending:
                    return
                await asyncio.gather(*pending)

        async def drive():
            await client.on_data(registration)
            await settle()
            start = time.process_time()
            for part in parts:
                await client.on_data(part)
                await asyncio.sleep(0)
            await settle()
            return time.process_time() - start, sum(len(c["users"]) for c in client.channels.values())

        return loop.run_until_complete(drive())
    finally:
        loop.close()


def best(fn, repeat, *args):
    return min((fn(*args) for _ in range(repeat)), key=lambda r: r[0])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per peer; the best is reported")
    parser.add_argument("--corpus", help="corpus file (default: written by bench/corpus.py on first use)")
    parser.add_argument("--only", help="comma-separated names of the rows to run")
    args = parser.parse_args(argv)
    registration, body, lines = network.load(args.corpus)
    parts = pieces(body)
    bare = strip_tags(body)
    bare_parts = pieces(bare)
    print(f"corpus: {lines} lines, {len(body):,} bytes ({len(bare):,} without tags), "
          f"{len(parts)} pieces of {CHUNK} bytes; best of {args.repeat}")
    logging.disable(logging.ERROR)

    rows = [
        ("plovik_client full path", "events", lambda: best(run_plovik, args.repeat, registration, parts)),
        ("python3-irc process_data, same bytes (tags misread)", "handled",
         lambda: best(run_irc, args.repeat, registration, parts)),
        ("python3-irc process_data, tags removed", "handled",
         lambda: best(run_irc, args.repeat, registration, bare_parts)),
        ("python3-irc SingleServerIRCBot (state), tags removed", "handled",
         lambda: best(run_irc, args.repeat, registration, bare_parts, True)),
        ("python3-pydle Client (state)", "members held", lambda: best(run_pydle, args.repeat, registration, parts)),
    ]
    only = set(args.only.split(",")) if args.only else None
    rates = {}
    for name, what, fn in rows:
        if only and not any(o in name for o in only):
            continue
        try:
            seconds, count = fn()
        except ImportError as err:
            print(f"{name}: skipped ({err})")
            continue
        rates[name] = lines / seconds
        print(f"{name:55} {rates[name]:>10,.0f} lines/s  ({seconds:.3f} s, {count} {what})")
    ours = rates.pop("plovik_client full path", None)
    if ours:
        for name, rate in rates.items():
            print(f"plovik_client / {name}: {ours / rate:.2f}x")
        print("targets: at least 3x python3-irc's process_data, at least 5x every stateful path")


if __name__ == "__main__":
    main(sys.argv[1:])
