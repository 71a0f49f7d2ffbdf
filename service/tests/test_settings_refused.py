"""Settings the service cannot take: a settings file that is there but cannot be read or parsed,
Flags 0x20 without a sound UseSpecialIP, a feeds.dat or users.dat cut inside a record. A start
ends with the file, the line and the reason and never serves on defaults; a reload keeps the
settings in use and fails."""

import os
import shutil
import socket
import subprocess
import unittest

import bvktest
from bvktest import RawClient, Server, Server95, ServiceRoot

# The root's settings file: REGEDIT4, a blank line, the key, then Port, Flags, UseSpecialIP and
# LogLevel on lines 4 to 7; a line appended is line 8.


def append_line(text):
    def change(root):
        with open(registry(root), "a") as f:
            f.write(text + "\n")
    return change


def replace_line(old, new):
    def change(root):
        with open(registry(root)) as f:
            body = f.read()
        assert old in body, old
        with open(registry(root), "w") as f:
            f.write(body.replace(old, new))
    return change


def folder_in_place(root):
    os.unlink(registry(root))
    os.mkdir(registry(root))


def settings(**values):
    def change(root):
        sound = dict(root.settings)
        root.write_settings(**values)
        root.settings = sound
    return change


def torn(name, size):
    def change(root):
        with open(os.path.join(root.config_dir, name), "wb") as f:
            f.write(b"\0" * size)
    return change


def registry(root):
    return os.path.join(root.config_dir, "registry.reg")


# (what is done to a sound root, the reason after the file's name)
CASES = [
    ("missing quote", append_line('"HostName"="news.example.org'),
     "cannot read the settings {reg}: line 8: missing closing quote"),
    ("bad dword", lambda root: replace_line('"Port"=dword:%08x' % root.port, '"Port"=dword:%x' % root.port)(root),
     "cannot read the settings {reg}: line 4: a dword needs exactly 8 hex digits"),
    ("unknown escape", append_line('"LogPath"="C:\\temp"'),
     "cannot read the settings {reg}: line 8: unknown escape \\t"),
    ("garbage line", append_line("Port=119"),
     "cannot read the settings {reg}: line 8: neither a key, a value nor a comment"),
    ("blank after a value", replace_line('"Flags"=dword:00000020', '"Flags"=dword:00000020 '),
     "cannot read the settings {reg}: line 5: trailing blank after the value"),
    ("folder in place of the file", folder_in_place,
     "cannot read the settings {reg}: Is a directory"),
    ("flag 0x20, no address", settings(UseSpecialIP=""),
     "the settings {reg} name no address to listen on: "
     "Flags 0x20 listens only on UseSpecialIP, which is empty"),
    ("flag 0x20, no IP address", settings(UseSpecialIP="127.0.0.256"),
     "the settings {reg} name no address to listen on: UseSpecialIP \"127.0.0.256\" is no IPv4 address"),
    ("flag 0x20, blank after the address", settings(UseSpecialIP="127.0.0.1 "),
     "the settings {reg} name no address to listen on: UseSpecialIP \"127.0.0.1 \" ends in a blank"),
    ("torn feeds.dat", torn("feeds.dat", 9108 + 100),
     "cannot read {config}/feeds.dat: its size of 9208 bytes is no whole number of records of "
     "9108 (or 2132) bytes"),
    ("torn users.dat", torn("users.dat", 2 * 9590 - 1),
     "cannot read {config}/users.dat: its size of 19179 bytes is no whole number of records of "
     "9590 (or 2614) bytes"),
]


def reason_of(template, root):
    return template.format(reg=registry(root), config=root.config_dir)


