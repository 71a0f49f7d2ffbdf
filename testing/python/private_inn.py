"""A private INN (Debian package inn2) on loopback, as a peer for the feed tests and the benchmark.

    import private_inn
    if private_inn.available():
        inn = private_inn.PrivateInn(work_dir, ["fb.alpha", "fb.beta"])
        inn.start()                  # innd on 127.0.0.1:inn.port, readers through MODE READER
        inn.ihave([(mid, wire_bytes), ...])
        port = inn.start_nnrpd()     # optional: a standalone reader server
        inn.stop()

Everything lives below its own directory: its own inn.conf (INNCONF), history, active file,
spool and configuration, and a free loopback port. The system INN and /etc/news are never read or
changed. innd runs as the user news, so this needs root. `reader_access` is the access line of
readers.conf: "RPA" as INN ships it (no N: NEWNEWS refused), "RPAN" to allow NEWNEWS.
"""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time

INNBIN = "/usr/lib/news/bin"
NODELAY_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
/* nnrpd answers multi-line replies late (Nagle against delayed ACKs); TCP_NODELAY on every
   accepted socket makes a fair yardstick. */
static int nodelay(int fd) {
    int one = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}
int accept(int s, struct sockaddr *a, socklen_t *l) {
    static int (*real)(int, struct sockaddr *, socklen_t *);
    if (!real) real = (int (*)(int, struct sockaddr *, socklen_t *))dlsym(RTLD_NEXT, "accept");
    return nodelay(real(s, a, l));
}
int accept4(int s, struct sockaddr *a, socklen_t *l, int f) {
    static int (*real)(int, struct sockaddr *, socklen_t *, int);
    if (!real) real = (int (*)(int, struct sockaddr *, socklen_t *, int))dlsym(RTLD_NEXT, "accept4");
    return nodelay(real(s, a, l, f));
}
"""


def available():
    """True where a private INN can run: root, and inn2 installed (scripts/install-deps)."""
    return os.geteuid() == 0 and os.path.exists(INNBIN + "/innd")


def greets(port, timeout=30, proc=None):
    """True once a news server on 127.0.0.1:port greets (20x); False after `timeout` seconds or
    when `proc` has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and (proc is None or proc.poll() is None):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.settimeout(5)
                if s.recv(512).startswith(b"20"):
                    return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Conn:
    """One NNTP line connection to the peer."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.f = self.s.makefile("rb")
        self.greeting = self.line()

    def line(self):
        return self.f.readline().decode("latin-1").rstrip("\r\n")

    def cmd(self, text):
        self.s.sendall(text.encode("latin-1") + b"\r\n")
        return self.line()

    def send(self, data):
        self.s.sendall(data)

    def close(self):
        self.s.close()


def _conf_text(values):
    return "".join("%s: %s\n" % kv for kv in values.items())


class PrivateInn:
    def __init__(self, work, groups, tag="inn", reader_access="RPA"):
        self.base = os.path.join(work, "%s-%d" % (tag, os.getpid()))
        shutil.rmtree(self.base, ignore_errors=True)
        self.port = free_port()
        self.proc = None
        self.nnrpd = None
        news = pwd.getpwnam("news")
        self.uid, self.gid = news.pw_uid, news.pw_gid
        b = self.base
        own = {"pathfilter": "filter", "pathdb": "db", "pathetc": "etc", "pathrun": "run",
               "pathlog": "log", "pathhttp": "http", "pathspool": "spool",
               "patharticles": "spool/articles", "pathoverview": "spool/overview",
               "pathincoming": "spool/incoming", "pathtmp": "spool/incoming/tmp",
               "pathoutgoing": "spool/outgoing", "patharchive": "spool/archive"}
        paths = {k: os.path.join(b, v) for k, v in own.items()}
        for d in paths.values():
            os.makedirs(d, exist_ok=True)
        paths.update(pathnews="/usr/lib/news", pathbin=INNBIN, pathcontrol=INNBIN + "/control")
        conf = {"organization": '"loopback peer"', "pathhost": "inn.loopback.test",
                "domain": "loopback.test", "fromhost": "inn.loopback.test",
                "mta": '"/bin/true %s"', "mailcmd": "/bin/true",
                "port": str(self.port), "bindaddress": "127.0.0.1", "bindaddress6": "none",
                "ovmethod": "tradindexed", "hismethod": "hisv6", "wireformat": "true",
                "enableoverview": "true", "storeonxref": "true", "allownewnews": "true",
                "artcutoff": "0", "maxconnections": "50", "maxforks": "10",
                "maxartsize": "1000000", "localmaxartsize": "1000000",
                "noreader": "false", "readerswhenstopped": "false", "doinnwatch": "false",
                "pgpverify": "false", "verifygroups": "false", "wanttrash": "false",
                "remembertrash": "true", "logipaddr": "true", "logsitename": "true",
                "status": "0", "timer": "0", "docancels": "none", "nnrpdcheckart": "true",
                "nnrpdloadlimit": "0", "nicekids": "0", "nicenewnews": "0",
                "addinjectiondate": "false", "addinjectionpostinghost": "false",
                "initialtimeout": "30", "clienttimeout": "600", "peertimeout": "3600",
                "hiscachesize": "256", "logcycles": "1", "nnrpdflags": '""', "spoolfirst": "false"}
        conf.update(paths)
        self.conf = os.path.join(paths["pathetc"], "inn.conf")
        etc = {
            "inn.conf": _conf_text(conf),
            "incoming.conf": 'streaming: true\nmax-connections: 20\n'
                             'peer loopback {\n  hostname: "localhost, 127.0.0.1"\n}\n',
            "newsfeeds": "ME:*::\n",
            "readers.conf": 'auth "loopback" {\n  hosts: "127.0.0.1, localhost, stdin"\n'
                            '  default: "<loopback>"\n}\n'
                            'access "loopback" {\n  users: "<loopback>"\n  newsgroups: "*"\n'
                            '  access: %s\n}\n' % reader_access,
            "storage.conf": "method tradspool {\n  newsgroups: *\n  class: 0\n}\n",
            "expire.ctl": "/remember/:11\n*:A:never:never:never\n",
        }
        for name in ("moderators", "distrib.pats", "distributions", "control.ctl",
                     "control.ctl.local", "localgroups", "subscriptions", "innfeed.conf",
                     "passwd.nntp", "nnrpd.track"):
            etc.setdefault(name, "")
        for name, text in etc.items():
            with open(os.path.join(paths["pathetc"], name), "w") as f:
                f.write(text)
        db = paths["pathdb"]
        with open(os.path.join(db, "active"), "w") as f:
            for g in ("control", "control.cancel", "junk"):
                f.write("%s 0000000000 0000000001 n\n" % g)
            for g in groups:
                f.write("%s 0000000000 0000000001 y\n" % g)
        with open(os.path.join(db, "newsgroups"), "w") as f:
            f.write("".join("%s\tThe group %s\n" % (g, g) for g in groups))
        for name in ("active.times", "history"):
            open(os.path.join(db, name), "w").close()
        self.env = dict(os.environ, INNCONF=self.conf, HOME=b)
        os.chown(b, self.uid, self.gid)
        for top, dirs, files in os.walk(b):
            for n in dirs + files:
                os.chown(os.path.join(top, n), self.uid, self.gid)
        r = self.as_news([INNBIN + "/makedbz", "-i", "-o"], cwd=db)
        if r.returncode:
            raise RuntimeError("makedbz failed: %s" % r.stderr.strip())

    def _drop(self):
        os.setgid(self.gid)
        os.initgroups("news", self.gid)
        os.setuid(self.uid)

    def as_news(self, argv, **kw):
        return subprocess.run(argv, env=self.env, preexec_fn=self._drop, capture_output=True,
                              text=True, timeout=60, **kw)

    def output(self, name="innd.out"):
        try:
            with open(os.path.join(self.base, name), "rb") as f:
                return f.read().decode("latin-1")[-3000:]
        except OSError:
            return ""

    def start(self):
        """Starts innd; True once it greets."""
        self.log = open(os.path.join(self.base, "innd.out"), "wb")
        self.proc = subprocess.Popen([INNBIN + "/innd", "-f"], env=self.env, preexec_fn=self._drop,
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=self.base)
        return greets(self.port, proc=self.proc)

    def start_nnrpd(self, nodelay=False):
        """A standalone nnrpd on a port of its own; returns the port. With nodelay, it runs under
        a TCP_NODELAY preload built here (gcc)."""
        port = free_port()
        env = dict(self.env)
        if nodelay:
            src = os.path.join(self.base, "nodelay.c")
            lib = os.path.join(self.base, "nodelay.so")
            with open(src, "w") as f:
                f.write(NODELAY_C)
            subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", lib, src, "-ldl"], check=True,
                           capture_output=True, timeout=120)
            env["LD_PRELOAD"] = lib
        self.nnrpd_log = open(os.path.join(self.base, "nnrpd.out"), "wb")
        self.nnrpd = subprocess.Popen([INNBIN + "/nnrpd", "-D", "-f", "-n", "-4", "127.0.0.1",
                                       "-p", str(port)], env=env, preexec_fn=self._drop,
                                      stdout=self.nnrpd_log, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, cwd=self.base,
                                      start_new_session=True)  # its readers end with it
        if not greets(port, proc=self.nnrpd):
            raise RuntimeError("nnrpd did not start: " + self.output("nnrpd.out"))
        return port

    def stop(self):
        if self.nnrpd and self.nnrpd.poll() is None:
            os.killpg(self.nnrpd.pid, signal.SIGTERM)
            try:
                self.nnrpd.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.nnrpd.pid, signal.SIGKILL)
                self.nnrpd.wait(5)
        self.nnrpd = None
        if self.proc and self.proc.poll() is None:
            try:
                self.as_news([INNBIN + "/ctlinnd", "-s", "shutdown", "done"])
                self.proc.wait(15)
            except (subprocess.TimeoutExpired, OSError):
                self.proc.kill()
                self.proc.wait(5)
        self.proc = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.base, ignore_errors=True)

    def overview_holds(self, group, mids):
        """True when INN's overview of the group lists every message-id of `mids`."""
        c = Conn(self.port)
        try:
            c.cmd("MODE READER")
            if not c.cmd("GROUP " + group).startswith("211"):
                return False
            if not c.cmd("XHDR Message-ID 1-").startswith("221"):
                return False
            listed = set()
            while True:
                line = c.line()
                if line == "." or not line:
                    break
                listed.add(line.split(" ", 1)[-1].strip("<>"))
            return set(mids) <= listed
        finally:
            c.close()

    def wait_overview(self, group, mids, timeout=60):
        """Waits until the overview lists the articles: innd writes it behind the acknowledgement
        of IHAVE, and a reader sees them only then."""
        deadline = time.monotonic() + timeout
        while not self.overview_holds(group, mids):
            if time.monotonic() > deadline:
                raise AssertionError("INN's overview of %s never listed %s" % (group, sorted(mids)))
            time.sleep(0.1)

    def ihave(self, arts):
        """Offers [(mid, wire bytes)] by IHAVE; returns the final reply of each."""
        c = Conn(self.port)
        out = []
        try:
            for mid, data in arts:
                r = c.cmd("IHAVE <%s>" % mid)
                if not r.startswith("335"):
                    out.append(r)
                    continue
                c.send(data + b"\r\n.\r\n")
                out.append(c.line())
        finally:
            c.close()
        return out
