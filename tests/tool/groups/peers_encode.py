"""The xbmtool_peers_encode test."""

import os

from ..files import write
from ..peers import peer, peer_inputs
from ..pictures import read_pbm
from ..runner import check, run


def group(d):
    """Every file the tool encodes, xbmtopbm reads into the same picture."""
    for path in peer_inputs():
        rc, pbm, err = run(["decode", path, "-"], d)
        if rc != 0:
            continue  # refused; the peers_decode group holds it to the table
        write(os.path.join(d, "in.pbm"), pbm)
        for opts in ([], ["--bottom-up"]):
            rc, out, err = run(["encode"] + opts + ["in.pbm", "-"], d)
            theirs = peer(["xbmtopbm"], out) if rc == 0 else None
            check(theirs is not None and read_pbm(theirs) == read_pbm(pbm),
                  "%s %s: xbmtopbm reads the tool's XBM differently (%s)" % (path, opts, err.strip()))
