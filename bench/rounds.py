"""Timing in rounds for the bench scripts: the commands of a work run in
turn, one run of each per round, so that the machine's drift weighs on all
of them alike."""
import argparse
import statistics
import subprocess
import time

devnull = subprocess.DEVNULL


def timed_together(cmds, runs, peak=True):
    """Times the commands in turn, `runs` rounds. cmds maps a name to
    (argv, peer, out, env); standard output goes to the file out or is
    thrown away. Gives each name its median seconds and the peak resident
    KiB of one more run (None without `peak`), or None for a peer that
    refuses the file."""
    def sink(out):
        return open(out, "wb") if out else devnull

    live = {}
    for name, (cmd, peer, out, env) in cmds.items():
        # The first run also warms the page cache.
        first = subprocess.run(cmd, stdout=sink(out), stderr=devnull, env=env)
        if first.returncode != 0:
            if peer:
                continue
            raise SystemExit(f"failed: {' '.join(cmd)}")
        live[name] = []
    for _ in range(runs):
        for name in live:
            cmd, _, out, env = cmds[name]
            start = time.perf_counter()
            subprocess.run(cmd, stdout=sink(out), stderr=devnull, env=env, check=True)
            live[name].append(time.perf_counter() - start)
    results = {name: None for name in cmds}
    for name, times in live.items():
        cmd, _, out, env = cmds[name]
        kib = None
        if peak:
            r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=sink(out),
                               stderr=subprocess.PIPE, text=True, env=env, check=True)
            kib = int(r.stderr.strip().splitlines()[-1])
        results[name] = (statistics.median(times), kib)
    return results


def bench_parser(doc):
    """The command line the bench scripts share: the folder of the built
    programs and the folder of the benchmark's files."""
    p = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("bin", help="the folder of the built programs")
    p.add_argument("data", help="the folder of the benchmark's files")
    return p
