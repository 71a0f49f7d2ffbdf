"""The administration channel through the real service on loopback, driven with raw sockets as
the tools drive it: the whole session, the refusals, and bad input that must write nothing."""

import datetime
import os
import socket
import struct
import time
import unittest

import bvktest
import newsfixture
from bvktest import _text

ADMIN = newsfixture.USER_ADMIN
RESTRICTED = newsfixture.USER_RESTRICTED
AUTH_REQUIRED = "480 Permission denied; Authentication required\r\n"
STORE_FAILED = "500 Store failed\r\n"
TERMINATOR = "\r\n.\r\n"
SETTINGS_ORDER = ["HostName", "AdminAddress", "MailServer", "GroupPath", "NewsPath", "TempPath",
                  "LogPath", "ConfigPath", "ODBCLogSource", "ODBCLogTable", "ODBCLogLogin",
                  "ODBCLogPass", "LogLevel", "LogViewer", "MaxLogTime", "Port", "LimitData",
                  "UpdateTimer", "ExpirationTime", "UseSpecialIP", "Flags"]


def ask(client, line, first_wait=5.0, pause=0.3, until=None):
    """Sends one request and returns what arrives, as the tools read it: the first data within
    first_wait, then pieces until a pause, or until the text ends as a reply ends (`until`, or
    by default a line end or one of the replies without one)."""
    client.send(line if line.endswith("\r\n") else line + "\r\n")
    data = client.buffer
    client.buffer = b""
    ends = (until.encode(),) if until else (b"\r\n", b"200 OK", b">", b"|||")
    client.sock.settimeout(first_wait)
    try:
        while True:
            if data.endswith(ends):
                break
            try:
                chunk = client.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
            client.sock.settimeout(pause)
    finally:
        client.sock.settimeout(10)
    return data.decode("utf-8", "replace")


def login(client, name="root", password="pw"):
    return ask(client, "PUTSTREAM LOGIN %s|%s" % (name, password), until="\r\n")


def records(path, size):
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + size] for i in range(0, len(data), size)]


