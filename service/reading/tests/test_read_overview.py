"""XOVER, XHDR, NEWNEWS and NEWGROUPS from the overview kept on disk beside each group's list,
through the real service: after posts (stored scrambled), after a restart without the side files,
after brebuild, and with posters and readers at once."""

import datetime
import os
import shutil
import subprocess
import threading
import unittest
import warnings

import bvktest
import newsfixture

BREBUILD = os.path.join(bvktest.BIN, "brebuild")
SIDE_FILES = ("overview.idx", "overview.dat")
GROUPS = ("comp.over", "alt.over")


def brebuild(root, *args):
    done = subprocess.run([BREBUILD] + list(args), env=root.env(), capture_output=True,
                          timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


class OverviewOnDiskTest(unittest.TestCase):
    def setUp(self):
        self.root = bvktest.ServiceRoot(
            flags=bvktest.SETTINGS_SPECIAL_IP | bvktest.SETTINGS_SCRAMBLE_ARTICLES)
        self.addCleanup(self.root.remove)
        self.db = newsfixture.NewsDatabase(self.root)
        for g in GROUPS:
            self.db.add_group(g, "Overview " + g)
        # Written as an older version left them: lists without side files.
        self.db.add_article([("comp.over", 1)], "old1@example.com",
                            headers=["References: <a@example.com>", "X-Tag: old"])
        self.db.add_article([("comp.over", 2), ("alt.over", 1)], "old2@example.com")
        self.db.write()

    def side_files(self, group):
        return [os.path.exists(os.path.join(self.db.directory(group), f)) for f in SIDE_FILES]

    def post(self, tag, groups, extra="", lines=1):
        with bvktest.RawClient(self.root.port) as c:
            self.assertTrue(c.command("POST").startswith("340"))
            body = "".join("line %d\r\n" % i for i in range(lines))
            c.send("From: Bob <bob@example.com>\r\nNewsgroups: %s\r\nSubject: about %s\r\n"
                   "Message-ID: <%s@example.com>\r\n%s\r\n%s.\r\n" % (groups, tag, tag, extra, body))
            reply = c.line()
            self.assertTrue(reply.startswith("240"), reply)

    def answers(self):
        seen = {}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            with self.nntp() as s:
                for g in GROUPS:
                    _, count, first, last, _ = s.group(g)
                    _, over = s.over((first, last))
                    seen[g] = [(n, dict(fields)) for n, fields in over]
                    seen[g + " subject"] = s.xhdr("subject", "%d-%d" % (first, last))[1]
                    seen[g + " x-tag"] = s.xhdr("x-tag", "%d-" % first)[1]
                    seen[g + " newnews"] = s.newnews(g, datetime.datetime(2000, 1, 1))[1]
                    seen[g + " count"] = count
                seen["newgroups"] = sorted(x.group for x in s.newgroups(datetime.datetime(1999, 1, 1))[1])
        return seen

    def nntp(self):
        import nntplib
        return nntplib.NNTP("127.0.0.1", self.root.port, readermode=True, timeout=20)

    def check_posted(self, seen):
        subjects = {n: f["subject"] for n, f in seen["comp.over"]}
        self.assertEqual(subjects[1], "subject of old1@example.com")
        ids = [f["message-id"] for _, f in seen["comp.over"]]
        for n, fields in seen["comp.over"][2:]:
            tag = fields["subject"].split()[-1]
            self.assertEqual(fields["message-id"], "<%s@example.com>" % tag)
            path = self.db.article_path("comp.over", n)
            with open(path, "rb") as f:
                self.assertEqual(f.read(1), b"\0", "stored scrambled")
        self.assertEqual(len(ids), 2 + 12)
        self.assertEqual([(int(n), v) for n, v in seen["comp.over x-tag"]],
                         [(1, "old")] + [(n, "t" + f["subject"].split()[-1]) for n, f in
                                         seen["comp.over"] if f["subject"].startswith("about p")
                                         and int(f["subject"].split("p")[-1]) % 3 == 0])
        self.assertEqual(seen["comp.over newnews"], ids)
        self.assertEqual(seen["newgroups"], sorted(GROUPS))

    def test_answers_hold_after_posts_a_restart_without_side_files_and_brebuild(self):
        with bvktest.running(self.root):
            for i in range(12):
                extra = "X-Tag: tp%d\r\n" % i if i % 3 == 0 else ""
                self.post("p%d" % i, "comp.over,alt.over" if i % 2 else "comp.over", extra, i)
            before = self.answers()
            # The lists of the older version got their side files at the start.
            bvktest.wait_for(lambda: all(all(self.side_files(g)) for g in GROUPS), "side files")
            self.assertEqual(self.answers(), before)
        self.check_posted(before)

        for g in GROUPS:
            for f in SIDE_FILES:
                os.unlink(os.path.join(self.db.directory(g), f))
        with bvktest.running(self.root):
            self.assertEqual(self.answers(), before)
            bvktest.wait_for(lambda: all(all(self.side_files(g)) for g in GROUPS), "side files")
            self.assertEqual(self.answers(), before)

        index = os.path.join(self.db.directory("comp.over"), SIDE_FILES[0])
        made = os.stat(index).st_ino
        code, out = brebuild(self.root, "-i")
        self.assertEqual(code, 0, out)
        self.assertTrue(all(all(self.side_files(g)) for g in GROUPS))
        self.assertNotEqual(os.stat(index).st_ino, made, "made anew with the lists")
        with bvktest.running(self.root):
            self.assertEqual(self.answers(), before)

    def test_a_start_keeps_current_side_files_of_a_copied_database_and_rebuilds_stale_ones(self):
        with bvktest.running(self.root):
            for i in range(6):
                self.post("c%d" % i, "comp.over,alt.over", "", i)
            bvktest.wait_for(lambda: all(all(self.side_files(g)) for g in GROUPS), "side files")
            before = self.answers()
        # Restored from a copy: every file has a new inode, the contents are as they were.
        for g in GROUPS:
            for name in ("group.dat",) + SIDE_FILES:
                path = os.path.join(self.db.directory(g), name)
                shutil.copy2(path, path + ".copy")
                os.replace(path + ".copy", path)
        # comp.over's list rewritten by another program: its middle record is gone.
        dat = os.path.join(self.db.directory("comp.over"), "group.dat")
        with open(dat, "rb") as f:
            records = f.read()
        middle = (len(records) // 172 // 2) * 172
        with open(dat + ".new", "wb") as f:
            f.write(records[:middle] + records[middle + 172:])
        os.replace(dat + ".new", dat)

        def inode(g):
            return os.stat(os.path.join(self.db.directory(g), SIDE_FILES[0])).st_ino
        kept, stale = inode("alt.over"), inode("comp.over")
        with bvktest.running(self.root):
            # The start's pass goes in name order: alt.over was looked at before comp.over.
            bvktest.wait_for(lambda: inode("comp.over") != stale, "comp.over rebuilt")
            self.assertEqual(inode("alt.over"), kept, "alt.over kept its side files")
            seen = self.answers()
        self.assertEqual(seen["alt.over"], before["alt.over"])
        self.assertEqual(len(seen["comp.over"]), len(before["comp.over"]) - 1)
        # The kept ones now name the copied list: the next start leaves both groups alone.
        kept, rebuilt = inode("alt.over"), inode("comp.over")
        with bvktest.running(self.root):
            self.assertEqual(self.answers(), seen)
        self.assertEqual((inode("alt.over"), inode("comp.over")), (kept, rebuilt))

    def test_readers_beside_posters_see_whole_lines(self):
        with bvktest.running(self.root):
            done = threading.Event()
            problems = []

            def poster(k):
                try:
                    for i in range(15):
                        self.post("w%d-%d" % (k, i), "comp.over", "", i % 4)
                except Exception as e:  # noqa: BLE001  (reported below)
                    problems.append(repr(e))

            def reader():
                with bvktest.RawClient(self.root.port) as c:
                    c.command("GROUP comp.over")
                    while not done.is_set() and not problems:
                        reply = c.command("XOVER 1-")
                        lines = c.until_dot() if reply.startswith("224") else []
                        for line in lines:
                            f = line.split("\t")
                            tag = f[1].split()[-1] if len(f) == 9 else ""
                            if not (f[4] == "<%s@example.com>" % tag or f[1].startswith("subject of")):
                                problems.append(line)

            posters = [threading.Thread(target=poster, args=(k,)) for k in range(4)]
            readers = [threading.Thread(target=reader) for _ in range(3)]
            for t in posters + readers:
                t.start()
            for t in posters:
                t.join()
            done.set()
            for t in readers:
                t.join()
            self.assertEqual(problems, [])
            with bvktest.RawClient(self.root.port) as c:
                self.assertEqual(c.command("GROUP comp.over"), "211 62 1 62 comp.over")
                c.command("XOVER 1-")
                self.assertEqual(len(c.until_dot()), 62)


if __name__ == "__main__":
    unittest.main()
