"""Logins under attack: PAM checks that hang hold no worker of the service, and a name guessed
over many connections at once is braked at its address."""

import os
import re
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
BRAKED = re.compile(r"481 Too many failed logins; refused for (\d+) seconds?")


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


class BrakePerName(LoginTestCase):
    """The brake counts failures per name and address: a newsreader behind a shared address that
    retries a stale password brakes its own name there, nobody else's."""

    def setUp(self):
        super().setUp()
        # users.dat is read at every login: the administrator joins while the service runs.
        newsfixture.NewsDatabase(self.root).write_users(
            [newsfixture.user_record("ann", "secret"),
             newsfixture.user_record("root", "adm", flags=newsfixture.USER_ADMIN),
             newsfixture.user_record("unixers", "", flags=newsfixture.USER_GROUP | newsfixture.USER_NT)])

    def refusal_seconds(self, reply):
        match = BRAKED.fullmatch(reply)
        self.assertTrue(match, reply)
        return int(match.group(1))

    def test_a_name_guessed_over_many_connections_is_braked_there_alone(self):
        guessers = [self.login("ann", "guess%d" % i) for i in range(30)]
        replies = [g.line() for g in guessers]
        # Ten are checked (those that PAM was asked for carry its code); the rest are refused
        # unchecked, with the seconds the brake still holds.
        failed = [r for r in replies if r.startswith("502")]
        self.assertLessEqual(set(failed), {AUTH_FAILED, AUTH_FAILED + " (7)"})
        self.assertEqual(len(failed), 10, replies)
        seconds = [self.refusal_seconds(r) for r in replies if not r.startswith("502")]
        self.assertEqual(len(seconds), 20)
        self.assertLessEqual(max(seconds), 60)
        # The right password of that name is not even checked from there...
        self.assertLessEqual(self.refusal_seconds(self.login("ann", "secret").line()), max(seconds))
        # ...but other names from the same address log in: a reader through PAM (by nntplib, as
        # a newsreader does) and the administrator on the channel.
        with self.nntp(user="ulla", password="pw", timeout=30) as n:
            self.assertTrue(n.getwelcome().startswith("20"))
        with self.raw() as c:
            self.assertEqual(c.command("PUTSTREAM LOGIN root|adm"), "200 OK")
        # And the name from another address.
        self.assertTrue(self.login("ann", "secret", source="127.0.0.2").line().startswith("281"))
        log = self.root.wait_log("Login of 'ann' from 127.0.0.1 refused unchecked for ")
        self.assertEqual(log.count("Login failed for 'ann' from 127.0.0.1"), 10)

    def test_retries_after_the_brake_are_refused_uncounted_on_their_connections(self):
        stale = [self.login("ann", "stale", source="127.0.0.4") for _ in range(10)]
        self.assertEqual({c.line() for c in stale}, {AUTH_FAILED + " (7)"})
        # The stale client goes on retrying; every refusal says for how long, and no later one
        # says longer than the one before.
        last = 60
        for _ in range(2):
            c = self.login("ann", "stale", source="127.0.0.4")
            for attempt in range(3):
                if attempt:
                    c.send("AUTHINFO PASS stale\r\n")
                left = self.refusal_seconds(c.line())
                self.assertLessEqual(left, last)
                last = left
            self.assertTrue(c.closed())  # the third refusal on a connection closes it, as a failure does
        self.assertTrue(self.login("ulla", "pw", source="127.0.0.4").line().startswith("281"))

    def test_many_names_from_one_address_brake_the_address(self):
        sprayers = [self.login("name%d" % i, "123456", source="127.0.0.5") for i in range(100)]
        self.assertEqual({s.line() for s in sprayers}, {AUTH_FAILED + " (7)"})
        self.refusal_seconds(self.login("ann", "secret", source="127.0.0.5").line())
        self.assertTrue(self.login("ann", "secret", source="127.0.0.6").line().startswith("281"))


if __name__ == "__main__":
    unittest.main()
