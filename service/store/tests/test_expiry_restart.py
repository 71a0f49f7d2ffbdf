"""Expiry cut off by kill -9 in the real service, on a root of thousands of aged articles: the next
start listens at once and finishes the update beside the readers, who meanwhile get only whole
answers (223/220 or 423/430, never 500); a stop during that finish is prompt and leaves the rest
to the start after it, which ends where a whole update ends. On the way, the ids of a group whose
directory vanished leave the index, and a cross-posted article expired from the selected group is
found by id in its other group."""

import contextlib
import fcntl
import os
import time
import unittest

import bvktest
import newsfixture
from test_store_kill import local_seconds_since_1980
from test_store_refusals import article

BIG, KEEP, GONE = "big.aged", "keep.fresh", "aaa.gone"
AGED, YOUNG, CROSSED = 6000, 20, 5
AGE = 10 * 86400


@contextlib.contextmanager
def holding_lock(path):
    """Holds the file lock of a data file, as another program of the database would: the service
    waits for it where it writes that file."""
    with open(path + ".lck", "a+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def code(reply):
    return reply[:3]


class ExpiryCutOffByKillTest(unittest.TestCase):
    def setUp(self):
        # The first update runs a minute after the start.
        self.root = bvktest.ServiceRoot(UpdateTimer=1, ExpirationTime=5)
        self.addCleanup(self.root.remove)
        db = self.db = newsfixture.NewsDatabase(self.root)
        for name in (BIG, KEEP, GONE):
            db.add_group(name)
        self.aged = ["aged%05d@big" % n for n in range(1, AGED + 1)]
        self.young = ["young%02d@big" % n for n in range(1, YOUNG + 1)]
        self.crossed = ["cross%d@both" % n for n in range(1, CROSSED + 1)]
        for n, message_id in enumerate(self.aged, 1):
            db.add_article([(BIG, n)], message_id)
        for n, message_id in enumerate(self.crossed, AGED + 1):
            db.add_article([(BIG, n), (KEEP, n - AGED)], message_id)
        self.young_numbers = list(range(AGED + CROSSED + 1, AGED + CROSSED + YOUNG + 1))
        for n, message_id in zip(self.young_numbers, self.young):
            db.add_article([(BIG, n)], message_id)
        self.gone = ["gone%d@aaa" % n for n in (1, 2, 3)]
        for n, message_id in enumerate(self.gone, 1):
            db.add_article([(GONE, n)], message_id)
        db.write()
        aged = time.time() - AGE
        # The crossed articles' copies in big.aged are aged, those in keep.fresh are not.
        for n in range(1, AGED + CROSSED + 1):
            os.utime(db.article_path(BIG, n), (aged, aged))
        # A group whose directory went: its catalog record still counts its articles.
        for n in (1, 2, 3):
            os.unlink(db.article_path(GONE, n))
        os.unlink(os.path.join(db.directory(GONE), "group.dat"))
        os.rmdir(db.directory(GONE))
        os.rmdir(os.path.dirname(db.directory(GONE)))
        self.intent = os.path.join(db.news_dir, "expiry.int")
        self.big_dir = db.directory(BIG)

    def files_left(self):
        return sum(1 for n in os.listdir(self.big_dir) if n.endswith(".in"))

    def check_readers_see_whole_answers(self, c):
        """What a reader sees while the finish waits: the list already without the aged articles,
        the young ones whole, no 500 anywhere, and the crossed articles found in keep.fresh."""
        self.assertEqual(code(c.command("GROUP " + BIG)), "211")
        for n in list(range(1, AGED + 1, 97)) + self.young_numbers:
            reply = c.command("STAT %d" % n)
            self.assertIn(code(reply), ("223", "423"), (n, reply))
            if n in self.young_numbers:
                self.assertEqual(code(reply), "223", n)
        for message_id in self.aged[::97]:
            for command in ("STAT", "ARTICLE"):
                reply = c.command("%s <%s>" % (command, message_id))
                self.assertIn(code(reply), ("223", "220", "430"), (command, message_id, reply))
                if code(reply) == "220":
                    c.until_dot()
        for message_id in self.young:
            self.assertEqual(code(c.command("STAT <%s>" % message_id)), "223", message_id)
        self.assertEqual(code(c.command("ARTICLE <%s>" % self.young[0])), "220")
        self.assertIn("Message-ID: <%s>" % self.young[0], c.until_dot())
        # Selected in big.aged, whose list has lost them: found in keep.fresh.
        for n, message_id in enumerate(self.crossed, 1):
            reply = c.command("ARTICLE <%s>" % message_id)
            self.assertEqual(code(reply), "220", (message_id, reply))
            self.assertIn("Message-ID: <%s>" % message_id, c.until_dot())
            self.assertEqual(c.command("XPATH <%s>" % message_id), "223 keep/fresh/%08x.in" % n)

    def check_whole_update(self, c):
        """Where an update that was never cut off ends."""
        low, high = self.young_numbers[0], self.young_numbers[-1]
        self.assertEqual(c.command("GROUP " + BIG), "211 %d %d %d %s" % (YOUNG, low, high, BIG))
        self.assertEqual(code(c.command("LISTGROUP " + BIG)), "211")
        self.assertEqual(c.until_dot(), [str(n) for n in self.young_numbers])
        for message_id in self.aged:
            self.assertEqual(code(c.command("STAT <%s>" % message_id)), "430", message_id)
        for message_id in self.young:
            self.assertEqual(code(c.command("STAT <%s>" % message_id)), "223", message_id)
        for n, message_id in enumerate(self.crossed, 1):
            self.assertEqual(code(c.command("STAT <%s>" % message_id)), "223", message_id)
            self.assertEqual(c.command("XPATH <%s>" % message_id), "223 keep/fresh/%08x.in" % n)
        self.assertEqual(c.command("GROUP " + GONE), "211 0 0 0 " + GONE)
        for message_id in self.gone:
            self.assertEqual(c.command("XPATH <%s>" % message_id), "430 No such article found")
        # Gone, an id may be posted again.
        self.assertEqual(code(c.command("POST")), "340")
        c.send(article(self.gone[0], GONE, body="again"))
        self.assertEqual(code(c.line()), "240")
        self.assertEqual(c.command("XPATH <%s>" % self.gone[0]), "223 aaa/gone/00000004.in")

    def test_the_next_start_serves_at_once_and_finishes_in_the_background(self):
        first = bvktest.Server(self.root).start()
        try:
            self.root.wait_log("Cleaning article database", timeout=180)
            # Killed while it deletes big.aged's files.
            everything = AGED + CROSSED + YOUNG
            bvktest.wait_for(lambda: os.path.exists(self.intent) and self.files_left() < everything,
                             "the expiry deleting in " + BIG, timeout=120)
            first.proc.kill()
            first.wait()
        finally:
            first.stop()
        with open(self.intent) as f:
            words = f.read().split()
        self.assertEqual(words[:2], ["expire", BIG])
        left = self.files_left() - YOUNG
        self.assertGreater(left, 0, "the expiry ended before the kill")
        deletion_list = os.path.join(self.db.news_dir, "delidx.%03x" % int(words[3]))

        # The finish waits for the deletion list: the service answers all the same.
        with holding_lock(deletion_list):
            second = bvktest.Server(self.root).start()
            try:
                with bvktest.RawClient(self.root.port) as c:
                    self.assertTrue(c.greeting.startswith("200"), c.greeting)
                    self.assertTrue(os.path.exists(self.intent))
                    self.check_readers_see_whole_answers(c)
                self.assertEqual(self.files_left() - YOUNG, left)
            except BaseException:
                second.stop()
                raise
        try:
            # Released, the finish deletes again; a stop then is prompt and leaves the rest.
            bvktest.wait_for(lambda: self.files_left() - YOUNG < left, "the finish deleting")
        finally:
            self.assertEqual(second.stop(), 0)
        self.assertTrue(os.path.exists(self.intent))
        self.assertGreater(self.files_left(), YOUNG)
        self.root.wait_log("Expiry of %s was cut off; left for the next start" % BIG)

        third = bvktest.Server(self.root).start()
        try:
            self.root.wait_log("Expiry of %s was cut off; finished" % BIG, timeout=300)
            self.assertFalse(os.path.exists(self.intent))
            self.assertEqual(self.files_left(), YOUNG)
            self.assertEqual([n for n in os.listdir(self.db.news_dir) if n.startswith("delidx")], [])
            with bvktest.RawClient(self.root.port) as c:
                self.check_whole_update(c)
        finally:
            self.assertEqual(third.stop(), 0)
        self.assertNotIn("General failure", self.root.log_text())


class CopyExpiredFromOneGroupTest(bvktest.BothHosts, unittest.TestCase):
    """An update in the middle: a cross-posted article's copy in alt.one is expired (its record
    and file gone, its id not yet out of the index), its copy in alt.two is there. By id it is
    found in alt.two whichever group is selected, and XPATH names only that copy."""

    def check_host(self, server_class):
        root = bvktest.ServiceRoot()
        try:
            db = newsfixture.NewsDatabase(root)
            db.add_group("alt.one")
            db.add_group("alt.two")
            db.add_article([("alt.one", 1), ("alt.two", 1)], "cross@both")
            db.add_article([("alt.one", 2)], "stays@one")
            db.groups["alt.one"].articles = [a for a in db.groups["alt.one"].articles if a[0] != 1]
            db.write()
            os.unlink(db.article_path("alt.one", 1))
            server = server_class(root).start()
            try:
                with bvktest.RawClient(root.port) as c:
                    for selected in (None, "alt.one", "alt.two"):
                        if selected:
                            self.assertEqual(code(c.command("GROUP " + selected)), "211")
                        reply = c.command("ARTICLE <cross@both>")
                        self.assertEqual(reply, "220 1 <cross@both> article retrieved - head and body follow",
                                         selected)
                        self.assertIn("Message-ID: <cross@both>", c.until_dot())
                        self.assertEqual(code(c.command("STAT <cross@both>")), "223", selected)
                        self.assertEqual(c.command("XPATH <cross@both>"), "223 alt/two/00000001.in")
                    # The expired copy is not there by number either.
                    self.assertEqual(code(c.command("GROUP alt.one")), "211")
                    self.assertEqual(code(c.command("STAT 1")), "423")
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            root.remove()


if __name__ == "__main__":
    unittest.main()
