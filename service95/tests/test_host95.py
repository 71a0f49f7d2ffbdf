"""bvnntp95, the single-threaded host, on loopback with nntplib and raw sockets: reading, POST,
five connections and a sixth refused, a slow reader beside a fast one, partial lines, the four
rights of a client entry, start-up and stop."""

import os
import socket
import subprocess
import threading
import time
import unittest
import warnings

import bvktest
import newsfixture
from bvktest import RawClient, Server95, ServiceRoot, client_entry

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib  # noqa: E402

GREETING = "BRANTOVIK NNTP-Server (v1.00.04) for Windows 95 ready at "
PID_FILE = "/run/brantovik/BrantovikNntp3.pid"


def article(message_id, group="alt.test", subject="host95 test", body=(b"body line",), extra=()):
    head = [b"From: Ann <ann@example.com>", b"Newsgroups: " + group.encode(),
            b"Subject: " + subject.encode(), b"Message-ID: <" + message_id.encode() + b">"]
    return b"\r\n".join(head + list(extra) + [b""] + list(body)) + b"\r\n.\r\n"


class Host95TestCase(bvktest._Clients, unittest.TestCase):
    """bvnntp95 per test on the standard reader fixture."""

    client_flags = bvktest.CLIENT_CREATE_GROUPS

    def make_root(self):
        root = ServiceRoot()
        root.write_feeds([client_entry("*", self.client_flags)])
        self.db = newsfixture.standard(root)
        return root

    def setUp(self):
        self.root = self.make_root()
        self.server = Server95(self.root).start()

    def tearDown(self):
        try:
            code = self.server.stop()
            self.assertEqual(code, 0, self.server.read_output()[-4000:])
        finally:
            self.root.remove()

    def temp_files(self):
        return self.root.leftover_temp_files()


class Reading(Host95TestCase):
    def test_greeting_names_windows_95(self):
        with self.raw() as c:
            self.assertTrue(c.greeting.startswith("200 " + GREETING), c.greeting)
            self.assertTrue(c.greeting.endswith(" (posting allowed)"), c.greeting)

    def test_reader_session_with_nntplib(self):
        with self.nntp() as s:
            _, count, first, last, name = s.group("comp.lang.c")
            self.assertEqual((count, first, last, name), (4, 1, 7, "comp.lang.c"))
            _, info = s.article(1)
            self.assertEqual(info.lines[-4:], [b"first", b".dotted", b"", b"last"])
            _, head = s.head("<c2@example.com>")
            self.assertIn(b"Subject: tab\there", head.lines)
            _, body = s.body(4)
            self.assertEqual(body.lines, [b"body"])
            _, overviews = s.over((1, 7))
            self.assertEqual([n for n, _ in overviews], [1, 2, 4, 7])
            _, groups = s.list()
            self.assertIn("alt.test", [g.group for g in groups])
            self.assertEqual(s.description("alt.test"), "Testing")
            self.assertEqual(s.descriptions("comp.lang.*")[1],
                             {"comp.lang.c": "The C language", "comp.lang.c.moderated": "Moderated C"})
            self.assertTrue(s.quit().startswith("205"))

    def test_head_of_a_long_header_stops_at_the_empty_line(self):
        self.db.add_article([("misc.empty", 1)], "long@example.com",
                            headers=["X-Long: " + "x" * 5000], body=["the body"])
        self.db.write()
        with self.raw() as c:
            self.assertTrue(c.command("GROUP misc.empty").startswith("211"))
            self.assertTrue(c.command("HEAD 1").startswith("221"))
            lines = c.until_dot()
            self.assertIn("X-Long: " + "x" * 5000, lines)
            self.assertNotIn("the body", lines)
            self.assertNotIn("", lines)
            self.assertTrue(c.command("DATE").startswith("111"))


