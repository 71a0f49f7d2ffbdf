"""What a reader or a peer is told when the service does not store its article, through the real
service on loopback: refused articles are answered 441 or 437 and stored nowhere."""

import os
import struct
import threading
import unittest

import bvktest
import newsfixture
from bvktest import _text

SIZE_LIMIT = 0x4


def group(name, flags=newsfixture.NEWSGROUP | newsfixture.POSTING, size_limit_kb=0, held_bytes=0,
          rules=""):
    rec = bytearray(newsfixture.group_record(name, flags=flags))
    struct.pack_into("<i", rec, 272, held_bytes)
    struct.pack_into("<i", rec, 292, size_limit_kb)
    rec[428:940] = _text(rules, 512)
    return bytes(rec)


def write_catalog(root, records):
    """One catalog per hierarchy, sorted by name ignoring case."""
    by_hierarchy = {}
    for rec in records:
        name = rec[:128].rstrip(b"\0").decode()
        by_hierarchy.setdefault(name.split(".")[0].lower(), []).append((name.upper(), rec))
    for hierarchy, recs in by_hierarchy.items():
        path = root.under("/var/lib/brantovik/groups/%s.cat" % hierarchy)
        with open(path, "wb") as f:
            f.write(b"".join(r for _, r in sorted(recs)))


def article(message_id, newsgroups, subject="a subject", body="body"):
    return ("From: Ann <ann@example.com>\r\nNewsgroups: %s\r\nSubject: %s\r\nMessage-ID: <%s>\r\n\r\n"
            "%s\r\n.\r\n" % (newsgroups, subject, message_id, body))


class UploadCase(bvktest.ServiceTestCase):
    groups = ()
    client_flags = 0

    def make_root(self):
        root = bvktest.ServiceRoot()
        root.write_feeds([bvktest.client_entry("*", self.client_flags)])
        write_catalog(root, self.groups)
        return root

    def upload(self, command, text, client=None):
        """(go-ahead reply, final reply) of one POST or IHAVE."""
        c = client or self.raw()
        try:
            first = c.command(command)
            if not first.startswith("3"):
                return first, None
            c.send(text)
            return first, c.line()
        finally:
            if client is None:
                c.close()

    def found(self, message_id):
        with self.raw() as c:
            return c.command("STAT <%s>" % message_id).startswith("223")


