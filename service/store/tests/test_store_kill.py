"""SIGKILL during a flood of POST and IHAVE, through the real service on loopback, five times
over: after each restart every listed article is whole (its article record, its index record
and its file), no message-id is listed twice in a group, STAT <id> agrees with the listings,
every acknowledged article is there, and an id that was in flight can be offered again and is
then listed once. A store cut off after its article record is taken back at start by both hosts."""

import datetime
import fcntl
import itertools
import os
import random
import re
import signal
import sys
import threading
import time
import unittest

import bvktest
import newsfixture
from test_store_refusals import UploadCase, article, group

GROUPS = ["kill.a", "kill.b", "kill.c"]


# Ids fall anywhere in the index's order (a random prefix), so that a kill can come in the middle
# of any of the index's steps: appends to its log, seals and merges of its runs.
IDS = itertools.count()


class Flooder(threading.Thread):
    """One connection that posts and offers articles until the service dies under it."""

    def __init__(self, port, tag, rng):
        super().__init__(daemon=True)
        self.port, self.tag, self.rng = port, tag, rng
        self.acknowledged = []
        self.in_flight = None  # the id sent last without an answer

    def run(self):
        try:
            c = bvktest.RawClient(self.port, timeout=30)
            for _ in range(100000):
                message_id = "%08x-%09d-%s@kill" % (self.rng.getrandbits(32), next(IDS), self.tag)
                groups = ",".join(self.rng.sample(GROUPS, self.rng.choice([1, 1, 2, 3])))
                body = "\r\n".join("line %d %s" % (k, "x" * 60)
                                   for k in range(self.rng.choice([3, 30, 300])))
                post = self.rng.random() < 0.5
                first = c.command("POST" if post else "IHAVE <%s>" % message_id)
                if not first.startswith("3"):
                    return
                self.in_flight = message_id
                c.send(article(message_id, groups, body=body))
                final = c.line()
                if final[:3] not in ("240", "235"):
                    return
                self.acknowledged.append(message_id)
                self.in_flight = None
        except OSError:
            return


