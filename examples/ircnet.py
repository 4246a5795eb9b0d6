#!/usr/bin/env python3
"""A small IRC network on loopback: Debian's inspircd with anope services.

Everything lives in one folder the caller chooses: the configs written here, the
services' copied configs, their database, logs and PID files. Both daemons run in
the foreground as children of this process, listen only on 127.0.0.1, and are
stopped by their own PIDs. Every wait is bounded. The services' per-address
session limit is lifted, since every client here comes from 127.0.0.1.

    with Network(folder) as net:
        net.register_account("e2euser", "secret")
        ... connect to 127.0.0.1:net.port ...

From the command line it starts the network, prints its address and runs until
Ctrl-C (or SIGTERM):

    python3 examples/ircnet.py [--port 6667] [--folder DIR]
"""

from __future__ import annotations

import argparse
import ctypes
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable, Iterator, Sequence

SERVER_NAME = "irc.e2e.test"
SERVICES_NAME = "services.e2e.test"
INSPIRCD = "/usr/sbin/inspircd"
ANOPE = "/usr/sbin/anope"
ANOPE_CONFIGS = pathlib.Path("/etc/anope")
ANOPE_MODULES = "/usr/lib/anope"

SERVER_MODULES = [
    "cap", "ircv3", "ircv3_accounttag", "ircv3_batch", "ircv3_capnotify", "ircv3_chghost",
    "ircv3_ctctags", "ircv3_echomessage", "ircv3_invitenotify", "ircv3_labeledresponse",
    "ircv3_msgid", "ircv3_servertime", "monitor", "namesx", "uhnames", "setname",
    "chanhistory", "botmode", "spanningtree", "services_account", "sasl", "hidechans",
]

# Long enough for a slow machine, short enough that a broken setup fails fast.
START_TIMEOUT = 20.0
STOP_TIMEOUT = 10.0


class NetworkError(RuntimeError):
    pass


def installed() -> bool:
    """Whether both daemons and the services' stock configs are on this machine."""
    return (os.access(INSPIRCD, os.X_OK) and os.access(ANOPE, os.X_OK)
            and (ANOPE_CONFIGS / "services.conf").is_file())


def _die_with_parent() -> None:
    """Runs in the child before exec: a daemon gets SIGTERM when its starter dies, however it dies."""
    try:
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port: int = s.getsockname()[1]
        return port


def _wait_for(what: str, predicate: Callable[[], object], timeout: float) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise NetworkError(f"timed out after {timeout:.0f}s waiting for {what}")


def _server_config(folder: pathlib.Path, port: int, link_port: int, link_password: str,
                   ident_timeout: int | None = None) -> str:
    modules = "\n".join(f'<module name="{m}">' for m in SERVER_MODULES)
    useident = "no"
    if ident_timeout is not None:
        useident = "yes"
        modules += f'\n<module name="ident">\n<ident timeout="{ident_timeout}">'
    return f"""\
<server name="{SERVER_NAME}" description="loopback test server" network="E2E" id="0E2">
<admin name="e2e" nick="e2e" email="e2e@e2e.test">
<bind address="127.0.0.1" port="{port}" type="clients">
<bind address="127.0.0.1" port="{link_port}" type="servers">
<connect name="main" allow="*" timeout="60" pingfreq="120" resolvehostnames="no" useident="{useident}"
         hardsendq="4194304" softsendq="4194304" recvq="65536" threshold="1000"
         commandrate="1000000" fakelag="no" localmax="1000" globalmax="1000" maxchans="100"
         limit="5000">
<files motd="{folder}/inspircd.motd">
<pid file="{folder}/inspircd.pid">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="{folder}/inspircd.log">
<dns server="127.0.0.1" timeout="1">
<options defaultmodes="not" prefixquit="Quit: " syntaxhints="no" pingwarning="15">
<security hideserver="" userstats="Pu" flatlinks="no" hidesplits="no" hideulines="no" maxtargets="20">
<performance softlimit="1024" somaxconn="128" netbuffersize="10240">
<limits maxline="4096" maxnick="30" maxchan="60" maxtopic="330" maxquit="300" maxaway="200"
        maxkick="300" maxreal="130" maxident="10" maxhost="64" maxmodes="20">
<whowas groupsize="10" maxgroups="1000" maxkeep="3d">
{modules}
<link name="{SERVICES_NAME}" ipaddr="127.0.0.1" port="{link_port}" allowmask="127.0.0.0/8"
      timeout="30s" sendpass="{link_password}" recvpass="{link_password}">
<uline server="{SERVICES_NAME}" silent="yes">
<sasl target="{SERVICES_NAME}" requiressl="no">
<chanhistory maxlines="50" notice="no" prefixmsg="no" bots="yes">
"""


