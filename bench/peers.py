#!/usr/bin/env python3
"""Times xbmtool decode and encode against the peers on the same files in one
run and prints a Markdown table: median of whole-process times, the ratio to
the fastest peer and to a streaming scan, and the peak resident size.

    bench/peers.sh [WIDTH HEIGHT [RUNS]]     (builds what it needs, then runs this)
"""
import os
import statistics
import subprocess
import sys
import time

bin_dir, data, width, height, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
tool = os.path.join(bin_dir, "xbmtool")
devnull = subprocess.DEVNULL


def timed(cmd, peer=False, out=None):
    """Median seconds over the runs and peak resident KiB of one more run;
    None for a peer that refuses the file. Standard output goes to out, a
    file, or is thrown away."""
    def sink():
        return open(out, "wb") if out else devnull

    first = subprocess.run(cmd, stdout=sink(), stderr=devnull)  # also warms the page cache
    if first.returncode != 0:
        if peer:
            return None
        raise SystemExit(f"failed: {' '.join(cmd)}")
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=sink(), stderr=devnull, check=True)
        times.append(time.perf_counter() - start)
    peak = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=sink(), stderr=subprocess.PIPE,
                          text=True, check=True)
    return statistics.median(times), int(peak.stderr.strip().splitlines()[-1])


# Debian's Pillow belongs to Debian's own Python, which may not be the first on PATH.
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def have_pillow():
    return subprocess.run([python, "-c", "import PIL"], stdout=devnull, stderr=devnull).returncode == 0


pillow = [python, "-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).load()"]
layouts = [("x11", "12 items per line"), ("rowline", "one row per line"), ("x10", "16-bit X10 items")]
rows = []
plains = []
plain_kernel = os.path.join(bin_dir, "plain-kernel")
for name, label in layouts:
    src = os.path.join(data, name + ".xbm")
    size = os.path.getsize(src) / 1e6
    # Every decoder writes its PBM to standard output, which is thrown away.
    ours = timed([tool, "decode", src, "-"])
    peers = {"xbmtopbm": timed(["xbmtopbm", src], True),
             "libX11": timed([os.path.join(data, "x11read"), src], True)}
    if have_pillow():
        peers["Pillow"] = timed(pillow + [src], True)
    refused = [k for k, v in peers.items() if v is None]
    peers = {k: v for k, v in peers.items() if v is not None}
    scan = timed([os.path.join(bin_dir, "scan_bench"), src, str(width), str(height)])
    # The same decode on a kernel whose every service is one system call.
    os.environ["LD_LIBRARY_PATH"] = plain_kernel
    plain = timed([tool, "decode", src, "-"])
    del os.environ["LD_LIBRARY_PATH"]
    plains.append((label, plain))
    best = min(peers, key=lambda k: peers[k][0])
    rows.append((f"decode, {label}, {size:.0f} MB", ours, peers, best, scan, refused))

pbm = os.path.join(data, "pic.pbm")
# Both encoders write a real file: the module's writes go through its kernel.
ours = timed([tool, "encode", pbm, os.path.join(data, "enc.xbm")])
peers = {"pbmtoxbm": timed(["pbmtoxbm", pbm], out=os.path.join(data, "enc_peer.xbm"))}
# The write floor: 57,000 write-through writes of 1023 bytes, nothing else;
# and the same made under a temporary name, flushed and renamed into place,
# as the tool's output door does.
floor = timed([os.path.join(bin_dir, "write_floor"), os.path.join(data, "floor.out")])
durable = timed([os.path.join(bin_dir, "write_floor"), "--durable", os.path.join(data, "floor_durable.out")])
rows.append(("encode from PBM", ours, peers, "pbmtoxbm", None, []))

print(f"Pictures of {width} x {height}, median of {runs} runs, whole processes, files in the page cache;")
print("decoders write to a discarded standard output, encoders to a file.\n")
print("| work | xbmtool | peak | fastest peer | its time | peak | speed-up | other peers | scan | xbmtool / scan |")
print("|---|---|---|---|---|---|---|---|---|---|")
for work, (t, m), peers, best, scan, refused in rows:
    others = ", ".join([f"{k} {v[0]:.3f} s" for k, v in peers.items() if k != best] +
                       [f"{k} refuses the file" for k in refused]) or "-"
    scan_text = f"{scan[0]:.3f} s" if scan else "-"
    scan_ratio = f"{t / scan[0]:.2f}" if scan else "-"
    bt, bm = peers[best]
    print(f"| {work} | {t:.3f} s | {m / 1024:.1f} MiB | {best} | {bt:.3f} s | {bm / 1024:.1f} MiB | "
          f"{bt / t:.1f}x | {others} | {scan_text} | {scan_ratio} |")

enc = rows[-1][1][0]
print(f"\nWrite floor {floor[0]:.3f} s, with flush and rename {durable[0]:.3f} s; "
      f"xbmtool encode / floor {enc / floor[0]:.2f}, / durable floor {enc / durable[0]:.2f}.\n")
print("| work, kernel without read-ahead | xbmtool | peak | xbmtool / scan |")
print("|---|---|---|---|")
for (label, (pt, pm)), row in zip(plains, rows):
    print(f"| decode, {label} | {pt:.3f} s | {pm / 1024:.1f} MiB | {pt / row[4][0]:.2f} |")