class KillDuringStoresTest(UploadCase):
    groups = [group(name) for name in GROUPS]

    def listings(self, c):
        """{group: {number: id}} from LISTGROUP and XHDR."""
        listed = {}
        for name in GROUPS:
            reply = c.command("LISTGROUP %s" % name)
            self.assertTrue(reply.startswith("211"), reply)
            numbers = [int(n) for n in c.until_dot()]
            ids = {}
            if numbers:
                reply = c.command("XHDR Message-ID %d-%d" % (min(numbers), max(numbers)))
                self.assertTrue(reply.startswith("221"), reply)
                for line in c.until_dot():
                    number, value = line.split(" ", 1)
                    ids[int(number)] = value.strip("<>")
            # Appended in the order the stores finished, not always by number.
            self.assertEqual(len(set(numbers)), len(numbers), name)
            self.assertEqual(sorted(ids), sorted(numbers), name)
            listed[name] = ids
        return listed

    def half_stored(self, c, listed):
        """The listed articles that are not whole: no file, no index record, or listed twice."""
        faults = []
        for name, ids in listed.items():
            seen = set()
            self.assertTrue(c.command("GROUP %s" % name).startswith("211"))
            for number, message_id in sorted(ids.items()):
                if message_id.lower() in seen:
                    faults.append("%s %d %s listed twice" % (name, number, message_id))
                seen.add(message_id.lower())
                if not c.command("HEAD %d" % number).startswith("221"):
                    faults.append("%s %d has no file" % (name, number))
                else:
                    c.until_dot()
                if not c.command("STAT <%s>" % message_id).startswith("223"):
                    faults.append("%s %d %s is not in the index" % (name, number, message_id))
        return faults

    def restart(self):
        """Starts the service again; on another port if a program of the shared machine took the
        killed service's port meanwhile."""
        for attempt in range(3):
            server = bvktest.Server(self.root)
            try:
                self.server = server.start()
                return
            except RuntimeError:
                if server.proc.poll() is None:  # running but not answering: no port matter
                    server.proc.kill()
                    server.proc.wait()
                    raise
                if attempt == 2:
                    raise
                self.root.port = bvktest.free_port()
                self.root.write_settings(Port=self.root.port)

    def test_every_article_is_whole_or_gone_after_each_kill(self):
        rng = random.Random(29)
        acknowledged, offered_again = [], 0
        totals = {"kills": 0, "half": 0, "taken back": 0}
        for round_ in range(5):
            flooders = [Flooder(self.root.port, "r%dc%d" % (round_, k), random.Random(rng.random()))
                        for k in range(6)]
            for f in flooders:
                f.start()
            # Killed once the flood has had this many articles acknowledged, at whatever speed.
            target = rng.randint(25, 60)
            deadline = time.monotonic() + 120
            while sum(len(f.acknowledged) for f in flooders) < target:
                self.assertLess(time.monotonic(), deadline, "the flood stored nothing in round %d" % round_)
                time.sleep(0.01)
            self.server.proc.send_signal(signal.SIGKILL)
            self.server.proc.wait(20)
            self.server.read_output()
            totals["kills"] += 1
            for f in flooders:
                f.join(30)
                acknowledged += f.acknowledged
            self.restart()

            with self.raw() as c:
                listed = self.listings(c)
                faults = self.half_stored(c, listed)
                totals["half"] += len(faults)
                self.assertEqual(faults, [], "round %d" % round_)
                for message_id in acknowledged:
                    self.assertTrue(c.command("STAT <%s>" % message_id).startswith("223"),
                                    message_id)
                # What was in flight is whole or gone: offered again it is either known or taken
                # once.
                for f in flooders:
                    if not f.in_flight:
                        continue
                    first = c.command("IHAVE <%s>" % f.in_flight)
                    if first.startswith("335"):
                        c.send(article(f.in_flight, "kill.a", body="again"))
                        self.assertTrue(c.line().startswith("235"))
                        offered_again += 1
                    else:
                        self.assertTrue(first.startswith("435"), first)
        # The ids offered again after the last kill are listed once too.
        with self.raw() as c:
            self.assertEqual(self.half_stored(c, self.listings(c)), [])
        totals["taken back"] = len(re.findall(r"was cut off; taken back", self.root.log_text()))
        self.assertGreater(len(acknowledged), 100, "the flood stored too little to tell")
        sys.stderr.write("\n%d kills, %d articles acknowledged, %d half-stored, %d stores taken "
                         "back at start, %d in-flight ids offered again\n"
                         % (totals["kills"], len(acknowledged), totals["half"],
                            totals["taken back"], offered_again))


class LeftoverStoreAtStartTest(bvktest.BothHosts, unittest.TestCase):
    """A store a kill cut off after its article record, before its index record, with its intent
    left in the temporary folder: both hosts take it back at start."""

    def check_host(self, server_class):
        root = bvktest.ServiceRoot()
        try:
            db = newsfixture.NewsDatabase(root)
            db.add_group("kill.a")
            db.add_article([("kill.a", 1)], "whole@kill")
            db.add_article([("kill.a", 2)], "cut@kill")
            db.index = [e for e in db.index if e[0] != "cut@kill"]
            db.write()
            intent = os.path.join(root.temp_dir, "store4242-0.int")
            with open(intent, "w") as f:
                f.write("id cut@kill\nindex index.dat\nslot kill.a 2 300 1 1 0 0\n")
            server = server_class(root).start()
            try:
                with bvktest.RawClient(root.port) as c:
                    self.assertEqual(c.command("GROUP kill.a"), "211 1 1 1 kill.a")
                    self.assertTrue(c.command("LISTGROUP kill.a").startswith("211"))
                    self.assertEqual(c.until_dot(), ["1"])
                    self.assertTrue(c.command("STAT <whole@kill>").startswith("223"))
                    self.assertTrue(c.command("STAT <cut@kill>").startswith("430"))
                    # Gone, it may come again and is then listed once.
                    self.assertTrue(c.command("IHAVE <cut@kill>").startswith("335"))
                    c.send(article("cut@kill", "kill.a", body="again"))
                    self.assertTrue(c.line().startswith("235"))
                    self.assertEqual(c.command("GROUP kill.a"), "211 2 1 3 kill.a")
                    self.assertTrue(c.command("LISTGROUP kill.a").startswith("211"))
                    self.assertEqual(c.until_dot(), ["1", "3"])
            finally:
                self.assertEqual(server.stop(), 0)
            self.assertFalse(os.path.exists(intent))
            self.assertFalse(os.path.exists(db.article_path("kill.a", 2)))
            self.assertIn("Store of article <cut@kill> was cut off; taken back", root.log_text())
        finally:
            root.remove()


