"""Driving a connection end to end: transport, bytes, time, commands, events and the model."""

import gc

import pytest

from plovik_client import Client

from conftest import drain, feed, register

MODEL_KEYS = ["me", "channels", "conversations", "people", "whois", "retention", "next_seq"]


def changes(events):
    return [e["change"] for e in events if e["type"] == "model_changed"]


def test_fresh_client_has_nothing_to_say(client):
    assert client.poll_transmit() is None
    assert client.poll_events() == []
    assert client.poll_timeout() is None
    model = client.model()
    assert list(model) == MODEL_KEYS
    assert model["me"]["nick"] == "n"
    assert model["retention"] == 5000
    assert (model["channels"], model["conversations"], model["people"], model["whois"]) == ({}, {}, {}, {})


def test_retention_zero_counts_as_one():
    assert Client("n", retention=0).model()["retention"] == 1


def test_registration_burst_one_line_per_call():
    c = Client("n", password="pw", username="u", realname="Real Name")
    c.tick(1000, 0)
    c.handle_connected()
    out = []
    while (line := c.poll_transmit()) is not None:
        assert type(line) is bytes and line.endswith(b"\r\n")
        out.append(line)
    assert out == [b"CAP LS 302\r\n", b"PASS pw\r\n", b"NICK n\r\n", b"USER u 0 * :Real Name\r\n"]
    assert c.poll_timeout() == 31000
    assert c.poll_events() == []


def test_commands_before_connecting_go_out_first(client):
    client.command({"type": "join", "channel": "#a"})
    client.command('{"type":"send_message","target":"#a","text":"early"}')
    client.handle_connected()
    assert drain(client)[:3] == [b"JOIN #a\r\n", b"PRIVMSG #a early\r\n", b"CAP LS 302\r\n"]


def test_negotiation_and_registration(client):
    client.handle_connected()
    drain(client)
    feed(client, ":srv CAP * LS :server-time unknown-cap=1")
    assert drain(client) == [b"CAP REQ server-time\r\n"]
    feed(client, ":srv CAP * ACK :server-time")
    assert drain(client) == [b"CAP END\r\n"]
    feed(client, ":srv 001 n :Welcome", ":srv 005 n CASEMAPPING=ascii NETWORK=Test :are supported")
    events = client.poll_events()
    assert events[:2] == [
        {"type": "capabilities_acknowledged", "names": ["server-time"]},
        {"type": "registered", "nick": "n"},
    ]
    assert {"type": "isupport_token", "token": "CASEMAPPING", "value": "ascii"} in events
    assert client.poll_events() == []


def test_ping_is_answered_and_a_split_line_waits_for_its_lf(client):
    client.handle_bytes(b"PING :tok")
    assert client.poll_transmit() is None
    client.handle_bytes(b"en\r")
    assert client.poll_transmit() is None
    client.handle_bytes(b"\nPING :two\r\n")
    assert drain(client) == [b"PONG token\r\n", b"PONG two\r\n"]


def test_join_with_names_fills_the_model(client):
    register(client)
    feed(client, ":n!u@h JOIN #chan", ":srv 353 n = #chan :n @op +voiced", ":srv 366 n #chan :End of /NAMES list.")
    assert b"WHO #chan\r\n" in drain(client)
    found = changes(client.poll_events())
    assert found[0] == {"type": "channel_joined", "channel": "#chan"}
    assert {"type": "channel_members_changed", "channel": "#chan"} in found
    channel = client.model()["channels"]["#chan"]
    assert channel["name"] == "#chan"
    assert channel["members"] == {"n": {"prefixes": ""}, "op": {"prefixes": "@"}, "voiced": {"prefixes": "+"}}


def test_messages_in_and_out(client):
    register(client)
    feed(client, ":n!u@h JOIN #chan")
    drain(client)
    client.poll_events()
    client.tick(5, 1_700_000_000_000)
    feed(client, "@msgid=m1;time=2024-01-02T03:04:05.678Z :ann!u@h PRIVMSG #chan :hi \"there\" \\ é")
    events = client.poll_events()
    assert changes(events) == [
        {"type": "message_added", "target": "#chan", "key": {"time_ms": 1704164645678, "seq": 0}}]
    client.command({"type": "send_message", "target": "#chan", "text": "hello there"})
    assert drain(client) == [b"PRIVMSG #chan :hello there\r\n"]
    own = changes(client.poll_events())
    assert [c["type"] for c in own] == ["message_added"]
    log = client.model()["channels"]["#chan"]["log"]["messages"]
    assert [(m["sender"], m["text"], m["own"], m["msgid"]) for m in log] == [
        ("ann", 'hi "there" \\ é', False, "m1"), ("n", "hello there", True, None)]
    assert log[0]["kind"] == {"type": "privmsg"}


def test_unhandled_line_arrives_as_raw_line(client):
    feed(client, "@k=v :nick!user@host WEIRD a :b c")
    assert client.poll_events() == [{"type": "raw_line", "message": {
        "tags": [{"key": "k", "value": "v"}],
        "source": {"name": "nick", "user": "user", "host": "host"},
        "command": "WEIRD", "params": ["a", "b c"]}}]


