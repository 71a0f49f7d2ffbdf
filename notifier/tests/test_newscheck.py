"""bvktide --check: one news check against the real service on loopback and a scripted peer."""

import datetime
import os
import socket
import stat
import subprocess
import threading
import unittest
import warnings

import bvktest
import newsfixture
import private_inn

BVKTIDE = os.path.join(bvktest.BIN, "bvktide")


class Notifier:
    """The notifier's per-user files below a root, and one check run."""

    def __init__(self, root_path):
        self.config = os.path.join(root_path, "home", ".config")
        self.cache_home = os.path.join(root_path, "home", ".cache")
        self.ini = os.path.join(self.config, "brantovik", "bvktools.ini")
        self.cache = os.path.join(self.cache_home, "brantovik", "tidewell")

    def write(self, **keys):
        os.makedirs(os.path.dirname(self.ini), exist_ok=True)
        with open(self.ini, "w") as f:
            f.write("[Tidewell]\n" + "".join("%s=%s\n" % kv for kv in keys.items()))

    def value(self, key):
        with open(self.ini) as f:
            for line in f:
                if line.split("=")[0].strip().lower() == key.lower():
                    return line.split("=", 1)[1].strip()
        return None

    def check(self):
        env = dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_CACHE_HOME=self.cache_home)
        env.pop("DISPLAY", None)
        run = subprocess.run([BVKTIDE, "--check"], env=env, capture_output=True, timeout=120)
        self.errors = run.stderr.decode("utf-8", "replace")
        if run.returncode != 0:
            raise AssertionError("bvktide --check ended with %d: %s" % (run.returncode, self.errors))
        return run.stdout.decode("utf-8", "replace").splitlines()

    def cached(self):
        return sorted(os.listdir(self.cache)) if os.path.isdir(self.cache) else []


