"""The xbmtool_keep test."""

import os
import stat
import struct

from ..faults import skip
from ..files import leftovers, read, smiley, write
from ..runner import as_nobody, check, run, windows

ACL = "system.posix_acl_access"


def acl(*entries):
    """An access control list as the file system stores it: (tag, permissions, id)."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", t, p, i) for t, p, i in entries)


# user::rw- user:daemon:rw- group::r-- mask::rw- other::r--
DAEMON_RW = acl((0x01, 6, 0xFFFFFFFF), (0x02, 6, 1), (0x04, 4, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF),
                (0x20, 4, 0xFFFFFFFF))
# user::rw- user:nobody:rw- group::r-- mask::rw- other::r--: nobody writes through it
NOBODY_RW = acl((0x01, 6, 0xFFFFFFFF), (0x02, 6, 65534), (0x04, 4, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF),
                (0x20, 4, 0xFFFFFFFF))


def group(d):
    """A rewrite keeps what the old file carried: its extended attributes and
    access control list, its owner and group when the user is not root, and
    a sticky folder's rules; where a rename cannot keep them, the file is
    written in place. On Win32, the read-only attribute."""
    write(os.path.join(d, "s.xbm"), smiley())
    rc, pbm, err = run(["decode", "s.xbm", "-"], d)
    if windows():
        # A file like a new one is renamed over; one unlike it (its access
        # control list, from its mode under wine) is replaced keeping what
        # it has; a read-only file that the user may write all the same
        # (root under wine) stays read-only, and where it may not, it is
        # refused untouched. Nothing but the target is left in the folder.
        before = sorted(os.listdir(d))
        for name, mode in (("plain.pbm", 0o644), ("own.pbm", 0o600), ("ro.pbm", 0o444),
                           ("ro-own.pbm", 0o400)):
            path = os.path.join(d, name)
            write(path, b"old\n")
            os.chmod(path, mode)
            rc, out, err = run(["decode", "s.xbm", name], d)
            others = sorted(set(os.listdir(d)) - set(before) - {name})
            read_only = not os.stat(path).st_mode & 0o200
            check((rc == 0 and read(path) == pbm and read_only == (not mode & 0o200) or
                   rc == 1 and not mode & 0o200 and read(path) == b"old\n") and others == [],
                  "%s: exit %d %r, mode %o, left %s" % (name, rc, err, os.stat(path).st_mode, others))
            os.chmod(path, 0o644)
            os.remove(path)
        return
    probe = os.path.join(d, "probe")
    write(probe, b"")
    try:
        os.setxattr(probe, "user.probe", b"1")
        os.setxattr(probe, ACL, DAEMON_RW)
    except OSError as e:
        skip("the test folder takes no extended attributes or ACLs: %s" % e)
        return
    root = os.geteuid() == 0
    if root:
        os.chmod(d, 0o777)
        os.chmod(os.path.join(d, "s.xbm"), 0o644)
    # name, attributes on the old file, its owner (None: the test's), the
    # folder's mode, who runs the tool, whether it is written in place
    cases = [("attr.pbm", {"user.comment": b"scanned 1999"}, None, 0o777, None, False),
             ("acl.pbm", {ACL: DAEMON_RW}, None, 0o777, None, False),
             ("both.pbm", {ACL: DAEMON_RW, "user.a": b"", "user.b": b"\x00\xff"}, None, 0o777, None, False)]
    if root:
        cases += [("others.pbm", {}, 0, 0o777, "nobody", True),             # chown would fail
                  ("sticky/others.pbm", {}, 0, 0o1777, "nobody", True),     # rename is refused
                  ("sticky/own.pbm", {"user.x": b"1"}, 65534, 0o1777, "nobody", False),
                  ("acl-others.pbm", {ACL: NOBODY_RW}, 0, 0o777, "nobody", True)]
    os.mkdir(os.path.join(d, "sticky"))
    for name, attrs, owner, folder_mode, who, in_place in cases:
        path = os.path.join(d, name)
        os.chmod(os.path.dirname(path), folder_mode)
        write(path, b"old\n")
        os.chmod(path, 0o666 if owner == 0 else 0o640)
        for k, v in attrs.items():
            os.setxattr(path, k, v)
        if owner is not None:
            os.chown(path, owner, owner)
        before = os.stat(path)
        rc, out, err = run(["decode", "s.xbm", name], d, preexec=as_nobody() if who else None)
        after = os.stat(path)
        now = {k: os.getxattr(path, k) for k in os.listxattr(path)}
        check(rc == 0 and read(path) == pbm and all(now.get(k) == v for k, v in attrs.items()) and
              (after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)) ==
              (before.st_uid, before.st_gid, stat.S_IMODE(before.st_mode)) and
              (after.st_ino == before.st_ino) == in_place and leftovers(os.path.dirname(path)) == [],
              "%s by %s: exit %d %r, attributes %s, owner %d:%d mode %o, in place %s" %
              (name, who or "the test", rc, err, sorted(now), after.st_uid, after.st_gid,
               stat.S_IMODE(after.st_mode), after.st_ino == before.st_ino))
    os.chmod(os.path.join(d, "sticky"), 0o755)
