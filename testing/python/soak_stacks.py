"""The thread stacks of a service that hangs, taken with gdb, and a short summary of the threads
that wait in a lock."""

import os
import shutil
import subprocess
import tempfile


def take_stacks(pid):
    """Every thread's stack of the process as gdb lists it; None without gdb or when it timed out."""
    if not shutil.which("gdb"):
        return None
    try:
        return subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                              capture_output=True, text=True, timeout=120).stdout
    except (OSError, subprocess.SubprocessError):
        return None


def busy_threads(stacks):
    """The threads of a gdb listing that are not idle in one of the service's usual waits."""
    return ["Thread " + block for block in stacks.split("\nThread ")[1:] if not any(i in block for i in IDLE)]


def dump_stacks(server, why):
    """The service's thread stacks into a file kept after the run; a summary line of the threads
    that wait in a lock."""
    path = os.path.join(tempfile.gettempdir(), "bvk-soak-stacks-%d-%s.txt" % (server.proc.pid, why))
    if server.proc.poll() is not None:
        return "no stacks (%s): the service is gone" % why
    out = take_stacks(server.proc.pid)
    if out is None:
        return "no stacks (%s): gdb missing or timed out" % why
    with open(path, "w") as f:
        f.write(out)
    return "stacks (%s) in %s; threads waiting in locks: %s" % (why, path, lock_waits(out) or "none")


IDLE = ("GetQueuedCompletion", "ExpiryThread", "Pause", "ControlSignals", "BackgroundMaintainer",
        "ListenLoop", "JoinAll", "WorkerPool::Join")


def lock_waits(stacks):
    """The threads of a gdb listing that wait in a lock, as "count x inner < outer < ..." chains
    of the service's own functions."""
    chains = {}
    for block in stacks.split("\nThread ")[1:]:
        frames = [l for l in block.splitlines() if l.startswith("#")]
        if not any(k in " ".join(frames[:3]).lower() for k in ("futex", "lock", "fcntl")):
            continue
        names = []
        for fr in frames:
            fn = fr.split(" in ", 1)[1] if " in " in fr else fr.split(None, 1)[-1]
            fn = fn.split(" (")[0].split("(")[0]
            if not fn.startswith("bvk::"):
                continue
            fn = fn.replace("bvk::", "").replace("(anonymous namespace)::", "")
            if not fn or fn.endswith("::") or fn.startswith(("std::", "(anonymous")) or fn in names:
                continue
            names.append(fn)
        if names and not any(i in n for n in names for i in IDLE):
            chain = " < ".join(names[:4])
            chains[chain] = chains.get(chain, 0) + 1
    return "; ".join("%dx %s" % (n, c) for c, n in sorted(chains.items()))