class Posting(Host95TestCase):
    def test_post_then_read_back_with_nntplib(self):
        with self.nntp() as s:
            s.post(article("p1@example.com")[:-5] + b"\r\n")
        with self.nntp() as s:
            _, info = s.article("<p1@example.com>")
            self.assertIn(b"body line", info.lines)

    def test_reply_counts_the_bytes_and_two_posts_leave_no_upload_file(self):
        first = article("big@example.com", body=[b"y" * 70] * 40)
        second = article("two@example.com")
        with self.raw() as c:
            for text in (first, second):
                self.assertTrue(c.command("POST").startswith("340"))
                c.send(text)
                reply = c.line()
                self.assertTrue(reply.startswith("240 %d bytes received in " % len(text)), reply)
            # Answered after the upload of the reply before it has been put away.
            self.assertTrue(c.command("DATE").startswith("111"))
            self.assertEqual(self.temp_files(), [])
        with self.raw() as c:
            self.assertTrue(c.command("STAT <big@example.com>").startswith("223"))
            self.assertTrue(c.command("STAT <two@example.com>").startswith("223"))

    def test_refused_post_is_441(self):
        with self.raw() as c:
            self.assertTrue(c.command("POST").startswith("340"))
            c.send(b"From: a@b\r\nSubject: no groups\r\n\r\nx\r\n.\r\n")
            self.assertTrue(c.line().startswith("441 Posting failed; "))
            self.assertTrue(c.command("DATE").startswith("111"))


class FourRights(Host95TestCase):
    """Only posting, login, server mode and group creation come from the client entry: the
    header check stays on although the entry switches it off."""

    client_flags = bvktest.CLIENT_NO_HEADER_CHECK | bvktest.CLIENT_CREATE_GROUPS

    def test_header_check_stays_on(self):
        with self.raw() as c:
            self.assertTrue(c.command("POST").startswith("340"))
            c.send(b"From: a@b\r\nNewsgroups: alt.test\r\n\r\nno subject\r\n.\r\n")
            self.assertTrue(c.line().startswith("441 "))


class NoPosting(Host95TestCase):
    client_flags = bvktest.CLIENT_NO_POSTING

    def test_greeting_and_post_refused(self):
        with self.raw() as c:
            self.assertTrue(c.greeting.startswith("201 " + GREETING), c.greeting)
            self.assertTrue(c.greeting.endswith(" (no posting)"), c.greeting)
            self.assertTrue(c.command("POST").startswith("440"))


class Slots(Host95TestCase):
    def test_five_at_once_and_a_sixth_refused(self):
        sessions = [self.nntp() for _ in range(5)]
        try:
            with self.raw() as sixth:
                self.assertEqual(sixth.greeting, "502 Permission denied")
                self.assertEqual(sixth.line(), "")
            for s in sessions:
                self.assertEqual(s.group("alt.test")[1], 2)
            sessions.pop().quit()
            deadline = time.monotonic() + 5
            while True:
                with self.raw() as c:
                    if c.greeting.startswith("200"):
                        self.assertTrue(c.command("DATE").startswith("111"))
                        break
                self.assertLess(time.monotonic(), deadline, "the freed slot was not taken again")
                time.sleep(0.05)
        finally:
            for s in sessions:
                s.quit()

    def test_partial_lines_of_two_clients_reach_their_own_sessions(self):
        with self.raw() as a, self.raw() as b:
            a.send("GROUP comp.")
            b.send("GROUP alt.")
            time.sleep(0.2)
            b.send("test\r\n")
            a.send("lang.c\r\n")
            self.assertTrue(a.line().startswith("211 4 1 7 comp.lang.c"))
            self.assertTrue(b.line().startswith("211 2 1 2 alt.test"))

    def test_pipelined_commands_are_answered_in_order(self):
        with self.raw() as c:
            c.send("GROUP alt.test\r\nSTAT 1\r\nSTAT 2\r\nDATE\r\n")
            replies = [c.line() for _ in range(4)]
            self.assertEqual([r[:3] for r in replies], ["211", "223", "223", "111"])


class SlowReader(Host95TestCase):
    """A reader that does not read fills only its own queue; the others are served, and it gets
    the whole article once it reads."""

    def make_root(self):
        root = super().make_root()
        self.big_body = ["%06d " % i + "z" * 70 for i in range(60000)]  # about 4.6 MB
        self.text = self.db.add_article([("misc.empty", 1)], "huge@example.com", body=self.big_body)
        self.db.write()
        return root

    def test_fast_client_is_answered_while_the_slow_one_does_not_read(self):
        slow = socket.socket()
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.settimeout(20)
        slow.connect(("127.0.0.1", self.root.port))
        slow.sendall(b"GROUP misc.empty\r\nARTICLE 1\r\n")
        time.sleep(0.5)  # the host fills the slow socket and waits for it
        with self.raw(timeout=5) as fast:
            for _ in range(20):
                self.assertTrue(fast.command("GROUP comp.lang.c").startswith("211"))
                self.assertTrue(fast.command("XOVER 1-7").startswith("224"))
                self.assertEqual(len(fast.until_dot()), 4)
        data = b""
        end = b"\r\n.\r\n"
        while not data.endswith(end):
            chunk = slow.recv(65536)
            self.assertTrue(chunk, "closed before the article ended")
            data += chunk
        slow.close()
        greeting, group, reply, text = data.split(b"\r\n", 3)
        self.assertTrue(greeting.startswith(b"200"))
        self.assertTrue(group.startswith(b"211"))
        self.assertTrue(reply.startswith(b"220"))
        body = text[: -len(end)]
        self.assertEqual(body, self.text.rstrip(b"\r\n"))