class OwnServiceCheck(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        db = newsfixture.NewsDatabase(root)
        db.add_group("alt.test")
        db.add_group("alt.other")
        db.add_article([("alt.test", 1)], "one@example.com", headers=["Subject: First news"])
        db.add_article([("alt.test", 2)], "two/../../x@example.com", headers=["Subject: <b>Second</b>"])
        db.add_article([("alt.other", 1)], "elsewhere@example.com")
        db.write()
        return root

    def test_new_articles_once_each_and_the_date_moves(self):
        n = Notifier(self.root.path)
        n.write(Host="127.0.0.1", NntpPort=self.root.port, Groups="alt.test", Date="200101",
                Time="000000")
        before = datetime.datetime.now(datetime.timezone.utc).replace(second=0, microsecond=0)
        self.assertEqual(n.check(), ["First news", "<b>Second</b>"])
        self.assertEqual(stat.S_IMODE(os.stat(n.cache).st_mode), 0o700)
        self.assertEqual(n.cached(), ["~~one@example.com.bvk", "~~two%2F..%2F..%2Fx@example.com.bvk"])
        self.assertFalse(os.path.exists(os.path.join(self.root.path, "home", ".cache", "x@example.com")))
        with open(os.path.join(n.cache, "~~one@example.com.bvk"), "rb") as f:
            self.assertIn(b"Subject: First news\r\n", f.read())
        # The since-date moved to this check's start, to the minute.
        moved = datetime.datetime.strptime(n.value("Date") + n.value("Time"), "%y%m%d%H%M%S")
        self.assertLessEqual(abs(moved.replace(tzinfo=datetime.timezone.utc) - before),
                             datetime.timedelta(minutes=1))
        self.assertEqual(n.value("Time")[-2:], "00")
        # Asked again from the old date: the cached articles are not announced twice.
        n.write(Host="127.0.0.1", NntpPort=self.root.port, Groups="alt.test", Date="200101",
                Time="000000")
        self.assertEqual(n.check(), [])
        # A new post after the check is found by the next one.
        n.write(Host="127.0.0.1", NntpPort=self.root.port, Groups="alt.test",
                Date=before.strftime("%y%m%d"), Time=before.strftime("%H%M00"))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            with self.nntp() as c:
                c.post(b"From: p@example.com\r\nNewsgroups: alt.test\r\nSubject: Posted now\r\n\r\nhi\r\n")
        self.assertEqual(n.check(), ["Posted now"])

    def test_first_check_asks_from_its_own_start(self):
        n = Notifier(self.root.path)
        n.write(Host="127.0.0.1", NntpPort=self.root.port, Groups="alt.test")
        self.assertEqual(n.check(), [])  # the fixture's articles are older than the first run
        self.assertIsNotNone(n.value("Date"))

    def test_a_group_refusal_leaves_the_date(self):
        n = Notifier(self.root.path)
        n.write(Host="127.0.0.1", NntpPort=self.root.port, Groups="no.such.group", Date="200101",
                Time="000000")
        self.assertEqual(n.check(), [])
        self.assertEqual((n.value("Date"), n.value("Time")), ("200101", "000000"))


class ScriptedPeer:
    """A one-connection NNTP peer that plays canned replies and then drops the connection."""

    def __init__(self, replies, drop_after_article=b""):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.replies = replies
        self.partial = drop_after_article
        self.commands = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            conn.sendall(b"200 scripted\r\n")
            f = conn.makefile("rb")
            for reply in self.replies:
                line = f.readline()
                if not line:
                    return
                self.commands.append(line.decode().strip())
                conn.sendall(reply)
            line = f.readline()
            self.commands.append(line.decode().strip())
            conn.sendall(self.partial)
        self.listener.close()


class ScriptedPeerCheck(unittest.TestCase):
    def setUp(self):
        self.root = bvktest.ServiceRoot()
        self.n = Notifier(self.root.path)

    def tearDown(self):
        self.root.remove()

    def test_a_drop_mid_article_keeps_the_date_and_caches_nothing(self):
        peer = ScriptedPeer([b"111 20200101000000\r\n", b"200 reader\r\n", b"211 1 1 1 alt.test\r\n",
                             b"230 list\r\n<a@x>\r\n.\r\n"],
                            drop_after_article=b"220 0 <a@x>\r\nSubject: half\r\n\r\nsome of")
        self.n.write(Host="127.0.0.1", NntpPort=peer.port, Groups="alt.test", Date="200101",
                     Time="000000")
        self.assertEqual(self.n.check(), [])
        peer.thread.join(10)
        self.assertEqual(peer.commands, ["DATE", "MODE READER", "GROUP alt.test",
                                         "NEWNEWS alt.test 200101 000000 GMT", "ARTICLE <a@x>"])
        self.assertEqual((self.n.value("Date"), self.n.value("Time")), ("200101", "000000"))
        self.assertEqual(self.n.cached(), [])

    def test_an_unreachable_server_changes_nothing(self):
        port = bvktest.free_port()
        self.n.write(Host="127.0.0.1", NntpPort=port, Groups="alt.test", Date="200101", Time="000000")
        self.assertEqual(self.n.check(), [])
        self.assertEqual(self.n.value("Date"), "200101")


class InnCheck(unittest.TestCase):
    """innd of a private INN on its main port, which wants MODE READER before DATE (skipped only
    where INN cannot run: not root, or inn2 not installed)."""

    def test_innd_announces_after_mode_reader(self):
        if not private_inn.available():
            self.skipTest("a private INN needs root and inn2 (scripts/install-deps)")
        work = bvktest.tempfile.mkdtemp(prefix="bvk-inn-")
        self.addCleanup(bvktest.shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        inn = private_inn.PrivateInn(work, ["inn.tide"], reader_access="RPAN")
        self.assertTrue(inn.start(), "innd did not start: " + inn.output())
        self.addCleanup(inn.stop)
        text = ("Path: origin\r\nFrom: a@loopback.test\r\nNewsgroups: inn.tide\r\nSubject: From INN\r\n"
                "Date: %s\r\nMessage-ID: <tide1@loopback.test>\r\n\r\nbody\r\n"
                % datetime.datetime.now(datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S GMT"))
        self.assertTrue(inn.ihave([("tide1@loopback.test", text.encode())])[0].startswith("235"))
        # INN files the overview behind the acknowledgement: wait until a reader sees the article.
        deadline = bvktest.time.monotonic() + 60
        while True:
            c = private_inn.Conn(inn.port)
            c.cmd("MODE READER")
            seen = c.cmd("GROUP inn.tide").split()[1:2] == ["1"]
            c.close()
            if seen or bvktest.time.monotonic() > deadline:
                break
        self.assertTrue(seen, "INN did not file the article")
        root = bvktest.tempfile.mkdtemp(prefix="bvk-tide-")
        self.addCleanup(bvktest.shutil.rmtree, root, True)
        n = Notifier(root)
        n.write(Host="127.0.0.1", NntpPort=inn.port, Groups="inn.tide", Date="200101", Time="000000")
        self.assertEqual(n.check(), ["From INN"])


if __name__ == "__main__":
    unittest.main()
