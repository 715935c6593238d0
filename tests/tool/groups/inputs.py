"""The xbmtool_inputs test."""

import json
import os
import subprocess

from ..files import read, smiley, write
from ..runner import Feed, check, command, run, text, windows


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
             # Only the header is read from a stream: its size is not known.
             (["info", "-"], smiley(), b"-: 16 x 16, 1 bit per pixel, 64 bytes; identifier smiley, 8-bit items\n"),
             (["encode", "--bottom-up", "-", "-"], pbm, bottom_up.replace(b" s_", b" stdin_"))]
    for args, given, expected in cases:
        rc, out, err = run(args, d, stdin=given)
        check(rc == 0 and out.replace(b"\r\n", b"\n") == expected.replace(b"\r\n", b"\n"), "%s from standard input: exit %d %r" % (args, rc, err))
    standard_input_in_place(d, pbm)
    bounded_header_reads(d)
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


def standard_input_in_place(d, pbm):
    """Standard input redirected from a file is read as it is, from where
    it stands: no copy (a TMPDIR that does not exist is never asked for)."""
    info = b"-: 16 x 16, 1 bit per pixel, 64 bytes; identifier smiley, 8-bit items, file of 290 bytes\n"
    env = {"TMPDIR": os.path.join(d, "no such folder")}
    if windows():
        # wine gives no name for the file behind standard input, so the tool
        # copies it there, as it copies a pipe.
        info, env = b"-: 16 x 16, 1 bit per pixel, 64 bytes; identifier smiley, 8-bit items\n", None
    # (command, the file behind standard input, where it stands, expected standard output)
    cases = [(["info", "-"], "s.xbm", 0, info),
             (["decode", "-", "-"], "s.xbm", 0, pbm),
             (["encode", "-", "e.xbm"], "s.pbm", 0, None)]
    if not windows():
        # Part of the way in, the file is copied from there: here the
        # header's first line is gone, so the rest is no XBM picture.
        cases.append((["info", "-"], "s.xbm", len(smiley().split(b"\n")[0]) + 1, b""))
    for args, name, at, expected in cases:
        with open(os.path.join(d, name), "rb") as f:
            f.seek(at)
            rc, out, err = run(args, d, stdin=f, env=env if at == 0 else None)
        if expected is None:
            ok = rc == 0 and read(os.path.join(d, "e.xbm")).startswith(b"#define e_width 16 ")
        else:
            ok = (rc == 0) == (expected != b"") and out.replace(b"\r\n", b"\n") == expected
        check(ok, "%s < %s at %d: exit %d %r %r" % (args, name, at, rc, out[:80], err))
    rc, out, err = run(["info", "--json", "-"], d, stdin=open(os.path.join(d, "s.xbm"), "rb"))
    check(rc == 0 and json.loads(text(out))[0]["fileSize"] == (None if windows() else 290),
          "info --json < s.xbm: %r" % out)
    rc, out, err = run(["info", "--json", "-"], d, stdin=smiley())
    check(rc == 0 and json.loads(text(out))[0]["fileSize"] is None, "info --json from a pipe: %r" % out)


class Endless:
    """Writes one line into a pipe again and again until its reader goes,
    as yes(1) does; counts what it wrote."""

    def __init__(self, line):
        import threading
        r, w = os.pipe()
        self.stdin, self.written, self.line = os.fdopen(r, "rb"), 0, line
        self.thread = threading.Thread(target=self._write, args=(os.fdopen(w, "wb", 0),), daemon=True)
        self.thread.start()

    def _write(self, pipe):
        block = self.line * (4096 // len(self.line))
        try:
            while self.written < 64 << 20:
                self.written += pipe.write(block)
        except (BrokenPipeError, OSError):
            pass
        pipe.close()


def bounded_header_reads(d):
    """info of an endless stream ends with the module's answer after a
    bounded read (the first part up to a brace, 64 KiB at most), whatever
    comes down the stream; a brace in a comment before the declaration
    does not end the header early."""
    import threading
    import time
    for line in (b"y\n", b"#define a_width 8\n", b"\x00" * 64):
        feed = Endless(line)
        rc, out, err = run(["info", "-"], d, stdin=feed.stdin, timeout=60)
        feed.stdin.close()
        feed.thread.join(60)
        check(rc == 1 and ("RC_BAD_DATA" in err or "RC_NOT_XBM" in err),
              "info of endless %r: exit %d %r" % (line, rc, err))
        # What the tool read, and the pipe's buffer, and no more.
        check(feed.written <= 4 << 20, "info of endless %r read %d bytes" % (line, feed.written))
    # The header comes in two writes, the first with a brace in a comment.
    r, w = os.pipe()
    head = b"/* a brace { in a comment */\n"
    rest = smiley()

    def write_slowly():
        os.write(w, head)
        time.sleep(0.2)  # so that the first read most likely takes the comment alone
        os.write(w, rest)
        os.close(w)
    writer = threading.Thread(target=write_slowly, daemon=True)
    writer.start()
    with os.fdopen(r, "rb") as f:
        rc, out, err = run(["info", "-"], d, stdin=f, timeout=60)
    writer.join(60)
    check(rc == 0 and text(out).startswith("-: 16 x 16,"), "info of a header with an early brace: %r" % err)
    if not windows():
        rc, out, err = run(["info", "/dev/zero"], d, timeout=60)
        check(rc == 1 and "RC_BAD_DATA" in err, "info /dev/zero: exit %d %r" % (rc, err))