class AdminChannel(Host95TestCase):
    """The host answers for itself; a reload starts the program again, which reads the new
    settings, and a stop ends it."""

    def make_root(self):
        root = super().make_root()
        self.db.write_users([newsfixture.user_record("root", "pw", "", newsfixture.USER_ADMIN)])
        return root

    def admin(self, port=None):
        c = RawClient(port or self.root.port)
        self.assertEqual(c.command("PUTSTREAM LOGIN root|pw")[:3], "200")
        return c

    def test_state_reload_and_stop(self):
        with self.admin() as c:
            self.assertEqual(c.command("GETSTREAM STATE"), "  BrantovikNntp:  Running")
        old_port, self.root.port = self.root.port, bvktest.free_port()
        self.root.write_settings(Port=self.root.port)
        with RawClient(old_port) as c:
            # In one piece: the mark's line is logged a moment before the program starts itself
            # again, while the log's writer still holds it.
            c.send("XRESTARTMARK\r\nPUTSTREAM LOGIN root|pw\r\nPUTSTREAM SYSTEM\r\n")
            self.assertEqual(c.line()[:3], "500")
            self.assertEqual(c.line()[:3], "200")
            while not c.buffer.endswith(b">"):
                c.buffer += c.sock.recv(16)
        self.server.wait_ready()  # on the new port, the same process started again
        self.assertIsNone(self.server.proc.poll())
        # What the program logged right before it started itself again is in the log.
        text = self.root.wait_log("BRANTOVIK NNTP-Service started", count=2)
        self.assertIn("--> XRESTARTMARK\r\n", text[:text.rindex("BRANTOVIK NNTP-Service started")])
        with self.admin() as c:
            c.send("PUTSTREAM STOP\r\n")
            self.assertEqual(c.sock.recv(16), b">")
        self.assertEqual(self.server.wait(20), 0)
        self.assertFalse(os.path.exists(self.root.under(PID_FILE)))
        self.assertEqual(self.root.log_text().count("BRANTOVIK NNTP-Service started"), 2)

    def test_a_reload_with_settings_it_cannot_parse_keeps_the_host_running(self):
        registry = os.path.join(self.root.config_dir, "registry.reg")
        with open(registry) as f:
            lines = f.read().count("\n")
        with open(registry, "a") as f:
            f.write('"HostName"="news.example.org\n')
        with self.admin() as c:
            c.send("PUTSTREAM SYSTEM\r\n")
            self.assertEqual(c.sock.recv(16), b">")
        reason = ("cannot read the settings %s: line %d: missing closing quote; the settings in use stay"
                  % (registry, lines + 1))
        self.root.wait_log("*** Cannot reload service; %s\r\n" % reason)
        # The same process on the same port, started once.
        with self.admin() as c:
            self.assertEqual(c.command("GETSTREAM STATE"), "  BrantovikNntp:  Running")
        self.assertIsNone(self.server.proc.poll())
        self.assertEqual(self.root.log_text().count("BRANTOVIK NNTP-Service started"), 1)

    def test_log_lines_that_begin_with_a_dot_come_stuffed(self):
        log = os.path.join(self.root.log_dir, "n990103.txt")
        with open(log, "wb") as f:
            f.write(b".\r\nfirst\r\n..x\r\n.")
        with self.admin() as c:
            c.send("GETSTREAM FILE %s|0\r\n" % log)
            self.assertEqual(c.until_dot(), ["..", "first", "...x", ".."])
            c.send("GETSTREAM FILE %s|3\r\n" % log)
            self.assertEqual(c.until_dot(), ["first", "...x", ".."])


