"""POSTs into a small file system until it is full, through the real service on loopback: every
article answered 240 reads back whole, every other one is answered 441 and is nowhere, the record
files hold whole records, and the service goes on serving once there is room again."""

import os
import random
import subprocess
import unittest

import bvktest
from test_store_refusals import UploadCase, article, group, write_catalog

DATA = "/var/lib/brantovik"


@unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
class FullDiskTest(UploadCase):
    groups = [group("disk.a"), group("disk.b")]

    def make_root(self):
        root = bvktest.ServiceRoot()
        self.mount = root.under(DATA)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", self.mount], check=True)
        for d in ("groups", "news", "temp"):
            os.makedirs(os.path.join(self.mount, d))
        root.write_feeds([bvktest.client_entry("*")])
        write_catalog(root, self.groups)
        return root

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            subprocess.run(["umount", "-l", self.mount], check=False)

    def test_posts_until_full_then_again(self):
        rng = random.Random(7)
        ballast = os.path.join(self.mount, "ballast")
        with open(ballast, "wb") as f:
            f.write(b"\0" * (512 * 1024))
        stored, refused = {}, []
        with self.raw() as c:
            for k in range(400):
                message_id = "fill%d@disk" % k
                newsgroups = rng.choice(["disk.a", "disk.b", "disk.a,disk.b"])
                size = rng.choice([200, 3000, 20000, 60000])
                body = "\r\n".join("line %d of %d %s" % (n, k, "x" * 40) for n in range(size // 60))
                _, final = self.upload("POST", article(message_id, newsgroups, body=body), c)
                if final.startswith("240 "):
                    stored[message_id] = body
                else:
                    self.assertTrue(final.startswith("441 Posting failed; "), final)
                    refused.append(message_id)
                if len(refused) >= 40:
                    break
            self.assertGreater(len(stored), 10)
            self.assertGreaterEqual(len(refused), 40, "the file system never filled")

            for message_id, body in stored.items():
                self.assertTrue(c.command("BODY <%s>" % message_id).startswith("222"), message_id)
                self.assertEqual(c.until_dot(), body.split("\r\n"), message_id)
            for message_id in refused:
                self.assertTrue(c.command("STAT <%s>" % message_id).startswith("430"), message_id)

        news = os.path.join(self.mount, "news")
        self.assertEqual(os.path.getsize(os.path.join(news, "index.dat")) % 434, 0)
        for g in ("a", "b"):
            self.assertEqual(os.path.getsize(os.path.join(news, "disk", g, "group.dat")) % 172, 0)
        self.assertEqual(os.path.getsize(os.path.join(self.mount, "groups", "disk.cat")) % 944, 0)
        self.assertEqual(os.listdir(os.path.join(self.mount, "temp")), [])

        # with room again the service stores as before
        os.unlink(ballast)
        _, final = self.upload("POST", article("after@disk", "disk.a,disk.b", body="room again"))
        self.assertTrue(final.startswith("240 "), final)
        with self.raw() as c:
            self.assertTrue(c.command("BODY <after@disk>").startswith("222"))
            self.assertEqual(c.until_dot(), ["room again"])


if __name__ == "__main__":
    unittest.main()
