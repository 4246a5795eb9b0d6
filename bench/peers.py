#!/usr/bin/env python3
"""Lines per second on one deterministic corpus of server lines: the full work of
plovik_client (handle_bytes, then poll_events and poll_transmit: parse, dispatch,
model upkeep and events as Python objects) against the line parsers alone of
two pure-Python IRC libraries (Debian's python3-irc and python3-pydle).

    apt-get install -y python3-irc python3-pydle
    PYTHONPATH=build/release/python /usr/bin/python3 bench/peers.py [--lines N] [--repeat R]

Each figure is the best of R runs. Run it on an idle machine.
"""

import argparse
import random
import re
import sys
import time

import plovik_client

ME = "me"
CHUNK = 16384


def make_corpus(count, seed=1):
    """Server lines as bytes, each ending CR LF: what a busy connection sees."""
    rng = random.Random(seed)
    channels = [f"#chan{i}" for i in range(20)]
    nicks = [f"user{i}" for i in range(400)]
    words = "the quick brown fox jumps over lazy dog hello world plovik irc message test".split()
    lines = [f":{ME}!u@host JOIN {c}" for c in channels]
    t = 1_700_000_000_000
    msgid = 0
    while len(lines) < count:
        r = rng.random()
        nick = rng.choice(nicks)
        chan = rng.choice(channels)
        if r < 0.55:
            msgid += 1
            t += rng.randrange(1, 2000)
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t // 1000)) + f".{t % 1000:03d}Z"
            text = " ".join(rng.choice(words) for _ in range(rng.randrange(3, 15)))
            lines.append(f"@time={stamp};msgid=m{msgid};account={nick} :{nick}!~{nick}@host.example "
                         f"PRIVMSG {chan} :{text}")
        elif r < 0.62:
            lines.append(f":{nick}!~{nick}@host.example JOIN {chan}")
        elif r < 0.68:
            lines.append(f":{nick}!~{nick}@host.example PART {chan} :bye")
        elif r < 0.71:
            lines.append(f":{nick}!~{nick}@host.example QUIT :Quit: leaving")
        elif r < 0.74:
            lines.append(f":{nick}!~{nick}@host.example NICK {nick}_")
            lines.append(f":{nick}_!~{nick}@host.example NICK {nick}")
        elif r < 0.86:
            names = " ".join(rng.choice(("", "@", "+")) + rng.choice(nicks) for _ in range(30))
            lines.append(f":irc.example.net 353 {ME} = {chan} :{names}")
        elif r < 0.98:
            lines.append(f":irc.example.net 352 {ME} {chan} ~{nick} host.example irc.example.net {nick} "
                         f"H :0 Real Name {nick}")
        else:
            lines.append(f"PING :irc.example.net")
    return [line.encode() + b"\r\n" for line in lines[:count]]


def chunks(corpus):
    data = b"".join(corpus)
    return [data[i:i + CHUNK] for i in range(0, len(data), CHUNK)]


def run_plovik(corpus):
    parts = chunks(corpus)
    client = plovik_client.Client(ME)
    client.handle_connected()
    client.handle_bytes(f":irc.example.net 001 {ME} :Welcome\r\n".encode())
    client.poll_events()
    while client.poll_transmit() is not None:
        pass
    events = 0
    start = time.perf_counter()
    for part in parts:
        client.handle_bytes(part)
        events += len(client.poll_events())
        while client.poll_transmit() is not None:
            pass
    return time.perf_counter() - start, events


# python3-irc has no parser of its own to call: these are the parsing steps of
# its ServerConnection._process_line (decoding, the line regex, the argument split).
def parse_irc(line, _regexp=None):
    import irc.client
    regexp = irc.client._rfc_1459_command_regexp
    text = line.decode("utf-8", "replace").rstrip("\r\n")
    m = regexp.match(text)
    prefix = m.group("prefix")
    command = m.group("command").lower() if m.group("command") else None
    arguments = None
    if m.group("argument"):
        a = m.group("argument").split(" :", 1)
        arguments = a[0].split()
        if len(a) == 2:
            arguments.append(a[1])
    return prefix, command, arguments


def run_irc(corpus):
    parse = parse_irc
    start = time.perf_counter()
    for line in corpus:
        parse(line)
    return time.perf_counter() - start, None


def run_pydle(corpus):
    from pydle.features.ircv3.tags import TaggedMessage
    parse = TaggedMessage.parse
    start = time.perf_counter()
    for line in corpus:
        parse(line)
    return time.perf_counter() - start, None


def best(fn, corpus, repeat):
    results = [fn(corpus) for _ in range(repeat)]
    return min(results, key=lambda r: r[0])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=200000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args(argv)
    corpus = make_corpus(args.lines)
    print(f"corpus: {len(corpus)} lines, {sum(map(len, corpus))} bytes")
    rates = {}
    for name, fn in (("plovik_client full work", run_plovik), ("python3-irc parse only", run_irc),
                     ("python3-pydle parse only", run_pydle)):
        try:
            seconds, events = best(fn, corpus, args.repeat)
        except ImportError as err:
            print(f"{name}: skipped ({err})")
            continue
        rates[name] = len(corpus) / seconds
        extra = f", {events} events" if events is not None else ""
        print(f"{name}: {rates[name]:,.0f} lines/s ({seconds:.3f} s{extra})")
    ours = rates.get("plovik_client full work")
    peers = [v for k, v in rates.items() if k != "plovik_client full work"]
    if ours and peers:
        for k, v in rates.items():
            if k != "plovik_client full work":
                print(f"ratio against {k}: {ours / v:.2f}x")
        print(f"ratio against the faster parser: {ours / max(peers):.2f}x (target: at least 3x)")


if __name__ == "__main__":
    main(sys.argv[1:])
