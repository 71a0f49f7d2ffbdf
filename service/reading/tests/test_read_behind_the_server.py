"""Article lists and article files changed behind the running service's back (the rebuild
utility, another process): the service answers from the files as they are now within the bound
in which it sees another process's writes (about a second; waited for here, never timed)."""

import os
import time
import unittest

import newsfixture
from newsfixture import article_record


class ChangedBehindTest(newsfixture.ReaderTestCase):
    def listing(self, c, command, reply):
        self.assertEqual(c.command(command), reply, command)
        return c.until_dot()

    def group_dat(self, group):
        return os.path.join(self.db.directory(group), "group.dat")

    def wait_seen(self, c, command, seen):
        """Sends the command until its reply shows the change (another process's write is seen
        within a second; the deadline only ends a wait that would never end)."""
        deadline = time.monotonic() + 60
        while True:
            reply = c.command(command)
            if seen(reply) or time.monotonic() > deadline:
                return reply
            time.sleep(0.02)

    def wait_listing(self, c, command, reply, seen):
        deadline = time.monotonic() + 60
        while True:
            lines = self.listing(c, command, reply)
            if seen(lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.02)

    def write_list(self, group, records, in_place=False):
        path = self.group_dat(group)
        if in_place:
            with open(path, "r+b") as f:
                f.write(b"".join(records))
                f.truncate()
        else:
            with open(path + ".new", "wb") as f:
                f.write(b"".join(records))
            os.replace(path + ".new", path)

    def file_in_index(self, message_id, group, number):
        """Files the id in index.dat at its sorted place, as every writer of articles does."""
        path = os.path.join(self.db.news_dir, "index.dat")
        with open(path, "rb") as f:
            data = f.read()
        size = len(newsfixture.index_record("x", "x", "x"))
        records = [data[i:i + size] for i in range(0, len(data) - len(data) % size, size)]
        records.append(newsfixture.index_record(message_id, group, "%08x.in" % number))
        records.sort(key=lambda r: r[:128].split(b"\0")[0].upper())
        with open(path + ".new", "wb") as f:
            f.write(b"".join(records))
        os.replace(path + ".new", path)

    def test_rewritten_appended_and_changed_in_place(self):
        group = "comp.lang.c"
        with self.session("GROUP " + group) as c:
            numbers = lambda: [l.split("\t")[0] for l in
                               self.listing(c, "XOVER 1-", "224 Overview information follows")]
            self.assertEqual(numbers(), ["1", "2", "4", "7"])
            self.assertTrue(c.command("STAT 2").startswith("223 2 <c2@example.com>"))
            # Expiry or the rebuild utility: a new list without article 2.
            self.write_list(group, [article_record(1, "c1@example.com"),
                                    article_record(4, "c4@example.com"),
                                    article_record(7, "cross@example.com")])
            self.wait_seen(c, "GROUP " + group, lambda r: r == "211 3 1 7 " + group)
            self.assertEqual(c.command("GROUP " + group), "211 3 1 7 " + group)
            self.assertEqual(numbers(), ["1", "4", "7"])
            self.assertEqual(c.command("STAT 2"), "423 No such article number is in the group")
            self.assertTrue(c.command("NEXT").startswith("223 1 <c1@example.com>"))
            self.assertTrue(c.command("NEXT").startswith("223 4 <c4@example.com>"))
            # Another process appends an article of its own.
            with open(self.db.article_path(group, 9), "wb") as f:
                f.write(newsfixture.article_text(
                    ["From: b@example.com", "Subject: late", "Message-ID: <late@example.com>"],
                    ["one", "two"]))
            self.file_in_index("late@example.com", group, 9)
            with open(self.group_dat(group), "ab") as f:
                f.write(article_record(9, "late@example.com"))
            self.wait_seen(c, "GROUP " + group, lambda r: r == "211 4 1 9 " + group)
            self.assertEqual(c.command("GROUP " + group), "211 4 1 9 " + group)
            self.assertEqual(numbers(), ["1", "4", "7", "9"])
            self.assertEqual(self.listing(c, "XHDR Subject 9", "221 Header follows"), ["9 late"])
            self.assertEqual(self.listing(c, "XHDR Subject <LATE@example.com>", "221 Header follows"),
                             ["9 late"])
            # The same size, written in place twice in a row: every state is seen.
            for ident in ("first@example.com", "second@example.com"):
                self.write_list(group, [article_record(1, "c1@example.com"),
                                        article_record(4, ident),
                                        article_record(7, "cross@example.com"),
                                        article_record(9, "late@example.com")], in_place=True)
                self.wait_seen(c, "STAT 4", lambda r: r.startswith("223 4 <%s>" % ident))
                self.assertTrue(c.command("STAT 4").startswith("223 4 <%s>" % ident), ident)

    def test_body_completion_by_another_process_shows_in_xover(self):
        group = "alt.test"  # article 2 holds only its header
        with self.session("GROUP " + group) as c:
            fields = self.listing(c, "XOVER 2", "224 Overview information follows")[0].split("\t")
            path = self.db.article_path(group, 2)
            self.assertEqual(fields[6], str(os.path.getsize(path)))
            with open(path, "ab") as f:
                f.write(b"a body\r\nof two lines\r\n")
            with open(self.group_dat(group), "r+b") as f:
                f.seek(172 + 164)
                f.write((1).to_bytes(4, "little"))
            size = str(os.path.getsize(path))
            self.wait_listing(c, "XOVER 2", "224 Overview information follows",
                              lambda lines: lines and lines[0].split("\t")[6] == size)
            fields = self.listing(c, "XOVER 2", "224 Overview information follows")[0].split("\t")
            self.assertEqual(fields[6], str(os.path.getsize(path)))
            self.assertEqual(c.command("GROUP " + group), "211 2 1 2 " + group)
        self.assertEqual(self.root.leftover_temp_files(), [])


if __name__ == "__main__":
    unittest.main()
