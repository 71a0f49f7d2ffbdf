"""Every kind of work at once against the real service on loopback, for a given time:

    result = soak.run(seconds=20)        # result.faults == [] when all went well
    print(result.figures())

Readers (GROUP, LISTGROUP, XOVER, ARTICLE, NEXT, STAT of acknowledged ids), posters that also
create groups, IHAVE feeders, the administration channel listing, editing and adding groups, and
SIGHUP reloads, on three hierarchies; the expiry with aged articles and a one-minute UpdateTimer;
where a private INN can run (root, inn2), a pull feed from it (at start and every minute) and an
immediate push feed into it. The expiry's first update comes a minute after the start, so with
until_expiry the load goes on past `seconds` until that update has removed the aged articles.

A watchdog fails the run when any request waits more than 10 s for its answer: it writes the
service's thread stacks (gdb) beside the result and cuts every connection. At the end SIGTERM
must end the service within 5 s; then, on the service started again, every acknowledged article
is read by id and by number, every group's list must be in number order and agree with its
counters, and brebuild's order check of the index must find it consistent (soak_check)."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import bvktest
import newsfixture
import private_inn
import soak_check
from soak_conn import Ledger
from soak_memory import MemoryWatch
from soak_stacks import dump_stacks
from soak_workers import (Administrator, Feeder, InnFeeder, NewsScanner, Poster, Reader, Reloader, TwinSampler,
                          article_text, new_id)

HIERARCHIES = ["sa", "sb", "sc"]
GROUPS = ["sa.one", "sa.two", "sa.aged", "sb.one", "sb.two", "sb.aged", "sc.one", "sc.two"]
# INN carries no aged group: what the push feed gives it could otherwise come back by the pull
# after the expiry removed it here.
INN_GROUPS = [g for g in GROUPS if not g.endswith(".aged")]
AGED_GROUPS = ["sa.aged", "sb.aged"]
AGED_PER_GROUP = 40
AGE_DAYS = 10
FRESH_PER_GROUP = 5
INN_PRELOAD = 30
MAX_NEW_GROUPS = 40
WAIT_LIMIT = 10.0
STOP_LIMIT = 5.0
EXPIRY_CAP = 240.0  # seconds after the start by which the first update must be over
STARTUP_AND_EVERY_MINUTE = "0000001270;5000001270"
IMMEDIATE = "0000001271"
FEED_IHAVE = 0x800
WORKERS = ((Reader, 4), (Poster, 2), (Feeder, 2), (NewsScanner, 2), (Administrator, 1))


class Shared:
    """What the workers share: the port, the live group list, the acknowledged articles."""

    def __init__(self, port, seed):
        self.port, self.seed = port, seed
        self.ledger = Ledger()
        self.stop = threading.Event()
        self.deadline = float("inf")
        self.hierarchies = HIERARCHIES
        self.lock = threading.Lock()
        self.groups = list(GROUPS)
        self.acked = []  # (message-id, groups, verb)
        self.created = 0

    def groups_now(self):
        with self.lock:
            return list(self.groups)

    def add_group(self, name):
        with self.lock:
            if name not in self.groups:
                self.groups.append(name)

    def may_create(self):
        with self.lock:
            return self.created < MAX_NEW_GROUPS

    def new_group_name(self, rng, tag="made"):
        with self.lock:
            self.created += 1
            return "%s.%s.g%d" % (rng.choice(self.hierarchies), tag, self.created)

    def acknowledge(self, message_id, groups, verb):
        with self.lock:
            self.acked.append((message_id, tuple(groups), verb))
            for g in groups:
                if g not in self.groups:
                    self.groups.append(g)

    @staticmethod
    def expirable(group, number):
        """Whether the article is one of the aged ones the expiry removes."""
        return group in AGED_GROUPS and FRESH_PER_GROUP < number <= FRESH_PER_GROUP + AGED_PER_GROUP

    def some_acknowledged(self, rng):
        with self.lock:
            return rng.choice(self.acked)[0] if self.acked else None


class SoakServer(bvktest.Server):
    """The service with its output in a file: a long run must never fill a pipe."""

    def start(self, wait=True, timeout=30):
        self.out_path = os.path.join(self.root.path, "service-output-%d.txt" % time.monotonic_ns())
        self.out_file = open(self.out_path, "wb")
        self.proc = subprocess.Popen([self.program] + self.args, env=self.env(),
                                     stdout=self.out_file, stderr=subprocess.STDOUT)
        if wait:
            self.wait_ready(timeout)
        return self

    def read_output(self):
        self.out_file.flush()
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


class Result:
    def __init__(self):
        self.faults = []
        self.figures_ = {}
        self.notes = []

    def late_kinds(self, limit, twin_factor=3.0):
        """The kinds of request whose worst wait passed `limit` plus `twin_factor` times the idle
        twin's worst wait of the run, as (kind, worst, allowed): a stall of the machine or of this
        process shows in the twin too, since it is asked every few hundredths of a second from
        the same process; a store beside others meets such a stall at each of its hand-overs
        (several), where the twin's lone request meets it once."""
        twin = max(self.figures_.get("twin worst of kind", {}).values(), default=0.0)
        allowed = limit + twin_factor * twin
        return [(kind, worst, allowed) for kind, worst in sorted(self.figures_.get("worst of kind", {}).items())
                if worst > allowed]

    def figures(self):
        f = self.figures_
        lines = ["soak: %.0f s of load, %d commands answered, %d stores (%s)"
                 % (f.get("seconds", 0), f.get("answered", 0), f.get("stores", 0), f.get("stores by kind", "")),
                 "  answered per kind: " + ", ".join("%s %d" % kv for kv in sorted(f.get("per kind", {}).items())),
                 "  worst wait per kind: " + ", ".join("%s %.3f s" % kv for kv in sorted(f.get("worst of kind", {}).items())),
                 "  the idle twin at the same moments (%d rounds), worst wait per kind: %s"
                 % (f.get("twin rounds", 0),
                    ", ".join("%s %.3f s" % kv for kv in sorted(f.get("twin worst of kind", {}).items()))),
                 "  " + f.get("memory", "RSS of the service: ?"),
                 "  worst wait %.2f s (%s); SIGTERM ended the service in %s"
                 % (f.get("worst", 0.0), f.get("worst request", ""), f.get("sigterm", "?")),
                 "  reloads %d; groups created %d; expiry updates %d (aged removed: %s); "
                 "pull runs %s, push runs %s (%s); INN fed %s"
                 % (f.get("reloads", 0), f.get("created", 0), f.get("expiry runs", 0), f.get("aged removed", "?"),
                    f.get("pull runs", "-"), f.get("push runs", "-"), f.get("pushed", "-"), f.get("inn fed", "-"))]
        lines += ["  " + n for n in self.notes]
        lines += ["  FAULT: " + x for x in self.faults]
        return "\n".join(lines)


