"""The sandbox that systemd builds from a unit's hardening directives, for a service that a test
starts itself because no systemd runs as PID 1 here. What it takes from the unit, as systemd does:

- SystemCallFilter= (allow lists of groups and names, expanded with systemd-analyze
  syscall-filter) and SystemCallArchitectures=native: one seccomp filter for the native
  architecture only, whose other system calls kill the process;
- MemoryDenyWriteExecute=yes: a second filter refusing (EPERM) mappings that are writable and
  executable, mprotect to executable and shmat with SHM_EXEC;
- ProtectProc= and ProcSubset=: a fresh /proc with hidepid= and subset= in a private mount
  namespace of the child;
- NoNewPrivileges=yes comes with the filters.

A directive the unit lacks is not applied, so that the run shows what the unit asks for.
"""

import ctypes
import ctypes.util
import errno
import os
import subprocess

SCMP_ACT_KILL_PROCESS = 0x80000000
SCMP_ACT_ALLOW = 0x7FFF0000
SCMP_CMP_MASKED_EQ = 7
PROT_WRITE, PROT_EXEC, SHM_EXEC = 0x2, 0x4, 0o100000
CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_NOEXEC, MS_REC, MS_PRIVATE = 0x2, 0x4, 0x8, 0x4000, 0x40000


def SCMP_ACT_ERRNO(code):
    return 0x00050000 | (code & 0xFFFF)


class _ArgCmp(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int),
                ("datum_a", ctypes.c_uint64), ("datum_b", ctypes.c_uint64)]


def unit_properties(path):
    """The [Service] keys of a unit file: name -> list of values (keys may repeat)."""
    props, section = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[Service]" and "=" in line:
                key, value = line.split("=", 1)
                props.setdefault(key.strip(), []).append(value.strip())
    return props


def _syscall_groups():
    out = subprocess.run(["systemd-analyze", "syscall-filter"], check=True,
                         capture_output=True, text=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif line.strip() and not line.strip().startswith("#") and current is not None:
            current.append(line.strip())
    return groups


def _expand(items, groups, seen=None):
    seen = set() if seen is None else seen
    names = set()
    for item in items:
        if item.startswith("@"):
            if item in seen:
                continue
            seen.add(item)
            names |= _expand(groups.get(item, []), groups, seen)
        else:
            names.add(item)
    return names


class Sandbox:
    """Built in the parent from the unit's properties; `enter` runs in the child before exec,
    after the caller's own setup (user, group, umask) through `then`."""

    def __init__(self, unit_path):
        self.props = unit_properties(unit_path)
        self.applied = []
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.filters = []
        self.syscall_filter = None
        self.proc_options = []
        seccomp_path = ctypes.util.find_library("seccomp")
        filter_items = []
        for value in self.props.get("SystemCallFilter", []):
            if value.startswith("~"):
                raise ValueError("deny lists are not built here: " + value)
            filter_items += value.split()
        needs_seccomp = filter_items or self._yes("MemoryDenyWriteExecute")
        if needs_seccomp:
            if not seccomp_path:
                raise RuntimeError("libseccomp is not installed")
            self.seccomp = ctypes.CDLL(seccomp_path, use_errno=True)
            self.seccomp.seccomp_init.restype = ctypes.c_void_p
            self.seccomp.seccomp_init.argtypes = [ctypes.c_uint32]
            self.seccomp.seccomp_rule_add_array.argtypes = [
                ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint,
                ctypes.POINTER(_ArgCmp)]
            self.seccomp.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
            self.seccomp.seccomp_load.argtypes = [ctypes.c_void_p]
        if filter_items:
            if self.props.get("SystemCallArchitectures", [""])[-1] != "native":
                raise ValueError("only SystemCallArchitectures=native is built here")
            # A context holds the native architecture only: calls of another ABI are killed.
            ctx = self.seccomp.seccomp_init(SCMP_ACT_KILL_PROCESS)
            for name in sorted(_expand(filter_items, _syscall_groups())):
                number = self.seccomp.seccomp_syscall_resolve_name(name.encode())
                if number >= 0:
                    self.seccomp.seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, number, 0, None)
            self.syscall_filter = ctx
            self.applied += ["SystemCallFilter", "SystemCallArchitectures"]
        if self._yes("MemoryDenyWriteExecute"):
            ctx = self.seccomp.seccomp_init(SCMP_ACT_ALLOW)
            refuse = SCMP_ACT_ERRNO(errno.EPERM)
            rules = [("mmap", 2, PROT_WRITE | PROT_EXEC), ("mprotect", 2, PROT_EXEC),
                     ("pkey_mprotect", 2, PROT_EXEC), ("shmat", 2, SHM_EXEC)]
            for name, arg, mask in rules:
                number = self.seccomp.seccomp_syscall_resolve_name(name.encode())
                if number < 0:
                    continue
                cmp = (_ArgCmp * 1)(_ArgCmp(arg, SCMP_CMP_MASKED_EQ, mask, mask))
                if self.seccomp.seccomp_rule_add_array(ctx, refuse, number, 1, cmp) != 0:
                    raise RuntimeError("no write-execute rule for " + name)
            self.filters.append(ctx)
            self.applied.append("MemoryDenyWriteExecute")
        protect = self.props.get("ProtectProc", [""])[-1]
        if protect and protect != "default":
            self.proc_options.append("hidepid=" + protect)
            self.applied.append("ProtectProc")
        subset = self.props.get("ProcSubset", [""])[-1]
        if subset == "pid":
            self.proc_options.append("subset=pid")
            self.applied.append("ProcSubset")

    def _yes(self, key):
        return self.props.get(key, ["no"])[-1] in ("yes", "true", "1", "on")

    def _check(self, result, what):
        if result != 0:
            code = ctypes.get_errno()
            raise OSError(code, "%s: %s" % (what, os.strerror(code)))

    def enter(self, then=None):
        """In the child: the mount namespace and /proc first (they need root), then the
        caller's switch of user, then the filters, which hold across exec."""
        if self.proc_options:
            self._check(self.libc.unshare(CLONE_NEWNS), "unshare")
            self._check(self.libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "mount /")
            self._check(self.libc.mount(b"proc", b"/proc", b"proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                                        ",".join(self.proc_options).encode()), "mount /proc")
        if then:
            then()
        # The allow list last, as systemd loads it: it forbids loading another filter.
        for ctx in self.filters + ([self.syscall_filter] if self.syscall_filter else []):
            self._check(self.seccomp.seccomp_load(ctx), "seccomp_load")
