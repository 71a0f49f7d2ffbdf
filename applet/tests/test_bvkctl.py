"""bvkctl as the Windows 95 tray starts it: a second Properties sends the running program
SIGUSR1, which must bring its sheet to the front and never end it."""

import os
import signal
import subprocess
import time
import unittest

import bvktest

BVKCTL = os.path.join(bvktest.BIN, "bvkctl")


def catches(pid, sig):
    """True when the process has a handler for the signal (SigCgt of its status)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) & (1 << (int(sig) - 1)))
    return False


class RaiseRequestTest(unittest.TestCase):
    def test_the_raise_signal_leaves_the_sheet_open(self):
        self.assertTrue(os.path.exists(BVKCTL), BVKCTL)
        root = bvktest.ServiceRoot()
        try:
            env = root.env()
            env["QT_QPA_PLATFORM"] = "offscreen"
            env["XDG_CACHE_HOME"] = os.path.join(root.path, "cache")
            proc = subprocess.Popen([BVKCTL], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # The signal is sent once bvkctl catches it, however long its start takes.
                deadline = time.monotonic() + 60
                while not catches(proc.pid, signal.SIGUSR1):
                    self.assertIsNone(proc.poll())
                    self.assertLess(time.monotonic(), deadline, "bvkctl never caught SIGUSR1")
                    time.sleep(0.05)
                self.assertIsNone(proc.poll())
                for _ in range(3):
                    proc.send_signal(signal.SIGUSR1)
                    time.sleep(0.3)
                self.assertIsNone(proc.poll(), "bvkctl ended on the raise request")
            finally:
                proc.terminate()
                proc.wait(20)
        finally:
            root.remove()


if __name__ == "__main__":
    unittest.main()
