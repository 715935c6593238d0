"""The xbmtool_ended_runs test."""

import fcntl
import os
import shutil
import subprocess

from ..faults import ended_pid, fault_env, run_tag
from ..files import leftovers, read, smiley, write
from ..runner import as_nobody, check, run


def group(d):
    """Each run's folders carry its process id and start time: the next run
    that meets a folder of an ended run finishes or removes it and says so
    once; folders of live runs, and names it cannot tell, are left alone."""
    write(os.path.join(d, "s.xbm"), smiley())
    tmp = os.environ["TMPDIR"]
    sleeper = subprocess.Popen(["sleep", "600"])
    try:
        live, me = run_tag(sleeper.pid), run_tag(os.getpid())
        reused = "%d.1" % os.getpid()             # a live id that began at another time
        # name, whether the next run takes it away
        names = [(".xbmtool-%s-live01" % live, False),
                 (".xbmtool-%s-self01" % me, False),
                 (".xbmtool-%d.0-noted" % sleeper.pid, False),   # no start time known, id live
                 (".xbmtool-Ab3xYz", False),                      # no run told in it
                 (".xbmtool-%d.123-ended" % ended_pid(), True),
                 (".xbmtool-%d.0-ended0" % ended_pid(), True),
                 (".xbmtool-%s-reused" % reused, True)]
        # Ended runs' names on what this user did not make alone: a folder
        # others may write to, another user's, a link to a folder.
        dead = ended_pid()
        held = []
        strange = [".xbmtool-%d.0-shared" % dead, ".xbmtool-%d.0-others" % dead, ".xbmtool-%d.0-link" % dead,
                   ".xbmtool-%d.0-locked" % dead]   # held by a live run whose id means nothing here
        names += [(n, False) for n in strange]
        for place in (d, tmp):
            os.mkdir(os.path.join(place, "elsewhere"))
            write(os.path.join(place, "elsewhere", "keep"), b"")
            for name, _ in names:
                if name.endswith("-link"):
                    os.symlink("elsewhere", os.path.join(place, name))
                    continue
                os.mkdir(os.path.join(place, name))
                write(os.path.join(place, name, "pic.pbm"), b"half")
            os.chmod(os.path.join(place, strange[0]), 0o777)
            held.append(os.open(os.path.join(place, strange[3]), os.O_RDONLY))
            fcntl.flock(held[-1], fcntl.LOCK_SH)
            if os.geteuid() == 0:
                os.chown(os.path.join(place, strange[1]), 65534, 65534)
            else:
                os.chmod(os.path.join(place, strange[1]), 0o722)
        rc, out, err = run(["decode", "s.xbm", "s.pbm"], d)
        for place in (d, tmp):
            now = set(leftovers(place))
            for name, goes in names:
                check((name not in now) == goes, "%s in %s: %s" % (name, place, "left" if name in now else "taken"))
            check(err.count("of ended runs in %s\n" % (place if place == tmp else ".")) == 1,
                  "the run does not say once what it took in %s: %r" % (place, err))
            check(os.path.exists(os.path.join(place, "elsewhere", "keep")), "a link's folder was emptied")
        rc, out, err = run(["decode", "s.xbm", "s.pbm"], d)
        check(rc == 0 and "ended run" not in err, "the run after says it again: %r" % err)
        # Once its lock is let go, the folder of the ended run goes too.
        for fd in held:
            os.close(fd)
        rc, out, err = run(["decode", "s.xbm", "s.pbm"], d)
        for place in (d, tmp):
            check(strange[3] not in leftovers(place), "a folder whose lock was let go stays in %s" % place)
        for place in (d, tmp):
            for name, goes in names + [("elsewhere", False)]:
                path = os.path.join(place, name)
                if os.path.islink(path):
                    os.remove(path)
                elif not goes and name != strange[3]:
                    shutil.rmtree(path)
    finally:
        sleeper.kill()
        sleeper.wait()

    # Runs killed at their folders' steps: the next run leaves nothing.
    a = os.path.join(d, "k.pbm")
    for rule in ("mkdtemp:KILL", "fsync:KILL:.xbmtool-", "rename:KILL:k.pbm"):
        write(a, b"old\n")
        rc, out, err = run(["decode", "s.xbm", "k.pbm"], d, env=fault_env(rule))
        check(rc == -9 and read(a) == b"old\n", "%s: exit %d %r" % (rule, rc, err))
        rc, out, err = run(["decode", "s.xbm", "other.pbm"], d)
        check(rc == 0 and leftovers(d) == [] and read(a) == b"old\n", "%s, then: exit %d %r" % (rule, rc, err))

    # A copy in place through the temporary folder (the target's own folder
    # takes nothing new), killed in the middle: any next run finishes it.
    if os.geteuid() == 0:
        shut = os.path.join(d, "shut")
        os.mkdir(shut)
        big = os.path.join(d, "big.pbm")
        write(big, b"P4\n800 800\n" + os.urandom(100 * 800))
        write(os.path.join(shut, "t.xbm"), b"old\n")
        for n in (shut, os.path.join(shut, "t.xbm"), tmp, d):
            os.chmod(n, 0o777 if n != shut else 0o555)
        os.chmod(big, 0o644)
        target = os.path.join(shut, "t.xbm")
        env = fault_env("fwrite:KILL:%s:2" % target)
        rc, out, err = run(["encode", "big.pbm", target], d, env=env, preexec=as_nobody())
        check(rc == -9 and len(leftovers(tmp)) == 1, "killed in place: exit %d %r %s" % (rc, err, leftovers(tmp)))
        # The same user's next run; another user's leaves it alone.
        rc, out, err = run(["encode", "big.pbm", "whole.xbm"], d)
        check(rc == 0 and "ended run" not in err and len(leftovers(tmp)) == 1, "root's run: exit %d %r" % (rc, err))
        whole = read(os.path.join(d, "whole.xbm")).replace(b"whole_", b"t_")
        rc, out, err = run(["encode", "big.pbm", os.path.join(tmp, "x.xbm")], d, preexec=as_nobody())
        check(rc == 0 and "finished writing " + target in err and read(target) == whole and
              leftovers(tmp) == [], "the next run: exit %d %r" % (rc, err))
        os.chmod(shut, 0o755)