def text_at(record, offset, width):
    return record[offset:offset + width].split(b"\0")[0].decode()


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class AdminCase(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        # 127.0.0.2 names the restricted administrator; every other local host names nobody.
        root.write_feeds([bvktest.client_entry("127.0.0.2", users="radm"), bvktest.client_entry("*")])
        db = newsfixture.NewsDatabase(root)
        db.write_users([newsfixture.user_record("root", "pw", "comp.*", ADMIN),
                        newsfixture.user_record("ann", "pw", "", 0),
                        newsfixture.user_record("radm", "pw", "", ADMIN | RESTRICTED)])
        os.makedirs(db.group_dir, exist_ok=True)
        return root

    def path(self, *parts):
        return os.path.join(self.root.config_dir, *parts)

    def admin(self, **kw):
        c = self.raw(**kw)
        self.assertEqual(login(c), "200 OK\r\n")
        return c

    def files(self):
        """The bytes of every file the channel may write."""
        out = {}
        for name in ("users.dat", "feeds.dat", "stamp.dat", "registry.reg"):
            out[name] = read_or_none(self.path(name))
        group_dir = self.root.under("/var/lib/brantovik/groups")
        for name in sorted(os.listdir(group_dir)):
            if not name.endswith(".lck"):  # the writers' lock files
                out[name] = read_or_none(os.path.join(group_dir, name))
        return out


class WholeSessionTest(AdminCase):
    def test_a_session_as_the_tools_drive_it(self):
        c = self.raw()
        self.assertTrue(c.greeting.startswith("200"))
        self.assertEqual(ask(c, "GETSTREAM NNTP"), AUTH_REQUIRED)
        self.assertEqual(login(c), "200 OK\r\n")

        # Settings: read, change, and the service takes them at once.
        line = ask(c, "GETSTREAM NNTP")
        self.assertTrue(line.endswith("|") and "\r\n" not in line, line)
        values = line.split("|")[:-1]
        self.assertEqual(len(values), 21)
        settings = dict(zip(SETTINGS_ORDER, values))
        self.assertEqual(settings["LogPath"], self.root.log_dir)
        self.assertEqual(settings["Port"], str(self.root.port))
        settings["HostName"] = "news.changed.example"
        settings["ExpirationTime"] = "9"
        self.assertEqual(ask(c, "PUTSTREAM NNTP " + "".join(settings[k] + "|" for k in SETTINGS_ORDER)), ">")
        with open(self.path("registry.reg")) as f:
            hive = f.read()
        self.assertIn('"HostName"="news.changed.example"', hive)
        self.assertIn('"ExpirationTime"=dword:00000009', hive)
        self.assertEqual(ask(c, "GETSTREAM NNTP").split("|")[0], "news.changed.example")

        # Users: stored as sent, read back through the channel and from the file.
        self.assertEqual(ask(c, "PUTSTREAM USER ADD|bob|Secret|Bob B.|bobacct|.|lan;staff|4|"), "200 OK")
        self.assertEqual(ask(c, "GETSTREAM USER bob"), "bob|Secret|Bob B.|bobacct|.|lan;staff|4|\r\n")
        self.assertEqual(ask(c, "GETSTREAM USER #3"), "bob|Secret|Bob B.|bobacct|.|lan;staff|4|\r\n")
        bob = records(self.path("users.dat"), 9590)[3]
        self.assertEqual([text_at(bob, o, w) for o, w in ((0, 128), (178, 128), (306, 128), (434, 128), (562, 1024))],
                         ["bob", "Bob B.", "bobacct", ".", "lan;staff"])
        self.assertEqual(struct.unpack_from("<I", bob, 9586)[0], 4)
        self.assertEqual(ask(c, "PUTSTREAM USER EDIT|root|pw|The admin||||8|"), "200 OK")
        root_rec = records(self.path("users.dat"), 9590)[0]
        self.assertEqual(text_at(root_rec, 178, 128), "The admin")
        self.assertEqual(text_at(root_rec, 1586, 8000), "comp.*")  # the access list stays
        self.assertEqual(ask(c, "PUTSTREAM USER DELETE|ann"), "200 OK")
        self.assertEqual(len(records(self.path("users.dat"), 9590)), 3)

        # Feeds and client entries.
        feed = "peer.example.com|119|upstream|me|pw|||||comp.*;!comp.bin|50|%d|" % (bvktest.FEED_PULL | 0x10)
        self.assertEqual(ask(c, "PUTSTREAM FEED ADD|" + feed), "200 OK")
        self.assertEqual(ask(c, "PUTSTREAM FEED ADD|10.*;192.168.*|0|lan|||||||lan|0|4|"), "200 OK")
        self.assertEqual(ask(c, "GETSTREAM FEED peer.example.com", until="\r\n"), feed + "\r\n")
        self.assertEqual(ask(c, "GETSTREAM FEED #3", until="\r\n"), "10.*;192.168.*|0|lan|||||||lan|0|4|\r\n")
        feeds = records(self.path("feeds.dat"), 9108)
        self.assertEqual(text_at(feeds[2], 0, 128), "peer.example.com")
        self.assertEqual(struct.unpack_from("<i", feeds[2], 128)[0], 119)
        self.assertEqual(text_at(feeds[2], 1100, 8000), "comp.*;!comp.bin")
        self.assertEqual(struct.unpack_from("<iI", feeds[2], 9100), (50, 0x11))
        self.assertEqual(text_at(feeds[3], 0, 128), "10.*;192.168.*")

        # Groups: store, list, and a reader sees the group at once.
        group = "comp.test|A test group|0|0|0|0|0|0|0|0|0|0|0|100|7|list@example.com|7|Subject:='*spam*'~D<Delete>|"
        self.assertEqual(ask(c, "PUTSTREAM GROUP ADD|" + group), "200 OK")
        self.assertEqual(ask(c, "GETSTREAM GROUP comp|0", until="|||"), "test|" + group + "\r\n|||")
        self.assertEqual(ask(c, "GETSTREAM GROUP *", until="|||").split("|")[:2], ["comp", "comp"])
        cat = records(self.root.under("/var/lib/brantovik/groups/comp.cat"), 944)
        self.assertEqual(len(cat), 1)
        self.assertEqual(text_at(cat[0], 0, 128), "comp.test")
        self.assertEqual(text_at(cat[0], 128, 128), "A test group")
        self.assertEqual(struct.unpack_from("<ii", cat[0], 292), (100, 7))
        self.assertEqual(text_at(cat[0], 300, 128), "list@example.com")
        self.assertEqual(text_at(cat[0], 428, 512), "Subject:='*spam*'~D<Delete>")
        self.assertEqual(struct.unpack_from("<I", cat[0], 940)[0], 7)
        with self.raw() as reader:
            self.assertEqual(reader.command("POST")[:3], "340")
            reader.send("From: a@example.com\r\nNewsgroups: comp.test\r\nSubject: hi\r\n"
                        "Message-ID: <adm1@example.com>\r\n\r\nbody\r\n.\r\n")
            self.assertEqual(reader.line()[:3], "240")
            self.assertEqual(reader.command("ARTICLE <adm1@example.com>")[:3], "220")
            head = reader.until_dot()
        # The reloaded host name is in the stored article.
        self.assertIn("Xref: news.changed.example comp.test:1", head)
        self.assertEqual(ask(c, "PUTSTREAM GROUP ADD|comp.test.sub|Below|0|0|0|0|0|0|0|0|0|0|0|0|0||1||"), "200 OK")
        self.assertEqual(ask(c, "PUTSTREAM GROUP EDITSUB|comp.test|Edited|0|0|0|0|0|0|0|0|0|0|0|250|3||7||"),
                         "200 OK")
        cat = records(self.root.under("/var/lib/brantovik/groups/comp.cat"), 944)
        self.assertEqual(text_at(cat[0], 128, 128), "Edited")
        self.assertEqual(struct.unpack_from("<iii", cat[0], 256), (1, 1, 1))  # the service's counters stay
        self.assertEqual(struct.unpack_from("<ii", cat[1], 292), (250, 3))  # copied into the subgroup
        self.assertEqual(ask(c, "PUTSTREAM GROUP DELETESUB|comp.test"), "200 OK")
        self.assertEqual(os.path.getsize(self.root.under("/var/lib/brantovik/groups/comp.cat")), 0)

        # Stamps.
        self.assertEqual(ask(c, "GETSTREAM STAMP peer.example.com|2|1", until="\r\n"), "OK 0 0\r\n")
        self.assertEqual(ask(c, "PUTSTREAM STAMP peer.example.com|9522|12345|2|1"), "200 OK")
        self.assertEqual(ask(c, "GETSTREAM STAMP peer.example.com|2|1", until="\r\n"), "OK 9522 12345\r\n")
        stamp = records(self.path("stamp.dat"), 144)[0]
        self.assertEqual(text_at(stamp, 0, 128), "peer.example.com")

        # Logs: list, fetch from an offset, delete.
        old = os.path.join(self.root.log_dir, "n200101.txt")
        with open(old, "wb") as f:
            f.write(b"old line one\r\nold line two\r\n")
        logs = ask(c, "GETSTREAM LOGS", until="\r\n")
        self.assertTrue(logs.startswith("n200101.txt|"), logs)
        today = datetime.date.today().strftime("n%y%m%d.txt")
        self.assertIn(today + "|", logs)
        self.assertEqual(ask(c, "GETSTREAM FILE %s|0" % old, until=TERMINATOR),
                         "old line one\r\nold line two\r\n" + TERMINATOR)
        self.assertEqual(ask(c, "GETSTREAM FILE %s|14" % old, until=TERMINATOR), "old line two\r\n" + TERMINATOR)
        self.assertEqual(ask(c, "GETSTREAM FILE %s|99" % old, until=TERMINATOR), TERMINATOR)
        self.assertEqual(ask(c, "GETSTREAM DELFILE " + old), "OK\r\n>")
        self.assertFalse(os.path.exists(old))

        # The host: directories, drives, groups, system line, state.
        listing = ask(c, "GETSTREAM DIREC %s/*.*|16" % self.root.under("/var/lib/brantovik"), until=TERMINATOR)
        names = [line.split("|")[0] for line in listing.split("\r\n") if "|" in line]
        self.assertEqual(names, ["groups", "news", "temp"])
        deadline = time.monotonic() + 5
        while self.root.leftover_temp_files() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.root.leftover_temp_files(), [])  # the listing file went after the transfer
        self.assertEqual(ask(c, "GETSTREAM DRIVES"), "/3|\r\n")
        self.assertTrue(ask(c, "GETSTREAM NTUSERS").endswith("|"))
        self.assertTrue(ask(c, "GETSTREAM RASENTRY").endswith("|\r\n"))
        system = ask(c, "GETSTREAM SYSTEM").split("|")
        self.assertEqual(len(system), 3)
        self.assertEqual(ask(c, "GETSTREAM STATE"), "  BrantovikNntp:  Running\r\n")
        self.assertEqual(ask(c, "GETSTREAM NOSUCHWORD"), "500 Unknown command\r\n")
        self.assertEqual(ask(c, "PUTSTREAM SAVE"), ">")
        self.assertEqual(ask(c, "PUTSTREAM SYSTEM"), ">")

        self.assertEqual(ask(c, "PUTSTREAM QUIT"), "205 127.0.0.1 closing connection\r\n")
        self.assertTrue(c.closed())
        c.close()
        # Nothing of the channel is in the traffic log, whole once the service stopped.
        self.assertEqual(self.server.stop(), 0)
        log = self.root.log_text()
        self.assertNotIn("STREAM", log)
        self.assertNotIn("Secret", log)

    def test_stop_ends_the_service(self):
        with self.admin() as c:
            self.assertEqual(ask(c, "PUTSTREAM START"), ">")
            self.assertEqual(ask(c, "PUTSTREAM STOP"), ">")
        self.assertEqual(self.server.wait(20), 0)


