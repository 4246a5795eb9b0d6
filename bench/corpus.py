#!/usr/bin/env python3
"""A realistic busy network, generated from a seed: the one corpus the Python
and C++ benchmarks share, and (seed 1) the training run of the profile-guided
build, build_backend/pgo_train.py.

24 channels of very different sizes, 3,000 people, 99% of lines tagged (time,
msgid, account), 12% of the texts non-ASCII, JOIN/PART/QUIT churn, NICK changes,
NAMES and WHO replies, PRIVMSG the bulk, a few NOTICE, TAGMSG (+typing) and MODE.
The stream is kept consistent: people join only channels they are not in, part
only channels they are in, a QUIT or NICK applies to every channel of the
person, and a departed person comes back later.

The file starts with the registration lines (001 and 005, REGISTRATION_LINES
of them); the corpus proper follows. Every line ends in CR LF.

    python3 bench/corpus.py [--lines N] [--seed S] [--out PATH]

prints the path written (default: build/corpus-v<version>-<seed>-<lines>.irc);
with --if-missing an existing file of that name is kept.
"""

import argparse
import os
import random
import sys

ME = "kite"
SERVER = "irc.example.net"
CHANNELS = 24
PEOPLE = 3000
REGISTRATION_LINES = 2
DEFAULT_LINES = 200_000
DEFAULT_SEED = 18
# Part of the file name: bump it whenever the generator changes what it writes,
# so that no stale file is reused.
VERSION = 1
# Of the texts; with numerics and churn that carry none, 12% of all lines.
FOREIGN_SHARE = 0.17

WORDS = ("the a to and is it of in that for you on with this be was build test "
         "deploy staging box log error fix merge branch release yes no ok thanks "
         "anyone tried new version server client issue ticket patch looks good "
         "lunch later tomorrow meeting review done works here there why how").split()
# Non-ASCII words from several scripts, and emoji outside the BMP.
FOREIGN = ("déjà vu café naïve Grüße straße привет спасибо сегодня こんにちは "
           "ありがとう 你好 谢谢 안녕하세요 γειά σου שלום مرحبا ça va très bien "
           "😀 👍 🎉 ✔ ™").split()
QUITS = ("Quit: leaving", "Ping timeout: 240 seconds", "Remote host closed the connection",
         "Quit: Client closed", "*.net *.split", "Read error: Connection reset by peer")


def registration():
    return [
        f":{SERVER} 001 {ME} :Welcome to the network, {ME}",
        f":{SERVER} 005 {ME} CHANTYPES=# PREFIX=(ov)@+ CHANMODES=beI,k,l,imnst "
        f"CASEMAPPING=rfc1459 NETWORK=Example WHOX MONITOR=100 :are supported by this server",
    ]


