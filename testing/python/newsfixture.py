"""A small article database written in the service's file formats, for loopback tests.

NewsDatabase(root) collects groups and articles and writes them under the root's InstallPath:
the catalogs ("<hierarchy>.cat" in groups/), each group's group.dat and "%08x.in" article
files (news/a/b/c/), and news/index.dat sorted in the one name order. standard() builds the
fixture the reader tests share:

    comp                    1 article (so that comp.* can be seen to leave it out)
    comp.lang               a hierarchy node (newsgroup flag clear)
    comp.lang.c             numbers 1, 2, 4, 7 (gaps), a TAB in a Subject, folded References
    comp.lang.c.moderated   number 1, cross-posted with comp.lang.c 7; no posting
    alt.test                numbers 1, 2 (2: header only, no Subject)
    alt.secret              restricted (kept out of the plain lists), number 1
    misc.empty              no articles at all
"""

import datetime
import os
import struct

import bvktest
from bvktest import _text

NEWSGROUP, POSTING, RESTRICTED = 0x1, 0x2, 0x20
USER_GROUP, USER_NT, USER_RESTRICTED, USER_ADMIN = 0x1, 0x2, 0x4, 0x8


def dos_date(d):
    return ((d.year - 1980) << 9) | (d.month << 5) | d.day


