"""The feed engine in the running service: feeds configured in feeds.dat are scheduled at start
and after a reload. The pull feed here names a loopback port where no server listens and the push
feeds name hosts that do not resolve, so every run ends after "Connecting to" without touching
stamp.dat."""

import os
import time
import unittest

import bvktest
import newsfixture

IMMEDIATE = "0000001271"  # immediately, when new articles are waiting; all days
STARTUP = "0000001270"    # once at service start-up; all days


class FeedEngine(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        db = newsfixture.NewsDatabase(root)
        db.add_group("comp.lang.c")
        db.add_article([("comp.lang.c", 1)], "one@fixture")
        db.write()
        root.write_feeds(self.feeds("push.first"))
        return root

    @staticmethod
    def feeds(push_name):
        return [bvktest.client_entry("*"),
                bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL, port=1, schedule=STARTUP),
                bvktest.feed_record(push_name, bvktest.FEED_PUSH, port=1, schedule=IMMEDIATE,
                                    lst="comp.*"),
                bvktest.feed_record("no.schedule", bvktest.FEED_PUSH, lst="comp.*")]

    def test_feeds_run_at_start_and_after_a_reload(self):
        self.root.wait_log("Connecting to 127.0.0.1")
        log = self.root.wait_log("Connecting to push.first")
        self.assertNotIn("no.schedule", log)
        # A reload takes the renamed push feed; it never ran, and an article waits for it.
        self.root.write_feeds(self.feeds("push.second"))
        self.server.reload()
        self.root.wait_log("Connecting to push.second")
        with self.raw() as c:
            self.assertTrue(c.greeting.startswith("20"), c.greeting)
        # Runs that reach no peer leave the stamps alone.
        self.assertFalse(os.path.exists(os.path.join(self.root.config_dir, "stamp.dat")))


if __name__ == "__main__":
    unittest.main()
