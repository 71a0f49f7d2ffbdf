"""The kinds of work of the soak run, one thread each: readers, posters that also create groups,
IHAVE feeders, the administration channel, SIGHUP reloads and a feeder of the private INN.
Every loop is bounded by the stop event, a count and the run's deadline."""

import itertools
import random
import signal
import threading
import time

from soak_conn import Closed, Conn, Ledger

IDS = itertools.count()
MAX_LOOPS = 1_000_000


def article_text(message_id, newsgroups, rng, extra=()):
    """An article in transmission form, dot-stuffed, with its terminating line."""
    body = ["line %d of %s %s" % (k, message_id, "x" * rng.choice([10, 60])) for k in
            range(rng.choice([2, 20, 200]))]
    body.insert(rng.randrange(len(body) + 1), ".a line that begins with a dot")
    head = ["From: Soak <soak@example.com>", "Newsgroups: " + newsgroups,
            "Subject: soak " + message_id, "Message-ID: <%s>" % message_id] + list(extra)
    stuffed = [("." + l) if l.startswith(".") else l for l in body]
    return "\r\n".join(head) + "\r\n\r\n" + "\r\n".join(stuffed) + "\r\n.\r\n"


def new_id(rng, tag):
    # A random prefix spreads the ids over the whole of the index's order.
    return "%08x-%07d-%s@soak.test" % (rng.getrandbits(32), next(IDS), tag)


class Worker(threading.Thread):
    """One connection's worth of work; a connection that breaks while the run goes on is a fault."""

    kind = "worker"

    def __init__(self, shared, number):
        super().__init__(daemon=True, name="%s-%d" % (self.kind, number))
        self.shared = shared
        self.rng = random.Random("%d-%s" % (shared.seed, self.name))

    def going(self):
        return not self.shared.stop.is_set() and time.monotonic() < self.shared.deadline

    def connect(self):
        return Conn(self.shared.ledger, self.name, self.shared.port)

    def run(self):
        conn = None
        try:
            for _ in range(MAX_LOOPS):
                if not self.going():
                    break
                if conn is None:
                    conn = self.connect()
                    uses = self.rng.randint(20, 200)
                self.step(conn)
                uses -= 1
                if uses <= 0:  # new connections now and then: accept and close under load
                    self.leave(conn)
                    conn.close()
                    conn = None
        except Closed as e:
            if not self.shared.stop.is_set():
                self.shared.ledger.fault("%s lost its connection: %s" % (self.name, e))
        except Exception as e:  # a fault of the driver must fail the run, not pass silently
            self.shared.ledger.fault("%s failed: %r" % (self.name, e))
            self.shared.stop.set()
        finally:
            if conn is not None:
                conn.close()

    def leave(self, conn):
        conn.ask("QUIT")

    def check(self, ok, text):
        if not ok:
            self.shared.ledger.fault("%s: %s" % (self.name, text))


def numbers_of(lines):
    return [int(l.split("\t", 1)[0].split(" ", 1)[0]) for l in lines]


def ascending(numbers):
    return all(a < b for a, b in zip(numbers, numbers[1:]))


class Reader(Worker):
    """GROUP, LISTGROUP, XOVER, ARTICLE and NEXT in a random group; STAT of acknowledged ids."""

    kind = "reader"

    def step(self, conn):
        group = self.rng.choice(self.shared.groups_now())
        selected, _ = conn.ask("GROUP " + group)
        if not selected.startswith("211"):  # every group of the list was there when it was added
            self.check(False, "GROUP %s answered %r" % (group, selected))
            return
        first, lines = conn.ask("LISTGROUP " + group, listing=lambda r: r.startswith("211"))
        self.check(first.startswith("211"), "LISTGROUP %s answered %r" % (group, first))
        numbers = numbers_of(lines or [])
        self.check(ascending(numbers), "LISTGROUP %s out of order: %s" % (group, out_of_order(numbers)))
        if numbers:
            low = numbers[max(0, len(numbers) - self.rng.randint(1, 60))]
            first, lines = conn.ask("XOVER %d-" % low, listing=lambda r: r.startswith("224"))
            self.check(first.startswith(("224", "420")), "XOVER in %s answered %r" % (group, first))
            over = numbers_of(lines or [])
            self.check(ascending(over), "XOVER %s out of order: %s" % (group, out_of_order(over)))
        # ARTICLE by number reaches as far as the range GROUP gave: later stores lie beyond it.
        low, high = (int(x) for x in selected.split()[2:4])
        numbers = [n for n in numbers if low <= n <= high]
        if numbers:
            number = self.rng.choice(numbers)
            first, _ = conn.ask("ARTICLE %d" % number, listing=lambda r: r.startswith("220"))
            # Only the expiry takes an article away between the listing and the read: then its
            # record may be gone (423) or still listed without its file (500 with ENOENT).
            allowed = ("220", "423", "500 General failure on server (2)") if \
                self.shared.expirable(group, number) else ("220",)
            self.check(first.startswith(allowed), "ARTICLE %d in %s answered %r" % (number, group, first))
            for _ in range(self.rng.randint(1, 4)):
                first, _ = conn.ask("NEXT")
                if not first.startswith("223"):
                    self.check(first.startswith(("421", "420")), "NEXT in %s answered %r" % (group, first))
                    break
        acked = self.shared.some_acknowledged(self.rng)
        if acked:
            first, _ = conn.ask("STAT <%s>" % acked)
            self.check(first.startswith("223"), "acknowledged <%s> not found: %r" % (acked, first))


