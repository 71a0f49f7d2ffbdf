"""Stores and readers of one hierarchy at once, on several connections: no connection waits for
ever, and the group's list stays in number order."""

import threading
import unittest

import bvktest

# A reply that takes this long means the service hangs (a watchdog, not a timing assumption).
WATCHDOG = 60


def article(message_id, group):
    return ("From: Ann <ann@example.com>\r\nNewsgroups: %s\r\nSubject: parallel\r\n"
            "Message-ID: <%s>\r\n\r\nbody\r\n.\r\n" % (group, message_id))


class ParallelStoreTest(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_CREATE_GROUPS)])
        return root

    def client(self):
        c = self.raw(timeout=WATCHDOG)
        self.addCleanup(c.close)
        return c

    def post(self, c, message_id, group):
        first = c.command("POST")
        if not first.startswith("340"):
            return first
        c.send(article(message_id, group))
        return c.line()

    def run_all(self, posters, readers):
        """Runs the posters to their end while the readers loop; returns the errors of either.
        A reader that gets no reply within the watchdog fails with the socket's timeout."""
        errors = []
        posted = threading.Event()

        def guarded(work):
            def run():
                try:
                    work()
                except Exception as e:  # noqa: BLE001 - reported by the test
                    errors.append(repr(e))
            return run

        def read_loop(groups):
            c = self.client()
            rounds = 0
            while not posted.is_set() or rounds < 3:
                for group in groups():
                    reply = c.command("GROUP " + group)
                    if not reply[:3] in ("211", "411"):
                        raise AssertionError("GROUP " + group + ": " + reply)
                    reply = c.command("LISTGROUP " + group)
                    if reply.startswith("211"):
                        c.until_dot()
                    elif not reply.startswith("411"):
                        raise AssertionError("LISTGROUP " + group + ": " + reply)
                rounds += 1

        reading = [threading.Thread(target=guarded(lambda r=r: read_loop(r))) for r in readers]
        posting = [threading.Thread(target=guarded(p)) for p in posters]
        for t in reading + posting:
            t.start()
        for t in posting:
            t.join()
        posted.set()
        for t in reading:
            t.join()
        # A new connection is still served.
        with self.raw(timeout=WATCHDOG) as c:
            self.assertTrue(c.command("DATE").startswith("111"))
        return errors

    def listed(self, group):
        with self.raw(timeout=WATCHDOG) as c:
            self.assertTrue(c.command("LISTGROUP " + group).startswith("211"))
            return [int(n) for n in c.until_dot()]

    def poster(self, k, count, group_of):
        def run():
            c = self.client()
            for i in range(count):
                reply = self.post(c, "p%d.%d@example.com" % (k, i), group_of(i))
                if not reply.startswith("240"):
                    raise AssertionError(reply)
        return run

    def test_readers_of_a_group_while_others_post_to_it(self):
        posters = [self.poster(k, 40, lambda i: "hxa.g") for k in range(4)]
        errors = self.run_all(posters, [lambda: ["hxa.g"]] * 3)
        self.assertEqual(errors, [])
        self.assertEqual(sorted(self.listed("hxa.g")), list(range(1, 161)))

    def test_readers_of_a_hierarchy_while_posts_create_its_groups(self):
        made = ["hxa.g"]
        posters = [self.poster(k, 25, lambda i, k=k: made.append("hxa.n%d.g%d" % (k, i)) or made[-1])
                   for k in range(2)]
        errors = self.run_all(posters, [lambda: list(made[-4:])] * 8)
        self.assertEqual(errors, [])
        for group in made[1:]:
            self.assertEqual(self.listed(group), [1], group)

    def test_the_list_stays_in_number_order_under_parallel_stores(self):
        posters = [self.poster(k, 40, lambda i: "hxa.order") for k in range(8)]
        errors = self.run_all(posters, [])
        self.assertEqual(errors, [])
        self.assertEqual(self.listed("hxa.order"), list(range(1, 321)))


if __name__ == "__main__":
    unittest.main()
