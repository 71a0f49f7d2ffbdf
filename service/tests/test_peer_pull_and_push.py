"""One peer (a private INN) with both a pull and a push feed: the articles pulled from it leave
its push feed unmarked, a push run that finds nothing to send clears a mark, and an article
posted here marks the feed and goes out to the peer."""

import os
import shutil
import struct
import tempfile
import time
import unittest

import bvktest
import newsfixture
import private_inn

STARTUP = "0000001270"    # once at service start-up; all days
IMMEDIATE = "0000001271"  # immediately, when new articles are waiting; all days


def far_off():
    """A schedule that comes on none of the days a test may run: a mark stays for it to read."""
    never_near = 1 << ((time.localtime().tm_wday + 3) % 7)  # bit 0 is Monday
    return "%d00000%03d0" % (12 * 60 * 2, never_near)  # once that day, at noon


FEED_IHAVE = 0x800
PUSH_KIND = 2
GROUPS = ["pp.alpha", "pp.beta"]


def stamp_records(root):
    """{(feed name, kind): (pending, stamp bytes)} of stamp.dat."""
    path = os.path.join(root.config_dir, "stamp.dat")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return {}
    out = {}
    for at in range(0, len(data) - 143, 144):
        rec = data[at:at + 144]
        kind, pending = struct.unpack_from("<II", rec, 128)
        out[(rec[:128].split(b"\0")[0].decode(), kind)] = (pending, rec[136:144])
    return out


def push_pending(root, name="127.0.0.1"):
    return stamp_records(root).get((name, PUSH_KIND), (0, b""))[0]


def dos_stamp(seconds):
    """The stamp field (date, then time, 2-second steps) of a GMT moment."""
    t = time.gmtime(seconds)
    return struct.pack("<HH", ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday,
                       (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2))


def set_push_pending(root, name="127.0.0.1"):
    """Marks the push record as a mark with nothing behind it would leave it: its new-articles
    stamp past every article stored, since a stamp counts in 2-second steps and a run a moment
    after a store would otherwise find that article again."""
    path = os.path.join(root.config_dir, "stamp.dat")
    with open(path, "r+b") as f:
        data = f.read()
        for at in range(0, len(data) - 143, 144):
            rec = data[at:at + 144]
            if rec[:128].split(b"\0")[0].decode() == name and struct.unpack_from("<I", rec, 128)[0] == PUSH_KIND:
                f.seek(at + 132)
                f.write(struct.pack("<I", 1))
                f.seek(at + 140)
                f.write(dos_stamp(time.time() + 60))
                return
    raise AssertionError("no push record of %s in stamp.dat" % name)


def known(port, message_id):
    with bvktest.RawClient(port) as c:
        return c.command("STAT <%s>" % message_id).startswith("223")


def post(port, group, message_id):
    with bvktest.RawClient(port) as c:
        assert c.command("POST").startswith("340")
        c.send("From: ann@example.com\r\nNewsgroups: %s\r\nSubject: local\r\n"
               "Message-ID: <%s>\r\n\r\nwritten here\r\n.\r\n" % (group, message_id))
        reply = c.line()
        assert reply.startswith("240"), reply


@unittest.skipUnless(private_inn.available(), "a private INN needs root and inn2 (scripts/install-deps)")
class OnePeerPullsAndPushes(unittest.TestCase):
    def setUp(self):
        work = tempfile.mkdtemp(prefix="bvk-inn-")
        self.addCleanup(shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        self.inn = private_inn.PrivateInn(work, GROUPS)
        self.assertTrue(self.inn.start(), "innd did not start: " + self.inn.output())
        self.addCleanup(self.inn.stop)
        when = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())
        self.pulled = ["peer%d@inn.test" % n for n in range(6)]
        arts = [(mid, ("Path: origin\r\nFrom: a@inn.test\r\nNewsgroups: %s\r\nSubject: s\r\n"
                       "Date: %s\r\nMessage-ID: <%s>\r\n\r\nbody\r\n" % (GROUPS[n % 2], when, mid)).encode())
                for n, mid in enumerate(self.pulled)]
        self.assertTrue(all(r.startswith("235") for r in self.inn.ihave(arts)))
        for n, group in enumerate(GROUPS):
            self.inn.wait_overview(group, self.pulled[n::2])

        self.root = bvktest.ServiceRoot()
        self.addCleanup(self.root.remove)
        db = newsfixture.NewsDatabase(self.root)
        for g in GROUPS + ["sentinel.test"]:
            db.add_group(g)
        db.write()

    def feeds(self, push_schedule):
        # The sentinel is a second push feed, of a group of its own and not run: its mark for
        # an article stored after the pull shows that the marks of the pull have been made.
        self.root.write_feeds([
            bvktest.client_entry("*"),
            bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL, port=self.inn.port,
                                schedule=STARTUP, lst="pp.*"),
            bvktest.feed_record("127.0.0.1", bvktest.FEED_PUSH | FEED_IHAVE, port=self.inn.port,
                                schedule=push_schedule, lst="pp.*"),
            bvktest.feed_record("127.0.0.2", bvktest.FEED_PUSH | FEED_IHAVE, port=self.inn.port,
                                schedule=far_off(), lst="sentinel.*")])

    def inn_has(self, message_id):
        c = private_inn.Conn(self.inn.port)
        try:
            c.cmd("MODE READER")
            return c.cmd("STAT <%s>" % message_id).startswith("223")
        finally:
            c.close()

    def test_pulled_articles_leave_the_push_unmarked_and_a_local_one_marks_it_and_goes_out(self):
        self.feeds(far_off())
        with bvktest.running(self.root):
            self.root.wait_log("Pull feed 127.0.0.1:", timeout=120)
            bvktest.wait_for(lambda: all(known(self.root.port, m) for m in self.pulled), "the pull")
            post(self.root.port, "sentinel.test", "sentinel@here")
            bvktest.wait_for(lambda: push_pending(self.root, "127.0.0.2"), "the sentinel's mark")
            self.assertEqual(push_pending(self.root), 0, stamp_records(self.root))

            post(self.root.port, "pp.alpha", "local@here")
            bvktest.wait_for(lambda: push_pending(self.root), "the mark of the local article")

        # The push feed runs as soon as something waits: the mark brings the local article out,
        # and the run leaves the feed unmarked.
        self.feeds(IMMEDIATE)
        with bvktest.running(self.root):
            self.root.wait_log("Push feed 127.0.0.1: 1 offered, 1 sent, 0 refused", timeout=120)
            self.assertTrue(self.inn_has("local@here"))
            bvktest.wait_for(lambda: not push_pending(self.root), "the mark cleared by the run")
        self.assertEqual(self.root.log_text().count("Push feed 127.0.0.1:"), 1)

        # A mark with nothing behind it (the peer's own articles wait, nothing else): the run
        # clears it without a session.
        set_push_pending(self.root)
        with bvktest.running(self.root):
            bvktest.wait_for(lambda: not push_pending(self.root), "the run that finds nothing",
                             timeout=120)
        # Stopped: every run has ended and logged.
        log = self.root.log_text()
        self.assertEqual(log.count("Push feed 127.0.0.1:"), 1, log[-3000:])
        self.assertEqual(push_pending(self.root), 0)


if __name__ == "__main__":
    unittest.main()
