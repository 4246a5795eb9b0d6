"""plovik_client against a real IRC server with services, over loopback sockets.

The network (examples/ircnet.py) is started once per run in a fresh folder. Without
inspircd and anope the tests are skipped, except in CI, where they must run."""

import pathlib
import selectors
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "examples"))
import ircnet  # noqa: E402

import e2e_peers  # noqa: E402
from e2e_peers import World  # noqa: E402

ACCOUNT = "e2euser"
PASSWORD = "correct-horse-7"

CHANNEL = "#e2e"


def need_network():
    e2e_peers.need_network(ircnet)


@pytest.fixture(scope="module")
def network(tmp_path_factory):
    with e2e_peers.running_network(ircnet, tmp_path_factory.mktemp("ircnet"), ACCOUNT, PASSWORD) as net:
        yield net


@pytest.fixture
def world(network):
    w = World(network.port)
    yield w
    w.close()


def plain(world, nick):
    return world.peer(nick)


def with_account(world, nick, password=PASSWORD):
    return world.peer(nick, sasl={"mechanism": "plain", "username": ACCOUNT, "password": password})


def join(world, channel, *peers):
    """Each peer joins in turn; waits until it holds the channel with the members it should see."""
    for p in peers:
        m = p.mark()
        p.command("join", channel=channel)
        world.until(lambda: p.changes(m, "channel_joined"), what=f"{p.nick} joining {channel}")
    world.until(lambda: all(len(p.channel(channel)["members"]) >= len(peers) for p in peers),
                what=f"the member lists of {channel}")


def message_by_id(log, msgid):
    return [m for m in log if m["msgid"] == msgid]


def test_registration_negotiates_capabilities_and_reads_isupport(world):
    p = plain(world, "e2eplain")
    mark = world.registered(p)[p]

    acked = {name for e in p.since(mark, "capabilities_acknowledged") for name in e["names"]}
    assert {"batch", "echo-message", "labeled-response", "message-tags", "server-time",
            "account-tag", "away-notify", "extended-join", "cap-notify", "multi-prefix",
            "userhost-in-names", "chghost", "setname", "invite-notify"} <= acked
    assert p.since(mark, "registered") == [{"type": "registered", "nick": "e2eplain"}]
    assert "CAP END" in p.sent
    tokens = {e["token"]: e["value"] for e in p.since(mark, "isupport_token")}
    assert tokens["CASEMAPPING"] == "rfc1459"
    assert tokens["MONITOR"] == "30"
    assert tokens["PREFIX"] == "(ov)@+"
    assert "WHOX" in tokens and tokens["WHOX"] is None
    assert p.model()["me"]["nick"] == "e2eplain"


@pytest.mark.parametrize("password, logged_in", [(PASSWORD, True), ("wrong password", False)],
                         ids=["right password", "wrong password"])
def test_sasl_plain(world, password, logged_in):
    p = with_account(world, "e2esasl", password)
    mark = world.registered(p)[p]

    assert "sasl" in {n for e in p.since(mark, "capabilities_acknowledged") for n in e["names"]}
    if logged_in:
        assert p.since(mark, "logged_in") == [{"type": "logged_in", "account": ACCOUNT}]
        assert p.since(mark, "sasl_failed") == []
        assert p.model()["me"]["account"] == ACCOUNT
    else:
        assert p.since(mark, "sasl_failed") == [{"type": "sasl_failed", "reason": "rejected"}]
        assert p.since(mark, "logged_in") == []
        assert p.model()["me"]["account"] is None
    # Either way the exchange ended and registration went on.
    assert "CAP END" in p.sent


