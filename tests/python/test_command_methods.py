"""One method per command: the lines each queues, its argument conversions and its errors."""

import json

import pytest

from plovik_client import Client

from conftest import drain, feed, register

# (method, args, kwargs, the same command as JSON, the lines it queues or None
# where only the comparison with `command` is checked)
CASES = [
    ("join", ("#a",), {}, {"type": "join", "channel": "#a"}, ["JOIN #a"]),
    ("join", ("#a", None), {}, {"type": "join", "channel": "#a"}, ["JOIN #a"]),
    ("join", ("#a",), {"key": "k"}, {"type": "join", "channel": "#a", "key": "k"}, ["JOIN #a k"]),
    ("join", (), {"key": "k", "channel": "#a"}, ["join", "#a", "k"], ["JOIN #a k"]),
    ("part", ("#a",), {}, {"type": "part", "channel": "#a"}, ["PART #a"]),
    ("part", ("#a", "bye now"), {}, {"type": "part", "channel": "#a", "reason": "bye now"}, ["PART #a :bye now"]),
    ("send_message", ("#a", "hello there"), {}, ["send_message", "#a", "hello there"], ["PRIVMSG #a :hello there"]),
    ("send_notice", ("#a", "hi"), {}, ["send_notice", "#a", "hi"], ["NOTICE #a hi"]),
    ("send_action", ("#x", "waves"), {}, ["send_action", "#x", "waves"], ["PRIVMSG #x :\x01ACTION waves\x01"]),
    ("set_nick", ("m",), {}, ["set_nick", "m"], ["NICK m"]),
    ("set_topic", ("#x",), {}, ["set_topic", "#x", None], ["TOPIC #x :"]),
    ("set_topic", ("#x", "new topic"), {}, ["set_topic", "#x", "new topic"], ["TOPIC #x :new topic"]),
    ("set_away", (), {}, {"type": "set_away"}, ["AWAY"]),
    ("set_away", ("gone",), {}, {"type": "set_away", "message": "gone"}, ["AWAY gone"]),
    ("set_typing", ("#a", "paused"), {}, ["set_typing", "#a", "paused"], ["@+typing=paused TAGMSG #a"]),
    ("set_typing", ("#a", "done"), {}, ["set_typing", "#a", "done"], ["@+typing=done TAGMSG #a"]),
    (
        "add_reaction", ("#a", "m1", "\U0001f44d"), {}, ["add_reaction", "#a", "m1", "\U0001f44d"],
        ["@+draft/react=\U0001f44d;+draft/reply=m1 TAGMSG #a"],
    ),
    (
        "remove_reaction", ("#a", "m1", "x"), {}, ["remove_reaction", "#a", "m1", "x"],
        ["@+draft/unreact=x;+draft/reply=m1 TAGMSG #a"],
    ),
    ("redact_message", ("#a", "m1"), {}, ["redact_message", "#a", "m1", None], ["REDACT #a m1"]),
    ("redact_message", ("#a", "m1", "spam"), {}, ["redact_message", "#a", "m1", "spam"], ["REDACT #a m1 spam"]),
    ("mark_read", ("#a", 0), {}, ["mark_read", "#a", 0], ["MARKREAD #a timestamp=1970-01-01T00:00:00.000Z"]),
    ("mark_read", ("#a", 2**64 - 1), {}, ["mark_read", "#a", 2**64 - 1], None),
    ("fetch_history", ("#x",), {}, ["fetch_history", "#x", None, 50], ["CHATHISTORY LATEST #x * 50"]),
    ("fetch_history", ("#x", "abc", 10), {}, ["fetch_history", "#x", "abc", 10], ["CHATHISTORY BEFORE #x msgid=abc 10"]),
    ("fetch_history", ("#x",), {"limit": 0}, ["fetch_history", "#x", None, 0], ["CHATHISTORY LATEST #x * 0"]),
    ("fetch_history", ("#x",), {"limit": 65535}, ["fetch_history", "#x", None, 65535], ["CHATHISTORY LATEST #x * 65535"]),
    ("set_metadata", ("avatar",), {}, ["set_metadata", "avatar", None], ["METADATA * SET avatar"]),
    ("set_metadata", ("avatar", "x"), {}, ["set_metadata", "avatar", "x"], ["METADATA * SET avatar x"]),
    ("subscribe_metadata", (["a", "b", "a"],), {}, ["subscribe_metadata", ["a", "b", "a"]], ["METADATA * SUB a b a"]),
    ("subscribe_metadata", ((),), {}, ["subscribe_metadata", []], ["METADATA * SUB"]),
    ("whois", ("bob",), {}, ["whois", "bob"], ["WHOIS bob"]),
    ("rename_channel", ("#a", "#b"), {}, ["rename_channel", "#a", "#b", None], ["RENAME #a #b"]),
    ("rename_channel", ("#a", "#b", "tidy up"), {}, ["rename_channel", "#a", "#b", "tidy up"], ["RENAME #a #b :tidy up"]),
    ("create_invite_link", (), {}, {"type": "create_invite_link"}, ["INVITELINK CREATE"]),
    ("create_invite_link", ("#a",), {}, ["create_invite_link", "#a", None], ["INVITELINK CREATE #a"]),
    (
        "create_invite_link", (), {"description": "for bob"}, ["create_invite_link", None, "for bob"],
        ["INVITELINK CREATE * :for bob"],
    ),
    ("list_invite_links", (), {}, ["list_invite_links"], ["INVITELINK LIST"]),
    ("delete_invite_link", ("s1",), {}, ["delete_invite_link", "s1"], ["INVITELINK DELETE s1"]),
    ("redeem_invite_code", ("c0de",), {}, ["redeem_invite_code", "c0de"], ["INVITECODE c0de"]),
    ("generate_token", ("files",), {}, ["generate_token", "files"], ["TOKEN GENERATE files"]),
    ("watch_nicks", (["a", "b"],), {}, ["watch_nicks", ["a", "b"]], ["MONITOR + a,b"]),
    ("watch_nicks", (("a",),), {}, ["watch_nicks", ["a"]], ["MONITOR + a"]),
    ("unwatch_nicks", (["a"],), {}, ["unwatch_nicks", ["a"]], ["MONITOR - a"]),
    (
        "send_voice_signal", ("#a", {"type": "speaking"}), {},
        {"type": "send_voice_signal", "channel": "#a", "signal": {"type": "speaking"}}, None,
    ),
    (
        "send_voice_signal", ("#a", '{"type":"speaking"}\n'), {},
        {"type": "send_voice_signal", "channel": "#a", "signal": {"type": "speaking"}}, None,
    ),
    ("quit", (), {}, {"type": "quit"}, ["QUIT"]),
    ("quit", ("bye",), {}, ["quit", "bye"], ["QUIT bye"]),
    ("send_raw_line", ("PING   x",), {}, ["send_raw_line", "PING   x"], ["PING x"]),
]


