"""Listing commands against the real service on the fixture database."""

import os
import shutil
import unittest
import warnings

import newsfixture

PACKAGED_OVERVIEW_FMT = os.path.join(
    os.environ.get("BVK_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..", "..")),
    "packaging", "overview.fmt")


class Listings:
    def listing(self, c, command, reply):
        self.assertEqual(c.command(command), reply, command)
        return c.until_dot()


class ListTest(Listings, newsfixture.SharedReaderTestCase):
    def test_active_and_newsgroups_visibility(self):
        plain = ["comp 1 1 y", "comp.lang.c 7 1 y", "comp.lang.c.moderated 1 1 n",
                 "alt.test 2 1 y", "misc.empty 0 1 y"]
        cases = [("LIST", plain), ("list active", plain),
                 ("LIST ACTIVE alt.*", ["alt.secret 1 1 y", "alt.test 2 1 y"]),
                 ("LIST ACTIVE comp.lang", ["comp.lang 0 1 n"]),
                 ("LIST NEWSGROUPS", ["comp\tComputers", "comp.lang.c\tThe C language",
                                      "comp.lang.c.moderated\tModerated C", "alt.test\tTesting",
                                      "misc.empty\tNothing here"]),
                 # A pattern selects as for LIST ACTIVE; a group without a description stays out.
                 ("LIST NEWSGROUPS comp.lang.c", ["comp.lang.c\tThe C language"]),
                 ("list newsgroups alt.*", ["alt.secret\tHidden", "alt.test\tTesting"]),
                 ("LIST NEWSGROUPS comp.lang", []),
                 ("LIST NEWSGROUPS nowhere.*", [])]
        with self.raw() as c:
            for command, expected in cases:
                self.assertEqual(sorted(self.listing(c, command, "215 List of newsgroups follows")),
                                 sorted(expected), command)
            self.assertEqual(c.command("LIST FOO"), "501 Syntax error")
        self.assertEqual(self.root.leftover_temp_files(), [])

    def test_newgroups_dates(self):
        after_all = ["comp", "comp.lang.c", "comp.lang.c.moderated", "alt.test", "misc.empty"]
        cases = [("NEWGROUPS 980910 120000", ["comp", "comp.lang.c.moderated", "alt.test", "misc.empty"]),
                 ("NEWGROUPS 19980910 120000 GMT", ["comp", "comp.lang.c.moderated", "alt.test",
                                                    "misc.empty"]),
                 ("NEWGROUPS 980910 120000 <comp.lang.*>", ["comp.lang.c.moderated"]),
                 ("NEWGROUPS 491231 000000", []),
                 ("NEWGROUPS 500101 000000", after_all),
                 ("NEWGROUPS 700101 000000", after_all)]
        with self.raw() as c:
            for command, expected in cases:
                lines = self.listing(c, command, "231 List of new newsgroups follows")
                self.assertEqual(sorted(l.split()[0] for l in lines), sorted(expected), command)
            for bad in ("NEWGROUPS 9809", "NEWGROUPS 980910", "NEWGROUPS 980910 1200"):
                self.assertEqual(c.command(bad), "501 Syntax error", bad)

    def test_newnews_walks(self):
        cases = [("NEWNEWS comp.* 200101 000000", ["c1", "c2", "c4", "cross"]),
                 ("NEWNEWS comp.lang.c 200602 000000", ["c4", "cross"]),
                 ("NEWNEWS comp.lang.c* 200101 000000", ["cross"]),
                 ("NEWNEWS * 200101 000000 <alt.*>", ["secret", "alt1", "alt2"]),
                 ("NEWNEWS no.such 200101 000000", [])]
        with self.raw() as c:
            for command, names in cases:
                lines = self.listing(c, command, "230 List of new articles by message-id follows")
                self.assertEqual(lines, ["<%s@example.com>" % n for n in names], command)
            self.assertEqual(c.command("NEWNEWS comp"), "501 Syntax error")

    def test_xover_ranges_and_fields(self):
        with self.session("GROUP comp.lang.c") as c:
            for range_, numbers in [("1-7", ["1", "2", "4", "7"]), ("4-", ["4", "7"]), ("2", ["2"]),
                                    ("3", []), ("8-", [])]:
                lines = self.listing(c, "XOVER " + range_, "224 Overview information follows")
                self.assertEqual([l.split("\t")[0] for l in lines], numbers, range_)
            self.assertEqual(c.command("XOVER"), "420 No current article has been selected")
            fields = self.listing(c, "XOVER 2", "224 Overview information follows")[0].split("\t")
            self.assertEqual(len(fields), 9)
            self.assertEqual(fields[1], "tab here")
            self.assertEqual(fields[5], "<a@example.com> <b@example.com>")
            self.assertEqual(fields[6], str(os.path.getsize(self.db.article_path("comp.lang.c", 2))))
            self.assertEqual(fields[8], "Xref: fixture comp.lang.c:2")
            c.command("STAT 4")
            fields = self.listing(c, "XOVER", "224 Overview information follows")[0].split("\t")
            self.assertEqual(fields[3], "Mon, 01 Jun 2020 12:00:00 GMT")

    def test_xhdr(self):
        with self.session("GROUP alt.test") as c:
            self.assertEqual(self.listing(c, "XHDR Subject 1-2", "221 Header follows"),
                             ["1 subject of alt1@example.com"])
            self.assertEqual(self.listing(c, "XHDR subject <alt1@example.com>", "221 Header follows"),
                             ["1 subject of alt1@example.com"])
            self.assertEqual(c.command("XHDR Subject <c1@example.com>"),
                             "423 No such article number is in the group")
            self.assertEqual(c.command("XHDR"), "501 Syntax error")
            self.assertEqual(self.listing(c, "XHDR Subject 2", "221 Header follows"), [])

    def test_xgtitle(self):
        with self.raw() as c:
            self.assertEqual(c.command("XGTITLE"), "412 No newsgroup has been selected")
            self.assertEqual(self.listing(c, "XGTITLE comp.lang.*",
                                          "282 List of groups and description follows"),
                             ["comp.lang.c\tThe C language", "comp.lang.c.moderated\tModerated C"])
            c.command("GROUP alt.test")
            self.assertEqual(self.listing(c, "XGTITLE", "282 List of groups and description follows"),
                             ["alt.test\tTesting"])