def test_two_clients_share_a_channel_and_talk_both_ways(world):
    alice = with_account(world, "e2ealice")
    bob = plain(world, "e2ebob")
    world.registered(alice, bob)
    join(world, CHANNEL, alice, bob)

    # The WHO after our own join uses WHOX, since the server offers it.
    assert f"WHO {CHANNEL} %tcuhnfar,332" in alice.sent
    members = bob.channel(CHANNEL)["members"]
    assert members == {"e2ealice": {"prefixes": "@"}, "e2ebob": {"prefixes": ""}}
    world.until(lambda: bob.model()["people"].get("e2ealice", {}).get("account") == ACCOUNT,
                what="bob learning alice's account from WHO")
    person = bob.model()["people"]["e2ealice"]
    assert (person["username"], person["host"]) == ("e2ealice", "127.0.0.1")

    def exchange(sender, receiver, text):
        ms, mr = sender.mark(), receiver.mark()
        before = time.time() * 1000
        sender.command("send_message", target=CHANNEL, text=text)
        world.until(lambda: receiver.changes(mr, "message_added", target=CHANNEL),
                    what=f"{receiver.nick} receiving {text!r}")
        world.until(lambda: sender.changes(ms, "message_added", target=CHANNEL),
                    what=f"{sender.nick}'s echo of {text!r}")
        got = receiver.log(CHANNEL)[-1]
        assert (got["sender"], got["text"], got["own"], got["historical"]) == (sender.nick, text, False, False)
        assert got["msgid"]
        assert before - 2000 <= got["key"]["time_ms"] <= time.time() * 1000 + 2000
        # The echo is our one entry for the message: same id, marked as ours, stored once.
        mine = message_by_id(sender.log(CHANNEL), got["msgid"])
        assert [(m["text"], m["own"]) for m in mine] == [(text, True)]
        assert len(sender.changes(ms, "message_added")) == 1
        return got

    from_alice = exchange(alice, bob, "hello bob")
    assert from_alice["account"] == ACCOUNT
    from_bob = exchange(bob, alice, "hi alice")
    assert from_bob["account"] is None
    assert alice.channel(CHANNEL)["unread"] == 1

    # Every labeled command was answered: past the time-out nothing is reported.
    for p in (alice, bob):
        p.skew_ms += 31000
    world.settle(1.0)
    assert alice.since(0, "command_timed_out") == [] and bob.since(0, "command_timed_out") == []


def test_labeled_command_without_output_is_settled_by_ack(world):
    p = plain(world, "e2elabel")
    world.registered(p)
    mark = p.mark()
    p.command("send_raw_line", line="PONG :nothing to answer")
    p.flush()
    label = p.sent[-1].split(" ", 1)[0]
    assert label.startswith("@label=")
    acks = world.until(lambda: [e["message"] for e in p.since(mark, "raw_line")
                                if e["message"]["command"] == "ACK"], what="the ACK")
    assert {"key": "label", "value": label[len("@label="):]} in acks[0]["tags"]
    p.skew_ms += 31000
    world.settle(1.0)
    assert p.since(mark, "command_timed_out") == []


def test_typing_notices_reach_the_other_member_and_are_not_stored(world):
    alice, bob = plain(world, "e2etyper"), plain(world, "e2ereader")
    world.registered(alice, bob)
    join(world, CHANNEL, alice, bob)
    stored = len(bob.log(CHANNEL))

    for state, active in [("active", True), ("done", False)]:
        mark = bob.mark()
        alice.command("set_typing", target=CHANNEL, state=state)
        world.until(lambda: bob.since(mark, "typing_changed"), what=f"typing {state}")
        assert bob.since(mark, "typing_changed") == [
            {"type": "typing_changed", "target": CHANNEL, "nick": "e2etyper", "active": active}]
        assert bob.channel(CHANNEL)["typing"] == (["e2etyper"] if active else [])
    world.settle()
    assert len(bob.log(CHANNEL)) == stored
    assert bob.changes(0, "message_added", target=CHANNEL) == []


