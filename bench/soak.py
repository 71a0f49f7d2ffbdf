#!/usr/bin/env python3
"""The soak run of service/tests/test_soak.py for longer, with a progress line once a second:

    python3 bench/soak.py [--seconds 300] [--seed N] [--no-inn] [--without reader,admin] [--keep]
                          [--no-check]

It runs build/bin/bvknntp (BVK_BIN for another build) on a private root on 127.0.0.1, and a
private INN as the feeds' peer where it can (as root, inn2 installed). It prints the figures at
the end and exits 1 when the run found a fault."""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "python"))
os.environ.setdefault("BVK_BIN", os.path.join(HERE, "..", "build", "bin"))

import soak  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=300, help="seconds of load (default 300)")
    parser.add_argument("--seed", type=int, default=None, help="the run's random seed")
    parser.add_argument("--no-inn", action="store_true", help="leave the feeds out")
    parser.add_argument("--no-expiry-wait", action="store_true",
                        help="end after --seconds even when the expiry has not run yet")
    parser.add_argument("--without", default="", help="kinds of work to leave out, comma-separated "
                        "(reader, poster, feeder, newnews, admin)")
    parser.add_argument("--keep", action="store_true", help="keep the root after a fault")
    parser.add_argument("--no-check", action="store_true",
                        help="only measure: leave out the read-back of the database afterwards")
    args = parser.parse_args()

    def progress(text):
        sys.stdout.write("\r" + text)
        sys.stdout.flush()

    result = soak.run(seconds=args.seconds, until_expiry=not args.no_expiry_wait, progress=progress,
                      seed=args.seed, use_inn=not args.no_inn,
                      without=[w for w in args.without.split(",") if w], keep=args.keep,
                      check=not args.no_check)
    sys.stdout.write("\n" + result.figures() + "\n")
    return 1 if result.faults else 0


if __name__ == "__main__":
    sys.exit(main())
