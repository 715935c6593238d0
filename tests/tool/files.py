"""Files of a test's folder: reading, writing, and the tool's leftovers."""

import os

from .runner import ARGS


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    """The file's bytes; empty when it is missing."""
    if not os.path.isfile(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def leftovers(folder):
    """Temporary folders of safe outputs that were left behind."""
    return [n for n in os.listdir(folder) if n.startswith(".xbmtool-")]


def leftovers_below(*folders):
    """Temporary folders of the tool anywhere below the folders."""
    found = []
    for top in folders:
        for root, dirs, _ in os.walk(top):
            found += [os.path.join(root, n) for n in dirs if n.startswith(".xbmtool-")]
    return found


def smiley():
    with open(os.path.join(ARGS.examples, "smiley.xbm"), "rb") as f:
        return f.read()
