"""The xbmtool_install test."""

import os
import subprocess

from ..runner import ARGS, check, run, text


def group(d):
    """cmake --install puts the tool, the module, the kernel and the header in place."""
    prefix = os.path.join(d, "prefix")
    p = subprocess.run(["cmake", "--install", ARGS.build, "--prefix", prefix], capture_output=True, text=True)
    if not check(p.returncode == 0, "install: %s" % p.stderr):
        return
    installed = []
    for root, _, files in os.walk(prefix):
        installed += [os.path.relpath(os.path.join(root, f), prefix).replace("\\", "/") for f in files]
    windows = ARGS.tool.endswith(".exe")
    wanted = ["xbmtool.exe", "xbmfilter.dll", "PXCORE32.dll"] if windows else ["xbmtool", "libxbmfilter.so", "libpxcore32.so"]
    for name in wanted + ["xbmfilter.h"]:
        check(any(f.split("/")[-1] == name for f in installed), "install lacks %s: %s" % (name, installed))
    if not windows:
        # The manual page and the completion, which completes commands and options.
        for name in ("share/man/man1/xbmtool.1", "share/bash-completion/completions/xbmtool"):
            check(name in installed, "install lacks %s" % name)
        script = os.path.join(prefix, "share/bash-completion/completions/xbmtool")
        probe = ('source %s; COMP_WORDS=(xbmtool en); COMP_CWORD=1; _xbmtool; echo "${COMPREPLY[*]}";'
                 'COMP_WORDS=(xbmtool encode --in); COMP_CWORD=2; _xbmtool; echo "${COMPREPLY[*]}"' % script)
        p = subprocess.run(["bash", "-c", probe], capture_output=True, text=True)
        check(p.stdout == "encode\n--invert\n", "completion: %r %r" % (p.stdout, p.stderr))
    tool = os.path.join(prefix, "bin", "xbmtool.exe" if windows else "xbmtool")
    rc, out, err = run(["info", os.path.join(ARGS.examples, "smiley.xbm")], d, tool=tool)
    check(rc == 0 and "16 x 16" in text(out), "installed tool: exit %d %s" % (rc, err))
