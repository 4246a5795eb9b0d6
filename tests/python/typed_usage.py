"""A small bot: answers "!ping" with "pong" in its channel and in private.

    python3 pingbot.py irc.example.net 6667 pingbot '#plovik'

One plain TCP connection, one thread, no asyncio: the loop sleeps in select() until the
server sends something or the client's next deadline (poll_timeout) falls due, so keep-alive
runs while the channel is quiet. It reconnects when the client says so.
"""

from __future__ import annotations

import select
import socket
import sys
import time
from typing import TYPE_CHECKING

from plovik_client import Client

if TYPE_CHECKING:
    from plovik_client import Event, Message, MessageAddedChange, MessageKey, Model
    from plovik_client import VoiceEvent, VoiceMode

_UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
_FOLDS = {
    "ascii": str.maketrans(_UPPER, _UPPER.lower()),
    "rfc1459-strict": str.maketrans(_UPPER + "[]\\", _UPPER.lower() + "{}|"),
    "rfc1459": str.maketrans(_UPPER + "[]\\~", _UPPER.lower() + "{}|^"),
}


class Clock:
    """Both clocks the client needs, in milliseconds; the monotonic one counts from start."""

    def __init__(self) -> None:
        self.start = time.monotonic()

    def monotonic_ms(self) -> int:
        return int((time.monotonic() - self.start) * 1000)

    def unix_ms(self) -> int:
        return int(time.time() * 1000)

    def seconds_until(self, deadline: int | None) -> float | None:
        return None if deadline is None else max(0, deadline - self.monotonic_ms()) / 1000


class PingBot:
    def __init__(self, client: Client, channel: str) -> None:
        self.client = client
        self.channel = channel
        self.casemapping = "rfc1459"
        self.last_seq = -1  # a link preview reports an older message again: answer each once

    def fold(self, name: str) -> str:
        """A name as the model keys it, under the server's casemapping."""
        return name.translate(_FOLDS.get(self.casemapping, _FOLDS["rfc1459"]))

    def find_message(self, model: Model, target: str, key: MessageKey) -> Message | None:
        holder = model["channels"].get(self.fold(target)) or model["conversations"].get(self.fold(target))
        if holder is None:
            return None
        for message in reversed(holder["log"]["messages"]):  # a new message is at the end
            if message["key"] == key:
                return message
        return None

    def handle(self, events: list[Event]) -> bool:
        """Acts on one drained batch; False when the link is dead."""
        added: list[MessageAddedChange] = []
        alive = True
        for event in events:
            if event["type"] == "registered":
                self.client.join(self.channel)
            elif event["type"] == "isupport_token" and event["token"] == "CASEMAPPING":
                self.casemapping = event["value"] or "rfc1459"
            elif event["type"] == "model_changed" and event["change"]["type"] == "message_added":
                added.append(event["change"])
            elif event["type"] == "link_dead":
                alive = False
        if added:
            model = self.client.model()  # once for the whole batch
            for change in added:
                if change["key"]["seq"] <= self.last_seq:
                    continue
                self.last_seq = change["key"]["seq"]
                message = self.find_message(model, change["target"], change["key"])
                if message is None or message["own"] or message["historical"]:
                    continue
                if message["kind"]["type"] == "privmsg" and message["text"].strip() == "!ping":
                    self.client.send_message(change["target"], "pong")
        return alive


class VoiceRoom:
    """Who is in one channel's voice room and who has a hand up, from its voice events."""

    def __init__(self, channel: str) -> None:
        self.channel = channel
        self.mode: VoiceMode | None = None
        self.members: set[str] = set()
        self.hands: set[str] = set()

    def handle(self, event: VoiceEvent) -> None:
        if event["channel"] != self.channel:
            return
        signal = event["signal"]  # every key of a received frame is there, None when absent
        if signal["type"] == "joined":
            self.mode = signal["mode"]  # None when the server did not say
            self.members = set(signal["members"]) | set(signal["streamers"] or [])
        elif signal["type"] == "presence" and signal["state"] in ("joined", "left"):
            if signal["state"] == "joined":
                self.members.add(signal["member"])
            else:
                self.members.discard(signal["member"])
                self.hands.discard(signal["member"])
        elif signal["type"] == "presence" and signal["kind"] == "hand":
            self.raise_hand(signal["member"], signal["state"] == "on")
        elif signal["type"] == "hand" and event["sender"] is not None:
            self.raise_hand(event["sender"], signal["state"] == "on")

    def raise_hand(self, nick: str, up: bool) -> None:
        if up:
            self.hands.add(nick)
        else:
            self.hands.discard(nick)


def converse(client: Client, bot: PingBot, sock: socket.socket, clock: Clock) -> None:
    """One transport's life: returns when it closes or the client reports it dead."""
    while True:
        try:
            while (line := client.poll_transmit()) is not None:
                sock.sendall(line)
            readable, _, _ = select.select([sock], [], [], clock.seconds_until(client.poll_timeout()))
            data = sock.recv(65536) if readable else None
        except OSError:
            return
        if data == b"":  # the server closed the connection
            return
        if data:
            client.handle_bytes(data)
        client.tick(clock.monotonic_ms(), clock.unix_ms())
        if not bot.handle(client.poll_events()):
            return


def wait_for_reconnect(client: Client, clock: Clock) -> bool:
    """Sleeps on the client's timer until it says to reconnect (True) or gives up (False)."""
    while True:
        for event in client.poll_events():
            if event["type"] == "reconnect_after" and event["after_ms"] == 0:
                return True
            if event["type"] == "reconnect_abandoned":
                return False
        wait = clock.seconds_until(client.poll_timeout())
        time.sleep(1.0 if wait is None else wait)
        client.tick(clock.monotonic_ms(), clock.unix_ms())


def run(host: str, port: int, nick: str, channel: str) -> int:
    clock = Clock()
    # The bot reads only the message just added: a short log keeps model() cheap.
    client = Client(nick, realname="plovik ping bot", retention=50)
    bot = PingBot(client, channel)
    while True:
        try:
            sock = socket.create_connection((host, port), timeout=30)
        except OSError as err:
            print(f"connect failed: {err}", file=sys.stderr)
        else:
            with sock:
                client.tick(clock.monotonic_ms(), clock.unix_ms())
                client.handle_connected()
                converse(client, bot, sock, clock)
        client.handle_disconnected()
        if not wait_for_reconnect(client, clock):
            return 1


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(f"usage: {sys.argv[0]} HOST PORT NICK CHANNEL")
    sys.exit(run(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]))
