"""The applet's sheet saves through the administration channel of the real service: a remote
Apply stores the new client entry and the settings on the service's host, and writes nothing of
the machine the sheet runs on but its remote connection."""

import os
import subprocess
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


def bvktest_records(path, size):
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + size] for i in range(0, len(data), size)]


def text_at(record, offset, width):
    return record[offset:offset + width].split(b"\0")[0].decode()


if __name__ == "__main__":
    unittest.main()
