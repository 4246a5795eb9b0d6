"""The type stub: mypy --strict and pyright in strict mode accept the examples and a typed bot,
refuse wrong calls, agree with the module on what a list of texts is, and stubtest finds the stub
true to the built module."""

import ast
import importlib.util
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import plovik_client
from conftest import drain, feed, register

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "src" / "python" / "plovik_client.pyi"
ALLOWLIST = ROOT / "src" / "python" / "stubtest_allowlist.txt"
HERE = pathlib.Path(__file__).resolve().parent
# Fetched from npm into the build tree on first use; bump on purpose, not by drift.
PYRIGHT_VERSION = "1.1.414"
PYRIGHT_DIR = ROOT / "build" / "pyright"
# The development-mode rerun looks for the binding's memory faults; the checkers run in a child.
DEV_MODE_RUN = os.environ.get("PLOVIK_DEV_MODE_RUN") == "1"

if importlib.util.find_spec("mypy") is None:
    needs_mypy = pytest.mark.skip(
        reason=f"mypy is not importable by {sys.executable} (Debian: apt-get install python3-mypy)")
elif DEV_MODE_RUN:
    needs_mypy = pytest.mark.skip(reason="type checks run once, outside the development-mode rerun")
else:
    needs_mypy = pytest.mark.usefixtures()


def stub_folder():
    """Where the stub is found: beside the module when the build put it there, else the source."""
    beside = pathlib.Path(plovik_client.__file__).parent
    return beside if (beside / "plovik_client.pyi").is_file() else STUB.parent


@pytest.fixture(scope="session")
def mypy_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("mypy-cache")


def run_mypy(cache, *args, module="mypy"):
    env = dict(os.environ, MYPYPATH=str(stub_folder()),
               PYTHONPATH=str(pathlib.Path(plovik_client.__file__).parent))
    cmd = [sys.executable, "-m", module, *args]
    if module == "mypy":
        cmd[3:3] = ["--strict", "--cache-dir", str(cache), "--no-error-summary", "--hide-error-context"]
    return subprocess.run(cmd, cwd=ROOT, env=env, capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="session")