def out_of_order(numbers):
    for k, (a, b) in enumerate(zip(numbers, numbers[1:])):
        if a >= b:
            return "%d before %d at %d of %d" % (a, b, k + 1, len(numbers))
    return "in order"


class Poster(Worker):
    """POST into one to three groups of the run; now and then into a group that does not exist
    yet, which the service creates."""

    kind = "poster"
    verb = "POST"

    def groups_for_article(self):
        groups = self.rng.sample(self.shared.groups_now(), self.rng.choice([1, 1, 2, 3]))
        if self.shared.may_create() and self.rng.random() < 0.08:
            groups.append(self.shared.new_group_name(self.rng))
        return groups

    def step(self, conn):
        groups = self.groups_for_article()
        message_id = new_id(self.rng, self.name)
        command = self.verb if self.verb == "POST" else "IHAVE <%s>" % message_id
        first, _ = conn.ask(command, kind=self.verb)
        if not first.startswith("3"):
            self.check(False, "%s answered %r" % (command, first))
            return
        final = conn.upload(article_text(message_id, ",".join(groups), self.rng,
                                         ["Path: feeder.example!not-for-mail"] if self.verb == "IHAVE" else ()),
                            self.verb + " article")
        if final[:3] in ("240", "235"):
            self.shared.acknowledge(message_id, groups, self.verb)
        else:
            self.check(False, "%s of <%s> to %s answered %r" % (self.verb, message_id, groups, final))


class Feeder(Poster):
    """IHAVE, as a peer offers, into the groups that exist."""

    kind = "feeder"
    verb = "IHAVE"

    def groups_for_article(self):
        return self.rng.sample(self.shared.groups_now(), self.rng.choice([1, 1, 2]))


class Administrator(Worker):
    """The administration channel: listings of the catalogs in pages, groups edited and added."""

    kind = "admin"

    def connect(self):
        conn = super().connect()
        reply = conn.admin("PUTSTREAM LOGIN root|pw", "LOGIN", (b"\r\n",))
        if reply != "200 OK\r\n":
            self.check(False, "the administrator's login answered %r" % reply)
            self.shared.stop.set()
            raise Closed("no login")
        return conn

    def leave(self, conn):
        conn.admin("PUTSTREAM QUIT", "PUTSTREAM QUIT", (b"\r\n",))

    def listing(self, conn, prefix):
        start = 0
        for _ in range(200):
            page = conn.admin("GETSTREAM GROUP %s|%d" % (prefix, start), "GETSTREAM GROUP", (b"|||",))
            self.check(page.endswith("|||"), "listing of %s ended %r" % (prefix, page[-40:]))
            body = page[:-3]
            if "~" not in body:
                return
            try:
                start = int(body.rsplit("~", 1)[1].rstrip("|"))
            except ValueError:
                self.check(False, "listing of %s: bad continuation %r" % (prefix, body[-40:]))
                return

    def store(self, conn, action, name, description):
        fields = [name, description] + ["0"] * 13 + ["", "3", ""]
        reply = conn.admin("PUTSTREAM GROUP %s|%s|" % (action, "|".join(fields)), "PUTSTREAM GROUP",
                           (b"200 OK", b"\r\n"))
        self.check(reply == "200 OK", "PUTSTREAM GROUP %s %s answered %r" % (action, name, reply))
        return reply == "200 OK"

    def step(self, conn):
        self.listing(conn, "*")
        self.listing(conn, self.rng.choice(self.shared.hierarchies))
        group = self.rng.choice(self.shared.groups_now())
        self.store(conn, "EDIT", group, "edited %d" % self.rng.getrandbits(16))
        if self.shared.may_create() and self.rng.random() < 0.2:
            name = self.shared.new_group_name(self.rng, "admin")
            if self.store(conn, "ADD", name, "added by the administrator"):
                self.shared.add_group(name)


