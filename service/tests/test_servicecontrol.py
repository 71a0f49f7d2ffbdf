"""The service-control life cycle on the standalone backend: install, start, query, stop, remove,
with the real program and its console commands."""

import os
import subprocess
import unittest

import bvktest
from bvktest import RawClient, ServiceRoot


class LifeCycle(unittest.TestCase):
    def setUp(self):
        self.root = ServiceRoot()
        self.status = self.root.under("/run/brantovik/BrantovikNntp.status")

    def tearDown(self):
        self.command("-remove")
        self.root.remove()

    def command(self, *args):
        r = subprocess.run([bvktest.SERVICE] + list(args), env=self.root.env(), timeout=60,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        return r.stdout

    def state(self):
        with open(self.status) as f:
            return dict(line.split("=", 1) for line in f.read().split())["state"]

    def test_install_start_query_stop_remove(self):
        self.assertIn("BRANTOVIK NNTP-Service installed.", self.command("-INSTALL"))
        self.assertIn("CreateService failed", self.command("-install"))
        with open(self.root.under("/etc/brantovik/registry.reg")) as f:
            hive = f.read()
        self.assertIn("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\BrantovikNntp]", hive)
        self.assertIn('"Start"=dword:00000003', hive)
        self.assertIn('"Port"=dword:%08x' % self.root.port, hive, "install keeps stored settings")

        out = self.command("-start")
        self.assertIn("Starting BRANTOVIK NNTP-Service.", out)
        self.assertIn("BRANTOVIK NNTP-Service started.", out)
        self.assertEqual(self.state(), "4")
        with RawClient(self.root.port) as c:
            self.assertTrue(c.greeting.startswith("200 "), c.greeting)

        out = self.command("-stop")
        self.assertIn("Stopping BRANTOVIK NNTP-Service.", out)
        self.assertIn("BRANTOVIK NNTP-Service stopped.", out)
        self.assertFalse(os.path.exists(self.status))
        self.assertEqual(self.root.leftover_temp_files(), [])

        out = self.command("-remove")
        self.assertNotIn("Stopping", out, "a stopped service prints no stop lines")
        self.assertIn("BRANTOVIK NNTP-Service removed.", out)
        self.assertIn("OpenService failed", self.command("-stop"))

    def test_install_without_the_settings_key_writes_the_defaults(self):
        with open(self.root.under("/etc/brantovik/registry.reg"), "w") as f:
            f.write("REGEDIT4\n")
        self.assertIn("BRANTOVIK NNTP-Service installed.", self.command("-install"))
        with open(self.root.under("/etc/brantovik/registry.reg")) as f:
            hive = f.read()
        install = self.root.under("/var/lib/brantovik")
        for name, value in [("GroupPath", install + "/groups"), ("NewsPath", install + "/news"),
                            ("TempPath", install + "/temp"),
                            ("LogPath", self.root.under("/var/log/brantovik")),
                            ("ConfigPath", self.root.under("/etc/brantovik"))]:
            self.assertIn('"%s"="%s"' % (name, value), hive)
        for name, number in [("LogLevel", 4), ("UpdateTimer", 180), ("ExpirationTime", 5),
                             ("LimitData", 1000), ("Port", 119)]:
            self.assertIn('"%s"=dword:%08x' % (name, number), hive)
        self.assertNotIn('"HostName"=""', hive)

    def test_autoinst_is_started_by_the_system(self):
        self.command("-autoinst")
        with open(self.root.under("/etc/brantovik/registry.reg")) as f:
            self.assertIn('"Start"=dword:00000002', f.read())


if __name__ == "__main__":
    unittest.main()
