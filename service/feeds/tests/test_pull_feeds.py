"""Pull feeds and the on-demand body fetch against real peers on loopback: one of our own
services pulling from another, a scripted NNTP peer for the refusals, drops and fallbacks, and a
private INN where one can be run."""

import os
import socket
import struct
import subprocess
import threading
import time
import unittest

import bvktest
import newsfixture
import private_inn

STARTUP = "0000001270"  # once at service start-up; all days
HEADERS_ONLY, BODY_ON_DEMAND, ARTICLE_LIMIT = 0x80, 0x40, 0x100
NO_HEADER_CHECK = 0x8000



def article_known(port, message_id):
    with bvktest.RawClient(port) as c:
        return c.command("STAT <%s>" % message_id).startswith("223")


def pull_root(port, flags=0, lst="", groups=(), host="127.0.0.1"):
    root = bvktest.ServiceRoot()
    root.write_feeds([bvktest.client_entry("*"),
                      bvktest.feed_record(host, bvktest.FEED_PULL | flags, port=port,
                                          schedule=STARTUP, lst=lst, article_limit=3)])
    if groups:
        db = newsfixture.NewsDatabase(root)
        for g in groups:
            db.add_group(g)
        db.write()
    return root


def stamp_record(root):
    """(stamp 0, stamp 1) of the pull feed's record in stamp.dat, or None."""
    path = os.path.join(root.config_dir, "stamp.dat")
    if not os.path.exists(path):
        return None
    data = open(path, "rb").read()
    return data if data else None


def news_files(root):
    news = root.under("/var/lib/brantovik/news")
    return sorted(n for n in os.listdir(news) if not n.endswith(".lck"))


def leftovers(root):
    """Temporary files, feed indexes and group-list work directories a run must not leave."""
    temp = root.leftover_temp_files()
    news = [n for n in news_files(root) if n.endswith(".idx")]
    groups = [n for n in os.listdir(root.under("/var/lib/brantovik/groups")) if n.startswith("~pull")]
    return temp + news + groups


def article_parts(raw_lines):
    """Header lines without Path and Xref, and the body lines."""
    split = raw_lines.index(b"")
    head = [h for h in raw_lines[:split] if not h.lower().startswith((b"path:", b"xref:"))]
    return head, raw_lines[split + 1:]


def fetch_article(port, message_id):
    with bvktest.RawClient(port) as c:
        reply = c.command("ARTICLE <%s>" % message_id)
        if not reply.startswith("220"):
            return reply, None
        lines = []
        while True:
            while b"\r\n" not in c.buffer:
                c.buffer += c.sock.recv(65536)
            line, c.buffer = c.buffer.split(b"\r\n", 1)
            if line == b".":
                return reply, lines
            lines.append(line)


def index_ids(root):
    data = open(os.path.join(root.under("/var/lib/brantovik/news"), "index.dat"), "rb").read()
    out = []
    for at in range(0, len(data), 434):
        rec = data[at:at + 434]
        mid = rec[:128].split(b"\0")[0].decode()
        group = rec[128:256].split(b"\0")[0].decode()
        feed = rec[256:384].split(b"\0")[0].decode()
        out.append((mid, group, feed))
    return out


def post(port, groups, message_id, body_lines, extra=()):
    with bvktest.RawClient(port) as c:
        assert c.command("POST").startswith("340")
        head = ["From: Ann <ann@example.com>", "Newsgroups: " + groups,
                "Subject: about " + message_id, "Message-ID: <%s>" % message_id] + list(extra)
        c.send("\r\n".join(head) + "\r\n\r\n" + "".join(
            ("." + l if l.startswith(".") else l) + "\r\n" for l in body_lines) + ".\r\n")
        reply = c.line()
        assert reply.startswith("240"), reply


