"""Connections of the soak run that the watchdog can see: each request notes when it was sent, so
that a reply the service keeps back for too long is caught while it is still missing."""

import socket
import threading
import time

MAX_FAULTS = 40


class Closed(ConnectionError):
    """The service closed the connection, or the watchdog cut it."""


class Ledger:
    """What the soak's connections did: answers per kind, the worst wait, the faults."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answered = {}
        self.worst = (0.0, "")
        self.worst_of = {}  # kind: its longest wait in seconds
        self.faults = []
        self.more = 0  # faults past MAX_FAULTS, only counted
        self.connections = set()

    def answer(self, kind, seconds, request):
        with self.lock:
            self.answered[kind] = self.answered.get(kind, 0) + 1
            self.worst_of[kind] = max(self.worst_of.get(kind, 0.0), seconds)
            if seconds > self.worst[0]:
                self.worst = (seconds, request)

    def fault(self, text):
        with self.lock:
            if text in self.faults:
                return
            if len(self.faults) < MAX_FAULTS:
                self.faults.append(text)
            else:
                self.more += 1
                self.faults[-1] = "... and %d faults more" % self.more

    def total(self):
        with self.lock:
            return sum(self.answered.values())

    def waiting(self):
        """(seconds, connection name, request) of every request still unanswered."""
        now = time.monotonic()
        with self.lock:
            conns = list(self.connections)
        out = []
        for c in conns:
            since, request = c.since, c.request
            if since is not None:
                out.append((now - since, c.name, request))
        return out

    def cut_all(self):
        """Ends every connection at once: their readers see the end and stop."""
        with self.lock:
            conns = list(self.connections)
        for c in conns:
            c.cut()


class Conn:
    """A line connection to the service whose open request is visible to the watchdog."""

    def __init__(self, ledger, name, port, timeout=60):
        self.ledger, self.name = ledger, name
        self.since, self.request = None, ""
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        with ledger.lock:
            ledger.connections.add(self)
        self.greeting = self._timed("(greeting)", "greeting", lambda: self.line())

    def _receive(self):
        try:
            chunk = self.sock.recv(65536)
        except OSError as e:
            raise Closed("%s: %s" % (self.name, e))
        if not chunk:
            raise Closed("%s: the service closed the connection" % self.name)
        self.buffer += chunk

    def line(self):
        while b"\r\n" not in self.buffer:
            self._receive()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("utf-8", "replace")

    def until_dot(self):
        lines = []
        for _ in range(10_000_000):
            line = self.line()
            if line == ".":
                return lines
            lines.append(line[1:] if line.startswith("..") else line)
        raise AssertionError("no end of the listing")

    def until(self, endings):
        """Bytes up to one of `endings` (the replies of the administration channel)."""
        while not self.buffer.endswith(endings):
            self._receive()
        data, self.buffer = self.buffer, b""
        return data.decode("utf-8", "replace")

    def send(self, data):
        try:
            self.sock.sendall(data if isinstance(data, bytes) else data.encode())
        except OSError as e:
            raise Closed("%s: %s" % (self.name, e))

    def _timed(self, request, kind, receive):
        self.request, self.since = request, time.monotonic()
        try:
            out = receive()
        finally:
            waited = time.monotonic() - self.since
            self.since = None
        self.ledger.answer(kind, waited, request)
        return out

    def ask(self, text, kind=None, listing=None):
        """Sends one command; (first line, lines of the listing or None). `listing` tells from the
        first line whether a listing follows."""
        kind = kind or text.split()[0].upper()

        def receive():
            first = self.line()
            lines = self.until_dot() if listing and listing(first) else None
            return first, lines
        self.send(text + "\r\n")
        return self._timed(text, kind, receive)

    def upload(self, text, kind):
        """The article after a 3xx go-ahead; the final reply line."""
        self.send(text)
        return self._timed(kind + " data", kind, self.line)

    def admin(self, text, kind, endings):
        self.send(text + "\r\n")
        return self._timed(text[:60], kind, lambda: self.until(endings))

    def cut(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def close(self):
        with self.ledger.lock:
            self.ledger.connections.discard(self)
        try:
            self.sock.close()
        except OSError:
            pass

