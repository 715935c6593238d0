"""The xbmtool_batch test."""

import os
import shutil

from ..faults import fault_env
from ..files import leftovers, leftovers_below, read, write
from ..pictures import p4, random_picture, read_pbm, xbm_text, xbm_written
from ..runner import check, run, text


def group(d):
    """-o DIR with many inputs on several threads: per-file results in order;
    the outputs made durable in groups, one file's failure its own."""
    names = []
    for i in range(12):
        pic = random_picture(9 + i, 5 + i, i)
        names.append("p%02d.xbm" % i)
        write(os.path.join(d, names[-1]), xbm_text(pic, x10=i % 2 == 1))
    write(os.path.join(d, "bad.xbm"), b"#define x 1\n")
    inputs = names[:5] + ["bad.xbm"] + names[5:]
    for threads in ("1", "8"):
        out_dir = "out" + threads
        rc, out, err = run(["decode", "-j", threads, "-o", out_dir] + inputs, d)
        check(rc == 1, "batch -j %s: exit %d, want 1 for one failure" % (threads, rc))
        expected = "".join("%s -> %s: %d x %d\n" % (n, os.path.join(out_dir, n[:-4] + ".pbm"), 9 + i, 5 + i)
                           for i, n in enumerate(names))
        check(text(out).replace("\\", "/") == expected, "batch -j %s reports: %r" % (threads, text(out)))
        check(err.startswith("xbmtool: bad.xbm: ") and err.count("\n") == 1, "batch -j %s failure: %r" % (threads, err))
        for i, n in enumerate(names):
            got = read_pbm(read(os.path.join(d, out_dir, n[:-4] + ".pbm")))
            check(got == random_picture(9 + i, 5 + i, i), "batch -j %s: %s differs" % (threads, n))
        check(sorted(os.listdir(os.path.join(d, out_dir))) == sorted(n[:-4] + ".pbm" for n in names),
              "batch -j %s: files %s" % (threads, os.listdir(os.path.join(d, out_dir))))
    # Encode in batch, back to XBM under each input's name.
    pbms = sorted(os.listdir(os.path.join(d, "out8")))
    rc, out, err = run(["encode", "-j", "4", "-o", "xbm"] + [os.path.join("out8", p) for p in pbms], d)
    check(rc == 0, "batch encode: exit %d %s" % (rc, err))
    for p in pbms:
        pic = read_pbm(read(os.path.join(d, "out8", p)))
        check(read(os.path.join(d, "xbm", p[:-4] + ".xbm")) == xbm_written(pic, p[:-4]),
              "batch encode: %s differs" % p)
    # Two inputs for one output name are refused before any work.
    os.mkdir(os.path.join(d, "again"))
    shutil.copy(os.path.join(d, names[0]), os.path.join(d, "again", names[0]))
    rc, out, err = run(["decode", "-o", "dup", names[0], "again/" + names[0]], d)
    check(rc == 2 and "both" in err, "duplicate outputs: exit %d %r" % (rc, err))
    in_groups(d)


OLD = b"old\n"


def in_groups(d):
    """A group's outputs wait in the run folder until they are all on the
    disk, then go into place one by one: a failure at any step fails that
    file alone (its target as it was), and a run killed in the middle of a
    group leaves every target old or complete new, its folder for the next
    run to take away."""
    os.mkdir(os.path.join(d, "g"))
    pics = [random_picture(7 + i, 3 + i, 40 + i) for i in range(6)]
    inputs = []
    for i, pic in enumerate(pics):
        inputs.append(os.path.join("g", "p%d.xbm" % i))
        write(os.path.join(d, inputs[-1]), xbm_text(pic))
    write(os.path.join(d, "other.xbm"), xbm_text(pics[0]))
    out = os.path.join(d, "o")

    def prepare():
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        write(os.path.join(out, "p1.pbm"), OLD)  # an existing target: renamed over

    def states():
        """Each target: "old", "new", "none", or "torn"."""
        got = []
        for i, pic in enumerate(pics):
            data = read(os.path.join(out, "p%d.pbm" % i))
            was = OLD if i == 1 else b""
            got.append("new" if data == p4(pic) else "old" if data == was else "torn")
        return got

    everyone = list(range(6))
    # rule, the inputs that fail, whether their targets are new all the same
    # (the folder's flush fails after the renames), the reason
    cases = [("syncfs:EIO", [], False, ""),  # each file's own flush then finds nothing wrong
             ("syncfs:EIO;fsync:EIO:p3.pbm", [3], False, "Input/output error"),
             ("fwrite:ENOSPC:p2.pbm", [2], False, "No space left on device"),
             ("link:EIO:p4.pbm", [4], False, "Input/output error"),
             ("rename:EIO:p1.pbm", [1], False, "Input/output error"),
             ("fsync:EIO:@dir", everyone, True, "Input/output error")]
    for rule, failing, replaced, reason in cases:
        env = fault_env(rule)
        if env is None:
            return
        prepare()
        rc, _, err = run(["decode", "-j", "1", "-o", "o"] + inputs, d, env=env)
        want = ["new" if i not in failing or replaced else "old" for i in everyone]
        said = [i for i in everyone if "xbmtool: g/p%d.xbm: " % i in err]
        check(rc == (1 if failing else 0) and said == failing and (not failing or err.count(reason) == len(failing)) and
              states() == want and leftovers_below(out) == [],
              "a group with %s: exit %d %r, targets %s, left %s" % (rule, rc, err, states(), leftovers_below(out)))
    # Killed at the group's flush, and in the middle of its renames (p0, p1
    # and p2 are in place when p3's turn comes).
    for rule, placed in (("syncfs:KILL", 0), ("link:KILL:p3.pbm", 3)):
        prepare()
        rc, _, err = run(["decode", "-j", "1", "-o", "o"] + inputs, d, env=fault_env(rule))
        want = ["new" if i < placed else "old" for i in everyone]
        check(rc == -9 and states() == want and len(leftovers(out)) == 1,
              "killed with %s: exit %d %r, targets %s" % (rule, rc, err, states()))
        rc, _, err = run(["decode", "-o", "o", "other.xbm"], d)
        check(rc == 0 and "removed 1 temporary folder of ended runs in o" in err and states() == want and
              leftovers_below(out) == [], "the run after %s: exit %d %r, left %s" % (rule, rc, err, leftovers_below(out)))
