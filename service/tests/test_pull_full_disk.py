"""A pull from a private INN into a database on a small tmpfs that fills during the run: what the
run stored is found by id at once (its run index is kept out of index.dat by the full disk), a
POST or IHAVE of such an id is refused as a duplicate, and once there is room the run index goes
into index.dat by itself, each id with the one file it was stored as.

Also: while a pull run is still going, an article it has listed is found by id."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import bvktest
import newsfixture
import private_inn

DATA = "/var/lib/brantovik"
STARTUP = "0000001270"  # once at service start-up; all days
GROUPS = ("inn.alpha", "inn.beta")
UPSTREAM = 300
# Free pages left for the run: a part of the upstream fits, the rest meets a full disk.
ROOM = 96 * 4096
HERE = 60  # articles the database holds before the run


def ids_listed(port, group):
    """The message-ids of the group's list, read as a newsreader does (XHDR over the group)."""
    with bvktest.RawClient(port) as c:
        if not c.command("GROUP " + group).startswith("211 "):
            return []
        if not c.command("XHDR Message-ID 1-").startswith("221"):
            return []
        return [line.split(" ", 1)[1].strip().strip("<>") for line in c.until_dot()]


def answer(port, command):
    with bvktest.RawClient(port) as c:
        return c.command(command)


def offer(port, command, message_id, group="inn.alpha"):
    """POST or IHAVE of an article with that id; the reply that decides (the first refusal, or
    the reply to the article)."""
    with bvktest.RawClient(port) as c:
        first = c.command(command)
        if not first.startswith(("340", "335")):
            return first
        c.send("From: ann@example.com\r\nNewsgroups: %s\r\nSubject: a second one\r\n"
               "Message-ID: <%s>\r\n\r\nanother article under the same id\r\n.\r\n" % (group, message_id))
        return c.line()


def run_index_files(root):
    news = root.under(DATA + "/news")
    return sorted(n for n in os.listdir(news) if n.lower().endswith(".idx"))


@unittest.skipUnless(private_inn.available() and os.geteuid() == 0,
                     "a private INN and a tmpfs need root and inn2 (scripts/install-deps)")
class PullOntoAFullDisk(unittest.TestCase):
    def setUp(self):
        work = tempfile.mkdtemp(prefix="bvk-inn-")
        self.addCleanup(shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        self.inn = private_inn.PrivateInn(work, list(GROUPS))
        self.assertTrue(self.inn.start(), "innd did not start: " + self.inn.output())
        self.addCleanup(self.inn.stop)
        when = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())
        self.upstream = []
        for n in range(UPSTREAM):
            mid = "up%d@inn.test" % n
            group = GROUPS[n % 2]
            body = "\r\n".join("%04d %s" % (i, "y" * 60) for i in range(40))  # a page or so
            text = ("Path: origin\r\nFrom: a@inn.test\r\nNewsgroups: %s\r\nSubject: up %d\r\n"
                    "Date: %s\r\nMessage-ID: <%s>\r\n\r\n%s" % (group, n, when, mid, body))
            self.upstream.append((mid, group, text.encode()))
        replies = self.inn.ihave([(mid, text) for mid, _, text in self.upstream])
        self.assertTrue(all(r.startswith("235") for r in replies), replies[:3])
        for group in GROUPS:
            self.inn.wait_overview(group, [mid for mid, g, _ in self.upstream if g == group], timeout=120)

        self.root = bvktest.ServiceRoot()
        self.addCleanup(self.root.remove)
        self.data = self.root.under(DATA)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", self.data]).returncode:
            self.skipTest("no tmpfs could be mounted")
        self.addCleanup(subprocess.run, ["umount", "-l", self.data])
        for d in ("groups", "news", "temp"):
            os.makedirs(os.path.join(self.data, d))
        self.root.write_feeds([
            bvktest.client_entry("*"),
            bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL, port=self.inn.port,
                                schedule=STARTUP, lst="inn")])
        db = newsfixture.NewsDatabase(self.root)
        for g in GROUPS:
            db.add_group(g)
        # index.dat is there already, so the run's index must be merged into it, not renamed,
        # and the merge needs more room than a store that failed leaves.
        for n in range(1, HERE + 1):
            db.add_article([("inn.beta", n)], "here%d@disk" % n)
        db.write()
        self.ballast = os.path.join(self.data, "ballast")

    def fill_leaving(self, room):
        st = os.statvfs(self.data)
        with open(self.ballast, "wb") as f:
            os.posix_fallocate(f.fileno(), 0, st.f_bavail * st.f_frsize - room)

    def test_a_run_cut_by_a_full_disk_is_found_by_id_refuses_its_ids_and_is_merged_with_room(self):
        self.fill_leaving(ROOM)
        server = bvktest.Server(self.root).start()
        self.addCleanup(server.stop)
        self.root.wait_log("Pull feed 127.0.0.1:", timeout=180)

        upstream = {mid for mid, _, _ in self.upstream}
        listed = [mid for g in GROUPS for mid in ids_listed(self.root.port, g) if mid in upstream]
        self.assertTrue(0 < len(listed) < UPSTREAM, "%d of %d stored: the disk did not fill during "
                        "the run" % (len(listed), UPSTREAM))
        self.assertEqual(len(set(listed)), len(listed))
        # The full disk kept the run's index out of index.dat.
        self.assertEqual(run_index_files(self.root), ["127.0.0.1.idx"])

        def found_by_id():
            for mid in listed:
                self.assertEqual(answer(self.root.port, "STAT <%s>" % mid)[:3], "223", mid)
                xpath = answer(self.root.port, "XPATH <%s>" % mid)
                self.assertEqual(len(xpath.split()), 2, (mid, xpath))  # "223" and one file
            with bvktest.RawClient(self.root.port) as c:
                self.assertTrue(c.command("ARTICLE <%s>" % listed[-1]).startswith("220"))
                self.assertIn("Message-ID: <%s>" % listed[-1], c.until_dot())

        def refused_as_known(mid):
            self.assertEqual(offer(self.root.port, "IHAVE <%s>" % mid, mid)[:3], "435")
            self.assertEqual(offer(self.root.port, "POST", mid),
                             "441 Posting failed; Message-ID already exists")

        found_by_id()
        refused_as_known(listed[0])

        # Room again: before the merge the ids are still known, and the minute's merge takes
        # the run index into index.dat without another run.
        os.unlink(self.ballast)
        refused_as_known(listed[1])
        bvktest.wait_for(lambda: not run_index_files(self.root), "the merge of the run index",
                         timeout=180)
        found_by_id()
        refused_as_known(listed[2])
        for n in (1, HERE):
            self.assertEqual(answer(self.root.port, "STAT <here%d@disk>" % n)[:3], "223")
        self.assertIsNone(server.proc.poll())
        self.assertEqual(server.stop(), 0, server.read_output()[-3000:])


