"""Every example in docs/ and the README runs against the module, so the pages cannot drift from it.

A page's fenced blocks are taken in order, in one namespace per page:
- ```pycon blocks are console sessions, run as doctests (output and exception texts compared);
- ```python blocks are run, unless an HTML comment right before them marks them:
  `<!-- signature -->` (a method's signature and its JSON form, compared with the module's),
  `<!-- bot -->` (a piece of the guide's bot, assembled in order into one module and run against
  a scripted server) or `<!-- not run: why -->`;
- ```json blocks hold values the module writes: every one must equal an event, a model change or
  a model that a scripted session below produces;
- ```text blocks are prose.
A fenced block of any other language (or of none), an unknown mark, or a console session outside
a ```pycon block fails. The table of reasons in errors.md is run row by row, and links must lead to
a page and a heading of docs/. The README's ```python blocks run against a scripted server's
socket."""

import doctest
import gc
import json
import pathlib
import re
import socket
import threading
import traceback
from dataclasses import dataclass

import pytest

import plovik_client
from plovik_client import Client
from conftest import drain, feed, load_module
from test_host_example import ScriptedServer
from test_typing import mypy_cache, needs_mypy, run_mypy  # noqa: F401 (mypy_cache is a fixture)

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
PAGES = sorted(p.name for p in DOCS.glob("*.md"))


@dataclass
class Block:
    page: str
    line: int
    lang: str
    mark: str | None
    body: str

    def __str__(self):
        return f"{self.page}:{self.line}"


FENCE = re.compile(r"(?:^<!-- (?P<mark>[^\n]*?) -->\n)?^```(?P<lang>[\w-]*)[^\n]*\n(?P<body>.*?)^```[ \t]*$",
                   re.M | re.S)
MARKS = ("signature", "bot", "not run: ")


def blocks(page, folder=DOCS):
    text = (folder / page).read_text(encoding="utf-8")
    return [Block(page, text.count("\n", 0, m.start("body")) + 1, m.group("lang"), m.group("mark"), m.group("body"))
            for m in FENCE.finditer(text)]


def every_block(lang=None):
    return [b for page in PAGES for b in blocks(page) if lang is None or b.lang == lang]


@pytest.mark.parametrize("page", PAGES)
def test_every_block_is_run_or_plainly_prose(page):
    for block in blocks(page):
        assert block.lang in ("pycon", "python", "json", "text"), f"{block}: unknown block language {block.lang!r}"
        if block.lang != "pycon":
            assert not re.search(r"^>>> ", block.body, re.M), f"{block}: a console session belongs in ```pycon"
        if block.mark is not None:
            assert block.lang == "python" and block.mark.startswith(MARKS), f"{block}: unknown mark {block.mark!r}"
            assert block.mark != "not run: ", f"{block}: say why it is not run"
            assert block.mark != "bot" or page == "writing-a-bot.md", f"{block}: only the guide's bot is assembled"


# ---------------------------------------------------------------- console sessions and Python blocks

class _WholeExceptionText:
    """Stands in for `traceback` inside doctest, which before Python 3.13 compares only the last
    line of an exception's text: with a note (PEP 678) that is the note alone."""

    def __getattr__(self, name):
        return getattr(traceback, name)

    @staticmethod
    def format_exception_only(*args):
        return ["".join(traceback.format_exception_only(*args))]


def run_console(block, namespace, monkeypatch):
    monkeypatch.setattr(doctest, "traceback", _WholeExceptionText())
    test = doctest.DocTestParser().get_doctest(block.body, namespace, str(block), block.page, block.line - 1)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=report.append, clear_globs=False)
    namespace.update(test.globs)  # the test ran on a copy; the page's next blocks go on from it
    assert runner.failures == 0, "".join(report)


SIGNATURE = re.compile(r"^(client\.|Client)(\w*)\((.*?)\)", re.M)


