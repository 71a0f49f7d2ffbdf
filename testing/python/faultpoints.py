"""Fault points of one operation of the service or of brebuild: bvk_faultshim.so (testing/faultshim)
counts every call of the program that changes a file under its root, and crashes it before or
after the k-th, or makes it fail with ENOSPC or EIO. For an operation (OPERATIONS: uploads, a
group-making POST, a start after a cut-off store, an offline rebuild, an expiry run) a trace run
counts its points; then for each point and action a copy of one prepared root gets the operation
with the shim, the service is started again without it, and the database is checked:

    every earlier article readable by id and listed once in each of its groups;
    the article in flight whole in all its groups or in none (acknowledged: in all), and when in
    none, it can be fed again;
    each group's counts (GROUP and its catalog record) against its list, LISTGROUP against XOVER,
    every listed number readable and its id in the index, no id twice, no article file unlisted;
    the next POST stored; after a clean stop no temporary files left, and brebuild -y finds the
    index in order, without doubles, one record per listed article.

    sweep(operation, actions, workers) -> (points traced, [Result])
"""

import concurrent.futures
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile

import bvktest
import newsfixture

SHIM = os.path.join(bvktest.BIN, "bvk_faultshim.so")
BREBUILD = os.path.join(bvktest.BIN, "brebuild")
GROUPS = ["fault.a", "fault.b", "fault.c"]
ACTIONS = ["crash-before", "crash-after", "enospc", "eio"]
GROUP_RECORD = 944


def article(message_id, newsgroups, body):
    return ("From: Ann <ann@example.com>\r\nNewsgroups: %s\r\nSubject: about %s\r\n"
            "Message-ID: <%s>\r\n\r\n%s\r\n.\r\n" % (newsgroups, message_id, message_id, body))


def body_of(message_id):
    return "\r\n".join("line %d of %s %s" % (k, message_id, "y" * 50) for k in range(40))


def catalog_records(root):
    """{group: (low, high, count)} from the catalogs."""
    out = {}
    group_dir = root.under("/var/lib/brantovik/groups")
    for name in os.listdir(group_dir):
        if name.endswith(".cat"):
            data = open(os.path.join(group_dir, name), "rb").read()
            for at in range(0, len(data) - GROUP_RECORD + 1, GROUP_RECORD):
                group = data[at:at + 128].split(b"\0")[0].decode().lower()
                _, low, high, count = struct.unpack_from("<iiii", data, at + 256)
                out[group] = (low, high, count)
    return out


def listed_files(directory):
    """The file names group.dat lists."""
    path = os.path.join(directory, "group.dat")
    if not os.path.exists(path):
        return []
    data = open(path, "rb").read()
    return [data[at + 132:at + 164].split(b"\0")[0].decode() for at in range(0, len(data) - 171, 172)]


class Operation:
    """An upload: `command` (POST or IHAVE) of the article `message_id` into `groups`, served by
    the service with the shim armed once its start is done, then a clean stop."""

    client_flags = 0

    def __init__(self, name, command, groups):
        self.name, self.command, self.groups = name, command, groups
        self.message_id = "inflight-%s@fault" % name

    def template(self, prepared):
        """The root each point starts from (a copy of it); the prepared root itself."""
        return prepared

    def run(self, port):
        """True when the service acknowledged the article."""
        try:
            with bvktest.RawClient(port, timeout=60) as c:
                first = c.command(self.command.replace("<id>", "<%s>" % self.message_id))
                if not first.startswith("3"):
                    return False
                c.send(article(self.message_id, ",".join(self.groups), body_of(self.message_id)))
                return c.line()[:3] in ("240", "235")
        except OSError:
            return False

    def perform(self, root, env, arm):
        """(acknowledged, killed)"""
        server = start_shim(root, env)
        try:
            bvktest.wait_for(lambda: repaired(root, env["BVK_FAULT_TRACE"]),
                             "the repair of the side files at start")
        except AssertionError:
            server.proc.kill()
            server.wait()
            raise
        open(arm, "w").close()
        acknowledged = self.run(root.port)
        return acknowledged, stopped(server) == -signal.SIGKILL