class RefusalTest(AdminCase):
    def test_nothing_is_reached_without_an_administrator_login(self):
        before = self.files()
        requests = ["GETSTREAM NNTP", "GETSTREAM USER #0", "GETSTREAM LOGS", "GETSTREAM NOSUCHWORD",
                    "GETSTREAM FILE %s/n200101.txt" % self.root.log_dir, "PUTSTREAM USER DELETE|root",
                    "PUTSTREAM NNTP x|", "PUTSTREAM STOP", "PUTSTREAM GROUP ADD|comp.x|d|"]
        cases = [("no login", None), ("wrong password", ("root", "nope")), ("reader", ("ann", "pw")),
                 ("restricted administrator, other host", ("radm", "pw"))]
        for label, credentials in cases:
            with self.subTest(label), self.raw() as c:
                if credentials:
                    self.assertEqual(login(c, *credentials), "502 Authentication failed\r\n")
                for request in requests:
                    self.assertEqual(ask(c, request), AUTH_REQUIRED, request)
                self.assertEqual(ask(c, "PUTSTREAM QUIT"), "205 127.0.0.1 closing connection\r\n")
                self.assertTrue(c.closed())
        self.assertEqual(self.files(), before)
        # From the host whose client entry names it, the restricted administrator gets in.
        with self.raw(source="127.0.0.2") as c:
            self.assertEqual(login(c, "radm", "pw"), "200 OK\r\n")
            self.assertEqual(ask(c, "GETSTREAM DRIVES"), "/3|\r\n")

    def test_file_commands_stay_in_the_log_directory(self):
        secret_dir = self.root.under("/secret")
        os.makedirs(secret_dir)
        secret = os.path.join(secret_dir, "n200102.txt")
        with open(secret, "w") as f:
            f.write("secret")
        link = os.path.join(self.root.log_dir, "n200103.txt")
        os.symlink(secret, link)
        paths = [self.root.log_dir + "/../secret/n200102.txt", secret, link, "/etc/passwd",
                 self.path("users.dat")]
        with self.admin() as c:
            for path in paths:
                self.assertEqual(ask(c, "GETSTREAM FILE %s|0" % path, until=TERMINATOR), TERMINATOR, path)
                self.assertEqual(ask(c, "GETSTREAM DELFILE " + path), "ERR\r\n>", path)
            self.assertNotIn("n200103", ask(c, "GETSTREAM LOGS", until="\r\n"))
        self.assertTrue(os.path.exists(secret))
        self.assertTrue(os.path.islink(link))
        self.assertTrue(os.path.exists(self.path("users.dat")))

    def test_a_bar_inside_a_field_is_refused(self):
        before = self.files()
        with self.admin() as c:
            for request in ["PUTSTREAM USER EDIT|root|pw|The|admin||||8|",
                            "PUTSTREAM FEED ADD|peer|119|up|stream|||||||comp.*|0|1|",
                            "PUTSTREAM GROUP ADD|comp.x|a|b|0|0|0|0|0|0|0|0|0|0|0|0|0||1||"]:
                self.assertEqual(ask(c, request, until="\r\n"), STORE_FAILED, request)
        self.assertEqual(self.files(), before)


