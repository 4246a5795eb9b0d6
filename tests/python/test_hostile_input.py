"""Host-given sizes and secrets at the Python boundary."""

import json
import sys

import pytest

from plovik_client import Client


class LyingSequence:
    """A sequence whose __len__ claims far more than it holds."""

    def __init__(self, claimed, items):
        self.claimed = claimed
        self.items = items

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("claimed", [sys.maxsize, sys.maxsize // 2, 2**40, 10**9],
                         ids=["maxsize", "half", "2**40", "10**9"])
def test_a_lying_length_is_not_trusted(claimed):
    client = Client("n")
    client.watch_nicks(LyingSequence(claimed, ["a", "b"]))
    assert client.poll_transmit() == b"MONITOR + a,b\r\n"
    # The items decide: a wrong one is the TypeError it always was.
    with pytest.raises(TypeError):
        client.watch_nicks(LyingSequence(claimed, ["a", 5]))
    client.handle_bytes(LyingSequence(claimed, list(b"PING x\r\n")))
    assert client.poll_transmit() == b"PONG x\r\n"


def test_a_length_that_cannot_be_read_is_only_a_missing_hint():
    class TooLong(LyingSequence):
        def __len__(self):
            return sys.maxsize + 1

    client = Client("n")
    client.watch_nicks(TooLong(0, ["a"]))
    assert client.poll_transmit() == b"MONITOR + a\r\n"


SECRET = "Hunter2"

SASL_ERRORS = [
    (SECRET, "invalid type: string (hidden), expected internally tagged enum Credentials"),
    ([SECRET, "u", "plain"], "unknown variant (hidden), expected one of `plain`, `external`, `scram`"),
    ({"mechanism": SECRET, "username": "u", "password": "p"},
     "unknown variant (hidden), expected one of `plain`, `external`, `scram`"),
    ({"password": SECRET}, "missing field `mechanism`"),
    ({"mechanism": "plain", "username": "u", "password": 5}, "invalid type: integer `5`, expected a string"),
]


@pytest.mark.parametrize("sasl, form", SASL_ERRORS, ids=["string", "array tag", "object tag", "no tag", "field"])
def test_sasl_errors_never_quote_its_texts(sasl, form):
    # As JSON text, and as a Python value (a bare str would be taken as JSON text).
    for given in [json.dumps(sasl)] + ([] if isinstance(sasl, str) else [sasl]):
        with pytest.raises(ValueError) as info:
            Client("n", sasl=given)
        assert str(info.value).startswith("invalid sasl: " + form)
        assert SECRET not in str(info.value)

    for config in ({"nick": "a", "sasl": sasl}, ["a", "", "", None, sasl]):
        with pytest.raises(ValueError) as info:
            Client.from_config(config)
        assert str(info.value).startswith("invalid config: " + form)
        assert SECRET not in str(info.value)