class RecoveryOperation(Operation):
    """The start of the service on a root where an upload was cut off (killed at the first
    write of a group's list, after the index took the article), then a clean stop: every call
    of the start, its recovery and its repair of the side files, is a point."""

    def __init__(self, name, cut):
        super().__init__(name, cut.command, cut.groups)
        self.cut = cut
        self.message_id = cut.message_id

    def template(self, prepared):
        points = count_points(prepared, self.cut)
        at = next(int(p.split()[0]) for p in points if p.endswith("/group.dat") and " pwrite " in p)
        root = copy_root(prepared)
        self.cut.perform(root, shim_env(root, "crash-before", at), root.path + ".arm")
        os.unlink(root.path + ".arm")
        os.unlink(root.path + ".trace")
        drop_side_files(root)
        return root

    def perform(self, root, env, arm):
        open(arm, "w").close()
        try:
            server = start_shim(root, env, timeout=60)
        except RuntimeError as e:
            return False, "with -9" in str(e)
        bvktest.wait_for(lambda: server.proc.poll() is not None or
                         repaired(root, env["BVK_FAULT_TRACE"], failed_too=True),
                         "the repair of the side files")
        return False, stopped(server) == -signal.SIGKILL


class ExpiryOperation(Operation):
    """The service's own expiry run, a minute after its start, on a root where early2 has aged:
    the aged article is the one in flight (whole or gone), then a clean stop."""

    def __init__(self, name):
        super().__init__(name, None, GROUPS[:1])
        self.message_id = "early2@fault"

    def template(self, prepared):
        root = copy_root(prepared)
        root.write_settings(UpdateTimer=1, ExpirationTime=5)
        aged = os.stat(newsfixture.NewsDatabase(root).article_path(GROUPS[0], 2)).st_mtime - 10 * 86400
        os.utime(newsfixture.NewsDatabase(root).article_path(GROUPS[0], 2), (aged, aged))
        return root

    def perform(self, root, env, arm):
        server = start_shim(root, env)
        trace = env["BVK_FAULT_TRACE"]
        try:
            bvktest.wait_for(lambda: repaired(root, trace), "the repair of the side files at start")
        except AssertionError:
            server.proc.kill()
            server.wait()
            raise
        open(arm, "w").close()
        end = "unlink %s/expiry.int\n" % newsfixture.NewsDatabase(root).news_dir
        try:
            bvktest.wait_for(lambda: server.proc.poll() is not None or end in open(trace).read(),
                             "the end of the expiry run", timeout=300)
        except AssertionError:
            server.proc.kill()
            server.wait()
            raise
        return False, stopped(server) == -signal.SIGKILL


class OfflineRebuild(Operation):
    """brebuild -i on the stopped service's database."""

    def __init__(self, name):
        super().__init__(name, None, [])
        self.message_id = None

    def perform(self, root, env, arm):
        open(arm, "w").close()
        done = subprocess.run([BREBUILD, "-i"], env=dict(root.env(), **env), capture_output=True,
                              timeout=300)
        return False, done.returncode == -signal.SIGKILL


def starts(root):
    """How many starts the root's log tells of."""
    return root.log_text().count("BRANTOVIK NNTP-Service started") if os.path.isdir(root.log_dir) else 0


def started_here(server, root, starts_before):
    """Raises RuntimeError when the greeting came from another program that holds the port (a
    parallel point's service on a port number the pool handed out twice): ours then ends saying
    that the port is in use, and logs no start."""
    def started():
        return starts(root) > starts_before
    bvktest.wait_for(lambda: server.proc.poll() is not None or started(), "the service's start line")
    if server.proc.poll() is not None and not started():
        raise RuntimeError("%s ended with %s: %s" % (os.path.basename(server.program),
                                                     server.proc.returncode, server.read_output()))
    return server


def start_shim(root, env, timeout=20):
    """The service with the shim, started; on another port when a program of the machine took
    this one before the fault was met (the ports of parallel points come from the same pool)."""
    for attempt in range(3):
        server = ShimServer(root, env)
        before = starts(root)
        try:
            return started_here(server.start(timeout=timeout), root, before)
        except RuntimeError:
            if server.proc.poll() is None:
                server.proc.kill()
                server.wait()
                raise
            try:
                acted = " <-\n" in open(env["BVK_FAULT_TRACE"]).read()
            except FileNotFoundError:
                acted = False
            said = (server.read_output() + (root.log_text() if os.path.isdir(root.log_dir) else "")).lower()
            if acted or attempt == 2 or ("port %d" % root.port) not in said:
                raise
            root.port = bvktest.free_port()
            root.write_settings(Port=root.port)


def stopped(server):
    """Stops the service (if a fault did not end it); its exit code."""
    if server.proc.poll() is None:
        server.proc.send_signal(signal.SIGTERM)
    try:
        return server.wait(60)
    except subprocess.TimeoutExpired:
        server.proc.kill()
        server.proc.wait()
        raise AssertionError("the service with the shim did not stop")