def pyright():
    """The pinned pyright's command, installed under build/ when missing; a skip when it cannot be
    (held for the session, so a failed fetch is tried once)."""
    if DEV_MODE_RUN:
        pytest.skip("type checks run once, outside the development-mode rerun")
    command = PYRIGHT_DIR / "node_modules" / ".bin" / "pyright"
    installed = PYRIGHT_DIR / "node_modules" / "pyright" / "package.json"
    if installed.is_file() and json.loads(installed.read_text())["version"] == PYRIGHT_VERSION:
        return command
    for tool in ("node", "npm"):
        if shutil.which(tool) is None:
            pytest.skip(f"pyright needs {tool}, which is not on PATH (Debian: apt-get install nodejs npm)")
    try:
        done = subprocess.run(["npm", "install", "--prefix", str(PYRIGHT_DIR), "--no-audit", "--no-fund",
                               "--no-save", f"pyright@{PYRIGHT_VERSION}"],
                              capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        pytest.skip(f"npm did not fetch pyright@{PYRIGHT_VERSION} within 300 s")
    if done.returncode != 0 or not command.is_file():
        said = (done.stderr.strip() or done.stdout.strip() or "no output").splitlines()
        why = next((line for line in said if "Error:" in line or "404" in line), said[0])
        pytest.skip(f"npm could not fetch pyright@{PYRIGHT_VERSION}: {why}")
    return command


def run_pyright(command, folder, files, rules=None):
    """Errors by file name and line (1-based), each with its message; strict mode, the stub found
    as an installed copy finds it."""
    config = {"typeCheckingMode": "strict", "pythonVersion": "3.11",
              "extraPaths": [str(stub_folder()), str(pathlib.Path(plovik_client.__file__).parent)],
              **(rules or {})}
    (folder / "pyrightconfig.json").write_text(json.dumps(config))
    done = subprocess.run([str(command), "--outputjson", "-p", str(folder / "pyrightconfig.json"),
                           *map(str, files)], capture_output=True, text=True, timeout=300)
    assert done.returncode in (0, 1), done.stdout + done.stderr
    return [(pathlib.Path(d["file"]).name, d["range"]["start"]["line"] + 1, d["message"])
            for d in json.loads(done.stdout)["generalDiagnostics"] if d["severity"] == "error"]


MYPY_ERROR = re.compile(r"^([^:\n]+):(\d+): error: (.*)$", re.M)


@pytest.fixture(params=["mypy", "pyright"])
def check(request, mypy_cache, tmp_path):
    """A function that type-checks files with one checker, giving [(file name, line, message)]
    for every error. `lenient` lets a line be a bare expression, which pyright's strict mode
    reports on its own (snippets name a value only to have it checked)."""
    if request.param == "mypy":
        if needs_mypy.name == "skip":
            pytest.skip(needs_mypy.kwargs["reason"])

        def with_mypy(*files, lenient=False):
            result = run_mypy(mypy_cache, *map(str, files))
            assert result.returncode in (0, 1) and not result.stderr, result.stdout + result.stderr
            return [(pathlib.Path(f).name, int(n), m) for f, n, m in MYPY_ERROR.findall(result.stdout)]
        return with_mypy
    command = request.getfixturevalue("pyright")

    def with_pyright(*files, lenient=False):
        rules = {"reportUnusedExpression": "none"} if lenient else None
        return run_pyright(command, tmp_path, files, rules)
    return with_pyright


def error_lines(errors, name):
    return {line for file, line, _ in errors if file == name}


def test_typed_bot_and_the_guides_example_pass_strict(check, tmp_path):
    guide = (ROOT / "docs" / "writing-a-bot.md").read_text(encoding="utf-8")
    example = tmp_path / "guide_typing.py"
    example.write_text(re.search(r"## Typing\n.*?```python\n(.*?)```", guide, re.S).group(1))
    assert check(HERE / "typed_usage.py", example) == []


@needs_mypy
def test_examples_pass_strict(mypy_cache):
    examples = sorted(str(p) for p in (ROOT / "examples").glob("*.py"))
    result = run_mypy(mypy_cache, *examples)
    assert result.returncode == 0, result.stdout + result.stderr


# One wrong use per line; every line must draw an error of its own.
WRONG = '''\
from plovik_client import Client, Config
client = Client("n")
model = client.model()
Client("n", "user")                                    # username is keyword-only
Client("n", retention="5000")                          # retention is an int
client.join(1)                                         # a channel is a str
client.tick(0)                                         # both clocks
client.tick("0", 0)                                    # clocks are ints
client.set_typing("#a", "typing")                      # not a typing state
client.watch_nicks("bob")                              # a list of nicks, not one
client.fetch_history("#a", limit=None)                 # limit is an int; leave it out for 50
client.list_invite_links("x")                          # takes nothing
client.command({"type": "join"})                       # join needs its channel
client.command({"type": "jion", "channel": "#a"})      # no such command
client.command({"type": "join", "chanel": "#a"})       # no such field
client.poll_transmit().decode()                        # None when nothing is queued
model["channels"]["#a"]["topic"].upper()               # a topic may be None
model["channels"]["#a"]["log"]["messages"][0]["text"] + 1
client.from_config({"nick": None})                     # a nick is a str
config: Config = {"nick": "n", "retention": -1.5}      # retention is an int
for event in client.poll_events():
    event["nick"]                                      # only some events carry a nick
    if event["type"] == "model_changed":
        event["change"]["channel"]                     # not every change names a channel
'''


def test_wrong_calls_fail(check, tmp_path):
    snippet = tmp_path / "wrong_calls.py"
    snippet.write_text(WRONG)
    errors = check(snippet, lenient=True)
    flagged = error_lines(errors, snippet.name)
    expected = {n for n, line in enumerate(WRONG.splitlines(), 1)
                if n > 3 and not line.startswith(("for ", "    if "))}
    assert expected - flagged == set(), errors
    assert flagged - expected == set(), errors


# A list of texts as each side takes it: (argument, the checkers accept it, the module does).
# Both refuse a str, which would otherwise be read as its letters. The one gap: a str the
# checkers know only as a Sequence[str] passes them, and the module still refuses it.
TEXT_SEQUENCES = [
    ('["a", "b"]', True, True),
    ('("a",)', True, True),
    ("[]", True, True),
    ('deque(["a"])', True, True),
    ('UserList(["a"])', True, True),
    ('"bob"', False, False),
    ('b"bob"', False, False),
    ('{"a"}', False, False),
    ('{"a": "b"}', False, False),
    ('iter(["a"])', False, False),
    ('["a", 1]', False, False),
    ('cast(Sequence[str], "bob")', True, False),
]
TEXT_SEQUENCE_TAKERS = ["client.watch_nicks({})", "client.unwatch_nicks({})", "client.subscribe_metadata({})",
                        'Client("n", alt_nicks={})']
TEXT_SEQUENCE_HEADER = """\
from collections import UserList, deque
from collections.abc import Sequence
from typing import cast
from plovik_client import Client
client = Client("n")
"""


def text_sequence_calls():
    return [(taker.format(arg), checked, taken) for taker in TEXT_SEQUENCE_TAKERS
            for arg, checked, taken in TEXT_SEQUENCES]


def test_the_module_takes_the_text_sequences_it_is_typed_for():
    scope = {}
    exec(TEXT_SEQUENCE_HEADER, scope)
    for call, _, taken in text_sequence_calls():
        try:
            exec(call, scope)
        except TypeError:
            assert not taken, call
        else:
            assert taken, call


def test_the_checkers_take_the_text_sequences_the_module_does(check, tmp_path):
    calls = text_sequence_calls()
    snippet = tmp_path / "text_sequences.py"
    snippet.write_text(TEXT_SEQUENCE_HEADER + "".join(call + "\n" for call, _, _ in calls))
    errors = check(snippet, lenient=True)
    first = TEXT_SEQUENCE_HEADER.count("\n") + 1
    refused = {calls[n - first][0] for n in error_lines(errors, snippet.name)}
    assert refused == {call for call, checked, _ in calls if not checked}, errors


# ---------------------------------------------------------------- what is received fits the stub

def stub_definitions():
    """The stub's TypedDicts by name (their keys' annotations) and its aliases (their values)."""
    shapes, aliases = {}, {}
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ClassDef):
            shapes[node.name] = {s.target.id: s.annotation for s in node.body if isinstance(s, ast.AnnAssign)}
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Call):  # the functional form
            fields = node.value.args[1]
            shapes[node.targets[0].id] = {k.value: v for k, v in zip(fields.keys, fields.values)}
        elif isinstance(node, ast.AnnAssign) and node.value is not None:
            aliases[node.target.id] = node.value
    return shapes, aliases