def local_seconds_since_1980(t):
    """The service's clock of file ages: local time as seconds since 1980-01-01 00:00."""
    local = datetime.datetime.fromtimestamp(t)
    return int((local - datetime.datetime(1980, 1, 1)).total_seconds())


class LeftoverExpiryAtStartTest(bvktest.BothHosts, unittest.TestCase):
    """An expiry update a kill cut off in kill.a, after it had deleted article 1 (its id in the
    deletion list, its record still listed) and before it deleted article 2, with its intent left
    in NewsPath: both hosts serve at once and finish it beside the readers (here while another
    program holds the deletion list), so the group then lists, counts and indexes only what is
    there."""

    def check_host(self, server_class):
        root = bvktest.ServiceRoot()
        try:
            db = newsfixture.NewsDatabase(root)
            db.add_group("kill.a")
            for n in (1, 2, 3):
                db.add_article([("kill.a", n)], "a%d@kill" % n)
            db.write()
            aged = time.time() - 10 * 86400
            for n in (1, 2):
                os.utime(db.article_path("kill.a", n), (aged, aged))
            os.unlink(db.article_path("kill.a", 1))
            with open(os.path.join(db.news_dir, "delidx.000"), "wb") as f:
                f.write(newsfixture.index_record("a1@kill", "kill.a", "00000001.in"))
            intent = os.path.join(db.news_dir, "expiry.int")
            with open(intent, "w") as f:
                f.write("expire kill.a %d 0\n" % local_seconds_since_1980(time.time() - 5 * 86400))
            deletion_list = os.path.join(db.news_dir, "delidx.000.lck")
            with open(deletion_list, "a+") as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                server = server_class(root).start()
                try:
                    with bvktest.RawClient(root.port) as c:
                        self.assertTrue(c.greeting.startswith("200"), c.greeting)
                        self.assertTrue(c.command("STAT <a3@kill>").startswith("223"))
                    self.assertTrue(os.path.exists(intent))
                except BaseException:
                    server.stop()
                    raise
            try:
                root.wait_log("Expiry of kill.a was cut off; finished")
                with bvktest.RawClient(root.port) as c:
                    self.assertEqual(c.command("GROUP kill.a"), "211 1 3 3 kill.a")
                    self.assertTrue(c.command("LISTGROUP kill.a").startswith("211"))
                    self.assertEqual(c.until_dot(), ["3"])
                    for n in (1, 2):
                        self.assertTrue(c.command("STAT <a%d@kill>" % n).startswith("430"), n)
                        self.assertEqual(c.command("XPATH <a%d@kill>" % n), "430 No such article found")
                    self.assertTrue(c.command("STAT <a3@kill>").startswith("223"))
            finally:
                self.assertEqual(server.stop(), 0)
            self.assertFalse(os.path.exists(intent))
            self.assertFalse(os.path.exists(db.article_path("kill.a", 2)))
            self.assertEqual([n for n in os.listdir(db.news_dir) if n.startswith("delidx")], [])
            self.assertIn("Expiry of kill.a was cut off; finished", root.log_text())
        finally:
            root.remove()


if __name__ == "__main__":
    unittest.main()
