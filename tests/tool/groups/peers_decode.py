"""The xbmtool_peers_decode test."""

from ..peers import expected_differences, peer, peer_inputs, table_name
from ..pictures import read_pbm
from ..runner import check, run


def group(d):
    """Every file decodes to xbmtopbm's picture, or as the table says."""
    table = expected_differences()
    seen = set()
    for path in peer_inputs():
        name = table_name(path)
        seen.add(name)
        rc, out, err = run(["decode", path, "-"], d)
        ours = read_pbm(out) if rc == 0 else None
        theirs = peer(["xbmtopbm", path])
        theirs = read_pbm(theirs) if theirs else None
        if rc != 0:
            outcome = "refused " + err.split("(")[-1].split(",")[0] if "(RC_" in err else "refused"
        else:
            outcome = "same" if ours == theirs else "differs"
        check(outcome == table.get(name, "same"),
              "%s: %s, table says %s (%s)" % (name, outcome, table.get(name, "same"), err.strip()))
    check(set(table) <= seen, "table names files not found: %s" % (set(table) - seen))
