#!/usr/bin/env python3
"""The reader side of bvknntp at real sizes, on private roots filled by read_bench.

    python3 bench/scale.py cold     [--per-group 100000] [--groups 4]
    python3 bench/scale.py mixed    [--per-group 100000] [--seconds 30] [--readers 16] [--posters 4]
                                    [--reader-rate N]
    python3 bench/scale.py budget   [--big 2000000] [--small 20000] [--groups 2000] [--setting NAME=VALUE]
    python3 bench/scale.py loglevel [--per-group 1000] [--seconds 3] [--rounds 3]
    common: [--build DIR] [--log-level N] [--setting NAME=VALUE ...]

cold:     the first GROUP and XOVER of the last 100 of each group after a start, and the same
          commands again (warm), one at a time after a quiet spell as the first, and 200 in a
          row: the service's CPU per command (the sum of its threads' schedstat) and the growth
          of its resident memory.
mixed:    mixedload_bench's readers beside its posters in three groups of --per-group articles,
          then the posters alone: answer-time percentiles and the store rate of both. The readers
          go closed loop (each sends its next command at its answer: they take what CPU they can
          get); with --reader-rate they are also run paced at N commands a second each (open
          loop, readers with think time) beside the posters.
budget:   read_bench over a database of --big articles and one of --small, both in --groups
          groups, with the settings given (a cache budget, say): CPU per command of each and
          their ratio, measured after a first pass; XOVER asks for as many numbers as a small
          group holds.
loglevel: read_bench at LogLevel 4 and at LogLevel 1 on one service, the level changed by a reload,
          the two taking turns for --rounds rounds: the median rate and CPU per command of each
          and their ratios.
Settings go into the root's registry as DWORDs when they are numbers, else as strings.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "testing", "python"))
import bvktest  # noqa: E402
from private_inn import greets  # noqa: E402


def log(text):
    print("scale: " + text, file=sys.stderr, flush=True)


def settings_of(pairs):
    out = {}
    for p in pairs or []:
        name, _, value = p.partition("=")
        out[name] = int(value, 0) if re.fullmatch(r"0x[0-9a-fA-F]+|\d+", value) else value
    return out


class Service:
    """bvknntp on a private root filled with read_bench's groups bench.g0 ... bench.gN-1."""

    def __init__(self, build, articles, groups, log_level, settings):
        self.build = build
        self.root = bvktest.ServiceRoot(LogLevel=log_level, **settings)
        self.root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_CREATE_GROUPS)])
        start = time.monotonic()
        subprocess.run([self.bin("read_bench"), "fill", "--root", self.root.path, "--articles", str(articles),
                        "--groups", str(groups)], check=True, stdout=subprocess.DEVNULL)
        log("filled %d articles in %d groups in %.0f s" % (articles, groups, time.monotonic() - start))
        self.proc = None

    def bin(self, name):
        return os.path.join(self.build, "bin", name)

    def start(self, **changes):
        if changes:
            self.root.write_settings(**changes)
        self.proc = subprocess.Popen([self.bin("bvknntp"), "-noservice"], env=self.root.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        if not greets(self.root.port, proc=self.proc):
            raise RuntimeError("bvknntp did not start")

    def wait_overview(self, groups, per_group, timeout=600):
        """Waits until the service has made every group's overview side files (a database that
        read_bench filled has none), so that their making is not measured as reader work."""
        news = self.root.under("/var/lib/brantovik/news")
        want = 40 + 40 * per_group
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            sizes = []
            for g in range(groups):
                try:
                    sizes.append(os.path.getsize(os.path.join(news, "bench", "g%d" % g, "overview.idx")))
                except OSError:
                    sizes.append(-1)
            if all(size >= want for size in sizes):
                return True
            if all(size == -1 for size in sizes) and time.monotonic() > deadline - timeout + 30:
                return False  # a service that keeps no side files
            time.sleep(0.2)
        return False

    def settle(self, timeout=120):
        """Waits until the service's start-up work (its check of the side files) is over: its CPU
        in a fifth of a second falls to that of an idle service."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            cpu = self.cpu_ns()
            time.sleep(0.2)
            if self.cpu_ns() - cpu < 2e6:
                return

    def reload(self, **changes):
        """Writes the settings and has the running service read them, waiting for its answer."""
        self.root.write_settings(**changes)
        subprocess.run([self.bin("bvknntp"), "-reload", str(self.proc.pid)], env=self.root.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(60)
        self.proc = None

    def remove(self):
        self.stop()
        self.root.remove()

    def cpu_ns(self):
        total = 0
        task_dir = "/proc/%d/task" % self.proc.pid
        for tid in os.listdir(task_dir):
            try:
                with open(os.path.join(task_dir, tid, "schedstat")) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass  # a thread that ended meanwhile
        return total

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


class Reader:
    """One raw reader connection: a status line, or a whole multi-line answer."""

    def __init__(self, port):
        self.client = bvktest.RawClient(port, timeout=60)
        self.ask("MODE READER")

    def ask(self, command, multi=False):
        self.client.send(command + "\r\n")
        status = self.client.line()
        if multi and status[:1] == "2":
            while self.client.line() != ".":
                pass
        return status


def measure(service, action):
    """The service's CPU (ms) and memory growth (KB) over one call of action."""
    cpu, rss = service.cpu_ns(), service.rss_kb()
    action()
    return (service.cpu_ns() - cpu) / 1e6, service.rss_kb() - rss


# The warm commands measured one at a time, each after a quiet spell as long as this.
ALONE = 10
QUIET = 0.05


def cold(a):
    s = Service(a.build, a.per_group * a.groups, a.groups, a.log_level, settings_of(a.setting))
    rows = []
    try:
        s.start()
        if s.wait_overview(a.groups, a.per_group):
            s.stop()  # a start with the side files in place: nothing of the service is warm
            s.start()
        s.settle()
        r = Reader(s.root.port)

        def alone(command, multi=False):
            """One command after a quiet spell, as the cold one is measured: its share of what
            any command on a quiet service costs (a worker woken, the log's writer woken and
            its pass) is all its own, not shared with the commands around it."""
            time.sleep(QUIET)
            return measure(s, lambda: r.ask(command, multi))

        for g in range(a.groups):
            name = "bench.g%d" % g
            xover = "XOVER %d-%d" % (max(1, a.per_group - 99), a.per_group)
            group_cold = alone("GROUP " + name)
            xover_cold = alone(xover, True)
            group_alone = statistics.median(alone("GROUP " + name)[0] for _ in range(ALONE))
            xover_alone = statistics.median(alone(xover, True)[0] for _ in range(ALONE))
            repeat = 200
            group_warm = measure(s, lambda: [r.ask("GROUP " + name) for _ in range(repeat)])
            xover_warm = measure(s, lambda: [r.ask(xover, multi=True) for _ in range(repeat)])
            rows.append((name, group_cold, group_alone, group_warm[0] / repeat, xover_cold, xover_alone,
                         xover_warm[0] / repeat))
    finally:
        s.remove()
    print("\nCold and warm reader commands, %d articles per group, LogLevel %d (warm alone: the median of %d,"
          " each after %.0f ms quiet, as the cold one; warm in a row: %d back to back):\n"
          % (a.per_group, a.log_level, ALONE, QUIET * 1000, 200))
    print("| group | GROUP cold ms | cold KB | warm alone ms | warm in a row ms "
          "| XOVER 100 cold ms | cold KB | warm alone ms | warm in a row ms |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, gc, ga, gw, xc, xa, xw in rows:
        print("| %s | %.3f | %d | %.3f | %.3f | %.3f | %d | %.3f | %.3f |" % (name, gc[0], gc[1], ga, gw, xc[0], xc[1], xa, xw))


def mixed_run(s, a, readers, rate=0):
    paced = ["--reader-rate", "%g" % rate] if rate else []
    out = subprocess.run([s.bin("mixedload_bench"), "--port", str(s.root.port), "--groups",
                          "bench.g0,bench.g1,bench.g2", "--readers", str(readers), "--posters", str(a.posters),
                          "--seconds", str(a.seconds), "--tag", "r%d%s" % (readers, "p" if rate else ""),
                          "--pids", str(s.proc.pid)] + paced,
                         capture_output=True, text=True, timeout=a.seconds + 300).stdout
    return out.strip()


def mixed(a):
    s = Service(a.build, a.per_group * 3, 3, a.log_level, settings_of(a.setting))
    try:
        s.start()
        s.wait_overview(3, a.per_group)
        together = mixed_run(s, a, a.readers)
        paced = mixed_run(s, a, a.readers, a.reader_rate) if a.reader_rate else None
        alone = mixed_run(s, a, 0)
    finally:
        s.remove()
    print("\n%d readers (closed loop) beside %d posters, three groups of %d articles, %g s, LogLevel %d:\n"
          % (a.readers, a.posters, a.per_group, a.seconds, a.log_level))
    print(together)
    if paced:
        print("\n%d readers paced at %g commands/s each beside the posters:\n" % (a.readers, a.reader_rate))
        print(paced)
    print("\nThe posters alone:\n")
    print(alone)


def read_bench(s, a, groups, articles, clients, xover=1000):
    return subprocess.run([s.bin("read_bench"), "run", "--port", str(s.root.port), "--groups", str(groups),
                           "--articles", str(articles), "--seconds", str(a.seconds), "--clients", clients,
                           "--xover", str(xover), "--pid", str(s.proc.pid)], capture_output=True, text=True, check=True,
                          timeout=3600).stdout


def table(text):
    """{(workload, clients): (rate, server cpu us)} of read_bench's output."""
    out = {}
    for line in text.splitlines()[1:]:
        m = re.match(r"(.+?)\s+(\d+)\s+(\d+)\s+(\S+)\s+\S+\s+\d+$", line)
        if m and m.group(4) != "-":
            out[(m.group(1), int(m.group(2)))] = (float(m.group(3)), float(m.group(4)))
    return out


def compare(title, first_name, first, second_name, second):
    print("\n" + title + "\n")
    print("| command | clients | %s /s | %s us | %s /s | %s us | rate ratio | CPU ratio |"
          % (first_name, first_name, second_name, second_name))
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for key in first:
        if key in second:
            (r1, c1), (r2, c2) = first[key], second[key]
            print("| %s | %d | %.0f | %.1f | %.0f | %.1f | %.2f | %.2f |"
                  % (key[0], key[1], r1, c1, r2, c2, r1 / r2 if r2 else 0, c1 / c2 if c2 else 0))


def budget(a):
    results = {}
    for label, articles in (("big", a.big), ("small", a.small)):
        s = Service(a.build, articles, a.groups, a.log_level, settings_of(a.setting))
        try:
            s.start()
            s.wait_overview(a.groups, articles // a.groups)
            # XOVER ranges as long as a small group, so that both databases give equal answers;
            # a first pass brings the files into the page cache, as on a site that has been serving
            span = max(1, a.small // a.groups)
            read_bench(s, a, a.groups, articles, "16", span)
            results[label] = table(read_bench(s, a, a.groups, articles, "1,16", span))
        finally:
            s.remove()
    compare("%d against %d articles in %d groups, settings %s:" % (a.big, a.small, a.groups, a.setting or "default"),
            "big", results["big"], "small", results["small"])


def loglevel(a):
    """One service, its LogLevel changed by a reload between runs (its caches stay warm), the two
    levels taking turns for --rounds rounds: the medians, so that a spell of load on the machine
    during one run does not decide the ratio."""
    s = Service(a.build, a.per_group * 20, 20, 4, settings_of(a.setting))
    runs = {4: [], 1: []}
    try:
        s.start(LogLevel=4)
        s.wait_overview(20, a.per_group)
        s.settle()
        for r in range(a.rounds):
            for level in (4, 1):
                s.reload(LogLevel=level)
                runs[level].append(table(read_bench(s, a, 20, a.per_group * 20, "1,16,64")))
                log("round %d of %d, LogLevel %d done" % (r + 1, a.rounds, level))
    finally:
        s.remove()
    results = {level: medians(tables) for level, tables in runs.items()}
    compare("LogLevel 4 against LogLevel 1, 20 groups of %d articles, medians of %d rounds:" % (a.per_group, a.rounds),
            "LL4", results[4], "LL1", results[1])


def medians(tables):
    """{key: (median rate, median CPU)} of several of table()'s results."""
    out = {}
    for key in tables[0]:
        values = [t[key] for t in tables if key in t]
        out[key] = (statistics.median(v[0] for v in values), statistics.median(v[1] for v in values))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("case", choices=["cold", "mixed", "budget", "loglevel"])
    p.add_argument("--build", default=os.path.join(REPO, "build"))
    p.add_argument("--log-level", type=int, default=4)
    p.add_argument("--setting", action="append", help="NAME=VALUE for the service's settings")
    p.add_argument("--per-group", type=int)
    p.add_argument("--groups", type=int)
    p.add_argument("--seconds", type=float)
    p.add_argument("--readers", type=int, default=16)
    p.add_argument("--posters", type=int, default=4)
    p.add_argument("--rounds", type=int, default=3, help="loglevel: runs of each level, taking turns")
    p.add_argument("--reader-rate", type=float, default=0, help="mixed: also readers paced at N commands/s each")
    p.add_argument("--big", type=int, default=2000000)
    p.add_argument("--small", type=int, default=20000)
    a = p.parse_args()
    defaults = {"cold": (100000, 4, 3), "mixed": (100000, 3, 30), "budget": (0, 2000, 3), "loglevel": (1000, 20, 3)}
    per_group, groups, seconds = defaults[a.case]
    a.per_group = a.per_group or per_group
    a.groups = a.groups or groups
    a.seconds = a.seconds or seconds
    subprocess.run(["cmake", "--build", a.build, "--target", "bvknntp", "read_bench", "mixedload_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    bvktest.SERVICE = os.path.join(a.build, "bin", "bvknntp")
    globals()[a.case](a)


if __name__ == "__main__":
    main()
