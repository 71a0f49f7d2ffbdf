"""The manager against the real service on loopback: it logs in through its connect dialog,
fills the tree level by level through GETSTREAM GROUP, saves a group from its pane and creates
one, and the service's catalogs hold exactly what it stored; the machine it runs on is not
touched."""

import os
import subprocess
import struct
import unittest

import bvktest
import newsfixture

PROBE = os.path.join(bvktest.BIN, "groupmgr_remoteprobe")


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + 944] for i in range(0, len(data), 944)]


class ManagerRemoteTest(bvktest.ServiceTestCase):
    def make_root(self):
        root = bvktest.ServiceRoot()
        db = newsfixture.NewsDatabase(root)
        db.add_group("comp.lang.c", "C")
        db.add_group("comp.lang.misc", "Misc")
        db.add_group("alt.test", "Tests")
        db.add_article([("comp.lang.c", 1)], "one@example.com")
        db.add_article([("comp.lang.c", 2)], "two@example.com")
        db.write()
        db.write_users([newsfixture.user_record("root", "pw", "", newsfixture.USER_ADMIN)])
        return root

    def run_probe(self):
        self.assertTrue(os.path.exists(PROBE), PROBE)
        client = bvktest.ServiceRoot()  # the manager's own machine
        self.addCleanup(client.remove)
        env = client.env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        out = subprocess.run([PROBE, "127.0.0.1", str(self.root.port), "root", "pw"], env=env,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        return client, out.stdout.splitlines()

    def test_fill_save_and_create(self):
        cat_path = self.root.under("/var/lib/brantovik/groups/comp.cat")
        before = records(cat_path)
        client, lines = self.run_probe()
        self.assertIn("remote: 1", lines)
        self.assertIn("caption: BRANTOVIK Newsgroup-Manager -- <127.0.0.1>", lines)
        self.assertIn("top: alt comp", lines)
        self.assertIn("comp: lang", lines)
        self.assertIn("lang: c misc", lines)
        self.assertIn("saved: 1", lines)
        self.assertIn("lang: c misc new", lines)
        self.assertEqual(lines[-1], "remote: 0", lines)
        self.assertFalse([l for l in lines if l.startswith("message:")], lines)

        after = records(cat_path)
        self.assertEqual(len(after), 3)
        # comp.lang.c: only the description changed; the service's counters and dates stay.
        edited = before[0][:128] + b"Edited remotely".ljust(128, b"\0") + before[0][256:]
        self.assertEqual(after[0], edited)
        self.assertEqual(after[1], before[1])
        self.assertEqual(after[2][:14], b"comp.lang.new\0")
        self.assertEqual(after[2][128:142], b"Made remotely\0")
        self.assertEqual(struct.unpack_from("<ii", after[2], 292), (5000, 5))
        self.assertEqual(struct.unpack_from("<I", after[2], 940)[0], newsfixture.NEWSGROUP | newsfixture.POSTING)
        # Nothing of the session was written into the manager's own catalogs.
        self.assertEqual(os.listdir(client.under("/var/lib/brantovik/groups")), [])


if __name__ == "__main__":
    unittest.main()
