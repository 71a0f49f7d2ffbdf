"""The connect dialog and its session against the real service on loopback: an administrator's
login opens the session, a wrong password is refused with its message, and a service that goes
away in the middle of a request ends the session with the warning."""

import os
import subprocess
import unittest

import bvktest
import newsfixture

PROBE = os.path.join(bvktest.BIN, "admindlg_connect_probe")


class ConnectToTheService(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(PROBE), PROBE)
        self.root = bvktest.ServiceRoot()
        newsfixture.NewsDatabase(self.root).write_users(
            [newsfixture.user_record("root", "pw", "", newsfixture.USER_ADMIN)])
        self.server = bvktest.Server(self.root).start()
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def tearDown(self):
        if self.server.proc.poll() is None:
            self.assertEqual(self.server.stop(), 0)
        self.root.remove()

    def probe(self, password):
        run = subprocess.run([PROBE, str(self.root.port), password], env=self.env,
                             capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8", "replace"))
        return run.stdout.decode("utf-8", "replace").splitlines()

    def test_login_and_a_refused_password(self):
        self.assertEqual(self.probe("pw"), ["connected"])
        self.assertEqual(self.probe("wrong"), ["refused 4109"])

    def test_a_service_gone_mid_request_ends_the_session_with_the_warning(self):
        probe = subprocess.Popen([PROBE, str(self.root.port), "pw", "hold"], env=self.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertEqual(probe.stdout.readline().strip(), b"connected")
            self.assertEqual(probe.stdout.readline().strip(), b"ready")
            self.server.proc.kill()  # the connection breaks off, as when the service host goes
            self.server.proc.wait(20)
            out, _ = probe.communicate(b"go\n", timeout=120)
        finally:
            if probe.poll() is None:
                probe.kill()
        lines = out.decode("utf-8", "replace").splitlines()
        self.assertEqual(lines[0], "lost")
        self.assertEqual(lines[1], "open 0 warnings 1")
        self.assertTrue(lines[2].startswith("warning "), lines)


if __name__ == "__main__":
    unittest.main()