class OwnServers(unittest.TestCase):
    """Two of our services: the downstream pulls everything from the upstream."""

    def setUp(self):
        self.up = bvktest.ServiceRoot()
        db = newsfixture.NewsDatabase(self.up)
        for g in ("comp.lang.c", "comp.os", "alt.test"):
            db.add_group(g)
        db.write()
        self.upserver = bvktest.Server(self.up).start()
        self.addCleanup(self.up.remove)
        self.addCleanup(self.upserver.stop)

    def start_down(self, root):
        server = bvktest.Server(root).start()
        return server

    def runs_done(self, root, count):
        return lambda: root.log_text().count("<-- QUIT") >= count and stamp_record(root) is not None

    def test_every_article_arrives_once_and_a_second_run_fetches_only_what_is_new(self):
        post(self.up.port, "comp.lang.c", "a1@up", ["first", ".dotted", "", "..two dots", "last"])
        post(self.up.port, "comp.lang.c,alt.test", "cross@up", ["cross-posted"])
        post(self.up.port, "comp.os", "long@up", ["%05d %s" % (i, "x" * 70) for i in range(2000)])
        down = pull_root(self.up.port)
        self.addCleanup(down.remove)
        server = self.start_down(down)
        bvktest.wait_for(self.runs_done(down, 1), "the first pull run")
        first = stamp_record(down)
        for mid in ("a1@up", "cross@up", "long@up"):
            reply_up, up_lines = fetch_article(self.up.port, mid)
            reply_down, down_lines = fetch_article(down.port, mid)
            self.assertIsNotNone(down_lines, reply_down)
            self.assertEqual(article_parts(down_lines), article_parts(up_lines), mid)
        # Nothing twice: one index record per group, all with the feed as origin.
        ids = index_ids(down)
        self.assertEqual(sorted((m, g) for m, g, _ in ids),
                         [("a1@up", "comp.lang.c"), ("cross@up", "alt.test"),
                          ("cross@up", "comp.lang.c"), ("long@up", "comp.os")])
        self.assertEqual({f for _, _, f in ids}, {"127.0.0.1"})
        self.assertEqual(down.log_text().count("<-- ARTICLE"), 3)
        self.assertEqual(leftovers(down), [])
        self.assertEqual(server.stop(), 0)

        time.sleep(2.1)  # the stamps have a resolution of two seconds
        post(self.up.port, "comp.os", "new@up", ["after the first run"])
        before = down.log_text()
        server = self.start_down(down)
        bvktest.wait_for(lambda: stamp_record(down) != first, "the second pull run")
        bvktest.wait_for(self.runs_done(down, 2), "the second pull run's end")
        second = down.log_text()[len(before):]
        self.assertIn("<-- NEWGROUPS", second)
        self.assertIn("<-- NEWNEWS", second)
        self.assertEqual(second.count("<-- ARTICLE"), 1, second)
        self.assertIn("ARTICLE <new@up>", second)
        self.assertEqual(len(index_ids(down)), 5)
        self.assertEqual(server.stop(), 0)

    def test_header_only_articles_are_completed_from_their_origin(self):
        post(self.up.port, "comp.lang.c", "h1@up", ["body one", ".dot"])
        post(self.up.port, "comp.lang.c", "h2@up", ["body two"])
        down = pull_root(self.up.port, HEADERS_ONLY | BODY_ON_DEMAND)
        self.addCleanup(down.remove)
        server = self.start_down(down)
        self.addCleanup(server.stop)
        bvktest.wait_for(self.runs_done(down, 1), "the pull run")
        self.assertIn("<-- HEAD", down.log_text())
        path = os.path.join(down.under("/var/lib/brantovik/news"), "comp", "lang", "c", "00000001.in")
        head_only = open(path, "rb").read()
        self.assertNotIn(b"body one", head_only)

        # Each look at the log makes a connection of its own, one "connect" line.
        connects = self.up.log_through_now().count("connect")
        reply, lines = fetch_article(down.port, "h1@up")
        self.assertTrue(reply.startswith("220"), reply)
        _, up_lines = fetch_article(self.up.port, "h1@up")
        self.assertEqual(article_parts(lines), article_parts(up_lines))
        completed = open(path, "rb").read()
        self.assertTrue(completed.startswith(head_only))
        self.assertIn(b"\r\n\r\nbody one\r\n..dot", completed)
        # Complete now: the next ARTICLE makes no connection.
        after_fetch = self.up.log_through_now().count("connect")
        self.assertGreater(after_fetch, connects + 1)
        fetch_article(down.port, "h1@up")
        self.assertEqual(self.up.log_through_now().count("connect"), after_fetch + 1)

        # The origin goes down: the reader whose fetch waits for it holds up no one else, and
        # another article of that origin comes at once as it stands.
        self.upserver.stop()
        result = {}
        waiting = threading.Thread(target=lambda: result.update(r=fetch_article(down.port, "h2@up")))
        waiting.start()
        time.sleep(1.0)
        started = time.monotonic()
        with bvktest.RawClient(down.port) as c:
            self.assertTrue(c.command("BODY <h1@up>").startswith("222"))
        self.assertLess(time.monotonic() - started, 5)
        self.upserver = bvktest.Server(self.up).start()
        self.addCleanup(self.upserver.stop)
        waiting.join(60)
        self.assertFalse(waiting.is_alive())
        reply, lines = result["r"]
        self.assertIn(b"body two", lines)