class HeldPeer(threading.Thread):
    """A peer of one group "comp.x" that holds its answer to ARTICLE `hold` until released."""

    def __init__(self, count, hold):
        super().__init__(daemon=True)
        self.ids = {n: "held%d@peer" % n for n in range(1, count + 1)}
        self.hold = hold
        self.asked = threading.Event()
        self.release = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.start()

    def close(self):
        self.release.set()
        self.listener.close()

    def run(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            try:
                self.session(conn)
            except OSError:
                pass

    def session(self, conn):
        f = conn.makefile("rb")
        send = lambda text: conn.sendall(text.encode())
        low, high = min(self.ids), max(self.ids)
        send("200 held peer\r\n")
        for raw in f:
            line = raw.decode().rstrip("\r\n")
            word = line.split(" ")[0].upper()
            arg = line[len(word):].strip()
            if word == "MODE":
                send("200 ok\r\n")
            elif word in ("LIST", "NEWGROUPS"):
                send("215 list\r\n" + ("" if "NEWSGROUPS" in arg.upper() else
                                       "comp.x %d %d y\r\n" % (high, low)) + ".\r\n")
            elif word == "GROUP":
                send("211 %d %d %d comp.x\r\n" % (len(self.ids), low, high))
            elif word == "XHDR":
                send("221 ids\r\n" + "".join("%d <%s>\r\n" % kv for kv in self.ids.items()) + ".\r\n")
            elif word == "STAT" and arg.isdigit() and int(arg) in self.ids:
                send("223 %s <%s>\r\n" % (arg, self.ids[int(arg)]))
            elif word == "ARTICLE":
                n = int(arg) if arg.isdigit() else next(
                    (k for k, v in self.ids.items() if "<%s>" % v == arg), 0)
                if n not in self.ids:
                    send("430 no such article\r\n")
                    continue
                if n == self.hold:
                    self.asked.set()
                    self.release.wait()
                send("220 %d <%s>\r\nPath: peer!not-for-mail\r\nFrom: p@peer\r\nNewsgroups: comp.x\r\n"
                     "Subject: held %d\r\nDate: Mon, 01 Jun 2020 12:00:00 GMT\r\nMessage-ID: <%s>\r\n"
                     "\r\nbody %d\r\n.\r\n" % (n, self.ids[n], n, self.ids[n], n))
            elif word == "QUIT":
                send("205 bye\r\n")
                return
            else:
                send("500 unknown command\r\n")


class PullRunGoingOn(unittest.TestCase):
    def test_an_article_a_run_has_listed_is_found_by_id_before_the_run_ends(self):
        peer = HeldPeer(count=3, hold=3)
        self.addCleanup(peer.close)
        root = bvktest.ServiceRoot()
        self.addCleanup(root.remove)
        root.write_feeds([bvktest.client_entry("*"),
                          bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL, port=peer.port,
                                              schedule=STARTUP)])
        with bvktest.running(root):
            self.assertTrue(peer.asked.wait(120), "the run never asked for the third article")
            # The run waits for the peer: the two articles before are listed and known by id.
            self.assertNotIn("Pull feed 127.0.0.1:", root.log_text())
            self.assertEqual(ids_listed(root.port, "comp.x"), ["held1@peer", "held2@peer"])
            for mid in ("held1@peer", "held2@peer"):
                self.assertEqual(answer(root.port, "STAT <%s>" % mid)[:3], "223", mid)
                self.assertEqual(len(answer(root.port, "XPATH <%s>" % mid).split()), 2, mid)
            self.assertEqual(offer(root.port, "IHAVE <held1@peer>", "held1@peer", "comp.x")[:3], "435")
            self.assertEqual(offer(root.port, "POST", "held2@peer", "comp.x"),
                             "441 Posting failed; Message-ID already exists")
            peer.release.set()
            root.wait_log("Pull feed 127.0.0.1:")
            bvktest.wait_for(lambda: answer(root.port, "STAT <held3@peer>")[:3] == "223", "the last article")
            for mid in peer.ids.values():
                self.assertEqual(len(answer(root.port, "XPATH <%s>" % mid).split()), 2, mid)


if __name__ == "__main__":
    unittest.main()