class FailedLogins(Host95TestCase):
    """A failed login is answered after a second on the host's timer, so its one thread serves
    the other slots meanwhile; the third failure closes the connection."""

    client_flags = bvktest.CLIENT_LOGIN

    def make_root(self):
        root = super().make_root()
        self.db.write_users([newsfixture.user_record("ann", "secret")])
        return root

    def test_the_delay_holds_up_no_other_slot(self):
        self.fail_logins(3)


def short_record(record):
    """A feeds.dat record in the short form the setup library writes: its list field cut to
    1024 bytes (2132 bytes in all)."""
    list_at = 1100
    out = record[:list_at + 1023] + b"\0" + record[list_at + 8000:]
    assert len(out) == 2132
    return out


class FreshRoot(unittest.TestCase):
    """A root as the setup library leaves it: feeds.dat in the short record form."""

    def setUp(self):
        self.root = ServiceRoot()
        self.addCleanup(self.root.remove)
        self.root.write_feeds([short_record(client_entry("*"))])

    def test_readers_are_admitted_and_the_records_converted(self):
        server = Server95(self.root).start()
        try:
            with RawClient(self.root.port) as c:
                self.assertTrue(c.greeting.startswith("200 " + GREETING), c.greeting)
                self.assertTrue(c.command("LIST").startswith("215"))
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertEqual(os.path.getsize(os.path.join(self.root.config_dir, "feeds.dat")), 9108)

    def test_bvknntp_start_and_stop_reach_bvnntp95(self):
        env = dict(self.root.env(), BRANTOVIK_PLATFORM="95", QT_QPA_PLATFORM="offscreen")
        shell = lambda arg: subprocess.run([bvktest.SERVICE, arg], env=env, capture_output=True,
                                           text=True, timeout=60)
        started = shell("-start")
        self.addCleanup(lambda: os.path.exists(self.root.under(PID_FILE)) and shell("-stop"))
        self.assertIn("started.", started.stdout)
        with open(self.root.under(PID_FILE)) as f:
            pid = int(f.read())
        self.assertTrue(os.readlink("/proc/%d/exe" % pid).endswith("bvnntp95"))
        with RawClient(self.root.port) as c:
            self.assertTrue(c.greeting.startswith("200 " + GREETING), c.greeting)
        stopped = shell("-stop")
        self.assertIn("stopped.", stopped.stdout)
        self.assertFalse(os.path.exists(self.root.under(PID_FILE)))
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.root.port), timeout=2).close()


class StartAndStop(unittest.TestCase):
    def setUp(self):
        self.root = ServiceRoot()

    def tearDown(self):
        self.root.remove()

    def test_second_copy_says_why_it_ends_and_the_pid_file_stays(self):
        first = Server95(self.root).start()
        try:
            with open(self.root.under(PID_FILE)) as f:
                self.assertEqual(int(f.read()), first.proc.pid)
            second = Server95(self.root, separate_stderr=True).start(wait=False)
            self.assertNotEqual(second.wait(20), 0)
            self.assertIn("bvnntp95: Cannot start service; Port %d is already in use" % self.root.port,
                          second.errors)
            with open(self.root.under(PID_FILE)) as f:
                self.assertEqual(int(f.read()), first.proc.pid)
            self.assertIn("Cannot start service; Port %d is already in use" % self.root.port,
                          self.root.log_text())
            with RawClient(self.root.port) as c:
                self.assertTrue(c.greeting.startswith("200"))
        finally:
            self.assertEqual(first.stop(), 0)
        self.assertFalse(os.path.exists(self.root.under(PID_FILE)))
        self.assertEqual(self.root.log_text().count("BRANTOVIK NNTP-Service started"), 1)

    def test_stop_signal_ends_it_with_clients_connected(self):
        server = Server95(self.root).start()
        c = RawClient(self.root.port)
        try:
            self.assertEqual(server.stop(), 0)
            self.assertEqual(c.line(), "")
        finally:
            c.close()

    def test_unknown_peer_is_refused(self):
        self.root.write_feeds([client_entry("127.0.0.2")])
        server = Server95(self.root).start(wait=False)
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(self.root.under(PID_FILE)):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            for _ in range(100):
                try:
                    c = RawClient(self.root.port)
                    break
                except OSError:
                    time.sleep(0.05)
            with c:
                self.assertEqual(c.greeting, "502 Permission denied")
                self.assertEqual(c.line(), "")
            with RawClient(self.root.port, source="127.0.0.2") as c:
                self.assertTrue(c.greeting.startswith("200"), c.greeting)
        finally:
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
