"""The Debian packages of this build: the server package "brantovik" and the graphical tools
"brantovik-tools". Their files and maintainer scripts, an install of the server package alone
into a scratch root (nothing of Qt among its dependencies), the installed service there with a
PAM login, the tools installed beside it, the manual pages, and lintian.

The .debs are made by cpack from the build directory (BVK_BUILD). They are installed with
dpkg --root --force-script-chrootless: dpkg runs the maintainer scripts outside a chroot with
DPKG_ROOT naming the scratch root, which they honour, so the user, the directories and the
service registration are made there and nothing of the machine changes. The scratch root holds
only what the scripts need (passwd, group, shadow files with a shadow group; a dpkg database),
so the package's dependencies are forced. The installed bvknntp runs as the service user of the
scratch root on a loopback port; its PAM service file is the installed one, whose common-auth and
common-account are, in pam_wrapper's service folder, pam_matrix's; nss_wrapper serves the
reader's account and group (and, where a test says so, the host name and the hosts file).
"""

import fnmatch
import glob
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import tempfile
import time
import types
import unittest

import bvktest
import newsfixture
import unit_sandbox
from bvktest import _text

BVK_PYTHON_PROGRAM = "/usr/bin/python3"
BUILD = os.environ.get("BVK_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
# A build with AddressSanitizer and UndefinedBehaviorSanitizer (the BVK_SANITIZE option of the
# build, passed by its test registration).
SANITIZED = os.environ.get("BVK_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE", "YES")
PAM_MATRIX = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so"
USER = "brantovik"
LIB = "usr/lib/brantovik"
# Every program (with the section of its manual page) and library each package must hold when
# this build made it.
SERVER_PROGRAMS = {"bvknntp": 8, "brebuild": 8}
TOOLS_PROGRAMS = {"bvnntp95": 1, "bvkctl": 1, "bvkgroup": 1, "bvktide": 1}
SERVER_LIBRARIES = ["lib_bvkinst.so"]
TOOLS_LIBRARIES = ["libbvkctl.so"]
REQUIRED = ["bvknntp", "bvnntp95", "brebuild", "bvktide", "lib_bvkinst.so"]
OWN_DIRECTORIES = {  # path: mode
    "/etc/brantovik": 0o750, "/var/lib/brantovik": 0o750, "/var/lib/brantovik/groups": 0o750,
    "/var/lib/brantovik/news": 0o750, "/var/lib/brantovik/temp": 0o750,
    "/var/log/brantovik": 0o750, "/run/brantovik": 0o755,
}
CONFFILES = ["/etc/pam.d/bvknntp", "/etc/brantovik/overview.fmt"]
LOG_AGE_RULE = "/usr/lib/tmpfiles.d/brantovik-log.conf"
UNIT = "lib/systemd/system/bvknntp.service"
# The hardening of the unit, each checked by the run of the installed service in its sandbox.
HARDENING = ["SystemCallArchitectures=native", "SystemCallFilter=@system-service",
             "MemoryDenyWriteExecute=yes", "ProtectProc=invisible", "ProcSubset=pid",
             "RemoveIPC=yes"]
STARTUP = "0000001270"  # a feed schedule: once at service start-up, all days


def source(path):
    with open(os.path.join(os.environ["BVK_SOURCE"], path)) as f:
        return f.read()


def setting_names():
    """The value names of every row of the settings table the service reads."""
    rows = re.findall(r'^\s*(?:Text|Number)\("(\w+)"', source("common/settingvalues.cpp"), re.M)
    assert len(rows) > 20, rows
    return rows


def settings_flag_bits():
    block = re.search(r"namespace flags \{(.*?)\}", source("common/settings.h"), re.S).group(1)
    return [int(v, 16) for v in re.findall(r"=\s*(0x[0-9a-fA-F]+);", block)]


def client_entry_bits():
    """The bits of a client entry that give a session its rights."""
    values = dict((name, int(v, 16)) for name, v in re.findall(
        r"constexpr uint32_t (k\w+) = (0x[0-9a-fA-F]+);", source("common/feedrecord.h")))
    body = re.search(r"ClientRights RightsOf\(.*?\n\}", source("service/engine/peeraccess.cpp"), re.S).group(0)
    names = re.findall(r"feedflags::(k\w+)", body)
    assert len(names) >= 5, body
    return [values[n] for n in names]


def man_text(page_gz):
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    text = run("man", "--warnings", "-l", page_gz, env=env).stdout
    return re.sub(r"\s+", " ", text.replace("\u2010", "-"))


def man_section(text, heading, next_heading):
    start = text.index(" %s " % heading)
    return text[start:text.index(" %s " % next_heading, start)]


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw)


def build_packages(out_dir):
    """The server package and the tools package."""
    run("cpack", "-G", "DEB", "-B", out_dir, cwd=BUILD)
    found = []
    for name in ("brantovik", "brantovik-tools"):
        debs = glob.glob(os.path.join(out_dir, name + "_*.deb"))
        assert len(debs) == 1, debs
        found.append(debs[0])
    return found


def deb_entries(deb):
    """path: (mode, owner, link target) of every member of the package."""
    entries = {}
    for line in run("dpkg-deb", "-c", deb).stdout.splitlines():
        fields = line.split()
        path = fields[5].lstrip(".")
        entries[path] = (fields[0], fields[1], fields[7] if len(fields) > 7 else None)
    return entries


def lintian_tags(deb):
    """The lines of lintian --pedantic on the package (E:, W:, I:, P: ...)."""
    result = subprocess.run(["lintian", "--pedantic", "--tag-display-limit", "0", deb],
                            capture_output=True, text=True)
    return [l for l in result.stdout.splitlines() if re.match(r"[EWIPX]: ", l)]


