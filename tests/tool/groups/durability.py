"""The xbmtool_durability test."""

import os
import random
import stat
import threading
import time

from ..faults import fault_env, private_fs, remount
from ..files import leftovers, read, smiley, write
from ..runner import check, run


def group(d):
    """Every forcing to the disk that fails is the run's error, the
    folder's too; the new file's owner and permission bits are set before
    it is forced, so they reach the disk with it. A file system remounted
    read-only under a batch leaves every output old or complete new, and no
    folder once the next run has met it writable."""
    write(os.path.join(d, "s.xbm"), smiley())
    write(os.path.join(d, "s.pbm"), b"P1\n2 2\n1 0 0 1\n")
    # command, rule, whether the target is then new (the folder's failure
    # comes after the rename)
    cases = [(["decode", "s.xbm", "t.pbm"], "fsync:EIO:.xbmtool-", False),
             (["encode", "s.pbm", "t.xbm"], "fsync:EIO:.xbmtool-", False),
             (["decode", "s.xbm", "t.pbm"], "rename:EIO:t.pbm", False),
             (["decode", "s.xbm", "t.pbm"], "fsync:EIO:@dir", True),
             (["encode", "s.pbm", "t.xbm"], "fsync:EIO:@dir", True),
             (["decode", "s.xbm", "t.pbm"], "fwrite:ENOSPC:.xbmtool-", False)]
    for args, rule, replaced in cases:
        target = os.path.join(d, args[-1])
        write(target, b"old\n")
        rc, out, err = run(args, d, env=fault_env(rule))
        reason = "No space left on device" if "ENOSPC" in rule else "Input/output error"
        check(rc == 1 and reason in err and (read(target) != b"old\n") == replaced and leftovers(d) == [],
              "%s with %s: exit %d %r, replaced %s" % (args, rule, rc, err, read(target) != b"old\n"))
    # The module's own write fails: the target stays as it was.
    write(os.path.join(d, "t.xbm"), b"old\n")
    rc, out, err = run(["encode", "s.pbm", "t.xbm"], d, env=fault_env("write:EIO:.xbmtool-"))
    check(rc == 1 and read(os.path.join(d, "t.xbm")) == b"old\n" and leftovers(d) == [],
          "encode with a failing write: exit %d %r" % (rc, err))
    # Killed at the new file's forcing: what the folder holds has its
    # properties already.
    write(os.path.join(d, "m.pbm"), b"old\n")
    os.chmod(os.path.join(d, "m.pbm"), 0o604)
    if os.geteuid() == 0:
        os.chown(os.path.join(d, "m.pbm"), 65534, 65534)
    rc, out, err = run(["decode", "s.xbm", "m.pbm"], d, env=fault_env("fsync:KILL:.xbmtool-"))
    left = leftovers(d)
    made = [os.stat(os.path.join(d, f, n)) for f in left for n in os.listdir(os.path.join(d, f))]
    old = os.stat(os.path.join(d, "m.pbm"))
    check(rc == -9 and len(made) == 1 and stat.S_IMODE(made[0].st_mode) == 0o604 and
          (made[0].st_uid, made[0].st_gid) == (old.st_uid, old.st_gid),
          "killed at the forcing: exit %d, made %s" % (rc, [(oct(m.st_mode), m.st_uid) for m in made]))
    rc, out, err = run(["decode", "s.xbm", "s2.pbm"], d)
    check(rc == 0 and leftovers(d) == [], "the next run left %s" % leftovers(d))

    # Outputs over old targets, hard-linked ones and new names, while their
    # file system goes read-only and back again and again.
    pictures, count = [], 150
    for n in range(count):
        pictures.append("r%03d.xbm" % n)
        write(os.path.join(d, pictures[-1]), b"#define r_width 8\n#define r_height 2\n"
              b"static char r_bits[] = {0x%02x,0x01};\n" % n)
    rc, out, err = run(["decode", "-o", "ref"] + pictures, d)
    with private_fs(os.path.join(d, "ro"), "size=8m") as fs:
        if fs:
            o = os.path.join(fs, "o")
            os.mkdir(o)
            olds = {"r%03d.pbm" % n: b"old\n" for n in range(0, count, 2)}
            for name in olds:
                write(os.path.join(o, name), b"old\n")
            for n in range(0, count, 6):
                os.link(os.path.join(o, "r%03d.pbm" % n), os.path.join(o, "l%03d.pbm" % n))
            done, flips = threading.Event(), []

            def flip():
                while not done.is_set():
                    if remount(fs, True):
                        flips.append(1)
                        time.sleep(random.uniform(0.002, 0.008))
                        remount(fs, False)
                    time.sleep(random.uniform(0.002, 0.008))

            flipper = threading.Thread(target=flip)
            flipper.start()
            rc, out, err = run(["decode", "-j", "4", "-o", o] + pictures, d)
            done.set()
            flipper.join()
            check(remount(fs, False), "the file system does not become writable again")
            rc2, out, err2 = run(["decode", "s.xbm", os.path.join(o, "next.pbm")], d)
            # Each name holds the old file (or none, for a new name) or the new one whole.
            bad = [n for n in os.listdir(os.path.join(d, "ref"))
                   if (read(os.path.join(o, n)) if os.path.exists(os.path.join(o, n)) else None) not in
                   (read(os.path.join(d, "ref", n)), olds.get(n))]
            bad += ["l%03d.pbm" % n for n in range(0, count, 6)
                    if os.stat(os.path.join(o, "l%03d.pbm" % n)).st_ino !=
                    os.stat(os.path.join(o, "r%03d.pbm" % n)).st_ino]
            others = [n for n in os.listdir(o) if n[0] not in "rl" and n != "next.pbm"]
            check(rc2 == 0 and bad == [] and others == [],
                  "remounted read-only %d times: exit %d, then %d %r; torn %s, left %s" %
                  (len(flips), rc, rc2, err2, bad, others))