class ScriptedPeer(threading.Thread):
    """An NNTP peer that serves one group "comp.x" of numbered articles and can refuse or drop
    at chosen places. Every command it received is kept."""

    def __init__(self, articles, address="127.0.0.1", **behaviour):
        super().__init__(daemon=True)
        self.articles = articles  # number -> (id, text lines)
        self.b = behaviour
        self.listener = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.commands = []
        self.sessions = 0
        self.ended = threading.Event()
        self.start()

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                try:
                    self.session(conn)
                except OSError:
                    pass
            self.sessions += 1
            self.ended.set()

    def close(self):
        self.listener.close()

    def by_id(self, mid):
        for n, (i, lines) in self.articles.items():
            if i == mid:
                return n
        return None

    def session(self, conn):
        f = conn.makefile("rb")
        send = lambda text: conn.sendall(text.encode() if isinstance(text, str) else text)
        send("200 scripted peer\r\n")
        while True:
            raw = f.readline()
            if not raw:
                return
            line = raw.decode().rstrip("\r\n")
            self.commands.append(line)
            word = line.split(" ")[0].upper()
            arg = line[len(word):].strip()
            numbers = sorted(self.articles)
            if word == "MODE":
                send("200 ok\r\n")
            elif word == "LIST" and arg.upper() == "NEWSGROUPS":
                send("215 descriptions\r\ncomp.x\tThe x group | with a bar\r\n.\r\n")
            elif word in ("LIST", "NEWGROUPS"):
                if self.b.get("endless_list"):
                    # One list line without an end, as long as the peer keeps reading.
                    send("215 list\r\n")
                    piece = b"x" * 65536
                    for _ in range(self.b["endless_list"] // len(piece)):
                        send(piece)
                    return
                if self.b.get("drop_list"):
                    send("215 list\r\ncomp.x %d 1 y\r\ncomp.half 5" % max(numbers))
                    return
                send("215 list\r\ncomp.x %d %d y\r\nBad..Name 1 1 y\r\n.\r\n" % (max(numbers), min(numbers)))
            elif word == "GROUP":
                if self.b.get("group_480"):
                    send("480 authentication required\r\n")
                else:
                    send("211 %d %d %d comp.x\r\n" % (len(numbers), min(numbers), max(numbers)))
            elif word == "NEWNEWS" and not self.b.get("no_newnews"):
                send("230 new\r\n" + "".join("<%s>\r\n" % self.articles[n][0] for n in numbers) + ".\r\n")
            elif word == "XHDR" and not self.b.get("no_xhdr"):
                send("221 ids\r\n" + "".join("%d <%s>\r\n" % (n, self.articles[n][0]) for n in numbers) + ".\r\n")
            elif word == "LISTGROUP" and not self.b.get("no_listgroup"):
                send("211 list\r\n" + "".join("%d\r\n" % n for n in numbers) + ".\r\n")
            elif word == "STAT":
                n = int(arg) if arg.isdigit() else 0
                if n in self.articles:
                    send("223 %d <%s> status\r\n" % (n, self.articles[n][0]))
                else:
                    send("423 no such article\r\n")
            elif word in ("ARTICLE", "HEAD", "BODY"):
                n = self.by_id(arg.strip("<>")) if arg.startswith("<") else int(arg)
                if n not in self.articles or self.b.get("body_430"):
                    send("430 no such article\r\n")
                    continue
                mid, lines = self.articles[n]
                text = "\r\n".join(lines)
                if word == "BODY" and self.b.get("slow_body"):
                    # An origin that answers and then sends one byte every few seconds.
                    send("222 %d <%s>\r\n" % (n, mid))
                    while not self.b.get("stop_slow"):
                        time.sleep(self.b["slow_body"])
                        send("x")
                    return
                if word == "BODY":
                    text = text.split("\r\n\r\n", 1)[1]
                elif word == "HEAD":
                    text = text.split("\r\n\r\n", 1)[0]
                if self.b.get("drop_article") == n:
                    send("220 %d <%s>\r\n%s" % (n, mid, text[: len(text) // 2]))
                    return
                send("22%d %d <%s>\r\n%s\r\n.\r\n" % ({"ARTICLE": 0, "HEAD": 1, "BODY": 2}[word], n, mid, text))
            elif word == "QUIT":
                send("205 bye\r\n")
                return
            else:
                send("500 unknown command\r\n")


def scripted_articles(count=3):
    out = {}
    for n in range(1, count + 1):
        mid = "s%d@peer" % n
        out[n] = (mid, ["From: p@peer", "Newsgroups: comp.x", "Subject: s%d" % n,
                        "Date: Mon, 01 Jun 2020 12:00:00 GMT", "Message-ID: <%s>" % mid,
                        "Path: peer!not-for-mail", "", "body %d" % n, ".. dotted"])
    return out


class ScriptedPeers(unittest.TestCase):
    """Fallbacks, refusals and drops of a peer: none of them moves the stamps, loses what was
    fetched or leaves a temporary file."""

    def run_pull(self, peer, flags=0):
        root = pull_root(peer.port, flags)
        self.addCleanup(root.remove)
        with bvktest.running(root):
            bvktest.wait_for(lambda: "Pull feed 127.0.0.1:" in root.log_text(), "the end of the pull run")
        return root

    def stored_ids(self, root):
        return sorted(m for m, _, _ in index_ids(root)) if os.path.exists(
            os.path.join(root.under("/var/lib/brantovik/news"), "index.dat")) else []

    def test_a_peer_without_newnews_xhdr_and_listgroup_is_walked_with_stat(self):
        peer = ScriptedPeer(scripted_articles(), no_newnews=True, no_xhdr=True, no_listgroup=True)
        self.addCleanup(peer.close)
        root = self.run_pull(peer, flags=0x400)  # with the descriptions
        self.assertEqual([c for c in peer.commands if c.startswith(("STAT", "ARTICLE"))],
                         ["STAT 1", "ARTICLE 1", "STAT 2", "ARTICLE 2", "STAT 3", "ARTICLE 3"])
        self.assertEqual(self.stored_ids(root), ["s1@peer", "s2@peer", "s3@peer"])
        self.assertIsNotNone(stamp_record(root))
        self.assertEqual(leftovers(root), [])
        cat = open(os.path.join(root.under("/var/lib/brantovik/groups"), "comp.cat"), "rb").read()
        self.assertIn(b"The x group   with a bar", cat)  # the field separator is a blank now
        self.assertFalse(os.path.exists(os.path.join(root.under("/var/lib/brantovik/groups"), "bad..cat")))
        self.assertIn(b".. dotted",
                      open(os.path.join(root.under("/var/lib/brantovik/news"), "comp", "x", "00000001.in"), "rb").read())

    def test_refusals_and_drops_keep_the_stamps_and_what_was_fetched(self):
        cases = [("drop_list", {"drop_list": True}, [], ["comp.x"]),
                 ("group_480", {"group_480": True}, [], ["comp.x"]),
                 ("drop_article", {"drop_article": 2}, ["s1@peer"], ["comp.x"])]
        for name, behaviour, stored, groups in cases:
            with self.subTest(name):
                peer = ScriptedPeer(scripted_articles(), **behaviour)
                self.addCleanup(peer.close)
                root = self.run_pull(peer)
                self.assertIsNone(stamp_record(root), name)
                self.assertEqual(self.stored_ids(root), stored)
                self.assertEqual(leftovers(root), [])
                # Groups that arrived before a drop are merged.
                cat = os.path.join(root.under("/var/lib/brantovik/groups"), "comp.cat")
                self.assertTrue(os.path.exists(cat))

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
    def test_a_group_list_that_cannot_be_saved_fails_the_run_and_the_next_one_gets_it(self):
        peer = ScriptedPeer(scripted_articles())
        self.addCleanup(peer.close)
        root = pull_root(peer.port)
        self.addCleanup(root.remove)
        groups = root.under("/var/lib/brantovik/groups")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", groups]).returncode:
            self.skipTest("no tmpfs could be mounted")
        self.addCleanup(subprocess.run, ["umount", "-l", groups])
        ballast = os.path.join(groups, "ballast")
        with open(ballast, "ab", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        ended = lambda count: lambda: root.log_text().count("Pull feed 127.0.0.1:") >= count
        with bvktest.running(root):
            bvktest.wait_for(ended(1), "the end of the pull run")
        log = root.log_text()
        self.assertIn("Cannot save the group list (", log)
        self.assertIn("the run ends unfinished", log)
        self.assertNotIn("GROUP comp.x", peer.commands)
        self.assertIsNone(stamp_record(root))
        self.assertFalse(os.path.exists(os.path.join(groups, "comp.cat")))
        self.assertEqual(leftovers(root), [])
        # With room the next run asks for the whole list again and gets every article.
        os.unlink(ballast)
        with bvktest.running(root):
            bvktest.wait_for(ended(2), "the end of the second pull run")
        self.assertEqual(peer.commands.count("LIST"), 2)
        self.assertEqual(self.stored_ids(root), ["s1@peer", "s2@peer", "s3@peer"])
        self.assertIsNotNone(stamp_record(root))
        self.assertEqual(leftovers(root), [])

    def test_articles_with_malformed_ids_are_passed_over(self):
        articles = scripted_articles(4)
        for n, (mid, value) in {2: ("sp ace@peer", "<sp ace@peer>"), 3: ("no-angle@peer", "no-angle@peer")}.items():
            articles[n] = (mid, [("Message-ID: " + value) if line.startswith("Message-ID:") else line
                                 for line in articles[n][1]])
        peer = ScriptedPeer(articles)
        self.addCleanup(peer.close)
        root = self.run_pull(peer)
        self.assertEqual(self.stored_ids(root), ["s1@peer", "s4@peer"])
        self.assertIn("ARTICLE 2", peer.commands)  # fetched, then refused by the store
        self.assertIsNotNone(stamp_record(root))  # a refused article is no failure of the run
        self.assertEqual(leftovers(root), [])
        listed = open(os.path.join(root.under("/var/lib/brantovik/news"), "comp", "x", "group.dat"), "rb").read()
        self.assertEqual(len(listed), 2 * 172)

    def test_an_article_limit_ends_the_run_complete(self):
        peer = ScriptedPeer(scripted_articles(5))
        self.addCleanup(peer.close)
        root = self.run_pull(peer, flags=ARTICLE_LIMIT)  # limit 3
        self.assertEqual(len([c for c in peer.commands if c.startswith("ARTICLE")]), 3)
        self.assertEqual(peer.commands[-1], "QUIT")
        self.assertIsNotNone(stamp_record(root))

    def test_body_fetch_refused_or_not_wanted(self):
        for name, flags, behaviour, fetches in [
                ("430", HEADERS_ONLY | BODY_ON_DEMAND, {"body_430": False}, 1),
                ("no 0x40", HEADERS_ONLY, {}, 0)]:
            with self.subTest(name):
                peer = ScriptedPeer(scripted_articles(1), **behaviour)
                self.addCleanup(peer.close)
                root = pull_root(peer.port, flags)
                self.addCleanup(root.remove)
                with bvktest.running(root):
                    bvktest.wait_for(peer.ended.is_set, "the pull session")
                    # The run files its index into index.dat after its QUIT.
                    bvktest.wait_for(lambda: article_known(root.port, "s1@peer"), "the pulled article")
                    peer.ended.clear()
                    peer.b["body_430"] = True
                    started = time.monotonic()
                    reply, lines = fetch_article(root.port, "s1@peer")
                    self.assertLess(time.monotonic() - started, 10)  # no time-out wait
                    self.assertTrue(reply.startswith("220"), reply)
                    self.assertNotIn(b"body 1", lines)
                    if fetches:
                        bvktest.wait_for(peer.ended.is_set, "the fetch session")
                        self.assertEqual(peer.commands[-2:], ["BODY <s1@peer>", "QUIT"])
                    self.assertEqual(peer.sessions, 1 + fetches)
                group_dat = open(os.path.join(root.under("/var/lib/brantovik/news"), "comp", "x", "group.dat"), "rb").read()
                self.assertEqual(struct.unpack("<i", group_dat[164:168])[0], 0)  # still header-only
                self.assertEqual(root.leftover_temp_files(), [])


class PeerAddresses(unittest.TestCase):
    """A peer's name may stand for IPv6 and IPv4 addresses: each is tried in turn."""

    NSS_WRAPPER = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so"

    def pull(self, peer, host, env=None):
        root = pull_root(peer.port, host=host)
        self.addCleanup(root.remove)
        server = bvktest.Server(root)
        if env:
            server.env = lambda: dict(root.env(), **env)
        server.start()
        try:
            bvktest.wait_for(peer.ended.is_set, "the pull session")
            bvktest.wait_for(lambda: article_known(root.port, "s1@peer"), "the article")
        finally:
            server.stop()
        return root

    def test_an_ipv6_peer(self):
        peer = ScriptedPeer(scripted_articles(1), address="::1")
        self.addCleanup(peer.close)
        root = self.pull(peer, "::1")
        self.assertIn("Connecting to ::1", root.log_text())

    def test_a_name_whose_first_address_does_not_answer(self):
        if not os.path.exists(self.NSS_WRAPPER):
            self.skipTest("no nss_wrapper")
        peer = ScriptedPeer(scripted_articles(1))  # IPv4 only; nothing listens on [::1]
        self.addCleanup(peer.close)
        hosts = os.path.join(bvktest.tempfile.mkdtemp(prefix="bvk-hosts-"), "hosts")
        self.addCleanup(bvktest.shutil.rmtree, os.path.dirname(hosts), True)
        with open(hosts, "w") as f:
            f.write("::1 twohomed.test\n127.0.0.1 twohomed.test\n")
        self.pull(peer, "twohomed.test", {"LD_PRELOAD": bvktest.preload(bvktest.SERVICE, self.NSS_WRAPPER),
                                           "NSS_WRAPPER_HOSTS": hosts})
        self.assertEqual(peer.sessions, 1)

    def test_a_name_that_does_not_resolve_is_logged_once(self):
        root = pull_root(9, host="no-such-peer.invalid")
        self.addCleanup(root.remove)
        with bvktest.running(root):
            bvktest.wait_for(lambda: "Cannot resolve" in root.log_text(), "the log line")
            time.sleep(1)
        self.assertEqual(root.log_text().count("Cannot resolve the host name no-such-peer.invalid"), 1)


class PullFromInn(unittest.TestCase):
    """A private INN as the upstream (skipped only where INN cannot run: not root, or inn2
    not installed)."""

    def inn(self):
        if not private_inn.available():
            self.skipTest("a private INN needs root and inn2 (scripts/install-deps)")
        work = bvktest.tempfile.mkdtemp(prefix="bvk-inn-")
        self.addCleanup(bvktest.shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        # Readers get INN's shipped access "RPA": no N, so NEWNEWS is refused with 480.
        inn = private_inn.PrivateInn(work, ["inn.alpha", "inn.beta"])
        self.assertTrue(inn.start(), "innd did not start: " + inn.output())
        self.addCleanup(inn.stop)
        return inn

    @staticmethod
    def inn_articles(numbers):
        arts = []
        for n in numbers:
            mid = "inn%d@loopback.test" % n
            groups = "inn.alpha,inn.beta" if n == 3 else ("inn.alpha" if n % 2 else "inn.beta")
            text = ("Path: origin\r\nFrom: a@loopback.test\r\nNewsgroups: %s\r\nSubject: inn %d\r\n"
                    "Date: %s\r\nMessage-ID: <%s>\r\nNNTP-Posting-Host: origin.test\r\n\r\n"
                    "line one\r\n..dotted\r\n\r\nend" % (groups, n, time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()), mid))
            arts.append((mid, text.encode()))
        return arts

    def offer_inn(self, inn, numbers):
        """INN takes the articles `numbers`; they are returned once its overview holds them."""
        arts = self.inn_articles(numbers)
        self.assertTrue(all(r.startswith("235") for r in inn.ihave(arts)), "INN refused the articles")
        for group in ("inn.alpha", "inn.beta"):
            inn.wait_overview(group, [mid for mid, text in arts if group.encode() in text.split(b"\r\n\r\n")[0]])
        return arts

    def puller_of(self, inn):
        down = pull_root(inn.port, lst="inn")
        self.addCleanup(down.remove)
        return down

    def test_a_later_run_gets_new_articles_where_newnews_is_refused(self):
        inn = self.inn()
        self.offer_inn(inn, [1, 2])
        down = self.puller_of(inn)
        with bvktest.running(down):
            bvktest.wait_for(lambda: "<-- QUIT" in down.log_text() and stamp_record(down) is not None,
                     "the first pull run", timeout=60)
        self.offer_inn(inn, [3, 4])
        with bvktest.running(down):
            bvktest.wait_for(lambda: down.log_text().count("<-- QUIT") >= 2, "the second pull run", timeout=60)
            log = down.log_text()
            self.assertIn("480 NEWNEWS", log)
            self.assertIn("XHDR Message-Id", log)
            # The run files its ids in the index after its QUIT.
            bvktest.wait_for(lambda: all(article_known(down.port, "inn%d@loopback.test" % n) for n in (1, 2, 3, 4)),
                     "every article, the new ones too")

    def test_every_article_of_inn_arrives(self):
        inn = self.inn()
        arts = self.offer_inn(inn, range(1, 6))
        down = self.puller_of(inn)
        with bvktest.running(down):
            bvktest.wait_for(lambda: "<-- QUIT" in down.log_text() and stamp_record(down) is not None,
                     "the pull run from INN", timeout=60)
            for mid, _ in arts:
                reply, lines = fetch_article(down.port, mid)
                self.assertIsNotNone(lines, "%s: %s" % (mid, reply))
                c = private_inn.Conn(inn.port)
                c.cmd("MODE READER")
                self.assertTrue(c.cmd("ARTICLE <%s>" % mid).startswith("220"))
                up = []
                while True:
                    line = c.f.readline().rstrip(b"\r\n")
                    if line == b".":
                        break
                    up.append(line)
                c.close()
                self.assertEqual(article_parts(lines), article_parts(up), mid)
        self.assertEqual(sorted((m, g) for m, g, _ in index_ids(down)),
                         sorted([("inn1@loopback.test", "inn.alpha"), ("inn2@loopback.test", "inn.beta"),
                                 ("inn3@loopback.test", "inn.alpha"), ("inn3@loopback.test", "inn.beta"),
                                 ("inn4@loopback.test", "inn.beta"), ("inn5@loopback.test", "inn.alpha")]))
        self.assertEqual(leftovers(down), [])


if __name__ == "__main__":
    unittest.main()
