#!/usr/bin/env python3
"""Two hosts from examples/host.py meet in a channel, talk, and quit.

Without --server it first starts a small IRC network on loopback (inspircd with
anope services, see ircnet.py) in a temporary folder and stops it at the end.
Every event of both clients is printed as it arrives, one JSON line each, after
the nick of the client that reported it.

    python3 examples/quickstart.py
    python3 examples/quickstart.py --server irc.example.net:6697 --tls
"""

import argparse
import asyncio
import json
import os
import pathlib
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import host  # noqa: E402
import ircnet  # noqa: E402


class TalkingHost(host.Host):
    """A host that says its line once its peer is in the channel, and answers what it hears."""

    def __init__(self, args, peer_nick, opening=None, reply=None):
        super().__init__(args)
        self.channel = args.join[0]
        self.peer_nick = peer_nick
        self.opening = opening      # said once both are in the channel
        self.reply = reply          # said once, after the peer's first message
        self.heard = asyncio.Event()

    def on_event(self, event):
        print(f"{self.args.nick:>12} {json.dumps(event, ensure_ascii=False)}", flush=True)
        if event["type"] != "model_changed":
            return
        channel = self.client.model()["channels"].get(self.channel.lower())
        if channel is None:
            return
        if self.opening and self.peer_nick.lower() in channel["members"]:
            self.client.command({"type": "set_typing", "target": self.channel, "state": "active"})
            self.client.command({"type": "send_message", "target": self.channel, "text": self.opening})
            self.opening = None
        change = event["change"]
        if change["type"] != "message_added":
            return
        added = [m for m in channel["log"]["messages"] if m["key"] == change["key"]]
        if not added:
            return
        said = added[0]
        print(f"{self.args.nick:>12} -- {self.channel} <{said['sender']}> {said['text']}", flush=True)
        if not self.heard.is_set():
            if said["sender"].lower() == self.peer_nick.lower():
                self.heard.set()
                if self.reply:
                    self.client.command({"type": "send_message", "target": self.channel,
                                         "text": self.reply})


def host_args(server, port, nick, channel, tls, insecure):
    return argparse.Namespace(host=server, port=port, nick=nick, tls=tls, insecure=insecure,
                              join=[channel])


async def converse(server, port, args):
    suffix = "" if args.server is None else os.urandom(2).hex()
    alice_nick, bob_nick = "alice" + suffix, "bob" + suffix
    alice = TalkingHost(host_args(server, port, alice_nick, args.channel, args.tls, args.insecure),
                        bob_nick, opening=f"hello {bob_nick}, this is {alice_nick}")
    bob = TalkingHost(host_args(server, port, bob_nick, args.channel, args.tls, args.insecure),
                      alice_nick, reply=f"hi {alice_nick}, {bob_nick} here. bye!")
    tasks = [asyncio.create_task(h.run()) for h in (alice, bob)]
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGINT, stop.set)
    both_heard = asyncio.ensure_future(asyncio.gather(alice.heard.wait(), bob.heard.wait()))
    stopped = asyncio.ensure_future(stop.wait())
    done, _ = await asyncio.wait([both_heard, stopped, *tasks], timeout=args.timeout,
                                 return_when=asyncio.FIRST_COMPLETED)
    talked = both_heard in done
    for pending in (both_heard, stopped):
        pending.cancel()
    # Cancelling a host makes it send QUIT and close its connection.
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    if talked:
        print(f"quickstart: {alice_nick} and {bob_nick} talked in {args.channel} and quit", flush=True)
        return 0
    why = "interrupted" if stop.is_set() else f"no conversation within {args.timeout:.0f}s"
    print(f"quickstart: {why}", file=sys.stderr, flush=True)
    return 1


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", metavar="HOST:PORT",
                        help="talk on this network instead of a loopback one")
    parser.add_argument("--tls", action="store_true", help="with --server: connect with TLS")
    parser.add_argument("--insecure", action="store_true",
                        help="with --tls: do not verify the certificate")
    parser.add_argument("--channel", help="the channel to meet in (default: #quickstart on "
                        "loopback, a random #plovik-… channel elsewhere)")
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
              "or apt-get install -y inspircd anope, or give --server HOST:PORT", file=sys.stderr)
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