class Reloader(threading.Thread):
    """SIGHUP every second or two."""

    def __init__(self, shared, server):
        super().__init__(daemon=True, name="reloader")
        self.shared, self.server = shared, server
        self.reloads = 0

    def run(self):
        rng = random.Random(self.shared.seed)
        for _ in range(MAX_LOOPS):
            if self.shared.stop.wait(rng.uniform(1.0, 2.0)) or time.monotonic() >= self.shared.deadline:
                return
            if self.server.proc.poll() is not None:
                return
            self.server.proc.send_signal(signal.SIGHUP)
            self.reloads += 1


class InnFeeder(threading.Thread):
    """Gives the private INN new articles every few seconds, for the pull feed's later runs."""

    def __init__(self, shared, inn, groups):
        super().__init__(daemon=True, name="inn-feeder")
        self.shared, self.inn, self.groups = shared, inn, groups
        self.offered = self.taken = 0

    def run(self):
        rng = random.Random(self.shared.seed + 7)
        for _ in range(MAX_LOOPS):
            if self.shared.stop.wait(rng.uniform(2.0, 4.0)) or time.monotonic() >= self.shared.deadline:
                return
            arts = []
            for _ in range(3):
                mid = new_id(rng, "inn")
                text = article_text(mid, rng.choice(self.groups), rng,
                                    ["Path: origin.test!not-for-mail",
                                     "Date: " + time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())])
                arts.append((mid, text[:-len(".\r\n")].rstrip("\r\n").encode()))
            try:
                replies = self.inn.ihave(arts)
            except OSError:
                continue
            self.offered += len(arts)
            self.taken += sum(1 for r in replies if r.startswith("235"))


class NewsScanner(Worker):
    """NEWNEWS over every group, over a hierarchy or over one group, since a moment from before
    the oldest article to a few seconds ago: the command that walks the groups' lists."""

    kind = "newnews"

    def step(self, conn):
        word = self.rng.choice(["*", "*", "sa.*", "sb.one", "sc.*"])
        since = time.gmtime(time.time() - self.rng.choice([5, 3600, 20 * 86400]))
        command = "NEWNEWS %s %s GMT" % (word, time.strftime("%Y%m%d %H%M%S", since))
        first, lines = conn.ask(command, kind="NEWNEWS", listing=lambda r: r.startswith("230"))
        if not first.startswith("230"):
            self.check(False, "%s answered %r" % (command, first))
            return
        bad = [l for l in lines if not (l.startswith("<") and l.endswith(">"))]
        self.check(not bad, "%s listed %r" % (command, bad[:3]))


class TwinSampler(threading.Thread):
    """Asks an idle twin of the service the soak's kinds of command, one round every `every`
    seconds, from the same process as the load: its worst answers tell what the machine and the
    driver alone cost at the moments of the run, beside which the service's answers are judged."""

    def __init__(self, shared, port, groups, every=0.05):
        super().__init__(daemon=True, name="twin")
        self.shared, self.port, self.groups, self.every = shared, port, groups, every
        self.ledger = Ledger()
        self.rounds = 0

    def run(self):
        rng = random.Random(self.shared.seed + 11)
        conn = None
        try:
            for _ in range(MAX_LOOPS):
                if self.shared.stop.wait(self.every) or time.monotonic() >= self.shared.deadline:
                    return
                if conn is None:
                    conn = Conn(self.ledger, "twin", self.port)
                self.round(conn, rng)
                self.rounds += 1
        except Closed as e:
            if not self.shared.stop.is_set():
                self.shared.ledger.fault("the idle twin lost its connection: %s" % e)
        finally:
            if conn is not None:
                conn.close()

    def round(self, conn, rng):
        group = rng.choice(self.groups)
        conn.ask("GROUP " + group)
        first, lines = conn.ask("LISTGROUP " + group, listing=lambda r: r.startswith("211"))
        if lines:
            conn.ask("XOVER %s-" % lines[0], listing=lambda r: r.startswith("224"))
            conn.ask("ARTICLE %s" % lines[-1], listing=lambda r: r.startswith("220"))
            conn.ask("NEXT")
        conn.ask("NEWNEWS * 19990101 000000 GMT", kind="NEWNEWS", listing=lambda r: r.startswith("230"))
        verb = rng.choice(["POST", "IHAVE"])
        message_id = new_id(rng, "twin")
        first, _ = conn.ask("POST" if verb == "POST" else "IHAVE <%s>" % message_id, kind=verb)
        if first.startswith("3"):
            conn.upload(article_text(message_id, group, rng, ["Path: twin.example!not-for-mail"]), verb)
            conn.ask("STAT <%s>" % message_id)
