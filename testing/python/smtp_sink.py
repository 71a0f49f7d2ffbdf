"""A real SMTP server on loopback that keeps what it receives, for tests of the mail senders.

Run as a program: it prints "PORT <n>" on stdout once it listens, then serves until stdin
closes. Every accepted message N is kept in the output directory as
  N.envelope   "MAIL <sender>" and one "RCPT <address>" line per recipient
  N.raw        the message as received (after SMTP dot transparency is undone)
  N.parsed     what Python's email package makes of it: "header <Name>: <value>" lines,
               "count <Name>: <n>" for From and To, then one "part <i>: <type> <filename>"
               line per leaf part, with its decoded bytes in N.part<i>
Recipients whose address contains "refuse" are answered 550.
"""
import argparse
import email
import email.policy
import os
import socket
import sys
import threading

from aiosmtpd.controller import Controller


class KeepingHandler:
    def __init__(self, out):
        self.out = out
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "refuse" in address:
            return "550 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            n = self.count
            self.count += 1
        base = os.path.join(self.out, str(n))
        with open(base + ".envelope", "w") as f:
            f.write("MAIL %s\n" % envelope.mail_from)
            for r in envelope.rcpt_tos:
                f.write("RCPT %s\n" % r)
        with open(base + ".raw", "wb") as f:
            f.write(envelope.content)
        self.parse(envelope.content, base)
        return "250 Message accepted"

    def parse(self, content, base):
        msg = email.message_from_bytes(content, policy=email.policy.compat32)
        lines = []
        for name in ("From", "To", "Subject", "Date", "MIME-Version", "Content-Type"):
            values = msg.get_all(name) or []
            if name in ("From", "To"):
                lines.append("count %s: %d" % (name, len(values)))
            for v in values:
                lines.append("header %s: %s" % (name, v))
        i = 0
        for part in msg.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            lines.append("part %d: %s %s" % (i, part.get_content_type(), part.get_filename() or "-"))
            with open("%s.part%d" % (base, i), "wb") as f:
                f.write(payload)
            i += 1
        with open(base + ".parsed", "w") as f:
            f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    # The controller cannot report a port chosen by the system, so take a free one first.
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(KeepingHandler(args.out), hostname="127.0.0.1", port=port)
    controller.start()
    print("PORT %d" % port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