SHAPES, ALIASES = stub_definitions()


def tag_of(name):
    """The Literal value of a record's `type` key, or None when it has none."""
    tag = SHAPES.get(name, {}).get("type")
    return tag.slice.value if isinstance(tag, ast.Subscript) and tag.value.id == "Literal" else None
SCALARS = {"str": str, "int": int, "bool": bool}


def misfit(value, annotation):
    """Why a received value does not fit a stub annotation, or None when it does. A received
    record must carry every key its shape names, and no other."""
    if isinstance(annotation, str):
        annotation = ast.parse(annotation, mode="eval").body
    if isinstance(annotation, ast.Constant) and annotation.value is None:
        return None if value is None else f"{value!r} is not None"
    if isinstance(annotation, ast.BinOp):  # X | Y, told by X's reason
        left, right = misfit(value, annotation.left), misfit(value, annotation.right)
        return left and right and (left if value is not None else right)
    if isinstance(annotation, ast.Name):
        name = annotation.id
        if name in SCALARS:
            ok = isinstance(value, SCALARS[name]) and (name == "bool" or not isinstance(value, bool))
            return None if ok else f"{value!r} is not {name}"
        if name in ALIASES:
            return misfit(value, ALIASES[name])
        shape = SHAPES[name]
        if not isinstance(value, dict) or list(value) != list(shape):
            return f"{value!r} does not have the keys of {name}: {list(shape)}"
        for key, inner in shape.items():
            if why := misfit(value[key], inner):
                return f"{name}.{key}: {why}"
        return None
    assert isinstance(annotation, ast.Subscript), ast.unparse(annotation)
    outer = annotation.value.id
    args = annotation.slice.elts if isinstance(annotation.slice, ast.Tuple) else [annotation.slice]
    if outer == "Literal":
        return None if value in [a.value for a in args] else f"{value!r} is none of {ast.unparse(annotation)}"
    if outer == "Union":
        # a tagged record is judged by the member its tag names
        tagged = [a for a in args if isinstance(value, dict) and tag_of(a.id) == value.get("type")]
        whys = [misfit(value, a) for a in tagged or args]
        return None if None in whys else whys[0] if tagged else f"{value!r} fits no member of the union"
    if outer == "list":
        return f"{value!r} is not a list" if not isinstance(value, list) else next(
            filter(None, (misfit(v, args[0]) for v in value)), None)
    if outer == "dict":
        return f"{value!r} is not a dict" if not isinstance(value, dict) else next(
            filter(None, (misfit(k, args[0]) or misfit(v, args[1]) for k, v in value.items())), None)
    return f"{ast.unparse(annotation)} is not a received form"  # NotRequired: a key that may be missing