def case_id(case):
    name, args, kwargs, _, _ = case
    return f"{name}{args!r}{kwargs or ''}"


@pytest.mark.parametrize("name, args, kwargs, as_json, lines", CASES, ids=[case_id(c) for c in CASES])
def test_method_queues_what_command_queues(name, args, kwargs, as_json, lines):
    by_method, by_json = Client("n"), Client("n")
    assert getattr(by_method, name)(*args, **kwargs) is None
    by_json.command(json.dumps(as_json))
    sent = drain(by_method)
    assert sent == drain(by_json) and sent
    # Local echoes of messages and notices reach the model alike.
    assert by_method.poll_events() == by_json.poll_events()
    if lines is not None:
        assert sent == [line.encode() + b"\r\n" for line in lines]


def test_voice_signal_goes_out_in_its_tag():
    client = Client("n")
    client.send_voice_signal("#a", {"type": "speaking"})
    (line,) = drain(client)
    assert line.startswith(b"@+quillon/rtc=") and line.endswith(b" TAGMSG #a\r\n")


COMMAND_METHODS = [
    "join", "part", "send_message", "send_notice", "send_action", "set_nick", "set_topic", "set_away",
    "set_typing", "add_reaction", "remove_reaction", "redact_message", "mark_read", "fetch_history",
    "set_metadata", "subscribe_metadata", "whois", "rename_channel", "create_invite_link", "list_invite_links",
    "delete_invite_link", "redeem_invite_code", "generate_token", "watch_nicks", "unwatch_nicks",
    "send_voice_signal", "quit", "send_raw_line",
]


def test_method_table_order_and_signatures():
    methods = [k for k, v in vars(Client).items() if callable(v) or isinstance(v, classmethod)]
    methods = [k for k in methods if not k.startswith("__")]
    assert methods == (
        ["from_config", "handle_connected", "handle_disconnected", "tick", "poll_timeout", "command"]
        + COMMAND_METHODS
        + ["handle_bytes", "poll_transmit", "poll_events", "model"]
    )
    assert Client.fetch_history.__text_signature__ == "($self, target, before_msgid=None, limit=50)"
    assert Client.create_invite_link.__text_signature__ == "($self, channel=None, description=None)"
    assert Client.list_invite_links.__text_signature__ == "($self)"
    assert Client.join.__doc__.startswith("Join a channel.\n\n```python\nclient.join(\"#plovik\")\n")
    assert Client.set_typing.__doc__ == (
        'Say we are typing, so others can show it. `state` is one of `"active"`, `"paused"`,\n`"done"`.'
    )
    assert all(getattr(Client, m).__doc__ and getattr(Client, m).__text_signature__ for m in COMMAND_METHODS)


