"""Push feeds against real peers on loopback: a second bvknntp, a peer that drops in the middle of
a run, and a private INN (innd by IHAVE, its reader server by POST) from testing/python/private_inn.py.

The pushing service holds a small database; its push feed runs once at start-up, so a restart
is a second run."""

import os
import shutil
import socket
import struct
import tempfile
import threading
import time
import unittest

import bvktest
import newsfixture
import private_inn

STARTUP = "0000001270"    # once at service start-up; all days
IMMEDIATE = "0000001271"  # immediately, when new articles are waiting; all days
FEED_DIAL_UP = 0x20
FEED_IHAVE = 0x800
FEED_MODE_READER = 0x1000


def article_lines(port, message_id):
    """The lines of ARTICLE <id> as the service sends them, or None when it has no such article."""
    with bvktest.RawClient(port) as c:
        if not c.command("ARTICLE <%s>" % message_id).startswith("220"):
            return None
        return c.until_dot()


def split(lines):
    """(header lines without Path and Xref, Path value, body lines)."""
    cut = lines.index("")
    head = [l for l in lines[:cut] if not l.lower().startswith(("path:", "xref:"))]
    path = [l for l in lines[:cut] if l.lower().startswith("path:")]
    return head, path[0][5:].strip() if path else "", lines[cut + 1:]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def source_database(root, groups, tag):
    """Articles of the pushing service: a cross-post, dot lines and odd bytes, a header-only
    article and one in a group the feed leaves out. Returns the ids that must arrive."""
    db = newsfixture.NewsDatabase(root)
    for g in groups + ["other.group"]:
        db.add_group(g)
    a, b = groups
    add = lambda *args, **kw: db.add_article(*args, headers=["NNTP-Posting-Host: poster.example"], **kw)
    add([(a, 1), (b, 1)], "cross.%s@src" % tag, body=["cross-posted"])
    add([(a, 2)], "dots.%s@src" % tag, body=["..leading dot", "...", "tab\there", "\xe9t\xe9 caf\xe9"])
    add([(b, 2)], "plain.%s@src" % tag, body=["line one", "", "line three"])
    db.add_article([(a, 3)], "headonly.%s@src" % tag, body_present=0)
    db.add_article([("other.group", 1)], "other.%s@src" % tag)
    db.write()
    return ["cross.%s@src" % tag, "dots.%s@src" % tag, "plain.%s@src" % tag]


def push_feed(port, flags, schedule=STARTUP, groups="fb.*"):
    return bvktest.feed_record("127.0.0.1", bvktest.FEED_PUSH | flags, port=port, schedule=schedule, lst=groups)


class PushCase(unittest.TestCase):
    GROUPS = ["fb.alpha", "fb.beta"]

    def setUp(self):
        self.servers = []
        self.roots = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        for r in self.roots:
            r.remove()

    def root(self):
        r = bvktest.ServiceRoot()
        self.roots.append(r)
        return r

    def start(self, root):
        s = bvktest.Server(root).start()
        self.servers.append(s)
        return s

    def stop(self, server):
        self.assertEqual(server.stop(), 0, server.read_output()[-3000:])
        self.servers.remove(server)

    def peer(self):
        """A second bvknntp that holds the groups and nothing else."""
        root = self.root()
        db = newsfixture.NewsDatabase(root)
        for g in self.GROUPS:
            db.add_group(g)
        db.write()
        self.start(root)
        return root

    def wait_run(self, root, runs=1):
        wait_for(lambda: root.log_text().count("Push feed 127.0.0.1:") >= runs, 60, "the push run")

    def assert_arrived(self, source, peer_port, ids):
        for mid in ids:
            want = article_lines(source.port, mid)
            got = article_lines(peer_port, mid)
            self.assertIsNotNone(got, mid)
            w_head, w_path, w_body = split(want)
            g_head, g_path, g_body = split(got)
            self.assertEqual(g_body, w_body, mid)
            self.assertEqual(g_head, w_head, mid)
            self.assertTrue(g_path.endswith("!" + w_path), (g_path, w_path))


