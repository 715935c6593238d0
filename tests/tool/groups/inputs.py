"""The xbmtool_inputs test."""

import os
import subprocess

from ..files import read, smiley, write
from ..runner import Feed, check, command, run, windows


def group(d):
    """Standard input ("-") and inputs that can be read only once (pipes,
    FIFOs) are read like files by every command."""
    write(os.path.join(d, "s.xbm"), smiley())
    rc, pbm, err = run(["decode", "s.xbm", "-"], d)
    write(os.path.join(d, "s.pbm"), pbm)
    rc, view, err = run(["view", "s.xbm"], d)
    rc, bottom_up, err = run(["encode", "--bottom-up", "s.pbm", "-"], d)
    cases = [(["decode", "-", "-"], smiley(), pbm),
             (["view", "-"], smiley(), view),
             (["info", "-"], smiley(), b"-: 16 x 16, 1 bit per pixel, 64 bytes; identifier smiley, 8-bit items, file of 290 bytes\n"),
             (["encode", "--bottom-up", "-", "-"], pbm, bottom_up.replace(b" s_", b" stdin_"))]
    for args, given, expected in cases:
        rc, out, err = run(args, d, stdin=given)
        check(rc == 0 and out.replace(b"\r\n", b"\n") == expected.replace(b"\r\n", b"\n"), "%s from standard input: exit %d %r" % (args, rc, err))
    rc, out, err = run(["decode", "-o", "o", "-", "s.xbm"], d, stdin=smiley())
    check(rc == 0 and read(os.path.join(d, "o", "stdin.pbm")) == pbm and read(os.path.join(d, "o", "s.pbm")) == pbm,
          "decode -o with standard input: exit %d %r" % (rc, err))
    if windows():
        return
    # A pipe behind /dev/stdin, and FIFOs, for every command; none hangs.
    p = subprocess.run("cat s.xbm | %s decode /dev/stdin -" % " ".join(command([])), shell=True, cwd=d,
                       capture_output=True, timeout=30)
    check(p.returncode == 0 and p.stdout == pbm, "decode /dev/stdin from a pipe: %r" % p.stderr)
    os.mkfifo(os.path.join(d, "fifo"))
    for args, given, expected in [(["decode", "fifo", "-"], smiley(), pbm), (["view", "fifo"], smiley(), view),
                                  (["encode", "--bottom-up", "fifo", "-"], pbm, bottom_up.replace(b" s_", b" fifo_")),
                                  (["encode", "-j", "2", "-o", "e", "fifo", "s.pbm"], pbm, b"")]:
        Feed(os.path.join(d, "fifo"), given)
        rc, out, err = run(args, d, timeout=30)
        check(rc == 0 and (out == expected or not expected), "%s from a FIFO: exit %d %r" % (args, rc, err))
    check(read(os.path.join(d, "e", "fifo.xbm")).startswith(b"#define fifo_width 16 "), "encode -o of a FIFO")