def refuses_connections(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
    except ConnectionRefusedError:
        return True
    return False


class StartRefused(unittest.TestCase):
    def check_start(self, server_class, program_name, cases):
        for name, change, template in cases:
            with self.subTest(name):
                root = ServiceRoot()
                self.addCleanup(root.remove)
                change(root)
                reason = reason_of(template, root)
                server = server_class(root, separate_stderr=True).start(wait=False)
                self.assertEqual(server.wait(60), 1)
                # Only its own lines (Qt may warn of its runtime folder).
                said = [line for line in server.errors.splitlines() if not line.startswith("QStandardPaths:")]
                self.assertEqual(said, ["%s: Cannot start service; %s" % (program_name, reason)])
                self.assertTrue(refuses_connections(root.port))
                # The reason is in the log folder the settings name (the default one where they
                # could not be read); no start is logged.
                log = root.wait_log("*** Cannot start service; %s\r\n" % reason)
                self.assertNotIn("NNTP-Service started", log)

    def test_the_service(self):
        self.check_start(Server, "BVKNNTP", CASES)

    def test_the_windows_95_host(self):
        picked = {"missing quote", "folder in place of the file", "flag 0x20, no address",
                  "torn feeds.dat"}
        self.check_start(Server95, "bvnntp95", [c for c in CASES if c[0] in picked])

    def test_a_new_root_without_settings_starts_on_the_defaults_and_says_nothing_of_it(self):
        root = ServiceRoot()
        self.addCleanup(root.remove)
        os.unlink(registry(root))
        result = subprocess.run([bvktest.SERVICE, "-install"], env=root.env(), capture_output=True,
                                text=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout.splitlines()[-1], "BRANTOVIK NNTP-Service installed.")
        with open(registry(root)) as f:
            self.assertIn('"Port"=dword:00000077', f.read())


class RootToolsRefused(unittest.TestCase):
    def test_no_tool_works_on_defaults_or_rewrites_a_file_it_cannot_parse(self):
        root = ServiceRoot()
        self.addCleanup(root.remove)
        append_line('"HostName"="news.example.org')(root)
        with open(registry(root), "rb") as f:
            before = f.read()
        reason = reason_of(CASES[0][2], root)
        tools = [
            ([os.path.join(bvktest.BIN, "brebuild"), "-i"], 2, "Error: %s" % reason),
            ([bvktest.SERVICE, "-install"], 0, "Unable to install BRANTOVIK NNTP-Service; %s" % reason),
        ]
        for command, code, said in tools:
            with self.subTest(command[0]):
                result = subprocess.run(command, env=root.env(), capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, code)
                self.assertIn(said, result.stdout.splitlines())
                with open(registry(root), "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(sorted(os.listdir(root.config_dir)), ["feeds.dat", "registry.reg"])


class ReloadRefused(unittest.TestCase):
    """One service, reloaded with each corruption in turn: each reload fails with its reason and
    the service serves on with the settings it started with (LogLevel 3, where a default would
    log every command)."""

    def setUp(self):
        self.root = ServiceRoot(LogLevel=3)
        self.addCleanup(self.root.remove)
        with open(os.path.join(self.root.config_dir, "users.dat"), "wb"):
            pass
        self.sound = {name: self.read(name) for name in ("registry.reg", "feeds.dat", "users.dat")}
        self.server = Server(self.root, separate_stderr=True).start()
        self.addCleanup(self.server.stop)
        self.sources = iter(range(20, 250))

    def read(self, name):
        with open(os.path.join(self.root.config_dir, name), "rb") as f:
            return f.read()

    def restore(self):
        path = registry(self.root)
        if os.path.isdir(path):
            shutil.rmtree(path)
        for name, data in self.sound.items():
            with open(os.path.join(self.root.config_dir, name), "wb") as f:
                f.write(data)

    def reload(self):
        return subprocess.run([bvktest.SERVICE, "-reload", str(self.server.proc.pid)],
                              env=self.root.env(), capture_output=True, text=True, timeout=120)

    def command_logged(self, marker):
        with RawClient(self.root.port) as c:
            c.command(marker)
            self.assertEqual(c.command("QUIT")[:3], "205")
        # A later connection from an address of its own: its line comes after the marker's.
        source = "127.0.0.%d" % next(self.sources)
        with RawClient(self.root.port, source=source) as c:
            self.assertEqual(c.command("QUIT")[:3], "205")
        return marker in self.root.wait_log("NNTP-User %s connect\r\n" % source)

    def test_each_reload_fails_and_keeps_the_settings_in_use(self):
        for number, (name, change, template) in enumerate(CASES):
            with self.subTest(name):
                change(self.root)
                reason = reason_of(template, self.root) + "; the settings in use stay"
                try:
                    failed = self.reload()
                finally:
                    self.restore()
                self.assertEqual((failed.returncode, failed.stdout, failed.stderr),
                                 (1, "", "BVKNNTP: Reload failed; %s\n" % reason))
                self.root.wait_log("*** Cannot reload service; %s\r\n" % reason)
                # Still on its configured listener, with its own log level.
                with RawClient(self.root.port) as c:
                    self.assertTrue(c.greeting.startswith("200 "), c.greeting)
                self.assertFalse(self.command_logged("XKEPT%d" % number), "the reload took other settings")
        # Sound again, the next reload takes the settings.
        self.root.write_settings(LogLevel=4)
        self.assertEqual(self.reload().returncode, 0)
        self.assertTrue(self.command_logged("XTAKEN"), "the reload did not take LogLevel 4")
        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(self.server.errors.count("Cannot reload service;"), len(CASES))


if __name__ == "__main__":
    unittest.main()
