"""The memory of a process during a run, from /proc: resident size and its parts, sampled."""


def memory_of(pid):
    """{field: kB} of /proc/<pid>/status (VmRSS, RssAnon, RssFile, RssShmem, VmHWM) and the
    thread count; {} when the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            text = f.read()
    except OSError:
        return {}
    out = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem", "VmHWM", "Threads"):
            out[key] = int(value.split()[0])
    return out


class MemoryWatch:
    """The first, highest and last resident size of a process, each with its parts."""

    def __init__(self, pid):
        self.pid = pid
        self.first = self.peak = self.last = {}

    def sample(self):
        now = memory_of(self.pid)
        if not now:
            return
        if not self.first:
            self.first = now
        if now.get("VmRSS", 0) > self.peak.get("VmRSS", 0):
            self.peak = now
        self.last = now

    @staticmethod
    def describe(m):
        if not m:
            return "?"
        return "%.0f MB (anon %.0f, file %.0f, shmem %.0f; %d threads)" % (
            m["VmRSS"] / 1024, m.get("RssAnon", 0) / 1024, m.get("RssFile", 0) / 1024,
            m.get("RssShmem", 0) / 1024, m.get("Threads", 0))

    def figures(self):
        return "RSS of the service: at the start %s, highest %s, at the end %s" % (
            self.describe(self.first), self.describe(self.peak), self.describe(self.last))