def generate(count=DEFAULT_LINES, seed=DEFAULT_SEED):
    """The registration lines, then `count` lines of network traffic (str, no CR LF)."""
    rng = random.Random(seed)
    out = []
    clock = [1_714_979_289_000]  # 2024-05-06T07:08:09.000Z
    msgid = [0]
    people = [f"{rng.choice(('al', 'bo', 'cy', 'di', 'ed', 'fa', 'gu', 'hu', 'iv', 'jo'))}"
              f"{rng.choice(('ra', 'ne', 'ko', 'li', 'mu', 'sa', 'to', 'vi'))}{i}" for i in range(PEOPLE)]
    nick = list(people)  # current nick of each person
    ident = [f"~{p[:6]}" for p in people]
    host = [f"user/{p}" if i % 3 else f"{rng.randrange(1, 255)}.{rng.randrange(256)}.example.org"
            for i, p in enumerate(people)]
    account = [p if i % 10 else None for i, p in enumerate(people)]  # 90% logged in
    renamed = [0] * PEOPLE
    online = [True] * PEOPLE

    # Channel sizes from a long tail: a few large rooms, many small ones.
    sizes = [max(12, int(1400 / (k + 1) ** 0.9)) for k in range(CHANNELS)]
    chans = [f"#{name}" for name in ("lobby", "help", "dev", "ops", "random", "music", "games", "linux",
                                      "python", "cpp", "rust", "web", "design", "news", "sports", "food",
                                      "travel", "books", "movies", "photo", "math", "science", "jobs", "meta")]
    members = []  # per channel: person index -> prefix ("", "@", "+")
    for size in sizes:
        chosen = rng.sample(range(PEOPLE), size)
        members.append({p: ("@" if rng.random() < 0.04 else "+" if rng.random() < 0.06 else "") for p in chosen})
    # Activity skew: a few people talk most.
    weight = [rng.paretovariate(1.2) for _ in range(PEOPLE)]
    chan_weight = [s ** 0.8 for s in sizes]

    def stamp():
        clock[0] += rng.randrange(1, 40)
        t = clock[0]
        secs, ms = divmod(t, 1000)
        days, rem = divmod(secs, 86400)
        hh, rem = divmod(rem, 3600)
        mm, ss = divmod(rem, 60)
        # Days after 2024-05-06 stay inside May for any corpus of sane length.
        day = 6 + (days - 19849)
        return f"2024-05-{day:02d}T{hh:02d}:{mm:02d}:{ss:02d}.{ms:03d}Z"

    def tags(p=None, with_msgid=True, extra=""):
        if rng.random() < 0.01:
            return extra and f"@{extra[:-1]} "
        t = f"@{extra}time={stamp()}"
        if with_msgid:
            msgid[0] += 1
            t += f";msgid=Zq{msgid[0]:07x}"
        if p is not None and account[p]:
            t += f";account={account[p]}"
        return t + " "

    def src(p):
        return f":{nick[p]}!{ident[p]}@{host[p]}"

    def text():
        n = rng.randrange(2, 18)
        words = [rng.choice(WORDS) for _ in range(n)]
        if rng.random() < FOREIGN_SHARE:
            for _ in range(rng.randrange(1, 4)):
                words[rng.randrange(n)] = rng.choice(FOREIGN)
        return " ".join(words)

    roster = [list(m) for m in members]  # the same people, for picking at random
    where = [{p: i for i, p in enumerate(r)} for r in roster]

    def join(c, p, prefix=""):
        members[c][p] = prefix
        where[c][p] = len(roster[c])
        roster[c].append(p)

    def leave(c, p):
        if members[c].pop(p, None) is None:
            return
        i = where[c].pop(p)
        last = roster[c].pop()
        if last != p:
            roster[c][i] = last
            where[c][last] = i

    def speaker(c):
        pool = roster[c]
        if not pool:
            return None
        # A weighted pick among a small sample keeps this cheap on big rooms.
        sample = [pool[rng.randrange(len(pool))] for _ in range(4)]
        return max(sample, key=lambda p: weight[p])

    def pick_channel():
        return rng.choices(range(CHANNELS), chan_weight)[0]

    def names(c):
        line_head = f":{SERVER} 353 {ME} = {chans[c]} :"
        part = []
        length = 0
        for p, prefix in members[c].items():
            item = prefix + nick[p]
            if length + len(item) + 1 > 400:
                out.append(tags(with_msgid=False) + line_head + " ".join(part))
                part, length = [], 0
            part.append(item)
            length += len(item) + 1
        part.append("@" + ME)
        out.append(tags(with_msgid=False) + line_head + " ".join(part))
        out.append(tags(with_msgid=False) + f":{SERVER} 366 {ME} {chans[c]} :End of /NAMES list.")

    def who(c, limit):
        for p, prefix in list(members[c].items())[:limit]:
            out.append(tags(with_msgid=False) + f":{SERVER} 352 {ME} {chans[c]} {ident[p]} {host[p]} "
                       f"{SERVER} {nick[p]} H{prefix} :0 {people[p].capitalize()} Example")
        out.append(tags(with_msgid=False) + f":{SERVER} 315 {ME} {chans[c]} :End of /WHO list.")

    out.extend(registration())
    for c in range(CHANNELS):
        out.append(tags() + f":{ME}!~{ME}@user/{ME} JOIN {chans[c]} * :Kite")
        out.append(tags(with_msgid=False) + f":{SERVER} 332 {ME} {chans[c]} :Welcome to {chans[c]}")
        names(c)

    total = count + REGISTRATION_LINES
    while len(out) < total:
        r = rng.random()
        if r < 0.78:  # PRIVMSG, mostly to channels
            if rng.random() < 0.03:
                p = rng.randrange(PEOPLE)
                if online[p]:
                    out.append(tags(p) + f"{src(p)} PRIVMSG {ME} :{text()}")
                continue
            c = pick_channel()
            p = speaker(c)
            if p is not None:
                body = text()
                if rng.random() < 0.02:
                    body = f"\x01ACTION {body}\x01"
                out.append(tags(p) + f"{src(p)} PRIVMSG {chans[c]} :{body}")
        elif r < 0.79:  # NOTICE
            c = pick_channel()
            p = speaker(c)
            if p is not None:
                out.append(tags(p) + f"{src(p)} NOTICE {chans[c]} :{text()}")
        elif r < 0.81:  # typing
            c = pick_channel()
            p = speaker(c)
            if p is not None:
                state = "active" if rng.random() < 0.8 else "done"
                out.append(tags(p, with_msgid=False, extra=f"+typing={state};") + f"{src(p)} TAGMSG {chans[c]}")
        elif r < 0.865:  # JOIN of someone not in the channel
            c = pick_channel()
            p = rng.randrange(PEOPLE)
            if p in members[c]:
                continue
            online[p] = True
            join(c, p)
            out.append(tags(p) + f"{src(p)} JOIN {chans[c]} {account[p] or '*'} :{people[p].capitalize()}")
        elif r < 0.9:  # PART
            c = pick_channel()
            p = speaker(c)
            if p is not None:
                leave(c, p)
                out.append(tags(p) + f"{src(p)} PART {chans[c]} :{rng.choice(('bye', 'later', 'gone'))}")
        elif r < 0.92:  # QUIT leaves every channel
            c = pick_channel()
            p = speaker(c)
            if p is not None:
                for k in range(CHANNELS):
                    leave(k, p)
                online[p] = False
                out.append(tags(p) + f"{src(p)} QUIT :{rng.choice(QUITS)}")
        elif r < 0.93:  # NICK to a name nobody holds, or back
            c = pick_channel()
            p = speaker(c)
            if p is not None:
                renamed[p] += 1
                new = people[p] if renamed[p] % 2 == 0 else f"{people[p]}|away"
                out.append(tags(p) + f"{src(p)} NICK {new}")
                nick[p] = new
        elif r < 0.94:  # MODE by a channel operator or services
            c = pick_channel()
            p = speaker(c)
            if p is not None:
                mode = rng.choice(("+o", "-o", "+v", "-v", "+b"))
                if mode == "+b":
                    out.append(tags() + f":ChanServ!ChanServ@services.example.net MODE {chans[c]} +b *!*@{host[p]}")
                else:
                    members[c][p] = "@" if mode == "+o" else "+" if mode == "+v" else ""
                    out.append(tags() + f":ChanServ!ChanServ@services.example.net MODE {chans[c]} {mode} {nick[p]}")
        elif r < 0.948:  # NAMES reply, as after a /names or a rejoin
            c = rng.randrange(CHANNELS)
            if len(members[c]) < 400:
                names(c)
        elif r < 0.9515:  # WHO reply for part of a channel
            who(rng.randrange(CHANNELS), rng.randrange(5, 40))
        elif r < 0.954:
            out.append(f"PING :{SERVER}")
        else:  # the rest is channel talk too
            c = pick_channel()
            p = speaker(c)
            if p is not None:
                out.append(tags(p) + f"{src(p)} PRIVMSG {chans[c]} :{text()}")
    return out[:total]


