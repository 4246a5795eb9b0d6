#!/usr/bin/env python3
"""Lines per second on the shared network corpus (bench/corpus.py), each library
fed the server's bytes as a user runs it, all in the same run:

- plovik_client: handle_bytes in 16 KiB pieces, then poll_events and
  poll_transmit after each (parse, dispatch, model upkeep, events as Python
  objects); and the same with json.loads doing nothing, which splits the time
  between the module and the host's json.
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

    PYTHONPATH=build/pgo/python /usr/bin/python3 bench/peers.py [--repeat R]
        [--seed S] [--lines N | --corpus PATH] [--only NAME,...] [--turn T]

Each figure is the median of R runs (default 5), each on a fresh client. The
rows take turns: every round runs each row once, so a change in the machine's
load during the run falls on all of them alike. The ratios are of the medians;
beside each, the spread and median of the rounds' own ratios. Then each
process_data ratio is measured once more, R rounds of both libraries fed the
corpus in turns of T pieces (--turn, default 256), the work of each round
summed: a drift of the machine's speed between two whole runs moves the first
ratios but not these.
"""

import argparse
import asyncio
import logging
import os
import re
import sys
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus as network  # noqa: E402

ME = network.ME
SERVER = network.SERVER
CHUNK = 16384


def pieces(data):
    return [data[i:i + CHUNK] for i in range(0, len(data), CHUNK)]


def strip_tags(data):
    return re.sub(rb"(?m)^@[^ ]* ", b"", data)


class PlovikFeed:
    """A registered plovik_client.Client, fed pieces as a host does."""

    def __init__(self, registration, load=True):
        import json
        import plovik_client
        self.json = json
        self.real_loads = None
        if not load:
            # Where the time goes: the same path with the host's json.loads
            # standing in for nothing, so what is left is the engine, the event
            # writer and the crossing.
            self.real_loads, json.loads = json.loads, lambda text: ()
        self.client = plovik_client.Client(ME)
        self.client.handle_connected()
        self.client.handle_bytes(registration)
        self.client.poll_events()
        while self.client.poll_transmit() is not None:
            pass
        self.events = 0

    def feed(self, parts):
        """CPU seconds for handling `parts`."""
        client = self.client
        start = time.process_time()
        for part in parts:
            client.handle_bytes(part)
            self.events += len(client.poll_events())
            while client.poll_transmit() is not None:
                pass
        return time.process_time() - start

    def close(self):
        if self.real_loads is not None:
            self.json.loads = self.real_loads
            self.real_loads = None


def run_plovik(registration, parts, load=True):
    run = PlovikFeed(registration, load)
    try:
        return run.feed(parts), run.events
    finally:
        run.close()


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


class IrcFeed:
    """A registered python3-irc connection with the pieces queued on its socket."""

    def __init__(self, registration, parts, bot=False):
        feed = FeedSocket()
        self.connection, reactor = irc_connection(feed, bot)
        self.counted = 0

        def count(_connection, _event):
            self.counted += 1

        # What a small bot listens to.
        for kind in ("pubmsg", "privmsg", "pubnotice", "action", "join", "part", "quit", "nick", "mode"):
            reactor.add_global_handler(kind, count)
        feed.feed([registration])
        self.connection.process_data()
        feed.feed(parts)

    def feed(self, count):
        """CPU seconds for reading the next `count` pieces."""
        process = self.connection.process_data
        start = time.process_time()
        for _ in range(count):
            process()
        return time.process_time() - start


def run_irc(registration, parts, bot=False):
    run = IrcFeed(registration, parts, bot)
    return run.feed(len(parts)), run.counted