def test_monitor_reports_presence_when_the_other_quits_and_returns(world):
    watcher = plain(world, "e2ewatch")
    other = plain(world, "e2eother")
    world.registered(watcher, other)

    mark = watcher.mark()
    watcher.command("watch_nicks", nicks=["e2eother", "nobody"])
    world.until(lambda: len(watcher.since(mark, "presence_changed")) == 2, what="the first presence")
    assert sorted((e["nick"], e["online"]) for e in watcher.since(mark, "presence_changed")) == [
        ("e2eother", True), ("nobody", False)]
    assert "MONITOR + e2eother,nobody" in watcher.sent  # never labeled

    mark = watcher.mark()
    other.command("quit", reason="bye")
    world.until(lambda: watcher.since(mark, "presence_changed"), what="the quit")
    assert watcher.since(mark, "presence_changed") == [
        {"type": "presence_changed", "nick": "e2eother", "online": False}]
    world.peers.remove(other)
    other.close()

    mark = watcher.mark()
    world.registered(plain(world, "e2eother"))
    world.until(lambda: watcher.since(mark, "presence_changed"), what="the return")
    assert watcher.since(mark, "presence_changed") == [
        {"type": "presence_changed", "nick": "e2eother", "online": True}]


def test_history_replay_on_join_is_historical_and_leaves_the_present_alone(world):
    channel = "#e2ehist"
    alice, carol = plain(world, "e2ehistory"), plain(world, "e2elate")
    world.registered(alice, carol)
    join(world, channel, alice)
    mark = alice.mark()
    alice.command("send_raw_line", line=f"MODE {channel} +H 10:1d")
    world.until(lambda: alice.changes(mark, "channel_modes_changed"), what="mode +H")
    assert alice.channel(channel)["modes"].get("H") == "10:1d"
    for text in ("first", "second"):
        m = alice.mark()
        alice.command("send_message", target=channel, text=text)
        world.until(lambda: alice.changes(m, "message_added"), what=f"the echo of {text}")
    live = {m["text"]: m["msgid"] for m in alice.log(channel)}

    join(world, channel, carol)
    world.until(lambda: len(carol.log(channel)) >= 2, what="the replay")
    replayed = carol.log(channel)
    assert [(m["text"], m["msgid"], m["historical"], m["sender"]) for m in replayed] == [
        ("first", live["first"], True, "e2ehistory"), ("second", live["second"], True, "e2ehistory")]
    assert carol.channel(channel)["unread"] == 0

    # A live message after the replay is the present: newest, counted, not historical.
    m = carol.mark()
    alice.command("send_message", target=channel, text="now")
    world.until(lambda: carol.changes(m, "message_added"), what="the live message")
    newest = carol.log(channel)[-1]
    assert (newest["text"], newest["historical"]) == ("now", False)
    assert carol.channel(channel)["unread"] == 1
    assert [m["text"] for m in carol.log(channel)] == ["first", "second", "now"]


def test_rejoin_after_a_lost_link_replays_history_without_duplicates(world):
    channel = "#e2erejoin"
    alice, bob = plain(world, "e2ekeeper"), plain(world, "e2eflaky")
    world.registered(alice, bob)
    join(world, channel, alice, bob)
    mark = alice.mark()
    alice.command("send_raw_line", line=f"MODE {channel} +H 10:1d")
    world.until(lambda: alice.changes(mark, "channel_modes_changed"), what="mode +H")
    for text in ("first", "second"):
        m = bob.mark()
        alice.command("send_message", target=channel, text=text)
        world.until(lambda: bob.changes(m, "message_added"), what=f"bob receiving {text}")
    held = [(x["msgid"], x["key"], x["historical"]) for x in bob.log(channel)]
    assert [h[2] for h in held] == [False, False]
    assert bob.channel(channel)["unread"] == 2

    # Bob's link breaks; while he is away alice goes on talking.
    mark = bob.mark()
    bob.drop()
    world.until(lambda: alice.channel(channel)["members"].keys() == {"e2ekeeper"},
                what="the server noticing bob's loss")
    m = alice.mark()
    alice.command("send_message", target=channel, text="third")
    world.until(lambda: alice.changes(m, "message_added"), what="the echo of third")

    # The client's back-off brings him back; it registers again and rejoins by itself.
    world.until(lambda: bob.since(mark, "registered"), timeout=15, what="bob registering again")
    assert bob.since(mark, "reconnect_after")[0]["after_ms"] == 2000
    world.until(lambda: len(bob.log(channel)) >= 3, what="the replay after the rejoin")
    world.settle()
    # The server cuts replayed times to whole seconds, so messages are matched by msgid.
    log = {x["msgid"]: x for x in bob.log(channel)}
    assert len(log) == len(bob.log(channel)) == 3
    assert [(msgid, log[msgid]["key"], log[msgid]["historical"]) for msgid, _, _ in held] == held
    third = [x for x in log.values() if x["msgid"] not in {h[0] for h in held}]
    assert [(x["text"], x["historical"]) for x in third] == [("third", True)]
    assert bob.channel(channel)["unread"] == 2
    assert len(bob.channel(channel)["members"]) == 2


