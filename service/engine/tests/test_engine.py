"""The news service on loopback: access, greetings, the login gate, command lines, QUIT, reload,
start-up and stop, the port check and bad input."""

import errno
import os
import socket
import subprocess
import time
import unittest

import bvktest
from bvktest import RawClient, ServiceRoot, Server, client_entry

GREETING = "BRANTOVIK NNTP-Server (v1.00.04) for Windows NT ready at "


class ClientEntries(bvktest.ServiceTestCase):
    def make_root(self):
        root = ServiceRoot()
        root.write_feeds([
            client_entry("127.0.0.2", bvktest.CLIENT_NO_POSTING),
            client_entry("127.0.0.3", bvktest.CLIENT_LOGIN),
            client_entry("127.0.0.1;127.0.0.4"),
        ])
        return root

    def test_greeting_tells_the_rights_of_the_first_matching_entry(self):
        cases = [
            ("127.0.0.1", "200 ", " (posting allowed)", "200 OK"),
            ("127.0.0.2", "201 ", " (no posting)", "201 OK"),
            ("127.0.0.3", "201 ", " (authentication required)", None),
            ("127.0.0.4", "200 ", " (posting allowed)", "200 OK"),
        ]
        for source, code, ending, mode_reader in cases:
            with self.subTest(source=source), self.raw(source=source) as c:
                self.assertTrue(c.greeting.startswith(code + GREETING), c.greeting)
                self.assertTrue(c.greeting.endswith(ending), c.greeting)
                if mode_reader:  # MODE READER tells the same as the greeting
                    self.assertEqual(c.command("MODE READER"), mode_reader)

    def test_unknown_peer_is_refused_and_closed(self):
        with self.raw(source="127.0.0.9") as c:
            self.assertEqual(c.greeting, "502 Permission denied")
            self.assertEqual(c.line(), "")

    def test_login_gate_until_authenticated(self):
        with self.raw(source="127.0.0.3") as c:
            for command in ("GROUP alt.test", "LIST", "ARTICLE 1", "POST", "xover 1-2"):
                self.assertEqual(c.command(command),
                                 "480 Permission denied; Authentication required", command)
            self.assertEqual(c.command("QUIT"), "205 127.0.0.3 closing connection")

    def test_reload_picks_up_a_new_client_entry(self):
        with self.raw(source="127.0.0.5") as c:
            self.assertEqual(c.greeting, "502 Permission denied")
        self.root.write_feeds([client_entry("127.0.0.5", bvktest.CLIENT_NO_POSTING)])
        self.server.reload()
        with self.raw(source="127.0.0.5") as c:
            self.assertTrue(c.greeting.endswith("(no posting)"), c.greeting)
        with self.raw() as c:
            self.assertEqual(c.greeting, "502 Permission denied")


class CommandLines(bvktest.SharedServiceTestCase):
    def test_pipelined_commands_are_answered_in_order(self):
        with self.raw() as c:
            c.send("GROUP alt.test\r\n" + "X" * 70000 + "\r\nDATE\nXYZZY\r\nQUIT\r\n")
            self.assertEqual(c.line(), "411 No such newsgroup")
            self.assertEqual(c.line(), "501 Syntax error")
            self.assertRegex(c.line(), r"^111 \d{14}$")
            self.assertEqual(c.line(), "500 Unknown command")
            self.assertEqual(c.line(), "205 127.0.0.1 closing connection")
            self.assertTrue(c.closed(), "QUIT closes gracefully")

    def test_a_command_in_pieces_is_answered_once(self):
        with self.raw() as c:
            for piece in ("QU", "I", "T\r\n"):
                c.send(piece)
                time.sleep(0.05)
            self.assertEqual(c.line(), "205 127.0.0.1 closing connection")

    def test_nntplib_connects_and_quits(self):
        client = self.nntp()
        self.assertTrue(client.getwelcome().startswith("200 " + GREETING))
        self.assertEqual(client.quit()[:3], "205")

    def test_bad_input_never_stops_the_service(self):
        garbage = bytes(range(256)) * 40
        with self.raw() as c:
            c.send(garbage + b"\r\n")
            self.assertEqual(c.line(), "500 Unknown command")
        # A peer that resets in the middle of its replies.
        c = self.raw()
        c.send("DATE\r\n" * 5000)
        c.reset()
        # A flood of connections, all of them left open.
        flood = [self.raw() for _ in range(300)]
        self.assertTrue(all(f.greeting.startswith("200 ") for f in flood))
        for f in flood:
            f.reset()
        with self.raw() as c:
            self.assertEqual(c.command("QUIT")[:3], "205")