def check_signature(block):
    """Each `client.name(params)` line gives the method's parameters; the JSON form under it names
    the same fields in the same order."""
    calls = SIGNATURE.findall(block.body)
    assert calls, f"{block}: no signature"
    for owner, name, params in calls:
        target = getattr(Client, name) if name else Client
        real = target.__text_signature__.strip("()").replace("$self, ", "").replace("$self", "")
        assert params == real, f"{block}: {owner}{name}({params}) but the module has ({real})"
    methods = {name: params for _, name, params in calls}
    for form in re.findall(r"^\{.*\}", block.body, re.M):
        name = re.search(r'"type": "(\w+)"', form).group(1)
        fields = [key for key in re.findall(r'"(\w+)": ', form) if key != "type"]
        params = [p.split("=")[0] for p in methods[name].split(", ") if p]
        assert fields == params, f"{block}: the JSON form of {name} names {fields}, the method {params}"


@pytest.mark.parametrize("page", PAGES)
def test_the_page_runs(page, monkeypatch):
    namespace = {"__name__": f"docs_{page.removesuffix('.md').replace('-', '_')}"}
    for block in blocks(page):
        if block.lang == "pycon":
            run_console(block, namespace, monkeypatch)
        elif block.lang == "python" and block.mark == "signature":
            check_signature(block)
        elif block.lang == "python" and block.mark is None:
            exec(compile(block.body, str(block), "exec"), namespace)
        elif block.lang == "python" and block.mark.startswith("not run: "):
            compile(block.body, str(block), "exec")


class ScriptedSocket:
    """The socket the README's example talks to: it keeps what is sent and answers the first read
    with a whole registration through SASL PLAIN."""

    ANSWER = (b":srv CAP * LS :sasl\r\n:srv CAP ann ACK :sasl\r\nAUTHENTICATE +\r\n"
              b":srv 900 ann ann!ann@host ann :You are now logged in as ann\r\n"
              b":srv 903 ann :SASL authentication successful\r\n:srv 001 ann :Welcome\r\n")

    def __init__(self):
        self.sent, self.reads = [], 0

    def sendall(self, data):
        self.sent.append(bytes(data))

    def recv(self, size):
        self.reads += 1
        return self.ANSWER[:size]


def test_the_readme_example_runs():
    sock = ScriptedSocket()
    namespace = {"__name__": "readme", "sock": sock, "monotonic_ms": 1000, "unix_ms": 1797384000000}
    for block in blocks("README.md", ROOT):
        assert block.lang == "python" and block.mark is None, f"{block}: the README's examples are run"
        exec(compile(block.body, str(block), "exec"), namespace)
    assert sock.sent == [b"CAP LS 302\r\n", b"NICK ann\r\n", b"USER ann 0 * ann\r\n"] and sock.reads == 1
    # What the read brought about is queued for the next write, the JOIN after registering.
    assert drain(namespace["client"]) == [b"CAP REQ sasl\r\n", b"AUTHENTICATE PLAIN\r\n",
                                          b"AUTHENTICATE AGFubgBzZWNyZXQ=\r\n", b"CAP END\r\n",
                                          b"JOIN #plovik\r\n"]
    assert namespace["state"]["me"]["nick"] == "ann" and isinstance(namespace["deadline"], int)


# ---------------------------------------------------------------- errors.md's tables and classes

def table(page, header):
    """The rows of the Markdown table under `header` (its first line), as lists of cells."""
    text = (DOCS / page).read_text(encoding="utf-8")
    start = text.index(header + "\n")
    rows = []
    for line in text[start:].splitlines()[2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in re.split(r"(?<!\\)\|", line)[1:-1]])
    assert rows, f"no rows under {header!r}"
    return rows


def unquote(cell):
    """A reason as the table spells it: in double quotes, backticks escaped for Markdown."""
    return cell.removeprefix('"').removesuffix('"').replace("\\`", "`").replace('\\"', '"')


def test_the_reasons_shown_for_commands_are_what_command_raises():
    for reason, given in table("errors.md", "| reason | input |"):
        if given == "the empty text":
            text = ""
        else:
            text = re.match(r"`([^`]*)`", given).group(1)
            text = text.replace("[[[...", "[" * 200)  # nested deeper than the limit
        with pytest.raises(ValueError) as raised:
            Client("ann").command(text)
        expected = "invalid command: " + unquote(reason)
        if ", ..., " in expected:  # the long list of command names is cut short in the table
            head, tail = expected.split(", ..., ")
            assert str(raised.value).startswith(head) and str(raised.value).endswith(tail), given
        else:
            assert str(raised.value) == expected, given


