#!/usr/bin/env python3
"""How the store holds up as the database grows: IHAVE into a fresh bvknntp, batch by batch.

    python3 bench/growth.py [--total 1000000] [--batch 20000] [--conns 8] [--build DIR]

Builds bvknntp and bench/peerload_bench (cmake, into build/ unless --build), starts the service on
a private root (client entry "*" that may create groups, LogLevel 4) and offers it --total
articles of 2-3 KB by IHAVE from --conns connections (20 groups, article i into perf.g<i % 20>),
--batch at a time. Prints one Markdown row per batch: the articles stored so far, the batch's
rate, the service's CPU per stored article, the bytes the service wrote per stored article
(/proc/<pid>/io: wchar, every write call, the event log included, and write_bytes, the pages it
dirtied for the storage), the bytes the batch's article files take, and the size of the index
with its side files. The
root is removed at the end. A shared machine moves the absolute figures: compare rows of one run.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (its server start and helpers)


def io_bytes(pid):
    """(written to storage, written by write calls) of the process so far."""
    values = {}
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key.strip()] = int(value)
    return values.get("write_bytes", 0), values.get("wchar", 0)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_bytes(path, suffix=None):
    total = 0
    for base, _, files in os.walk(path):
        for name in files:
            if suffix is None or name.endswith(suffix):
                try:
                    total += os.path.getsize(os.path.join(base, name))
                except OSError:
                    pass
    return total


def index_bytes(news):
    return sum(os.path.getsize(os.path.join(news, n)) for n in os.listdir(news)
               if n.startswith("index.dat") and os.path.isfile(os.path.join(news, n)))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--total", type=int, default=1000000)
    p.add_argument("--batch", type=int, default=20000)
    p.add_argument("--conns", type=int, default=8)
    p.add_argument("--build", default=os.path.join(REPO, "build"))
    p.add_argument("--log-level", type=int, default=4, help="bvknntp's LogLevel (default 4, as compare.py)")
    a = p.parse_args()
    compare.run(["cmake", "--build", a.build, "--target", "bvknntp", "peerload_bench"], 1800)
    tool = os.path.join(a.build, "bin", "peerload_bench")
    work = tempfile.mkdtemp(prefix="bvk-growth-")
    server = None
    try:
        server = compare.Ours(a.build, work, a.log_level)
        pid = server.proc.pid
        news = server.root.under("/var/lib/brantovik/news")
        print("IHAVE from %d connections into a fresh root, %d articles a batch; LogLevel %d.\n"
              % (a.conns, a.batch, a.log_level))
        print("| stored | articles/s | CPU us/article | write calls KB/article | storage KB/article "
              "| article files KB/article | index MB |")
        print("|---:|---:|---:|---:|---:|---:|---:|")
        stored, articles_before = 0, 0
        while stored < a.total:
            step = min(a.batch, a.total - stored)
            cpu0, (disk0, calls0) = cpu_seconds(pid), io_bytes(pid)
            start = time.monotonic()
            out = subprocess.run([tool, "fill", "--port", str(server.port), "--from", str(stored), "--count",
                                  str(step), "--groups", str(compare.GROUPS), "--conns", str(a.conns)],
                                 capture_output=True, text=True, timeout=3600).stdout
            elapsed = time.monotonic() - start
            r = compare.fields(out.strip())
            took = int(r.get("stored", 0))
            if took != step:
                raise RuntimeError("bvknntp took %s of articles %d-%d: %s" % (took, stored, stored + step - 1, out))
            cpu1, (disk1, calls1) = cpu_seconds(pid), io_bytes(pid)
            stored += step
            articles = tree_bytes(news, ".in")
            print("| %s | %s | %s | %s | %s | %s | %s |" % (
                compare.number(stored), compare.number(step / elapsed), compare.number(1e6 * (cpu1 - cpu0) / step),
                compare.number((calls1 - calls0) / 1024.0 / step, 1), compare.number((disk1 - disk0) / 1024.0 / step, 1),
                compare.number((articles - articles_before) / 1024.0 / step, 1),
                compare.number(index_bytes(news) / 1e6, 1)), flush=True)
            articles_before = articles
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