def make_scratch_root():
    """A root with what the maintainer scripts need: accounts files with a shadow group, and an
    empty dpkg database."""
    root = tempfile.mkdtemp(prefix="bvk-debroot-")
    os.chmod(root, 0o755)
    for d in ("etc", "var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
        os.makedirs(os.path.join(root, d))
    files = {"etc/passwd": ("root:x:0:0:root:/root:/bin/sh\n", 0o644),
             "etc/group": ("root:x:0:\nshadow:x:42:\n", 0o644),
             "etc/shadow": ("root:*:19000:0:99999:7:::\n", 0o640),
             "etc/gshadow": ("root:*::\nshadow:*::\n", 0o640),
             "var/lib/dpkg/status": ("", 0o644), "var/lib/dpkg/available": ("", 0o644)}
    for name, (text, mode) in files.items():
        path = os.path.join(root, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
    return root


def dpkg(root, *args, env=None):
    return run("dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends",
               "--log=/dev/null", *args, env=env)


def preload_for(program, *libraries):
    """LD_PRELOAD for a program of this build: the sanitizer runtime first where it has one."""
    asan = re.search(r"=> (\S*libasan\.so\S*)", run("ldd", program).stdout)
    return ":".join(([asan.group(1)] if asan else []) + list(libraries))


def make_service_files(root, uid, gid):
    """Owner, group and modes of the database as the service leaves it (its umask 0027)."""
    for top in ("var/lib/brantovik/groups", "var/lib/brantovik/news"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            for name in dirs + files:
                path = os.path.join(folder, name)
                os.chown(path, uid, gid)
                os.chmod(path, 0o750 if name in dirs else 0o640)


def account(root, name, table="passwd"):
    with open(os.path.join(root, "etc", table)) as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if fields[0] == name:
                return fields
    return None


def set_parameters(root, **values):
    """Sets values of the service's settings key in the installed hive, keeping the rest."""
    path = os.path.join(root, "etc/brantovik/registry.reg")
    with open(path) as f:
        lines = f.read().split("\n")
    start = lines.index("[%s]" % bvktest.PARAMETERS_KEY) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("[")), len(lines))
    section = [l for l in lines[start:end] if l and l.split("=")[0].strip('"') not in values]
    section += ['"%s"=%s' % (k, bvktest._reg_value(v)) for k, v in values.items()]
    with open(path, "w") as f:  # in place: the owner stays the service's
        f.write("\n".join(lines[:start] + section + [""] + lines[end:]))


def unix_group_record(name, unix_group, access_list):
    """A users.dat group whose members are the Unix group's (flags 0x1 | 0x2)."""
    rec = (_text(name, 128) + _text("", 50) + _text("", 128) + _text(unix_group, 128)
           + _text(".", 128) + _text("", 1024) + _text(access_list, 8000)
           + struct.pack("<I", 0x1 | 0x2))
    assert len(rec) == 9590
    return rec


class InstalledServer(bvktest.Server):
    """The installed program, started by the test as the service user."""

    def __init__(self, program, port):
        super().__init__(types.SimpleNamespace(port=port, listen_address="127.0.0.1"))
        self.program = program


_deb = {}


def setUpModule():
    _deb["dir"] = tempfile.mkdtemp(prefix="bvk-deb-")
    _deb["path"], _deb["tools"] = build_packages(_deb["dir"])


def tearDownModule():
    shutil.rmtree(_deb["dir"], ignore_errors=True)


class Package(unittest.TestCase):
    """The .deb and one install of it into a scratch root, shared by the read-only checks."""

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="bvk-pkgtest-")
        os.chmod(cls.out, 0o755)  # the service user reaches its PAM sandbox below it
        cls.deb = _deb["path"]
        cls.root = make_scratch_root()
        dpkg(cls.root, "-i", cls.deb)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def built(self, name):
        return os.path.exists(os.path.join(BUILD, "bin", name))

    def test_file_list(self):
        entries = deb_entries(self.deb)
        for name in REQUIRED:
            self.assertTrue(self.built(name), "the build has no %s" % name)
        for name, section in SERVER_PROGRAMS.items():
            if self.built(name):
                self.assertEqual(entries.get("/%s/%s" % (LIB, name), ("",))[0], "-rwxr-xr-x", name)
                self.assertEqual(entries.get("/usr/bin/" + name),
                                 ("lrwxrwxrwx", "root/root", "../lib/brantovik/" + name), name)
                page = "/usr/share/man/man%d/%s.%d.gz" % (section, name, section)
                self.assertEqual(entries.get(page, ("",))[0], "-rw-r--r--", page)
        for name in SERVER_LIBRARIES:
            if self.built(name):
                self.assertEqual(entries.get("/%s/%s" % (LIB, name), ("",))[0], "-rw-r--r--", name)
        for path in ["/lib/systemd/system/bvknntp.service", "/etc/pam.d/bvknntp",
                     "/etc/brantovik/overview.fmt", "/usr/lib/tmpfiles.d/brantovik.conf",
                     LOG_AGE_RULE, "/usr/share/doc/brantovik/README.Debian",
                     "/usr/share/doc/brantovik/copyright", "/usr/share/doc/brantovik/changelog.gz"]:
            self.assertEqual(entries.get(path, ("",))[0], "-rw-r--r--", path)
        # Nothing of the desktop: no graphical program, no entry, no icon.
        for name in list(TOOLS_PROGRAMS) + TOOLS_LIBRARIES:
            self.assertNotIn("/%s/%s" % (LIB, name), entries)
            self.assertNotIn("/usr/bin/" + name, entries)
        self.assertFalse([p for p in entries if p.startswith(("/usr/share/applications/",
                                                              "/usr/share/icons/"))])
        for path, (_, owner, _) in entries.items():
            self.assertEqual(owner, "root/root", path)
            self.assertFalse(path.startswith("/usr/local"), path)
            self.assertNotRegex(path, r"_test|_qtest|_bench|_probe|fake", "a test program is packaged")
        # The service's own directories are made by postinst with their owner, not shipped.
        for path in ("/var/lib/brantovik/", "/var/log/brantovik/", "/run/brantovik/"):
            self.assertNotIn(path, entries)

    def test_server_needs_nothing_of_qt(self):
        depends = run("dpkg-deb", "-f", self.deb, "Depends").stdout
        self.assertNotRegex(depends.lower(), r"qt|libx11|libxcb|libgl|mesa|gtk", depends)
        for path in glob.glob(os.path.join(self.root, LIB, "*")):
            if os.path.isfile(path) and not os.path.islink(path):
                linked = run("ldd", path).stdout
                self.assertNotRegex(linked, r"libQt|libxcb|libX11", path)
    def test_control_and_maintainer_scripts(self):
        info = run("dpkg-deb", "-I", self.deb).stdout
        for member in ("postinst", "prerm", "postrm"):
            self.assertRegex(info, r"\n\s+\d+ bytes,\s+\d+ lines\s+\*\s+%s\s+#!/bin/sh" % member)
        depends = run("dpkg-deb", "-f", self.deb, "Depends").stdout
        for package in ("passwd", "libpam-runtime", "libpam-modules", "libpam0g", "libsodium23"):
            self.assertRegex(depends, r"(^|, )%s( |,|$)" % package)
        # What needs a news server on the machine takes this one, as it takes inn2 or leafnode.
        self.assertEqual(run("dpkg-deb", "-f", self.deb, "Provides").stdout.strip(),
                         "news-transport-system")
        control = tempfile.mkdtemp(prefix="bvk-ctrl-", dir=self.out)
        run("dpkg-deb", "-e", self.deb, control)
        with open(os.path.join(control, "conffiles")) as f:
            self.assertEqual(f.read().split(), CONFFILES)
        scripts = ""
        for member in ("postinst", "prerm", "postrm"):
            with open(os.path.join(control, member)) as f:
                scripts += f.read()
            run("sh", "-n", os.path.join(control, member))
        tools = tempfile.mkdtemp(prefix="bvk-ctrl-tools-", dir=self.out)
        run("dpkg-deb", "-e", _deb["tools"], tools)
        for member in ("postinst", "postrm"):
            path = os.path.join(tools, member)
            if os.path.exists(path):
                with open(path) as f:
                    calls = [l for l in f.read().splitlines() if not l.lstrip().startswith("#")]
                self.assertNotIn("ldconfig", "\n".join(calls), member)
        # Installed, never started or enabled unasked: systemctl neither enables nor starts, the
        # helper enables only a unit that was enabled before (a reinstall after a remove), and
        # starts go through deb-systemd-invoke, which starts only an enabled unit.
        self.assertNotRegex(scripts, r"systemctl\s+(--system\s+)?(enable|start|restart)")
        enables = re.findall(r"(?m)^.*deb-systemd-helper\s+enable.*$", scripts)
        self.assertEqual(len(enables), 1, enables)
        guard = scripts[:scripts.index(enables[0])].rstrip().splitlines()[-1]
        self.assertRegex(guard, r"^\s*if deb-systemd-helper --quiet was-enabled bvknntp\.service; then$")
        self.assertNotRegex(scripts, r"(?<!deb-systemd-invoke )\b(start|restart) bvknntp")

    def test_account_and_directories(self):
        user = account(self.root, USER)
        self.assertIsNotNone(user)
        self.assertLess(int(user[2]), 1000, "a system user")
        self.assertEqual(user[5:], ["/var/lib/brantovik", "/usr/sbin/nologin"])
        self.assertEqual(account(self.root, USER, "group")[2], user[3])
        self.assertIn(USER, account(self.root, "shadow", "group")[3].split(","))
        for path, mode in OWN_DIRECTORIES.items():
            st = os.stat(self.root + path)
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                             (int(user[2]), int(user[3]), mode), path)
        for name in CONFFILES:
            self.assertEqual(os.stat(self.root + name).st_uid, 0, name)
        # The tools find the service in the services key.
        reg = os.path.join(self.root, "etc/brantovik/registry.reg")
        st = os.stat(reg)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode) & 0o007), (int(user[2]), 0))
        with open(reg) as f:
            settings = f.read()
        self.assertIn('"ImagePath"="%s/%s/bvknntp"' % (self.root, LIB), settings)
        # The first settings: port 119 on 127.0.0.1 only (0x20; -install adds 0x1), the paths written out.
        for line in ('"Port"=dword:00000077', '"Flags"=dword:00000021', '"UseSpecialIP"="127.0.0.1"',
                     '"ExpirationTime"=dword:00000005', '"LogLevel"=dword:00000004',
                     '"LogPath"="%s/var/log/brantovik"' % self.root,
                     '"NewsPath"="%s/var/lib/brantovik/news"' % self.root):
            self.assertIn("\n" + line + "\n", settings)
        # The installer's first feeds file: one short record, the client entry "*".
        feeds = os.path.join(self.root, "etc/brantovik/feeds.dat")
        st = os.stat(feeds)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (int(user[2]), 0o640))
        with open(feeds, "rb") as f:
            data = f.read()
        self.assertEqual((len(data), data[:2], struct.unpack("<I", data[-4:])[0] & 0x4),
                         (2132, b"*\0", 0x4))
        # Known to systemd's helper, but not enabled.
        self.assertTrue(os.path.exists(os.path.join(
            self.root, "var/lib/systemd/deb-systemd-helper-enabled/bvknntp.service.dsh-also")))
        self.assertFalse(glob.glob(os.path.join(self.root, "etc/systemd/system/*.wants/bvknntp.service")))

    def test_unit_verifies(self):
        # verify looks up the programs and the targets the unit names inside the root.
        verify_root = tempfile.mkdtemp(prefix="bvk-verify-", dir=self.out)
        shutil.copytree(self.root + "/lib", verify_root + "/lib", symlinks=True)
        shutil.copytree(self.root + "/usr", verify_root + "/usr", symlinks=True)
        os.makedirs(verify_root + "/bin")
        shutil.copy("/bin/kill", verify_root + "/bin/kill")
        for target in glob.glob("/lib/systemd/system/*.target"):
            shutil.copy(target, verify_root + "/lib/systemd/system/")
        # The unit's Documentation key names the installed manual page, which verify runs man on.
        result = subprocess.run(["systemd-analyze", "verify", "--root=" + verify_root,
                                 "bvknntp.service"], capture_output=True, text=True,
                                env=dict(os.environ, MANPATH=verify_root + "/usr/share/man"))
        # verify reports unknown keys and bad values on stderr, without failing.
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(self.root + "/lib/systemd/system/bvknntp.service") as f:
            unit = f.read()
        for line in ["User=brantovik", "SupplementaryGroups=shadow", "ProtectSystem=strict",
                     "ReadWritePaths=/var/lib/brantovik /var/log/brantovik /run/brantovik /etc/brantovik",
                     "PrivateTmp=yes", "UMask=0027", "NoNewPrivileges=yes",
                     "ExecStart=/%s/bvknntp" % LIB, "Documentation=man:bvknntp(8)",
                     "Restart=on-failure", "RestartSec=5"] + HARDENING:
            self.assertIn("\n" + line + "\n", unit)
        # What systemd-analyze still names stays below 2 ("OK"; 3.6 before the hardening).
        result = run("systemd-analyze", "security", "--offline=yes", "--root=" + verify_root,
                     "bvknntp.service")
        exposure = float(re.search(r"Overall exposure level for bvknntp\.service: (\d+\.\d+)",
                                   result.stdout).group(1))
        print("\nsystemd-analyze security: exposure %.1f" % exposure)
        self.assertLessEqual(exposure, 2.0, result.stdout)

    def test_the_pages_explain_the_administration(self):
        page = man_text(os.path.join(self.root, "usr/share/man/man8/bvknntp.8.gz"))
        settings = man_section(page, "SETTINGS", "CLIENT ENTRIES")
        for name in setting_names():
            self.assertRegex(settings, r"\b%s\b" % name, "bvknntp(8) does not explain " + name)
        flags = settings[settings.index(" Flags "):]
        for bit in settings_flag_bits():
            self.assertRegex(flags, r"\b0x%x\b" % bit, "Flags bit 0x%x" % bit)
        clients = man_section(page, "CLIENT ENTRIES", "USERS AND LOGINS")
        for bit in client_entry_bits():
            self.assertRegex(clients, r"\b0x%x\b" % bit, "client entry bit 0x%x" % bit)
        self.assertNotIn("Every start prints the usage", page)
        event_log = man_section(page, "EVENT LOG", "EXIT STATUS")
        self.assertIn(LOG_AGE_RULE, event_log)
        self.assertIn("/etc/tmpfiles.d/brantovik-log.conf", event_log)
        with open(os.path.join(self.root, "usr/share/doc/brantovik/README.Debian")) as f:
            readme = f.read()
        for needed in ("ssh -X", "ssh -N -L", "sudo bvkctl", "sudo bvkgroup", "systemctl enable",
                       LOG_AGE_RULE, "cp %s /etc/tmpfiles.d/" % LOG_AGE_RULE):
            self.assertIn(needed, readme)
        for path in list(OWN_DIRECTORIES) + CONFFILES + ["/" + UNIT, LOG_AGE_RULE]:
            self.assertIn(path, readme)
        # The labels it tells the administrator to look for are the tools' own.
        tools = ""
        for folder in ("applet", "groupmgr", "admindlg", "service", "packaging/debian"):
            for path in glob.glob(os.path.join(os.environ["BVK_SOURCE"], folder, "**", "*.cpp"),
                                  recursive=True) + glob.glob(os.path.join(os.environ["BVK_SOURCE"], folder, "*.h")):
                if "/tests/" not in path:
                    with open(path, errors="replace") as f:
                        tools += f.read().replace("&", "")
        for label in re.findall(r'"([^"]+)"', " ".join(readme.split())):
            if label.startswith(("/", "$")) or label == "*" or label[0].isdigit():
                continue
            self.assertIn(label, tools, "README.Debian names %r" % label)

    def test_day_files_of_the_event_log_are_aged(self):
        with open(self.root + LOG_AGE_RULE) as f:
            self.assertRegex(f.read(), r"(?m)^e /var/log/brantovik - - - m:30d$")
        logs = os.path.join(self.root, "var/log/brantovik")
        old, young = os.path.join(logs, "n000101.txt"), os.path.join(logs, "n000102.txt")
        # Old too, but no day files: an administrator's notes, the support report, names near a
        # day file's, a folder and what is in it.
        others = ["notes.keep", "_support.txt", ".hidden", "N000103.TXT", "n00010.txt",
                  "n0001034.txt", "n00a103.txt", "n000103.txt.bak", "n000103-txt", "n",
                  "keep/n000104.txt"]
        os.makedirs(os.path.join(logs, "keep"))
        for path, days in [(old, 31), (young, 29)] + [(os.path.join(logs, o), 40) for o in others]:
            with open(path, "w") as f:
                f.write("00000  SYSTEM           Sat, 1 Jan 00  00:00:00 +0000   *** x\r\n")
            when = time.time() - days * 86400
            os.utime(path, (time.time(), when))  # read today, last written then
        os.utime(os.path.join(logs, "keep"), (time.time(), time.time() - 40 * 86400))
        try:
            run("systemd-tmpfiles", "--clean", "--root=" + self.root, "brantovik-log.conf")
            self.assertFalse(os.path.exists(old), "a day file written 31 days ago is kept")
            self.assertTrue(os.path.exists(young), "a day file written 29 days ago is removed")
            self.assertTrue(os.path.isdir(logs))
            self.assertEqual([o for o in others if not os.path.exists(os.path.join(logs, o))], [],
                             "files that are no day files are removed")
            # The administrator's copy in /etc takes the place of the package's rule.
            override = os.path.join(self.root, "etc/tmpfiles.d/brantovik-log.conf")
            os.makedirs(os.path.dirname(override), exist_ok=True)
            with open(self.root + LOG_AGE_RULE) as f, open(override, "w") as copy:
                copy.write(f.read().replace("m:30d", "m:60d"))
            os.utime(young, (time.time(), time.time() - 45 * 86400))
            run("systemd-tmpfiles", "--clean", "--root=" + self.root, "brantovik-log.conf")
            self.assertTrue(os.path.exists(young), "the administrator's age is not taken")
        finally:
            shutil.rmtree(os.path.join(self.root, "etc/tmpfiles.d"), ignore_errors=True)
            shutil.rmtree(os.path.join(logs, "keep"), ignore_errors=True)
            for path in [old, young] + [os.path.join(logs, o) for o in others]:
                if os.path.exists(path):
                    os.remove(path)

    def test_lintian_finds_no_error(self):
        for deb in (self.deb, _deb["tools"]):
            tags = lintian_tags(deb)
            errors = [l for l in tags if l.startswith("E:")]
            self.assertEqual(errors, [], "\n".join(tags))
            self.assertEqual([l for l in tags if "manual-page" in l], [], "\n".join(tags))
            # The texts kept as they stand are overridden in each package that carries them,
            # and the private libraries need no ldconfig.
            self.assertEqual([l for l in tags if "spelling-error-in-binary" in l
                              or "maintscript-calls-ldconfig" in l], [], "\n".join(tags))
            rest = [l for l in tags if not l.startswith("E:")]
            if rest:
                print("\nlintian on %s:\n%s" % (os.path.basename(deb), "\n".join(rest)))

    def test_kept_spellings_are_overridden_where_they_are(self):
        """Each text kept as it stands that lintian takes for a misspelling is overridden for
        every packaged program that carries it."""
        words = set()
        for name in ("brantovik", "brantovik-tools"):
            words |= set(re.findall(r"spelling-error-in-binary (\S+) ", source("packaging/lintian/" + name)))
        self.assertTrue(words)
        for name, deb in (("brantovik", self.deb), ("brantovik-tools", _deb["tools"])):
            tree = tempfile.mkdtemp(prefix="bvk-tree-", dir=self.out)
            run("dpkg-deb", "-x", deb, tree)
            overrides = re.findall(r"(?m)^%s: spelling-error-in-binary (\S+) \S+ \[(\S+)\]$" % name,
                                   source("packaging/lintian/" + name))
            for path in glob.glob(os.path.join(tree, LIB, "*")):
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                member = os.path.relpath(path, tree)
                for word in words:
                    if re.search(rb"\b%s\b" % re.escape(word.encode()), data):
                        self.assertTrue([1 for w, pattern in overrides
                                         if w == word and fnmatch.fnmatch(member, pattern)],
                                        "%s: no override of %r for %s" % (name, word, member))

    @unittest.skipIf(SANITIZED, "a sanitizer build: the leak check at exit stops the threads "
                     "with ptrace, which the unit's system-call filter forbids")
    def test_installed_service_in_the_units_sandbox(self):
        """The installed service as the unit runs it: its user, its umask and, since no systemd
        runs it here, the unit's system-call filter, write-execute ban and /proc built by
        unit_sandbox. A taken port fails the start without a start line; then a PAM login,
        a POST, a pull from an upstream service and the unit's reload (ExecReload), which
        fails and keeps the settings in use where it cannot read them."""
        self.check_installed_service(sandboxed=True)

    @unittest.skipUnless(SANITIZED, "the service of a build without sanitizers runs in the sandbox")
    def test_installed_service_of_a_sanitizer_build(self):
        """The same as the unit's user and umask, without the sandbox, whose system-call filter
        the sanitizer runtime cannot live with (its leak check at exit is killed and waited for
        forever)."""
        self.check_installed_service(sandboxed=False)

    def check_installed_service(self, sandboxed):
        user = account(self.root, USER)
        uid, gid = int(user[2]), int(user[3])
        port = bvktest.free_port()
        set_parameters(self.root, Port=port, Flags=bvktest.SETTINGS_SPECIAL_IP,
                       UseSpecialIP="127.0.0.1", LogLevel=4)
        config = os.path.join(self.root, "etc/brantovik")

        # An upstream service (the build's, outside any sandbox) with one article to pull.
        upstream = bvktest.ServiceRoot()
        self.addCleanup(upstream.remove)
        up_db = newsfixture.NewsDatabase(upstream)
        up_db.add_group("local.test")
        up_db.add_article([("local.test", 1)], "pulled@upstream")
        up_db.write()
        up_server = bvktest.Server(upstream).start()
        self.addCleanup(up_server.stop)

        login_entry = bvktest.client_entry("*", bvktest.CLIENT_LOGIN, users="unixreaders")
        pull = bvktest.feed_record("127.0.0.1", bvktest.FEED_PULL, port=upstream.port,
                                   schedule=STARTUP)
        for name, data in (("feeds.dat", login_entry + pull),
                           ("users.dat", unix_group_record("unixreaders", "newsreaders", "local.*"))):
            with open(os.path.join(config, name), "wb") as f:
                f.write(data)
            os.chown(os.path.join(config, name), uid, gid)
        # The group readers post to, in the installed database.
        db = newsfixture.NewsDatabase(types.SimpleNamespace(under=lambda p: self.root + p))
        db.add_group("local.test")
        db.write()
        for top in ("var/lib/brantovik/groups", "var/lib/brantovik/news"):
            for folder, dirs, files in os.walk(os.path.join(self.root, top)):
                for name in dirs + files:
                    os.chown(os.path.join(folder, name), uid, gid)

        # The installed PAM service; the site's common files it includes are, here, pam_matrix's
        # beside it (pam_wrapper reads the service from its folder, but an include by name from
        # the system's /etc/pam.d, so the includes name them by path).
        sandbox = tempfile.mkdtemp(prefix="bvk-pam-", dir=self.out)
        os.chmod(sandbox, 0o755)
        os.makedirs(sandbox + "/pam.d")
        with open(self.root + "/etc/pam.d/bvknntp") as f:
            installed = f.read()
        self.assertEqual([l for l in installed.splitlines() if l and not l.startswith("#")],
                         ["@include common-auth", "@include common-account"])
        matrix = "%s passdb=%s/passdb" % (PAM_MATRIX, sandbox)
        files = {"pam.d/bvknntp": re.sub(r"(?m)^@include (common-\w+)$",
                                         r"@include %s/pam.d/\1" % sandbox, installed),
                 "pam.d/common-auth": "auth required %s\n" % matrix,
                 "pam.d/common-account": "account required %s\n" % matrix,
                 "passdb": "ulla:unixpw:bvknntp\n",
                 "passwd": "ulla:x:5000:5000:Ulla:/nonexistent:/bin/false\n"
                           "%s:x:%d:%d::/var/lib/brantovik:/usr/sbin/nologin\n" % (USER, uid, gid),
                 "group": "ulla:x:5000:\nnewsreaders:x:5001:ulla\n%s:x:%d:\n" % (USER, gid)}
        for name, text in files.items():
            with open(os.path.join(sandbox, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(sandbox, name), 0o644)

        program = os.path.join(self.root, LIB, "bvknntp")
        preload = "libpam_wrapper.so:libnss_wrapper.so"
        asan = re.search(r"=> (\S*libasan\.so\S*)", run("ldd", program).stdout)
        if asan:
            preload = asan.group(1) + ":" + preload
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "NOTIFY_SOCKET")}
        env.update(BRANTOVIK_ROOT=self.root, BRANTOVIK_SVCCTL="standalone",
                   HOME=self.root + "/var/lib/brantovik", LD_PRELOAD=preload, PAM_WRAPPER="1",
                   PAM_WRAPPER_SERVICE_DIR=sandbox + "/pam.d", NSS_WRAPPER_PASSWD=sandbox + "/passwd",
                   NSS_WRAPPER_GROUP=sandbox + "/group", XDG_CONFIG_HOME=sandbox + "/config")

        unit = unit_sandbox.Sandbox(os.path.join(self.root, UNIT))
        self.assertEqual(sorted(unit.applied),
                         sorted(["SystemCallFilter", "SystemCallArchitectures",
                                 "MemoryDenyWriteExecute", "ProtectProc", "ProcSubset"]))

        def as_service_user():  # what the unit does: its user, its group, UMask 0027
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
            os.umask(0o027)

        def enter():
            if sandboxed:
                unit.enter(as_service_user)
            else:
                as_service_user()

        def start():
            server = InstalledServer(program, port)
            server.proc = subprocess.Popen([program, "-noservice"], env=env, preexec_fn=enter,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            return server

        # The unit's ExecReload with its $MAINPID, run as systemd runs it: user, umask, sandbox.
        exec_reload_line = unit_sandbox.unit_properties(os.path.join(self.root, UNIT))["ExecReload"][-1]
        self.assertEqual(exec_reload_line, "/%s/bvknntp -reload $MAINPID" % LIB)

        def exec_reload(pid):
            argv = [self.root + a if a.startswith("/" + LIB) else a
                    for a in exec_reload_line.replace("$MAINPID", str(pid)).split()]
            return subprocess.run(argv, env=env, preexec_fn=enter, capture_output=True, text=True,
                                  timeout=120)

        def log():
            text = ""
            for path in sorted(glob.glob(self.root + "/var/log/brantovik/n*.txt")):
                with open(path, errors="replace") as f:
                    text += f.read()
            return text

        def wait_log(found, what):
            """The log once found(text) holds: the service writes a line a moment after its event."""
            bvktest.wait_for(lambda: found(log()), what)
            return log()

        # The sandbox is real: a call outside the filter kills, a writable code page is refused,
        # /proc holds nothing but the own processes.
        probe = subprocess.run(
            ["/usr/bin/python3", "-c",
             "import ctypes, mmap, os\n"
             "try:\n mmap.mmap(-1, 4096, prot=7)\nexcept OSError as e:\n print('wx', e.errno)\n"
             "print('proc', [os.path.exists(p) for p in ('/proc/1', '/proc/cpuinfo', '/proc/net/tcp')])\n"
             "print('own', os.path.exists('/proc/self/net/tcp'))\n"
             "import sys; sys.stdout.flush()\n"
             "ctypes.CDLL(None).syscall(169, 0, 0, 0, 0)\n"],
            preexec_fn=lambda: unit.enter(as_service_user), capture_output=True, text=True)
        # (The support report's list of busy ports reads the own /proc/self/net for that.)
        self.assertEqual((probe.returncode, probe.stdout),
                         (-31, "wx 1\nproc [False, False, False]\nown True\n"), probe.stderr)

        ipc_before = self.ipc_of(uid)
        # A taken port: the reason is logged, and no start before it.
        starts = log().count("BRANTOVIK NNTP-Service started")
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", port))
            busy.listen(1)
            server = start()
            self.assertEqual(server.wait(), 1, server.read_output())
        self.assertNotIn("BRANTOVIK NNTP-Service started", server.read_output())
        text = log()
        self.assertIn("Cannot start service; Port %d is already in use with address 127.0.0.1" % port,
                      text)
        self.assertEqual(text.count("BRANTOVIK NNTP-Service started"), starts)

        server = start()
        try:
            server.wait_ready()
            text = wait_log(lambda t: t.count("BRANTOVIK NNTP-Service started") > starts, "the start's line")
            self.assertEqual(text.count("BRANTOVIK NNTP-Service started"), starts + 1)
            started_line = "BVKNNTP: BRANTOVIK NNTP-Service started\n"
            cases = [("ulla", "nope", "502"), ("ulla", "unixpw", "281")]
            for name, password, expected in cases:
                with bvktest.RawClient(port) as c:
                    self.assertRegex(c.greeting, r"^20[01] ")
                    self.assertEqual(c.command("GROUP local.test")[:3], "480", "login first")
                    self.assertEqual(c.command("AUTHINFO USER " + name)[:3], "381")
                    self.assertEqual(c.command("AUTHINFO PASS " + password)[:3], expected,
                                     (name, password))
                    self.assertEqual(c.command("QUIT")[:3], "205")
            with bvktest.RawClient(port) as c:
                self.assertEqual(c.command("AUTHINFO USER ulla")[:3], "381")
                self.assertEqual(c.command("AUTHINFO PASS unixpw")[:3], "281")
                for group, expected in (("local.test", "240"), ("local.missing", "441")):
                    self.assertEqual(c.command("POST")[:3], "340")
                    c.send("From: Ulla <ulla@example.com>\r\nNewsgroups: %s\r\n"
                           "Subject: hello\r\nMessage-ID: <%s@installed>\r\n\r\nbody\r\n.\r\n"
                           % (group, group))
                    reply = c.line()
                    self.assertEqual(reply[:3], expected, reply)
                    if expected == "441":  # what README.Debian tells to expect
                        with open(os.path.join(self.root, "usr/share/doc/brantovik/README.Debian")) as f:
                            self.assertIn('"%s"' % reply.replace("local.missing", "local.test"),
                                          " ".join(f.read().split()))
                bvktest.wait_for(lambda: self.stored(c, "<pulled@upstream>"), "the pulled article")
                self.assertTrue(self.stored(c, "<local.test@installed>"))
            # The reload of the unit (ExecReload, as the service's user in its sandbox) takes
            # LogLevel 3: a command is no longer logged.
            probes = iter(range(100000))
            sources = iter(range(20, 30))

            def commands_unlogged():
                marker = "XRELOADPROBE%d" % next(probes)
                with bvktest.RawClient(port) as c:
                    c.command(marker)
                    self.assertEqual(c.command("QUIT")[:3], "205")
                # A later connection from an address of its own: its line comes after the marker's.
                source = "127.0.0.%d" % next(sources)
                with bvktest.RawClient(port, source=source) as c:
                    self.assertEqual(c.command("QUIT")[:3], "205")
                return marker not in wait_log(lambda t: "NNTP-User %s connect\n" % source in t,
                                              "the connection from %s" % source)
            set_parameters(self.root, LogLevel=3)
            reload = exec_reload(server.proc.pid)
            self.assertEqual((reload.returncode, reload.stdout, reload.stderr), (0, "", ""))
            self.assertTrue(commands_unlogged(), "the reload is not done when it returns")

            # Settings the service's user cannot read (a root:root 0640 copy): the reload fails
            # and says why, and the service goes on with LogLevel 3 instead of a default of 4.
            registry = os.path.join(config, "registry.reg")
            set_parameters(self.root, LogLevel=5)
            os.chown(registry, 0, 0)
            os.chmod(registry, 0o640)
            try:
                reload = exec_reload(server.proc.pid)
            finally:
                os.chown(registry, uid, gid)
            cause = "cannot read the settings %s: Permission denied; the settings in use stay" % registry
            reason = "Cannot reload service; " + cause
            self.assertEqual((reload.returncode, reload.stderr), (1, "BVKNNTP: Reload failed; %s\n" % cause))
            failure = re.compile(r"(?m)^00000  SYSTEM {11}.*   \*\*\* %s$" % re.escape(reason))
            self.assertRegex(wait_log(failure.search, "the reload's failure"), failure)
            self.assertTrue(commands_unlogged(), "a failed reload changed the settings")
            with bvktest.RawClient(port) as c:
                self.assertRegex(c.greeting, r"^20[01] ")
            # Readable again, the next reload takes them (LogLevel 5 logs the commands).
            self.assertEqual(exec_reload(server.proc.pid).returncode, 0)
            self.assertFalse(commands_unlogged())
        finally:
            set_parameters(self.root, LogLevel=4)
            code = server.stop()
        output = server.read_output()
        self.assertEqual(code, 0, output[-4000:])
        # The journal of a unit is its standard error: the start, and the failed reload.
        self.assertEqual(output.count(started_line), 1, output[-4000:])
        self.assertEqual(output.count("BVKNNTP: " + reason + "\n"), 1, output[-4000:])
        # RemoveIPC would take nothing the service needs: it makes no IPC objects.
        self.assertEqual(self.ipc_of(uid), ipc_before)
        logs = glob.glob(self.root + "/var/log/brantovik/n*.txt")
        self.assertTrue(logs, "no event log")
        for path in logs + glob.glob(config + "/secret.key"):
            st = os.stat(path)
            self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode) & 0o007), (uid, 0), path)

    @staticmethod
    def stored(client, message_id):
        return client.command("STAT " + message_id).startswith("223")

    @staticmethod
    def ipc_of(uid):
        """System V IPC objects and POSIX shared memory (/dev/shm) of a user."""
        found = []
        for kind in ("shm", "sem", "msg"):
            try:
                with open("/proc/sysvipc/" + kind) as f:
                    header = f.readline().split()
                    for line in f:
                        fields = dict(zip(header, line.split()))
                        if fields.get("uid") == str(uid):
                            found.append((kind, fields.get("key")))
            except OSError:
                pass
        for name in os.listdir("/dev/shm") if os.path.isdir("/dev/shm") else []:
            try:
                if os.lstat(os.path.join("/dev/shm", name)).st_uid == uid:
                    found.append(("posix", name))
            except OSError:
                pass
        return sorted(found)


