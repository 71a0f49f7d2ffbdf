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


class NoDisplayTest(unittest.TestCase):
    """The graphical tools on a server reached by ssh without X forwarding: one line that says
    there is no display and where to read on, and a status that says they did not run (never
    Qt's abort)."""

    def test_each_tool_says_there_is_no_display(self):
        root = bvktest.ServiceRoot()
        try:
            env = root.env()
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
                env.pop(name, None)
            readme = "/usr/share/doc/brantovik/README.Debian"
            for program, args, hint in (("bvkctl", [], readme), ("bvkgroup", [], readme),
                                        ("bvktide", ["-?"], "bvktide --check")):
                path = os.path.join(bvktest.BIN, program)
                self.assertTrue(os.path.exists(path), path)
                run = subprocess.run([path] + args, env=env, capture_output=True, timeout=60)
                err = run.stderr.decode("utf-8", "replace")
                self.assertEqual(run.returncode, 3, program + ": " + err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith(program + ": no display"), err)
                self.assertIn(hint, err)
                self.assertNotIn("Reinstalling", err)
        finally:
            root.remove()


if __name__ == "__main__":
    unittest.main()