CONVERSION_ERRORS = [
    ("watch_nicks", ("nick1",), {}, TypeError, None, "nicks"),
    ("watch_nicks", (["a", 1],), {}, TypeError, "'int' object is not an instance of 'str'", "nicks"),
    ("subscribe_metadata", ({"a"},), {}, TypeError, "'set' object is not an instance of 'Sequence'", "keys"),
    ("join", (5,), {}, TypeError, "'int' object is not an instance of 'str'", "channel"),
    ("set_nick", (None,), {}, TypeError, "'None' is not an instance of 'str'", "nick"),
    ("mark_read", ("#a", -5), {}, OverflowError, None, "at_ms"),
    ("mark_read", ("#a", 2**64), {}, OverflowError, None, "at_ms"),
    ("mark_read", ("#a", 1.5), {}, TypeError, None, "at_ms"),
    ("fetch_history", ("#a",), {"limit": None}, TypeError, None, "limit"),
    ("fetch_history", ("#a",), {"limit": 65536}, OverflowError, "out of range integral type conversion attempted", "limit"),
    ("fetch_history", ("#a",), {"limit": -1}, OverflowError, "out of range integral type conversion attempted", "limit"),
    ("fetch_history", ("#a",), {"limit": 2**70}, OverflowError, None, "limit"),
    ("fetch_history", ("#a", 5), {}, TypeError, "'int' object is not an instance of 'str'", "before_msgid"),
    # a later parameter failing queues nothing, though the earlier ones were fine
    ("send_message", ("#a", 5), {}, TypeError, None, "text"),
    ("send_message", ("#a", "\ud800"), {}, UnicodeEncodeError, None, "text"),
    ("add_reaction", ("#a", "m1", None), {}, TypeError, "'None' is not an instance of 'str'", "emoji"),
    ("rename_channel", ("#a", "#b", 1), {}, TypeError, None, "reason"),
    ("set_typing", ("#a", 1), {}, TypeError, None, "state"),
    ("send_voice_signal", (5, object()), {}, TypeError, "'int' object is not an instance of 'str'", "channel"),
]


@pytest.mark.parametrize(
    "name, args, kwargs, error, message, param", CONVERSION_ERRORS, ids=[case_id(c[:3] + (0, 0)) for c in CONVERSION_ERRORS]
)
def test_conversion_failure_names_the_parameter_and_queues_nothing(client, name, args, kwargs, error, message, param):
    with pytest.raises(error) as info:
        getattr(client, name)(*args, **kwargs)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]
    assert drain(client) == []
    client.quit()  # the flag is free again
    assert drain(client) == [b"QUIT\r\n"]


@pytest.mark.parametrize(
    "state, shown",
    [
        ("Paused", '"Paused"'),
        (" active", '" active"'),
        ("on\n", '"on\\n"'),
        ("\x1b[", '"\\u{1b}["'),
        ('a"b\\\t\r\x00', '"a\\"b\\\\\\t\\r\\0"'),
        ("", '""'),
    ],
    ids=["case", "space", "line feed", "escape", "quotes and controls", "empty"],
)
def test_unknown_typing_state(client, state, shown):
    with pytest.raises(ValueError) as info:
        client.set_typing("#a", state)
    assert str(info.value) == f"invalid typing state: {shown}, expected active, paused or done"
    assert not getattr(info.value, "__notes__", None)
    assert drain(client) == []


@pytest.mark.parametrize(
    "signal, message",
    [
        ('{"type":"speaking"} x', "trailing characters at line 1 column 21"),
        ('{"type":0}', "invalid type: integer `0`, expected variant identifier at line 1 column 9"),
        ("null", "invalid type: null, expected internally tagged enum Signal at line 1 column 4"),
        ("", "EOF while parsing a value at line 1 column 0"),
    ],
)
def test_unreadable_voice_signal(client, signal, message):
    with pytest.raises(ValueError) as info:
        client.send_voice_signal("#a", signal)
    assert str(info.value) == "invalid voice signal: " + message
    assert drain(client) == []