def run_in_turns(registration, parts, irc_parts, turn):
    """Both fed the corpus in turns, `turn` of plovik_client's pieces at a
    time and as large a share of python3-irc's (its pieces differ when the
    tags are removed); who goes first alternates from one turn to the next.
    Gives python3-irc's CPU seconds over plovik_client's."""
    ours = PlovikFeed(registration)
    theirs = IrcFeed(registration, irc_parts)
    try:
        turns = -(-len(parts) // turn)
        mine = their = 0.0
        given = 0
        for k in range(turns):
            own = parts[k * turn:(k + 1) * turn]
            upto = round((k + 1) * len(irc_parts) / turns)
            if k % 2 == 0:
                mine += ours.feed(own)
                their += theirs.feed(upto - given)
            else:
                their += theirs.feed(upto - given)
                mine += ours.feed(own)
            given = upto
        return their / mine
    finally:
        ours.close()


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


def median(results):
    ordered = sorted(results, key=lambda r: r[0])
    return ordered[len(ordered) // 2]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs per row; the median is reported")
    parser.add_argument("--seed", type=int, default=network.DEFAULT_SEED, help="seed of the generated corpus")
    parser.add_argument("--lines", type=int, default=network.DEFAULT_LINES, help="lines of the generated corpus")
    parser.add_argument("--corpus", help="corpus file (default: written by bench/corpus.py on first use)")
    parser.add_argument("--only", help="comma-separated names of the rows to run")
    parser.add_argument("--turn", type=int, default=256,
                        help="pieces per turn when plovik_client and python3-irc's process_data are fed "
                             "the corpus in turns (0: not run)")
    args = parser.parse_args(argv)
    registration, body, lines = network.load(args.corpus, args.lines, args.seed)
    parts = pieces(body)
    bare = strip_tags(body)
    bare_parts = pieces(bare)
    print(f"corpus: {lines} lines, {len(body):,} bytes ({len(bare):,} without tags), "
          f"{len(parts)} pieces of {CHUNK} bytes; median of {args.repeat}")
    logging.disable(logging.ERROR)
    # pydle leaves some of its own coroutines unawaited; the warnings are its.
    warnings.simplefilter("ignore", RuntimeWarning)

    rows = [
        ("plovik_client full path", "events", lambda: run_plovik(registration, parts)),
        ("plovik_client without json.loads", "events", lambda: run_plovik(registration, parts, False)),
        ("python3-irc process_data, same bytes (tags misread)", "handled", lambda: run_irc(registration, parts)),
        ("python3-irc process_data, tags removed", "handled", lambda: run_irc(registration, bare_parts)),
        ("python3-irc SingleServerIRCBot (state), tags removed", "handled",
         lambda: run_irc(registration, bare_parts, True)),
        ("python3-pydle Client (state)", "members held", lambda: run_pydle(registration, parts)),
    ]
    only = set(args.only.split(",")) if args.only else None
    rows = [row for row in rows if not only or any(o in row[0] for o in only)]
    results = {name: [] for name, _, _ in rows}
    for _ in range(args.repeat):
        for name, _, fn in rows:
            if results[name] is None:
                continue
            try:
                results[name].append(fn())
            except ImportError as err:
                print(f"{name}: skipped ({err})")
                results[name] = None
    rates = {}
    for name, what, _ in rows:
        if not results[name]:
            continue
        seconds, count = median(results[name])
        rates[name] = lines / seconds
        print(f"{name:55} {rates[name]:>10,.0f} lines/s  ({seconds:.3f} s, {count} {what})")
    ours = rates.pop("plovik_client full path", None)
    bare_rate = rates.pop("plovik_client without json.loads", None)
    if ours and bare_rate:
        print(f"per line: {1e6 / bare_rate:.2f} us engine, event writer and crossing; "
              f"{1e6 / ours - 1e6 / bare_rate:.2f} us json.loads")
    if ours:
        mine = results["plovik_client full path"]
        for name, rate in rates.items():
            # The rounds' own ratios as well: each pairs two runs taken one
            # right after the other, so a change in the machine's speed
            # between rounds moves the spread, not the pairing.
            paired = sorted(theirs[0] / own[0] for own, theirs in zip(mine, results[name]))
            print(f"plovik_client / {name}: {ours / rate:.2f}x "
                  f"(rounds {paired[0]:.2f} to {paired[-1]:.2f}x, median {paired[len(paired) // 2]:.2f}x)")
        ratios_in_turns(args, registration, parts, bare_parts, [name for name in rates if "process_data" in name])
        print("targets: at least 3x python3-irc's process_data, at least 5x every stateful path")


def ratios_in_turns(args, registration, parts, bare_parts, names):
    """The process_data ratios again, each round feeding both libraries the
    corpus in turns: the machine's speed, which drifts over seconds, then
    falls on both alike, which a pair of whole runs taken one after the other
    does not ensure. Turns much shorter than the default let each library's
    memory evict the other's, which the ratio then measures instead."""
    if args.turn <= 0:
        return
    for name in names:
        feed = bare_parts if "tags removed" in name else parts
        ratios = sorted(run_in_turns(registration, parts, feed, args.turn) for _ in range(args.repeat))
        print(f"plovik_client / {name}, fed in turns of {args.turn} pieces: "
              f"{ratios[len(ratios) // 2]:.2f}x (rounds {ratios[0]:.2f} to {ratios[-1]:.2f}x)")


if __name__ == "__main__":
    main(sys.argv[1:])
