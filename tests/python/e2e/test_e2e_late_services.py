"""Services that link while a client registers, on the loopback network.

The server offers sasl only while its services are linked, and tells clients
that are still registering with CAP DEL and CAP NEW when they first link after
the server started. A client that sent CAP END without sasl must then ask for
it, log in, and end negotiation again, or the server holds its registration
until it times out. To keep the window between CAP END and 001 open on
purpose, the server looks up each client's ident from a listener on
127.0.0.1:113 that never answers."""

import errno
import pathlib
import socket
import sys
import threading

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "examples"))
import ircnet  # noqa: E402

from e2e_peers import World, running_network  # noqa: E402

ACCOUNT = "e2elate"
PASSWORD = "late-horse-9"
IDENT_TIMEOUT = 12       # seconds the server waits for the ident answer
REGISTRATION_TIMEOUT = 60  # the connect block's own time-out (examples/ircnet.py)


@pytest.fixture
def silent_ident():
    """Accepts ident connections on 127.0.0.1:113 (from the backlog) and never answers."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", 113))
    except OSError as err:
        listener.close()
        if err.errno in (errno.EACCES, errno.EPERM, errno.EADDRINUSE):
            pytest.skip(f"cannot listen on 127.0.0.1:113 ({err.strerror})")
        raise
    listener.listen(64)
    yield
    listener.close()


@pytest.fixture
def network(tmp_path):
    with running_network(ircnet, tmp_path, ACCOUNT, PASSWORD, ident_timeout=IDENT_TIMEOUT) as net:
        yield net


def test_services_linking_while_we_register_still_log_us_in(network, silent_ident):
    # A server that has just started and whose services have not linked yet.
    network.stop_services()
    network.stop_server()
    network.start_server()

    world = World(network.port)
    try:
        bot = world.peer("newbot", sasl={"mechanism": "plain", "username": ACCOUNT, "password": PASSWORD})
        bot.connect()
        world.until(lambda: "CAP END" in bot.sent, what="the first CAP END")
        assert [e["reason"] for e in bot.since(0, "sasl_failed")] == ["no_shared_mechanism"]

        # The services link while the server still waits for the ident answer.
        linking = threading.Thread(target=network.start_services)
        linking.start()
        try:
            world.until(lambda: bot.since(0, "registered"), timeout=REGISTRATION_TIMEOUT / 2,
                        what="registration after the services linked")
        finally:
            linking.join()
        assert bot.since(0, "logged_in") == [{"type": "logged_in", "account": ACCOUNT}]
        after_first_end = bot.sent[bot.sent.index("CAP END") + 1:]
        assert after_first_end[:2] == ["CAP REQ sasl", "AUTHENTICATE PLAIN"]
        assert after_first_end.count("CAP END") == 1
    finally:
        world.close()
