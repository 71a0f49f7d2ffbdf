"""Group and article selection and retrieval against the real service on the fixture database."""

import os
import unittest

import newsfixture
from newsfixture import user_record


class SelectionTest(newsfixture.SharedReaderTestCase):
    def test_group_replies(self):
        cases = [("GROUP comp.lang.c", "211 4 1 7 comp.lang.c"),
                 ("GROUP Comp.Lang.C", "211 4 1 7 Comp.Lang.C"),
                 ("GROUP misc.empty", "211 0 0 0 misc.empty"),
                 ("GROUP alt.secret", "211 1 1 1 alt.secret"),
                 ("GROUP no.such", "411 No such newsgroup"),
                 ("GROUP ../etc", "411 No such newsgroup"),
                 ("GROUP", "501 Syntax error")]
        with self.raw() as c:
            for command, expected in cases:
                self.assertEqual(c.command(command), expected, command)

    def test_next_and_last_walk_the_gaps(self):
        with self.session("GROUP comp.lang.c") as c:
            self.assertEqual(c.command("ARTICLE"), "420 No current article has been selected")
            self.assertEqual(c.command("LAST"), "420 No current article has been selected")
            steps = [("NEXT", "223 1 <c1@example.com>"), ("NEXT", "223 2 <c2@example.com>"),
                     ("NEXT", "223 4 <c4@example.com>"), ("NEXT", "223 7 <cross@example.com>"),
                     ("NEXT", "421 No next article is in the group"),
                     ("LAST", "223 4 <c4@example.com>"), ("LAST", "223 2 <c2@example.com>"),
                     ("LAST", "223 1 <c1@example.com>"),
                     ("LAST", "422 No previous article is in the group"),
                     ("STAT", "223 1 <c1@example.com>")]
            for command, start in steps:
                self.assertTrue(c.command(command).startswith(start), command)

    def test_retrieval_replies_and_texts(self):
        with self.session("GROUP comp.lang.c") as c:
            self.assertEqual(c.command("ARTICLE 1"),
                             "220 1 <c1@example.com> article retrieved - head and body follow")
            lines = c.until_dot()
            blank = lines.index("")
            self.assertIn("Message-ID: <c1@example.com>", lines[:blank])
            self.assertEqual(lines[blank + 1:], ["first", "..dotted", "", "last"])
            self.assertEqual(c.command("HEAD 1"),
                             "221 1 <c1@example.com> article retrieved - head follows")
            self.assertEqual(c.until_dot(), lines[:blank])
            self.assertEqual(c.command("BODY"),
                             "222 1 <c1@example.com> article retrieved - body follows")
            self.assertEqual(c.until_dot(), lines[blank + 1:])
            self.assertEqual(c.command("STAT 0"),
                             "223 1 <c1@example.com> article retrieved - request text separately")
            for command, expected in [("ARTICLE 3", "423 No such article number is in the group"),
                                      ("HEAD 99", "423 No such article number is in the group"),
                                      ("BODY <none@example.com>", "430 No such article found"),
                                      ("STAT <>", "430 No such article found")]:
                self.assertEqual(c.command(command), expected, command)

    def test_without_a_group_only_message_ids_work(self):
        with self.raw() as c:
            for command in ("ARTICLE 1", "NEXT", "LAST", "XOVER 1-", "XHDR Subject", "LISTGROUP"):
                self.assertEqual(c.command(command), "412 No newsgroup has been selected", command)
            self.assertTrue(c.command("STAT <c2@example.com>").startswith("223 2 <c2@example.com>"))

    def test_message_id_prefers_the_current_group_and_moves_the_current_article(self):
        with self.session("GROUP comp.lang.c.moderated") as c:
            self.assertTrue(c.command("STAT <cross@example.com>").startswith("223 1 "))
        with self.session("GROUP alt.test") as c:
            self.assertTrue(c.command("HEAD <cross@example.com>").startswith("221 7 "))
            c.until_dot()
            # The current article is now 7, beyond alt.test's range.
            self.assertEqual(c.command("STAT"), "423 No such article number is in the group")

    def test_listgroup(self):
        with self.session("GROUP alt.test") as c:
            self.assertEqual(c.command("LISTGROUP misc.empty"), "211 List of article numbers follows")
            self.assertEqual(c.until_dot(), [])
            self.assertEqual(c.command("LISTGROUP comp.lang.c"), "211 List of article numbers follows")
            self.assertEqual(c.until_dot(), ["1", "2", "4", "7"])
            # Without a name the current group, now comp.lang.c, is listed.
            self.assertEqual(c.command("LISTGROUP"), "211 List of article numbers follows")
            self.assertEqual(c.until_dot(), ["1", "2", "4", "7"])
            for command in ("LISTGROUP no.such", "LISTGROUP ../etc"):
                self.assertEqual(c.command(command), "411 No such newsgroup", command)
            # A refused name leaves the selection as it was.
            self.assertTrue(c.command("STAT 4").startswith("223 4 <c4@example.com>"))
        self.assertEqual(self.root.leftover_temp_files(), [])

    def test_listgroup_selects_the_group_as_group_does(self):
        for word in ("GROUP", "LISTGROUP"):
            with self.session("GROUP alt.test", "STAT 2") as c:
                c.command(word + " comp.lang.c.moderated")
                if word == "LISTGROUP":
                    self.assertEqual(c.until_dot(), ["1"])
                steps = [("STAT", "420 No current article has been selected"),
                         ("STAT 2", "423 No such article number is in the group"),
                         ("POST", "440 Posting not allowed"),  # the group has no posting flag
                         ("NEXT", "223 1 <cross@example.com> article retrieved - request text separately")]
                for command, expected in steps:
                    self.assertEqual(c.command(command), expected, (word, command))

    def test_newsreader_enters_with_listgroup_then_xover(self):
        with self.raw() as c:
            self.assertEqual(c.command("LISTGROUP comp.lang.c"), "211 List of article numbers follows")
            self.assertEqual(c.until_dot(), ["1", "2", "4", "7"])
            self.assertEqual(c.command("XOVER 1-7"), "224 Overview information follows")
            self.assertEqual([l.split("\t")[0] for l in c.until_dot()], ["1", "2", "4", "7"])
            self.assertEqual(c.command("XHDR Subject 4"), "221 Header follows")
            self.assertEqual(c.until_dot(), ["4 subject of c4@example.com"])

    def test_xpath(self):
        with self.raw() as c:
            self.assertEqual(c.command("XPATH <cross@example.com>"),
                             "223 comp/lang/c/00000007.in comp/lang/c/moderated/00000001.in")
            self.assertEqual(c.command("XPATH <none@example.com>"), "430 No such article found")
            self.assertEqual(c.command("XPATH"), "501 Syntax error")