def test_the_refusals_shown_are_what_the_methods_raise():
    for reason, _, example in table("errors.md", "| reason | when | for example |"):
        call = re.fullmatch(r"`(\w+)\((.*)\)`", example)
        client = Client("ann")
        with pytest.raises(ValueError) as raised:
            eval(f"client.{call.group(1)}({call.group(2)})", {"client": client})
        assert str(raised.value) == "invalid command: " + unquote(reason), example
        assert client.poll_transmit() is None and client.poll_events() == []


def internal_failure_class():
    """The class the module raises a failure of the core as; it is no attribute of the module."""
    found = [o for o in gc.get_objects()
             if isinstance(o, type) and o.__module__ == "plovik_client" and o.__name__ == "InternalFailure"]
    assert len(found) == 1
    return found[0]


def test_an_internal_failure_is_recognised_as_the_docs_say():
    namespace = {}
    recognise = next(b for b in blocks("errors.md") if "def is_internal_failure" in b.body)
    exec(recognise.body, namespace)
    failure = internal_failure_class()
    assert failure.__bases__ == (BaseException,)
    assert not hasattr(plovik_client, "InternalFailure")
    assert namespace["is_internal_failure"](failure("broken"))
    for other in (KeyboardInterrupt(), SystemExit(1), ValueError("invalid command: x"), MemoryError()):
        assert not namespace["is_internal_failure"](other)


# ---------------------------------------------------------------- the JSON the pages show

def the_model_example():
    """The lines model.md's full example names, in its order; gives the client and its events."""
    client = Client("ann", sasl={"mechanism": "plain", "username": "ann", "password": "secret"})
    client.tick(1000, 1797384000000)
    client.handle_connected()
    feed(client, ":srv CAP * LS :sasl message-tags server-time labeled-response batch",
         ":srv CAP ann ACK :sasl message-tags server-time labeled-response batch", "AUTHENTICATE +",
         ":srv 900 ann ann!ann@host ann :You are now logged in as ann", ":srv 903 ann :SASL authentication successful",
         ":srv 001 ann :Welcome", ":srv 005 ann CASEMAPPING=rfc1459 :are supported by this server",
         ":srv 372 ann :- the message of the day",
         ":ann!ann@host JOIN #Plovik", ":srv 332 ann #Plovik :Talk about plovik",
         # the worked example
         ":Dan[m]!dan@host JOIN #Plovik",
         "@time=2026-12-16T01:20:02.000Z;msgid=m1 :Dan[m]!dan@host PRIVMSG #Plovik :hello ann, welcome",
         # then the rest of the full example
         "@+draft/react=👍;+draft/reply=m1 :ann!ann@host TAGMSG #Plovik",
         ":Dan[m]!dan@host REDACT #Plovik m1",
         ":srv MARKREAD #Plovik timestamp=2026-12-16T01:20:02.000Z",
         ":srv METADATA #Plovik avatar * :https://example.net/plovik.png",
         ":srv MODE #Plovik +nt",
         ":Dan[m]!dan@host NICK Dan",
         ":srv 311 ann Dan dan host * :Dan Example", ":srv 318 ann Dan :End of /WHOIS list",
         "@+typing=active :Dan!dan@host TAGMSG #Plovik",
         ":srv RENAME #Plovik #plovik-dev :moved")
    return client, client.poll_events()