def _services_config(text: str, folder: pathlib.Path, link_port: int, link_password: str) -> str:
    """The stock services.conf, pointed at our uplink and folder."""
    subs = [
        (r'(name = "services\.host"\s*value = )"[^"]*"', rf'\1"{SERVICES_NAME}"'),
        (r'(uplink\s*\{.*?port = )\d+', rf'\g<1>{link_port}'),
        (r'(uplink\s*\{.*?password = )"[^"]*"', rf'\1"{link_password}"'),
        (r'(serverinfo\s*\{.*?name = )"[^"]*"', rf'\1"{SERVICES_NAME}"'),
        (r'pid = "[^"]*"', f'pid = "{folder}/anope.pid"'),
        (r'motd = "[^"]*"', f'motd = "{folder}/anope/conf/services.motd"'),
        (r'casemap = "[^"]*"', 'casemap = "rfc1459"'),
        (r'usemail = yes', 'usemail = no'),
    ]
    for pattern, replacement in subs:
        text, count = re.subn(pattern, replacement, text, count=1, flags=re.S)
        if count != 1:
            raise NetworkError(f"services.conf: no match for {pattern!r}")
    return text


class Network:
    """inspircd on 127.0.0.1:`port` with anope linked to it, both under `folder`.

    The services' data folder survives `stop_services`/`start_services` and
    `stop_server`/`start_server`, so accounts survive a restart; use a fresh
    folder for a fresh network. With `ident_timeout` (seconds) the server looks
    up each client's ident on 127.0.0.1:113 and holds its registration until
    the answer, a refusal or the time-out."""

    def __init__(self, folder: str | os.PathLike[str], port: int | None = None,
                 ident_timeout: int | None = None) -> None:
        self.folder = pathlib.Path(folder).resolve()
        self.ident_timeout = ident_timeout
        self.port = port or free_port()
        self.link_port = free_port()
        self.link_password = "e2e-link-" + os.urandom(6).hex()
        self.server: subprocess.Popen[bytes] | None = None
        self.services: subprocess.Popen[bytes] | None = None
        self._write_configs()

    # --- configs -----------------------------------------------------------

    def _write_configs(self) -> None:
        # Both daemons' configs are written afresh every run: each run picks a new link port and
        # password, and services still holding the last run's would never link. Only the
        # services' database and the logs carry over.
        f = self.folder
        (f / "inspircd.motd").write_text("loopback test network\n")
        (f / "inspircd.conf").write_text(
            _server_config(f, self.port, self.link_port, self.link_password, self.ident_timeout))
        conf = f / "anope" / "conf"
        shutil.copytree(ANOPE_CONFIGS, conf, dirs_exist_ok=True)
        services = conf / "services.conf"
        services.write_text(_services_config(
            services.read_text(), f, self.link_port, self.link_password))
        nickserv = conf / "nickserv.conf"
        text, count = re.subn(r"regdelay = \S+", "regdelay = 0s", nickserv.read_text(), count=1)
        if count != 1:
            raise NetworkError("nickserv.conf: no regdelay")
        nickserv.write_text(text)
        # Every client of a loopback network shares one address; the stock limit of 3
        # sessions per address would kill the fourth. 0 means no limit.
        operserv = conf / "operserv.conf"
        text, count = re.subn(r"defaultsessionlimit = \d+", "defaultsessionlimit = 0",
                              operserv.read_text(), count=1)
        if count != 1:
            raise NetworkError("operserv.conf: no defaultsessionlimit")
        operserv.write_text(text)
        for sub in ("db", "logs"):
            (f / "anope" / sub).mkdir(parents=True, exist_ok=True)

    # --- processes ---------------------------------------------------------

    def start(self) -> Network:
        self.start_server()
        self.start_services()
        return self

    def start_server(self) -> None:
        if self.server is not None:
            return
        log = open(self.folder / "inspircd.out", "ab")
        self.server = subprocess.Popen(
            [INSPIRCD, "--nofork", "--runasroot", "--config", str(self.folder / "inspircd.conf")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, cwd=self.folder,
            preexec_fn=_die_with_parent)
        log.close()
        _wait_for("inspircd to listen on 127.0.0.1:%d" % self.port, self._server_listening,
                  START_TIMEOUT)

    def _server_listening(self) -> bool:
        assert self.server is not None
        if self.server.poll() is not None:
            raise NetworkError(f"inspircd exited with {self.server.returncode}; "
                               f"see {self.folder / 'inspircd.out'}")
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                return True
        except OSError:
            return False

    def start_services(self) -> None:
        """Starts anope and waits until its burst to the server is done."""
        if self.services is not None:
            return
        base = self.folder / "anope"
        out = base / "anope.out"
        offset = out.stat().st_size if out.exists() else 0
        log = open(out, "ab")
        services = self.services = subprocess.Popen(
            [ANOPE, "--nofork", f"--confdir={base / 'conf'}", f"--dbdir={base / 'db'}",
             f"--logdir={base / 'logs'}", f"--modulesdir={ANOPE_MODULES}"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, cwd=base,
            preexec_fn=_die_with_parent)
        log.close()

        def synced() -> bool:
            if services.poll() is not None:
                raise NetworkError(f"anope exited with {services.returncode}; see {out}")
            with open(out, "rb") as f:
                f.seek(offset)
                text = f.read()
            return re.search(rb"%s .*is done syncing" % re.escape(SERVICES_NAME.encode()), text) is not None
        _wait_for("anope to finish syncing with the server", synced, START_TIMEOUT)

    @staticmethod
    def _stop(proc: subprocess.Popen[bytes] | None) -> None:
        if proc is None or proc.poll() is not None:
            return
        proc.terminate()
        try:
            proc.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(STOP_TIMEOUT)

    def stop_services(self) -> None:
        self._stop(self.services)
        self.services = None

    def stop_server(self) -> None:
        self._stop(self.server)
        self.server = None

    def stop(self) -> None:
        self.stop_services()
        self.stop_server()

    def __enter__(self) -> Network:
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc: object) -> None:
        self.stop()

    # --- helpers -----------------------------------------------------------

    def register_account(self, nick: str, password: str, email: str | None = None,
                         timeout: float = 10.0) -> None:
        """Registers `nick` with NickServ from a plain connection; the account is named `nick`."""
        email = email or f"{nick}@e2e.test"
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            deadline = time.monotonic() + timeout
            s.sendall(f"NICK {nick}\r\nUSER {nick} 0 * :{nick}\r\n".encode())
            buffer = b""

            def lines() -> Iterator[str]:
                nonlocal buffer
                while True:
                    while b"\r\n" not in buffer:
                        s.settimeout(max(0.1, deadline - time.monotonic()))
                        data = s.recv(4096)
                        if not data:
                            raise NetworkError(f"server closed while registering {nick}")
                        buffer += data
                    line, buffer = buffer.split(b"\r\n", 1)
                    if time.monotonic() > deadline:
                        raise NetworkError(f"timed out registering {nick}")
                    yield line.decode(errors="replace")

            for line in lines():
                words = line.split(" ")
                if words[0] == "PING":
                    s.sendall(f"PONG {words[1]}\r\n".encode())
                elif len(words) > 1 and words[1] == "001":
                    s.sendall(f"PRIVMSG NickServ :REGISTER {password} {email}\r\n".encode())
                elif "NickServ" in words[0] and "registered" in line.lower():
                    s.sendall(b"QUIT :done\r\n")
                    return
                elif "NickServ" in words[0] and "NOTICE" in words[1:2]:
                    raise NetworkError(f"NickServ refused {nick}: {line}")


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description="Start inspircd with anope on 127.0.0.1 until Ctrl-C.")
    parser.add_argument("--port", type=int, help="the clients' port (default: a free one)")
    parser.add_argument("--folder", help="keep configs, logs and the services' database here "
                        "(default: a temporary folder, removed at the end)")
    args = parser.parse_args(argv)
    if not installed():
        print("ircnet: inspircd and anope are not installed (apt-get install -y --no-install-recommends "
              "inspircd anope)", file=sys.stderr)
        return 2
    if args.folder:
        folder = pathlib.Path(args.folder)
        folder.mkdir(parents=True, exist_ok=True)
    else:
        folder = pathlib.Path(tempfile.mkdtemp(prefix="plovik-ircnet-"))
    # SIGTERM ends the wait below like Ctrl-C, so the daemons are stopped either way.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        with Network(folder, port=args.port) as net:
            try:
                # Inside the try: a SIGTERM sent as soon as this line is read may
                # land before print returns, and it must stop the network cleanly.
                print(f"ircnet: up on 127.0.0.1:{net.port} (folder {folder}); Ctrl-C stops it", flush=True)
                server, services = net.server, net.services
                assert server is not None and services is not None
                while server.poll() is None and services.poll() is None:
                    time.sleep(0.5)
                print("ircnet: a daemon exited; see the logs in the folder", file=sys.stderr)
                return 1
            except KeyboardInterrupt:
                print("ircnet: stopping", flush=True)
                return 0
    except NetworkError as err:
        print(f"ircnet: {err}", file=sys.stderr)
        return 1
    finally:
        if not args.folder:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:  # during start-up: the daemons are stopped already
        sys.exit(130)
