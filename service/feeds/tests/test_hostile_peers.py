"""Faults from outside, against the real service on loopback: a slow origin under the body fetch,
an endless line from a pull peer, a pull into a full disk, password guessing, passwords in the
log."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import bvktest
import newsfixture
from test_pull_feeds import (BODY_ON_DEMAND, HEADERS_ONLY, STARTUP, ScriptedPeer, pull_root,
                             scripted_articles, stamp_record)

DATA = "/var/lib/brantovik"
AUTH_FAILED = "502 Authentication failed"


def figure(text):
    """A measured figure, shown in the test output."""
    print("\n[figure] " + text, file=sys.stderr)


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class SlowOriginTest(unittest.TestCase):
    """A header-only article whose origin answers BODY with 222 and then a byte every second."""

    def test_readers_and_a_stop_do_not_wait_for_a_slow_origin(self):
        peer = ScriptedPeer(scripted_articles(1), slow_body=1)
        self.addCleanup(peer.close)
        self.addCleanup(peer.b.update, stop_slow=True)
        root = bvktest.ServiceRoot()
        self.addCleanup(root.remove)
        root.write_feeds([bvktest.client_entry("*"),
                          bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL | HEADERS_ONLY | BODY_ON_DEMAND,
                                              port=peer.port)])
        db = newsfixture.NewsDatabase(root)
        db.add_group("comp.x")
        db.add_article([("comp.x", 1)], "s1@peer", body_present=0, feed="127.0.0.1",
                       text=b"From: p@peer\r\nSubject: s1\r\nMessage-ID: <s1@peer>\r\n")
        db.write()
        server = bvktest.Server(root).start()
        self.addCleanup(lambda: server.proc.poll() is None and server.proc.kill())

        # More readers wait for the body than the service has workers (4 per processor).
        waiting = [bvktest.RawClient(root.port) for _ in range(64)]
        for c in waiting:
            self.addCleanup(c.close)
            c.send("ARTICLE <s1@peer>\r\n")
        bvktest.wait_for(lambda: "BODY <s1@peer>" in peer.commands, "the body fetch", timeout=20)

        started = time.monotonic()
        served = 0
        for _ in range(8):
            with bvktest.RawClient(root.port) as c:
                for _ in range(25):
                    self.assertTrue(c.command("DATE").startswith("111"))
                    served += 1
        elapsed = time.monotonic() - started
        figure("%d DATE replies to 8 new readers in %.3f s while 64 readers wait for a body"
               % (served, elapsed))
        self.assertLess(elapsed, 10)
        for c in waiting[:4]:
            c.sock.settimeout(0.2)
            with self.assertRaises(socket.timeout):  # they still wait for the body
                c.line()

        started = time.monotonic()
        self.assertEqual(server.stop(timeout=30), 0, server.read_output()[-2000:])
        stop_seconds = time.monotonic() - started
        figure("SIGTERM to exit with 64 readers waiting on a slow origin: %.2f s" % stop_seconds)
        self.assertLess(stop_seconds, 8)
        self.assertEqual(root.leftover_temp_files(), [])


class EndlessLineTest(unittest.TestCase):
    def pull_run(self, **behaviour):
        """A service's peak memory over one pull run from a scripted peer, and its root."""
        peer = ScriptedPeer(scripted_articles(1), **behaviour)
        self.addCleanup(peer.close)
        root = pull_root(peer.port)
        self.addCleanup(root.remove)
        server = bvktest.Server(root).start()
        try:
            bvktest.wait_for(lambda: "Pull feed 127.0.0.1:" in root.log_text(), "the end of the pull run", timeout=60)
            peak = peak_memory_kb(server.proc.pid)
        finally:
            self.assertEqual(server.stop(), 0)
        return peak, root, peer

    def test_a_100_mb_list_line_ends_the_pull_run_in_bounded_memory(self):
        # What this build takes on this machine anyway: its workers' stacks grow with the
        # processors, and a sanitized build adds its own tens of MB.
        plain, _, _ = self.pull_run()
        peak, root, peer = self.pull_run(endless_list=100 * 1024 * 1024)
        figure("pull run against a 100 MB list line: service peak memory %d KB (%d KB for a plain list)"
               % (peak, plain))
        # Holding the line would take all of its 100 MB more.
        self.assertLess(peak - plain, 48 * 1024)
        self.assertIn("Line too long from the peer", root.log_text())
        self.assertIsNone(stamp_record(root))  # the run did not end complete
        self.assertNotIn("GROUP comp.x", peer.commands)


def write_pull_stamp(root, feed="127.0.0.1"):
    """A stamp record of an earlier run, so that the next run asks by NEWNEWS."""
    date = ((2020 - 1980) << 9) | (1 << 5) | 1
    record = bvktest._text(feed, 128) + struct.pack("<IIHHHH", 1, 0, date, 0, date, 0)
    with open(os.path.join(root.config_dir, "stamp.dat"), "wb") as f:
        f.write(record)


@unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
class FullDiskPullTest(unittest.TestCase):
    """A pull into a file system that fills: what could not be stored is fetched by the next run,
    by the number walk and by NEWNEWS alike."""

    def articles(self):
        out = scripted_articles(40)
        for n, (mid, lines) in out.items():
            out[n] = (mid, lines + ["filler %d %s" % (k, "y" * 60) for k in range(300)])
        return out

    def pull(self, root, peer):
        runs = root.log_text().count("Pull feed 127.0.0.1:")
        with bvktest.running(root):
            bvktest.wait_for(lambda: root.log_text().count("Pull feed 127.0.0.1:") > runs, "the end of the pull run",
                     timeout=60)
            with bvktest.RawClient(root.port) as c:
                return [mid for mid, _ in peer.articles.values()
                        if c.command("STAT <%s>" % mid).startswith("223")]

    def test_articles_not_stored_are_fetched_again(self):
        for mode in ("LISTGROUP", "NEWNEWS"):
            with self.subTest(mode):
                peer = ScriptedPeer(self.articles())
                self.addCleanup(peer.close)
                root = pull_root(peer.port)
                self.addCleanup(root.remove)
                mount = root.under(DATA)
                shutil.rmtree(mount)
                os.makedirs(mount)
                subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mount], check=True)
                self.addCleanup(subprocess.run, ["umount", "-l", mount], check=False)
                for d in ("groups", "news", "temp"):
                    os.makedirs(os.path.join(mount, d))
                if mode == "NEWNEWS":
                    write_pull_stamp(root)
                ballast = os.path.join(mount, "ballast")
                with open(ballast, "wb") as f:
                    f.write(b"\0" * (1300 * 1024))

                first = self.pull(root, peer)
                self.assertIn(mode, " ".join(peer.commands))
                self.assertGreater(len(first), 0)
                self.assertLess(len(first), 40, "the file system never filled")
                os.unlink(ballast)
                second = self.pull(root, peer)
                figure("%s pull into a full disk: %d of 40 stored, the next run recovered %d"
                       % (mode, len(first), len(second) - len(first)))
                self.assertEqual(len(second), 40)
                self.assertEqual(bvktest.leftover_temp_files(os.path.join(mount, "temp")), [])


class GuessingTest(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_LOGIN)])
        newsfixture.NewsDatabase(root).write_users(
            [newsfixture.user_record("ann", "secret"),
             newsfixture.user_record("root", "pw", flags=newsfixture.USER_ADMIN)])
        return root

    def test_failed_logins_answer_late_hold_no_worker_and_close_after_three(self):
        # More connections fail at once than the service has workers.
        answered, helped = self.fail_logins(48)
        figure("48 failed logins answered after %.2f s; another reader's HELP after %.3f s"
               % (answered, helped))

        with self.raw() as a:
            for _ in range(3):
                a.send("PUTSTREAM LOGIN root|nope\r\n")
                self.assertEqual(a.line(), AUTH_FAILED)
            self.assertTrue(a.closed())
        log = self.root.wait_log("Login failed for 'root' from 127.0.0.1; connection closed")
        self.assertIn("Login failed for 'ann' from 127.0.0.1", log)


class MaskedLogTest(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot(LogLevel=4)
        root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_LOGIN)])
        newsfixture.NewsDatabase(root).write_users([newsfixture.user_record("ann", "s3cret0")])
        return root

    def test_no_password_reaches_the_log_however_it_is_spaced(self):
        lines = ["AUTHINFO\tPASS s3cret1", "AUTHINFO  PASS s3cret2", "AUTHINFO PASS\ts3cret3",
                 "authinfo pass  s3cret0", " PUTSTREAM LOGIN root|s3cret4 x", "\tPASS s3cret5",
                 "AUTHINFOPASS s3cret6", "AuthInfoPass\ts3cret7"]
        for line in lines:
            with self.raw() as c:
                c.command("AUTHINFO USER ann")
                c.send(line + "\r\n")
                self.assertTrue(c.line()[:1] in "2345", line)
        self.assertEqual(self.server.stop(), 0)
        log = self.root.log_text()
        self.assertIn("AUTHINFO PASS **********", log)
        self.assertIn("PUTSTREAM LOGIN root **********", log)
        self.assertNotIn("s3cret", log)

    def test_control_bytes_from_outside_stay_escaped_in_their_line(self):
        with self.raw() as c:
            c.send("AUTHINFO USER \x1b[2J\x1b[Hmallory\r00000  SYSTEM  forged\x7f\r\n")
            self.assertEqual(c.line(), "381 OK -- send PASS now")
            c.send("AUTHINFO PASS s3cret8\rmore\r\n")
            self.assertTrue(c.line().startswith("502"))
        log = self.root.wait_log("Login failed for ")
        self.assertEqual(self.server.stop(), 0)
        log = self.root.log_text()
        self.assertIn("--> AUTHINFO USER \\x1B[2J\\x1B[Hmallory\\x0D00000  SYSTEM  forged\\x7F\r\n", log)
        self.assertIn("Login failed for '\\x1B[2J\\x1B[Hmallory\\x0D00000  SYSTEM  forged\\x7F' from", log)
        self.assertIn("--> AUTHINFO PASS **********\r\n", log)
        self.assertNotIn("s3cret", log)
        for line in log.split("\r\n"):
            self.assertFalse(line.startswith("00000  SYSTEM  forged"), line)
            self.assertFalse(any(ord(ch) < 0x20 and ch != "\t" or ord(ch) == 0x7F for ch in line), repr(line))


if __name__ == "__main__":
    unittest.main()
