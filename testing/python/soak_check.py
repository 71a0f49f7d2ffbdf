"""The checks after a soak run, on the database the run left: the service is started again and
reads back every acknowledged article by id and by number (in every group it was posted to),
every group's article list must be in number order and agree with its counters and overviews,
the catalogs must be in name order, and brebuild's order check (-y) of the index must find no
fault and one record for each listed article."""

import os
import re
import signal
import subprocess
import time

import bvktest
from soak_conn import Closed, Conn, Ledger
from soak_stacks import dump_stacks

BREBUILD = os.path.join(bvktest.BIN, "brebuild")
GROUP_RECORD = 944
NEWSGROUP = 0x1
BATCH = 50  # articles whose requests go out together


def catalog_names(root):
    """{catalog file: [(name, flags)]} in file order."""
    out = {}
    group_dir = root.under("/var/lib/brantovik/groups")
    for name in sorted(os.listdir(group_dir)):
        if not name.endswith(".cat"):
            continue
        with open(os.path.join(group_dir, name), "rb") as f:
            data = f.read()
        out[name] = [(data[at:at + 128].split(b"\0")[0].decode("utf-8", "replace"),
                      int.from_bytes(data[at + 940:at + 944], "little"))
                     for at in range(0, len(data) - GROUP_RECORD + 1, GROUP_RECORD)]
    return out


def xref_of(lines):
    """{group: number} from the Xref header of an article's lines."""
    for line in lines:
        if line == "":
            break
        if line.lower().startswith("xref:"):
            return {g.lower(): int(n) for g, n in (p.rsplit(":", 1) for p in line.split()[2:])}
    return {}


