"""The xbmtool_in_place test."""

import os

from ..faults import fault_env, private_fs
from ..files import leftovers, read, write
from ..pictures import p4, random_picture, xbm_written
from ..runner import check, run, windows


def group(d):
    """A target written in place (one with two names) is never left torn:
    its room is set aside before a byte changes, and a copy cut short by an
    error or a kill is finished by the next run that writes beside it, on
    Win32 too."""
    pic = random_picture(800, 800, 5)       # about 560 KB of XBM: several 64 KiB writes
    write(os.path.join(d, "pic.pbm"), p4(pic))
    new = xbm_written(pic, "a")
    small, large = b"old\n", b"x" * (len(new) + 100000)
    a, a2 = os.path.join(d, "a.xbm"), os.path.join(d, "a2.xbm")

    def target(old):
        for n in (a, a2):
            if os.path.exists(n):
                os.remove(n)
        write(a, old)
        os.link(a, a2)

    # rule, the target's old content, what the failed run leaves (old: the
    # target untouched and no folder; kept: a folder that the next run
    # finishes from). Faults through the C library on POSIX; on Win32 a
    # step at which the run ends as a killed one does.
    if windows():
        cases = [("reserve:KILL", small, "old"),                # killed before the record
                 ("reserve:KILL", large, "old"),
                 ("cut:KILL", small, "kept"),                   # copied, not yet cut or flushed
                 ("cut:KILL", large, "kept")]
    else:
        cases = [("fallocate:ENOSPC:/a.xbm", small, "old"),      # no room: nothing changes
                 ("rename:EIO:copy-into", small, "old"),         # the record cannot be made
                 ("fsync:EIO:copy-into.new", large, "old"),
                 ("fsync:EIO:@dir", small, "old"),               # the record's folder
                 ("rename:KILL:copy-into", large, "old"),        # killed before the record
                 ("fwrite:EIO:/a.xbm:2", small, "kept"),         # torn in the middle of the copy
                 ("fwrite:EIO:/a.xbm:2", large, "kept"),
                 ("fwrite:KILL:/a.xbm:3", small, "kept"),
                 ("fwrite:KILL:/a.xbm:1", large, "kept"),
                 ("ftruncate:EIO:/a.xbm", large, "kept"),        # the old tail not yet cut
                 ("ftruncate:KILL:/a.xbm", large, "kept"),
                 ("fsync:EIO:/a.xbm", small, "kept"),
                 ("fsync:KILL:/a.xbm", large, "kept")]
    for rule, old, leaves in cases:
        target(old)
        # By its full name: the output being made is a.xbm too, in its folder.
        env = {"XBMTOOL_END_AT": rule.split(":")[0]} if windows() else fault_env(rule.replace("/a.xbm", a))
        rc, out, err = run(["encode", "pic.pbm", "a.xbm"], d, env=env)
        left = leftovers(d)
        if leaves == "old":
            # A killed run leaves its folder; a failed one removes it.
            check(rc != 0 and read(a) == old and len(left) == (1 if ":KILL" in rule else 0),
                  "%s: exit %d, %d bytes, left %s %r" % (rule, rc, len(read(a)), left, err))
        else:
            check(rc != 0 and len(left) == 1, "%s: exit %d, left %s %r" % (rule, rc, left, err))
            if rc == 1:
                check("the next run" in err, "%s: %r" % (rule, err))
        # The next run that writes beside it finishes the copy or drops the folder.
        rc, out, err = run(["encode", "pic.pbm", "other.xbm"], d)
        finished = "finished writing" in err
        check(rc == 0 and leftovers(d) == [] and finished == (leaves == "kept") and
              read(a) == (new if leaves == "kept" else old) and os.stat(a).st_ino == os.stat(a2).st_ino,
              "%s, then the next run: exit %d, %d bytes, left %s %r" % (rule, rc, len(read(a)), leftovers(d), err))
        rc, out, err = run(["encode", "pic.pbm", "other.xbm"], d)
        check(rc == 0 and "ended run" not in err, "%s: the run after says it again: %r" % (rule, err))

    # Killed while its folder was removed after the copy, the complete
    # output gone before the record: there is nothing left to finish.
    target(small)
    rule = "cut:KILL" if windows() else "ftruncate:KILL:" + a
    env = {"XBMTOOL_END_AT": "cut"} if windows() else fault_env(rule)
    rc, out, err = run(["encode", "pic.pbm", "a.xbm"], d, env=env)
    left = leftovers(d)
    if check(len(left) == 1, "%s: left %s %r" % (rule, left, err)):
        write(a, new)
        os.remove(os.path.join(d, left[0], "complete"))
        rc, out, err = run(["encode", "pic.pbm", "other.xbm"], d)
        check(rc == 0 and leftovers(d) == [] and read(a) == new and "writing" not in err,
              "a record without its output, then the next run: exit %d, left %s %r" % (rc, leftovers(d), err))

    # A full disk is found before the target changes: the output fits beside
    # it, not a second time in place.
    with private_fs(os.path.join(d, "full"), "size=%d" % (len(new) * 3 // 2)) as full:
        if full:
            write(os.path.join(full, "pic.pbm"), p4(pic))
            write(os.path.join(full, "a.xbm"), small)
            os.link(os.path.join(full, "a.xbm"), os.path.join(full, "a2.xbm"))
            rc, out, err = run(["encode", "pic.pbm", "a.xbm"], full)
            check(rc == 1 and "No space left on device" in err and read(os.path.join(full, "a.xbm")) == small and
                  leftovers(full) == [], "a full disk in place: exit %d %r" % (rc, err))
    # No inode left for the folder: an error with that reason, not a quiet
    # write in place.
    with private_fs(os.path.join(d, "inodes"), "size=4m,nr_inodes=8") as few:
        if few:
            made = 0
            try:
                while True:
                    write(os.path.join(few, "f%d" % made), b"old\n")
                    made += 1
            except OSError:
                pass
            rc, out, err = run(["encode", os.path.join(d, "pic.pbm"), "f0"], few)
            check(made > 0 and rc == 1 and "No space left on device" in err and
                  read(os.path.join(few, "f0")) == b"old\n" and leftovers(few) == [],
                  "no inodes: exit %d %r" % (rc, err))
