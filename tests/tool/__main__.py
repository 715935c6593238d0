"""Runs one group in a fresh folder and reports its failed checks."""

import argparse
import importlib
import os
import pkgutil
import shutil
import sys
import tempfile

from . import groups
from .files import leftovers_below
from .runner import ARGS, FAILURES, check, windows


def main():
    names = sorted(m.name for m in pkgutil.iter_modules(groups.__path__))
    parser = argparse.ArgumentParser(prog="python3 -m tool")
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--examples", default="")
    parser.add_argument("--peers", default="")
    parser.add_argument("--build", default="")
    parser.add_argument("group", choices=names)
    parser.parse_args(namespace=ARGS)
    ARGS.tool = os.path.abspath(ARGS.tool)
    ARGS.peers = ARGS.peers and os.path.abspath(ARGS.peers)
    group = importlib.import_module("." + ARGS.group, groups.__name__).group
    d = tempfile.mkdtemp(prefix="xbmtool_" + ARGS.group + "_")
    # The tool's own temporary files land inside the test's folder.
    os.mkdir(os.path.join(d, "tmp"))
    if not windows():
        os.environ["TMPDIR"] = os.path.join(d, "tmp")
    try:
        group(d)
        check(leftovers_below(d) == [], "temporary folders left behind: %s" % leftovers_below(d))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


sys.exit(main())