class DamagedArticleFileTest(newsfixture.ReaderTestCase):
    """Removes and empties article files: a service of its own per test."""

    def test_missing_empty_and_header_only_files(self):
        os.remove(self.db.article_path("comp.lang.c", 4))
        open(self.db.article_path("comp.lang.c", 2), "wb").close()
        with self.session("GROUP comp.lang.c") as c:
            self.assertTrue(c.command("STAT 4").startswith("223 4 "))
            self.assertEqual(c.command("ARTICLE 4"), "500 General failure on server (2)")
            self.assertTrue(c.command("ARTICLE 2").startswith("220 2 "))
            self.assertEqual(c.until_dot(), [])
        with self.session("GROUP alt.test") as c:
            self.assertTrue(c.command("ARTICLE 2").startswith("220 2 <alt2@example.com>"))
            self.assertIn("Message-ID: <alt2@example.com>", c.until_dot())


    def test_overview_leaves_out_an_article_whose_file_is_gone(self):
        with self.session("GROUP comp.lang.c") as c:
            # The first lists fill the overview cache; the removal comes after them.
            for command in ("XOVER 1-7", "XHDR Subject 1-7"):
                c.command(command)
                self.assertEqual([l.split()[0] for l in c.until_dot()], ["1", "2", "4", "7"])
            os.remove(self.db.article_path("comp.lang.c", 4))
            self.assertTrue(c.command("STAT 4").startswith("223 4 "))
            self.assertEqual(c.command("ARTICLE 4"), "500 General failure on server (2)")
            for command in ("XOVER 1-7", "XHDR Subject 1-7", "XOVER 4", "XHDR Subject 4"):
                c.command(command)
                self.assertNotIn("4", [l.split()[0] for l in c.until_dot()], command)
            # A file put back is listed again.
            with open(self.db.article_path("comp.lang.c", 4), "wb") as f:
                f.write(self.db.files[("comp.lang.c", 4)])
            c.command("XOVER 1-7")
            self.assertEqual([l.split()[0] for l in c.until_dot()], ["1", "2", "4", "7"])


class PostedArticleTextTest(newsfixture.ReaderTestCase):
    """HEAD, BODY and ARTICLE of posted articles with and without a body, read by nntplib."""

    def post(self, client, message_id, body):
        head = ["From: Ann <ann@example.com>", "Newsgroups: alt.test", "Subject: of " + message_id,
                "Message-ID: <%s>" % message_id]
        client.post([h.encode() for h in head] + [b""] + body)

    def test_head_ends_at_the_last_header_line_and_an_empty_body_has_no_lines(self):
        with self.nntp() as client:
            self.post(client, "nobody@example.com", [])
            self.post(client, "somebody@example.com", [b"one", b"", b"three"])
            self.post(client, "emptyline@example.com", [b""])
            for message_id, body in [("<nobody@example.com>", []),
                                     ("<somebody@example.com>", [b"one", b"", b"three"]),
                                     ("<emptyline@example.com>", [b""])]:
                _, head = client.head(message_id)
                self.assertNotIn(b"", head.lines, message_id)
                self.assertIn(b"Message-ID: " + message_id.encode(), head.lines)
                self.assertEqual(client.body(message_id)[1].lines, body, message_id)
                self.assertEqual(client.article(message_id)[1].lines,
                                 head.lines + [b""] + body, message_id)


