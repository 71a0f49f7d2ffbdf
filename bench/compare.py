#!/usr/bin/env python3
"""Reader and IHAVE speed of bvknntp against INN 2.7, loaded with the same articles.

    sudo python3 bench/compare.py [PER_GROUP] [--seconds 3] [--load-cap 900] [--build DIR] [--log-level 4]

Builds bvknntp and bench/peerload_bench (cmake, into build/ unless --build); starts bvknntp on a private root (client entry
"*" that may create groups) and a private INN (testing/python/private_inn.py: innd, and a standalone
nnrpd under a TCP_NODELAY preload); fills both by IHAVE with the same 20 x PER_GROUP articles (default 1,000 per group; the
fill of each server stops at --load-cap seconds, and then INN gets only what bvknntp took); then
drives each command from 1, 16 and 64 connections for --seconds each, and IHAVE from 1 and 8;
then 16 readers beside 4 posters in three of the groups (bench/mixedload_bench, --mixed-seconds).
Prints Markdown tables: commands/s of both and their ratio, the server CPU per command at one
connection (for INN innd, nnrpd and nnrpd's children), and the answer times of the mixed load. Everything runs on 127.0.0.1 and is removed
at the end, also on an error or an interrupt. Must run as root: innd runs as the user news.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "testing", "python"))
from private_inn import greets  # noqa: E402
GROUPS = 20
CHUNK = 20000  # articles per fill step; the load cap is checked between steps

READS = [("ARTICLE by number", "article-number"), ("ARTICLE by message-id", "article-id"),
         ("XOVER of 100", "xover100"), ("XOVER of 1,000", "xover1000"),
         ("STAT by number", "stat"), ("GROUP", "group")]
READ_CONNS = (1, 16, 64)
STORE_CONNS = (1, 8)


def log(text):
    print("compare: " + text, file=sys.stderr, flush=True)


def run(argv, timeout, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)
    if r.returncode:
        raise RuntimeError("%s failed (%d): %s" % (argv[0], r.returncode, (r.stderr or r.stdout)[-2000:]))
    return r.stdout


def fields(line):
    """The key=value pairs of a peerload_bench line; firstbad=[...] is last and may hold spaces."""
    head, _, bad = line.strip().partition(" firstbad=[")
    out = dict(part.split("=", 1) for part in head.split() if "=" in part)
    out["firstbad"] = bad[:-1] if bad.endswith("]") else bad
    return out


def ask(port, commands):
    """The status lines of a few single-line commands on one connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        f = s.makefile("rb")
        f.readline()
        out = []
        for c in commands:
            s.sendall(c.encode() + b"\r\n")
            out.append(f.readline().decode("latin-1").strip())
        s.sendall(b"QUIT\r\n")
        return out


def stop_process(proc, timeout=15):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


