"""SIGKILL during a flood of POST and IHAVE, through the real service on loopback, five times
over: after each restart every listed article is whole (its article record, its index record
and its file), no message-id is listed twice in a group, STAT <id> agrees with the listings,
every acknowledged article is there, and an id that was in flight can be offered again and is
then listed once."""

import os
import random
import re
import signal
import sys
import threading
import time
import unittest

import bvktest
from test_store_refusals import UploadCase, article, group

GROUPS = ["kill.a", "kill.b", "kill.c"]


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
            for n in range(100000):
                message_id = "%s-%d@kill" % (self.tag, n)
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

    def test_every_article_is_whole_or_gone_after_each_kill(self):
        rng = random.Random(29)
        acknowledged, offered_again = [], 0
        totals = {"kills": 0, "half": 0, "taken back": 0}
        for round_ in range(5):
            flooders = [Flooder(self.root.port, "r%dc%d" % (round_, k), random.Random(rng.random()))
                        for k in range(6)]
            for f in flooders:
                f.start()
            time.sleep(rng.uniform(0.5, 1.5))
            self.server.proc.send_signal(signal.SIGKILL)
            self.server.proc.wait(20)
            self.server.read_output()
            totals["kills"] += 1
            for f in flooders:
                f.join(30)
                acknowledged += f.acknowledged
            self.server = bvktest.Server(self.root).start()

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
                self.assertEqual(self.half_stored(c, self.listings(c)), [])
        totals["taken back"] = len(re.findall(r"was cut off; taken back", self.root.log_text()))
        self.assertGreater(len(acknowledged), 100, "the flood stored too little to tell")
        sys.stderr.write("\n%d kills, %d articles acknowledged, %d half-stored, %d stores taken "
                         "back at start, %d in-flight ids offered again\n"
                         % (totals["kills"], len(acknowledged), totals["half"],
                            totals["taken back"], offered_again))


if __name__ == "__main__":
    unittest.main()
