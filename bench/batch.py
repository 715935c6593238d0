#!/usr/bin/env python3
"""Times xbmtool on a folder of small files against a shell loop that starts
a peer process per file and against the floor (batch_floor: the least work
a durable batch of the same files must do), in one run, and prints a
Markdown table of medians and the ratios.

    bench/batch.sh [--files N] [--runs R] [--syscalls [N]]
    bench/batch.py BIN DATA [--files N] [--runs R] [--syscalls [N]]

The tree is DATA/batch-N/in: N copies of the X11 bitmaps under distinct
names, made once. Each round runs every work once, in turn, so that the
machine's drift weighs on all of them alike; the first round warms the page
cache and is not counted. Outputs are removed between rounds (not timed),
except where a work writes onto the outputs of the round before. The floor
makes outputs of the byte counts of the tool's, taken from the warm-up
round, by the tool's way: a folder per thread, one syncfs, then the links.

--syscalls runs the decode of N files (2,000 by default) on one worker under
`strace -f -c` and prints the system calls per file: the count for N files
less the count for one file, divided by N - 1, so the process's start is
left out.
"""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time

from rounds import bench_parser

BITMAPS = "/usr/include/X11/bitmaps"
SKIP = 77  # what a test runner takes for "skipped"
PEER_JOBS = 8


def parse_args():
    p = bench_parser(__doc__)
    p.add_argument("--files", type=int, default=20000)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--jobs", type=int, default=8, help="workers of the parallel runs (default 8)")
    p.add_argument("--syscalls", type=int, nargs="?", const=2000, metavar="N",
                   help="print the system calls per file of a one-worker decode of N files")
    return p.parse_args()


def make_tree(root, count):
    """DATA/batch-N/in with `count` copies of the X11 bitmaps, each under a
    name of its own; kept between runs once complete."""
    src = sorted(os.path.join(BITMAPS, n) for n in os.listdir(BITMAPS))
    src = [s for s in src if os.path.isfile(s)]
    if not src:
        raise SystemExit(f"batch: no bitmaps in {BITMAPS} (package xbitmaps)")
    inp = os.path.join(root, "in")
    done = os.path.join(root, "complete")
    if not os.path.exists(done):
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(inp)
        for i in range(count):
            s = src[i % len(src)]
            shutil.copyfile(s, os.path.join(inp, f"{os.path.basename(s)}-{i:05d}.xbm"))
        open(done, "w").close()
    names = sorted(os.listdir(inp))
    size = sum(os.path.getsize(os.path.join(inp, n)) for n in names)
    return names, size


