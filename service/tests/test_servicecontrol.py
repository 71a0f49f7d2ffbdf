"""The service-control life cycle on the standalone backend: install, start, query, stop, remove,
with the real program and its console commands."""

import os
import signal
import subprocess
import sys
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


def pending_signals(pid):
    """The signals waiting for the process (blocked ones stay there), by number."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    mask = int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)
    return {n for n in range(1, 65) if mask & (1 << (n - 1))}


@unittest.skipUnless(os.geteuid() == 0, "root's controls against what the service's account plants")
class PlantedByTheServiceAccount(unittest.TestCase):
    """The root's folders belong to the service's account (here nobody), which writes the
    settings and the status file as it likes; root's -start, -stop and -reload run nothing it
    names and signal no process but the service's, and say why."""

    def setUp(self):
        self.root = ServiceRoot()
        self.addCleanup(self.root.remove)
        self.hive = self.root.under("/etc/brantovik/registry.reg")
        self.status = self.root.under("/run/brantovik/BrantovikNntp.status")
        self.assertEqual(self.run_tool("-install").returncode, 0)
        self.addCleanup(self.run_tool, "-remove")
        for folder, dirs, files in os.walk(self.root.path):
            for name in [folder] + [os.path.join(folder, n) for n in files]:
                os.chown(name, 65534, 65534)

    def run_tool(self, *args):
        return subprocess.run([bvktest.SERVICE] + list(args), env=self.root.env(), timeout=60,
                              capture_output=True, text=True)

    def as_account(self, code, *args):
        """Python code run as the service's account."""
        subprocess.run([sys.executable, "-c", code] + [str(a) for a in args], check=True,
                       preexec_fn=bvktest.as_nobody)

    def plant_image_path(self, program):
        self.as_account("import re, sys\n"
                        "text = open(sys.argv[1]).read()\n"
                        "text = re.sub(r'\"ImagePath\"=\"[^\"]*\"', lambda m: '\"ImagePath\"=\"%s\"' % sys.argv[2], text)\n"
                        "open(sys.argv[1], 'w').write(text)\n", self.hive, program)
        with open(self.hive) as f:
            self.assertIn('"ImagePath"="%s"' % program, f.read())

    def blocked_sleep(self):
        """A process of root's that keeps every TERM and HUP sent to it pending, for the test to see."""
        proc = subprocess.Popen(["/usr/bin/sleep", "1000"], preexec_fn=lambda: signal.pthread_sigmask(
            signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGHUP}))
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        bvktest.wait_for(lambda: os.readlink("/proc/%d/exe" % proc.pid).endswith("/sleep"), "the exec")
        return proc

    def test_start_runs_no_program_the_account_names(self):
        marker = self.root.under("/ran-as-root")
        script = self.root.under("/var/lib/brantovik/temp/service.sh")
        self.as_account("import os, sys\nopen(sys.argv[1], 'w').write('#!/bin/sh\\ntouch %s\\n' % sys.argv[2])\n"
                        "os.chmod(sys.argv[1], 0o755)\n", script, marker)
        self.plant_image_path(script)
        r = self.run_tool("-start")
        reason = ('Cannot start service; the program "%s" that ImagePath names in %s is not the '
                  "installed service program %s, and others than root may change that file"
                  % (script, self.hive, bvktest.SERVICE))
        self.assertEqual((r.returncode, r.stderr), (1, "BVKNNTP: %s\n" % reason))
        self.assertNotIn("Starting", r.stdout)
        # A start writes the status file before it returns: nothing was started.
        self.assertFalse(os.path.exists(self.status))
        self.assertFalse(os.path.exists(marker))
        # The event log cuts a long line: its start names the program.
        self.root.wait_log('*** Cannot start service; the program "%s" that ImagePath names in ' % script)

    def test_stop_and_reload_signal_no_process_but_the_service(self):
        victim = self.blocked_sleep()
        self.plant_image_path("/usr/bin/sleep")
        self.as_account("import sys\nopen(sys.argv[1], 'w').write('state=4\\npid=%s\\n' % sys.argv[2])\n",
                        self.status, victim.pid)
        sleep = os.path.realpath("/usr/bin/sleep")
        ran = "process %d runs %s, not the service's program %s" % (victim.pid, sleep, bvktest.SERVICE)
        for args, reason in [
                (["-stop"], "Cannot stop service; the status file %s names no process of the service: %s"
                 % (self.status, ran)),
                (["-reload", str(victim.pid)], "Reload refused; " + ran)]:
            r = self.run_tool(*args)
            self.assertEqual((r.returncode, r.stderr), (1, "BVKNNTP: %s\n" % reason), args)
            self.root.wait_log("*** %s\r\n" % reason)
        self.assertEqual(pending_signals(victim.pid) & {signal.SIGTERM, signal.SIGHUP}, set())
        self.assertIsNone(victim.poll())

    def test_the_service_itself_is_started_reloaded_and_stopped(self):
        out = self.run_tool("-start")
        self.assertIn("BRANTOVIK NNTP-Service started.", out.stdout)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(self.status) as f:
            pid = int(dict(line.split("=", 1) for line in f.read().split())["pid"])
        r = self.run_tool("-reload", str(pid))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        out = self.run_tool("-stop")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("BRANTOVIK NNTP-Service stopped.", out.stdout)
        self.assertFalse(os.path.exists(self.status))


if __name__ == "__main__":
    unittest.main()
