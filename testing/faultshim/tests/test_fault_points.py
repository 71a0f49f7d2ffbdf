"""Every file-changing call of an upload, an offline rebuild and a start after a cut-off store, in
turn, crashes the program or fails with ENOSPC or EIO (bvk_faultshim.so): after each, started
again without the fault, the database is whole (see faultpoints). And the shim itself: it counts only calls under its root, acts on the k-th of them
only, and its trace names each call."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import faultpoints

WORKERS = max(2, min(6, (os.cpu_count() or 2) // 2))
# A child that writes, renames and unlinks in its folder, with one write elsewhere between.
CHILD = r"""
import os, sys
root, elsewhere = sys.argv[1], sys.argv[2]
def step(what, call):
    try:
        call()
        print(what, "ok", flush=True)
    except OSError as e:
        print(what, e.errno, flush=True)
fd = os.open(os.path.join(root, "a"), os.O_WRONLY | os.O_CREAT, 0o644)
step("write1", lambda: os.write(fd, b"one"))
out = os.open(elsewhere, os.O_WRONLY | os.O_CREAT, 0o644)
os.write(out, b"not counted")
step("write2", lambda: os.write(fd, b"two"))
step("fsync", lambda: os.fsync(fd))
step("rename", lambda: os.rename(os.path.join(root, "a"), os.path.join(root, "b")))
step("unlink", lambda: os.unlink(os.path.join(root, "b")))
"""


class ShimTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bvk-shim-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "root")
        os.mkdir(self.root)

    def child(self, action="", at=0):
        trace = os.path.join(self.dir, "trace")
        if os.path.exists(trace):
            os.unlink(trace)
        env = dict(os.environ, LD_PRELOAD=faultpoints.SHIM, BVK_FAULT_ROOT=self.root,
                   BVK_FAULT_AT=str(at), BVK_FAULT_ACTION=action, BVK_FAULT_TRACE=trace)
        done = subprocess.run([sys.executable, "-c", CHILD, self.root,
                               os.path.join(self.dir, "elsewhere")],
                              env=env, capture_output=True, text=True, timeout=60)
        with open(trace) as f:
            lines = [l.split()[:2] for l in f]
        return done.returncode, done.stdout.split("\n")[:-1], lines

    def test_counts_only_the_root_and_acts_on_the_kth_call(self):
        code, out, trace = self.child()
        self.assertEqual(code, 0)
        self.assertEqual([c for _, c in trace], ["create", "write", "write", "fsync", "rename", "unlink"])
        self.assertEqual([n for n, _ in trace], [str(k) for k in range(1, 7)])
        cases = [  # action, k, what the child printed, exit code, what is left in the root
            ("enospc", 3, ["write1 ok", "write2 28", "fsync ok", "rename ok", "unlink ok"], 0, []),
            ("eio", 4, ["write1 ok", "write2 ok", "fsync 5", "rename ok", "unlink ok"], 0, []),
            ("eio", 5, ["write1 ok", "write2 ok", "fsync ok", "rename 5", "unlink 2"], 0, ["a"]),
            ("crash-before", 3, ["write1 ok"], -signal.SIGKILL, ["a"]),
            ("crash-after", 5, ["write1 ok", "write2 ok", "fsync ok"], -signal.SIGKILL, ["b"]),
            ("enospc", 7, ["write1 ok", "write2 ok", "fsync ok", "rename ok", "unlink ok"], 0, []),
        ]
        for action, k, printed, exit_code, left in cases:
            with self.subTest(action=action, k=k):
                for name in os.listdir(self.root):
                    os.unlink(os.path.join(self.root, name))
                code, out, trace = self.child(action, k)
                self.assertEqual((out, code), (printed, exit_code))
                self.assertEqual(sorted(os.listdir(self.root)), left)
                self.assertEqual(len(trace), min(k, 6) if exit_code else 6)
        # Crashed before the second write: the first is there, the second not.
        self.child("crash-before", 3)
        with open(os.path.join(self.root, "a"), "rb") as f:
            self.assertEqual(f.read(), b"one")


class FaultPointCase:
    """A sweep of one operation's points under each action: every one holds."""
    operation = None
    actions = ["crash-before", "enospc", "eio"]
    least_points = 20  # fewer, and the shim does not see the service's writes

    def test_every_point_holds(self):
        points, results = faultpoints.sweep(faultpoints.OPERATIONS[self.operation], self.actions,
                                            WORKERS)
        self.assertGreaterEqual(len(points), self.least_points, points)
        failing = [r for r in results if r.faults]
        sys.stderr.write("\n%s: %d points, %d tried, %d failing\n"
                         % (self.operation, len(points), len(results), len(failing)))
        self.assertEqual(failing, [])


class PostIntoThreeGroupsTest(FaultPointCase, unittest.TestCase):
    operation = "post3"


class IhaveTest(FaultPointCase, unittest.TestCase):
    operation = "ihave"


class PostThatMakesAGroupTest(FaultPointCase, unittest.TestCase):
    operation = "newgroup"


class OfflineRebuildTest(FaultPointCase, unittest.TestCase):
    operation = "rebuild"


class StartAfterCutOffStoreTest(FaultPointCase, unittest.TestCase):
    """Taken back at start, the cut-off store stays taken back when that start is killed too
    (failed writes of the start are swept by bench/faultsweep.py)."""
    operation = "recovery"
    actions = ["crash-before"]


if __name__ == "__main__":
    unittest.main()