def test_reconnect_after_the_server_is_stopped_and_started(world, network):
    channel = "#e2eback"
    alice = with_account(world, "e2eback")
    bob = plain(world, "e2eback2")
    world.registered(alice, bob)
    join(world, channel, alice, bob)
    alice.command("watch_nicks", nicks=["e2eback2"])
    world.until(lambda: alice.since(0, "presence_changed"), what="bob's presence")

    marks = {p: p.mark() for p in (alice, bob)}
    network.stop()
    world.until(lambda: all(p.since(marks[p], "reconnect_after") for p in (alice, bob)),
                timeout=15, what="both clients noticing the loss")
    assert all(p.channel(channel)["members"] == {} for p in (alice, bob))
    network.start()

    world.until(lambda: all(p.since(marks[p], "registered") for p in (alice, bob)),
                timeout=60, what="both clients registering again")
    # The account survived the services' restart, and the SASL login is made again.
    assert alice.since(marks[alice], "logged_in") == [{"type": "logged_in", "account": ACCOUNT}]
    world.until(lambda: all(len(p.channel(channel)["members"]) == 2 for p in (alice, bob)),
                timeout=15, what="both clients rejoining")
    # The watch list is sent again after registering, so presence follows bob's return.
    world.until(lambda: [e["online"] for e in alice.since(marks[alice], "presence_changed")][-1:] == [True],
                what="bob's presence after the restart")
    assert alice.sent.count("MONITOR + e2eback2") == 2
    delays = [e["after_ms"] for e in bob.since(marks[bob], "reconnect_after") if e["after_ms"]]
    assert delays[:2] == [2000, 4000][:len(delays[:2])]

    m = alice.mark()
    bob.command("send_message", target=channel, text="after the restart")
    world.until(lambda: alice.changes(m, "message_added"), what="a message after the restart")
    assert alice.log(channel)[-1]["text"] == "after the restart"


def test_the_network_starts_again_in_the_folder_of_an_earlier_run(tmp_path):
    """Each run links on a new port, so a second run must not keep the first run's services config."""
    need_network()
    script = pathlib.Path(ircnet.__file__)
    for run in (1, 2):
        proc = subprocess.Popen([sys.executable, str(script), "--folder", str(tmp_path)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            with selectors.DefaultSelector() as sel:
                sel.register(proc.stdout, selectors.EVENT_READ)
                deadline = time.monotonic() + 2 * ircnet.START_TIMEOUT
                first = ""
                while not first and time.monotonic() < deadline and proc.poll() is None:
                    if sel.select(0.5):
                        first = proc.stdout.readline()
            if proc.poll() is not None:
                first += proc.stdout.read()
            assert first.startswith("ircnet: up on 127.0.0.1:"), (run, first)
            proc.send_signal(signal.SIGTERM)
            assert proc.wait(2 * ircnet.STOP_TIMEOUT) == 0, run
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
