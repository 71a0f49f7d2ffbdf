"""The traffic log against a kill: every command a client saw answered, and its reply, are in
the log file, however soon after the reply the service dies (SIGKILL, no chance to flush)."""

import signal
import threading
import unittest

import bvktest
from bvktest import RawClient, ServiceRoot, Server, client_entry


class LogAfterKillTest(unittest.TestCase):
    def setUp(self):
        self.root = ServiceRoot(LogLevel=4)
        self.root.write_feeds([client_entry("*")])
        self.server = Server(self.root).start()

    def tearDown(self):
        if self.server.proc.poll() is None:
            self.server.stop()
        self.root.remove()

    def test_every_answered_command_and_its_reply_are_logged(self):
        answered = {}  # client -> numbers of its DATE commands answered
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
        # Killed once the readers have had answers: wait for them, not for time.
        while sum(len(v) for v in answered.values()) < 400:
            if not any(t.is_alive() for t in threads):
                break
            threading.Event().wait(0.01)
        self.server.proc.send_signal(signal.SIGKILL)
        self.server.proc.wait(20)
        stop.set()
        for t in threads:
            t.join(30)
        text = self.root.log_text()
        total = 0
        for n, numbers in answered.items():
            for i in numbers:
                self.assertIn("--> HELP x%d-%d\r\n" % (n, i), text)
                total += 1
        self.assertGreaterEqual(total, 400)
        # Each command's line is followed by its reply's within the same write.
        lines = text.split("\r\n")
        for k, line in enumerate(lines):
            if "--> HELP x" in line:
                self.assertIn("<-- 100 ", lines[k + 1], line)


if __name__ == "__main__":
    unittest.main()
