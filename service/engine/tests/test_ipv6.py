"""Readers over IPv6, on both hosts: the listener of both families, the special adapter "::1",
client entries that name IPv6 peers, and the address in the log and in NNTP-Posting-Host as the
platform writes it. Skipped where the machine has no IPv6 loopback."""

import re
import socket
import unittest

import bvktest
from bvktest import RawClient, ServiceRoot, client_entry

ARTICLE = ("From: Ann <ann@example.com>\r\nNewsgroups: test.v6\r\nSubject: over IPv6\r\n"
           "Message-ID: <%s>\r\nNNTP-Posting-Host: forged.example\r\n\r\nbody\r\n.\r\n")


def greeting(port, host):
    """The greeting a reader from `host` gets; None when nothing listens there for it."""
    try:
        with RawClient(port, host=host) as c:
            return c.greeting
    except OSError:
        return None


@unittest.skipUnless(bvktest.has_ipv6_loopback(), "no IPv6 loopback on this machine")
class Ipv6Readers(bvktest.BothHosts, unittest.TestCase):
    def start(self, server_class, feeds, **settings):
        root = ServiceRoot(**settings)
        self.addCleanup(root.remove)
        root.write_feeds(feeds)
        server = server_class(root).start()
        self.addCleanup(server.stop)
        return root

    def check_host(self, server_class):
        # No address configured: both families, on one port.
        root = self.start(server_class, [client_entry("*", bvktest.CLIENT_CREATE_GROUPS)], flags=0)
        for host in ("127.0.0.1", "::1"):
            self.assertTrue((greeting(root.port, host) or "").startswith("200 "), host)

        # A reader over ::1 posts: the article names it as the platform writes it, as does the log.
        with RawClient(root.port, host="::1") as c:
            self.assertTrue(c.command("POST").startswith("340"))
            c.send(ARTICLE % "v6@example.com")
            reply = c.line()
            self.assertTrue(reply.startswith("240"), reply)
            self.assertTrue(c.command("ARTICLE <v6@example.com>").startswith("220"))
            head = c.until_dot()
        self.assertIn("NNTP-Posting-Host: ::1", head)
        root.wait_log(re.compile(r"\d{5}  ::1 +.*   --> POST\r\n"))
        # An IPv4 reader on the same socket is shown dotted, never as ::ffff:127.0.0.1.
        with RawClient(root.port, host="127.0.0.1") as c:
            c.command("QUIT")
        # The IPv4 reader's lines are in the log once its QUIT is.
        log = root.wait_log(re.compile(r"\d{5}  127\.0\.0\.1 +.*   --> QUIT\r\n"))
        self.assertNotIn("::ffff:", log)

        # The special adapter ::1: IPv6 loopback alone.
        root = self.start(server_class, [client_entry("*")], flags=bvktest.SETTINGS_SPECIAL_IP,
                          address="::1")
        self.assertTrue((greeting(root.port, "::1") or "").startswith("200 "))
        self.assertIsNone(greeting(root.port, "127.0.0.1"))

        # Client entries: an IPv6 pattern admits ::1 only; an IPv4 one admits the IPv4 peer that
        # arrives on the IPv6 socket (mapped) and refuses ::1.
        entries = [
            ([client_entry("::1", bvktest.CLIENT_NO_POSTING)], {"::1": "201 ", "127.0.0.1": "502 "}),
            ([client_entry("0000:0000:0000:0000:0000:0000:0000:*")], {"::1": "200 ", "127.0.0.1": "502 "}),
            ([client_entry("127.*;2001:db8:*")], {"::1": "502 ", "127.0.0.1": "200 "}),
            ([client_entry("10.*;*")], {"::1": "200 ", "127.0.0.1": "200 "}),
        ]
        for feeds, expected in entries:
            root = self.start(server_class, feeds, flags=0)
            for host, code in expected.items():
                with self.subTest(patterns=feeds[0][:40].split(b"\0")[0], host=host):
                    self.assertTrue((greeting(root.port, host) or "").startswith(code))


@unittest.skipUnless(bvktest.has_ipv6_loopback(), "no IPv6 loopback on this machine")
class Ipv6PortCheck(unittest.TestCase):
    def start_fails(self, address):
        root = ServiceRoot(address=address)
        self.addCleanup(root.remove)
        server = bvktest.Server(root, separate_stderr=True).start(wait=False)
        self.assertEqual(server.wait(), 1)
        return root.port, server.errors.splitlines()

    def test_an_ipv6_address_in_use_or_not_of_this_machine_stops_the_start(self):
        port, errors = self.start_fails("2001:db8::99")
        self.assertEqual(errors, ["BVKNNTP: Cannot start service; Port %d cannot be opened with address 2001:db8::99: "
                                  "Cannot assign requested address" % port])
        root = ServiceRoot(address="::1")
        self.addCleanup(root.remove)
        with socket.socket(socket.AF_INET6) as busy:
            busy.bind(("::1", root.port))
            busy.listen(1)
            server = bvktest.Server(root, separate_stderr=True).start(wait=False)
            self.assertEqual(server.wait(), 1)
        self.assertEqual(server.errors.splitlines(),
                         ["BVKNNTP: Cannot start service; Port %d is already in use with address ::1"
                          % root.port])