class DeleteFormsTest(AdminCase):
    def test_the_whole_record_deletes_its_feed_and_empty_fields_past_the_last_are_dropped(self):
        pull = "peer.example.com|119|up|||||||comp.*|0|%d|" % bvktest.FEED_PULL
        push = "peer.example.com|119|down|||||||comp.*|0|%d|" % bvktest.FEED_PUSH
        with self.admin() as c:
            for line in ("PUTSTREAM FEED ADD|" + pull, "PUTSTREAM FEED ADD|" + push + "|",
                         "PUTSTREAM USER EDIT|ann|new|d|a|d|m|0|||"):
                self.assertEqual(ask(c, line), "200 OK", line)
            self.assertEqual(ask(c, "GETSTREAM FEED #3", until="\r\n"), push + "\r\n")
            self.assertEqual(ask(c, "GETSTREAM USER ann", until="\r\n"), "ann|new|d|a|d|m|0|\r\n")
            # The tools hold the record they delete: the whole line names the push feed alone.
            self.assertEqual(ask(c, "PUTSTREAM FEED DELETE|" + push), "200 OK")
            self.assertEqual(ask(c, "GETSTREAM FEED #2", until="\r\n"), pull + "\r\n")
            self.assertEqual(ask(c, "GETSTREAM FEED #3", until="\r\n"), "|0|||||||||0|0|\r\n")
            self.assertEqual(ask(c, "PUTSTREAM USER DELETE|ann|"), "200 OK")
            self.assertEqual(ask(c, "GETSTREAM USER ann", until="\r\n"), "||||||0|\r\n")


