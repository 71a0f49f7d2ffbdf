"""Loopback fixture for the news service.

ServiceRoot makes a private BRANTOVIK_ROOT with the service's settings (the registry hive) and
feeds.dat; Server starts build/bin/bvknntp -noservice on it, waits for the greeting and stops it;
Server95 does the same with build/bin/bvnntp95 (Qt offscreen), the single-threaded host.
ServiceTestCase puts both together for unittest cases, a service per test:

    class MyTest(bvktest.ServiceTestCase):
        def test_x(self):
            with self.raw() as c:
                self.assertTrue(c.greeting.startswith("200"))
                self.assertEqual(c.command("QUIT")[:3], "205")

SharedServiceTestCase starts one service for all tests of a class, for tests that only read.
"""

import contextlib
import itertools
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import soak_stacks

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib  # noqa: E402  (deprecated since 3.11, still the reference client here)

BIN = os.environ.get("BVK_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
SERVICE = os.path.join(BIN, "bvknntp")
SERVICE95 = os.path.join(BIN, "bvnntp95")
PARAMETERS_KEY = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\BrantovikNntp\\Parameters"

# Flags of a feed record.
FEED_PULL, FEED_PUSH, FEED_CLIENT, FEED_IMPORT = 0x1, 0x2, 0x4, 0x8
CLIENT_LOGIN = 0x10
CLIENT_NO_POSTING = 0x200
CLIENT_NO_SERVER_MODE = 0x1000
CLIENT_CREATE_GROUPS = 0x2000
CLIENT_NO_HEADER_CHECK = 0x8000
CLIENT_SUBGROUPS_ONLY = 0x10000
# Flags of the settings.
SETTINGS_SCRAMBLE_ARTICLES = 0x8
SETTINGS_DENY_TELNET = 0x10
SETTINGS_SPECIAL_IP = 0x20


def wait_for(condition, what, timeout=60):
    """Polls `condition` until it holds; fails the test naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def preload(program, *libraries):
    """An LD_PRELOAD for `program` with `libraries`: a sanitizer runtime the program links comes
    first, as that runtime insists on."""
    runtime = []
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "libasan.so" in line and "=>" in line:
            runtime = [line.split("=>")[1].split()[0]]
    return ":".join(runtime + list(libraries))


def leftover_temp_files(directory):
    """The names in a temporary directory that finished work must not leave: all but the idle store
    intents of the service's threads (store<pid>-<n>.int, without text: empty or zeros up to the
    first NUL; the thread's next store reuses it)."""
    def idle_intent(name):
        middle = name[len("store"):-len(".int")]
        return (name.startswith("store") and name.endswith(".int") and middle and
                all(c.isdigit() or c == "-" for c in middle) and
                open(os.path.join(directory, name), "rb").read().split(b"\0")[0] == b"")
    return sorted(n for n in os.listdir(directory) if not idle_intent(n))


def has_ipv6_loopback():
    """Whether this machine can listen and connect on ::1."""
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def as_nobody():
    """A preexec_fn: the child runs as the user nobody, without root's groups."""
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _text(value, width):
    data = value.encode("utf-8")[: width - 1]
    return data + b"\0" * (width - len(data))


def feed_record(name, flags, port=0, description="", login="", schedule="", lst="",
                article_limit=0, dial_entry=""):
    """One full-size feeds.dat record (passwords empty)."""
    rec = (_text(name, 128) + struct.pack("<i", port) + _text(description, 128)
           + _text(login, 50) + _text("", 50) + _text(dial_entry, 128) + _text("", 50) + _text("", 50)
           + _text(schedule, 512) + _text(lst, 8000) + struct.pack("<iI", article_limit, flags))
    assert len(rec) == 9108
    return rec


def client_entry(patterns="*", flags=0, users=""):
    return feed_record(patterns, FEED_CLIENT | flags, lst=users)


def _reg_value(value):
    if isinstance(value, int):
        return "dword:%08x" % value
    return '"' + str(value).replace("\\", "\\\\").replace('"', '\\"') + '"'


_log_marks = itertools.count(1)


class ServiceRoot:
    """A private root directory with settings and feeds for one service."""

    def __init__(self, port=None, flags=SETTINGS_SPECIAL_IP, address="127.0.0.1", **settings):
        self.path = tempfile.mkdtemp(prefix="bvk-root-")
        self.port = port or free_port()
        self.settings = {"Port": self.port, "Flags": flags, "UseSpecialIP": address,
                         "LogLevel": 4}
        self.settings.update(settings)
        for d in ("etc/brantovik", "var/lib/brantovik/groups", "var/lib/brantovik/news",
                  "var/lib/brantovik/temp", "var/log/brantovik", "run/brantovik"):
            os.makedirs(self.under("/" + d), exist_ok=True)
        self.write_settings()
        self.write_feeds([client_entry("*")])

    def under(self, absolute):
        return self.path + absolute

    @property
    def listen_address(self):
        """An address the service listens on: its special adapter, else IPv4 loopback."""
        special = self.settings.get("Flags", 0) & SETTINGS_SPECIAL_IP
        return self.settings.get("UseSpecialIP") or "127.0.0.1" if special else "127.0.0.1"

    @property
    def temp_dir(self):
        return self.under("/var/lib/brantovik/temp")

    def leftover_temp_files(self):
        return leftover_temp_files(self.temp_dir)

    @property
    def log_dir(self):
        return self.under("/var/log/brantovik")

    @property
    def config_dir(self):
        return self.under("/etc/brantovik")

    def write_settings(self, **changes):
        """Writes the service's settings key; other keys of the hive are not kept."""
        self.settings.update(changes)
        lines = ["REGEDIT4", "", "[%s]" % PARAMETERS_KEY]
        lines += ['"%s"=%s' % (k, _reg_value(v)) for k, v in self.settings.items()]
        with open(os.path.join(self.config_dir, "registry.reg"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def write_feeds(self, records):
        with open(os.path.join(self.config_dir, "feeds.dat"), "wb") as f:
            f.write(b"".join(records))

    def log_text(self):
        """The log files as they are now: the service writes a line a moment after the event it
        tells of, so a test that expects a line waits for it with wait_log."""
        out = ""
        for name in sorted(os.listdir(self.log_dir)):
            with open(os.path.join(self.log_dir, name), "rb") as f:
                out += f.read().decode("utf-8", "replace")
        return out

    def wait_log(self, expected, count=1, timeout=60):
        """Waits until the log holds `expected` (a text, or a compiled pattern) `count` times and
        returns the log text; fails naming it, with the log's end, after `timeout` seconds. A
        test that asserts a line is absent waits first for a line that comes after it."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.log_text() if os.path.isdir(self.log_dir) else ""
            found = (len(expected.findall(text)) if isinstance(expected, re.Pattern)
                     else text.count(expected))
            if found >= count:
                return text
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %d of %r in the log, which ends:\n%s"
                                     % (count, getattr(expected, "pattern", expected), text[-3000:]))
            time.sleep(0.01)

    def log_through_now(self):
        """The log once every line logged before the call is in it, the line of one connection of
        its own at the end: a reader's command is logged after all that came before it, so its
        line is waited for. Needs LogLevel 4 and a client entry for 127.0.0.1."""
        marker = "XLOGMARK %d" % next(_log_marks)
        with RawClient(self.port) as c:
            c.command(marker)
        return self.wait_log("--> %s\r\n" % marker)

    def env(self):
        env = dict(os.environ)
        env["BRANTOVIK_ROOT"] = self.path
        env["XDG_CONFIG_HOME"] = os.path.join(self.path, "home", ".config")
        env["BRANTOVIK_SVCCTL"] = "standalone"
        env.pop("NOTIFY_SOCKET", None)
        return env

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class RawClient:
    """A raw socket to the service: lines out, lines in."""

    def __init__(self, port, host="127.0.0.1", source=None, timeout=10):
        self.sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.sock.settimeout(timeout)
        if source:
            self.sock.bind((source, 0))
        self.sock.connect((host, port))
        self.buffer = b""
        self.greeting = self.line()

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def line(self):
        """The next reply line without CR LF; '' when the service closed the connection."""
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                rest, self.buffer = self.buffer, b""
                return rest.decode("utf-8", "replace")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("utf-8", "replace")

    def command(self, text):
        self.send(text + "\r\n")
        return self.line()

    def until_dot(self):
        """Lines up to the terminating '.' line."""
        lines = []
        while True:
            line = self.line()
            if line == ".":
                return lines
            lines.append(line)

    def closed(self):
        """True when the service closed gracefully (FIN), False on a reset."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return False

    def reset(self):
        """Closes with a reset, as a peer that breaks off does."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Server:
    """bvknntp -noservice on a ServiceRoot."""

    def __init__(self, root, args=("-noservice",), separate_stderr=False):
        """separate_stderr: standard error goes to self.errors instead of into the output."""
        self.root = root
        self.args = list(args)
        self.proc = None
        self.output = b""
        self.separate_stderr = separate_stderr
        self.error_bytes = b""

    program = SERVICE

    def env(self):
        return self.root.env()

    def start(self, wait=True, timeout=20):
        stderr = subprocess.PIPE if self.separate_stderr else subprocess.STDOUT
        self.proc = subprocess.Popen([self.program] + self.args, env=self.env(),
                                     stdout=subprocess.PIPE, stderr=stderr)
        if wait:
            self.wait_ready(timeout)
        return self

    def wait_ready(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("%s ended with %s: %s" % (os.path.basename(self.program),
                                                             self.proc.returncode, self.read_output()))
            try:
                host = getattr(self.root, "listen_address", "127.0.0.1")  # a root of its own may lack it
                with socket.create_connection((host, self.root.port), timeout=2) as s:
                    s.settimeout(5)
                    if s.recv(512):
                        return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("%s did not answer on port %d" % (os.path.basename(self.program),
                                                              self.root.port))

    def reload(self):
        self.proc.send_signal(signal.SIGHUP)

    def stop(self, timeout=20):
        """SIGTERM and wait; returns the exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            # Where it waits, for the test that timed out on it to show.
            stacks = soak_stacks.take_stacks(self.proc.pid)
            if stacks:
                busy = soak_stacks.busy_threads(stacks)
                print("--- %d busy threads of pid %d:\n%s" % (len(busy), self.proc.pid, "\n".join(busy)),
                      file=sys.stderr)
            self.proc.kill()
            self.proc.wait()
            raise
        self.read_output()
        return self.proc.returncode

    def read_output(self):
        if self.proc and self.proc.poll() is not None:
            if self.proc.stdout and not self.proc.stdout.closed:
                self.output += self.proc.stdout.read()
                self.proc.stdout.close()
            if self.proc.stderr and not self.proc.stderr.closed:
                self.error_bytes += self.proc.stderr.read()
                self.proc.stderr.close()
        return self.output.decode("utf-8", "replace")

    @property
    def errors(self):
        """Standard error of an ended service started with separate_stderr."""
        self.read_output()
        return self.error_bytes.decode("utf-8", "replace")

    def wait(self, timeout=20):
        code = self.proc.wait(timeout)
        self.read_output()
        return code


class Server95(Server):
    """bvnntp95 on a ServiceRoot: no arguments, Qt offscreen, the Windows 95 model."""

    program = SERVICE95

    def __init__(self, root, separate_stderr=False):
        super().__init__(root, args=(), separate_stderr=separate_stderr)

    def env(self):
        env = self.root.env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["BRANTOVIK_PLATFORM"] = "95"
        return env


class BothHosts:
    """A test case mixin: check_host(server_class) runs against the service and against the
    Windows 95 host, as one test each."""

    def test_the_service(self):
        self.check_host(Server)

    def test_the_windows_95_host(self):
        self.check_host(Server95)


class _Clients:
    """Connections to the service of self.root."""

    def raw(self, **kw):
        return RawClient(self.root.port, **kw)

    def fail_logins(self, count, user="ann", password="secret"):
        """`count` readers give a wrong password at once: each is answered late but holds up no
        other reader, the third failure on a connection closes it, and a login after one failure
        still works. Returns the seconds until the answers and until another reader's HELP.
        Each reader comes from a loopback address of its own (the first from 127.0.0.1), since
        many failures from one address brake that address."""
        clients = [self.raw(source="127.0.%d.%d" % (i // 250, 1 + i % 250)) for i in range(count)]
        for c in clients:
            self.addCleanup(c.close)
            self.assertEqual(c.command("AUTHINFO USER " + user), "381 OK -- send PASS now")
        started = time.monotonic()
        for c in clients:
            c.send("AUTHINFO PASS wrong\r\n")
        with self.raw() as other:
            self.assertTrue(other.command("HELP").startswith("100"))
            helped = time.monotonic() - started
        replies = [c.line() for c in clients]
        answered = time.monotonic() - started
        self.assertEqual(set(replies), {"502 Authentication failed"})
        self.assertLess(helped, 0.8)  # not behind the failed logins
        self.assertGreaterEqual(answered, 0.9)
        c = clients[0]
        self.assertEqual(c.command("AUTHINFO PASS wrong"), "502 Authentication failed")
        self.assertEqual(c.command("AUTHINFO PASS wrong"), "502 Authentication failed")
        self.assertTrue(c.closed())
        c = clients[1]
        c.send("AUTHINFO PASS %s\r\n" % password)
        self.assertTrue(c.line().startswith("281"))
        return answered, helped

    def nntp(self, host="127.0.0.1", **kw):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            return nntplib.NNTP(host, self.root.port, **kw)


class ServiceTestCase(_Clients, unittest.TestCase):
    """Starts a service per test on a fresh root. Override make_root() to change the setup."""

    def make_root(self):
        return ServiceRoot()

    def setUp(self):
        self.root = self.make_root()
        self.server = Server(self.root).start()

    def tearDown(self):
        try:
            code = self.server.stop()
            # A clean stop exits 0; a sanitizer report or a crash does not.
            self.assertEqual(code, 0, self.server.read_output()[-4000:])
        finally:
            self.root.remove()


class SharedServiceTestCase(_Clients, unittest.TestCase):
    """One service for all tests of a class, started in setUpClass on a fresh root. Only for
    classes whose tests all just read: no test may change stored data, settings or any file of
    the root, nor state the service keeps, since the tests after it see the change. Override the
    class method make_root() to change the setup."""

    @classmethod
    def make_root(cls):
        return ServiceRoot()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = cls.make_root()
        cls.server = Server(cls.root)
        try:
            cls.server.start()
        except BaseException:
            # tearDownClass does not follow a failing setUpClass.
            if cls.server.proc and cls.server.proc.poll() is None:
                cls.server.proc.kill()
                cls.server.proc.wait()
            cls.root.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            code = cls.server.stop()
            # A clean stop exits 0; a sanitizer report or a crash does not.
            if code != 0:
                raise AssertionError("bvknntp stopped with %s:\n%s"
                                     % (code, cls.server.read_output()[-4000:]))
        finally:
            cls.root.remove()
            super().tearDownClass()


@contextlib.contextmanager
def running(root, args=("-noservice",)):
    server = Server(root, args).start()
    try:
        yield server
    finally:
        server.stop()