class PushToOurOwnServer(PushCase):
    def test_every_article_arrives_once(self):
        peer = self.peer()
        src = self.root()
        ids = source_database(src, self.GROUPS, "own")
        src.write_feeds([bvktest.client_entry("*"), push_feed(peer.port, FEED_IHAVE)])
        server = self.start(src)
        self.wait_run(src)
        self.assertIn("Push feed 127.0.0.1: 3 offered, 3 sent, 0 refused", src.log_text())
        self.assert_arrived(src, peer.port, ids)
        for mid in ("headonly.own@src", "other.own@src"):
            self.assertIsNone(article_lines(peer.port, mid), mid)
        offers = peer.log_through_now().count("IHAVE <")
        # The second run finds nothing newer than its stamp and does not even connect.
        self.stop(server)
        server = self.start(src)
        wait_for(lambda: src.log_text().count("Connecting to 127.0.0.1") >= 1, 20, "the start")
        time.sleep(3)
        self.assertEqual(src.log_text().count("Connecting to 127.0.0.1"), 1)
        self.assertEqual(peer.log_through_now().count("IHAVE <"), offers)

    def test_level_five_logs_each_article_sent(self):
        peer = self.peer()
        src = bvktest.ServiceRoot(LogLevel=5)
        self.roots.append(src)
        source_database(src, self.GROUPS, "five")
        src.write_feeds([bvktest.client_entry("*"), push_feed(peer.port, FEED_IHAVE)])
        self.start(src)
        self.wait_run(src)
        log = src.log_text()
        self.assertIn("<DATA>", log)
        for body in ("cross-posted", "line three", "..leading dot"):  # bodies show only as data
            self.assertIn(body, log)
        self.assertEqual(log.count("ready at "), 1)  # the peer's greeting, once

    def test_a_peer_that_drops_loses_nothing(self):
        src = self.root()
        ids = source_database(src, self.GROUPS, "drop")
        fake = DroppingPeer(after=1)
        src.write_feeds([bvktest.client_entry("*"), push_feed(fake.port, FEED_IHAVE)])
        server = self.start(src)
        wait_for(lambda: fake.dropped, 30, "the drop")
        self.wait_run(src)
        self.assertIn("Push feed 127.0.0.1: 2 offered, 1 sent", src.log_text())
        self.stop(server)
        fake.close()
        # The next run, now to a real peer, starts from the old stamp and brings every article.
        peer = self.peer()
        src.write_feeds([bvktest.client_entry("*"), push_feed(peer.port, FEED_IHAVE)])
        self.start(src)
        self.wait_run(src, runs=2)
        self.assert_arrived(src, peer.port, ids)

    def test_an_immediate_feed_follows_a_post_within_seconds(self):
        peer = self.peer()
        src = self.root()
        db = newsfixture.NewsDatabase(src)
        for g in self.GROUPS:
            db.add_group(g)
        db.write()
        src.write_feeds([bvktest.client_entry("*"), push_feed(peer.port, FEED_IHAVE, schedule=IMMEDIATE)])
        self.start(src)
        with bvktest.RawClient(src.port) as c:
            self.assertTrue(c.command("POST").startswith("340"))
            c.send("From: ann@example.com\r\nNewsgroups: fb.alpha\r\nSubject: now\r\n"
                   "Message-ID: <now@src>\r\n\r\nright away\r\n.\r\n")
            self.assertTrue(c.line().startswith("240"))
        posted = time.monotonic()
        wait_for(lambda: article_lines(peer.port, "now@src") is not None, 30, "the pushed article")
        self.assertLess(time.monotonic() - posted, 25)