# Every frame, with only its required keys and with every key.
FRAMES = [
    {"type": "join", "channel": "#a"},
    {"type": "leave", "channel": "#a"},
    {"type": "joined", "members": []},
    {"type": "joined", "members": ["a"], "mode": "stream", "role": "viewer", "streamers": ["b"],
     "turn": {"urls": ["turn:t"], "username": "u", "password": "p"}, "tracks": [{"mid": "0", "member": "a"}]},
    {"type": "offer", "sdp": "v=0"},
    {"type": "offer", "sdp": "v=0", "tracks": [{"mid": "0", "member": "a"}], "chunk": {"id": "c", "seq": 1, "total": 2}},
    {"type": "answer", "sdp": "v=0"},
    {"type": "answer", "sdp": "v=0", "chunk": {"id": "c", "seq": 0, "total": 1}},
    {"type": "ice", "cand": "candidate:1"},
    {"type": "ice", "cand": "candidate:1", "mid": "0", "mlineidx": 3},
    {"type": "presence", "member": "a", "state": "joined"},
    {"type": "presence", "member": "a", "state": "on", "kind": "hand", "role": "publisher"},
    *({"type": kind, "state": "on"} for kind in ("mic", "video", "screen", "hand", "deaf")),
    {"type": "speaking"},
    {"type": "silent"},
    {"type": "react", "emoji": "x"},
    {"type": "react", "member": "a", "emoji": "x"},
    {"type": "promote", "target": "a"},
    {"type": "demote", "target": "a"},
    {"type": "role", "member": "a", "role": "viewer"},
    {"type": "error"},
    {"type": "error", "error": "full"},
]


def receive(client, frame, channel="#a", sender="Dan!d@h"):
    """The voice event a frame makes when another member (or a line without a source) sends it:
    what we would send, from them."""
    client.send_voice_signal(channel, frame)
    (line,) = drain(client)
    tag, rest = line.decode().rstrip("\r\n").split(" ", 1)
    feed(client, f"{tag} :{sender} {rest}" if sender else f"{tag} {rest}")
    (event,) = client.poll_events()
    return event


def test_every_received_frame_fits_its_received_form(client):
    register(client)
    assert {f["type"] for f in FRAMES} == {tag_of(m.id) for m in ALIASES["ReceivedSignal"].slice.elts}
    for i, frame in enumerate(FRAMES):
        event = receive(client, frame, sender=None if i == 0 else "Dan!d@h")
        assert misfit(event, "VoiceEvent") is None, (frame, misfit(event, "VoiceEvent"))
        # a key left out arrives as None; what was sent arrives as it was
        assert {k: v for k, v in event["signal"].items() if v is not None} == frame


