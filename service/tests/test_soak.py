"""Every kind of work at once on the real service on loopback (testing/python/soak.py): readers,
posters that create groups, IHAVE feeders, the administration channel, SIGHUP reloads, the
expiry of aged articles, and a pull and an immediate push feed against a private INN where one
can run. No request may wait more than 10 s, SIGTERM must end the service within 5 s, and
afterwards every acknowledged article is readable by id and by number, every list is in order and
brebuild's check finds the index consistent. The load lasts 20 s, and past that until the
expiry's first update (a minute after the start) is over; bench/soak.py runs it longer."""

import sys
import unittest

import soak


class SoakTest(unittest.TestCase):
    def test_every_kind_of_work_at_once(self):
        result = soak.run(seconds=20, until_expiry=True)
        sys.stderr.write("\n" + result.figures() + "\n")
        self.assertEqual(result.faults, [], result.figures())


if __name__ == "__main__":
    unittest.main()
