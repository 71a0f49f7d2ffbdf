"""Both hosts when the process runs out of descriptors: a new reader that cannot be checked
against feeds.dat is told to try again later (400), never refused as if it had no rights (502);
with descriptors again it is admitted. With the table full, every reader that comes meanwhile is
answered (none waits in the backlog in silence) and the log does not fill with the condition."""

import itertools
import os
import resource
import selectors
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
            # A thread of the host may hold a file while the descriptors are counted (the start's
            # own work goes on for seconds on a loaded machine): tries until one finds the table
            # full, each with a changed feeds.dat that must be read again.
            deadline = time.monotonic() + 120
            for attempt in itertools.count():
                root.write_feeds([client_entry("*"), client_entry("10.%d.*" % attempt)])
                time.sleep(0.05)
                settle(pid, root)
                # The accepted socket takes the last descriptor; feeds.dat finds none.
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit_leaving(pid, 1), old[1]))
                try:
                    replies.append(self.greeting(root.port))
                finally:
                    resource.prlimit(pid, resource.RLIMIT_NOFILE, old)
                if not replies[-1].startswith("200") or time.monotonic() > deadline:
                    break
            self.assertEqual(replies[-1], "400 Service temporarily unavailable; try again later\r\n",
                             "%d tries, the last: %r" % (len(replies), replies[-3:]))
            self.assertTrue(self.greeting(root.port).startswith("200"))
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertIn("Cannot check the client entries (out of descriptors or memory)",
                      root.log_text())


def settle(pid, root):
    """Waits until the host holds the descriptors it keeps, and no more: the connection of the
    last greeting closed on its side (a descriptor counted that is free later leaves room), and
    the log's day file open (its writer opens it with the first line it writes, which on a loaded
    machine can come after the greeting; opened later, it takes a descriptor counted as free)."""
    def settled():
        if connection_descriptors(pid, root.port):
            return False
        return any(target.startswith(root.log_dir + "/") for target in descriptor_targets(pid))
    bvktest.wait_for(settled, "the host's descriptors to settle")


def limit_leaving(pid, room):
    """The descriptor limit under which the process has exactly `room` free descriptors. The limit
    bounds the numbers, not the count: a number closed below the highest one held is free too, so
    the count of those held is no measure of the room left."""
    held = set()
    for name in os.listdir("/proc/%d/fd" % pid):
        held.add(int(name))
    free = 0
    for number in itertools.count():
        if number not in held:
            if free == room:
                return number
            free += 1


def descriptor_targets(pid):
    targets = []
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            targets.append(os.readlink("/proc/%d/fd/%s" % (pid, name)))
        except OSError:
            pass
    return targets


def connection_descriptors(pid, port):
    """The descriptors of the process that hold a TCP connection on `port` (its listener aside)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if int(local.rsplit(":", 1)[1], 16) == port and state != "0A":
                        inodes.add("socket:[%s]" % inode)
        except OSError:
            pass
    return [target for target in descriptor_targets(pid) if target in inodes]


def first_lines(sockets, timeout=60):
    """The first line each socket receives ("" for one that closed or failed without a line,
    None for one that got nothing before the deadline)."""
    lines = {}
    data = {s: b"" for s in sockets}
    selector = selectors.DefaultSelector()
    for s in sockets:
        selector.register(s, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    while len(lines) < len(sockets) and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=0.5):
            s = key.fileobj
            try:
                chunk = s.recv(4096)
            except OSError:
                chunk = b""
            data[s] += chunk
            if b"\r\n" in data[s] or not chunk:
                lines[s] = data[s].split(b"\r\n")[0].decode("latin-1")
                selector.unregister(s)
    return [lines.get(s) for s in sockets]


class DescriptorTableFullTest(bvktest.BothHosts, unittest.TestCase):

    def check_host(self, server_class):
        root = bvktest.ServiceRoot()
        self.addCleanup(root.remove)
        # An old feeds.dat is not read again for each reader: readers are admitted until the
        # descriptors run out in accept itself.
        feeds = os.path.join(root.config_dir, "feeds.dat")
        old_time = time.time() - 60
        os.utime(feeds, (old_time, old_time))
        server = server_class(root).start()
        at_once = server_class is bvktest.Server
        try:
            pid = server.proc.pid
            old = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            settle(pid, root)
            # Room for fewer readers than come (and fewer than the five slots of the Windows 95
            # host). The service takes many at once; the Windows 95 host, whose backlog holds
            # four, one after the other.
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit_leaving(pid, 3), old[1]))
            sockets, replies = [], []
            try:
                for _ in range(45 if at_once else 12):
                    s = socket.socket()
                    s.setblocking(False)
                    s.connect_ex(("127.0.0.1", root.port))
                    sockets.append(s)
                    if not at_once:
                        replies += first_lines([s])
                if at_once:
                    replies = first_lines(sockets)
            finally:
                for s in sockets:
                    s.close()
                resource.prlimit(pid, resource.RLIMIT_NOFILE, old)
            codes = [r[:3] if r else r for r in replies]
            self.assertTrue(set(codes) <= {"200", "400"}, codes)
            self.assertIn("400", codes)
            with socket.create_connection(("127.0.0.1", root.port), timeout=10) as s:
                self.assertTrue(s.makefile("rb").readline().startswith(b"200"))
        finally:
            self.assertEqual(server.stop(), 0)
        reports = root.log_text().count("Accept failed: Too many open files")
        self.assertGreaterEqual(reports, 1)
        self.assertLessEqual(reports, 2)  # once a minute


if __name__ == "__main__":
    unittest.main()
