"""Logins under attack: PAM checks that hang hold no worker of the service, and one address
guessing over many connections at once is braked."""

import os
import shutil
import sys
import tempfile
import time
import unittest

import bvktest
import newsfixture
from bvktest import RawClient, client_entry

PAM_MATRIX = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so"
PAM_PROBE = os.path.join(bvktest.BIN, "bvk_pam_probe.so")
PAM_FAILDELAY = "/usr/lib/x86_64-linux-gnu/security/pam_faildelay.so"
AUTH_FAILED = "502 Authentication failed"


def figure(text):
    """A measured figure, shown in the test output."""
    print("\n[figure] " + text, file=sys.stderr)


def source(i):
    """A loopback address of its own for the i-th reader."""
    return "127.0.%d.%d" % (1 + i // 250, 2 + i % 250)


class PamSandbox:
    """The PAM service "bvknntp" through pam_wrapper: the Unix account ulla (password "pw") on
    pam_matrix. Each check first passes the probe module, which notes its entry and waits while
    the hold file exists; a failure asks for pam_unix's delay of two seconds."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="bvk-pam-")
        os.makedirs(os.path.join(self.dir, "pam.d"))
        self.entered = os.path.join(self.dir, "entered")
        self.hold_file = os.path.join(self.dir, "hold")
        passdb = os.path.join(self.dir, "passdb")
        with open(passdb, "w") as f:
            f.write("ulla:pw:bvknntp\n")
        matrix = "%s passdb=%s\n" % (PAM_MATRIX, passdb)
        with open(os.path.join(self.dir, "pam.d", "bvknntp"), "w") as f:
            f.write("auth optional %s delay=2000000\n" % PAM_FAILDELAY)
            f.write("auth requisite %s entered=%s hold=%s\n" % (PAM_PROBE, self.entered, self.hold_file))
            f.write("auth required " + matrix + "account required " + matrix)

    def hold(self):
        open(self.hold_file, "w").close()

    def release(self):
        os.unlink(self.hold_file)

    def held(self):
        try:
            with open(self.entered) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def env(self, env):
        env["LD_PRELOAD"] = bvktest.preload(bvktest.SERVICE, "libpam_wrapper.so")
        env["PAM_WRAPPER"] = "1"
        env["PAM_WRAPPER_SERVICE_DIR"] = os.path.join(self.dir, "pam.d")
        return env

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class PamServer(bvktest.Server):
    def __init__(self, root, pam):
        super().__init__(root)
        self.pam = pam

    def env(self):
        return self.pam.env(self.root.env())


class LoginTestCase(bvktest.ServiceTestCase):
    """Readers must log in: ann (users.dat, password "secret") or a member of the Unix-account
    group "unixers" through PAM."""

    def setUp(self):
        self.pam = PamSandbox()
        self.addCleanup(self.pam.remove)
        self.root = bvktest.ServiceRoot()
        self.root.write_feeds([client_entry("*", bvktest.CLIENT_LOGIN, users="unixers")])
        newsfixture.NewsDatabase(self.root).write_users(
            [newsfixture.user_record("ann", "secret"),
             newsfixture.user_record("unixers", "", flags=newsfixture.USER_GROUP | newsfixture.USER_NT)])
        self.server = PamServer(self.root, self.pam).start()

    def login(self, user, password, **kw):
        c = self.raw(**kw)
        self.addCleanup(c.close)
        self.assertEqual(c.command("AUTHINFO USER " + user), "381 OK -- send PASS now")
        c.send("AUTHINFO PASS %s\r\n" % password)
        return c


class PamOffTheWorkers(LoginTestCase):
    def test_logins_held_inside_pam_hold_up_no_other_reader(self):
        # More readers than the service has workers, each from an address of its own.
        count = max(64, 4 * os.cpu_count() + 8)
        self.pam.hold()
        try:
            readers = [self.login("ulla", "wrong", source=source(i), timeout=120)
                       for i in range(count)]
            bvktest.wait_for(lambda: self.pam.held() >= 8, "logins inside PAM")
            started = time.monotonic()
            with self.raw(timeout=60) as other:
                self.assertTrue(other.command("HELP").startswith("100"))
                helped = time.monotonic() - started
            # A login that PAM need not be asked for is answered meanwhile too.
            self.assertTrue(self.login("ann", "secret", timeout=60).line().startswith("281"))
            figure("%d logins held inside PAM; another reader's HELP answered after %.1f ms"
                   % (count, helped * 1000))
        finally:
            released = time.monotonic()
            self.pam.release()
        # PAM asks for two seconds after each failure; only the service's own second is waited.
        replies = [r.line() for r in readers]
        self.assertEqual(set(replies), {AUTH_FAILED + " (7)"})
        figure("%d failed PAM logins answered %.2f s after PAM let them go"
               % (count, time.monotonic() - released))
        self.assertTrue(self.login("ulla", "pw").line().startswith("281"))


class BrakePerAddress(LoginTestCase):
    def test_an_address_guessing_over_many_connections_is_braked(self):
        guessers = [self.login("ann", "guess%d" % i) for i in range(30)]
        # Those that PAM was asked for carry its code.
        self.assertLessEqual({g.line() for g in guessers}, {AUTH_FAILED, AUTH_FAILED + " (7)"})
        # The right password no longer helps from that address, wherever it comes from...
        self.assertEqual(self.login("ann", "secret").line(), AUTH_FAILED)
        self.assertEqual(self.login("ulla", "pw").line(), AUTH_FAILED)
        # ...while another address logs in.
        self.assertTrue(self.login("ann", "secret", source="127.0.0.2").line().startswith("281"))
        self.assertTrue(self.login("ulla", "pw", source="127.0.0.3").line().startswith("281"))
        self.root.wait_log("Login failed for 'ann' from 127.0.0.1; too many failed logins from there")


if __name__ == "__main__":
    unittest.main()