def test_keepalive_and_link_death(client):
    client.handle_connected()
    drain(client)
    client.tick(30000, 0)
    assert drain(client) == [b"PING n\r\n"]
    assert client.poll_timeout() == 40000
    client.tick(40000, 0)
    assert client.poll_events() == [{"type": "link_dead"}]


def test_reconnect_pacing_by_tick(client):
    client.tick(1000, 0)
    client.handle_connected()
    drain(client)
    client.handle_disconnected()
    assert client.poll_events() == [{"type": "reconnect_after", "after_ms": 2000}]
    assert client.poll_timeout() == 3000
    client.tick(2999, 0)
    assert client.poll_events() == []
    client.tick(3000, 0)
    assert client.poll_events() == [{"type": "reconnect_after", "after_ms": 0}]
    assert client.poll_timeout() is None
    client.handle_disconnected()
    assert client.poll_events() == [{"type": "reconnect_after", "after_ms": 4000}]
    client.handle_connected()
    client.handle_disconnected()
    assert client.poll_events() == [{"type": "reconnect_after", "after_ms": 2000}]


def test_model_survives_disconnect_without_members(client):
    register(client)
    feed(client, ":n!u@h JOIN #chan", ":srv 353 n = #chan :n op", ":a!u@h PRIVMSG #chan :kept")
    client.poll_events()
    client.handle_disconnected()
    assert changes(client.poll_events()) == []
    channel = client.model()["channels"]["#chan"]
    assert channel["members"] == {}
    assert [m["text"] for m in channel["log"]["messages"]] == ["kept"]


@pytest.mark.parametrize("monotonic, unix", [(0, 0), (2**64 - 1, 2**64 - 1)])
def test_tick_accepts_the_whole_u64_range(client, monotonic, unix):
    client.tick(monotonic, unix)


def test_poll_timeout_saturates(client):
    client.tick(2**64 - 10000, 0)
    client.handle_connected()
    assert client.poll_timeout() == 2**64 - 1


def test_events_are_drained_once(client):
    client.handle_disconnected()
    assert len(client.poll_events()) == 1
    assert client.poll_events() == []
    feed(client, "WEIRD")
    assert [e["type"] for e in client.poll_events()] == ["raw_line"]


def test_command_forms_queue_the_same_line(client):
    client.command('{"type":"quit"}')
    client.command({"type": "quit"})
    client.command(["quit", "bye now"])
    assert drain(client) == [b"QUIT\r\n", b"QUIT\r\n", b"QUIT :bye now\r\n"]


@pytest.mark.parametrize("command, text", [
    ('{"type":"quit"} x', "invalid command: trailing characters at line 1 column 17"),
    (123, "invalid command: invalid type: integer `123`, expected internally tagged enum Command at line 1 column 3"),
    ("", "invalid command: EOF while parsing a value at line 1 column 0"),
    ({"type": "join"}, "invalid command: missing field `channel`"),
    ({"type": "dance"}, None),
    ("\udc80", "invalid command: lone leading surrogate in hex escape at line 1 column 7"),
], ids=["trailing", "int", "empty", "missing field", "unknown type", "lone surrogate"])
def test_command_reading_errors(client, command, text):
    with pytest.raises(ValueError) as info:
        client.command(command)
    if text is None:
        assert str(info.value).startswith("invalid command: unknown variant `dance`")
    else:
        assert str(info.value) == text
    assert getattr(info.value, "__notes__", None) is None
    assert client.poll_transmit() is None


def test_command_the_engine_refuses_raises(client):
    for command in ({"type": "send_message", "target": "#a b", "text": "x"},
                    {"type": "send_raw_line", "line": "PRIVMSG #a :x\r\nQUIT"},
                    {"type": "join", "channel": "#a", "key": "k\0"}):
        with pytest.raises(ValueError, match="^invalid command: "):
            client.command(command)
    assert client.poll_transmit() is None
    client.command({"type": "quit"})
    assert drain(client) == [b"QUIT\r\n"]


def test_command_dumps_error_is_json_modules(client):
    with pytest.raises(TypeError, match="not JSON serializable"):
        client.command(object())


def test_many_clients_created_and_dropped():
    for i in range(2000):
        c = Client(f"n{i}")
        c.handle_connected()
        feed(c, ":srv 001 n :hi", "WEIRD line")
        if i % 2:
            c.poll_events()
        del c
    gc.collect()


def test_client_dropped_with_queued_lines_and_events():
    c = Client("n")
    c.handle_connected()
    c.handle_disconnected()
    feed(c, "WEIRD " + "x" * 1000)
    del c


def test_invalid_utf8_from_the_server_is_replaced(client):
    feed(client, "WEIRD ok")
    client.handle_bytes(b"WEIRD \xff\xfe x\r\n")
    events = client.poll_events()
    assert [e["message"]["params"] for e in events] == [["ok"], ["\ufffd\ufffd", "x"]]
