"""Starts build/bin/bvknntp on a private root holding the shared news fixture, prints its port
on one line and serves until standard input closes. Used by the editors' download test."""

import sys

import bvktest
import newsfixture


class _Owner:
    client_flags = 0
    settings_flags = 0
    users = ()


def main():
    root = newsfixture._Reader.reader_root(_Owner)
    server = bvktest.Server(root).start()
    try:
        print(root.port, flush=True)
        sys.stdin.read()
    finally:
        server.stop()
        root.remove()


if __name__ == "__main__":
    main()