OPERATIONS = {
    "post3": Operation("post3", "POST", GROUPS),
    "ihave": Operation("ihave", "IHAVE <id>", GROUPS[1:]),
    "post1": Operation("post1", "POST", GROUPS[:1]),
    "newgroup": Operation("newgroup", "POST", ["fault.new", GROUPS[0]]),
    "recovery": RecoveryOperation("recovery", Operation("cut", "POST", GROUPS)),
    "rebuild": OfflineRebuild("rebuild"),
    "expiry": ExpiryOperation("expiry"),
}

# The articles each root holds before the operation: (id, groups, command).
EARLIER = [("early1@fault", GROUPS, "POST"), ("early2@fault", GROUPS[:1], "IHAVE <id>"),
           ("early3@fault", GROUPS[1:2], "POST")]


class Result:
    def __init__(self, operation, action, point, faults, reached=True):
        self.operation, self.action, self.point = operation, action, point
        self.faults, self.reached = faults, reached

    def __repr__(self):
        return "%s %s at %d: %s" % (self.operation, self.action, self.point,
                                    "; ".join(self.faults) or "held")


class ShimServer(bvktest.Server):
    def __init__(self, root, shim_env):
        super().__init__(root)
        self.shim_env = shim_env

    def env(self):
        env = self.root.env()
        env.update(self.shim_env)
        return env


def prepared_root():
    """A root with the groups and the earlier articles, stored by the service itself."""
    root = bvktest.ServiceRoot()
    root.write_feeds([bvktest.client_entry("*", bvktest.CLIENT_CREATE_GROUPS)])
    db = newsfixture.NewsDatabase(root)
    for g in GROUPS:
        db.add_group(g)
    db.write()
    with bvktest.running(root):
        for message_id, groups, command in EARLIER:
            op = Operation("x", command, groups)
            op.message_id = message_id
            if not op.run(root.port):
                raise AssertionError("the prepared root did not take %s" % message_id)
    drop_side_files(root)
    return root


def drop_side_files(root):
    """Without side files every start makes them anew, one group after the other: the operation
    is begun once that is done, so that its calls come in the same order every time."""
    db = newsfixture.NewsDatabase(root)
    for g in GROUPS:
        for name in os.listdir(db.directory(g)):
            if name.startswith("overview."):
                os.unlink(os.path.join(db.directory(g), name))


def repaired(root, trace, failed_too=False):
    """Whether the start's repair of the side files has ended (its last group's folder synced);
    failed_too: or a failed call ended the last group's repair."""
    last = newsfixture.NewsDatabase(root).directory(GROUPS[-1])
    try:
        text = open(trace).read()
    except FileNotFoundError:
        return False
    at = text.find("rename %s/overview.idx\n" % last)
    if at >= 0 and ("fsync %s\n" % last) in text[at:]:
        return True
    return failed_too and re.search(r" %s(/overview\.\S*)? <-\n" % re.escape(last), text) is not None


def copy_root(template):
    root = bvktest.ServiceRoot.__new__(bvktest.ServiceRoot)
    root.path = tempfile.mkdtemp(prefix="bvk-fault-")
    os.rmdir(root.path)
    shutil.copytree(template.path, root.path, symlinks=True)
    root.settings = dict(template.settings)
    root.port = bvktest.free_port()
    root.write_settings(Port=root.port)
    return root


def shim_env(root, action, point):
    env = {"LD_PRELOAD": bvktest.preload(bvktest.SERVICE, SHIM), "BVK_FAULT_ROOT": root.path,
           "BVK_FAULT_EXCLUDE": root.log_dir, "BVK_FAULT_ARM": root.path + ".arm",
           "BVK_FAULT_AT": str(point), "BVK_FAULT_ACTION": action or "",
           "BVK_FAULT_TRACE": root.path + ".trace"}
    return env


def run_with_shim(root, operation, action, point):
    """Does the operation on `root` with the shim; (acknowledged, killed). The trace is left in
    root.path + ".trace"."""
    arm = root.path + ".arm"
    try:
        return operation.perform(root, shim_env(root, action, point), arm)
    finally:
        if os.path.exists(arm):
            os.unlink(arm)


def count_points(template, operation):
    """The operation's points: the counted calls of a run without a fault."""
    root = copy_root(template)
    try:
        run_with_shim(root, operation, None, 0)
        with open(root.path + ".trace") as f:
            return [line.rstrip("\n") for line in f if not line.startswith("- ")]
    finally:
        remove(root)


