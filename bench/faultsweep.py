#!/usr/bin/env python3
"""Every fault point of every operation: crash before, crash after, ENOSPC and EIO at each
file-changing call (testing/faultshim, testing/python/faultpoints.py), with the checks after
each point. Prints each failing point and a summary: points per operation, points tried, points
failing.

    python3 bench/faultsweep.py [--build DIR] [--operations post3,ihave,...] [--actions ...]
                                [--workers N] [--keep]

Uses the build's bvknntp, brebuild and bvk_faultshim.so (cmake --build DIR --target bvknntp
brebuild bvk_faultshim); a sanitizer build is swept the same way with --build of that build.
The roots of failing points are kept for a look with --keep, else removed.
"""
import argparse
import os
import shutil
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--operations", default="post3,ihave,post1,newgroup,recovery,rebuild,expiry")
    parser.add_argument("--actions", default="crash-before,crash-after,enospc,eio")
    parser.add_argument("--workers", type=int, default=max(2, (os.cpu_count() or 2) // 2))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    os.environ["BVK_BIN"] = os.path.join(os.path.abspath(args.build), "bin")
    sys.path.insert(0, os.path.join(REPO, "testing", "python"))
    import faultpoints  # noqa: E402  (reads BVK_BIN when loaded)

    actions = args.actions.split(",")
    prepared = faultpoints.prepared_root()
    summary = []
    try:
        for name in args.operations.split(","):
            began = time.monotonic()
            points, results = faultpoints.sweep(faultpoints.OPERATIONS[name], actions,
                                                args.workers, template=prepared)
            failing = [r for r in results if r.faults]
            for r in failing:
                print("FAIL %s %s at %d (%s): %s" % (
                    r.operation, r.action, r.point, points[r.point - 1].split(" ", 1)[1],
                    "; ".join(f for f in r.faults if not f.startswith("kept in ") or args.keep)))
                if not args.keep:
                    kept = [f[len("kept in "):] for f in r.faults if f.startswith("kept in ")]
                    for path in kept:
                        shutil.rmtree(path, ignore_errors=True)
                        if os.path.exists(path + ".trace"):
                            os.unlink(path + ".trace")
            summary.append((name, len(points), len(results), failing, time.monotonic() - began))
            sys.stdout.flush()
    finally:
        prepared.remove()
    print("\n| operation | points | tried | failing | seconds |\n|---|---|---|---|---|")
    for name, points, tried, failing, seconds in summary:
        print("| %s | %d | %d | %d | %.0f |" % (name, points, tried, len(failing), seconds))
    tried = sum(s[2] for s in summary)
    failing = sum(len(s[3]) for s in summary)
    print("\n%d points tried (%s), %d failing" % (tried, ", ".join(actions), failing))
    for name, _, _, bad, _ in summary:
        if bad:
            print("  %s: %s" % (name, ", ".join("%s@%d" % (r.action, r.point) for r in bad)))
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