class DenyTelnet(bvktest.ServiceTestCase):
    def make_root(self):
        return ServiceRoot(flags=bvktest.SETTINGS_SPECIAL_IP | bvktest.SETTINGS_DENY_TELNET)

    def test_each_piece_is_a_command_of_its_own(self):
        with self.raw() as c:
            c.send("QU")
            self.assertEqual(c.line(), "500 Unknown command")
            c.send("QUIT\r\n")
            self.assertEqual(c.line(), "205 127.0.0.1 closing connection")

    def test_a_piece_of_only_a_line_end_is_an_empty_command(self):
        with self.raw() as c:
            for piece in ("\r", "\n", "\r\n", "DA", "\r", "\n"):
                c.send(piece)
                self.assertEqual(c.line(), "500 Unknown command", repr(piece))
            self.assertTrue(c.command("HELP").startswith("100"))

    def test_a_password_sent_in_pieces_is_masked_in_every_piece(self):
        with self.raw() as c:
            # Each piece is answered before the next goes, so each arrives (and runs) alone; the
            # last two lines come a key at a time.
            pieces = (["AUTHINFO PASS ", "telnetLEAK", "\r\n"] + list("PASS keyQz9") + ["\r\n"] +
                      list("AUTHINFO PASS Wx7") + ["\r\n"])
            for piece in pieces:
                c.send(piece)
                self.assertTrue(c.line()[:1] in "45", repr(piece))
            self.assertEqual(c.command("QUIT"), "205 127.0.0.1 closing connection")
        commands = [line.split("--> ", 1)[1] for line in self.root.wait_log("--> QUIT\r\n").splitlines()
                    if "--> " in line]
        self.assertIn("QUIT", commands)
        self.assertNotIn("telnetLEAK", "\n".join(commands))
        # A key at a time: no piece of the password stands alone once the line is a password line.
        leaked = [c for c in commands if c in list("keyQz9Wx7")]
        self.assertEqual(leaked, [], commands)
        # The line up to the password stays as it is (nothing of the password in it).
        self.assertIn("AUTHINFO PASS ", commands)
        self.assertIn("AUTHINFO PASS **********", commands)
        self.assertIn("PASS **********", commands)