def start(root):
    for attempt in range(3):
        server = bvktest.Server(root)
        before = starts(root)
        try:
            return started_here(server.start(timeout=60), root, before)
        except RuntimeError:
            if server.proc.poll() is None or attempt == 2:
                if server.proc.poll() is None:
                    server.proc.kill()
                    server.proc.wait()
                raise
            root.port = bvktest.free_port()
            root.write_settings(Port=root.port)


class Checker:
    def __init__(self, root, operation, acknowledged, failed_call=""):
        """failed_call: the trace line of the call the fault made fail, if any."""
        self.root, self.op, self.acknowledged = root, operation, acknowledged
        # An expired id stays in the index when its deletion list cannot be written or
        # subtracted from the index: it is never served, only never taken again.
        self.id_may_stay = isinstance(operation, ExpiryOperation) and re.search(
            r" (create|pwrite|write|fsync|rename|mkstemp) \S*/news/(delidx\.\S*|index\.\$\$\$|index\.dat)"
            r" <-$", failed_call) is not None
        self.ids_left = 0
        self.faults = []
        self.db = newsfixture.NewsDatabase(root)
        self.groups = GROUPS + [g for g in operation.groups if g not in GROUPS]

    def fault(self, text):
        self.faults.append(text)

    def listings(self, c):
        """{group: {number: id}}, with the group's counts checked against its list."""
        listed = {}
        catalog = catalog_records(self.root)
        for g in self.groups:
            reply = c.command("GROUP %s" % g)
            if reply.startswith("411") and g not in GROUPS and g not in catalog:
                continue  # a group the operation was to make, and did not
            if not reply.startswith("211"):
                self.fault("GROUP %s: %s" % (g, reply))
                continue
            count, low, high = (int(x) for x in reply.split()[1:4])
            c.command("LISTGROUP %s" % g)
            numbers = [int(n) for n in c.until_dot()]
            ids = {}
            if numbers:
                if count != len(numbers) or (low, high) != (min(numbers), max(numbers)):
                    self.fault("GROUP %s says %d %d-%d, its list %d %d-%d" % (
                        g, count, low, high, len(numbers), min(numbers), max(numbers)))
                if catalog.get(g, (0, 0, -1))[2] != len(numbers):
                    self.fault("the catalog counts %s for %s, its list %d" % (catalog.get(g), g, len(numbers)))
                c.command("XOVER %d-%d" % (min(numbers), max(numbers)))
                over = [int(l.split("\t", 1)[0]) for l in c.until_dot()]
                if over != sorted(numbers):
                    self.fault("XOVER %s gives %s, LISTGROUP %s" % (g, over, numbers))
                c.command("XHDR Message-ID %d-%d" % (min(numbers), max(numbers)))
                for line in c.until_dot():
                    number, value = line.split(" ", 1)
                    ids[int(number)] = value.strip("<>").lower()
            elif count:
                self.fault("GROUP %s counts %d, its list is empty" % (g, count))
            if len(set(ids.values())) != len(ids):
                self.fault("an id listed twice in %s: %s" % (g, sorted(ids.values())))
            for number, message_id in sorted(ids.items()):
                if not c.command("HEAD %d" % number).startswith("221"):
                    self.fault("%s %d (%s) cannot be read" % (g, number, message_id))
                else:
                    c.until_dot()
                if not c.command("STAT <%s>" % message_id).startswith("223"):
                    self.fault("%s %d (%s) is not in the index" % (g, number, message_id))
            listed[g] = ids
        return listed

    def article_whole(self, c, message_id, groups, listed, may_be_absent):
        where = [g for g in self.groups if message_id in listed.get(g, {}).values()]
        if not where and may_be_absent:
            stat = c.command("STAT <%s>" % message_id)
            if not stat.startswith("430"):
                self.fault("%s is listed nowhere, STAT says %s" % (message_id, stat))
            return False
        if sorted(where) != sorted(groups):
            self.fault("%s is listed in %s of %s" % (message_id, where, groups))
        reply = c.command("ARTICLE <%s>" % message_id)
        if not reply.startswith("220"):
            self.fault("ARTICLE <%s>: %s" % (message_id, reply))
        elif body_of(message_id).split("\r\n") != c.until_dot()[-40:]:
            self.fault("%s has another body" % message_id)
        return True

    def unlisted_files(self):
        for g in self.groups:
            directory = self.db.directory(g)
            if not os.path.isdir(directory):
                continue
            names = set(listed_files(directory))
            for name in os.listdir(directory):
                if name.endswith(".in") and name not in names:
                    self.fault("%s/%s is on disk, not listed" % (g, name))

    def run(self):
        server = start(self.root)
        try:
            # An expiry a fault cut off is finished beside the readers: checked once it is done.
            intent = os.path.join(self.db.news_dir, "expiry.int")
            bvktest.wait_for(lambda: not os.path.exists(intent), "the cut-off expiry's finish", 120)
            with bvktest.RawClient(self.root.port, timeout=60) as c:
                listed = self.listings(c)
                for message_id, groups, _ in EARLIER:
                    if message_id != self.op.message_id:
                        self.article_whole(c, message_id, groups, listed, False)
                there = self.op.message_id is None or self.article_whole(
                    c, self.op.message_id, self.op.groups, listed, not self.acknowledged)
                self.unlisted_files()
                if not there:
                    first = c.command("IHAVE <%s>" % self.op.message_id)
                    if first.startswith("435") and self.id_may_stay:
                        self.ids_left = 1
                    elif not first.startswith("335"):
                        self.fault("the lost %s cannot be fed again: %s" % (self.op.message_id, first))
                    else:
                        c.send(article(self.op.message_id, ",".join(self.op.groups),
                                       body_of(self.op.message_id)))
                        final = c.line()
                        if not final.startswith("235"):
                            self.fault("the lost %s fed again: %s" % (self.op.message_id, final))
                if not c.command("POST").startswith("340"):
                    self.fault("the next POST is refused")
                else:
                    c.send(article("next@fault", ",".join(GROUPS), body_of("next@fault")))
                    final = c.line()
                    if not final.startswith("240"):
                        self.fault("the next POST: %s" % final)
                listed = self.listings(c)
                self.article_whole(c, "next@fault", GROUPS, listed, False)
        finally:
            code = server.stop(60)
        if code != 0:
            self.fault("the service exited with %s: %s" % (code, server.read_output()[-1500:]))
        left = self.root.leftover_temp_files()
        if left:
            self.fault("temporary files left: %s" % left)
        self.index(sum(len(ids) for ids in listed.values()) + self.ids_left)
        return self.faults

    def index(self, listed):
        done = subprocess.run([BREBUILD, "-y"], env=self.root.env(), capture_output=True, timeout=300)
        out = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            self.fault("brebuild -y exited with %d: %s" % (done.returncode, out[-500:]))
            return
        bad = [l for l in out.splitlines() if l.startswith(("Gleich:", "Kleiner:"))]
        if bad:
            self.fault("brebuild -y: %s" % bad[:3])
        match = re.search(r"Ende: (\d+)", out)
        if not match or int(match.group(1)) != listed:
            self.fault("index.dat holds %s records, the lists %d" % (match and match.group(1), listed))