def aged_database(root, with_aged=True):
    """The groups with a few fresh articles each and, in the aged groups (unless not
    `with_aged`), articles whose files are AGE_DAYS old. Returns (fresh ids, aged (id, file path))."""
    db = newsfixture.NewsDatabase(root)
    for g in GROUPS:
        db.add_group(g, "soak group " + g)
    fresh, aged = [], []
    for g in GROUPS:
        for n in range(1, FRESH_PER_GROUP + 1):
            mid = "fresh-%d-%s@soak.test" % (n, g)
            db.add_article([(g, n)], mid)
            fresh.append(mid)
    for g in AGED_GROUPS if with_aged else []:
        for n in range(FRESH_PER_GROUP + 1, FRESH_PER_GROUP + AGED_PER_GROUP + 1):
            mid = "aged-%d-%s@soak.test" % (n, g)
            db.add_article([(g, n)], mid)
            aged.append((mid, db.article_path(g, n)))
    db.write()
    db.write_users([newsfixture.user_record("root", "pw", "", newsfixture.USER_ADMIN)])
    old = time.time() - AGE_DAYS * 86400
    for _, path in aged:
        os.utime(path, (old, old))
    return fresh, aged


class Inn:
    """The private INN with articles in its groups, or None where it cannot run."""

    def __init__(self, seed):
        self.work = tempfile.mkdtemp(prefix="bvk-soak-inn-")
        os.chmod(self.work, 0o755)
        self.peer = private_inn.PrivateInn(self.work, INN_GROUPS, tag="soak")
        if not self.peer.start():
            raise RuntimeError("innd did not start: " + self.peer.output())
        rng = random.Random(seed)
        arts = []
        for k in range(INN_PRELOAD):
            mid = new_id(rng, "innpre")
            text = article_text(mid, rng.choice(INN_GROUPS), rng,
                                ["Path: origin.test!not-for-mail",
                                 "Date: " + time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())])
            arts.append((mid, text[:-len(".\r\n")].rstrip("\r\n").encode()))
        replies = self.peer.ihave(arts)
        if not all(r.startswith("235") for r in replies):
            raise RuntimeError("INN refused the articles: %s" % replies)
        self.preloaded = [m for m, _ in arts]
        self.wait_overview()

    def wait_overview(self, timeout=30):
        """Until INN's reader side lists every article it took (it files them behind the 235)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            c = private_inn.Conn(self.peer.port)
            try:
                c.cmd("MODE READER")
                total = 0
                for g in INN_GROUPS:
                    reply = c.cmd("GROUP " + g).split()
                    total += int(reply[1]) if reply[0] == "211" else 0
            finally:
                c.close()
            if total >= INN_PRELOAD:
                return
            time.sleep(0.2)
        raise RuntimeError("INN did not list its articles")

    def remove(self):
        self.peer.remove()
        shutil.rmtree(self.work, ignore_errors=True)


def stamp_records(root):
    """{kind: bytes of the feed 127.0.0.1's stamp record}."""
    path = os.path.join(root.config_dir, "stamp.dat")
    try:
        data = open(path, "rb").read()
    except OSError:
        return {}
    out = {}
    for at in range(0, len(data) - 143, 144):
        rec = data[at:at + 144]
        if rec[:128].split(b"\0")[0] == b"127.0.0.1":
            out[int.from_bytes(rec[128:132], "little")] = rec[136:144]
    return out


class Watchdog(threading.Thread):
    """Fails the run when a request has waited more than WAIT_LIMIT seconds: the stacks of the
    service go to a file, every connection is cut."""

    def __init__(self, shared, server, result):
        super().__init__(daemon=True, name="watchdog")
        self.shared, self.server, self.result = shared, server, result
        self.done = threading.Event()
        self.fired = False

    def run(self):
        for _ in range(10_000_000):
            if self.done.wait(0.25):
                return
            late = [w for w in self.shared.ledger.waiting() if w[0] > WAIT_LIMIT]
            if late:
                seconds, name, request = max(late)
                self.shared.ledger.fault("%s waited more than %.0f s for the answer to %r (%d requests late)"
                                         % (name, WAIT_LIMIT, request, len(late)))
                self.fired = True
                self.result.notes.append(dump_stacks(self.server, "watchdog"))
                self.shared.stop.set()
                self.shared.ledger.cut_all()
                return


def run(seconds=20, until_expiry=True, progress=None, seed=None, use_inn=True, without=(), keep=False,
        check=True):
    """One soak run; returns its Result. `progress(text)` is called about once a second;
    `without` names kinds of connection work to leave out (reader, poster, feeder, newnews,
    admin), to tell which ones a fault needs; with `keep` the root stays after a fault; without
    `check` the database is not read back afterwards (a run that only measures)."""
    seed = random.randrange(1 << 30) if seed is None else seed
    began = time.monotonic()
    result = Result()
    result.notes.append("seed %d" % seed)
    inn = None
    if use_inn and private_inn.available():
        inn = Inn(seed)
    elif use_inn:
        result.notes.append("no private INN (needs root and inn2): the feed workers are left out")
    root = bvktest.ServiceRoot(UpdateTimer=1, ExpirationTime=5)
    twin_root = bvktest.ServiceRoot(UpdateTimer=1, ExpirationTime=5)
    if inn:
        result.notes.append("INN ready after %.0f s" % (time.monotonic() - began))
    finished = False
    try:
        out = _run(root, twin_root, inn, seconds, until_expiry, progress, seed, result, without, began, check)
        finished = True
        return out
    finally:
        if inn:
            inn.remove()
        twin = getattr(twin_root, "server", None)
        if twin and twin.proc.poll() is None:
            twin.proc.kill()
            twin.proc.wait()
        twin_root.remove()
        if keep and not (finished and not result.faults):
            result.notes.append("root kept for a look: %s" % root.path)
            sys.stderr.write("soak: the root is kept in %s\n" % root.path)
        else:
            root.remove()
        result.notes.append("the whole run took %.0f s" % (time.monotonic() - began))


def _run(root, twin_root, inn, seconds, until_expiry, progress, seed, result, without, began, check):
    feeds = [bvktest.client_entry("*", bvktest.CLIENT_CREATE_GROUPS)]
    if inn:
        feeds += [bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL, port=inn.peer.port,
                                      schedule=STARTUP_AND_EVERY_MINUTE, lst=";".join(HIERARCHIES)),
                  bvktest.feed_record("127.0.0.1", bvktest.FEED_PUSH | FEED_IHAVE, port=inn.peer.port,
                                      schedule=IMMEDIATE, lst=";".join(h + ".*" for h in HIERARCHIES))]
    root.write_feeds(feeds)
    fresh, aged = aged_database(root)
    server = SoakServer(root).start()
    twin_root.write_feeds(feeds[:1])
    aged_database(twin_root, with_aged=False)
    twin = twin_root.server = SoakServer(twin_root).start()
    started = time.monotonic()
    result.notes.append("the service started %.0f s after the run" % (started - began))
    shared = Shared(root.port, seed)
    shared.deadline = started + max(seconds, EXPIRY_CAP if until_expiry else 0) + 60
    watchdog = Watchdog(shared, server, result)
    watchdog.start()
    threads = [kind(shared, k) for kind, count in WORKERS if kind.kind not in without for k in range(count)]
    if without:
        result.notes.append("left out: " + ", ".join(without))
    sampler = TwinSampler(shared, twin_root.port, GROUPS)
    threads.append(sampler)
    reloader = Reloader(shared, server)
    feeder = InnFeeder(shared, inn.peer, INN_GROUPS) if inn else None
    threads += [reloader] + ([feeder] if feeder else [])
    for t in threads:
        t.start()

    load = Load(root, shared, reloader, aged, inn is not None, MemoryWatch(server.proc.pid))
    load.watch(started, seconds, until_expiry, progress)
    shared.stop.set()
    for t in threads:
        t.join(WAIT_LIMIT * 3)
    if any(t.is_alive() for t in threads):
        shared.ledger.cut_all()
        for t in threads:
            t.join(30)
    load.memory.sample()
    terminate(server, shared.ledger, result)
    twin.stop()
    watchdog.done.set()
    watchdog.join(5)

    log = root.log_text()
    kinds = {}
    for _, _, verb in shared.acked:
        kinds[verb] = kinds.get(verb, 0) + 1
    result.figures_.update({
        "seconds": load.seconds, "answered": shared.ledger.total(), "stores": len(shared.acked),
        "stores by kind": ", ".join("%s %d" % kv for kv in sorted(kinds.items())),
        "per kind": dict(shared.ledger.answered), "worst of kind": dict(shared.ledger.worst_of),
        "twin worst of kind": dict(sampler.ledger.worst_of), "twin rounds": sampler.rounds,
        "memory": load.memory.figures(), "rss": load.memory,
        "worst": shared.ledger.worst[0],
        "worst request": shared.ledger.worst[1][:60], "reloads": reloader.reloads, "created": shared.created,
        "expiry runs": log.count("Cleaning article database"),
        "aged removed": "%d of %d" % (sum(1 for _, p in aged if not os.path.exists(p)), len(aged)),
    })
    if inn:
        pushes, sums = push_runs(log)
        result.figures_.update({"pull runs": load.pull_runs, "push runs": pushes,
                                "pushed": "%d offered, %d sent, %d refused" % sums,
                                "inn fed": "%d of %d" % (feeder.taken, feeder.offered)})
        if not pushes:
            shared.ledger.fault("no push run into INN finished during the run")
        if not load.pull_runs:
            shared.ledger.fault("no pull run from INN finished during the run")

    # Offline: the service started again reads back what it acknowledged, with no feed that could
    # change the database under the checks.
    if not check:
        result.faults = list(shared.ledger.faults)
        return result
    root.write_feeds(feeds[:1])
    check = soak_check.Check(root, SoakServer, shared.ledger)
    expired = load.expired_at is not None and result.figures_["expiry runs"]
    check.run(acknowledged=shared.acked, fresh=fresh, aged=[m for m, _ in aged] if expired else [],
              pulled=inn.preloaded if inn and load.pull_runs else [])
    result.notes += check.notes
    result.faults = list(shared.ledger.faults)
    return result