class Tools(unittest.TestCase):
    """The tools package installed beside the server package, its desktop files and the manual
    pages of both."""

    @classmethod
    def setUpClass(cls):
        cls.deb = _deb["tools"]
        cls.root = make_scratch_root()
        dpkg(cls.root, "-i", _deb["path"])
        dpkg(cls.root, "-i", cls.deb)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_installed_beside_the_server(self):
        status = run("dpkg-query", "--root=" + self.root, "-W", "-f", "${Package} ${Status}\n").stdout
        self.assertEqual(sorted(status.splitlines()),
                         ["brantovik install ok installed", "brantovik-tools install ok installed"])
        entries = deb_entries(self.deb)
        for name, section in TOOLS_PROGRAMS.items():
            if os.path.exists(os.path.join(BUILD, "bin", name)):
                self.assertEqual(entries.get("/%s/%s" % (LIB, name), ("",))[0], "-rwxr-xr-x", name)
                self.assertEqual(entries.get("/usr/bin/" + name),
                                 ("lrwxrwxrwx", "root/root", "../lib/brantovik/" + name), name)
                self.assertIn("/usr/share/man/man%d/%s.%d.gz" % (section, name, section), entries)
        for name in TOOLS_LIBRARIES:
            self.assertEqual(entries.get("/%s/%s" % (LIB, name), ("",))[0], "-rw-r--r--", name)
        for path in ("/usr/share/doc/brantovik-tools/copyright",
                     "/usr/share/doc/brantovik-tools/changelog.gz"):
            self.assertIn(path, entries)
        # Nothing of the server's: the two packages share no file.
        server = {p for p, e in deb_entries(_deb["path"]).items() if not e[0].startswith("d")}
        self.assertEqual(server & {p for p, e in entries.items() if not e[0].startswith("d")}, set())
        # The tools administer remote services too: the server is recommended, not required.
        fields = run("dpkg-deb", "-f", self.deb, "Depends", "Recommends").stdout
        self.assertNotRegex(fields.split("Recommends:")[0], r"\bbrantovik\b")
        self.assertRegex(fields, r"Recommends: .*\bbrantovik \(= ")

    def test_desktop_entries_and_their_icons(self):
        source = os.path.join(os.environ["BVK_SOURCE"], "packaging/desktop")
        for program in ("bvkctl", "bvkgroup", "bvktide"):
            entry = os.path.join(self.root, "usr/share/applications", program + ".desktop")
            self.assertTrue(os.path.exists(entry), entry)
            with open(entry) as f:
                keys = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
            self.assertEqual(keys["Exec"], program)
            self.assertTrue(keys.get("Keywords"), entry)
            icon = os.path.join(self.root, "usr/share/icons/hicolor/scalable/apps",
                                keys["Icon"] + ".svg")
            self.assertTrue(os.path.exists(icon), "%s names %s" % (entry, keys["Icon"]))
            self.assertTrue(os.path.exists(os.path.join(source, program + ".desktop")))

    def test_help_pages_where_the_tools_look(self):
        # help/ beside the programs leads to the pages of the tools package.
        source = os.path.join(os.environ["BVK_SOURCE"], "resources/help")
        pages = sorted(os.listdir(source))
        self.assertIn("1010.html", pages)
        for page in pages:
            installed = os.path.join(self.root, LIB, "help", page)
            with open(os.path.join(source, page), "rb") as a, open(installed, "rb") as b:
                self.assertEqual(a.read(), b.read(), installed)

    def test_inquiry_of_the_installed_control_panel_without_a_display(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["BRANTOVIK_ROOT"] = self.root
        result = subprocess.run([os.path.join(self.root, LIB, "bvkctl"), "--inquire"], env=env,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("\nname BRANTOVIK\n", result.stdout)

    def test_usage_of_the_graphical_tools_without_a_display(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["BRANTOVIK_ROOT"] = self.root
        for name, section in (("bvkgroup", 1), ("bvktide", 1)):
            with open(os.path.join(os.environ["BVK_SOURCE"], "packaging/man",
                                   "%s.%d" % (name, section))) as f:
                page = f.read().replace("\\-", "-")
            for option in ("--help", "-h"):
                result = subprocess.run([os.path.join(self.root, LIB, name), option], env=env,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, ""), (name, option))
                self.assertTrue(result.stdout.startswith("Usage: %s " % name), result.stdout)
            for option in re.findall(r"(?m)^\s*(--?[a-z?]+)\s", result.stdout) + ["--help"]:
                self.assertRegex(page, r"(?m)^\.BR? %s(\s|$)" % re.escape(option), (name, option))

    def test_usage_lines_only_for_a_command_line_they_serve(self):
        env = dict(os.environ, BRANTOVIK_ROOT=self.root, BRANTOVIK_SVCCTL="standalone")
        env.pop("NOTIFY_SOCKET", None)
        program = os.path.join(self.root, LIB, "bvknntp")
        plain = subprocess.run([program], env=env, capture_output=True, text=True)
        self.assertEqual(plain.returncode, 1)
        self.assertNotIn("this information", plain.stdout)
        self.assertIn("StartServiceCtrlDispatcher being called.", plain.stdout)
        unknown = subprocess.run([program, "-bogus"], env=env, capture_output=True, text=True)
        self.assertIn("BVKNNTP -?           this information", unknown.stdout)
        with open(os.path.join(os.environ["BVK_SOURCE"], "packaging/man/bvknntp.8")) as f:
            self.assertNotIn("Every start prints the usage", f.read())

    def test_manual_pages_render(self):
        pages = os.path.join(self.root, "usr/share/man")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        for name, section in {**SERVER_PROGRAMS, **TOOLS_PROGRAMS}.items():
            result = subprocess.run(["man", "--warnings", "-M", pages, str(section), name],
                                    env=env, capture_output=True, text=True)
            self.assertEqual((result.returncode, result.stderr), (0, ""), name)
            self.assertRegex(result.stdout, r"^%s\(%d\)" % (name.upper(), section))
            for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT"):
                self.assertIn("\n%s\n" % heading, result.stdout, (name, heading))

    def test_manual_pages_name_every_option(self):
        """Every option the programs' own usage text names is described in its manual page,
        and the exit status of the usage is the one the page gives."""
        env = dict(os.environ, BRANTOVIK_ROOT=self.root, BRANTOVIK_SVCCTL="standalone")
        cases = [("bvknntp", 8, ["-?"], 0), ("brebuild", 8, [], 1)]
        for name, section, args, code in cases:
            result = subprocess.run([os.path.join(self.root, LIB, name)] + args, env=env,
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, code, name)
            options = set(re.findall(r"(?m)^\s*(?:\S+\s+)?(-[a-z?]+)\s", result.stdout))
            self.assertTrue(options, result.stdout)
            with open(os.path.join(os.environ["BVK_SOURCE"], "packaging/man",
                                   "%s.%d" % (name, section))) as f:
                page = f.read().replace("\\-", "-")
            for option in options:
                self.assertRegex(page, r"(?m)^\.BI? %s(\s|$)" % re.escape(option), (name, option))
            self.assertRegex(page, r"(?m)^\.B %d\n" % code, (name, "exit status"))


class BuildScripts(unittest.TestCase):
    """scripts/install-deps and scripts/package, with the programs they call played by fakes."""

    def setUp(self):
        self.fakes = tempfile.mkdtemp(prefix="bvk-fakes-")
        self.addCleanup(shutil.rmtree, self.fakes, True)

    def fake(self, name, body):
        path = os.path.join(self.fakes, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)

    def install_deps(self, script, env=None):
        """Runs `script` in bash with the functions of scripts/install-deps."""
        source = os.path.join(os.environ["BVK_SOURCE"], "scripts/install-deps")
        return subprocess.run(["bash", "-c", "source %s\n%s" % (source, script)], capture_output=True,
                              text=True, env=dict(os.environ, PATH=self.fakes + ":" + os.environ["PATH"],
                                                  **(env or {})))

    def test_install_deps_reads_dpkg_states_and_waits_for_the_lock(self):
        states = {"a": "install ok installed", "b": "install ok triggers-pending",
                  "c": "install ok triggers-awaited", "d": "install ok half-configured",
                  "e": "install ok unpacked", "f": "deinstall ok config-files",
                  "g": "install reinstreq installed", "h": "hold ok installed"}
        self.fake("dpkg-query", "for last; do :; done\ncase \"$last\" in\n%s\n*) exit 1;;\nesac\n" % "\n".join(
            "%s) printf '%s';;" % item for item in states.items()))
        result = self.install_deps("missing_packages a b c d e f g h unknown")
        self.assertEqual(result.stdout.split(), ["d", "e", "f", "g", "unknown"], result.stderr)
        self.fake("apt-get", "echo \"$@\"\n")
        self.fake("sudo", "exec \"$@\"\n")
        result = self.install_deps("apt_get install -y x", env={"BVK_APT_LOCK_TIMEOUT": "42"})
        self.assertEqual(result.stdout, "-o DPkg::Lock::Timeout=42 install -y x\n", result.stderr)
        self.assertRegex(self.install_deps("apt_get update").stdout, r"^-o DPkg::Lock::Timeout=\d+ update")


    @unittest.skipUnless(os.path.exists(os.path.join(BUILD, "build.ninja")), "a build without Ninja")
    def test_the_packages_build_only_what_they_hold(self):
        """scripts/package builds bvk_packaged: the packaged programs and libraries and the
        first feeds file, no test program."""
        query = run("ninja", "-C", BUILD, "-t", "query", "bvk_packaged").stdout
        inputs = re.search(r"input: phony\n(.*?)\n  outputs:", query, re.S).group(1).split()
        expected = ["bin/" + n for n in list(SERVER_PROGRAMS) + list(TOOLS_PROGRAMS)
                    + SERVER_LIBRARIES + TOOLS_LIBRARIES
                    if os.path.exists(os.path.join(BUILD, "bin", n))] + ["bvk_first_feeds"]
        self.assertEqual(sorted(inputs), sorted(expected))
        with open(os.path.join(os.environ["BVK_SOURCE"], "scripts/package")) as f:
            self.assertRegex(f.read(), r"(?m)^cmake --build build-package .*--target bvk_packaged$")


class FreshInstall(unittest.TestCase):
    """An install into a root of its own, for checks that change what they install."""

    def setUp(self):
        self.root = make_scratch_root()
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_host_name_is_the_fully_qualified_name_where_known(self):
        """The machine's name in the resolver: its canonical name with a domain, or the short
        name; nss_wrapper plays the host name and /etc/hosts."""
        cases = [("127.0.1.1 deb12.example.org deb12\n", "deb12.example.org"),
                 ("127.0.1.1 deb12\n", "deb12")]
        work = tempfile.mkdtemp(prefix="bvk-hosts-")
        self.addCleanup(shutil.rmtree, work, True)
        for number, (hosts, expected) in enumerate(cases):
            root = self.root if number == 0 else make_scratch_root()
            if root != self.root:
                self.addCleanup(shutil.rmtree, root, True)
            hosts_file = os.path.join(work, "hosts%d" % number)
            with open(hosts_file, "w") as f:
                f.write(hosts)
            # For every program of the install; a sanitizer build's own may come after it.
            env = dict(os.environ, NSS_WRAPPER_HOSTNAME="deb12", NSS_WRAPPER_HOSTS=hosts_file,
                       LD_PRELOAD="libnss_wrapper.so",
                       ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
            env.pop("BRANTOVIK_ROOT", None)
            dpkg(root, "-i", _deb["path"], env=env)
            with open(os.path.join(root, "etc/brantovik/registry.reg")) as f:
                self.assertIn('\n"HostName"="%s"\n' % expected, f.read(), hosts)
            # The setup library gives the installer the same name.
            library = os.path.join(root, LIB, "lib_bvkinst.so")
            probe = run(BVK_PYTHON_PROGRAM, "-c",
                        "import ctypes, sys\nlib = ctypes.CDLL(sys.argv[1])\n"
                        "buf = ctypes.create_string_buffer(128)\n"
                        "print(lib.GetNameOfHost(buf), buf.value.decode())", library,
                        env=dict(env, LD_PRELOAD=preload_for(library, "libnss_wrapper.so")))
            self.assertEqual(probe.stdout, "1 %s\n" % expected, hosts)

    def test_brebuild_as_root_leaves_files_as_the_service_makes_them(self):
        """Run by root (umask 022) on the service's database: every file it writes or makes is
        the service user's, with no access for others, as the service's own files are."""
        dpkg(self.root, "-i", _deb["path"])
        user = account(self.root, USER)
        uid, gid = int(user[2]), int(user[3])
        db = newsfixture.NewsDatabase(types.SimpleNamespace(under=lambda p: self.root + p))
        db.add_group("local.test")
        db.add_group("local.other")
        db.add_article([("local.test", 1), ("local.other", 1)], "one@fixture")
        db.add_article([("local.test", 2)], "two@fixture")
        db.write()
        make_service_files(self.root, uid, gid)
        before = set()
        for folder, dirs, files in os.walk(os.path.join(self.root, "var/lib/brantovik")):
            before |= {os.path.join(folder, n) for n in dirs + files}
        old_umask = os.umask(0o022)
        try:
            result = subprocess.run([os.path.join(self.root, LIB, "brebuild"), "-i", "-c", "-e", "-s"],
                                    env=dict(os.environ, BRANTOVIK_ROOT=self.root),
                                    capture_output=True, text=True, timeout=120)
        finally:
            os.umask(old_umask)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(" articles found in ", result.stdout)
        made, wrong = [], []
        for folder, dirs, files in os.walk(os.path.join(self.root, "var/lib/brantovik")):
            for name in dirs + files:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                if path not in before:
                    made.append(os.path.relpath(path, self.root))
                if (st.st_uid, st.st_gid) != (uid, gid) or stat.S_IMODE(st.st_mode) & 0o007:
                    wrong.append("%s %o %d:%d" % (os.path.relpath(path, self.root),
                                                  stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid))
        for lock in ("news/index.dat.lck", "news/index.dat.merge.lck", "news/local/test/group.dat.lck",
                     "groups/local.cat.lck"):
            self.assertIn("var/lib/brantovik/" + lock, made)
        self.assertEqual(wrong, [])


class Lifecycle(unittest.TestCase):
    """Upgrade over an install with a changed conffile, remove, purge."""

    def setUp(self):
        self.deb = _deb["path"]
        self.root = make_scratch_root()

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def registry(self):
        with open(self.root + "/etc/brantovik/registry.reg") as f:
            return f.read()

    def test_reinstall_remove_and_purge(self):
        # An administrator's owner and mode of a directory win over the package's.
        run("dpkg-statoverride", "--root=" + self.root, "--add", "#0", "#0", "0755",
            "/var/log/brantovik")
        dpkg(self.root, "-i", self.deb)
        st = os.stat(self.root + "/var/log/brantovik")
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o755))
        st = os.stat(self.root + "/var/lib/brantovik")
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (int(account(self.root, USER)[2]), 0o750))
        uid = account(self.root, USER)[2]
        overview = self.root + "/etc/brantovik/overview.fmt"
        with open(overview, "a") as f:
            f.write("X-Local:full\n")
        dpkg(self.root, "-i", self.deb)
        with open(overview) as f:
            self.assertIn("X-Local:full", f.read(), "the changed conffile is kept")
        self.assertEqual(account(self.root, USER)[2], uid, "one user, made once")
        self.assertEqual(self.registry().count('"ImagePath"='), 1)

        dpkg(self.root, "-r", "brantovik")
        self.assertFalse(os.path.exists(self.root + "/" + LIB + "/bvknntp"))
        self.assertTrue(os.path.exists(overview), "remove keeps the conffiles")
        self.assertNotIn('"ImagePath"=', self.registry(), "the service is unregistered")
        self.assertIn("[%s]" % bvktest.PARAMETERS_KEY, self.registry(), "its settings stay")

        dpkg(self.root, "--purge", "brantovik")
        for path in ("/etc/brantovik", "/var/lib/brantovik", "/var/log/brantovik",
                     "/run/brantovik", "/etc/pam.d/bvknntp", LOG_AGE_RULE):
            self.assertFalse(os.path.exists(self.root + path), path)
        self.assertIsNotNone(account(self.root, USER), "the system user stays")
        # It no longer reads the password hashes.
        self.assertNotIn(USER, account(self.root, "shadow", "group")[3].split(","))
        self.assertNotIn(USER, account(self.root, "shadow", "gshadow")[3].split(","))

    def test_an_enabled_service_is_enabled_again_after_remove_and_reinstall(self):
        """As Debian's helpers keep it: the administrator's choice outlives a remove (the unit
        masked meanwhile) and goes with the purge."""
        wants = os.path.join(self.root, "etc/systemd/system/multi-user.target.wants/bvknntp.service")
        mask = os.path.join(self.root, "etc/systemd/system/bvknntp.service")

        def state():
            return (os.path.lexists(wants), os.path.islink(mask) and os.readlink(mask) == "/dev/null")
        dpkg(self.root, "-i", self.deb)
        self.assertEqual(state(), (False, False), "enabled unasked")
        run("systemctl", "--root=" + self.root, "enable", "bvknntp.service")
        self.assertEqual(state(), (True, False))
        dpkg(self.root, "-r", "brantovik")
        self.assertEqual(state(), (True, True), "the enabled unit of a removed package")
        dpkg(self.root, "-i", self.deb)
        self.assertEqual(state(), (True, False), "the reinstall does not enable it again")
        self.assertEqual(os.readlink(wants), "/" + UNIT)
        # Disabled before the remove: it stays so.
        run("systemctl", "--root=" + self.root, "disable", "bvknntp.service")
        dpkg(self.root, "-r", "brantovik")
        dpkg(self.root, "-i", self.deb)
        self.assertEqual(state(), (False, False), "a disabled service enabled by a reinstall")
        run("systemctl", "--root=" + self.root, "enable", "bvknntp.service")
        dpkg(self.root, "--purge", "brantovik")
        self.assertEqual(state(), (False, False), "the purge keeps the links")
        dpkg(self.root, "-i", self.deb)
        self.assertEqual(state(), (False, False), "a purged service is enabled again")


if __name__ == "__main__":
    unittest.main()
