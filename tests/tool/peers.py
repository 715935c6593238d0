"""The peers: netpbm and the XBM files that other programs install."""

import os
import subprocess

from .runner import ARGS, check


PACKAGES = ["xbitmaps", "x11-apps", "xbill", "openbox"]


def packaged_xbm_files():
    """Every regular file of the packages that holds XBM text, suffix or not."""
    found = []
    for package in PACKAGES:
        p = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
        for path in p.stdout.split("\n"):
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            with open(path, "rb") as f:
                head = f.read(1 << 16)
            if b"\0" not in head and b"#define" in head and b"_width" in head and b"_bits" in head:
                found.append(path)
    return sorted(found)


def expected_differences():
    table = {}
    with open(os.path.join(ARGS.peers, "expected.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, outcome, _ = [field.strip() for field in line.split("|", 2)]
                table[name] = outcome
    return table


def peer(cmd, data=None):
    p = subprocess.run(cmd, input=data, capture_output=True)
    return p.stdout if p.returncode == 0 else None


def peer_inputs():
    files = packaged_xbm_files()
    check(len(files) >= 150, "only %d packaged XBM files found; are %s installed?" % (len(files), PACKAGES))
    crafted = sorted(os.path.join(ARGS.peers, n) for n in os.listdir(ARGS.peers) if n.endswith(".xbm"))
    return files + crafted


def table_name(path):
    return os.path.basename(path) if os.path.dirname(path) == ARGS.peers else path