def remove(root):
    if os.path.exists(root.path + ".trace"):
        os.unlink(root.path + ".trace")
    root.remove()


def try_point(template, operation, action, point):
    root = copy_root(template)
    try:
        acknowledged, killed = run_with_shim(root, operation, action, point)
        with open(root.path + ".trace") as f:
            marked = [line.rstrip("\n") for line in f if line.endswith(" <-\n")]
        reached = bool(marked)
        failed = marked[0] if marked and action in ("enospc", "eio") else ""
        faults = Checker(root, operation, acknowledged, failed).run()
        if not reached:
            faults = faults + ["not reached"]
        elif action.startswith("crash") and not killed:
            faults = faults + ["not killed"]
        if faults:
            faults = faults + ["kept in " + root.path]
            return Result(operation.name, action, point, faults, reached)
        remove(root)
        return Result(operation.name, action, point, [], reached)
    except Exception as e:  # one point's breakdown is a fault of that point, not of the sweep
        return Result(operation.name, action, point, ["%s: %s" % (type(e).__name__, e),
                                                      "kept in " + root.path])


def sweep(operation, actions, workers=4, template=None):
    """(points traced, [Result]) of every point of the operation under every action."""
    own = template is None
    prepared = template or prepared_root()
    template = operation.template(prepared)
    try:
        points = count_points(template, operation)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            jobs = [pool.submit(try_point, template, operation, a, k)
                    for a in actions for k in range(1, len(points) + 1)]
            return points, [j.result() for j in jobs]
    finally:
        if template is not prepared:
            template.remove()
        if own:
            prepared.remove()
