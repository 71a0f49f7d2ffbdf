"""A database restored without its lock files on file systems that are full to the last page (the
data folders and the settings folder, each a small tmpfs): every kind of work that takes a lock
for the first time is answered, or fails alone, and the service stays up; once there is room
again every one of them works. Then brebuild on the full disk, and on the disk with room.
The log folder keeps its room, so that the test can follow the runs in the log.

A cap on the size of the files a process writes (ulimit -f, LimitFSIZE=) is met the same way."""

import contextlib
import datetime
import os
import resource
import shutil
import subprocess
import time
import unittest
import warnings

import bvktest
import newsfixture

DATA = "/var/lib/brantovik"
CONFIG = "/etc/brantovik"
BREBUILD = os.path.join(bvktest.BIN, "brebuild")
AT_START_AND_EVERY_MINUTE = "0000001270;5000001270"
EVERY_MINUTE = "0000001271"
PACKAGED_OVERVIEW_FMT = os.path.join(
    os.environ.get("BVK_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..")),
    "packaging", "overview.fmt")  # an import feed's immediate entry runs at every minute pass
FEED_BATCHES = 0x20
FEED_IHAVE = 0x800


def ask(client, line, ends=(b"\r\n", b"200 OK")):
    """One request on the administration channel and its reply, as the tools read it: up to the
    end the reply has (a line end, or none after "200 OK")."""
    client.send(line + "\r\n")
    data = client.buffer
    client.buffer = b""
    while not data.endswith(ends):
        chunk = client.sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data.decode("utf-8", "replace")


def rnews(message_id):
    article = (b"From: ann@example.com\nNewsgroups: t.a\nSubject: imported\nMessage-ID: <"
               + message_id.encode() + b">\n\nimported body\n")
    return b"#! rnews %d\n" % len(article) + article