def chunks(prefix, names, fixed):
    """Splits the inputs so that each command line stays well inside the
    system's limit (strings, their pointers and the environment)."""
    limit = os.sysconf("SC_ARG_MAX") // 2 - sum(len(k) + len(v) + 2 for k, v in os.environ.items())
    out, cur, used = [], [], sum(len(a) + 9 for a in fixed)
    for n in names:
        cost = len(prefix) + len(n) + 9
        if cur and used + cost > limit:
            out.append(cur)
            cur, used = [], sum(len(a) + 9 for a in fixed)
        cur.append(prefix + n)
        used += cost
    if cur:
        out.append(cur)
    return out


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def run_timed(argvs, cwd):
    """Runs the command lines one after the other; gives the wall, user and
    system seconds of all of them."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for argv in argvs:
        r = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise SystemExit(f"batch: failed ({r.returncode}): {' '.join(argv[:6])} ...\n"
                             f"{r.stderr.decode(errors='replace')[-2000:]}")
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def timed_works(args, root, names):
    tool = os.path.abspath(os.path.join(args.bin, "xbmtool"))
    floor = os.path.abspath(os.path.join(args.bin, "batch_floor"))
    j = str(args.jobs)

    def tool_cmds(command, jobs, out, prefix, items):
        fixed = [tool, command, "-j", jobs, "-o", out]
        return [fixed + part for part in chunks(prefix, items, fixed)]

    pbms = [n[:-len(".xbm")] + ".pbm" for n in names]
    xbms = [n[:-len(".pbm")] + ".xbm" for n in pbms]

    def floor_list(kind, inputs, made, outputs):
        """The floor's list: each input and the size of the tool's output
        of it."""
        def write():
            with open(os.path.join(root, f"floor-{kind}.list"), "w") as f:
                for i, o in zip(inputs, outputs):
                    f.write(f"{i}\t{os.path.getsize(os.path.join(root, made, o))}\t{o}\n")
        return write

    def floor_cmd(kind, jobs, out):
        return [[floor, "--linked", "--durable", "-j", jobs, f"floor-{kind}.list", out]]

    peer_loop = (f"ls | xargs -P{PEER_JOBS} -n 50 sh -c "
                 f"'for f; do xbmtopbm \"$f\" > ../out/\"$f\".pbm; done' sh")
    # name: (label, command lines, folder made empty before each run or None,
    #        what to do before its first run)
    works = {
        "j": (f"`xbmtool decode -j {j} -o out in/*.xbm` (durable)",
              tool_cmds("decode", j, "dec_j", "in/", names), "dec_j"),
        "one": ("the same with `-j 1`", tool_cmds("decode", "1", "dec_1", "in/", names), "dec_1"),
        "again": (f"the same with `-j {j}` onto the existing outputs",
                  tool_cmds("decode", j, "again", "in/", names), None),
        "encode": (f"`xbmtool encode -j {j} -o enc` of those outputs back to XBM (durable)",
                   tool_cmds("encode", j, "enc", "again/", pbms), "enc"),
        "floor": (f"floor of the decode: `batch_floor --linked --durable -j {j}`",
                  floor_cmd("decode", j, "floor"), "floor",
                  floor_list("decode", ["in/" + n for n in names], "again", pbms)),
        "floor_one": ("the same with `-j 1`", floor_cmd("decode", "1", "floor"), "floor"),
        "floor_enc": (f"floor of the encode, `-j {j}`", floor_cmd("encode", j, "floor"), "floor",
                      floor_list("encode", ["again/" + n for n in pbms], "enc", xbms)),
        "peer": (f"`ls \\| xargs -P{PEER_JOBS} -n 50 sh -c 'for f; do xbmtopbm $f > ../out/$f.pbm; done' sh` "
                 f"({len(names):,} peer processes)",
                 [["sh", "-c", f"cd in && {peer_loop}"]], "out"),
        "peer_sync": ("the same, then `sync -f` once to make its outputs durable",
                      [["sh", "-c", f"cd in && {peer_loop} && sync -f ../out"]], "out"),
    }
    got = {k: [] for k in works}
    fresh(os.path.join(root, "again"))
    for round_ in range(args.runs + 1):
        for name, (_, argvs, out, *prepare) in works.items():
            if round_ == 0 and prepare:
                prepare[0]()
            if out:
                fresh(os.path.join(root, out))
            t = run_timed(argvs, root)
            if round_ > 0:
                got[name].append(t)
        print(f"batch: round {round_} of {args.runs} done" + (" (warm-up)" if round_ == 0 else ""),
              file=sys.stderr, flush=True)
    split = len(works["j"][1])
    return works, got, split


def median3(times):
    return tuple(statistics.median(t[i] for t in times) for i in range(3))


def report_times(args, names, size, works, got, split):
    med = {k: median3(v) for k, v in got.items()}
    print(f"{len(names):,} copies of the X11 bitmaps ({size / 1e6:.1f} MB), page cache warm, "
          f"median of {args.runs} rounds, each work once per round in turn"
          + (f"; the inputs in {split} command lines" if split > 1 else "") + ".\n")
    print("| work | time | user | sys | per file |")
    print("|---|---|---|---|---|")
    for k, (label, *_) in works.items():
        w, u, s = med[k]
        print(f"| {label} | {w:.2f} s | {u:.2f} s | {s:.2f} s | {w / len(names) * 1e6:.0f} µs |")
    j, one, peer = med["j"][0], med["one"][0], med["peer"][0]
    print(f"\npeer loop / decode -j {args.jobs}: {peer / j:.2f}x; "
          f"durable peer loop / decode -j {args.jobs}: {med['peer_sync'][0] / j:.2f}x; "
          f"peer loop / encode -j {args.jobs}: {peer / med['encode'][0]:.2f}x; "
          f"decode -j 1 / -j {args.jobs}: {one / j:.2f}x; "
          f"onto existing outputs / fresh: {med['again'][0] / j:.2f}x")
    print("\n| work | tool | floor | tool / floor | tool / peer loop | floor / peer loop |")
    print("|---|---|---|---|---|---|")
    for label, tool_, floor in ((f"decode -j {args.jobs}", "j", "floor"), ("decode -j 1", "one", "floor_one"),
                                (f"encode -j {args.jobs}", "encode", "floor_enc")):
        t, f = med[tool_][0], med[floor][0]
        print(f"| {label} | {t:.2f} s | {f:.2f} s | {t / f:.2f} | {t / peer:.3f} | {f / peer:.3f} |")
    print("\nA batch ten times faster than the peer loop takes at most 0.100 of its time.")
    print(f"cores: {os.cpu_count()}, load average before and after: {LOAD_BEFORE} / "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}")


# How strace -c's lines name the calls of each kind, for 32- and 64-bit programs.
KINDS = [
    ("opens", r"open|openat|openat2|creat"),
    ("stats", r"stat|lstat|fstat|stat64|lstat64|fstat64|fstatat64|newfstatat|statx|statfs|statfs64|fstatfs|fstatfs64"),
    ("readlinks", r"readlink|readlinkat"),
    ("mkdir / rmdir", r"mkdir|mkdirat|rmdir"),
    ("directory reads", r"getdents|getdents64"),
    ("fsyncs", r"fsync|fdatasync|syncfs|sync_file_range"),
    ("preads", r"pread64|preadv|preadv2"),
    ("reads", r"read|readv"),
    ("writes and pwrites", r"write|writev|pwrite64|pwritev|pwritev2"),
    ("renames and links", r"rename|renameat|renameat2|link|linkat"),
    ("unlinks", r"unlink|unlinkat"),
    ("closes", r"close"),
]


def strace_counts(cmd, cwd):
    log = os.path.join(cwd, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", log] + cmd, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {}
    row = re.compile(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?([a-z_0-9]+)\s*$")
    with open(log) as f:
        for line in f:
            m = row.match(line)
            if m and m.group(2) != "total":
                counts[m.group(2)] = counts.get(m.group(2), 0) + int(m.group(1))
    return counts


def report_syscalls(args, root, names):
    if shutil.which("strace") is None:
        raise SystemExit("batch: strace is missing: run scripts/setup.sh bench")
    if subprocess.run(["strace", "-o", os.devnull, "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("batch: strace cannot trace here (ptrace refused)", file=sys.stderr)
        return SKIP
    n = min(args.syscalls, len(names))
    if n < 2:
        raise SystemExit("batch: --syscalls needs at least two files")
    tool = os.path.abspath(os.path.join(args.bin, "xbmtool"))

    def count(items):
        fresh(os.path.join(root, "sys_out"))
        fixed = [tool, "decode", "-j", "1", "-o", "sys_out"]
        parts = chunks("in/", items, fixed)
        if len(parts) > 1:
            raise SystemExit("batch: --syscalls takes one command line of files")
        return strace_counts(fixed + parts[0], root)

    many, one = count(names[:n]), count(names[:1])
    per = {k: (many.get(k, 0) - one.get(k, 0)) / (n - 1) for k in set(many) | set(one)}
    print(f"System calls per file: `strace -f -c` of `xbmtool decode -j 1 -o out` on {n:,} files "
          f"less one file, over {n - 1:,}.\n")
    print("| calls | per file | of which |")
    print("|---|---|---|")
    seen = set()
    for label, pattern in KINDS:
        names_ = sorted(k for k in per if re.fullmatch(pattern, k) and per[k] > 0.005)
        seen.update(names_)
        total = sum(per[k] for k in names_)
        detail = ", ".join(f"{k} {per[k]:.2f}" for k in names_) or "-"
        print(f"| {label} | {total:.2f} | {detail} |")
    rest = sorted(k for k in per if k not in seen and per[k] > 0.005)
    print(f"| other | {sum(per[k] for k in rest):.2f} | "
          f"{', '.join(f'{k} {per[k]:.2f}' for k in rest) or '-'} |")
    print(f"| all | {sum(v for v in per.values()):.2f} | |")


LOAD_BEFORE = " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    args = parse_args()
    root = os.path.abspath(os.path.join(args.data, f"batch-{args.files}"))
    names, size = make_tree(root, args.files)
    if args.syscalls is not None:
        return report_syscalls(args, root, names)
    if shutil.which("xbmtopbm") is None:
        raise SystemExit("batch: xbmtopbm is missing: run scripts/setup.sh bench")
    works, got, split = timed_works(args, root, names)
    report_times(args, names, size, works, got, split)


if __name__ == "__main__":
    sys.exit(main())
