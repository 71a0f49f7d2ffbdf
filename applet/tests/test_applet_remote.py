"""The applet's sheet against the real service: a remote Apply stores the new client entry and
the settings on the service's host, and writes nothing of the machine the sheet runs on but its
remote connection; a session that ends under the sheet leaves this machine as it was; and a user
who may not read the service's files is told so and sees the running service."""

import grp
import os
import shutil
import subprocess
import tempfile
import unittest

import bvktest
import newsfixture

PROBE = os.path.join(bvktest.BIN, "applet_remotesave_probe")


class RemoteSaveTest(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        db = newsfixture.NewsDatabase(root)
        db.write_users([newsfixture.user_record("root", "pw", "", newsfixture.USER_ADMIN)])
        return root

    def test_a_remote_ok_stores_on_the_service_only(self):
        self.assertTrue(os.path.exists(PROBE), PROBE)
        local = bvktest.ServiceRoot(port=1)  # this machine: its own settings and files
        try:
            local.write_settings(RemotePort=self.root.port, HostName="news.local.example")
            local_feeds = os.path.join(local.config_dir, "feeds.dat")
            with open(local_feeds, "rb") as f:
                feeds_before = f.read()
            env = local.env()
            env["QT_QPA_PLATFORM"] = "offscreen"
            env["XDG_CACHE_HOME"] = os.path.join(local.path, "cache")
            run = subprocess.run([PROBE, "127.0.0.1;root;pw"], env=env, capture_output=True, timeout=120)
            out = run.stdout.decode("utf-8", "replace")
            self.assertEqual(run.returncode, 0, out + run.stderr.decode("utf-8", "replace"))
            self.assertIn("remote 1", out)
            self.assertNotIn("news.local.example", out)

            feeds = bvktest_records(os.path.join(self.root.config_dir, "feeds.dat"), 9108)
            self.assertEqual([text_at(r, 0, 128) for r in feeds], ["*", "10.*;192.168.*"])
            self.assertEqual(text_at(feeds[1], 132, 128), "lan")
            with open(os.path.join(self.root.config_dir, "registry.reg")) as f:
                self.assertIn('"ExpirationTime"=dword:00000009', f.read())

            with open(local_feeds, "rb") as f:
                self.assertEqual(f.read(), feeds_before)
            self.assertFalse(os.path.exists(os.path.join(local.config_dir, "users.dat")))
            with open(os.path.join(local.config_dir, "registry.reg")) as f:
                hive = f.read()
            self.assertIn('"HostName"="news.local.example"', hive)
            self.assertIn('"Port"=dword:00000001', hive)
            self.assertNotIn("ExpirationTime", hive)
        finally:
            local.remove()


EDIT_PROBE = os.path.join(bvktest.BIN, "applet_remoteedit_probe")


class RemoteEditTest(bvktest.ServiceTestCase):
    """The sheet's remote mode as a user meets it: a large event log, a client entry with its
    permitted names, the defaults of a new record and the service's group list, each against the
    real service while this machine's own settings differ."""

    def make_root(self):
        root = bvktest.ServiceRoot(flags=bvktest.SETTINGS_SPECIAL_IP | 0x100)  # create new groups
        db = newsfixture.NewsDatabase(root)
        db.add_group("alt.test")
        db.add_group("comp.lang.c")
        db.write()
        db.write_users([newsfixture.user_record("root", "pw", "", newsfixture.USER_ADMIN),
                        newsfixture.user_record("ann", "pw"),
                        newsfixture.user_record("staff", "", flags=newsfixture.USER_GROUP)])
        root.write_feeds([bvktest.client_entry("*"),
                          bvktest.client_entry("10.*", bvktest.CLIENT_LOGIN, users="staff"),
                          bvktest.feed_record("push.example.org", bvktest.FEED_PUSH, port=119)])
        return root

    def probe(self, *args):
        self.assertTrue(os.path.exists(EDIT_PROBE), EDIT_PROBE)
        env = self.local.env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["XDG_CACHE_HOME"] = os.path.join(self.local.path, "cache")
        run = subprocess.run([EDIT_PROBE, "127.0.0.1;root;pw"] + list(args), env=env,
                             capture_output=True, timeout=120)
        out = run.stdout.decode("utf-8", "replace")
        self.assertEqual(run.returncode, 0, out + run.stderr.decode("utf-8", "replace"))
        self.assertIn("remote 1", out)
        return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)

    def setUp(self):
        super().setUp()
        # This machine: no listener on its Port, and none of the service's Flags.
        self.local = bvktest.ServiceRoot(port=1, flags=0)
        self.local.write_settings(RemotePort=self.root.port)

    def tearDown(self):
        self.local.remove()
        super().tearDown()

    def test_a_log_over_64_kib_arrives_whole_and_then_grows(self):
        log = os.path.join(self.root.log_dir, "n990101.txt")
        lines = b"".join(b"%06d a line of the event log at level four\r\n" % i for i in range(3000))
        self.assertGreater(len(lines), 100 * 1024)
        with open(log, "wb") as f:
            f.write(lines)
        copy = self.probe("log", "n990101.txt")["copy"]
        self.assertTrue(copy.startswith(os.path.join(self.local.path, "cache")), copy)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), lines)
        more = b"".join(b"%06d written later\r\n" % i for i in range(4000))
        with open(log, "ab") as f:
            f.write(more)
        self.assertEqual(self.probe("log", "n990101.txt")["copy"], copy)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), lines + more)

    def test_log_lines_that_begin_with_a_dot_arrive_byte_exact(self):
        log = os.path.join(self.root.log_dir, "n990102.txt")
        piece = 32 * 1024
        head = b".\r\n..x\r\n" + b"".join(b"%06d a line\r\n" % i for i in range(3000))
        head = head[:piece - 3] + b"x\r\n"  # the second piece begins with a lone "." line
        lines = head + b"".join(b".\r\n" if i % 3 else b"..x .\r\n" for i in range(9000))
        with open(log, "wb") as f:
            f.write(lines)
        copy = self.probe("log", "n990102.txt")["copy"]
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), lines)
        more = b".\r\n.\r\nafter the dots\r\n."
        with open(log, "ab") as f:
            f.write(more)
        self.assertEqual(self.probe("log", "n990102.txt")["copy"], copy)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), lines + more)

    def test_a_client_entry_lists_the_service_users_and_keeps_its_names(self):
        out = self.probe("client", "10.*")
        self.assertEqual(sorted(out["available"].split(",")), ["ann", "root"])
        self.assertEqual(out["permitted"], "staff")
        feeds = bvktest_records(os.path.join(self.root.config_dir, "feeds.dat"), 9108)
        entry = [r for r in feeds if text_at(r, 0, 128) == "10.*"][0]
        self.assertEqual(text_at(entry, 1100, 8000), "staff")

    def test_a_new_remote_record_takes_the_service_create_option(self):
        self.assertEqual(self.probe("newclient")["create"], "1")

    def test_the_push_editor_lists_the_groups_of_the_service(self):
        out = self.probe("pushgroups", "push.example.org")
        self.assertEqual(out.get("failure", ""), "")
        self.assertEqual(sorted(out["groups"].split(",")), ["alt.test", "comp.lang.c"])


