"""The xbmtool_other_writers test."""

import os
import subprocess

from ..files import read, write
from ..pictures import random_picture, xbm_text
from ..runner import check, command


def group(d):
    """Runs that write the same files of one folder at once: none refuses a
    file that another replaced (its number then reused by a new file), none
    touches another's folders, every output ends whole, and nothing but the
    outputs is left in the folder. The outputs are made unlike a new file
    (permissions, an access control list on Win32) for every other round,
    so that the replacement that keeps them meets other writers too."""
    os.mkdir(os.path.join(d, "in"))
    names = []
    for i in range(200):
        names.append(os.path.join("in", "p%03d.xbm" % i))
        write(os.path.join(d, names[-1]), xbm_text(random_picture(8 + i % 5, 6, i), "p%03d" % i))
    # processes, files each decodes, rounds
    for procs, files, rounds in ((2, 200, 3), (32, 40, 2)):
        for r in range(rounds):
            out = os.path.join(d, "o%d" % procs)
            for n in os.listdir(out) if r % 2 else []:
                os.chmod(os.path.join(out, n), 0o600)
            ps = [subprocess.Popen(command(["decode", "-j", "4", "-o", out] + names[:files]), cwd=d,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                  for _ in range(procs)]
            results = [(p.wait(), p.stderr.read().decode("utf-8", "replace")) for p in ps]
            for p in ps:
                p.stderr.close()
            failed = [err for rc, err in results if rc != 0]
            check(failed == [], "%d runs, round %d: %d failed, first %r" % (procs, r, len(failed), failed[:1]))
            whole = [n for n in os.listdir(out) if read(os.path.join(out, n)).startswith(b"P4\n")]
            others = [n for n in os.listdir(out) if n not in whole]
            check(len(whole) == files and others == [],
                  "%d runs, round %d: %d of %d outputs whole, left %s" % (procs, r, len(whole), files, others[:8]))
