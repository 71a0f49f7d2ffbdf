"""Writes the first feeds.dat as the installer does: through the setup library, with no pull or
push feed, so the file holds the client entry "*". Run at build time: first_feeds.py LIB OUT."""
import ctypes
import os
import sys

library, out = sys.argv[1], sys.argv[2]
if os.path.exists(out):
    os.remove(out)
request = (out + ";Hostname+;Beschreibung+;Anmeldename+;Kennwort+;"
           "RasProfile+;RasUser+;RasKennwort+;NO;NO;NO;")
# CreateFeed answers 0 whatever happened: the file tells.
ctypes.CDLL(library).CreateFeed(ctypes.create_string_buffer(request.encode()))
if not os.path.exists(out) or os.path.getsize(out) % 2132:
    sys.exit("CreateFeed wrote no feeds file")
os.chmod(out, 0o644)
for stray in (out + ".lck",):
    if os.path.exists(stray):
        os.remove(stray)