class Load:
    """Watches the run while the workers go on: feed runs by their stamps, the expiry by the aged
    files, and the time; prints the progress line."""

    def __init__(self, root, shared, reloader, aged, feeds, memory):
        self.root, self.shared, self.reloader, self.aged, self.feeds = root, shared, reloader, aged, feeds
        self.memory = memory
        self.pull_runs = self.push_stamps = 0
        self.expired_at = None
        self.seconds = 0.0

    def watch(self, started, seconds, until_expiry, progress):
        stamps = {}
        next_progress = started + 1
        for _ in range(10_000_000):
            if self.shared.stop.wait(0.2):
                break
            now = time.monotonic()
            self.memory.sample()
            if self.feeds:
                current = stamp_records(self.root)
                self.pull_runs += current.get(1) != stamps.get(1) and 1 in current
                self.push_stamps += current.get(2) != stamps.get(2) and 2 in current
                stamps = current
            if self.expired_at is None and not any(os.path.exists(p) for _, p in self.aged):
                self.expired_at = now
            if progress and now >= next_progress:
                next_progress += 1
                progress(self.line(now - started))
            if now - started >= seconds:
                if not until_expiry or (self.expired_at is not None and now - self.expired_at >= 3):
                    break
                if now - started >= EXPIRY_CAP:
                    self.shared.ledger.fault("the expiry did not remove the aged articles within %.0f s "
                                             "of the start" % EXPIRY_CAP)
                    break
        self.seconds = time.monotonic() - started

    def line(self, elapsed):
        return ("%4.0f s  %7d answered  %6d stored  worst wait %5.2f s  reloads %3d  pull %d  push %d  expired %s"
                "  RSS %.0f MB"
                % (elapsed, self.shared.ledger.total(), len(self.shared.acked), self.shared.ledger.worst[0],
                   self.reloader.reloads, self.pull_runs, self.push_stamps, "yes" if self.expired_at else "no",
                   self.memory.last.get("VmRSS", 0) / 1024))


