"""The import feed in the running service: an rnews batch left in the feed's directory is taken
by the scheduler's minute pass, its articles read back through ARTICLE as they were written
(dot lines included), and the batch is gone afterwards. A batch cut in the middle stays."""

import os
import time

import bvktest
import newsfixture

IMMEDIATE = "0000001271"  # an import feed's immediate entry runs every minute
FEED_BATCHES = 0x20


def rnews(article):
    return b"#! rnews %d\n" % len(article) + article


def article(mid, body):
    return (b"From: ann@example.com\nNewsgroups: imp.test\nSubject: imported\nMessage-ID: <"
            + mid + b">\n\n" + body)


class ImportFeed(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        db = newsfixture.NewsDatabase(root)
        db.add_group("imp.test")
        db.write()
        self.drop = root.under("/drop")
        os.makedirs(self.drop)
        self.whole = os.path.join(self.drop, "whole.bat")
        with open(self.whole, "wb") as f:
            f.write(rnews(article(b"one@imp", b".x\nline\n\nafter\n")) + rnews(article(b"two@imp", b"second\n")))
        self.cut = os.path.join(self.drop, "cut.bat")
        with open(self.cut, "wb") as f:
            f.write(rnews(article(b"three@imp", b"third\n")) + rnews(article(b"four@imp", b"fourth\n"))[:30])
        old = time.time() - 600
        for p in (self.whole, self.cut):
            os.utime(p, (old, old))
        root.write_feeds([bvktest.client_entry("*"),
                          bvktest.feed_record("batches", bvktest.FEED_IMPORT | FEED_BATCHES,
                                              schedule=IMMEDIATE, lst=self.drop + "/")])
        return root

    def test_a_batch_is_imported_by_the_minute_pass(self):
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline and "articles imported successfully" not in self.root.log_text():
            time.sleep(0.5)
        self.assertIn("3 articles imported successfully", self.root.log_text())
        with self.raw() as c:
            self.assertTrue(c.command("ARTICLE <one@imp>").startswith("220"))
            lines = c.until_dot()
            self.assertEqual(lines[lines.index(""):], ["", "..x", "line", "", "after"])
        with self.nntp() as n:
            _, info = n.body("<one@imp>")
            self.assertEqual(info.lines, [b".x", b"line", b"", b"after"])
            self.assertEqual(n.body("<three@imp>")[1].lines, [b"third"])
        self.assertFalse(os.path.exists(self.whole))
        self.assertTrue(os.path.exists(self.cut))
        self.root.wait_log("Unable import file %s; Incomplete article" % self.cut)


if __name__ == "__main__":
    import unittest
    unittest.main()