def default_path(count=DEFAULT_LINES, seed=DEFAULT_SEED):
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(os.path.dirname(here), "build", f"corpus-v{VERSION}-{seed}-{count}.irc")


def write(path, count=DEFAULT_LINES, seed=DEFAULT_SEED):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    data = "".join(line + "\r\n" for line in generate(count, seed)).encode("utf-8")
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return path


def load(path=None, count=DEFAULT_LINES, seed=DEFAULT_SEED):
    """(registration bytes, corpus bytes, corpus line count): reads the file,
    writing it first when it does not exist yet."""
    path = path or default_path(count, seed)
    if not os.path.exists(path):
        write(path, count, seed)
    with open(path, "rb") as f:
        data = f.read()
    cut = 0
    for _ in range(REGISTRATION_LINES):
        cut = data.index(b"\r\n", cut) + 2
    body = data[cut:]
    return data[:cut], body, body.count(b"\r\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=DEFAULT_LINES)
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--out")
    parser.add_argument("--if-missing", action="store_true", help="keep the file when it exists")
    parser.add_argument("--stats", action="store_true", help="print the mix of commands")
    args = parser.parse_args(argv)
    path = args.out or default_path(args.lines, args.seed)
    if not (args.if_missing and os.path.exists(path)):
        write(path, args.lines, args.seed)
    print(path)
    if args.stats:
        _, body, n = load(path)
        lines = body.split(b"\r\n")[:-1]
        kinds = {}
        for line in lines:
            words = line.split(b" ")
            i = (1 if words[0].startswith(b"@") else 0) + (1 if words[0 if not words[0].startswith(b"@") else 1].startswith(b":") else 0)
            kinds[words[i]] = kinds.get(words[i], 0) + 1
        tagged = sum(line.startswith(b"@") for line in lines)
        foreign = sum(any(b >= 0x80 for b in line) for line in lines)
        print(f"{n} lines, {len(body)} bytes, {100 * tagged / n:.1f}% tagged, {100 * foreign / n:.1f}% non-ASCII")
        for k, v in sorted(kinds.items(), key=lambda kv: -kv[1]):
            print(f"  {k.decode():8} {v:7} {100 * v / n:5.1f}%")


if __name__ == "__main__":
    main(sys.argv[1:])