LOST_PROBE = os.path.join(bvktest.BIN, "applet_lostsession_probe")


class LostSessionTest(unittest.TestCase):
    """A session that ends under the sheet, by a killed service or by the user's remote Stop,
    brings the whole sheet back to this machine at once: nothing of the remote service reaches
    this machine's files when OK is pressed afterwards."""

    def setUp(self):
        self.root = bvktest.ServiceRoot(flags=bvktest.SETTINGS_SPECIAL_IP, ExpirationTime=30,
                                        HostName="news.remote.example")
        db = newsfixture.NewsDatabase(self.root)
        db.write_users([newsfixture.user_record("root", "pw", "", newsfixture.USER_ADMIN)])
        self.root.write_feeds([bvktest.client_entry("*"), bvktest.client_entry("172.16.*")])
        with open(os.path.join(self.root.log_dir, "n990101.txt"), "wb") as f:
            f.write(b"a line of the remote log\r\n")
        self.server = bvktest.Server(self.root).start()
        # This machine: another port, any adapter, its own feeds and users.
        self.local = bvktest.ServiceRoot(port=1, flags=0, ExpirationTime=12, HostName="news.local.example")
        self.local.write_settings(RemotePort=self.root.port)
        self.local.write_feeds([bvktest.client_entry("*"), bvktest.client_entry("192.0.2.*")])
        newsfixture.NewsDatabase(self.local).write_users([newsfixture.user_record("localuser", "pw")])
        self.env = self.local.env()
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.env["XDG_CACHE_HOME"] = os.path.join(self.local.path, "cache")
        # The hive as this tool itself writes it, so that a save of the same values changes no byte.
        run = subprocess.run([LOST_PROBE, "-"], env=self.env, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8", "replace"))
        self.before = {name: self.local_file(name) for name in ("registry.reg", "feeds.dat", "users.dat")}

    def tearDown(self):
        if self.server.proc.poll() is None:
            self.server.stop()
        self.server.read_output()
        self.root.remove()
        self.local.remove()

    def local_file(self, name):
        with open(os.path.join(self.local.config_dir, name), "rb") as f:
            return f.read()

    def run_probe(self, mode, between=None):
        self.assertTrue(os.path.exists(LOST_PROBE), LOST_PROBE)
        probe = subprocess.Popen([LOST_PROBE, "127.0.0.1;root;pw", mode], env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if between:
                line = probe.stdout.readline().decode()
                self.assertEqual(line, "remote 1\n")
                self.assertEqual(probe.stdout.readline().decode(), "ready\n")
                between()
                probe.stdin.write(b"go\n")
                probe.stdin.flush()
            out, err = probe.communicate(timeout=120)
        finally:
            if probe.poll() is None:
                probe.kill()
                probe.wait()
        out = out.decode("utf-8", "replace")
        self.assertEqual(probe.returncode, 0, out + err.decode("utf-8", "replace"))
        seen = {}
        for line in out.splitlines():
            key, _, value = line.partition(" ")
            seen.setdefault(key, []).append(value)
        return {k: v[0] if len(v) == 1 else v for k, v in seen.items()}

    def assert_back_on_this_machine(self, seen):
        self.assertEqual(seen["caption"], "BRANTOVIK NNTP Server -- <local>")
        self.assertEqual(seen["location"], "   <Local system>")
        self.assertEqual(seen["disconnect"], "0")
        self.assertEqual(seen["state"], "Not installed")  # this machine has no service installed
        self.assertEqual(seen["hostname"], "news.local.example")
        self.assertEqual(seen["port"], "1")
        self.assertEqual(seen["anyadapter"], "1")
        self.assertEqual(seen["feeds"], "*,192.0.2.*")
        self.assertEqual(seen["expiry"], "12")
        self.assertEqual(seen["dirty"], "0")
        self.assertEqual(seen["result"], "1")
        for name, data in self.before.items():
            self.assertEqual(self.local_file(name), data, name)

    def test_a_killed_service_leaves_this_machine_as_it_was(self):
        def kill():
            self.server.proc.kill()
            self.server.proc.wait()
        seen = self.run_probe("kill", kill)
        messages = seen.get("message", [])
        messages = messages if isinstance(messages, list) else [messages]
        self.assertEqual(len(messages), 1, messages)
        self.assertIn("The connection is broken !", messages[0])
        self.assert_back_on_this_machine(seen)

    def test_a_remote_stop_says_so_and_leaves_this_machine_as_it_was(self):
        seen = self.run_probe("stop")
        self.assertEqual(self.server.proc.wait(timeout=60), 0)
        message = seen.get("message")
        self.assertIsInstance(message, str, message)
        self.assertIn("The service on '127.0.0.1' was stopped", message)
        self.assertIn("local system", message)
        self.assertNotIn("broken", message)
        self.assert_back_on_this_machine(seen)


USER_PROBE = os.path.join(bvktest.BIN, "applet_ordinaryuser_probe")


class ManagedServer(bvktest.Server):
    """bvknntp as a service manager runs it: it reports its state in the status file."""

    def __init__(self, root):
        super().__init__(root, args=())

    def env(self):
        env = super().env()
        env["BRANTOVIK_SVCCTL_MANAGED"] = "1"
        return env


class OrdinaryUserTest(unittest.TestCase):
    """bvkctl from the desktop menu runs as an ordinary user, who may not read the service's
    settings folder (0750): the sheet says which files and who can change them, shows the state
    of the running service, and changes nothing."""

    def setUp(self):
        self.root = bvktest.ServiceRoot(flags=bvktest.SETTINGS_SPECIAL_IP)
        newsfixture.NewsDatabase(self.root).write_users([newsfixture.user_record("root", "pw", "", newsfixture.USER_ADMIN)])
        self.server = ManagedServer(self.root).start()
        status = self.root.under("/run/brantovik/BrantovikNntp.status")
        bvktest.wait_for(lambda: os.path.exists(status) and "state=4" in open(status).read(), "the running state")
        os.chmod(self.root.path, 0o755)
        os.chmod(self.root.config_dir, 0o750)
        try:
            self.group = grp.getgrnam("news").gr_name
            os.chown(self.root.config_dir, 0, grp.getgrnam("news").gr_gid)
        except KeyError:
            self.group = None
        self.home = tempfile.mkdtemp(prefix="bvk-user-")
        os.chmod(self.home, 0o777)

    def tearDown(self):
        self.server.stop()
        self.root.remove()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_the_sheet_tells_what_it_cannot_do_and_shows_the_running_service(self):
        self.assertTrue(os.path.exists(USER_PROBE), USER_PROBE)
        names = ("registry.reg", "feeds.dat", "users.dat")
        before = {n: open(os.path.join(self.root.config_dir, n), "rb").read() for n in names}
        env = self.root.env()
        env.update(QT_QPA_PLATFORM="offscreen", HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_CACHE_HOME=self.home + "/cache", XDG_RUNTIME_DIR=self.home)

        run = subprocess.run([USER_PROBE], env=env, preexec_fn=bvktest.as_nobody, capture_output=True, timeout=120)
        out = run.stdout.decode("utf-8", "replace")
        err = run.stderr.decode("utf-8", "replace")
        self.assertEqual(run.returncode, 0, out + err)
        lines = out.splitlines()
        self.assertIn("state Started", lines)
        # Settings it cannot read are not shown as their defaults ("Any adapter"), nor typed over.
        self.assertIn("port [] enabled 0", lines)
        self.assertIn("anyadapter 0 special 0", lines)
        self.assertIn("newspath []", lines)
        self.assertIn("typed []", lines)
        self.assertIn("connect 1 ok 1", lines)
        self.assertIn("result 1", lines)
        messages = [line for line in lines if line.startswith("message ")]
        self.assertEqual(len(messages), 1, out)
        for name in names:
            self.assertIn(os.path.join(self.root.config_dir, name) + ": cannot be read or changed", messages[0])
        self.assertIn("'nobody'", messages[0])
        self.assertIn("sudo bvkctl", messages[0])
        self.assertIn("Connect", messages[0])
        if self.group:
            self.assertIn("group '%s'" % self.group, messages[0])
        self.assertIn("registry.reg cannot be read (Permission denied)", err)
        self.assertNotIn("is missing", err)
        for n in names:
            self.assertEqual(open(os.path.join(self.root.config_dir, n), "rb").read(), before[n], n)


def bvktest_records(path, size):
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + size] for i in range(0, len(data), size)]


def text_at(record, offset, width):
    return record[offset:offset + width].split(b"\0")[0].decode()


if __name__ == "__main__":
    unittest.main()
