"""POSTs into a small file system until it is full, through the real service on loopback: every
article answered 240 reads back whole, every other one is answered 441 and is nowhere, the record
files hold whole records, and the service goes on serving once there is room again. Of two IHAVEs
of one id at once on a nearly full disk, the one that comes while the other is being stored is
told to try again, never that it was taken."""

import os
import random
import subprocess
import time
import unittest

import bvktest
from test_store_refusals import UploadCase, article, group, write_catalog

DATA = "/var/lib/brantovik"


class SmallDiskCase(UploadCase):
    """The service's data directory on a tmpfs of disk_size."""

    disk_size = "2m"

    def make_root(self):
        root = bvktest.ServiceRoot()
        self.mount = root.under(DATA)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + self.disk_size, "tmpfs", self.mount],
                       check=True)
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


@unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
class FullDiskTest(SmallDiskCase):
    groups = [group("disk.a"), group("disk.b")]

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
        self.assertEqual(bvktest.leftover_temp_files(os.path.join(self.mount, "temp")), [])

        # with room again the service stores as before
        os.unlink(ballast)
        _, final = self.upload("POST", article("after@disk", "disk.a,disk.b", body="room again"))
        self.assertTrue(final.startswith("240 "), final)
        with self.raw() as c:
            self.assertTrue(c.command("BODY <after@disk>").startswith("222"))
            self.assertEqual(c.until_dot(), ["room again"])


@unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
class InFlightIhaveTest(SmallDiskCase):
    """Two IHAVEs of one id at once on a nearly full disk: both uploads fit, the first store does
    not. The copy that comes while the first is being stored is told to try again, never that it
    was taken; an IHAVE answered 235 is stored."""

    groups = [group("disk.a")]
    disk_size = "256m"  # room for the copies that were taken, one a try at the most

    def leave_free(self, free_bytes):
        ballast = os.path.join(self.mount, "ballast")
        if os.path.exists(ballast):
            os.unlink(ballast)
        st = os.statvfs(self.mount)
        with open(ballast, "wb") as f:
            size = max(0, st.f_bavail * st.f_frsize - free_bytes)
            if size:
                os.posix_fallocate(f.fileno(), 0, size)

    def wait_for_uploads(self, total):
        """Until the service has written `total` bytes of uploads (then no store has room)."""
        temp = os.path.join(self.mount, "temp")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if sum(os.path.getsize(os.path.join(temp, n)) for n in os.listdir(temp)) >= total:
                return
            time.sleep(0.01)
        self.fail("the uploads did not arrive")

    def test_a_copy_offered_while_the_first_fails_is_not_taken(self):
        body = "\r\n".join("line %d %s" % (n, "y" * 70) for n in range(11000))  # about 900 KB
        in_flight = 0
        # Whether the two stores overlap is up to the scheduler: tried until they have (on a
        # machine busy on every core they may not for dozens of tries).
        for k in range(200):
            if in_flight and k >= 6:
                break
            message_id = "twice%d@disk" % k
            text = article(message_id, "disk.a", body=body).encode()
            self.leave_free(len(text) * 2 + 300 * 1024)
            with self.raw() as a, self.raw() as b:
                for c in (a, b):
                    self.assertTrue(c.command("IHAVE <%s>" % message_id).startswith("335"))
                    c.send(text[:-5])
                self.wait_for_uploads(2 * (len(text) - 7))
                # The two ends of the articles come together, so the stores overlap.
                a.send(text[-5:])
                b.send(text[-5:])
                finals = [a.line(), b.line()]
            # The one that finds the other's store over may have room again (that upload went).
            for final in finals:
                self.assertTrue(final.startswith(("436 Transfer failed; ", "235 ")), finals)
            in_flight += sum("being stored by another connection" in f for f in finals)
            acknowledged = any(f.startswith("235 ") for f in finals)
            with self.raw() as c:
                self.assertEqual(c.command("STAT <%s>" % message_id)[:3],
                                 "223" if acknowledged else "430", finals)
        self.assertGreater(in_flight, 0, "the two stores never overlapped")


if __name__ == "__main__":
    unittest.main()
