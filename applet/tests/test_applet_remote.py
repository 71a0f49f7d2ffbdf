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


def bvktest_records(path, size):
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + size] for i in range(0, len(data), size)]


def text_at(record, offset, width):
    return record[offset:offset + width].split(b"\0")[0].decode()


if __name__ == "__main__":
    unittest.main()