def scripted_sessions():
    """Every event the pages show, and more: gives the events of a few scripted sessions and their
    models (a fresh one, model.md's full example, and one holding every kind of record)."""
    events, models = [], [Client("ann").model()]
    client, first = the_model_example()
    events += first
    models.append(client.model())
    feed(client, '@+quillon/rtc={"type":"hand","state":"on"} :Dan!dan@host TAGMSG #plovik-dev',
         ":srv CMDSLIST :+PRIVMSG", "@ploviknet/bot-info=eyJuaWNrIjoiSGVscEJvdCJ9 :HelpBot!b@host TAGMSG #plovik-dev",
         ":srv TOKEN GENERATE files https://files.example.net/api tok-5f2a", ":srv 730 ann :Dan!dan@host",
         ":srv FAIL JOIN CHANNEL_FULL #full :Cannot join #full, it is full",
         "@+typing=done :Dan!dan@host TAGMSG #plovik-dev", "@+typing=active :Dan!dan@host TAGMSG #plovik-dev",
         "@quillon/link-preview-title=Plovik;+draft/reply=m1 :srv TAGMSG #plovik-dev",
         ":Dan!dan@host PRIVMSG ann :\x01ACTION waves\x01")
    models.append(client.model())
    client.send_message("#plovik-dev", "hi")
    client.tick(40000, 1797384040000)  # the typing notice expires, the label times out, keep-alive PING
    client.tick(51000, 1797384051000)  # no PONG: the link is dead
    client.handle_disconnected()
    client.tick(53000, 1797384053000)
    feed(client, ":ann!ann@host PART #plovik-dev")
    events += client.poll_events()
    for _ in range(100):
        client.handle_disconnected()
    events += client.poll_events()
    refused = Client("ann")
    refused.handle_connected()
    feed(refused, ":srv CAP * LS :", ":srv 433 * ann :Nickname is already in use")
    events += refused.poll_events()
    failed = Client("ann", sasl={"mechanism": "external"})
    failed.handle_connected()
    feed(failed, ":srv CAP * LS :sasl", ":srv CAP ann ACK :sasl", "AUTHENTICATE +",
         ":srv 904 ann :SASL authentication failed")
    events += failed.poll_events()
    return events, models


def produced():
    """Every event, model change and model the scripted sessions give, as JSON texts."""
    events, models = scripted_sessions()
    changes = [e["change"] for e in events if e["type"] == "model_changed"]
    return {json.dumps(v, ensure_ascii=False) for v in events + changes + models}


def json_examples():
    """Every JSON value of the pages' ```json blocks: a whole block, or one per line."""
    for block in every_block("json"):
        try:
            yield block, json.loads(block.body)
        except json.JSONDecodeError:
            for line in block.body.splitlines():
                if line.strip():
                    yield block, json.loads(line)


def test_every_json_example_is_what_the_module_writes():
    written = produced()
    for block, value in json_examples():
        assert json.dumps(value, ensure_ascii=False) in written, f"{block}: {value}"


# ---------------------------------------------------------------- the guide's bot


@pytest.fixture(scope="module")
def bot_file(tmp_path_factory):
    pieces = [b.body for b in blocks("writing-a-bot.md") if b.mark == "bot"]
    assert len(pieces) >= 5
    path = tmp_path_factory.mktemp("guide") / "pingbot.py"
    path.write_text("\n\n".join(pieces), encoding="utf-8")
    return path


@pytest.fixture(scope="module")
def pingbot(bot_file):
    return load_module("pingbot", bot_file)


@needs_mypy
def test_the_guides_bot_passes_strict_typing(mypy_cache, bot_file):
    result = run_mypy(mypy_cache, str(bot_file))
    assert result.returncode == 0, result.stdout + result.stderr


def joined_bot(pingbot):
    client = Client("bot", retention=pingbot.RETENTION)
    bot = pingbot.PingBot(client, "#plovik")
    client.handle_connected()
    assert bot.feed(b":srv CAP * LS :\r\n:srv 001 bot :Welcome\r\n:bot!b@host JOIN #plovik\r\n")
    assert b"JOIN #plovik\r\n" in drain(client)
    return client, bot


def burst(size, ping_at):
    """`size` lines to the channel from others, "!ping" the one at `ping_at`."""
    lines = [f":u{i}!u@host PRIVMSG #plovik :line {i}" for i in range(size)]
    lines[ping_at] = ":dan!d@host PRIVMSG #plovik :!ping"
    return b"".join(line.encode() + b"\r\n" for line in lines)


