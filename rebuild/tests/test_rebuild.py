"""brebuild against a database written in the stored formats, then the real service on it.

A database (some articles written by the fixture, some posted through the service with scrambled
article files) is broken in chosen ways; -i and -c must make the service answer every article
again by number and by id, with the counts it gave before the damage.
"""

import datetime
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import bvktest
import newsfixture

BREBUILD = os.path.join(bvktest.BIN, "brebuild")
SCRAMBLE = 0x8
OWN_EXPIRY = 0x10
ARTICLE_RECORD = 172
GROUP_RECORD = 944


def brebuild(root, *args):
    if not os.path.exists(BREBUILD):
        raise AssertionError("brebuild is not built: %s" % BREBUILD)
    done = subprocess.run([BREBUILD] + list(args), env=root.env(), capture_output=True,
                          timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def short_catalog(data):
    """The same catalog in the old 432-byte record form."""
    out = b""
    for at in range(0, len(data), GROUP_RECORD):
        rec = data[at:at + GROUP_RECORD]
        out += rec[:428] + rec[940:944]
    return out


def database(root):
    db = newsfixture.NewsDatabase(root)
    db.add_group("comp", "Computers")
    db.add_group("comp.lang", "", flags=0)
    db.add_group("comp.lang.c", "The C language")
    db.add_group("alt.test", "Testing")
    db.add_group("misc.misc", "Miscellaneous")
    db.add_article([("comp", 1)], "comp1@example.com")
    for n in (1, 2, 4, 7):
        db.add_article([("comp.lang.c", n)], "c%d@example.com" % n, body=["line", "..dot"])
    db.add_article([("comp.lang.c", 8), ("alt.test", 1)], "cross@example.com")
    db.add_article([("misc.misc", 3)], "misc3@example.com")
    db.write()
    return db


class RebuildRepairsTheDatabase(unittest.TestCase):
    def setUp(self):
        self.root = bvktest.ServiceRoot(flags=bvktest.SETTINGS_SPECIAL_IP | SCRAMBLE)
        self.addCleanup(self.root.remove)
        self.db = database(self.root)

    def post(self, message_id, groups):
        with bvktest.RawClient(self.root.port) as c:
            self.assertTrue(c.command("POST").startswith("340"))
            c.send("From: Bob <bob@example.com>\r\nNewsgroups: %s\r\nSubject: posted\r\n"
                   "Message-ID: <%s>\r\n\r\nposted body\r\n.\r\n" % (groups, message_id))
            reply = c.line()
            self.assertTrue(reply.startswith("240"), reply)

    def answers(self):
        """What the service says of every group, number and id it lists."""
        seen = {}
        with bvktest.RawClient(self.root.port) as c:
            for group in ("comp", "comp.lang.c", "alt.test", "misc.misc"):
                seen[group] = c.command("GROUP " + group)
                reply = c.command("LISTGROUP " + group)
                self.assertTrue(reply.startswith("211"), reply)
                numbers = c.until_dot()
                seen[group + " numbers"] = numbers
                for n in numbers:
                    reply = c.command("ARTICLE " + n)
                    self.assertTrue(reply.startswith("220"), (group, n, reply))
                    text = c.until_dot()
                    seen[(group, n)] = text
                    message_id = reply.split()[2]
                    reply = c.command("ARTICLE " + message_id)
                    self.assertTrue(reply.startswith("220"), (message_id, reply))
                    self.assertEqual(c.until_dot(), text, message_id)
        return seen

    def break_database(self):
        news, groups = self.db.news_dir, self.db.group_dir
        index = os.path.join(news, "index.dat")
        with open(index, "r+b") as f:  # truncated inside its third record
            f.truncate(2 * 434 + 100)
        os.unlink(os.path.join(self.db.directory("comp.lang.c"), "group.dat"))
        # A record whose file is gone, in the list and in the index.
        with open(os.path.join(self.db.directory("alt.test"), "group.dat"), "ab") as f:
            f.write(newsfixture.article_record(99, "ghost@example.com"))
        with open(index, "ab") as f:
            f.write(newsfixture.index_record("ghost@example.com", "alt.test", "00000063.in"))
        # comp's only article loses its list record and its index entry: an orphan file.
        with open(os.path.join(self.db.directory("comp"), "group.dat"), "wb"):
            pass
        # misc.cat in the old record form, with stale counters.
        path = os.path.join(groups, "misc.cat")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data[256:276] = b"\0" * 20
        with open(path, "wb") as f:
            f.write(short_catalog(bytes(data)))

    def test_index_and_catalog_rebuild_restores_every_answer(self):
        with bvktest.running(self.root):
            self.post("posted1@example.com", "comp.lang.c")
            self.post("posted2@example.com", "alt.test,misc.misc")
            before = self.answers()
        with open(os.path.join(self.db.directory("alt.test"), "00000002.in"), "rb") as f:
            self.assertEqual(f.read(1), b"\0", "posted articles are stored scrambled")
        self.assertEqual(len(before["comp.lang.c numbers"]), 6)

        self.break_database()
        code, out = brebuild(self.root, "-i", "-c")
        self.assertEqual(code, 0, out)
        self.assertIn("\n1 Catalog files converted", out)
        self.assertIn("\n11 articles found in 7 groups", out)

        with bvktest.running(self.root):
            self.assertEqual(self.answers(), before)
            with bvktest.RawClient(self.root.port) as c:
                self.assertTrue(c.command("ARTICLE <ghost@example.com>").startswith("430"))
                c.command("GROUP alt.test")
                self.assertTrue(c.command("ARTICLE 99").startswith("423"))
        self.assertEqual(os.path.getsize(os.path.join(self.db.group_dir, "misc.cat")),
                         GROUP_RECORD)
        self.assertFalse([n for n in os.listdir(self.db.news_dir) if n.startswith("newidx")])

    def test_run_as_root_leaves_the_files_to_the_service_user(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        service_user = 65534
        os.chmod(self.root.path, 0o755)  # the service user reaches its folders, as under /var/lib
        data = self.root.under("/var/lib/brantovik")
        for top, dirs, files in os.walk(data):
            for n in [top] + [os.path.join(top, f) for f in files]:
                os.chown(n, service_user, service_user)
        self.break_database()
        for top, dirs, files in os.walk(data):
            for n in files:
                os.chown(os.path.join(top, n), service_user, service_user)
        modes = {}
        for top, dirs, files in os.walk(data):
            for n in files:
                path = os.path.join(top, n)
                modes[path] = os.stat(path).st_mode & 0o7777
        code, out = brebuild(self.root, "-i", "-c")
        self.assertEqual(code, 0, out)
        wrong = []
        for top, dirs, files in os.walk(data):
            for n in dirs + files:
                path = os.path.join(top, n)
                st = os.stat(path)
                if (st.st_uid, st.st_gid) != (service_user, service_user):
                    wrong.append((path[len(data):], st.st_uid, st.st_gid))
                elif path in modes and st.st_mode & 0o7777 != modes[path]:
                    wrong.append((path[len(data):], oct(st.st_mode & 0o7777)))
        self.assertEqual(wrong, [])
        self.assertTrue(os.path.exists(os.path.join(self.db.news_dir, "index.dat")))
        self.assertIn("Working as user %d, the owner of the database folders\n" % service_user, out)

    def test_changing_options_refused_while_the_service_runs(self):
        index = os.path.join(self.db.news_dir, "index.dat")
        with open(index, "rb") as f:
            before = f.read()
        with bvktest.running(self.root):
            for option in ("-i", "-c", "-e", "-x"):
                code, out = brebuild(self.root, option)
                self.assertEqual((code, out), (3, "BRANTOVIK Index Rebuild Utility (Version 1.0)\n"
                                                  "Error: The service is running\n"), option)
            code, out = brebuild(self.root, "-s")
            self.assertEqual(code, 0)
            self.assertIn("Number of articles:     8 (", out)
        with open(index, "rb") as f:
            self.assertEqual(f.read(), before)
        code, out = brebuild(self.root, "-i")  # the service is gone: the database is free
        self.assertEqual(code, 0, out)


def as_service_user(*command):
    """Runs a command as the user that owns the test root's folders (nobody)."""
    subprocess.run(command, preexec_fn=bvktest.as_nobody, check=True)


class RebuildAsRootNeverFollowsPlantedLinks(unittest.TestCase):
    """The service user owns the database and plants links to root's files in it; brebuild run
    by root leaves those files as they were and names the link it refused."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        self.root = bvktest.ServiceRoot()
        self.addCleanup(self.root.remove)
        os.chmod(self.root.path, 0o755)
        self.db = database(self.root)
        data = self.root.under("/var/lib/brantovik")
        for top, dirs, files in os.walk(data):
            for n in [top] + [os.path.join(top, f) for f in files]:
                os.chown(n, 65534, 65534)
        # Root's own files, outside the root, readable by everyone.
        self.outside = tempfile.mkdtemp(prefix="bvk-outside-")
        self.addCleanup(shutil.rmtree, self.outside, True)
        os.chmod(self.outside, 0o755)
        self.secret = os.path.join(self.outside, "root-file")
        with open(self.secret, "wb") as f:
            f.write(b"root's own bytes\n" * 64)
        os.makedirs(os.path.join(self.outside, "dir"))
        with open(os.path.join(self.outside, "dir", "group.dat"), "wb") as f:
            f.write(b"root's list")

    def outside_state(self):
        state = {}
        for top, dirs, files in os.walk(self.outside):
            for n in dirs + files:
                path = os.path.join(top, n)
                st = os.lstat(path)
                content = None
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        content = f.read()
                state[path] = (st.st_mode, st.st_uid, st.st_gid, st.st_mtime_ns, content)
        return state

    def test_links_in_place_of_database_files(self):
        news, groups = self.db.news_dir, self.db.group_dir
        cases = [  # (link, target, options)
            (os.path.join(news, "index.dat.lck"), "root-file", ["-i"]),
            (os.path.join(groups, "comp.cat"), "root-file", ["-i", "-c"]),
            (os.path.join(self.db.directory("comp.lang.c"), "group.dat"), "root-file", ["-i"]),
            (self.db.directory("misc.misc"), "dir", ["-i", "-c"]),
        ]
        for link, target, options in cases:
            with self.subTest(link=link[len(self.root.path):], options=options):
                saved = link + ".saved"
                if os.path.lexists(link):
                    as_service_user("mv", link, saved)
                as_service_user("ln", "-s", os.path.join(self.outside, target), link)
                before = self.outside_state()
                code, out = brebuild(self.root, *options)
                self.assertEqual(self.outside_state(), before)
                self.assertEqual(code, 5, out)
                self.assertIn("\nError: %s is a symbolic link; it was not followed\n" % link, out)
                as_service_user("rm", "-f", link)
                if os.path.lexists(saved):
                    as_service_user("mv", saved, link)
        code, out = brebuild(self.root, "-i", "-c")  # without the links, the run is clean
        self.assertEqual(code, 0, out)
        self.assertNotIn("symbolic link", out)


class RebuildExpiry(unittest.TestCase):
    """-e with known file dates: the default of 5 days and a group's own 2 days."""

    def test_deletes_exactly_the_expired_files(self):
        root = bvktest.ServiceRoot(ExpirationTime=5)
        self.addCleanup(root.remove)
        db = newsfixture.NewsDatabase(root)
        db.add_group("alt.short", "own two days")
        db.add_group("alt.plain", "default")
        ages = {("alt.short", 1): 3, ("alt.short", 2): 1, ("alt.plain", 1): 6,
                ("alt.plain", 2): 4, ("alt.plain", 3): 0}
        for (group, number) in ages:
            db.add_article([(group, number)], "%s.%d@example.com" % (group, number))
        db.write()
        path = os.path.join(db.group_dir, "alt.cat")
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            short = GROUP_RECORD  # alt.plain sorts first, alt.short second
            data[short + 296:short + 300] = struct.pack("<i", 2)
            flags = struct.unpack("<I", data[short + 940:short + 944])[0] | OWN_EXPIRY
            data[short + 940:short + 944] = struct.pack("<I", flags)
            f.seek(0)
            f.write(data)
        now = time.time()
        for (group, number), days in ages.items():
            stamp = now - days * 86400 - 3600
            os.utime(db.article_path(group, number), (stamp, stamp))

        code, out = brebuild(root, "-e")
        self.assertEqual(code, 0, out)
        self.assertIn("\n5 articles found in 3 groups\n2 articles deleted.", out)
        left = {(g, n) for (g, n) in ages if os.path.exists(db.article_path(g, n))}
        self.assertEqual(left, {("alt.short", 2), ("alt.plain", 2), ("alt.plain", 3)})
        numbers = {}
        for group in ("alt.short", "alt.plain"):
            with open(os.path.join(db.directory(group), "group.dat"), "rb") as f:
                data = f.read()
            numbers[group] = [struct.unpack("<i", data[at:at + 4])[0]
                              for at in range(0, len(data), ARTICLE_RECORD)]
        self.assertEqual(numbers, {"alt.short": [2], "alt.plain": [2, 3]})


if __name__ == "__main__":
    unittest.main()
