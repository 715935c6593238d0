"""The xbmtool_messages test."""

import os
import re
import subprocess

from ..files import leftovers_below, smiley, write
from ..pictures import p4, random_picture
from ..runner import ARGS, check, command, run, text, windows


def manual():
    with open(os.path.join(os.path.dirname(os.path.abspath(ARGS.examples)), "docs", "xbmtool.md"),
              encoding="utf-8") as f:
        return f.read()


def ended_by_pipe(args, d, stdin_path=None):
    """Runs args with standard output a pipe that is closed after 10 bytes:
    (exit status, standard error)."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        p = subprocess.Popen(command(args), cwd=d, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.read(10)
        p.stdout.close()
        err = p.stderr.read()
        return p.wait(60), err.decode("utf-8", "replace")
    finally:
        if stdin_path:
            stdin.close()


def group(d):
    """Messages as netpbm's programs give them: the tool's name and the
    file first, a closed pipe ends the run quietly by SIGPIPE, a slip of
    the command line is exit 2 wherever it is found; the help and the
    manual say what the tool does."""
    import signal
    write(os.path.join(d, "a.xbm"), smiley())
    write(os.path.join(d, "notes.txt"), b"some notes\n")
    write(os.path.join(d, "afile"), b"a file\n")
    write(os.path.join(d, "a.pbm"), p4(random_picture(5, 2, 1)))
    write(os.path.join(d, "huge.xbm"), b"#define h_width 99999999\n#define h_height 99999999\n"
                                       b"static char h_bits[] = {\n0x00 };\n")
    # (arguments, exit status, what standard error holds, what it must not hold, files that must exist)
    cases = [
        (["info", "notes.txt"], 1, "xbmtool: notes.txt: not XBM text", None, []),
        (["decode", "notes.txt", "n.pbm"], 1, "xbmtool: notes.txt: ", None, []),
        (["encode", "notes.txt", "n.xbm"], 1, "xbmtool: notes.txt: not a PBM file", None, []),
        (["view", "notes.txt"], 1, "xbmtool: notes.txt: ", None, []),
        (["decode", "-o", "b", "a.xbm", "notes.txt"], 1, "xbmtool: notes.txt: ", None, ["b/a.pbm"]),
        (["info", "huge.xbm"], 1, "xbmtool: huge.xbm: the header gives a size of 99999999 x 99999999, larger than",
         "not an XBM", []),
        (["decode", "huge.xbm", "h.pbm"], 1, "xbmtool: huge.xbm: the header gives a size of 99999999 x 99999999",
         "not an XBM", []),
        (["view", "huge.xbm"], 1, "xbmtool: huge.xbm: the header gives a size of", "not an XBM", []),
        (["decode", "-o", "afile", "a.xbm"], 2, "xbmtool: -o afile: is a file, not a folder", None, []),
        (["encode", "-o", "afile", "a.pbm"], 2, "usage:", None, []),
        (["decode", "-o", "-", "a.xbm"], 2, "-o needs a folder", None, []),
        (["decode", "-o-", "a.xbm"], 2, "-o needs a folder", None, []),
        (["decode", "a.xbm", "b"], 2, "xbmtool: OUT b is a folder", None, []),
        (["decode", "-o", os.path.join("new", "deep", "er"), "a.xbm"], 0, "", None, ["new/deep/er/a.pbm"]),
        (["decode", "-o", os.path.join("new2", "deep") + os.sep, "a.xbm"], 0, "", None, ["new2/deep/a.pbm"]),
        (["decode", "-od", "a.xbm"], 0, "", None, ["d/a.pbm"]),
        (["encode", "-oe", "a.pbm"], 0, "", None, ["e/a.xbm"]),
        (["decode", "-j=4", "-o", "j1", "a.xbm"], 0, "", None, ["j1/a.pbm"]),
        (["decode", "-j4", "-o", "j2", "a.xbm"], 0, "", None, ["j2/a.pbm"]),
        (["decode", "--jobs=1024", "-o", "j3", "a.xbm"], 0, "", None, ["j3/a.pbm"]),
        (["decode", "-j", "1025", "-o", "j4", "a.xbm"], 2, "-j needs a number of threads from 1 to 1024", None, []),
        (["decode", "-j=0", "-o", "j5", "a.xbm"], 2, "-j needs a number of threads from 1 to 1024", None, []),
        (["decode", "--jobs", "x", "-o", "j6", "a.xbm"], 2, "--jobs needs a number of threads from 1 to 1024", None, []),
    ]
    if not windows():
        os.mkdir(os.path.join(d, "locked"))
        os.chmod(os.path.join(d, "locked"), 0o555)
        if os.geteuid() != 0:
            cases.append((["decode", "-o", os.path.join("locked", "x", "y"), "a.xbm"], 1,
                          "xbmtool: cannot make the folder locked/x: Permission denied", None, []))
    for args, status, says, never, made in cases:
        rc, out, err = run(args, d)
        check(rc == status and says in err and (never is None or never not in err) and
              (status == 0 or "\n" not in err.strip() or "usage:" in err) and
              all(os.path.isfile(os.path.join(d, m)) for m in made),
              "%s: exit %d %r, wants %d and %r" % (args, rc, err, status, says))
        check(all(line.startswith(("xbmtool: ", "usage: ", "       xbmtool", "(xbmtool"))
                  for line in err.splitlines()), "%s: a message without the tool's name: %r" % (args, err))
    check(not os.path.exists(os.path.join(d, "-")), "-o - made a folder named -")
    # -j: its message and the manual give one range.
    doc = manual()
    jobs_row = [line for line in doc.splitlines() if line.startswith("| `-j N`")]
    check(len(jobs_row) == 1 and "1 to 1024" in jobs_row[0], "the manual's -j row: %r" % jobs_row)
    # The help names --jobs; a command's help is that command's alone.
    rc, out, err = run(["--help"], d)
    check(rc == 0 and "--jobs" in text(out), "--help does not name --jobs")
    whole = text(out).count("\n")
    for name in ("info", "decode", "encode", "view"):
        rc, out, err = run([name, "--help"], d)
        lines = text(out).splitlines()
        check(rc == 0 and any(l.startswith("usage: xbmtool " + name + " ") for l in lines) and
              not any(l.startswith(("usage: xbmtool [--module", "       xbmtool")) for l in lines) and
              "Devices, FIFOs" not in text(out) and len(lines) < whole // 2,
              "%s --help: %d lines of %d: %r" % (name, len(lines), whole, text(out)[:200]))
    # The manual's identifier examples are what encode writes.
    section = doc[doc.index("## Identifiers"):]
    section = section[:section.index("\n## ", 4)]
    examples = re.findall(r"`([^`]+\.xbm)`(?:\s+gives)?\s+`([A-Za-z0-9_]+)`", section)
    check(len(examples) >= 3, "the manual gives %d identifier examples" % len(examples))
    for name, ident in examples:
        rc, out, err = run(["encode", "a.pbm", name], d)
        written = open(os.path.join(d, name), "rb").read() if rc == 0 else b""
        check(written.startswith(("#define %s_width " % ident).encode()), "the manual's %s -> %s: %r" % (name, ident, written[:40]))
    if windows():
        # Windows' own help switch and command names in any case.
        for args in (["/?"], ["info", "/?"], ["DECODE", "/?"]):
            rc, out, err = run(args, d)
            check(rc == 0 and "usage: xbmtool" in text(out), "%s: exit %d %r" % (args, rc, err))
        rc, out, err = run(["INFO", "a.xbm"], d)
        check(rc == 0 and text(out).startswith("a.xbm: 16 x 16"), "INFO: exit %d %r" % (rc, err))
        return
    for args in (["INFO", "a.xbm"], ["/?"]):
        rc, out, err = run(args, d)
        check(rc == 2 and "unknown command" in err, "%s on Linux: exit %d %r" % (args, rc, err))
    # A reader that goes away ends the run by SIGPIPE, silently, and takes the temporary files along.
    w = h = 3000
    write(os.path.join(d, "big.pbm"), b"P4\n%d %d\n" % (w, h) + os.urandom(w // 8 * h))
    rc, out, err = run(["encode", "big.pbm", "big.xbm"], d)
    check(rc == 0, "encode big: %r" % err)
    for args, stdin_path in ((["decode", "big.xbm", "-"], None), (["decode", "--format=png", "big.xbm", "-"], None),
                             (["encode", "big.pbm", "-"], None), (["decode", "-", "-"], os.path.join(d, "big.xbm")),
                             (["view", "--width", "10"] + ["big.xbm"] * 3000, None),
                             (["info"] + ["big.xbm"] * 3000, None)):
        rc, err = ended_by_pipe(args, d, stdin_path)
        check(rc == -signal.SIGPIPE and err == "" and leftovers_below(d) == [],
              "%s into a closed pipe: exit %d %r, left %s" % (args[:4], rc, err, leftovers_below(d)))
    # An interrupt ends the run by that signal, as the manual says, after the clean-up.
    check("ends by the same signal" in doc, "the manual does not say how an interrupt ends the run")
    import time
    p = subprocess.Popen(command(["decode", "-", "out.pbm"]), cwd=d, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    p.stdin.write(b"#define a_width 8\n")
    p.stdin.flush()
    deadline = time.time() + 30
    while leftovers_below(d) == [] and time.time() < deadline:
        time.sleep(0.01)
    p.send_signal(signal.SIGINT)
    rc = p.wait(30)
    p.stdin.close()
    err = p.stderr.read()
    check(rc == -signal.SIGINT and leftovers_below(d) == [], "an interrupt: exit %d %r" % (rc, err))