class ReaderPostRefusalTest(UploadCase):
    groups = [group("test.open"), group("test.readonly", flags=newsfixture.NEWSGROUP),
              group("test.small", flags=newsfixture.NEWSGROUP | newsfixture.POSTING | SIZE_LIMIT,
                    size_limit_kb=1, held_bytes=1000),
              group("test.filtered", rules="Subject:='*drop*'~D<Delete>")]

    def test_refusals_name_the_reason_and_store_nothing(self):
        cases = [
            ("none", "test.none", "a subject",
             "441 Posting failed; Can not store article to newsgroup test.none; No such newsgroup"),
            ("readonly", "test.readonly", "a subject",
             "441 Posting failed; Can not store article to newsgroup test.readonly; Posting not allowed"),
            ("small", "test.small", "a subject",
             "441 Posting failed; Can not store article to newsgroup test.small; The size limit has reached"),
            ("badname", "../x", "a subject", "441 Posting failed; Invalid newsgroup name"),
            # a filter rule's drop stays silent
            ("dropped", "test.filtered", "please drop me", "240"),
            # one group that takes it is enough
            ("partly", "test.none,test.open", "a subject", "240"),
        ]
        for tag, newsgroups, subject, expected in cases:
            message_id = "%s@refusals.example" % tag
            _, final = self.upload("POST", article(message_id, newsgroups, subject))
            if expected == "240":
                self.assertTrue(final.startswith("240 "), (tag, final))
            else:
                self.assertEqual(final, expected, tag)
            self.assertEqual(self.found(message_id), tag == "partly", tag)
        self.assertFalse(os.path.exists(self.root.under("/var/lib/brantovik/x")))

    def test_refused_posts_to_new_hierarchies_leave_no_files(self):
        for k in range(5):
            _, final = self.upload("POST", article("junk%d@x" % k, "junk%d.x" % k))
            self.assertEqual(final, "441 Posting failed; Can not store article to newsgroup "
                             "junk%d.x; No such newsgroup" % k)
        groups = self.root.under("/var/lib/brantovik/groups")
        self.assertEqual([f for f in os.listdir(groups) if f.startswith("junk")], [])

    def test_header_lines_ending_in_lf_alone_are_refused_with_that_reason(self):
        for tag, text in (("lf", "From: a@b\nNewsgroups: test.open\nSubject: s\nMessage-ID: <lf@x>\n\nbody\r\n.\r\n"),
                          ("lfonly", "From: a@b\nNewsgroups: test.open\nSubject: s\nMessage-ID: <lfonly@x>\r\n.\r\n")):
            _, final = self.upload("POST", text)
            self.assertEqual(final, "441 Posting failed; Header lines end in LF alone; they must end in CR LF",
                             tag)
            self.assertFalse(self.found(tag + "@x"), tag)
        # CR LF lines with a bare LF in the body are taken as they are.
        _, final = self.upload("POST", article("body-lf@x", "test.open", body="one\ntwo"))
        self.assertTrue(final.startswith("240 "), final)

    def test_known_id_is_refused_and_the_first_article_stays(self):
        _, final = self.upload("POST", article("dup@x", "test.open", body="the first"))
        self.assertTrue(final.startswith("240 "), final)
        _, final = self.upload("POST", article("DUP@x", "test.readonly,test.open", body="the second"))
        self.assertEqual(final, "441 Posting failed; Message-ID already exists")
        with self.raw() as c:
            self.assertTrue(c.command("BODY <dup@x>").startswith("222"))
            self.assertEqual(c.until_dot(), ["the first"])

    def test_twenty_concurrent_posts_of_one_id_give_one_240(self):
        text = article("once@x", "test.open")
        clients = [self.raw() for _ in range(20)]
        for c in clients:
            self.assertTrue(c.command("POST").startswith("340"))
        finals = [None] * len(clients)

        def finish(k):
            clients[k].send(text)
            finals[k] = clients[k].line()

        threads = [threading.Thread(target=finish, args=(k,)) for k in range(len(clients))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for c in clients:
            c.close()
        self.assertEqual(sum(f.startswith("240 ") for f in finals), 1, finals)
        self.assertEqual(sum(f == "441 Posting failed; Message-ID already exists" for f in finals), 19,
                         finals)
        news = self.root.under("/var/lib/brantovik/news")
        self.assertEqual(os.path.getsize(os.path.join(news, "index.dat")), 434)
        self.assertEqual(os.path.getsize(os.path.join(news, "test", "open", "group.dat")), 172)

    def test_message_ids_too_long_or_other_than_offered(self):
        longest = "i" * 125 + "@x"  # 127 characters: the most the records hold
        _, final = self.upload("POST", article(longest, "test.open"))
        self.assertTrue(final.startswith("240 "), final)
        self.assertTrue(self.found(longest))
        _, final = self.upload("POST", article("j" + longest, "test.open"))
        self.assertEqual(final, "441 Posting failed; Message-ID too long")
        _, final = self.upload("IHAVE <k%s>" % longest, article("k" + longest, "test.open"))
        self.assertEqual(final, "437 Transfer failed; Message-ID too long")
        _, final = self.upload("IHAVE <offered@x>", article("carried@x", "test.open"))
        self.assertEqual(final, "437 Transfer failed; Message-ID differs from the one offered")
        self.assertFalse(self.found("offered@x"))
        self.assertFalse(self.found("carried@x"))
        _, final = self.upload("IHAVE <offered@x>", article("offered@x", "test.open"))
        self.assertTrue(final.startswith("235 "), final)


class HeaderAsReadersSeeItTest(UploadCase):
    """The groups an article is filed in are the ones its header shows a reader."""
    groups = [group("test.one"), group("test.hidden"), group("test." + "g" * 100)]

    def header(self, message_id, fields):
        return ("From: Ann <ann@example.com>\r\n%sMessage-ID: <%s>\r\n\r\nbody\r\n.\r\n"
                % (fields, message_id))

    def listed(self, group_name):
        with self.raw() as c:
            self.assertTrue(c.command("GROUP " + group_name).startswith("211"))
            self.assertTrue(c.command("LISTGROUP").startswith("211"))
            return c.until_dot()

    def test_a_folded_line_belongs_to_the_field_before_it(self):
        _, final = self.upload("POST", self.header(
            "folded@x", "Newsgroups: test.one\r\nSubject: hi\r\n Newsgroups: test.hidden\r\n"))
        self.assertTrue(final.startswith("240 "), final)
        self.assertEqual(self.listed("test.one"), ["1"])
        self.assertEqual(self.listed("test.hidden"), [])
        with self.raw() as c:
            c.command("GROUP test.one")
            self.assertTrue(c.command("XHDR Subject 1").startswith("221"))
            self.assertEqual(c.until_dot(), ["1 hi Newsgroups: test.hidden"])

    def test_two_newsgroups_fields_or_a_cut_name_are_refused(self):
        long_list = ",".join(["test." + "g" * 100] * 10) + ",test.hidden"  # past 1023 bytes
        self.assertGreater(len(long_list), 1023)
        cases = [
            ("twice", "Newsgroups: test.one\r\nSubject: s\r\nnewsgroups: test.hidden\r\n",
             "More than one Newsgroups header field"),
            ("long", "Newsgroups: %s\r\nSubject: s\r\n" % long_list,
             "Newsgroups header field too long (over 1023 bytes)"),
        ]
        for tag, fields, reason in cases:
            _, final = self.upload("POST", self.header("post-%s@x" % tag, fields))
            self.assertEqual(final, "441 Posting failed; " + reason, tag)
            _, final = self.upload("IHAVE <ihave-%s@x>" % tag, self.header("ihave-%s@x" % tag, fields))
            self.assertEqual(final, "437 Transfer failed; " + reason, tag)
        for name in ("test.one", "test.hidden", "test." + "g" * 100):
            self.assertEqual(self.listed(name), [], name)
        # The longest list that fits is filed whole.
        fits = ",".join(["test." + "g" * 100] * 9) + ",test.one"
        self.assertLessEqual(len(fits), 1023)
        _, final = self.upload("POST", self.header("fits@x", "Newsgroups: %s\r\nSubject: s\r\n" % fits))
        self.assertTrue(final.startswith("240 "), final)
        self.assertEqual(self.listed("test.one"), ["1"])


class SubgroupsOnlyStoreTest(UploadCase):
    groups = [group("test.open")]
    client_flags = bvktest.CLIENT_CREATE_GROUPS | bvktest.CLIENT_SUBGROUPS_ONLY

    def test_a_new_hierarchy_is_refused_without_files_and_a_subgroup_is_made(self):
        _, final = self.upload("POST", article("new@x", "junk.x"))
        self.assertEqual(final, "441 Posting failed; Can not store article to newsgroup junk.x; "
                         "No such newsgroup")
        groups = self.root.under("/var/lib/brantovik/groups")
        self.assertEqual([f for f in os.listdir(groups) if f.startswith("junk")], [])
        self.assertFalse(os.path.exists(self.root.under("/var/lib/brantovik/news/junk")))
        _, final = self.upload("POST", article("sub@x", "test.open.sub"))
        self.assertTrue(final.startswith("240 "), final)
        self.assertTrue(self.found("sub@x"))


class AccessListStoreTest(UploadCase):
    groups = [group("comp.open"), group("alt.secret")]
    client_flags = bvktest.CLIENT_LOGIN

    def make_root(self):
        root = super().make_root()
        newsfixture.NewsDatabase(root).write_users(
            [newsfixture.user_record("reader", "secret", access_list="comp")])
        return root

    def login(self):
        c = self.raw()
        self.assertTrue(c.command("AUTHINFO USER reader").startswith("381"))
        self.assertTrue(c.command("AUTHINFO PASS secret").startswith("281"))
        return c

    def test_posts_and_transfers_go_only_into_admitted_groups(self):
        with self.login() as c:
            _, final = self.upload("POST", article("p1@x", "comp.open,alt.secret"), c)
            self.assertTrue(final.startswith("240 "), final)
            _, final = self.upload("POST", article("p2@x", "alt.secret"), c)
            self.assertEqual(
                final, "441 Posting failed; Can not store article to newsgroup alt.secret; Permission denied")
            # transit keeps its result, but the group it may not reach stays empty
            _, final = self.upload("IHAVE <t1@x>", article("t1@x", "alt.secret"), c)
            self.assertTrue(final.startswith("235 "), final)
            self.assertTrue(c.command("STAT <p1@x>").startswith("223"))
        news = self.root.under("/var/lib/brantovik/news")
        self.assertFalse(os.path.exists(os.path.join(news, "alt", "secret")))
        with open(os.path.join(news, "comp", "open", "00000001.in"), "rb") as f:
            self.assertIn(b"\r\nXref: ", f.read())
        self.assertEqual(os.path.getsize(os.path.join(news, "index.dat")), 434)


if __name__ == "__main__":
    unittest.main()