def test_every_event_and_the_model_fit_the_stub():
    from test_reference import every_event

    events, model = every_event()
    for event in events:
        assert misfit(event, "Event") is None, (event, misfit(event, "Event"))
    assert misfit(model, "Model") is None, misfit(model, "Model")


# Checked by both checkers and run: a received frame may be sent on as it came.
PASS_ON = """\
from __future__ import annotations

from typing import TYPE_CHECKING

from plovik_client import Client

if TYPE_CHECKING:
    from plovik_client import Event


def pass_on(client: Client, events: list[Event], channel: str) -> None:
    for event in events:
        if event["type"] == "voice":
            client.send_voice_signal(channel, event["signal"])
            client.command({"type": "send_voice_signal", "channel": channel, "signal": event["signal"]})
"""


def test_a_received_frame_passes_the_checkers_when_sent_on(check, tmp_path):
    snippet = tmp_path / "pass_on.py"
    snippet.write_text(PASS_ON)
    assert check(snippet) == []


def test_a_received_frame_sent_on_goes_out_as_it_came(client):
    scope = {}
    exec(PASS_ON, scope)
    register(client)
    other = plovik_client.Client("m")
    for frame in FRAMES:
        scope["pass_on"](other, [receive(client, frame)], "#b")
        other.send_voice_signal("#b", frame)
        first, second, direct = drain(other)
        assert first == second == direct, frame


def test_the_voice_room_follows_received_frames(client):
    import typed_usage

    register(client)
    room = typed_usage.VoiceRoom("#a")
    for frame in ({"type": "joined", "members": ["n", "Dan"], "mode": "stream", "streamers": ["eve"]},
                  {"type": "presence", "member": "bob", "state": "joined"},
                  {"type": "hand", "state": "on"},
                  {"type": "presence", "member": "bob", "state": "on", "kind": "hand"},
                  {"type": "presence", "member": "Dan", "state": "left"}):
        room.handle(receive(client, frame))
    room.handle(receive(client, {"type": "hand", "state": "on"}, sender="eve!e@h"))
    room.handle(receive(client, {"type": "hand", "state": "off"}, channel="#b", sender="eve!e@h"))
    assert (room.mode, room.members, room.hands) == ("stream", {"n", "eve", "bob"}, {"bob", "eve"})


@needs_mypy
def test_stubtest_finds_the_stub_true_to_the_module(mypy_cache):
    result = run_mypy(mypy_cache, "plovik_client", "--allowlist", str(ALLOWLIST), module="mypy.stubtest")
    assert result.returncode == 0, result.stdout + result.stderr


def stub_only_names():
    names = set()
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ClassDef):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
    return {n for n in names if not n.startswith("_") and not hasattr(plovik_client, n)}


def test_allowlist_holds_exactly_the_names_only_type_checkers_see():
    listed = {line.strip() for line in ALLOWLIST.read_text().splitlines()
              if line.strip() and not line.startswith("#")}
    assert listed == {f"plovik_client.{n}" for n in stub_only_names()}


def test_the_typed_bot_answers_ping_once():
    import typed_usage

    client = plovik_client.Client("bot")
    bot = typed_usage.PingBot(client, "#plovik")
    client.handle_connected()
    feed(client, ":srv CAP * LS :", ":srv 001 bot :hi", ":srv 005 bot CASEMAPPING=ascii :ok",
         ":bot!b@h JOIN #Plovik", "@msgid=a :Dan[m]!d@h PRIVMSG #Plovik :!ping",
         "@msgid=b :Dan[m]!d@h PRIVMSG bot :!ping", "@msgid=c :Dan[m]!d@h PRIVMSG #Plovik :ping?")
    assert bot.handle(client.poll_events())
    lines = [line for line in drain(client) if b"PRIVMSG" in line]
    assert lines == [b"PRIVMSG #Plovik pong\r\n", b"PRIVMSG Dan[m] pong\r\n"]
    # A link preview reports the first message again: it is not answered twice.
    feed(client, "@quillon/link-preview-title=x;+draft/reply=a :srv TAGMSG #Plovik")
    assert bot.handle(client.poll_events())
    assert [line for line in drain(client) if b"PRIVMSG" in line] == []
