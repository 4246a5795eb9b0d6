#!/usr/bin/env python3
"""Two hosts from examples/host.py meet in a channel, talk, and quit.

Without --server it first starts a small IRC network on loopback (inspircd with
anope services, see ircnet.py) in a temporary folder and stops it at the end.
It prints the conversation as alice sees it: who joined and left, and what was
said (each message's text read from the model, once per batch of events). With
--verbose it prints every event of both clients instead, one JSON line each,
after the nick of the client that reported it.

    python3 examples/quickstart.py [--verbose]
    python3 examples/quickstart.py --server irc.example.net:6697 --tls
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import pathlib
import shutil
import signal
import sys
import tempfile
from collections.abc import Mapping, Sequence

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import host  # noqa: E402
import ircnet  # noqa: E402

# Messages a quick start needs to keep: a few. The model each batch reads stays small.
RETENTION = 50


class TalkingHost(host.Host):
    """A host that says its line once its peer is in the channel, and answers what it hears."""

    def __init__(self, options: host.HostOptions, loop: asyncio.AbstractEventLoop, peer_nick: str,
                 verbose: bool, narrator: bool, opening: str | None = None,
                 reply: str | None = None) -> None:
        super().__init__(options, loop)
        self.channel = options.join[0]
        self.peer_nick = peer_nick
        self.verbose = verbose
        self.narrator = narrator    # prints the conversation as it sees it
        self.opening = opening      # said once both are in the channel
        self.reply = reply          # said once, after the peer's first message
        self.heard = asyncio.Event()
        self.members: set[str] = set()

    def say(self, text: str) -> None:
        if not self.verbose:
            print(text, flush=True)

    def on_events(self, events: Sequence[host.Event]) -> None:
        if self.verbose:
            for event in events:
                print(f"{self.options.nick:>8} {json.dumps(event, ensure_ascii=False)}", flush=True)
        changes = [c for e in events if e["type"] == "model_changed"
                   and isinstance(c := e.get("change"), Mapping)]
        for e in events:
            if e["type"] == "registered":
                self.say(f"[{self.options.nick}] registered as {e.get('nick')}")
        for c in changes:
            if c.get("type") == "channel_joined":
                self.say(f"[{self.options.nick}] joined {c.get('channel')}")
        if not any(c.get("type") in ("message_added", "channel_members_changed") for c in changes):
            return
        # One model read for the whole batch, whatever it holds.
        model = self.client.model()
        self.follow_members(model)
        for said in self.added_messages(events, model):
            sender, text = str(said.get("sender")), said.get("text")
            if self.narrator:
                self.say(f"{self.channel} <{sender}> {text}")
            if sender.lower() == self.peer_nick.lower() and not self.heard.is_set():
                self.heard.set()
                if self.reply:
                    self.client.send_message(self.channel, self.reply)

    def follow_members(self, model: Mapping[str, object]) -> None:
        channels = model["channels"]
        channel = channels.get(host.fold(self.channel, self.casemapping)) \
            if isinstance(channels, Mapping) else None
        members = channel.get("members") if isinstance(channel, Mapping) else None
        now = set(members) if isinstance(members, Mapping) else set()
        me = host.fold(self.options.nick, self.casemapping)
        if self.narrator:
            for nick in sorted(now - self.members - {me}):
                self.say(f"{self.channel}: {nick} joined")
            for nick in sorted(self.members - now - {me}):
                self.say(f"{self.channel}: {nick} left")
        self.members = now
        if self.opening and host.fold(self.peer_nick, self.casemapping) in now:
            self.client.set_typing(self.channel, "active")
            self.client.send_message(self.channel, self.opening)
            self.opening = None


async def converse(server: str, port: int, args: argparse.Namespace) -> int:
    loop = asyncio.get_running_loop()
    suffix = "" if args.server is None else os.urandom(2).hex()
    alice_nick, bob_nick = "alice" + suffix, "bob" + suffix

    def options(nick: str) -> host.HostOptions:
        return host.HostOptions(host=server, port=port, nick=nick, tls=args.tls, insecure=args.insecure,
                                join=[args.channel], retention=RETENTION)

    alice = TalkingHost(options(alice_nick), loop, bob_nick, args.verbose, narrator=True,
                        opening=f"hello {bob_nick}, this is {alice_nick}")
    bob = TalkingHost(options(bob_nick), loop, alice_nick, args.verbose, narrator=False,
                      reply=f"hi {alice_nick}, {bob_nick} here. bye!")
    tasks = [loop.create_task(h.run()) for h in (alice, bob)]
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGINT, stop.set)
    async def both_hear() -> None:
        await alice.heard.wait()
        await bob.heard.wait()

    both_heard = loop.create_task(both_hear())
    stopped = loop.create_task(stop.wait())
    done, _ = await asyncio.wait([both_heard, stopped, *tasks], timeout=args.timeout,
                                 return_when=asyncio.FIRST_COMPLETED)
    talked = both_heard in done
    for pending in (both_heard, stopped):
        pending.cancel()
    # Cancelling a host makes it send QUIT and close its connection: bob first, so alice sees him go.
    tasks[1].cancel()
    await asyncio.gather(tasks[1], return_exceptions=True)
    if talked:
        for _ in range(100):
            if host.fold(bob_nick, alice.casemapping) not in alice.members:
                break
            await asyncio.sleep(0.05)
    tasks[0].cancel()
    await asyncio.gather(tasks[0], return_exceptions=True)
    if talked:
        print(f"quickstart: {alice_nick} and {bob_nick} talked in {args.channel} and quit", flush=True)
        return 0
    why = "interrupted" if stop.is_set() else f"no conversation within {args.timeout:.0f}s"
    print(f"quickstart: {why}", file=sys.stderr, flush=True)
    return 1


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--server", metavar="HOST:PORT",
                        help="talk on this network instead of a loopback one")
    parser.add_argument("--tls", action="store_true", help="with --server: connect with TLS")
    parser.add_argument("--insecure", action="store_true",
                        help="with --tls: do not verify the certificate")
    parser.add_argument("--channel", help="the channel to meet in (default: #quickstart on "
                        "loopback, a random #plovik-… channel elsewhere)")
    parser.add_argument("--verbose", action="store_true", help="print every event of both clients")
    parser.add_argument("--timeout", type=float, default=60, help="give up after this many seconds")
    args = parser.parse_args(argv)

    if args.server is not None:
        server, _, port = args.server.rpartition(":")
        if not server or not port.isdigit():
            parser.error("--server wants HOST:PORT")
        args.channel = args.channel or "#plovik-" + os.urandom(3).hex()
        return asyncio.run(converse(server, int(port), args))

    if args.tls:
        parser.error("--tls needs --server: the loopback network speaks plain TCP")
    if not ircnet.installed():
        print("quickstart: inspircd and anope are not installed; run scripts/quickstart.sh, "
              "or apt-get install -y --no-install-recommends inspircd anope, "
              "or give --server HOST:PORT", file=sys.stderr)
        return 2
    args.channel = args.channel or "#quickstart"
    folder = tempfile.mkdtemp(prefix="plovik-quickstart-")
    try:
        print("quickstart: starting inspircd and anope on 127.0.0.1 ...", flush=True)
        with ircnet.Network(folder) as net:
            print(f"quickstart: network up on 127.0.0.1:{net.port}", flush=True)
            status = asyncio.run(converse("127.0.0.1", net.port, args))
            print("quickstart: stopping the network", flush=True)
        return status
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
