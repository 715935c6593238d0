"""The xbmtool_targets test."""

import os
import subprocess
import tempfile

from ..files import read, smiley, write
from ..pictures import p4, random_picture, xbm_text
from ..runner import Drain, as_nobody, check, command, run, windows


def group(d):
    """Each kind of target gets what a shell redirect, cp or mv gives it:
    special files written in place, links followed, properties kept, inputs
    never overwritten, clashes found as the file system sees names."""
    import stat
    write(os.path.join(d, "s.xbm"), smiley())
    rc, pbm, err = run(["decode", "s.xbm", "-"], d)
    check(rc == 0, "decode to stdout: %s" % err)
    write(os.path.join(d, "s.pbm"), pbm)
    rc, xbm, err = run(["encode", "s.pbm", "-"], d)
    xbm_of = lambda stem: xbm.replace(b" s_", (" %s_" % stem).encode())
    path = lambda n: os.path.join(d, n)

    def fresh(name, data=b"old\n", mode=None):
        if os.path.lexists(path(name)):
            os.remove(path(name))
        write(path(name), data)
        if mode is not None:
            os.chmod(path(name), mode)

    # Standard output named as a file: written in place, the report left out.
    # The link is the test's own, as /dev/stdout is on Linux: a tool that
    # replaced its target would replace only this link.
    names = ["-"]
    if not windows():
        os.symlink("/proc/self/fd/1", path("stdout-link"))
        names.append("stdout-link")
    for name in names:
        with tempfile.TemporaryFile(dir=d) as out:
            p = subprocess.run(command(["decode", "s.xbm", name]), cwd=d, stdout=out,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            out.seek(0)
            check(p.returncode == 0 and out.read() == pbm, "decode to %s: exit %d %r" % (name, p.returncode, p.stderr))
    if windows():
        # NUL is written in place and no file of that name appears.
        for args in (["decode", "s.xbm", "NUL"], ["encode", "s.pbm", "NUL"], ["decode", "s.xbm", "nul"]):
            rc, out, err = run(args, d)
            check(rc == 0 and not [n for n in os.listdir(d) if n.lower().startswith("nul")],
                  "%s: exit %d %r %s" % (args, rc, err, os.listdir(d)))
    else:
        # A FIFO gets the bytes; it stays a FIFO.
        os.mkfifo(path("pipe"))
        for args, expected in ((["decode", "s.xbm", "pipe"], pbm), (["encode", "s.pbm", "pipe"], xbm_of("pipe"))):
            drain = Drain(path("pipe"))
            rc, out, err = run(args, d, timeout=30)
            check(rc == 0 and drain.result() == expected and stat.S_ISFIFO(os.lstat(path("pipe")).st_mode),
                  "%s: exit %d %r" % (args, rc, err))
        # A private device (made for the test, never the system's own) stays a device.
        if os.geteuid() == 0:
            os.mknod(path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            for args in (["decode", "s.xbm", "null"], ["encode", "s.pbm", "null"]):
                rc, out, err = run(args, d)
                check(rc == 0 and stat.S_ISCHR(os.lstat(path("null")).st_mode), "%s: exit %d %r" % (args, rc, err))
        # Symbolic links are followed; the link stays, the file it names is replaced.
        os.mkdir(path("sub"))
        links = [("link.pbm", "real.pbm", "real.pbm"),           # to a file beside it
                 ("dangling.pbm", "new.pbm", "new.pbm"),         # to a file not there yet
                 ("sub/up.pbm", "../real2.pbm", "real2.pbm"),   # relative to its own folder
                 ("chain.pbm", "link.pbm", "real.pbm")]          # a link to a link
        for link, points_to, real in links:
            if real != "new.pbm":
                fresh(real)
            os.symlink(points_to, path(link))
            rc, out, err = run(["decode", "s.xbm", link], d)
            check(rc == 0 and os.path.islink(path(link)) and read(path(real)) == pbm,
                  "decode to the link %s -> %s: exit %d %r" % (link, points_to, rc, err))
        # Permission bits, owner and group are kept.
        for mode in (0o600, 0o640, 0o604):
            fresh("mode.pbm", mode=mode)
            if os.geteuid() == 0:
                os.chown(path("mode.pbm"), 65534, 65534)
            before = os.stat(path("mode.pbm"))
            rc, out, err = run(["decode", "s.xbm", "mode.pbm"], d)
            after = os.stat(path("mode.pbm"))
            check(rc == 0 and read(path("mode.pbm")) == pbm and stat.S_IMODE(after.st_mode) == mode and
                  (after.st_uid, after.st_gid) == (before.st_uid, before.st_gid),
                  "mode %o: exit %d, now %o %d:%d" % (mode, rc, stat.S_IMODE(after.st_mode), after.st_uid, after.st_gid))
        # A file the user may not write is refused with the OS's reason, as a redirect refuses it.
        fresh("locked.pbm", mode=0o444)
        preexec = None
        if os.geteuid() == 0:
            for folder in (d, path("tmp")):
                os.chmod(folder, 0o777)
            os.chmod(path("s.xbm"), 0o644)
            preexec = as_nobody()
        rc, out, err = run(["decode", "s.xbm", "locked.pbm"], d, preexec=preexec)
        check(rc == 1 and "locked.pbm: Permission denied" in err and read(path("locked.pbm")) == b"old\n",
              "a read-only target: exit %d %r" % (rc, err))
        # A file that may be written in a folder where nothing may be made: written in place.
        os.mkdir(path("shut"))
        fresh(os.path.join("shut", "open.pbm"), mode=0o666)
        os.chmod(path("shut"), 0o555)
        rc, out, err = run(["decode", "s.xbm", os.path.join("shut", "open.pbm")], d, preexec=preexec)
        check(rc == 0 and read(path(os.path.join("shut", "open.pbm"))) == pbm and os.listdir(path("shut")) == ["open.pbm"],
              "a writable file in a locked folder: exit %d %r" % (rc, err))
        os.chmod(path("shut"), 0o755)
        # Two outputs that the file system takes for one file (here through a
        # link; on a case-insensitive mount through their names): the second
        # is refused, naming both inputs, and the first is kept.
        os.mkdir(path("both"))
        os.symlink("x.pbm", path(os.path.join("both", "y.pbm")))
        for name in ("x", "y"):
            os.mkdir(path(name))
            write(path(os.path.join(name, name + ".xbm")), smiley() if name == "x" else xbm_text(random_picture(5, 5, 1)))
        rc, out, err = run(["decode", "-j", "1", "-o", "both", os.path.join("x", "x.xbm"), os.path.join("y", "y.xbm")], d)
        check(rc == 1 and "x/x.xbm and y/y.xbm" in err and read(path(os.path.join("both", "x.pbm"))) == pbm,
              "two outputs on one file: exit %d %r" % (rc, err))
        # A file with two names: both see the new content, the link is kept.
        fresh("one.pbm")
        os.link(path("one.pbm"), path("two.xbm"))
        for args, expected in ((["decode", "s.xbm", "one.pbm"], pbm), (["encode", "s.pbm", "two.xbm"], xbm_of("two"))):
            rc, out, err = run(args, d)
            st1, st2 = os.stat(path("one.pbm")), os.stat(path("two.xbm"))
            check(rc == 0 and st1.st_ino == st2.st_ino and st1.st_nlink == 2 and read(path("one.pbm")) == expected,
                  "%s over a hard link: exit %d %r" % (args, rc, err))
    # A file dated after 2038 is a regular file like any other: a failed run
    # leaves it as it was, a good one replaces it (a new file, not written in place).
    late = 2208988800  # 2040-01-01
    cut = random_picture(16, 40, 2)
    write(path("cut.xbm"), xbm_text(cut)[:-30])
    write(path("cut.pbm"), p4(cut)[:-20])
    for args, expected in ((["decode", "cut.xbm", "late.pbm"], None), (["encode", "cut.pbm", "late.xbm"], None),
                           (["decode", "s.xbm", "late.pbm"], pbm), (["encode", "s.pbm", "late.xbm"], xbm_of("late"))):
        fresh(args[2])
        os.utime(path(args[2]), (late, late))
        before = os.stat(path(args[2]))
        rc, out, err = run(args, d)
        after = os.stat(path(args[2]))
        if expected is None:
            check(rc == 1 and read(path(args[2])) == b"old\n" and after.st_mtime == late,
                  "%s over a file of 2040: exit %d %r" % (args, rc, err))
        else:
            check(rc == 0 and read(path(args[2])) == expected and after.st_ino != before.st_ino,
                  "%s over a file of 2040: exit %d %r, inode kept: %s" % (args, rc, err, after.st_ino == before.st_ino))
    # An output that is the same file as an input is refused before any work, naming both.
    write(path("same.xbm"), smiley())
    write(path("same-late.xbm"), smiley())
    os.utime(path("same-late.xbm"), (late, late))
    # (--format: a .xbm suffix alone is refused as a format decode does not write.)
    same = [["decode", "--format", "pbm", "same.xbm", "same.xbm"], ["decode", "-o", ".", "s.xbm", "same.pbm"],
            ["decode", "--format", "pbm", "same-late.xbm", "same-late.xbm"],
            ["encode", "same-late.xbm", "same-late.xbm"]]
    write(path("same.pbm"), smiley())  # XBM text under a .pbm name: its output is itself
    if windows():
        same.append(["decode", "--format", "pbm", "same.xbm", "SAME.XBM"])
    else:
        os.symlink("same.xbm", path("same-link"))
        os.link(path("same.xbm"), path("same-hard"))
        same += [["decode", "same.xbm", "same-link"], ["decode", "same-link", "same-hard"],
                 ["encode", "same.xbm", "same-hard"]]
    for args in same:
        rc, out, err = run(args, d)
        check(rc == 2 and "same file" in err and "same" in err.split("same file")[1] and
              read(path("same.xbm")) == smiley() and read(path("same.pbm")) == smiley() and
              read(path("same-late.xbm")) == smiley(),
              "%s: exit %d %r" % (args, rc, err))
    # Names that differ only in case: one file on Win32, two on Linux.
    for folder in ("c1", "c2"):
        os.mkdir(path(folder))
    write(path(os.path.join("c1", "Pic.xbm")), smiley())
    write(path(os.path.join("c2", "pic.xbm")), smiley())
    rc, out, err = run(["decode", "-j", "1", "-o", "cc", os.path.join("c1", "Pic.xbm"), os.path.join("c2", "pic.xbm")], d)
    if windows():
        check(rc == 2 and "c1" in err and "c2" in err and not os.path.exists(path("cc")),
              "case-only clash: exit %d %r" % (rc, err))
    else:
        check(rc == 0 and sorted(os.listdir(path("cc"))) == ["Pic.pbm", "pic.pbm"], "case-different names: exit %d %r" % (rc, err))