@pytest.mark.parametrize("where", ["first", "middle", "last"])
def test_the_bot_answers_a_ping_in_a_burst_of_ten_times_its_retention(pingbot, where):
    size = 10 * pingbot.RETENTION
    client, bot = joined_bot(pingbot)
    assert bot.feed(burst(size, {"first": 0, "middle": size // 2, "last": size - 1}[where]))
    assert drain(client) == [b"PRIVMSG #plovik pong\r\n"]


def test_feeding_a_burst_whole_loses_the_ping_the_guide_warns_of(pingbot):
    client, bot = joined_bot(pingbot)
    client.handle_bytes(burst(10 * pingbot.RETENTION, 0))
    assert bot.handle(client.poll_events())
    assert drain(client) == []


class FakeTime:
    """The clocks and the sleep the bot uses; sleeping only moves the clocks on."""

    def __init__(self):
        self.now = 0.0

    def monotonic(self):
        return self.now

    def time(self):
        return 1797384000.0 + self.now

    def sleep(self, seconds):
        self.now += seconds


class Server(ScriptedServer):
    """One scripted connection's server end, in a thread of its own."""

    def __init__(self, sock, script):
        self.conn, self.buffer, self.listener = sock, b"", None
        self.script, self.received, self.error = script, [], None
        self.conn.settimeout(10)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            self.script(self)
        except BaseException as err:  # reported by the test, not lost in the thread
            self.error = err
        finally:
            self.conn.close()

    def until(self, wanted):
        """Reads lines until one equals `wanted`, keeping every line read."""
        self.received += self.expect(wanted) + [wanted]


def first_visit(server):
    server.until("USER bot 0 * :plovik ping bot")
    server.send(":srv CAP * LS :", ":srv 001 bot :Welcome")
    server.until("JOIN #plovik")
    server.send(":bot!b@host JOIN #plovik", ":dan!d@host PRIVMSG #plovik :!ping")
    server.until("PRIVMSG #plovik pong")


def second_visit(server):
    server.until("USER bot 0 * :plovik ping bot")
    server.send(":srv CAP * LS :", ":srv 001 bot :Welcome", "PING :check")
    server.until("PONG check")
    # What the bot did on `registered` is queued after the answer to a line of the same read.
    server.send("PING :again")
    server.until("PONG again")


class Stop(Exception):
    pass


def test_the_bot_survives_a_failed_connect_answers_and_rejoins_once(pingbot, monkeypatch, capsys):
    servers, attempts = [], []

    def create_connection(address, timeout):
        attempts.append(address)
        if len(attempts) == 1:
            raise ConnectionRefusedError(111, "Connection refused")
        if len(attempts) > 3:
            raise Stop
        ours, theirs = socket.socketpair()
        servers.append(Server(theirs, first_visit if len(attempts) == 2 else second_visit))
        return ours

    monkeypatch.setattr(pingbot, "time", FakeTime())
    monkeypatch.setattr(pingbot.socket, "create_connection", create_connection)
    with pytest.raises(Stop):
        pingbot.run("irc.example.net", 6667, "bot", "#plovik")
    for server in servers:
        server.thread.join(10)
        assert server.error is None, server.error
    assert attempts == [("irc.example.net", 6667)] * 4
    assert "connect failed" in capsys.readouterr().err
    # After the reconnect the client rejoins by itself; the bot adds no JOIN of its own.
    assert [line for line in servers[1].received if line.startswith("JOIN")] == ["JOIN #plovik"]


# ---------------------------------------------------------------- links

def anchor(heading):
    """The anchor a Markdown renderer gives a heading."""
    text = heading.strip().lower().replace("`", "")
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


@pytest.mark.parametrize("page", PAGES)
def test_links_stay_inside_the_pages_and_find_their_headings(page):
    """An installed copy has the pages, not the source tree: a link must lead to a page and to a
    heading there."""
    text = (DOCS / page).read_text(encoding="utf-8")
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        name, _, fragment = target.partition("#")
        linked = DOCS / (name or page)
        assert linked.parent == DOCS and linked.is_file(), f"{page}: link to {target}"
        if fragment:
            headings = re.findall(r"^#+ (.+)$", linked.read_text(encoding="utf-8"), re.M)
            assert fragment in {anchor(h) for h in headings}, f"{page}: no heading for {target}"