class ArticleSizesTest(newsfixture.ReaderTestCase):
    """ARTICLE, HEAD and BODY of articles on both sides of the size a command reads whole, stored
    plain and (in the subclass) scrambled."""

    scrambled = False

    def test_every_size_reads_back_as_posted(self):
        line = b"x" * 70
        bodies = {"small@example.com": [b"one", b"", b"..two"],
                  "below@example.com": [line] * 880,
                  "above@example.com": [line] * 960,
                  "large@example.com": [b"." + line] * 3000}
        with self.nntp() as client:
            for message_id, body in bodies.items():
                head = [b"From: Ann <ann@example.com>", b"Newsgroups: alt.test",
                        b"Subject: size", b"Message-ID: <" + message_id.encode() + b">"]
                client.post(head + [b""] + body)
            sizes = []
            client.group("alt.test")
            for message_id, body in bodies.items():
                wanted = "<" + message_id + ">"
                _, head = client.head(wanted)
                self.assertIn(b"Message-ID: " + wanted.encode(), head.lines)
                self.assertEqual(client.body(wanted)[1].lines, body, message_id)
                self.assertEqual(client.article(wanted)[1].lines, head.lines + [b""] + body, message_id)
                _, number, _ = client.stat(wanted)
                path = self.db.article_path("alt.test", number)
                sizes.append(os.path.getsize(path))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(1) == b"\0", self.scrambled, message_id)
                # The overview's byte count is the article's, without the scramble mark.
                _, over = client.over((number, number))
                self.assertEqual(int(over[0][1][":bytes"]), sizes[-1] - self.scrambled, message_id)
        # The articles lie on both sides of 64 KiB.
        self.assertLess(sorted(sizes)[1], 65536)
        self.assertGreater(sorted(sizes)[2], 65536)


class ScrambledArticleSizesTest(ArticleSizesTest):
    settings_flags = __import__("bvktest").SETTINGS_SCRAMBLE_ARTICLES
    scrambled = True


class AccessListTest(newsfixture.SharedReaderTestCase):
    client_flags = __import__("bvktest").CLIENT_LOGIN
    users = (user_record("ann", "secret", "comp"), user_record("mod", "secret", "comp.lang.c.moderated"),
             user_record("bob", "secret"))

    def login(self, user):
        c = self.raw()
        self.assertEqual(c.command("AUTHINFO USER " + user), "381 OK -- send PASS now")
        self.assertTrue(c.command("AUTHINFO PASS secret").startswith("281 "))
        return c

    def test_authinfo_sequence(self):
        with self.raw() as c:
            steps = [("GROUP comp", "480 Permission denied; Authentication required"),
                     ("AUTHINFO PASS secret", "482 Send USER first"),
                     ("AUTHINFO USER", "501 Syntax error"),
                     ("AUTHINFO FOO bar", "501 Syntax error"),
                     ("AUTHINFO USER ann", "381 OK -- send PASS now")]
            for command, expected in steps:
                self.assertEqual(c.command(command), expected, command)
            self.assertFalse(c.command("AUTHINFO PASS wrong").startswith("2"))
            self.assertEqual(c.command("GROUP comp")[:3], "480")
            c.send("AUTHINFO PASS secret\r\n")
            self.assertEqual(c.line() + "|", "281 Authentication successful (posting allowed) |")
            self.assertEqual(c.command("AUTHINFO USER bob"), "501 Invalid Command in this state")

    def test_access_list_limits_selection_lists_and_fetches(self):
        with self.login("ann") as c:
            self.assertEqual(c.command("GROUP alt.test"), "411 No such newsgroup")
            self.assertEqual(c.command("LISTGROUP alt.test"), "411 No such newsgroup")
            self.assertEqual(c.command("ARTICLE <alt1@example.com>"), "430 No such article found")
            self.assertEqual(c.command("XPATH <alt1@example.com>"), "430 No such article found")
            c.command("LIST")
            self.assertEqual(sorted(l.split()[0] for l in c.until_dot()),
                             ["comp", "comp.lang", "comp.lang.c", "comp.lang.c.moderated"])
            c.command("NEWNEWS * 200101 000000")
            self.assertNotIn("<alt1@example.com>", c.until_dot())
            c.command("XGTITLE *")
            self.assertEqual([l.split("\t")[0] for l in c.until_dot()],
                             ["comp", "comp.lang.c", "comp.lang.c.moderated"])

    def test_message_id_found_through_an_admitted_group(self):
        with self.login("mod") as c:
            self.assertEqual(c.command("XPATH <cross@example.com>"),
                             "223 comp/lang/c/moderated/00000001.in")
            self.assertTrue(c.command("STAT <cross@example.com>").startswith("223 1 "))

    def test_user_without_list_is_unrestricted(self):
        with self.login("bob") as c:
            self.assertTrue(c.command("GROUP alt.secret").startswith("211 "))


if __name__ == "__main__":
    unittest.main()
