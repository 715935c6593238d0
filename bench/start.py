#!/usr/bin/env python3
"""Times the cost of the tool's start against netpbm on small work:
`info` on a 16 x 16 file, `--version`, a 16 x 16 decode and encode, and a
1024 x 1024 decode to standard output beside every peer that reads it.

    bench/start.sh [--rounds R] [--runs N] [--tool NAME=PATH ...]
    bench/start.py BIN DATA [--rounds R] [--runs N] [--tool NAME=PATH ...]

Each round runs `hyperfine -N` (no shell) once over every command, N runs
each; the figure is the median over the rounds of each round's median, so
that the machine's drift weighs on every command alike. --tool adds
another build of the tool (a folder holding xbmtool and its libraries),
timed in the same rounds. Standard output is discarded.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

from rounds import bench_parser

BITMAP = "/usr/include/X11/bitmaps/xlogo16"


def parse_args():
    p = bench_parser(__doc__)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--runs", type=int, default=100)
    p.add_argument("--warmup", type=int, default=5)
    p.add_argument("--tool", action="append", default=[], metavar="NAME=PATH")
    return p.parse_args()


def main():
    args = parse_args()
    os.makedirs(args.data, exist_ok=True)
    big = os.path.join(args.data, "start_1024.xbm")
    small_pbm = os.path.join(args.data, "start_16.pbm")
    subprocess.run([os.path.join(args.bin, "xbmgen"), "x11", "1024", "1024", big], check=True)
    with open(small_pbm, "wb") as f:
        subprocess.run(["xbmtopbm", BITMAP], stdout=f, check=True)
    enc_out = os.path.join(args.data, "start_enc.xbm")
    tools = [("xbmtool", os.path.join(args.bin, "xbmtool"))]
    tools += [tuple(t.split("=", 1)) for t in args.tool]
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    x11read = os.path.join(args.bin, "x11read")

    works = []  # (work, [(name, command)])
    for label, ours, peer in [
        ("info, 16 x 16", "info " + BITMAP, ("xbmtopbm (a decode)", "xbmtopbm " + BITMAP)),
        ("--version", "--version", None),
        ("decode 16 x 16 to standard output", f"decode {BITMAP} -", ("xbmtopbm", "xbmtopbm " + BITMAP)),
        ("encode 16 x 16 to standard output", f"encode {small_pbm} -", ("pbmtoxbm", "pbmtoxbm " + small_pbm)),
        ("encode 16 x 16 to a file (durable)", f"encode {small_pbm} {enc_out}", None),
        ("decode 1024 x 1024 to standard output", f"decode {big} -", ("xbmtopbm", "xbmtopbm " + big)),
    ]:
        cmds = [(name, f"{path} {ours}") for name, path in tools]
        if peer:
            cmds.append(peer)
        if label.startswith("decode 1024"):
            if os.path.exists(x11read):
                cmds.append(("libX11", f"{x11read} {big}"))
            if subprocess.run([python, "-c", "import PIL"], capture_output=True).returncode == 0:
                cmds.append(("Pillow", f"{python} -c \"import sys; from PIL import Image; "
                                       f"Image.open(sys.argv[1]).load()\" {big}"))
        works.append((label, cmds))

    every = [c for _, cmds in works for _, c in cmds]
    medians = {c: [] for c in every}
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "h.json")
        for _ in range(args.rounds):
            subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", str(args.warmup), "--runs", str(args.runs),
                            "--export-json", out] + every, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(out) as f:
                for r in json.load(f)["results"]:
                    medians[r["command"]].append(r["median"])
    print(f"`hyperfine -N`, {args.runs} runs a command per round, median of {args.rounds} rounds' medians; "
          f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())} on {os.cpu_count()} cores.\n")
    for name, path in tools:
        ldd = subprocess.run(["ldd", path], capture_output=True, text=True).stdout.split()
        libs = [w for w in ldd if ".so" in w and not w.startswith(("/", "("))]
        print(f"{name} loads at start: {', '.join(libs)}")
    print()
    print("| work | " + " | ".join(["command", "time", "against the first"]) + " |")
    print("|---|---|---|---|")
    for label, cmds in works:
        first = None
        for name, c in cmds:
            t = statistics.median(medians[c])
            first = first or t
            print(f"| {label} | {name} | {t * 1e3:.2f} ms | {t / first:.2f} |")
            label = ""


if __name__ == "__main__":
    sys.exit(main())
