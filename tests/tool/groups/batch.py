"""The xbmtool_batch test."""

import os
import shutil

from ..files import read, write
from ..pictures import random_picture, read_pbm, xbm_text, xbm_written
from ..runner import check, run, text


def group(d):
    """-o DIR with many inputs on several threads: per-file results in order."""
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
