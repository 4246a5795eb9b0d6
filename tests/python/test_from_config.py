"""Client.from_config: both JSON forms, defaults, and every field's errors with their positions."""

import pytest

from plovik_client import Client

from conftest import drain, feed


def behaviour(client):
    """What a client says and keeps through a short scripted start: registration,
    a SASL offer and a refused nick."""
    client.handle_connected()
    feed(client, ":srv CAP * LS :sasl")
    feed(client, ":srv 433 * x :Nickname is already in use")
    return drain(client), client.poll_events(), client.model()


@pytest.mark.parametrize(
    "config",
    [{"nick": "n"}, '{"nick":"n"}', '["n"]', '  {"nick": "n"}\r\n', '{"nick":"n","username":"","realname":""}'],
    ids=["dict", "text", "array", "white space", "empty names"],
)
def test_a_nick_alone_behaves_like_the_constructor(config):
    assert behaviour(Client.from_config(config)) == behaviour(Client("n"))


def test_every_field_is_carried_in_both_forms():
    sasl = {"mechanism": "plain", "username": "acct", "password": "secret"}
    want = behaviour(
        Client("n", username="u", realname="Real Name", password="pw", sasl=sasl, retention=7, alt_nicks=["n2", "n3"])
    )
    as_object = {
        "alt_nicks": ["n2", "n3"],
        "retention": 7,
        "sasl": sasl,
        "password": "pw",
        "realname": "Real Name",
        "username": "u",
        "nick": "n",
    }
    as_array = ["n", "u", "Real Name", "pw", sasl, 7, ["n2", "n3"]]
    assert behaviour(Client.from_config(as_object)) == want
    assert behaviour(Client.from_config(as_array)) == want
    lines = want[0]
    assert b"PASS pw\r\n" in lines and b"USER u 0 * :Real Name\r\n" in lines
    assert b"CAP REQ sasl\r\n" in lines and b"NICK n2\r\n" in lines


def test_every_key_but_the_nick_may_be_left_out():
    client = Client.from_config({"nick": "n", "password": None, "sasl": None})
    client.handle_connected()
    assert drain(client) == [b"CAP LS 302\r\n", b"NICK n\r\n", b"USER n 0 * n\r\n"]


# Nothing could register without a nick; a misspelt key is skipped, so the
# missing nick is what catches it.
@pytest.mark.parametrize("config", [{}, "[]", "{}", ["", "u"], {"nick": ""}, {"nik": "ann"},
                                    {"password": None, "sasl": None}], ids=str)
def test_a_missing_or_empty_nick_is_refused(config):
    with pytest.raises(ValueError, match="^invalid config: nick is empty$"):
        Client.from_config(config)


def test_short_array_takes_defaults_and_empty_names_mean_the_nick():
    client = Client.from_config('["n", "", "", null, null, 10]')
    client.handle_connected()
    assert drain(client) == [b"CAP LS 302\r\n", b"NICK n\r\n", b"USER n 0 * n\r\n"]
    assert client.model()["retention"] == 10


@pytest.mark.parametrize("retention, model_retention", [(0, 1), (None, 5000), (2**64 - 1, 2**64 - 1)])
def test_retention(retention, model_retention):
    config = {"nick": "n"} if retention is None else {"nick": "n", "retention": retention}
    assert Client.from_config(config).model()["retention"] == model_retention


def test_unknown_keys_are_skipped_with_their_values():
    client = Client.from_config({"nick": "n", "colour": [1, {"x": None}], "Nick": 5})
    assert client.model()["me"]["nick"] == "n"
    assert Client.from_config('{"ni\\u0063k":"e"}').model()["me"]["nick"] == "e"