def terminate(server, ledger, result):
    """SIGTERM: the service must be gone within STOP_LIMIT seconds and end cleanly."""
    sent = time.monotonic()
    server.proc.send_signal(signal.SIGTERM)
    try:
        code = server.proc.wait(STOP_LIMIT * 6)
    except subprocess.TimeoutExpired:
        result.figures_["sigterm"] = "more than %.0f s (killed)" % (STOP_LIMIT * 6)
        ledger.fault("SIGTERM did not end the service within %.0f s" % (STOP_LIMIT * 6))
        result.notes.append(dump_stacks(server, "sigterm"))
        server.proc.kill()
        server.proc.wait()
        return
    stop_seconds = time.monotonic() - sent
    result.figures_["sigterm"] = "%.2f s" % stop_seconds
    if stop_seconds > STOP_LIMIT:
        ledger.fault("SIGTERM ended the service only after %.1f s" % stop_seconds)
    if code != 0:
        ledger.fault("the service exited with %s after SIGTERM: %s" % (code, server.read_output()[-3000:]))


def push_runs(log):
    """The push runs the log reports and their sums (offered, sent, refused)."""
    runs, sums = 0, [0, 0, 0]
    for line in log.splitlines():
        if "Push feed 127.0.0.1:" not in line:
            continue
        words = line.split(": ", 2)[-1].split()
        runs += 1
        for k in range(3):
            sums[k] += int(words[k * 2].rstrip(","))
    return runs, tuple(sums)
