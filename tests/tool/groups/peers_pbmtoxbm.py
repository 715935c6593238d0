"""The xbmtool_peers_pbmtoxbm test."""

import os

from ..files import write
from ..peers import peer, peer_inputs
from ..pictures import read_pbm
from ..runner import check, run


def group(d):
    """pbmtoxbm's XBM of every picture, the tool reads into the same picture."""
    for path in peer_inputs():
        pbm = peer(["xbmtopbm", path])
        if pbm is None:
            continue
        write(os.path.join(d, "n.xbm"), peer(["pbmtoxbm"], pbm))
        rc, out, err = run(["decode", "n.xbm", "-"], d)
        check(rc == 0 and read_pbm(out) == read_pbm(pbm), "%s: pbmtoxbm's XBM read differently (%s)" % (path, err.strip()))