class DroppingPeer:
    """Takes `after` articles by IHAVE, then closes in the middle of the next one's data."""

    def __init__(self, after, host="127.0.0.1"):
        self.after = after
        self.dropped = False
        self.sock = socket.socket()
        self.sock.bind((host, 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        f = conn.makefile("rb")
        conn.sendall(b"200 fake peer\r\n")
        taken = 0
        while True:
            line = f.readline()
            if not line:
                break
            if line.startswith(b"IHAVE"):
                conn.sendall(b"335 send it\r\n")
                if taken == self.after:
                    f.readline()
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.close()
                    self.dropped = True
                    return
                while f.readline() not in (b".\r\n", b""):
                    pass
                taken += 1
                conn.sendall(b"235 thanks\r\n")
            elif line.startswith(b"QUIT"):
                conn.sendall(b"205 bye\r\n")
                break
            else:
                conn.sendall(b"200 ok\r\n")
        conn.close()

    def close(self):
        self.sock.close()


class PushIntoInn(PushCase):
    @classmethod
    def setUpClass(cls):
        cls.inn_lib = private_inn
        if not private_inn.available():
            raise unittest.SkipTest("a private INN needs root and inn2 (scripts/install-deps)")
        cls.work = tempfile.mkdtemp(prefix="bvk-inn-")
        os.chmod(cls.work, 0o755)
        cls.inn = cls.inn_lib.PrivateInn(cls.work, cls.GROUPS)
        if not cls.inn.start():
            raise AssertionError("INN did not start: " + open(os.path.join(cls.inn.base, "innd.out")).read())

    @classmethod
    def tearDownClass(cls):
        cls.inn.remove()
        shutil.rmtree(cls.work, ignore_errors=True)

    def inn_article(self, mid):
        c = self.inn_lib.Conn(self.inn.port)
        try:
            c.cmd("MODE READER")
            if not c.cmd("ARTICLE <%s>" % mid).startswith("220"):
                return None
            lines = []
            while True:
                line = c.line()
                if line == ".":
                    return lines
                lines.append(line.encode("latin-1").decode("utf-8", "replace"))
        finally:
            c.close()

    def push_and_check(self, flags, tag):
        src = self.root()
        ids = source_database(src, self.GROUPS, tag)
        src.write_feeds([bvktest.client_entry("*"), push_feed(self.inn.port, flags)])
        self.start(src)
        self.wait_run(src)
        log = src.log_text()
        self.assertIn("Push feed 127.0.0.1: 3 offered, 3 sent, 0 refused", log)
        for mid in ids:
            got = self.inn_article(mid)
            self.assertIsNotNone(got, mid)
            head, path, body = split(got)
            self.assertEqual(body, split(article_lines(src.port, mid))[2], mid)
        self.assertIsNone(self.inn_article("headonly.%s@src" % tag))
        return log

    def dialler(self, root):
        """pon and poff stubs that record their calls and bring the line "isp" up and down (a
        pid file naming the service on the loopback interface); returns the service's
        environment and the record's path."""
        stubs = root.under("/stubs")
        os.makedirs(stubs)
        os.makedirs(root.under("/etc/ppp/peers"))
        os.makedirs(root.under("/run"), exist_ok=True)
        open(root.under("/etc/ppp/peers/isp"), "w").close()
        record = root.under("/dials.txt")
        pid_file = root.under("/run/ppp-$1.pid")
        for name, then in (("pon", "printf '%%s\\nlo\\n' \"$PPID\" > %s" % pid_file),
                           ("poff", "rm -f %s" % pid_file)):
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $1\" >> %s\n%s\n" % (name, record, then))
            os.chmod(path, 0o755)
        env = root.env()
        env["PATH"] = stubs + ":" + env.get("PATH", "/usr/bin:/bin")
        env["BRANTOVIK_DIALUP"] = "pppd"
        return env, record

    def test_articles_pulled_from_the_peer_start_no_dial(self):
        """The peer's own articles, pulled into the groups of its immediate push feed, mark the
        feed; its run finds nothing to offer and neither dials nor connects. A local article
        then goes out in one run with one dial."""
        pulled = [("pulled%d@inn.test" % n, group) for n, group in enumerate(self.GROUPS * 2)]
        arts = [(mid, ("Path: origin\r\nFrom: a@inn.test\r\nNewsgroups: %s\r\nSubject: s\r\n"
                       "Date: %s\r\nMessage-ID: <%s>\r\n\r\nbody\r\n"
                       % (group, time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()), mid)).encode())
                for mid, group in pulled]
        self.assertTrue(all(r.startswith("235") for r in self.inn.ihave(arts)))
        for group in self.GROUPS:
            self.inn.wait_overview(group, [mid for mid, g in pulled if g == group])

        src = self.root()
        db = newsfixture.NewsDatabase(src)
        for g in self.GROUPS + ["sentinel.test"]:
            db.add_group(g)
        db.write()
        # The sentinel is a second immediate push feed after the first: once it has run for an
        # article stored after the pull, the pending pass has also started the peer's feed.
        sentinel = DroppingPeer(after=100, host="127.0.0.2")
        self.addCleanup(sentinel.close)
        src.write_feeds([
            bvktest.client_entry("*"),
            bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL, port=self.inn.port, schedule=STARTUP, lst="fb.*"),
            bvktest.feed_record("127.0.0.1", bvktest.FEED_PUSH | FEED_IHAVE | FEED_DIAL_UP, port=self.inn.port,
                                schedule=IMMEDIATE, lst="fb.*", dial_entry="isp"),
            bvktest.feed_record("127.0.0.2", bvktest.FEED_PUSH | FEED_IHAVE, port=sentinel.port,
                                schedule=IMMEDIATE, lst="sentinel.*"),
        ])
        env, record = self.dialler(src)
        server = bvktest.Server(src)
        server.env = lambda: env
        server.start()
        self.servers.append(server)

        def known(mid):
            with bvktest.RawClient(src.port) as c:
                return c.command("STAT <%s>" % mid).startswith("223")

        wait_for(lambda: all(known(mid) for mid, _ in pulled), 60, "the pull from INN")

        def post(group, mid):
            with bvktest.RawClient(src.port) as c:
                self.assertTrue(c.command("POST").startswith("340"))
                c.send("From: ann@example.com\r\nNewsgroups: %s\r\nSubject: local\r\n"
                       "Message-ID: <%s>\r\n\r\nlocal\r\n.\r\n" % (group, mid))
                self.assertTrue(c.line().startswith("240"))

        post("sentinel.test", "sentinel@src")
        wait_for(lambda: "Push feed 127.0.0.2: 1 offered" in src.log_text(), 60, "the sentinel's run")
        post("fb.alpha", "local@src")
        wait_for(lambda: "Push feed 127.0.0.1:" in src.log_text(), 60, "the push run to INN")
        def dials():
            with open(record) as f:
                return f.read().splitlines()

        wait_for(lambda: "poff isp" in dials(), 60, "the hang-up")
        log = src.log_text()
        self.assertEqual(log.count("Push feed 127.0.0.1:"), 1, log[-3000:])
        self.assertIn("Push feed 127.0.0.1: 1 offered, 1 sent, 0 refused", log)
        self.assertEqual(dials(), ["pon isp", "poff isp"])
        self.assertIsNotNone(self.inn_article("local@src"))

    def test_ihave_into_innd(self):
        log = self.push_and_check(FEED_IHAVE, "inn-ihave")
        self.assertIn("MODE SERVER", log)  # refused by innd; the offers go on without a mode

    def test_post_into_the_reader_server(self):
        log = self.push_and_check(0, "inn-post")
        self.assertIn("MODE READER", log)  # after innd refused MODE SERVER
        for mid in ("cross.inn-post@src", "plain.inn-post@src"):
            head = split(self.inn_article(mid))[0]
            self.assertFalse([h for h in head if h.lower().startswith("nntp-posting-host:")], head)


if __name__ == "__main__":
    unittest.main()
