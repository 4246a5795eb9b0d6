#!/usr/bin/env python3
"""A small, complete asyncio host for plovik_client.

It drives one Client over a real TCP connection (TLS with --tls): it writes every
line the client wants sent, feeds it every byte read, sleeps exactly until the
client's next deadline (poll_timeout), prints every event as one JSON line, and
reconnects when the client says so. Ctrl-C sends QUIT and exits cleanly.

    python3 examples/host.py irc.example.net 6667 mynick --join '#plovik'
    python3 examples/host.py irc.example.net 6697 mynick --tls
"""

import argparse
import asyncio
import json
import signal
import ssl
import sys
import time

from plovik_client import Client


class Clock:
    """Both clocks the client needs, in milliseconds; the monotonic one counts from start."""

    def __init__(self):
        self.start = time.monotonic()

    def monotonic_ms(self):
        return int((time.monotonic() - self.start) * 1000)

    def now(self):
        return self.monotonic_ms(), int(time.time() * 1000)


class Host:
    def __init__(self, args):
        self.args = args
        self.client = Client(args.nick)
        self.clock = Clock()
        self.writer = None

    async def flush(self):
        while (line := self.client.poll_transmit()) is not None:
            self.writer.write(line)
        await self.writer.drain()

    def handle_events(self):
        """Prints every event and reacts to the few a host must act on. Gives the reconnect verdicts."""
        link_dead = reconnect_now = abandoned = False
        for event in self.client.poll_events():
            self.on_event(event)
            kind = event["type"]
            if kind == "registered":
                for channel in self.args.join:
                    self.client.command({"type": "join", "channel": channel})
            elif kind == "link_dead":
                link_dead = True
            elif kind == "reconnect_after" and event["after_ms"] == 0:
                reconnect_now = True
            elif kind == "reconnect_abandoned":
                abandoned = True
        return link_dead, reconnect_now, abandoned

    def on_event(self, event):
        """Called for every event; lines it queues are written right after. Prints it here."""
        print(json.dumps(event, ensure_ascii=False), flush=True)

    def seconds_to_deadline(self):
        deadline = self.client.poll_timeout()
        if deadline is None:
            return None
        return max(0, deadline - self.clock.monotonic_ms()) / 1000

    async def converse(self, reader):
        """One transport's life: returns when it closes or the client reports it dead."""
        while True:
            await self.flush()
            link_dead, _, _ = self.handle_events()
            await self.flush()
            if link_dead:
                return
            try:
                data = await asyncio.wait_for(reader.read(65536), self.seconds_to_deadline())
            except asyncio.TimeoutError:
                data = None
            except OSError:
                return
            if data == b"":
                return
            if data:
                self.client.handle_bytes(data)
            self.client.tick(*self.clock.now())

    async def wait_for_reconnect(self):
        """Sleeps on the client's timer until it says to reconnect (True) or gives up (False)."""
        while True:
            _, reconnect_now, abandoned = self.handle_events()
            if reconnect_now:
                return True
            if abandoned:
                return False
            delay = self.seconds_to_deadline()
            await asyncio.sleep(1 if delay is None else delay)
            self.client.tick(*self.clock.now())

    async def run(self):
        ssl_context = None
        if self.args.tls:
            ssl_context = ssl.create_default_context()
            if self.args.insecure:
                ssl_context.check_hostname = False
                ssl_context.verify_mode = ssl.CERT_NONE
        try:
            while True:
                try:
                    reader, self.writer = await asyncio.open_connection(
                        self.args.host, self.args.port, ssl=ssl_context)
                except OSError as err:
                    print(f"connect failed: {err}", file=sys.stderr, flush=True)
                else:
                    self.client.tick(*self.clock.now())
                    self.client.handle_connected()
                    await self.converse(reader)
                    self.writer.close()
                self.client.handle_disconnected()
                if not await self.wait_for_reconnect():
                    return 1
        except asyncio.CancelledError:
            await self.say_goodbye()
            return 0

    async def say_goodbye(self):
        if self.writer is None or self.writer.is_closing():
            return
        self.client.command({"type": "quit", "reason": "bye"})
        try:
            await asyncio.wait_for(self.flush(), 2)
            self.writer.close()
            await asyncio.wait_for(self.writer.wait_closed(), 2)
        except (OSError, asyncio.TimeoutError):
            pass


async def main(args):
    task = asyncio.current_task()
    asyncio.get_running_loop().add_signal_handler(signal.SIGINT, task.cancel)
    return await Host(args).run()


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("nick")
    parser.add_argument("--tls", action="store_true", help="connect with TLS")
    parser.add_argument("--insecure", action="store_true", help="with --tls: do not verify the certificate")
    parser.add_argument("--join", action="append", default=[], metavar="CHANNEL",
                        help="join this channel once registered (may be repeated)")
    return parser.parse_args(argv)


if __name__ == "__main__":
    sys.exit(asyncio.run(main(parse_args(sys.argv[1:]))))