def brebuild(root, *args):
    done = subprocess.run([BREBUILD] + list(args), env=root.env(), capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


@contextlib.contextmanager
def file_size_cap(size):
    """Programs started meanwhile may write files up to `size` bytes."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))


def lock_files(top):
    return [os.path.join(d, n) for d, _, names in os.walk(top) for n in names if n.endswith(".lck")]


@unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
class FullFileSystemTest(unittest.TestCase):
    def setUp(self):
        # The peer that the pull feed reads and the push feed writes, on a disk with room.
        self.peer = bvktest.ServiceRoot()
        self.addCleanup(self.peer.remove)
        db = newsfixture.NewsDatabase(self.peer)
        for g in ("t.a", "t.b"):
            db.add_group(g)
        db.add_article([("t.a", 1)], "up1@peer")
        db.write()
        self.peer_server = bvktest.Server(self.peer).start()
        self.addCleanup(self.peer_server.stop)

        self.root = bvktest.ServiceRoot(UpdateTimer=1, ExpirationTime=5)
        self.addCleanup(self.root.remove)
        self.mounts = []
        for folder, size in ((DATA, "4m"), (CONFIG, "1m")):
            path = self.root.under(folder)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path]).returncode:
                self.skipTest("no tmpfs could be mounted")
            self.addCleanup(subprocess.run, ["umount", "-l", path])
            self.mounts.append(path)
        for d in ("groups", "news", "temp"):
            os.makedirs(self.root.under(DATA + "/" + d))
        self.root.write_settings()
        shutil.copy(PACKAGED_OVERVIEW_FMT, os.path.join(self.root.config_dir, "overview.fmt"))
        self.drop = self.root.under("/drop")
        os.makedirs(self.drop)
        self.root.write_feeds([
            bvktest.client_entry("*"),
            bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL, port=self.peer.port,
                                schedule=AT_START_AND_EVERY_MINUTE),
            bvktest.feed_record("127.0.0.1", bvktest.FEED_PUSH | FEED_IHAVE, port=self.peer.port,
                                schedule=AT_START_AND_EVERY_MINUTE, lst="t.a"),
            bvktest.feed_record("batches", bvktest.FEED_IMPORT | FEED_BATCHES, schedule=EVERY_MINUTE,
                                lst=self.drop + "/")])
        self.db = newsfixture.NewsDatabase(self.root)
        self.db.write_users([newsfixture.user_record("root", "pw", flags=newsfixture.USER_ADMIN)])
        for g in ("t.a", "t.b"):
            self.db.add_group(g, "Group " + g)
        self.db.add_article([("t.a", 1)], "here1@disk")
        self.db.add_article([("t.b", 1)], "aged1@disk")
        self.db.add_article([("t.b", 2)], "aged2@disk")
        self.db.write()
        self.age("t.b", 1)
        # A second name keeps the pages of the article that the first expiry removes, so that the
        # disk stays full all the same.
        os.link(self.db.article_path("t.b", 1), self.root.under(DATA + "/aged1.link"))
        self.server = None

    def tearDown(self):
        if self.server and self.server.proc.poll() is None:
            self.server.stop()

    def age(self, group, number):
        old = time.time() - 400 * 86400
        os.utime(self.db.article_path(group, number), (old, old))

    def fill(self):
        for path in self.mounts:
            with open(os.path.join(path, "ballast"), "ab", buffering=0) as f:
                room = os.statvfs(path).f_bavail * os.statvfs(path).f_frsize
                if room:
                    os.posix_fallocate(f.fileno(), f.tell(), room)
                try:
                    while True:
                        f.write(b"\0" * 4096)
                except OSError:
                    pass
            self.assertEqual(os.statvfs(path).f_bavail, 0, path)

    def free(self):
        for path in self.mounts:
            os.unlink(os.path.join(path, "ballast"))

    def log_count(self, text):
        return self.root.log_text().count(text)

    def wait_log(self, text, count=1):
        self.wait_for(lambda: self.log_count(text) >= count, repr(text))

    @staticmethod
    def wait_for(condition, what):
        """Feed runs and the expiry come once a minute."""
        bvktest.wait_for(condition, what, timeout=150)

    def stat(self, port, message_id):
        with bvktest.RawClient(port) as c:
            return c.command("STAT <%s>" % message_id)[:3]

    def reader(self, room):
        """A reader's commands, each taking its lock for the first time on a full disk: answered
        (a store with the reply of a store that cannot be written), and all of them work again
        once there is room."""
        with bvktest.RawClient(self.root.port) as c:
            self.assertTrue(c.command("GROUP t.a").startswith("211 "))
            self.assertTrue(c.command("XOVER 1").startswith("224"))
            self.assertIn("<here1@disk>", c.until_dot()[0])
            listed = c.command("LIST")
            self.assertTrue(listed.startswith("215"), listed)
            # A pull run of the minute may have stored the peer's article in t.a meanwhile.
            lines = c.until_dot()
            self.assertTrue({"t.a 1 1 y", "t.a 2 1 y"} & set(lines), lines)
            for command, message_id, go, stored, refused in (
                    ("POST", "post%d@disk" % room, "340", "240", "441 Posting failed; "),
                    ("IHAVE <ihave%d@disk>" % room, "ihave%d@disk" % room, "335", "235",
                     "436 Transfer failed; ")):
                self.assertTrue(c.command(command).startswith(go), command)
                c.send("From: ann@example.com\r\nNewsgroups: t.a\r\nSubject: s\r\n"
                       "Message-ID: <%s>\r\n\r\nbody\r\n.\r\n" % message_id)
                final = c.line()
                self.assertTrue(final.startswith(stored if room else refused), (command, final))
            self.assertTrue(c.command("QUIT").startswith("205"))

    def newsreader_start(self):
        """What a newsreader reads as it starts (the group list, the overview format, the
        descriptions, the new articles) comes in full, whatever room the disk has."""
        nntplib = __import__("nntplib")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            with nntplib.NNTP("127.0.0.1", self.root.port, readermode=True, timeout=60) as s:
                _, groups = s.list()
                self.assertLessEqual({"t.a", "t.b"}, {g.group for g in groups})
                _, fields = s._longcmdstring("LIST OVERVIEW.FMT")
                self.assertEqual(fields[:2], ["Subject:", "From:"])
                _, titles = s.descriptions("*")
                self.assertEqual(titles.get("t.a"), "Group t.a", titles)
                _, ids = s.newnews("*", datetime.datetime(2000, 1, 1))
                self.assertIn("<here1@disk>", ids)

    def channel(self, room):
        """The administration channel: a login, a new group and the group list. On a full disk
        the group is stored where the catalog's last page has room for it."""
        name = "new%d" % room
        with bvktest.RawClient(self.root.port) as c:
            self.assertEqual(ask(c, "PUTSTREAM LOGIN root|pw"), "200 OK\r\n")
            added = ask(c, "PUTSTREAM GROUP ADD|t.%s|Made on the channel|" % name + "0|" * 13 + "|1||")
            self.assertIn(added, ("200 OK",) if room else ("200 OK", "500 Store failed\r\n"))
            listing = ask(c, "GETSTREAM GROUP t|0", ends=b"|||")
            self.assertTrue(listing.startswith("a|t.a|") and listing.endswith("|||"), listing)
            self.assertEqual("%s|t.%s|" % (name, name) in listing, added == "200 OK", listing)

    def test_the_service_answers_every_kind_of_work_and_all_of_it_works_again_with_room(self):
        self.assertEqual(lock_files(self.root.path), [])
        batch = os.path.join(self.drop, "first.bat")
        with open(batch, "wb") as f:
            f.write(rnews("imp1@batch"))
        old = time.time() - 600  # a batch that is no longer being written
        os.utime(batch, (old, old))
        self.fill()
        self.server = bvktest.Server(self.root).start()

        # Full: the start's pull and push runs, the readers, the channel, brebuild beside the
        # service, the first import pass and the first expiry.
        self.reader(room=False)
        self.newsreader_start()
        self.channel(room=False)
        code, out = brebuild(self.root, "-s")
        self.assertEqual(code, 0, out)
        self.assertIn("Number of articles:", out)
        self.wait_log("Pull feed 127.0.0.1:")
        self.wait_log("Push feed 127.0.0.1:")
        self.wait_log("Cleaning article database")
        self.wait_for(lambda: not os.path.exists(self.db.article_path("t.b", 1)), "the expiry")
        self.wait_log("Unable import")
        self.assertTrue(os.path.exists(batch))  # kept for the next pass
        self.assertIsNone(self.server.proc.poll(), self.server.read_output())
        self.assertEqual(self.stat(self.root.port, "up1@peer"), "430")

        # With room: all of it works again, without a restart.
        self.free()
        self.reader(room=True)
        self.channel(room=True)
        self.age("t.b", 2)
        log = self.root.log_through_now()  # every run so far counted
        pulls, pushes = log.count("Pull feed 127.0.0.1:"), log.count("Push feed 127.0.0.1:")
        self.wait_log("Pull feed 127.0.0.1:", pulls + 1)
        self.wait_log("Push feed 127.0.0.1:", pushes + 1)
        self.wait_for(lambda: self.stat(self.root.port, "up1@peer") == "223", "the pull")
        self.wait_for(lambda: self.stat(self.peer.port, "post1@disk") == "223", "the push")
        self.wait_for(lambda: self.stat(self.root.port, "imp1@batch") == "223", "the import")
        self.wait_for(lambda: self.stat(self.root.port, "aged2@disk") == "430", "the expiry")
        self.assertFalse(os.path.exists(batch))
        code, out = brebuild(self.root, "-s")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.server.stop(), 0, self.server.read_output()[-3000:])

        # brebuild on a full disk, again without lock files: it fails and says why, and with
        # room it rebuilds what the service stored.
        for path in lock_files(self.root.path):
            os.unlink(path)
        index = os.path.join(self.db.news_dir, "index.dat")
        with open(index, "rb") as f:
            before = f.read()
        self.fill()
        code, out = brebuild(self.root, "-i", "-c")
        self.assertEqual(code, 4, out)
        self.assertIn("Error: The new index could not be written; index.dat stays as it was", out)
        with open(index, "rb") as f:
            self.assertEqual(f.read(), before)
        self.free()
        code, out = brebuild(self.root, "-i", "-c")
        self.assertEqual(code, 0, out)
        with bvktest.running(self.root):
            for message_id in ("here1@disk", "post1@disk", "ihave1@disk", "up1@peer", "imp1@batch"):
                self.assertEqual(self.stat(self.root.port, message_id), "223", message_id)

    def test_the_windows_95_host_answers_readers_and_stores_again_with_room(self):
        self.fill()
        self.server = bvktest.Server95(self.root).start()
        self.reader(room=False)
        self.newsreader_start()
        self.assertIsNone(self.server.proc.poll(), self.server.read_output())
        self.free()
        self.reader(room=True)
        self.assertEqual(self.server.stop(), 0, self.server.read_output()[-3000:])


