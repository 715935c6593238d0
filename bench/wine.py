#!/usr/bin/env python3
"""Times the Win32 build under wine against its floors, in one run, and
prints a Markdown table: the encode beside the bare WriteFile floors of the
same writes, the decode beside the scan, and wine's own start.

    bench/wine.sh [WIDTH HEIGHT [RUNS]]      (builds what it needs, then runs this)
    bench/wine.py WIN32_BIN DATA WIDTH HEIGHT RUNS

DATA holds the pictures of bench/peers.sh (x11.xbm, rowline.xbm, x10.xbm,
pic.pbm). Each decode is piped into a discarded `cat`: wine writes a
standard output that is /dev/null as a character device, slowly.
"""
import os
import shlex
import sys

from rounds import timed_together

win_bin, data, width, height, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
env = dict(os.environ, WINEDEBUG="-all")


def exe(name):
    return os.path.abspath(os.path.join(win_bin, name))


def wine(name, *args, pipe=False):
    cmd = ["wine", exe(name)] + list(args)
    if not pipe:
        return (cmd, False, None, env)
    return (["sh", "-c", " ".join(shlex.quote(a) for a in cmd) + " | cat >/dev/null"], False, None, env)


def path(name):
    return os.path.join(data, name)


rows = ["--rows", str(width), str(height)]
cmds = {
    "start": wine("write_floor.exe", path("wine_floor0.out"), "0"),
    "version": wine("xbmtool.exe", "--version"),
    "encode": wine("xbmtool.exe", "encode", path("pic.pbm"), path("wine_enc.xbm")),
    "own": wine("write_floor.exe", "--pointer", *rows, path("wine_floor.out")),
    "offsets": wine("write_floor.exe", *rows, path("wine_floor_off.out")),
    "own_durable": wine("write_floor.exe", "--durable", "--pointer", *rows, path("wine_floor_dur.out")),
    "offsets_durable": wine("write_floor.exe", "--durable", *rows, path("wine_floor_offdur.out")),
}
layouts = [("x11", "12 items per line"), ("rowline", "one row per line"), ("x10", "16-bit X10 items")]
for name, _ in layouts:
    cmds["dec_" + name] = wine("xbmtool.exe", "decode", path(name + ".xbm"), "-", pipe=True)
    cmds["scan_" + name] = wine("scan_bench.exe", path(name + ".xbm"), str(width), str(height), pipe=True)
got = {k: v[0] for k, v in timed_together(cmds, runs, peak=False).items()}

start = got["start"]
print(f"Win32 build under wine, {width} x {height}, median of {runs} rounds, each command once per "
      f"round in turn; every figure includes wine's start: {start:.3f} s for a bare program "
      f"(`write_floor.exe FILE 0`), {got['version']:.3f} s for `xbmtool.exe --version`.\n")
print("| work | time | less wine's start | against | its time | less start | ratio | ratio less start |")
print("|---|---|---|---|---|---|---|---|")


def line(work, ours, label, floor):
    print(f"| {work} | {ours:.3f} s | {ours - start:.3f} s | {label} | {floor:.3f} s | "
          f"{floor - start:.3f} s | {ours / floor:.2f} | {(ours - start) / max(floor - start, 1e-3):.2f} |")


enc = got["encode"]
line("encode from PBM (durable)", enc, "WriteFile floor, the handle's own pointer", got["own"])
line("", enc, "WriteFile floor, an OVERLAPPED offset per write", got["offsets"])
line("", enc, "own pointer, made durable as the tool's output", got["own_durable"])
line("", enc, "offsets, made durable as the tool's output", got["offsets_durable"])
for name, label in layouts:
    line(f"decode, {label}", got["dec_" + name], "scan_bench.exe", got["scan_" + name])