class ListFileTest(Listings, newsfixture.ReaderTestCase):
    """Writes overview.fmt and article files: a service of its own per test."""

    def test_overview_fmt(self):
        with self.raw() as c:
            self.assertEqual(c.command("LIST OVERVIEW.FMT")[:3], "500")
            with open(os.path.join(self.root.config_dir, "overview.fmt"), "w") as f:
                f.write("Subject:\nFrom:\n\nXref:full\n")
            self.assertEqual(self.listing(c, "LIST OVERVIEW.FMT", "215 List of database fields"),
                             ["Subject:", "From:", "Xref:full"])

    def test_packaged_overview_fmt_is_the_built_in_list(self):
        with self.session("GROUP comp.lang.c") as c:
            built_in = self.listing(c, "XOVER 1-", "224 Overview information follows")
            shutil.copy(PACKAGED_OVERVIEW_FMT, os.path.join(self.root.config_dir, "overview.fmt"))
            # Clean list lines: no empty line before the terminator, no stray CR.
            self.assertEqual(self.listing(c, "LIST OVERVIEW.FMT", "215 List of database fields"),
                             ["Subject:", "From:", "Date:", "Message-ID:", "References:", "Bytes:",
                              "Lines:", "Xref:full"])
            self.assertEqual(self.listing(c, "XOVER 1-", "224 Overview information follows"), built_in)
            self.assertEqual(len(built_in[0].split("\t")), 9)

    def test_article_files_without_a_record_are_not_listed(self):
        # What a killed store leaves: article files that group.dat does not name, inside and
        # beyond the range, with every header the lists ask for.
        with self.session("GROUP comp.lang.c") as c:
            before = {cmd: self.listing(c, cmd, reply) for cmd, reply in
                      [("XOVER 1-", "224 Overview information follows"),
                       ("XHDR Subject 1-", "221 Header follows")]}
        for number in (3, 5, 9):
            headers = ["Subject: orphan %d" % number, "From: x@example.com",
                       "Message-ID: <orphan%d@example.com>" % number]
            with open(self.db.article_path("comp.lang.c", number), "wb") as f:
                f.write(newsfixture.article_text(headers, ["left"]))
        with self.session("GROUP comp.lang.c") as c:
            for command, reply in [("XOVER 1-", "224 Overview information follows"),
                                   ("XHDR Subject 1-", "221 Header follows")]:
                lines = self.listing(c, command, reply)
                self.assertEqual(lines, before[command], command)
            self.assertEqual([l.split("\t")[0] for l in before["XOVER 1-"]], ["1", "2", "4", "7"])
            self.assertEqual([l.split(" ")[0] for l in before["XHDR Subject 1-"]], ["1", "2", "4", "7"])
            self.assertEqual(self.listing(c, "XOVER 5", "224 Overview information follows"), [])
            self.assertEqual(c.command("STAT 5"), "423 No such article number is in the group")


