"""Message-IDs as readers and peers send them: the id in the stored header, in HEAD's reply, in
XOVER and in the index (ARTICLE <id>) is one and the same, also after brebuild -i -c; an empty
id gets one made by the service, a malformed one is refused with the reason."""

import os
import subprocess

import bvktest

GROUP = "test.ids"
BREBUILD = os.path.join(bvktest.BIN, "brebuild")
MALFORMED = "Malformed Message-ID; it must be <left@right>, without blanks"

# The Message-ID line's value, and what becomes of it: "made" (an id of the service's), "kept",
# or the reason of the refusal.
POSTED = [
    ("<>", "made"),
    ("", "made"),
    ("<kept.1@fr>", "kept"),
    ("\r\n  <folded.1@fr>  ", "kept"),  # folded, blanks around: the same id everywhere
    ("no-angle@fr", MALFORMED),
    ("<sp ace@fr>", MALFORMED),
    ("<no-at>", MALFORMED),
]
# IHAVE's argument and the article's Message-ID value.
OFFERED = [
    ("<kept.2@fr>", "<kept.2@fr>", "kept"),
    ("<>", "<>", "Required header field 'Message-ID:' is missing"),
    ("no-angle@fr", "no-angle@fr", MALFORMED),
    ("<sp ace@fr>", "<sp ace@fr>", MALFORMED),
]


def article(value, subject):
    return ("From: Ann <ann@example.com>\r\nNewsgroups: %s\r\nSubject: %s\r\nMessage-ID: %s\r\n"
            "\r\nbody\r\n" % (GROUP, subject, value)).replace("Message-ID: \r\n", "Message-ID:\r\n")


class MessageIdsTest(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_CREATE_GROUPS)])
        return root

    def upload(self, command, text):
        with self.raw() as c:
            go = c.command(command)
            if not go.startswith("3"):
                return go
            c.send(text + ".\r\n")
            return c.line()

    def views(self, number):
        """The id as the stored header, HEAD by number, XOVER and ARTICLE by that id give it."""
        with self.raw() as c:
            self.assertTrue(c.command("GROUP " + GROUP).startswith("211"))
            reply = c.command("HEAD %d" % number)
            self.assertTrue(reply.startswith("221"), reply)
            head = c.until_dot()
            by_head = reply.split()[2]
            in_header = [line.split(":", 1)[1].strip() for line in head
                         if line.lower().startswith("message-id:")]
            self.assertTrue(c.command("XOVER %d" % number).startswith("224"))
            by_xover = c.until_dot()[0].split("\t")[4]
            reply = c.command("ARTICLE " + by_head)
            self.assertTrue(reply.startswith("220 %d " % number), (by_head, reply))
            c.until_dot()
        return by_head, in_header, by_xover

    def check_views(self, stored):
        for number, (value, fate) in stored.items():
            by_head, in_header, by_xover = self.views(number)
            self.assertEqual(in_header, [by_head], value)
            self.assertEqual(by_xover, by_head, value)
            if fate == "kept":
                self.assertEqual(by_head, value.strip())
            else:
                self.assertRegex(by_head, r"^<\d{16}@[^<>@\s]+>$", value)

    def test_ids_of_posts_and_offers_through_the_service_and_brebuild(self):
        stored = {}  # article number -> (value, fate)
        refused = []
        with self.nntp() as poster:
            for i, (value, fate) in enumerate(POSTED):
                lines = article(value, "post %d" % i).encode().split(b"\r\n")[:-1]
                try:
                    reply = poster.post(lines)
                except bvktest.nntplib.NNTPTemporaryError as e:
                    reply = str(e)
                if fate in ("made", "kept"):
                    self.assertTrue(reply.startswith("240"), (value, reply))
                    stored[len(stored) + 1] = (value, fate)
                else:
                    self.assertEqual(reply, "441 Posting failed; " + fate, value)
                    refused.append(value)
        for offer, value, fate in OFFERED:
            reply = self.upload("IHAVE " + offer, article(value, "offer " + offer))
            if fate == "kept":
                self.assertTrue(reply.startswith("235"), (offer, reply))
                stored[len(stored) + 1] = (value, fate)
            else:
                self.assertEqual(reply, "437 Transfer failed; " + fate, offer)
                refused.append(value)

        self.check_views(stored)
        with self.raw() as c:
            self.assertEqual(c.command("GROUP " + GROUP).split()[1], str(len(stored)))
            for value in refused:
                if value.startswith("<") and value != "<>":
                    self.assertTrue(c.command("STAT " + value).startswith("430"), value)

        # The index rebuilt from the article files finds every article by the same id.
        self.server.stop()
        done = subprocess.run([BREBUILD, "-i", "-c"], env=self.root.env(), capture_output=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.server = bvktest.Server(self.root).start()
        self.check_views(stored)
