"""The traffic log against the end of the service. A clean stop (SIGTERM) writes every command a
client saw answered, and its reply. A kill (SIGKILL, no chance to flush) loses at most the lines
the log's writer had not written yet, the last of each client's: never a line before one that
was written, never a command without its reply."""

import re
import signal
import threading
import unittest

import bvktest
from bvktest import RawClient, ServiceRoot, Server, client_entry


class LogAtTheEndTest(unittest.TestCase):
    def setUp(self):
        self.root = ServiceRoot(LogLevel=4)
        self.root.write_feeds([client_entry("*")])
        self.server = Server(self.root).start()

    def tearDown(self):
        if self.server.proc.poll() is None:
            self.server.stop()
        self.root.remove()

    def traffic_then(self, end):
        """Eight readers' HELP commands until the log holds 400 of them; then `end` signal."""
        answered = {}  # client -> numbers of its HELP commands answered, in order
        stop = threading.Event()

        def reader(n):
            seen = answered.setdefault(n, [])
            try:
                with RawClient(self.root.port) as c:
                    for i in range(100000):
                        if stop.is_set():
                            return
                        # The number rides in an argument the log line keeps.
                        reply = c.command("HELP x%d-%d" % (n, i))
                        if not reply.startswith("100"):
                            return
                        c.until_dot()
                        seen.append(i)
            except (OSError, RuntimeError):
                pass

        threads = [threading.Thread(target=reader, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        # Ended once the log has shown lines of the readers written while they run.
        self.root.wait_log("--> HELP x", count=400)
        self.server.proc.send_signal(end)
        self.server.proc.wait(20)
        stop.set()
        for t in threads:
            t.join(30)
        return answered, self.root.log_text()

    def logged(self, text):
        """Client -> the numbers of its HELP commands in the log, in the log's order."""
        out = {}
        for n, i in re.findall(r"--> HELP x(\d+)-(\d+)\r\n", text):
            out.setdefault(int(n), []).append(int(i))
        return out

    def assert_replies_follow(self, text):
        # Each command's line is followed by its reply's within the same write.
        lines = text.split("\r\n")
        for k, line in enumerate(lines):
            if "--> HELP x" in line:
                self.assertIn("<-- 100 ", lines[k + 1], line)

    def test_a_clean_stop_writes_every_answered_command_and_its_reply(self):
        answered, text = self.traffic_then(signal.SIGTERM)
        self.assertEqual(self.server.proc.returncode, 0)
        logged = self.logged(text)
        for n, numbers in answered.items():
            # A command sent as the stop came may be logged unanswered: the answered ones lead.
            self.assertEqual(logged.get(n, [])[:len(numbers)], numbers, n)
            self.assertEqual(logged.get(n, []), list(range(len(logged.get(n, [])))), n)
        self.assertGreaterEqual(sum(len(v) for v in answered.values()), 400)
        self.assert_replies_follow(text)

    def test_a_kill_loses_only_the_last_lines_of_each_client(self):
        answered, text = self.traffic_then(signal.SIGKILL)
        logged = self.logged(text)
        self.assertGreaterEqual(sum(len(v) for v in logged.values()), 400)
        for n, numbers in logged.items():
            # The first commands of the client, in order, nothing missing between them; at most
            # one more than it saw answered (logged, then killed before the reply went).
            self.assertEqual(numbers, list(range(len(numbers))), n)
            self.assertLessEqual(len(numbers), len(answered[n]) + 1, n)
        self.assert_replies_follow(text)


if __name__ == "__main__":
    unittest.main()