class StartAndStop(unittest.TestCase):
    def setUp(self):
        self.root = ServiceRoot()

    def tearDown(self):
        self.root.remove()

    def test_stop_ends_promptly_and_leaves_no_files(self):
        server = Server(self.root).start()
        open_clients = [RawClient(self.root.port) for _ in range(20)]
        self.assertEqual(server.stop(), 0)
        out = server.read_output()
        self.assertNotIn("this information", out)  # the usage text is for a wrong command line
        self.assertIn("BVKNNTP running as console application.", out)
        for c in open_clients:
            c.close()
        self.assertEqual(os.listdir(self.root.temp_dir), [])
        self.assertEqual(os.listdir(self.root.under("/run/brantovik")), [])
        self.assertIn("BRANTOVIK NNTP-Service started", self.root.log_text())

    def test_start_removes_left_temporary_files_only(self):
        left = ["hlm01020304.tmp", "hlm23595999.tmp"]
        kept = ["notes.txt", "hlm0102030.tmp", "hlm01020304.tmp.bak", "keep-me.tmp"]
        for name in left + kept:
            with open(os.path.join(self.root.temp_dir, name), "w") as f:
                f.write("x")
        os.mkdir(os.path.join(self.root.temp_dir, "hlm11111111.tmp"))
        with bvktest.running(self.root):
            self.assertEqual(sorted(os.listdir(self.root.temp_dir)),
                             sorted(kept + ["hlm11111111.tmp"]))

    def test_unwritable_log_directory_is_told_on_stderr_and_the_service_runs(self):
        os.rmdir(self.root.log_dir)
        with open(self.root.log_dir, "w") as f:  # root writes anywhere: a file, not a mode
            f.write("in the way")
        server = Server(self.root, separate_stderr=True).start()
        try:
            with RawClient(self.root.port) as c:
                self.assertTrue(c.greeting.startswith("200 "), c.greeting)
                self.assertEqual(c.command("QUIT"), "205 127.0.0.1 closing connection")
        finally:
            self.assertEqual(server.stop(), 0)
        lines = [l for l in server.errors.splitlines() if self.root.log_dir in l]
        self.assertEqual(len(lines), 1, server.errors)
        self.assertIn("Not a directory", lines[0])
        self.assertIn("event log", lines[0])

    def test_busy_port_fails_the_start_with_the_log_line(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", self.root.port))
            busy.listen(1)
            server = Server(self.root).start(wait=False)
            code = server.wait()
        self.assertNotEqual(code, 0)
        self.assertIn("Cannot start service; Port %d is already in use with address 127.0.0.1"
                      % self.root.port, self.root.log_text())
        self.assertNotIn("BRANTOVIK NNTP-Service started", self.root.log_text())

    def test_a_second_console_on_the_same_port_fails(self):
        with bvktest.running(self.root):
            second = Server(self.root).start(wait=False)
            self.assertNotEqual(second.wait(), 0)


class CommandLine(unittest.TestCase):
    def run_service(self, *args):
        root = ServiceRoot()
        try:
            server = Server(root, args).start(wait=False)
            return server.wait(), server.read_output()
        finally:
            root.remove()

    def test_usage_and_dispatcher(self):
        code, out = self.run_service("-?")
        self.assertEqual(code, 0)
        self.assertEqual(len(out.splitlines()), 7)
        self.assertTrue(out.startswith("BVKNNTP -?           this information\n"))
        for args, usage in (((), False), (("install",), True), (("-foo",), True)):
            code, out = self.run_service(*args)
            self.assertIn("StartServiceCtrlDispatcher being called.", out, args)
            self.assertEqual("BVKNNTP -?           this information" in out, usage, args)
            self.assertNotEqual(code, 0, args)


class FakeManager:
    """The notification socket of a service manager: collects what the service tells it."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(0.2)

    def messages(self):
        out = []
        while True:
            try:
                out.append(self.sock.recv(4096).decode())
            except (socket.timeout, BlockingIOError):
                return "\n".join(out)

    def close(self):
        self.sock.close()


class ManagedServer(Server):
    def __init__(self, root, manager):
        super().__init__(root, args=(), separate_stderr=True)
        self.manager = manager

    def env(self):
        return dict(self.root.env(), NOTIFY_SOCKET=self.manager.path)


class StartUnderAManager(unittest.TestCase):
    """Under systemd the journal holds what stdout and stderr say: real warnings and the reason of
    a failed start, never the usage text."""

    def setUp(self):
        self.root = ServiceRoot()
        self.addCleanup(self.root.remove)
        self.manager = FakeManager(self.root.path)
        self.addCleanup(self.manager.close)

    def test_a_normal_start_says_it_started_and_nothing_else(self):
        server = ManagedServer(self.root, self.manager).start()
        self.assertIn("READY=1", self.manager.messages())
        self.assertEqual(server.stop(), 0)
        self.assertEqual((server.output, server.errors),
                         (b"", "BVKNNTP: BRANTOVIK NNTP-Service started\n"))

    def test_a_busy_port_says_why_once_and_tells_the_real_errno(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", self.root.port))
            busy.listen(1)
            server = ManagedServer(self.root, self.manager).start(wait=False)
            code = server.wait()
        self.assertEqual(code, 1)  # "status=1/FAILURE", not an invalid argument
        self.assertEqual(server.output, b"")
        self.assertEqual(server.errors.splitlines(),
                         ["BVKNNTP: Cannot start service; Port %d is already in use with address 127.0.0.1"
                          % self.root.port])
        self.assertIn("ERRNO=%d" % errno.EADDRINUSE, self.manager.messages())
        self.assertIn("is already in use", self.root.log_text())

    def test_settings_it_cannot_read_fail_the_start(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to start the service as another user")
        os.chmod(self.root.path, 0o755)
        for d in ("etc", "etc/brantovik", "run"):
            os.chmod(self.root.under("/" + d), 0o755)
        os.chmod(self.manager.path, 0o777)
        os.chmod(os.path.join(self.root.config_dir, "registry.reg"), 0o600)  # root's only

        server = ManagedServer(self.root, self.manager)
        server.proc = subprocess.Popen([bvktest.SERVICE], env=server.env(), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, preexec_fn=bvktest.as_nobody)
        self.assertEqual(server.wait(), 1)
        self.assertEqual(server.output, b"")
        self.assertEqual(server.errors.splitlines(),
                         ["BVKNNTP: Cannot start service; cannot read the settings %s: Permission denied"
                          % os.path.join(self.root.config_dir, "registry.reg")])
        self.assertIn("ERRNO=%d" % errno.EACCES, self.manager.messages())

    def test_a_reload_that_cannot_read_the_settings_keeps_them_and_fails(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the service as another user")
        self.root.write_settings(LogLevel=3)
        registry = os.path.join(self.root.config_dir, "registry.reg")
        for folder, dirs, files in os.walk(self.root.path):
            for name in [folder] + [os.path.join(folder, n) for n in files]:
                os.chown(name, 65534, 65534)
        os.chmod(self.manager.path, 0o777)

        server = ManagedServer(self.root, self.manager)
        server.proc = subprocess.Popen([bvktest.SERVICE], env=server.env(), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, preexec_fn=bvktest.as_nobody)
        self.addCleanup(server.stop)
        server.wait_ready()

        def reload():
            return subprocess.run([bvktest.SERVICE, "-reload", str(server.proc.pid)], env=server.env(),
                                  preexec_fn=bvktest.as_nobody, capture_output=True, text=True, timeout=120)

        sources = iter(range(20, 30))

        def command_logged(marker):
            with RawClient(self.root.port) as c:
                c.command(marker)
                self.assertEqual(c.command("QUIT")[:3], "205")
            # A later connection from an address of its own: its line comes after the marker's.
            source = "127.0.0.%d" % next(sources)
            with RawClient(self.root.port, source=source) as c:
                self.assertEqual(c.command("QUIT")[:3], "205")
            return marker in self.root.wait_log("NNTP-User %s connect\r\n" % source)

        self.root.write_settings(LogLevel=5)
        os.chown(registry, 0, 0)
        os.chmod(registry, 0o600)
        failed = reload()
        cause = "cannot read the settings %s: Permission denied; the settings in use stay" % registry
        self.assertEqual((failed.returncode, failed.stdout, failed.stderr),
                         (1, "", "BVKNNTP: Reload failed; %s\n" % cause))
        self.root.wait_log("*** Cannot reload service; %s\r\n" % cause)
        self.assertFalse(command_logged("XKEPTLEVEL"), "the reload took other settings")

        os.chown(registry, 65534, 65534)
        self.assertEqual(reload().returncode, 0)
        self.assertTrue(command_logged("XNEWLEVEL"), "the reload did not take LogLevel 5")
        self.assertEqual(server.stop(), 0)
        self.assertEqual(server.errors, "BVKNNTP: BRANTOVIK NNTP-Service started\n"
                                        "BVKNNTP: Cannot reload service; %s\n" % cause)


if __name__ == "__main__":
    unittest.main()
