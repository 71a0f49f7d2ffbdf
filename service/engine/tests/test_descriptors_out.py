"""Both hosts when the process runs out of descriptors: a new reader that cannot be checked
against feeds.dat is told to try again later (400), never refused as if it had no rights (502);
with descriptors again it is admitted."""

import os
import resource
import socket
import time
import unittest

import bvktest
from bvktest import client_entry


class DescriptorsRunOutTest(bvktest.BothHosts, unittest.TestCase):

    def greeting(self, port):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            return s.makefile("rb").readline().decode("latin-1")

    def check_host(self, server_class):
        root = bvktest.ServiceRoot()
        self.addCleanup(root.remove)
        server = server_class(root).start()
        try:
            self.assertTrue(self.greeting(root.port).startswith("200"))
            pid = server.proc.pid
            old = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            replies = []
            # A thread of the host may hold a file for a moment while the descriptors are counted:
            # a few tries, each with a changed feeds.dat that must be read again.
            for attempt in range(5):
                root.write_feeds([client_entry("*"), client_entry("10.%d.*" % attempt)])
                time.sleep(0.05)
                in_use = len(os.listdir("/proc/%d/fd" % pid))
                # The accepted socket takes the last descriptor; feeds.dat finds none.
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use + 1, old[1]))
                try:
                    replies.append(self.greeting(root.port))
                finally:
                    resource.prlimit(pid, resource.RLIMIT_NOFILE, old)
                if not replies[-1].startswith("200"):
                    break
            self.assertEqual(replies[-1], "400 Service temporarily unavailable; try again later\r\n",
                             replies)
            self.assertTrue(self.greeting(root.port).startswith("200"))
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertIn("Cannot check the client entries (out of descriptors or memory)",
                      root.log_text())


if __name__ == "__main__":
    unittest.main()
