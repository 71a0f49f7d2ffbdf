"""POST and IHAVE against the real service on loopback, read back by another connection."""

import os
import re
import threading
import unittest

import bvktest

GROUP = "test.store"


def article_lines(message_id, group=GROUP, subject="store test", extra=()):
    header = [b"From: Ann <ann@example.com>", b"Newsgroups: " + group.encode(),
              b"Subject: " + subject.encode(), b"Message-ID: <" + message_id.encode() + b">"]
    return header + list(extra)


BODY = [b"first line", b".leading dot", b".", b"nul \0 byte", b"", b"Regards."]
LONG_HEADER = b"X-Long: " + b"x" * 9000


class StoreTestCase(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_CREATE_GROUPS)])
        return root

    def setUp(self):
        super().setUp()
        with self.raw() as c:
            self.assertFalse(c.command("POST").startswith("500"), "POST is not registered")
            c.send(".\r\n")
            c.line()

    def group_dir(self, group=GROUP):
        return self.root.under("/var/lib/brantovik/news/" + group.replace(".", "/"))

    def stored(self, number, group=GROUP):
        with open(os.path.join(self.group_dir(group), "%08x.in" % number), "rb") as f:
            return f.read()

    def raw_upload(self, command, text):
        with self.raw() as c:
            first = c.command(command)
            if not first.startswith("3"):
                return first, None
            c.send(text)
            return first, c.line()


class PostTest(StoreTestCase):
    def test_post_then_read_back_byte_for_byte(self):
        header = article_lines("first@example.com", extra=[LONG_HEADER])
        with self.nntp() as poster:
            reply = poster.post(header + [b""] + BODY)
        self.assertRegex(reply, r"^240 \d+ bytes received in [0-9,:]+ (seconds|minutes|hours); "
                                r"Article posted successful$")

        stored = self.stored(1)
        self.assertIn(b"\r\n..leading dot\r\n..\r\nnul \0 byte\r\n", stored)
        self.assertTrue(stored.endswith(b"\r\nRegards."))
        self.assertIn(b"\r\nXref: ", stored)
        self.assertIn(b"\r\n" + LONG_HEADER + b"\r\n", stored)

        # nntplib refuses lines over 2 KiB by default; the long header line is the point here.
        self.addCleanup(setattr, bvktest.nntplib, "_MAXLINE", bvktest.nntplib._MAXLINE)
        bvktest.nntplib._MAXLINE = 16384
        with self.nntp() as reader:
            _, info = reader.article("<first@example.com>")
        lines = info.lines
        blank = lines.index(b"")
        self.assertEqual(lines[blank + 1:], BODY)
        for line in header:
            self.assertIn(line, lines[:blank])
        self.assertTrue(any(line.startswith(b"Path: ") for line in lines[:blank]))
        xref = [line for line in lines[:blank] if line.startswith(b"Xref: ")]
        self.assertEqual(len(xref), 1)
        self.assertTrue(xref[0].endswith(b" " + GROUP.encode() + b":1"))

    def test_header_errors_and_refusals(self):
        with self.raw() as c:
            self.assertTrue(c.command("POST").startswith("340"))
            c.send("From: a@b\r\nNewsgroups: %s\r\n\r\nno subject\r\n.\r\n" % GROUP)
            self.assertEqual(c.line(), "441 Posting failed; Required header field 'Subject' is missing")
            # the connection goes on with the next command
            self.assertTrue(c.command("POST").startswith("340"))
            c.send("Subject: s\r\n\r\n.\r\n")
            self.assertEqual(c.line(), "441 Posting failed; Required header field 'From:' is missing")
        # a group that may not be created (bad name) takes nothing, and the reader is told
        first, final = self.raw_upload("POST", "From: a@b\r\nNewsgroups: ../x\r\nSubject: s\r\n\r\nb\r\n.\r\n")
        self.assertEqual(final, "441 Posting failed; Invalid newsgroup name")
        self.assertFalse(os.path.exists(self.root.under("/var/lib/brantovik/x")))

    def test_many_connections_at_once(self):
        errors = []

        def poster(k):
            try:
                with self.nntp() as n:
                    for i in range(10):
                        n.post(article_lines("m%d.%d@example.com" % (k, i)) + [b"", b"body"])
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=poster, args=(k,)) for k in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        files = sorted(f for f in os.listdir(self.group_dir()) if f.endswith(".in"))
        self.assertEqual(files, ["%08x.in" % n for n in range(1, 161)])
        self.assertEqual(os.path.getsize(os.path.join(self.group_dir(), "group.dat")), 160 * 172)


class IhaveTest(StoreTestCase):
    def test_transfer_known_id_and_bad_article(self):
        text = b"\r\n".join(article_lines("peer1@example.net") + [b"", b"body"]).decode() + "\r\n.\r\n"
        first, final = self.raw_upload("IHAVE <peer1@example.net>", text)
        self.assertEqual(first[:3], "335")
        self.assertRegex(final, r"^235 \d+ bytes received in .*; Article transfered successful$")
        first, final = self.raw_upload("IHAVE <peer1@example.net>", text)
        self.assertEqual(first, "435 Article not wanted")

        first, final = self.raw_upload("IHAVE <peer2@example.net>",
                                       "Newsgroups: %s\r\nSubject: s\r\n\r\nb\r\n.\r\n" % GROUP)
        self.assertEqual(first[:3], "335")
        self.assertEqual(final, "437 Transfer failed; Required header field 'From:' is missing")

        stored = self.stored(1)
        path = re.search(rb"\r\nPath: ([^\r]*)\r\n", stored)
        self.assertIsNotNone(path)
        self.assertIn(b"\r\nMessage-ID: <peer1@example.net>\r\n", stored)


class NoPostingTest(StoreTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_NO_POSTING)])
        return root

    def setUp(self):
        bvktest.ServiceTestCase.setUp(self)

    def test_entry_without_posting_refuses_both(self):
        with self.raw() as c:
            self.assertEqual(c.command("POST"), "440 Posting not allowed")
            self.assertEqual(c.command("IHAVE <new@example.net>"), "435 Article not wanted")


if __name__ == "__main__":
    unittest.main()