class Check:
    def __init__(self, root, server_class, ledger):
        self.root, self.server_class, self.ledger = root, server_class, ledger
        self.notes = []
        self.listed = 0
        self.unordered = []  # groups whose list is out of number order

    def fault(self, text):
        self.ledger.fault("after the run: " + text)

    def start(self):
        for attempt in range(3):
            server = self.server_class(self.root)
            try:
                return server.start()
            except RuntimeError as e:
                if server.proc.poll() is None or attempt == 2:  # running but silent: no port matter
                    server.proc.kill()
                    server.proc.wait()
                    raise AssertionError("the service did not start again: %s" % e)
                self.root.port = bvktest.free_port()  # a program of the machine took the port
                self.root.write_settings(Port=self.root.port)

    def run(self, acknowledged, fresh, aged, pulled):
        began = time.monotonic()
        server = self.start()
        try:
            conn = Conn(Ledger(), "check", self.root.port, timeout=120)
            try:
                self.articles(conn, acknowledged, fresh, pulled)
                self.lists(conn)
                for mid in aged:
                    reply, _ = conn.ask("STAT <%s>" % mid)
                    if not reply.startswith("430"):
                        self.fault("the expired <%s> is still there: %r" % (mid, reply))
            finally:
                conn.close()
        except Closed as e:
            self.fault("the service broke off the checks: %s" % e)
        finally:
            self.stop(server)
        self.index()
        self.notes.append("the checks took %.0f s" % (time.monotonic() - began))

    def stop(self, server):
        sent = time.monotonic()
        server.proc.send_signal(signal.SIGTERM)
        try:
            code = server.wait(60)
        except subprocess.TimeoutExpired:
            self.fault("the service started for the checks did not end within 60 s of SIGTERM; "
                       + dump_stacks(server, "check-stop"))
            server.proc.kill()
            server.proc.wait()
            return
        self.notes.append("the service started for the checks ended %.2f s after SIGTERM"
                          % (time.monotonic() - sent))
        if code != 0:
            self.fault("the service started for the checks exited with %s: %s"
                       % (code, server.read_output()[-3000:]))

    def read(self, conn, batch):
        """Articles by id, then in each of their groups by number; the requests of a batch go
        out together (a few KB, so they never wait for the replies)."""
        conn.send("".join("ARTICLE <%s>\r\n" % m for m, _ in batch))
        places = []
        for message_id, groups in batch:
            reply = conn.line()
            if not reply.startswith("220"):
                self.fault("<%s> (acknowledged) not readable by id: %r" % (message_id, reply))
                continue
            lines = conn.until_dot()
            if not message_id.startswith(("fresh-", "aged-")) and \
                    not any(("of %s " % message_id) in l for l in lines):
                self.fault("<%s> read by id has another text" % message_id)
            xref = xref_of(lines)
            if groups is not None and set(xref) != {g.lower() for g in groups}:
                self.fault("<%s> posted to %s is stored in %s" % (message_id, sorted(groups), sorted(xref)))
            places += [(message_id, g, n) for g, n in sorted(xref.items())]
        conn.send("".join("GROUP %s\r\nHEAD %d\r\n" % (g, n) for _, g, n in places))
        for message_id, group, number in places:
            reply = conn.line()
            if not reply.startswith("211"):
                self.fault("group %s of <%s> answers %r" % (group, message_id, reply))
            reply = conn.line()
            if not reply.startswith("221"):
                self.fault("<%s> not readable as %s %d: %r" % (message_id, group, number, reply))
                continue
            head = conn.until_dot()
            if not any(h.lower() == "message-id: <%s>" % message_id.lower() for h in head):
                self.fault("%s %d is not <%s>: %r" % (group, number, message_id, reply))

    def articles(self, conn, acknowledged, fresh, pulled):
        items = [(m, g) for m, g, _ in acknowledged] + [(m, None) for m in list(fresh) + list(pulled)]
        for at in range(0, len(items), BATCH):
            self.read(conn, items[at:at + BATCH])
        self.notes.append("read back %d acknowledged, %d fixture and %d pulled articles"
                          % (len(acknowledged), len(fresh), len(pulled)))

    def lists(self, conn):
        groups = 0
        for catalog, records in catalog_names(self.root).items():
            names = [n.lower() for n, _ in records]
            for k, (a, b) in enumerate(zip(names, names[1:])):
                if a >= b:
                    self.fault("catalog %s out of name order: %s before %s (record %d)" % (catalog, a, b, k + 1))
            for name, flags in records:
                if flags & NEWSGROUP:
                    groups += 1
                    self.group(conn, name)
        if self.unordered:
            self.fault("LISTGROUP out of number order in %d of %d groups: %s"
                       % (len(self.unordered), groups, ", ".join(self.unordered[:6])))
        self.notes.append("%d groups listed, %d articles in their lists" % (groups, self.listed))

    def group(self, conn, name):
        reply, _ = conn.ask("GROUP " + name)
        if not reply.startswith("211"):
            self.fault("GROUP %s answered %r" % (name, reply))
            return
        count, low, high = (int(x) for x in reply.split()[1:4])
        reply, lines = conn.ask("LISTGROUP " + name, listing=lambda r: r.startswith("211"))
        numbers = [int(n) for n in lines or []]
        self.listed += len(numbers)
        bad = [(a, b) for a, b in zip(numbers, numbers[1:]) if a >= b]
        if bad:
            self.unordered.append("%s (%d pairs, first %d before %d)" % (name, len(bad), bad[0][0], bad[0][1]))
        if numbers and (count, low, high) != (len(numbers), min(numbers), max(numbers)):
            self.fault("GROUP %s says %d %d-%d, its list holds %d %d-%d"
                       % (name, count, low, high, len(numbers), min(numbers), max(numbers)))
        if not numbers and count:
            self.fault("GROUP %s counts %d articles, its list is empty" % (name, count))
        if numbers:
            reply, lines = conn.ask("XOVER %d-%d" % (min(numbers), max(numbers)),
                                    listing=lambda r: r.startswith("224"))
            over = [int(l.split("\t", 1)[0]) for l in lines or []]
            if over != sorted(numbers):
                missing = sorted(set(numbers) - set(over))[:5]
                self.fault("XOVER %s gives %d overviews for %d listed articles (missing %s)"
                           % (name, len(over), len(numbers), missing))

    def index(self):
        """brebuild -y: no record listed twice ("Gleich"), none out of order ("Kleiner"), and one
        record per article of a group's list."""
        done = subprocess.run([BREBUILD, "-y"], env=self.root.env(), capture_output=True, timeout=300)
        out = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            self.fault("brebuild -y exited with %d: %s" % (done.returncode, out[-2000:]))
            return
        same, before = out.count("Gleich:"), out.count("Kleiner:")
        if same or before:
            first = [l for l in out.splitlines() if l.startswith(("Gleich:", "Kleiner:"))][:3]
            self.fault("brebuild -y: %d records twice, %d out of order in index.dat: %s" % (same, before, first))
        match = re.search(r"Ende: (\d+)", out)
        records = int(match.group(1)) if match else -1
        if records != self.listed:
            self.fault("index.dat holds %d records, the groups' lists %d articles" % (records, self.listed))
        self.notes.append("brebuild -y: %d index records, %d twice, %d out of order" % (records, same, before))