def test_voice_signal_bridge_errors_pass_unchanged(client):
    with pytest.raises(TypeError) as info:
        client.send_voice_signal("#a", object())
    assert "JSON serializable" in str(info.value)
    assert not getattr(info.value, "__notes__", None)
    assert drain(client) == []


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: c.join(), "Client.join() missing 1 required positional argument: 'channel'"),
        (lambda c: c.add_reaction("#a"), "Client.add_reaction() missing 2 required positional arguments: 'msgid' and 'emoji'"),
        (lambda c: c.join("#a", channel="#b"), "Client.join() got multiple values for argument 'channel'"),
        (lambda c: c.join("#a", "k", "x"), "Client.join() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda c: c.whois("a", "b"), "Client.whois() takes 1 positional arguments but 2 were given"),
        (lambda c: c.quit(message="x"), "Client.quit() got an unexpected keyword argument 'message'"),
        (lambda c: c.set_away(1, 2), "Client.set_away() takes from 0 to 1 positional arguments but 2 were given"),
    ],
)
def test_binding_errors(client, call, message):
    with pytest.raises(TypeError) as info:
        call(client)
    assert str(info.value) == message
    assert drain(client) == []


def test_list_invite_links_takes_no_argument(client):
    with pytest.raises(TypeError, match="takes no arguments"):
        client.list_invite_links(1)
    with pytest.raises(TypeError):
        client.list_invite_links(x=1)
    assert drain(client) == []


@pytest.mark.parametrize(
    "name, args, as_json",
    [
        ("send_message", ("#a", "x\ny"), ["send_message", "#a", "x\ny"]),
        ("send_message", ("#a b", "hi"), ["send_message", "#a b", "hi"]),
        ("join", ("", "k"), ["join", "", "k"]),
        ("set_topic", ("#a", "t\x00"), ["set_topic", "#a", "t\x00"]),
        ("watch_nicks", (["a\r"],), ["watch_nicks", ["a\r"]]),
        ("send_raw_line", ("",), ["send_raw_line", ""]),
    ],
)
def test_refused_command_raises_like_command(client, name, args, as_json):
    with pytest.raises(ValueError) as by_method:
        getattr(client, name)(*args)
    with pytest.raises(ValueError) as by_json:
        client.command(as_json)
    assert str(by_method.value).startswith("invalid command: ")
    assert str(by_method.value) == str(by_json.value)
    assert drain(client) == [] and client.poll_events() == []


def test_commands_wait_in_the_queue_until_connected(client):
    client.join("#a")
    client.send_message("#a", "early")
    client.handle_connected()
    assert drain(client)[:3] == [b"JOIN #a\r\n", b"PRIVMSG #a early\r\n", b"CAP LS 302\r\n"]


def test_whole_session_with_plain_methods():
    client = Client("n", alt_nicks=["n_"])
    client.tick(0, 1_700_000_000_000)
    register(client)
    client.join("#room", key="k")
    feed(client, ":n!u@h JOIN #room", ":srv 353 n = #room :n @bob", ":srv 366 n #room :End")
    assert drain(client) == [b"JOIN #room k\r\n", b"WHO #room\r\n"]
    client.poll_events()

    client.set_typing("#room", "active")
    client.send_message("#room", "hello there")
    client.send_action("#room", "waves")
    feed(client, "@msgid=m9 :bob!b@h PRIVMSG #room :hi n")
    client.add_reaction("#room", "m9", "+1")
    client.mark_read("#room", 1_700_000_000_500)
    client.fetch_history("#room", before_msgid="m1", limit=20)
    client.watch_nicks(["bob", "carol"])
    client.set_topic("#room", "plans")
    client.whois("bob")
    client.quit("later")
    assert drain(client) == [
        b"@+typing=active TAGMSG #room\r\n",
        b"PRIVMSG #room :hello there\r\n",
        b"PRIVMSG #room :\x01ACTION waves\x01\r\n",
        b"@+draft/react=+1;+draft/reply=m9 TAGMSG #room\r\n",
        b"MARKREAD #room timestamp=2023-11-14T22:13:20.500Z\r\n",
        b"CHATHISTORY BEFORE #room msgid=m1 20\r\n",
        b"MONITOR + bob,carol\r\n",
        b"TOPIC #room plans\r\n",
        b"WHOIS bob\r\n",
        b"QUIT later\r\n",
    ]
    messages = client.model()["channels"]["#room"]["log"]["messages"]
    assert [(m["sender"], m["text"]) for m in messages] == [("n", "hello there"), ("n", "waves"), ("bob", "hi n")]
    assert any(e["type"] == "model_changed" for e in client.poll_events())

    client.handle_disconnected()
    client.tick(2000, 1_700_000_002_000)
    client.handle_connected()
    feed(client, "CAP * LS :", ":srv 001 n :Welcome back")
    assert b"JOIN #room k\r\n" in drain(client)