def dos_time(d):
    return (d.hour << 11) | (d.minute << 5) | (d.second // 2)


def group_record(name, description="", flags=NEWSGROUP | POSTING, last=0, low=0, high=0,
                 count=0, created=datetime.datetime(2020, 1, 1)):
    rec = (_text(name, 128) + _text(description, 128)
           + struct.pack("<iiiii", last, low, high, count, 0)
           + struct.pack("<HHHH", 0, 0, dos_date(created), dos_time(created))
           + struct.pack("<iiii", 0, 0, 0, 0) + _text("", 128) + _text("", 512)
           + struct.pack("<I", flags))
    assert len(rec) == 944
    return rec


def article_record(number, message_id, body=1, when=datetime.datetime(2020, 1, 1)):
    rec = (struct.pack("<i", number) + _text(message_id, 128) + _text("%08x.in" % number, 32)
           + struct.pack("<iHH", body, dos_date(when), dos_time(when)))
    assert len(rec) == 172
    return rec


def index_record(message_id, group, file_name, feed=""):
    rec = _text(message_id, 128) + _text(group, 128) + _text(feed, 128) + _text(file_name, 50)
    assert len(rec) == 434
    return rec


def user_record(name, password, access_list="", flags=0):
    """A users.dat record; a clear password is still read by the service."""
    rec = (_text(name, 128) + _text(password, 50) + _text("", 128) + _text("", 128)
           + _text("", 128) + _text("", 1024) + _text(access_list, 8000) + struct.pack("<I", flags))
    assert len(rec) == 9590
    return rec


def article_text(headers, body):
    """The stored form: header lines and body lines joined by CR LF, no line end at the end."""
    head = b"\r\n".join(h.encode() if isinstance(h, str) else h for h in headers)
    lines = b"\r\n".join(b.encode() if isinstance(b, str) else b for b in body)
    return head + b"\r\n\r\n" + lines


class Group:
    def __init__(self, name, description, flags, created):
        self.name, self.description, self.flags, self.created = name, description, flags, created
        self.articles = []  # (number, message_id, body_present, when)


class NewsDatabase:
    def __init__(self, root):
        self.root = root
        self.groups = {}
        self.files = {}  # (group, number) -> bytes
        self.index = []  # (message_id, group, file_name, feed)

    @property
    def news_dir(self):
        return self.root.under("/var/lib/brantovik/news")

    @property
    def group_dir(self):
        return self.root.under("/var/lib/brantovik/groups")

    def directory(self, group):
        return os.path.join(self.news_dir, *group.lower().split("."))

    def article_path(self, group, number):
        return os.path.join(self.directory(group), "%08x.in" % number)

    def add_group(self, name, description="", flags=NEWSGROUP | POSTING,
                  created=datetime.datetime(2020, 1, 1)):
        self.groups[name] = Group(name, description, flags, created)

    def add_article(self, placements, message_id, headers=(), body=("body",), body_present=1,
                    when=datetime.datetime(2020, 6, 1, 12, 0, 0), text=None, drop=(), feed=""):
        """placements: [(group, number), ...] in index order; the first group is the origin.
        feed: the pull feed that brought it (its index records name it)."""
        xref = "Xref: fixture " + " ".join("%s:%d" % p for p in placements)
        head = ["From: Ann <ann@example.com>",
                "Newsgroups: " + ",".join(g for g, _ in placements),
                "Subject: subject of " + message_id,
                "Date: Mon, 01 Jun 2020 12:00:00 GMT",
                "Message-ID: <%s>" % message_id, "Path: fixture!not-for-mail", xref]
        names = [x.split(":")[0] for x in headers] + list(drop)
        head = [h for h in head if h.split(":")[0] not in names]
        data = text if text is not None else article_text(list(headers) + head, body)
        for group, number in placements:
            self.groups[group].articles.append((number, message_id, body_present, when))
            self.files[(group, number)] = data
            self.index.append((message_id, group, "%08x.in" % number, feed))
        return data

    def write(self):
        catalogs = {}
        for g in self.groups.values():
            numbers = [a[0] for a in g.articles]
            rec = group_record(g.name, g.description, g.flags, last=max(numbers, default=0),
                               low=min(numbers, default=0), high=max(numbers, default=0),
                               count=len(numbers), created=g.created)
            catalogs.setdefault(g.name.split(".")[0].lower(), []).append((g.name.upper(), rec))
            if g.articles:
                os.makedirs(self.directory(g.name), exist_ok=True)
                with open(os.path.join(self.directory(g.name), "group.dat"), "wb") as f:
                    f.write(b"".join(article_record(n, i, b, w) for n, i, b, w in g.articles))
        os.makedirs(self.group_dir, exist_ok=True)
        for hierarchy, records in catalogs.items():
            with open(os.path.join(self.group_dir, hierarchy + ".cat"), "wb") as f:
                f.write(b"".join(r for _, r in sorted(records, key=lambda x: x[0].encode())))
        for (group, number), data in self.files.items():
            with open(self.article_path(group, number), "wb") as f:
                f.write(data)
        entries = sorted(self.index, key=lambda e: e[0].encode().upper())  # stable: index order
        with open(os.path.join(self.news_dir, "index.dat"), "wb") as f:
            f.write(b"".join(index_record(*e) for e in entries))

    def write_users(self, records):
        with open(os.path.join(self.root.config_dir, "users.dat"), "wb") as f:
            f.write(b"".join(records))


CREATED_OLD = datetime.datetime(1998, 9, 10, 12, 0, 0)
CREATED_NEW = datetime.datetime(1998, 9, 10, 12, 0, 2)


def standard(root):
    """The shared fixture (see the module text); returns the written NewsDatabase."""
    db = NewsDatabase(root)
    db.add_group("comp", "Computers")
    db.add_group("comp.lang", "", flags=0)
    db.add_group("comp.lang.c", "The C language", created=CREATED_OLD)
    db.add_group("comp.lang.c.moderated", "Moderated C", flags=NEWSGROUP, created=CREATED_NEW)
    db.add_group("alt.test", "Testing")
    db.add_group("alt.secret", "Hidden", flags=NEWSGROUP | POSTING | RESTRICTED)
    db.add_group("misc.empty", "Nothing here")
    early = datetime.datetime(2020, 6, 1, 8, 0, 0)
    late = datetime.datetime(2020, 6, 2, 8, 0, 0)
    db.add_article([("comp", 1)], "comp1@example.com", when=early)
    db.add_article([("comp.lang.c", 1)], "c1@example.com", when=early,
                   body=["first", "..dotted", "", "last"])
    db.add_article([("comp.lang.c", 2)], "c2@example.com", when=early,
                   headers=["Subject: tab\there", "References: <a@example.com>\r\n\t<b@example.com>"])
    db.add_article([("comp.lang.c", 4)], "c4@example.com", when=late,
                   headers=["Date-Received: not the date"])
    db.add_article([("comp.lang.c", 7), ("comp.lang.c.moderated", 1)], "cross@example.com",
                   when=late)
    db.add_article([("alt.test", 1)], "alt1@example.com", when=early)
    db.add_article([("alt.test", 2)], "alt2@example.com", when=late, body_present=0,
                   drop=["Subject"])
    db.add_article([("alt.secret", 1)], "secret@example.com", when=early)
    db.write()
    return db


class _Reader:
    """What both reader cases share: the root with the standard fixture, the check that the
    reader commands are registered, and sessions."""

    client_flags = 0
    settings_flags = 0  # beside SETTINGS_SPECIAL_IP
    settings = {}  # further values of the settings key
    users = ()

    @staticmethod
    def reader_root(owner):
        """A root holding the standard fixture; owner (the test or its class) gets the db."""
        root = bvktest.ServiceRoot(flags=bvktest.SETTINGS_SPECIAL_IP | owner.settings_flags,
                                   **getattr(owner, "settings", {}))
        root.write_feeds([bvktest.client_entry("*", owner.client_flags)])
        owner.db = standard(root)
        if owner.users:
            owner.db.write_users(list(owner.users))
        return root

    @staticmethod
    def unregistered(port):
        """Why the reader commands are not there, or None when they are. A service whose
        commands are not registered answers everything with 500: a broken registration must fail
        every reader test, not let them pass as skipped."""
        with bvktest.RawClient(port) as c:
            reply = c.command("HELP")
        if reply.startswith("500"):
            return ("HELP answered %r: the reader commands are not registered in %s"
                    % (reply, bvktest.SERVICE))
        return None

    def session(self, *commands):
        """A raw connection after the given commands (their replies checked to be no errors)."""
        c = self.raw()
        for command in commands:
            reply = c.command(command)
            assert reply[:1] in "123", (command, reply)
        return c


class ReaderTestCase(_Reader, bvktest.ServiceTestCase):
    """A service per test on a root holding the standard fixture; fails when the reader commands
    are not registered in the service."""

    def make_root(self):
        return self.reader_root(self)

    def setUp(self):
        super().setUp()
        problem = self.unregistered(self.root.port)
        if problem:
            self.addCleanup(self.tearDown)  # a failing setUp is not followed by tearDown
            self.fail(problem)


class SharedReaderTestCase(_Reader, bvktest.SharedServiceTestCase):
    """As ReaderTestCase, with one service for all tests of the class: only for tests that read."""

    @classmethod
    def make_root(cls):
        return cls.reader_root(cls)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        problem = cls.unregistered(cls.root.port)
        if problem:
            cls.tearDownClass()  # a failing setUpClass is not followed by tearDownClass
            raise AssertionError(problem)