ERRORS = [
    # the text itself
    ("", "EOF while parsing a value at line 1 column 0"),
    (None, "invalid type: null, expected struct Config at line 1 column 4"),
    (5, "invalid type: integer `5`, expected struct Config at line 1 column 1"),
    ('"n"', 'invalid type: string "n", expected struct Config at line 1 column 3'),
    ('{"nick":"n"} x', "trailing characters at line 1 column 14"),
    ('{"nick":"n"', "EOF while parsing an object at line 1 column 11"),
    # a field given twice fails at the second key, before its value
    ('{"nick":"a","nick":"b"}', "duplicate field `nick` at line 1 column 18"),
    ('{"nick":"a","ni\\u0063k":5}', "duplicate field `nick` at line 1 column 23"),
    # field kinds: dicts go through json.dumps, whose ": " counts in the columns
    ({"nick": 5}, "invalid type: integer `5`, expected a string at line 1 column 10"),
    ({"nick": [1]}, "invalid type: sequence, expected a string at line 1 column 9"),
    ({"nick": None}, "invalid type: null, expected a string at line 1 column 13"),
    ({"username": None}, "invalid type: null, expected a string at line 1 column 17"),
    ({"realname": None}, "invalid type: null, expected a string at line 1 column 17"),
    ({"password": 5}, "invalid type: integer `5`, expected a string at line 1 column 14"),
    ({"retention": None}, "invalid type: null, expected u64 at line 1 column 18"),
    ({"retention": -1}, "invalid value: integer `-1`, expected u64 at line 1 column 16"),
    ({"retention": 1.5}, "invalid type: floating point `1.5`, expected u64 at line 1 column 17"),
    ({"retention": 2**64}, "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 34"),
    ({"alt_nicks": None}, "invalid type: null, expected a sequence at line 1 column 18"),
    ({"alt_nicks": "ab"}, 'invalid type: string "ab", expected a sequence at line 1 column 18'),
    ({"alt_nicks": ["a", 1]}, "invalid type: integer `1`, expected a string at line 1 column 21"),
    # the sasl value: its field failures take the position where the config reading stopped
    (
        {"nick": "n", "sasl": {"mechanism": "plain", "username": "u"}},
        "missing field `password` at line 1 column 61",
    ),
    ('{"sasl":{"mechanism":"PLAIN"}}', "unknown variant (hidden), expected one of `plain`, `external`, `scram` at line 1 column 28"),
    ('{"sasl":"null"}', 'invalid type: string (hidden), expected internally tagged enum Credentials at line 1 column 14'),
    # the array form after its seventh element
    ('["n", "", "", null, null, 10, [], 1]', "trailing characters at line 1 column 35"),
    ('["n","","",null,null,10,[],]', "trailing comma at line 1 column 28"),
    ('["n","","",null,null,10,[]', "EOF while parsing a list at line 1 column 26"),
    ('["n",]', "trailing comma at line 1 column 6"),
]


@pytest.mark.parametrize("config, message", ERRORS, ids=[m for _, m in ERRORS])
def test_reading_errors(config, message):
    with pytest.raises(ValueError) as info:
        Client.from_config(config)
    assert str(info.value) == "invalid config: " + message
    assert not getattr(info.value, "__notes__", None)


def test_nesting_under_a_skipped_key_counts():
    Client.from_config('{"x":' + "[" * 126 + "]" * 126 + ',"nick":"n"}')
    with pytest.raises(ValueError, match=r"^invalid config: recursion limit exceeded at line 1 column 132$"):
        Client.from_config('{"x":' + "[" * 127 + "]" * 127 + "}")


@pytest.mark.parametrize(
    "fields",
    [
        {"nick": "n\r\nQUIT"},
        {"nick": ""},
        {"nick": "n", "alt_nicks": ["m", "x\x00"]},
        {"nick": "n", "username": "a b"},
        {"nick": "n", "realname": "r\n"},
        {"nick": "n", "password": "hunter2\nQUIT"},
    ],
    ids=["nick", "empty nick", "alt nick", "username space", "realname", "password"],
)
def test_texts_that_would_break_a_line_are_refused_like_the_constructor(fields):
    with pytest.raises(ValueError) as from_args:
        Client(**fields)
    with pytest.raises(ValueError) as from_json:
        Client.from_config(fields)
    assert str(from_json.value) == str(from_args.value)
    assert str(from_json.value).startswith("invalid config: ")
    assert "hunter2" not in str(from_json.value)


def test_a_username_taken_from_the_nick_is_checked_too():
    with pytest.raises(ValueError, match=r"^invalid config: username \(taken from nick\) starts with ':'$"):
        Client.from_config({"nick": ":n"})
    with pytest.raises(ValueError, match=r"^invalid config: username \(taken from nick\) holds a space$"):
        Client.from_config('["a b", ""]')


def test_bridge_errors_and_binding():
    with pytest.raises(TypeError) as info:
        Client.from_config(object())
    assert "JSON serializable" in str(info.value)
    assert not getattr(info.value, "__notes__", None)
    with pytest.raises(TypeError, match=r"^Client\.from_config\(\) missing 1 required positional argument: 'config'$"):
        Client.from_config()
    with pytest.raises(TypeError, match=r"^Client\.from_config\(\) got an unexpected keyword argument 'nick'$"):
        Client.from_config(nick="n")
    assert Client.from_config(config={"nick": "k"}).model()["me"]["nick"] == "k"


def test_is_a_class_method_returning_a_fresh_client():
    client = Client("a")
    other = client.from_config({"nick": "b"})
    assert type(other) is Client and other is not client
    assert client.model()["me"]["nick"] == "a" and other.model()["me"]["nick"] == "b"
    assert Client.from_config.__doc__.startswith(
        "Build an engine from a whole config at once, for a host that already holds one as a dict or\n"
    )
    assert Client.from_config.__text_signature__ == "(config)"