class FileSizeCapTest(unittest.TestCase):
    """A write past the cap fails as one to a full disk does; neither the service nor brebuild
    ends (the cap's signal would end them)."""

    CAP = 64 * 1024

    def setUp(self):
        self.root = bvktest.ServiceRoot()
        self.addCleanup(self.root.remove)
        self.db = newsfixture.NewsDatabase(self.root)
        self.db.add_group("t.a")
        for n in range(1, 41):
            self.db.add_article([("t.a", n)], "a%d@cap" % n)
        self.db.write()

    def test_an_upload_past_the_cap_is_refused_and_the_service_goes_on(self):
        server = bvktest.Server(self.root)
        with file_size_cap(self.CAP):
            server.start(wait=False)
        self.addCleanup(server.stop)
        server.wait_ready()
        body = "\r\n".join("line %d %s" % (n, "x" * 70) for n in range(2000))
        with bvktest.RawClient(self.root.port) as c:
            for message_id, text, final in (("big@cap", body, "441 Posting failed; "),
                                            ("small@cap", "fits", "240 ")):
                self.assertTrue(c.command("POST").startswith("340"))
                c.send("From: ann@example.com\r\nNewsgroups: t.a\r\nSubject: s\r\n"
                       "Message-ID: <%s>\r\n\r\n%s\r\n.\r\n" % (message_id, text))
                reply = c.line()
                self.assertTrue(reply.startswith(final), (message_id, reply))
        self.assertEqual(server.stop(), 0, server.read_output()[-3000:])

    def test_brebuild_keeps_the_index_it_cannot_replace(self):
        index = os.path.join(self.db.news_dir, "index.dat")
        with open(index, "rb") as f:
            before = f.read()
        with file_size_cap(8 * 1024):  # below the new index of 40 records
            code, out = brebuild(self.root, "-i")
        self.assertEqual(code, 4, out)
        with open(index, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(brebuild(self.root, "-i")[0], 0)


if __name__ == "__main__":
    unittest.main()