class SessionCommandTest(newsfixture.SharedReaderTestCase):
    client_flags = __import__("bvktest").CLIENT_NO_POSTING | __import__("bvktest").CLIENT_NO_SERVER_MODE

    def test_session_commands(self):
        with self.raw() as c:
            self.assertRegex(c.command("DATE"), r"^111 \d{14}$")
            self.assertEqual(c.command("HELP"), "100 Commands")
            help_lines = c.until_dot()
            self.assertEqual(help_lines[0], "  HELP")
            self.assertEqual(len(help_lines), 21)
            for command, expected in [("MODE READER", "201 OK"),  # the entry allows no posting
                                      ("MODE SERVER", "500 Server mode is not allowed"),
                                      ("MODE READER ", "501 Syntax error"), ("MODE", "501 Syntax error"),
                                      ("SLAVE", "202 Command not supported"),
                                      ("AUTHINFO USER ann", "501 Invalid Command in this state"),
                                      ("POST", "440 Posting not allowed"),
                                      ("GROUP comp.lang.c", "211 4 1 7 comp.lang.c"),
                                      ("POST", "440 Posting not allowed"),
                                      ("IHAVE <new@example.com>", "435 Article not wanted")]:
                self.assertEqual(c.command(command), expected, command)


class NewsreaderSessionTest(newsfixture.SharedReaderTestCase):
    """What a newsreader does, through Python's nntplib."""

    def test_nntplib_session(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            with self.nntp() as s:
                _, groups = s.list()
                self.assertIn("comp.lang.c", [g.group for g in groups])
                # nntplib takes the first line of LIST NEWSGROUPS <pattern> as the description.
                self.assertEqual(s.description("comp.lang.c.moderated"), "Moderated C")
                self.assertEqual(s.description("comp.lang"), "")
                _, descriptions = s.descriptions("comp.lang.c*")
                self.assertEqual(descriptions, {"comp.lang.c": "The C language",
                                                "comp.lang.c.moderated": "Moderated C"})
                _, count, first, last, name = s.group("comp.lang.c")
                self.assertEqual((count, first, last), (4, 1, 7))
                _, overviews = s.over((first, last))
                self.assertEqual([n for n, _ in overviews], [1, 2, 4, 7])
                self.assertEqual(overviews[1][1]["subject"], "tab here")
                self.assertEqual(overviews[1][1]["references"], "<a@example.com> <b@example.com>")
                _, info = s.article(1)
                self.assertEqual(info.message_id, "<c1@example.com>")
                self.assertEqual(info.lines[-3:], [b".dotted", b"", b"last"])
                _, info = s.head("<cross@example.com>")
                self.assertIn(b"Subject: subject of cross@example.com", info.lines)
                _, info = s.body(2)
                self.assertEqual(info.lines, [b"body"])
                self.assertEqual(s.stat(4)[1:], (4, "<c4@example.com>"))
                self.assertEqual(s.next()[1], 7)
                self.assertEqual(s.last()[1], 4)
                _, headers = s.xhdr("subject", "1-7")
                self.assertEqual(len(headers), 4)
                _, ids = s.newnews("comp.lang.c", __import__("datetime").datetime(2020, 6, 2))
                self.assertEqual(ids, ["<c4@example.com>", "<cross@example.com>"])
                with self.assertRaises(__import__("nntplib").NNTPTemporaryError):
                    s.article(3)


if __name__ == "__main__":
    unittest.main()
