"""The xbmtool_jobs test."""

import os

from ..files import smiley, write
from ..runner import check, run


def group(d):
    """-j beyond what the system gives (threads, open files): every file is
    still done, and nothing aborts."""
    import resource
    os.mkdir(os.path.join(d, "in"))
    inputs = []
    for i in range(300):
        inputs.append(os.path.join("in", "f%03d.xbm" % i))
        write(os.path.join(d, inputs[-1]), smiley())

    def limit(kind, value):
        def apply():
            resource.setrlimit(kind, (value, value))
        return apply

    for label, preexec in (("address space of 384 MiB", limit(resource.RLIMIT_AS, 384 << 20)),
                           ("40 open files", limit(resource.RLIMIT_NOFILE, 40)),
                           ("no limit", None)):
        out_dir = "out-" + label.split()[0]
        if run(["--help"], d, preexec=preexec)[0] != 0:
            continue  # a sanitizer's shadow memory does not fit the limit: nothing to learn here
        rc, out, err = run(["decode", "-j", "1024", "-o", out_dir] + inputs, d, preexec=preexec)
        check(rc == 0 and len(os.listdir(os.path.join(d, out_dir))) == 300,
              "-j 1024 with %s: exit %d, %d outputs, %r" % (label, rc, len(os.listdir(os.path.join(d, out_dir))), err[-300:]))
