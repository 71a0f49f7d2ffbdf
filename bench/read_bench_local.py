"""Runs read_bench against our own service on a freshly filled database.

  python3 bench/read_bench_local.py BUILD_BIN_DIR ARTICLES_PER_GROUP [CLIENTS] [SECONDS] [SERVER]

20 groups; CLIENTS as read_bench takes them (default 1,16); SERVER defaults to BUILD_BIN_DIR's
bvknntp. Repeat a client count (1,16,1,16) to see the overview cache cold and then warm.
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing", "python"))
import bvktest  # noqa: E402

bin_dir, per_group = sys.argv[1], int(sys.argv[2])
clients = sys.argv[3] if len(sys.argv) > 3 else "1,16"
seconds = sys.argv[4] if len(sys.argv) > 4 else "3"
server = sys.argv[5] if len(sys.argv) > 5 else os.path.join(bin_dir, "bvknntp")
groups = 20
bench = os.path.join(bin_dir, "read_bench")
root = bvktest.ServiceRoot(LogLevel=0)
try:
    subprocess.run([bench, "fill", "--root", root.path, "--articles", str(per_group * groups),
                    "--groups", str(groups)], check=True)
    proc = subprocess.Popen([server, "-noservice"], env=root.env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", root.port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    try:
        subprocess.run([bench, "run", "--port", str(root.port), "--groups", str(groups),
                        "--articles", str(per_group * groups), "--seconds", seconds,
                        "--clients", clients, "--pid", str(proc.pid)], check=True)
    finally:
        proc.terminate()
        proc.wait()
finally:
    root.remove()