class BadInputTest(AdminCase):
    def test_bad_requests_write_nothing(self):
        before = self.files()
        line_10k = "PUTSTREAM USER ADD|" + "x" * 10000 + "|pw|||||0|"
        refused = [
            "PUTSTREAM USER EDIT|root|pw",                                  # truncated
            "PUTSTREAM USER EDIT|root|pw|d|a|d|m|8|extra|",                 # an extra field
            "PUTSTREAM USER EDIT|root|pw|d|a|d|m|99999999999|",             # out of range
            "PUTSTREAM USER",
            line_10k,                                                       # a name no field holds
            "PUTSTREAM FEED ADD|peer|99999999999|d|||||||comp.*|0|1|",
            "PUTSTREAM FEED ADD|peer|119|d|||||||comp.*|0",
            "PUTSTREAM FEED RENAME|peer|119|d|||||||comp.*|0|1|",
            "PUTSTREAM GROUP ADD|../etc|d|0|0|0|0|0|0|0|0|0|0|0|0|0||1||",  # not a group name
            "PUTSTREAM GROUP ADD|comp..x|d|0|0|0|0|0|0|0|0|0|0|0|0|0||1||",
            "PUTSTREAM GROUP ADD|comp.x|d|0|0|0|0|0|-1|0|0|0|0|0|0|0||1||",  # a DOS date below 0
            "PUTSTREAM GROUP ADD|comp.x|d|0|0",
            "PUTSTREAM GROUP RENAME|comp.x|d|0|0|0|0|0|0|0|0|0|0|0|0|0||1||",
            "PUTSTREAM STAMP peer|70000|0|2|1",
            "PUTSTREAM STAMP peer|1|1",
            "PUTSTREAM NNTP host|",                                         # truncated settings
            "PUTSTREAM NNTP " + "|" * 15 + "99999999999|" + "|" * 5,
        ]
        with self.admin() as c:
            for request in refused:
                self.assertEqual(ask(c, request, until="\r\n"), STORE_FAILED, request[:80])
            # Reads of what is not there answer empty records, never an error or a stale reply.
            self.assertEqual(ask(c, "GETSTREAM USER #-1", until="\r\n"), "||||||0|\r\n")
            self.assertEqual(ask(c, "GETSTREAM USER #99", until="\r\n"), "||||||0|\r\n")
            self.assertEqual(ask(c, "GETSTREAM FEED #99999999999999999999", until="\r\n"),
                             "|0|||||||||0|0|\r\n")
            self.assertEqual(ask(c, "GETSTREAM GROUP comp|999", until="|||"), "|||")
            self.assertEqual(ask(c, "GETSTREAM GROUP ../etc", until="|||"), "|||")
            self.assertEqual(ask(c, "GETSTREAM STAMP peer|2|99999999999", until="\r\n"), "OK 0 0\r\n")
            self.assertEqual(ask(c, "GETSTREAM FILE %s/n200101.txt|-5" % self.root.log_dir, until=TERMINATOR),
                             TERMINATOR)  # no such log
            # A line past the engine's limit is refused and the session goes on.
            self.assertEqual(ask(c, "PUTSTREAM USER ADD|" + "y" * 70000, until="\r\n"), "501 Syntax error\r\n")
            self.assertEqual(ask(c, "GETSTREAM DRIVES"), "/3|\r\n")
        self.assertEqual(self.files(), before)

    def test_a_negative_offset_reads_from_the_start(self):
        log = os.path.join(self.root.log_dir, "n200101.txt")
        with open(log, "wb") as f:
            f.write(b"whole\r\n")
        with self.admin() as c:
            self.assertEqual(ask(c, "GETSTREAM FILE %s|-5" % log, until=TERMINATOR), "whole\r\n" + TERMINATOR)
            self.assertEqual(ask(c, "GETSTREAM FILE %s|99999999999999999999" % log, until=TERMINATOR), TERMINATOR)


if __name__ == "__main__":
    unittest.main()
