"""The type stub: mypy --strict accepts the examples and a typed bot, refuses wrong calls, and
stubtest finds the stub true to the built module."""

import ast
import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import pytest

import plovik_client
from conftest import drain, feed

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "src" / "python" / "plovik_client.pyi"
ALLOWLIST = ROOT / "src" / "python" / "stubtest_allowlist.txt"
HERE = pathlib.Path(__file__).resolve().parent

if importlib.util.find_spec("mypy") is None:
    needs_mypy = pytest.mark.skip(
        reason=f"mypy is not importable by {sys.executable} (Debian: apt-get install python3-mypy)")
elif os.environ.get("PLOVIK_DEV_MODE_RUN") == "1":
    # The development-mode rerun looks for the binding's memory faults; mypy runs in a child.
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


@needs_mypy
def test_typed_bot_and_the_guides_example_pass_strict(mypy_cache, tmp_path):
    guide = (ROOT / "docs" / "writing-a-bot.md").read_text(encoding="utf-8")
    example = tmp_path / "guide_typing.py"
    example.write_text(re.search(r"## Typing\n.*?```python\n(.*?)```", guide, re.S).group(1))
    result = run_mypy(mypy_cache, str(HERE / "typed_usage.py"), str(example))
    assert result.returncode == 0, result.stdout + result.stderr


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


@needs_mypy
def test_wrong_calls_fail(mypy_cache, tmp_path):
    snippet = tmp_path / "wrong_calls.py"
    snippet.write_text(WRONG)
    result = run_mypy(mypy_cache, str(snippet))
    assert result.returncode == 1, result.stdout + result.stderr
    flagged = {int(m.group(1)) for m in re.finditer(r"^[^:\n]*wrong_calls\.py:(\d+): error", result.stdout, re.M)}
    expected = {n for n, line in enumerate(WRONG.splitlines(), 1)
                if n > 3 and not line.startswith(("for ", "    if "))}
    assert expected - flagged == set(), result.stdout
    assert flagged - expected == set(), result.stdout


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
