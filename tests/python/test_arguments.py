"""Argument binding and conversion: the exact texts a caller sees."""

import pathlib
import sys
import types

import pytest

from plovik_client import Client


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def call_error(fn):
    with pytest.raises(BaseException) as info:
        fn()
    return info.value


@pytest.mark.parametrize("call, text", [
    (lambda: Client(), "Client.__new__() missing 1 required positional argument: 'nick'"),
    (lambda: Client("n", "u"), "Client.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: Client("n", colour=1), "Client.__new__() got an unexpected keyword argument 'colour'"),
    (lambda: Client("n", nick="m"), "Client.__new__() got multiple values for argument 'nick'"),
    (lambda: Client(username="u"), "Client.__new__() missing 1 required positional argument: 'nick'"),
    (lambda: Client("n").tick(1), "Client.tick() missing 1 required positional argument: 'unix_ms'"),
    (lambda: Client("n").tick(),
     "Client.tick() missing 2 required positional arguments: 'monotonic_ms' and 'unix_ms'"),
    (lambda: Client("n").tick(1, 2, 3), "Client.tick() takes 2 positional arguments but 3 were given"),
    (lambda: Client("n").tick(1, monotonic_ms=2), "Client.tick() got multiple values for argument 'monotonic_ms'"),
    (lambda: Client("n").tick(1, unix=2), "Client.tick() got an unexpected keyword argument 'unix'"),
    (lambda: Client("n").handle_bytes(), "Client.handle_bytes() missing 1 required positional argument: 'data'"),
    (lambda: Client("n").handle_bytes(b"", b""), "Client.handle_bytes() takes 1 positional arguments but 2 were given"),
    (lambda: Client("n").command(), "Client.command() missing 1 required positional argument: 'command'"),
], ids=["ctor-missing", "ctor-positional", "ctor-unknown-kw", "ctor-twice", "ctor-kw-only", "tick-missing-one",
        "tick-missing-two", "tick-too-many", "tick-twice", "tick-unknown", "bytes-missing", "bytes-too-many",
        "command-missing"])
def test_binding_errors(call, text):
    err = call_error(call)
    assert type(err) is TypeError
    assert str(err) == text
    assert getattr(err, "__notes__", None) is None


def test_keyword_arguments_bind():
    c = Client(nick="n", username="u")
    c.tick(unix_ms=2, monotonic_ms=1)
    c.handle_bytes(data=b"")
    c.handle_connected()
    assert c.poll_transmit() == b"CAP LS 302\r\n"


@pytest.mark.parametrize("name", ["handle_connected", "handle_disconnected", "poll_timeout",
                                  "poll_transmit", "poll_events", "model"])
def test_methods_without_arguments_refuse_any(name):
    with pytest.raises(TypeError, match="takes no arguments"):
        getattr(Client("n"), name)(1)


# (call, exception type, message, parameter named by the note)
CONVERSION_CASES = [
    ("nick int", lambda: Client(5), TypeError, "'int' object is not an instance of 'str'", "nick"),
    ("nick None", lambda: Client(None), TypeError, "'None' is not an instance of 'str'", "nick"),
    ("nick bytes", lambda: Client(b"n"), TypeError, "'bytes' object is not an instance of 'str'", "nick"),
    ("username", lambda: Client("n", username=1.5), TypeError, "'float' object is not an instance of 'str'",
     "username"),
    ("realname", lambda: Client("n", realname=[]), TypeError, "'list' object is not an instance of 'str'",
     "realname"),
    ("password", lambda: Client("n", password=0), TypeError, "'int' object is not an instance of 'str'",
     "password"),
    ("retention negative", lambda: Client("n", retention=-1), OverflowError, None, "retention"),
    ("retention too big", lambda: Client("n", retention=2**64), OverflowError, None, "retention"),
    ("retention float", lambda: Client("n", retention=1.0), TypeError, None, "retention"),
    ("alt_nicks str", lambda: Client("n", alt_nicks="abc"), TypeError, None, "alt_nicks"),
    ("alt_nicks set", lambda: Client("n", alt_nicks={"a"}), TypeError,
     "'set' object is not an instance of 'Sequence'", "alt_nicks"),
    ("alt_nicks dict", lambda: Client("n", alt_nicks={"a": 1}), TypeError,
     "'dict' object is not an instance of 'Sequence'", "alt_nicks"),
    ("alt_nicks generator", lambda: Client("n", alt_nicks=(x for x in "ab")), TypeError,
     "'generator' object is not an instance of 'Sequence'", "alt_nicks"),
    ("alt_nicks element", lambda: Client("n", alt_nicks=["a", 2]), TypeError,
     "'int' object is not an instance of 'str'", "alt_nicks"),
    ("nick surrogate", lambda: Client("\udc80"), UnicodeEncodeError, None, "nick"),
    ("tick negative", lambda: Client("n").tick(-1, 0), OverflowError, None, "monotonic_ms"),
    ("tick too big", lambda: Client("n").tick(0, 2**64), OverflowError, None, "unix_ms"),
    ("tick str", lambda: Client("n").tick("1", 0), TypeError, None, "monotonic_ms"),
    ("tick None", lambda: Client("n").tick(0, None), TypeError, None, "unix_ms"),
    ("bytes str", lambda: Client("n").handle_bytes("PING"), TypeError, None, "data"),
    ("bytes element", lambda: Client("n").handle_bytes([256]), OverflowError,
     "out of range integral type conversion attempted", "data"),
    ("bytes negative", lambda: Client("n").handle_bytes((1, -1)), OverflowError,
     "out of range integral type conversion attempted", "data"),
    ("bytes huge element", lambda: Client("n").handle_bytes([2**70]), OverflowError, None, "data"),
    ("bytes float element", lambda: Client("n").handle_bytes([1.0]), TypeError, None, "data"),
    ("bytes int", lambda: Client("n").handle_bytes(5), TypeError, "'int' object is not an instance of 'Sequence'",
     "data"),
]


@pytest.mark.parametrize("call, kind, text, param", [c[1:] for c in CONVERSION_CASES],
                         ids=[c[0] for c in CONVERSION_CASES])
def test_conversion_errors(call, kind, text, param):
    err = call_error(call)
    assert type(err) is kind
    if text is not None:
        assert str(err) == text
    assert err.__notes__ == [f"while processing '{param}'"]


def test_conversions_run_in_order_and_stop_at_the_first():
    err = call_error(lambda: Client("n", alt_nicks=1, retention=-1, username=2))
    assert err.__notes__ == ["while processing 'username'"]
    err = call_error(lambda: Client("n", alt_nicks=1, retention=-1))
    assert err.__notes__ == ["while processing 'retention'"]
    err = call_error(lambda: Client("n").tick(-1, -1))
    assert err.__notes__ == ["while processing 'monotonic_ms'"]


def test_accepted_integer_and_sequence_forms():
    c = Client("n", retention=Index(0), alt_nicks=("a", "b"), username=None, realname=None, password=None)
    c.tick(Index(2**64 - 1), True)
    c.tick(0, 0)
    for data in (b"", bytearray(b"PING :x\r\n"), [80, 73, 78, 71], (32,), range(0), memoryview(b"x")):
        c.handle_bytes(data)


class StrSub(str):
    pass


def test_str_subclass_is_text():
    c = Client(StrSub("sub"), alt_nicks=[StrSub("alt")])
    c.handle_connected()
    assert c.poll_transmit() == b"CAP LS 302\r\n"
    assert c.poll_transmit() == b"NICK sub\r\n"


def test_constructor_defaults():
    # username and realname stand for the nick unless given.
    for kwargs, user_line in [
        ({}, b"USER n 0 * n\r\n"),
        ({"username": None, "realname": None}, b"USER n 0 * n\r\n"),
        ({"username": "u", "realname": "Real Name"}, b"USER u 0 * :Real Name\r\n"),
        ({"username": "", "realname": ""}, b"USER n 0 * n\r\n"),
    ]:
        c = Client("n", **kwargs)
        c.handle_connected()
        assert [c.poll_transmit() for _ in range(3)] == [b"CAP LS 302\r\n", b"NICK n\r\n", user_line]
        assert c.poll_transmit() is None


def test_password_goes_out_as_pass():
    c = Client("n", password="sekrit")
    c.handle_connected()
    assert c.poll_transmit() == b"CAP LS 302\r\n"
    assert c.poll_transmit() == b"PASS sekrit\r\n"


@pytest.mark.parametrize("kwargs, field", [
    ({"nick": "a\r\nQUIT"}, "nick"),
    ({"nick": ""}, "nick"),
    ({"nick": "n", "username": "a b"}, "username"),
    ({"nick": "n", "username": ":u"}, "username"),
    ({"nick": "n", "realname": "x\ny"}, "realname"),
    ({"nick": "n", "alt_nicks": ["ok", "b\0"]}, "alt"),
    ({"nick": "n", "password": "hunter2\r\nJOIN #x"}, "password"),
], ids=["nick", "empty nick", "username space", "username colon", "realname", "alt nick", "password"])
def test_constructor_refuses_texts_that_break_lines(kwargs, field):
    with pytest.raises(ValueError) as info:
        Client(**kwargs)
    text = str(info.value)
    assert text.startswith("invalid config: ")
    assert field in text
    assert "hunter2" not in text


def test_sasl_forms():
    # Only the reading matters here: equal inputs build, bad ones raise the reader's text.
    Client("n", sasl={"mechanism": "external"})
    Client("n", sasl='{"mechanism":"external"}')
    Client("n", sasl='["plain", "u", "p"]\r\n\t ')
    Client("n", sasl=None)


@pytest.mark.parametrize("sasl, text", [
    ("null", "invalid sasl: invalid type: null, expected internally tagged enum Credentials at line 1 column 4"),
    ('{"mechanism":"external"} x', "invalid sasl: trailing characters at line 1 column 26"),
    ("hello", "invalid sasl: expected value at line 1 column 1"),
    ({"mechanism": "PLAIN"}, "invalid sasl: unknown variant (hidden), expected one of `plain`, `external`, `scram`"
                             " at line 1 column 21"),
    ({"mechanism": "plain"}, "invalid sasl: missing field `username`"),
    ([], "invalid sasl: missing field `mechanism` at line 1 column 2"),
    (5, "invalid sasl: invalid type: integer `5`, expected internally tagged enum Credentials at line 1 column 1"),
    # A str without a UTF-8 form goes through json.dumps, and the reader meets the escape.
    ("\udc80", "invalid sasl: lone leading surrogate in hex escape at line 1 column 7"),
], ids=["json null", "trailing", "not json", "unknown", "missing field", "empty list", "int", "lone surrogate"])
def test_sasl_errors(sasl, text):
    with pytest.raises(ValueError) as info:
        Client("n", sasl=sasl)
    assert str(info.value) == text
    assert getattr(info.value, "__notes__", None) is None


def test_sasl_dumps_error_reaches_caller_unchanged():
    with pytest.raises(TypeError, match="not JSON serializable") as info:
        Client("n", sasl=object())
    assert getattr(info.value, "__notes__", None) is None


class Spot:
    """A path-like object of the host's own."""

    def __fspath__(self):
        return "config.json"


# Each parameter read as JSON, called on a fresh client.
JSON_PARAMETERS = {
    "command": lambda value: Client("n").command(value),
    "config": lambda value: Client.from_config(value),
    "sasl": lambda value: Client("n", sasl=value),
    "signal": lambda value: Client("n").send_voice_signal("#a", value),
}
DECODE = "decode it and pass the str"
READ = "read the file and pass its text"


@pytest.mark.parametrize("param", JSON_PARAMETERS)
@pytest.mark.parametrize("value, instead", [
    (b'{"type": "quit"}', DECODE),
    (bytearray(b"{}"), DECODE),
    (memoryview(b"{}"), DECODE),
    (pathlib.Path("config.json"), READ),
    (Spot(), READ),
], ids=["bytes", "bytearray", "memoryview", "path", "path-like"])
def test_json_parameters_say_what_to_pass_for_bytes_and_paths(param, value, instead):
    err = call_error(lambda: JSON_PARAMETERS[param](value))
    assert type(err) is TypeError
    assert str(err) == (f"a '{type(value).__name__}' cannot be taken as JSON: {instead}, "
                        "or pass the value itself (a dict or list)")
    assert err.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("param", JSON_PARAMETERS)
def test_other_values_json_cannot_write_keep_its_error(param):
    for value in (object(), {"type": "quit", "x": b"bytes inside"}, [pathlib.Path("x")]):
        err = call_error(lambda: JSON_PARAMETERS[param](value))
        assert type(err) is TypeError and "not JSON serializable" in str(err)
        assert getattr(err, "__notes__", None) is None


def test_a_json_module_that_takes_bytes_is_still_asked(monkeypatch):
    substitute = types.ModuleType("json")
    substitute.dumps = lambda value: bytes(value).decode()
    monkeypatch.setitem(sys.modules, "json", substitute)
    client = Client("n")
    client.command(b'{"type": "quit"}')
    assert client.poll_transmit() == b"QUIT\r\n"


def test_retention_error_comes_before_sasl_error():
    with pytest.raises(OverflowError):
        Client("n", retention=-1, sasl="null")
