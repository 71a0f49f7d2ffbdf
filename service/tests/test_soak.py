"""Every kind of work at once on the real service on loopback (testing/python/soak.py): readers,
posters that create groups, IHAVE feeders, NEWNEWS over every group, the administration channel,
SIGHUP reloads, the expiry of aged articles, and a pull and an immediate push feed against a
private INN where one can run, with every core of the machine kept busy beside it. No request may
wait more than 10 s, and none more than two seconds beyond three times the worst wait of an idle
twin of the service asked at the same moments (what a machine this busy costs alone); SIGTERM must end the service within 5 s, and afterwards every
acknowledged article is readable by id and by number, every list is in order and brebuild's check
finds the index consistent. The load lasts 20 s, and past that until the expiry's first update (a
minute after the start) is over; bench/soak.py runs it longer."""

import os
import subprocess
import sys
import unittest

import soak

ANSWER_LIMIT = 2.0


def busy_cores():
    """One spinning process per core, at the priority of the run."""
    procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]

    def stop():
        for p in procs:
            p.kill()
        for p in procs:
            p.wait()
    return stop


class SoakTest(unittest.TestCase):
    def test_every_kind_of_work_at_once(self):
        self.addCleanup(busy_cores())
        result = soak.run(seconds=20, until_expiry=True)
        sys.stderr.write("\n" + result.figures() + "\n")
        self.assertEqual(result.faults, [], result.figures())
        self.assertEqual(result.late_kinds(ANSWER_LIMIT), [], result.figures())


if __name__ == "__main__":
    unittest.main()