class Ours:
    name = "bvknntp"

    def __init__(self, build, work, log_level):
        import bvktest
        bvktest.SERVICE = os.path.join(build, "bin", "bvknntp")
        self.root = bvktest.ServiceRoot(LogLevel=log_level)
        self.root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_CREATE_GROUPS)])
        self.port = self.read_port = self.root.port
        self.output = open(os.path.join(work, "bvknntp.out"), "wb")
        self.proc = subprocess.Popen([bvktest.SERVICE, "-noservice"], env=self.root.env(), stdout=self.output,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if not greets(self.port, proc=self.proc):
            raise RuntimeError("bvknntp did not start; see its output in " + self.output.name)

    def pids(self):
        return [self.proc.pid]

    def stop(self):
        try:
            stop_process(self.proc)
        finally:
            self.output.close()
            self.root.remove()


class Inn:
    name = "INN"

    def __init__(self, work):
        import private_inn
        if not private_inn.available():
            raise RuntimeError("INN (inn2) is not installed: run scripts/install-deps")
        self.inn = private_inn.PrivateInn(os.path.join(work, "inn"), ["perf.g%d" % g for g in range(GROUPS)])
        if not self.inn.start():
            raise RuntimeError("innd did not start: " + self.inn.output())
        self.port = self.inn.port
        self.read_port = self.inn.start_nnrpd(nodelay=True)

    def pids(self):
        return [self.inn.proc.pid, self.inn.nnrpd.pid]

    def stop(self):
        self.inn.remove()


def fill(tool, server, count, cap):
    """Fills by IHAVE in steps until count or the cap; the number of articles stored."""
    stored, start = 0, time.monotonic()
    while stored < count and time.monotonic() - start < cap:
        step = min(CHUNK, count - stored)
        out = subprocess.run([tool, "fill", "--port", str(server.port), "--from", str(stored), "--count", str(step),
                              "--groups", str(GROUPS), "--conns", "8"], capture_output=True, text=True,
                             timeout=cap + 60).stdout
        r = fields(out.strip())
        if int(r.get("stored", 0)) != step:
            raise RuntimeError("%s took %s of articles %d-%d: %s" % (server.name, r.get("stored"), stored,
                                                                    stored + step - 1, out.strip()))
        stored += step
        log("%s: %d articles stored, %.0f s" % (server.name, stored, time.monotonic() - start))
    elapsed = time.monotonic() - start
    log("%s: filled %d articles in %.0f s (%.0f/s)" % (server.name, stored, elapsed, stored / max(elapsed, 1e-9)))
    return stored


def cell(tool, server, work, conns, per_group, seconds, tag="perf"):
    port = server.port if work == "ihave" else server.read_port
    line = run([tool, "run", "--port", str(port), "--work", work, "--conns", str(conns), "--per-group",
                str(per_group), "--groups", str(GROUPS), "--seconds", str(seconds), "--tag", tag,
                "--pids", ",".join(str(p) for p in server.pids())], timeout=seconds + 120)
    r = fields(line.strip())
    if int(r["bad"]):
        log("%s %s x%d: %s replies not as expected, first: %s" % (server.name, work, conns, r["bad"], r["firstbad"]))
    return r


def mixed_load(tool, server, seconds):
    """16 readers beside 4 posters in perf.g0-g2: {kind: fields} and the totals under "total"."""
    r = subprocess.run([tool, "--port", str(server.read_port), "--groups", "perf.g0,perf.g1,perf.g2", "--readers", "16",
                        "--posters", "4", "--seconds", str(seconds), "--tag", "mixed",
                        "--pids", ",".join(str(p) for p in server.pids())],
                       capture_output=True, text=True, timeout=seconds + 120)
    out = {}
    for line in r.stdout.splitlines():
        f = fields(line)
        out[f.get("kind", "total")] = f
    if int(out.get("total", {}).get("bad", 0)):
        log("%s mixed load: %s answers not as expected, first: %s" % (server.name, out["total"]["bad"],
                                                                      out["total"]["firstbad"]))
    return out


def number(x, digits=0):
    return "{:,.{}f}".format(x, digits)


def cpu_text(r):
    return number(float(r["cpu_us"]), 1) if int(r["replies"]) else "-"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("per_group", nargs="?", type=int, default=1000, help="articles per group (default 1000)")
    p.add_argument("--seconds", type=float, default=3.0, help="length of each measured cell (default 3)")
    p.add_argument("--load-cap", type=float, default=900.0, help="seconds at most for each server's fill")
    p.add_argument("--build", default=os.path.join(REPO, "build"), help="cmake build directory")
    p.add_argument("--mixed-seconds", type=float, default=20.0, help="length of the readers-beside-posters run")
    p.add_argument("--log-level", type=int, default=4,
                   help="bvknntp's LogLevel (default 4, as installed: every command and reply is logged)")
    a = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("compare: must run as root (innd runs as the user news)")
    a.seconds = max(0.5, min(a.seconds, 30.0))

    log("building bvknntp and peerload_bench in " + a.build)
    if not os.path.exists(os.path.join(a.build, "CMakeCache.txt")):
        run(["cmake", "-S", REPO, "-B", a.build, "-G", "Ninja", "-DBVK_WERROR=ON",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], 600)
    run(["cmake", "--build", a.build, "--target", "bvknntp", "peerload_bench", "mixedload_bench"], 1800)
    tool = os.path.join(a.build, "bin", "peerload_bench")
    mixed_tool = os.path.join(a.build, "bin", "mixedload_bench")

    # A stop by signal unwinds through the finally below like an error does.
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, lambda *_: sys.exit("compare: stopped by a signal"))
    work = tempfile.mkdtemp(prefix="bvk-compare-")
    os.chmod(work, 0o755)  # innd, running as news, lives below it
    servers = []
    try:
        servers.append(Ours(a.build, work, a.log_level))
        servers.append(Inn(work))
        ours, inn = servers
        log("bvknntp on 127.0.0.1:%d, innd on :%d, nnrpd on :%d" % (ours.port, inn.port, inn.read_port))

        stored = fill(tool, ours, GROUPS * a.per_group, a.load_cap)
        stored = fill(tool, inn, stored, a.load_cap)
        per_group = stored // GROUPS
        for s in servers:
            log("%s: %s" % (s.name, " | ".join(ask(s.read_port, ["MODE READER", "GROUP perf.g1"]))))

        rows, cpu = [], []
        for label, w in READS:
            for conns in READ_CONNS:
                r = [cell(tool, s, w, conns, per_group, a.seconds) for s in servers]
                rows.append((label, conns, r))
                if conns == 1:
                    cpu.append((label, r))
        for conns in STORE_CONNS:
            r = [cell(tool, s, "ihave", conns, per_group, a.seconds, tag="store%d" % conns) for s in servers]
            rows.append(("IHAVE (store)", conns, r))
            if conns == 1:
                cpu.append(("IHAVE (store)", r))
        mixed = [mixed_load(mixed_tool, s, a.mixed_seconds) for s in servers]
    finally:
        for s in reversed(servers):
            try:
                s.stop()
            except Exception as e:  # keep cleaning up the others
                log("stopping %s: %s" % (s.name, e))
        shutil.rmtree(work, ignore_errors=True)

    flag = lambda r: " (!%s)" % r["bad"] if int(r["bad"]) else ""
    print("\n%d groups x %d articles (2-3 KB), both filled by IHAVE; %g s per cell; "
          "INN's nnrpd with TCP_NODELAY; bvknntp's LogLevel %d. (!N): N replies not as expected.\n"
          % (GROUPS, per_group, a.seconds, a.log_level))
    print("| command | conns | ours/s | INN/s | ours/INN |")
    print("|---|---:|---:|---:|---:|")
    for label, conns, (o, i) in rows:
        ro, ri = float(o["rate"]), float(i["rate"])
        print("| %s | %d | %s%s | %s%s | %s |" % (label, conns, number(ro), flag(o), number(ri), flag(i),
                                                 number(ro / ri, 2) if ri else "-"))
    print("\nServer CPU per command at 1 connection, microseconds (INN: innd + nnrpd and its readers):\n")
    print("| command | ours us/cmd | INN us/cmd | ours/INN |")
    print("|---|---:|---:|---:|")
    for label, (o, i) in cpu:
        co, ci = float(o["cpu_us"]), float(i["cpu_us"])
        print("| %s | %s | %s | %s |" % (label, cpu_text(o), cpu_text(i), number(co / ci, 2) if ci else "-"))
    print("\nIHAVE latency per article, milliseconds:\n")
    print("| conns | ours p50 | ours p99 | INN p50 | INN p99 |")
    print("|---:|---:|---:|---:|---:|")
    for label, conns, (o, i) in rows:
        if label.startswith("IHAVE"):
            print("| %d | %s | %s | %s | %s |" % (conns, o.get("p50_ms", "-"), o.get("p99_ms", "-"),
                                                 i.get("p50_ms", "-"), i.get("p99_ms", "-")))

    print("\n16 readers beside 4 posters in three groups, %g s: answer times in milliseconds "
          "(p50 / p99 / p99.9 / worst) and the posts stored per second:\n" % a.mixed_seconds)
    print("| kind | ours | INN |")
    print("|---|---:|---:|")
    times = lambda f: "%s / %s / %s / %s" % (f["p50_ms"], f["p99_ms"], f["p999_ms"], f["max_ms"]) if f else "-"
    for kind in ("GROUP", "XOVER", "ARTICLE", "HEAD", "NEXT", "POST"):
        print("| %s | %s | %s |" % (kind, times(mixed[0].get(kind)), times(mixed[1].get(kind))))
    print("| posts/s | %s | %s |" % tuple(m.get("total", {}).get("post_rate", "-") for m in mixed))


if __name__ == "__main__":
    main()
