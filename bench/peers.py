#!/usr/bin/env python3
"""Times xbmtool decode and encode against the peers on the same files in one
run and prints a Markdown table: median of whole-process times, the ratio to
the fastest peer and to a streaming scan, and the peak resident size.

    bench/peers.sh [WIDTH HEIGHT [RUNS]]     (builds what it needs, then runs this)
"""
import os
import subprocess
import sys

from rounds import timed_together

bin_dir, data, width, height, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
tool = os.path.join(bin_dir, "xbmtool")
devnull = subprocess.DEVNULL


# Debian's Pillow belongs to Debian's own Python, which may not be the first on PATH.
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def have_pillow():
    return subprocess.run([python, "-c", "import PIL"], stdout=devnull, stderr=devnull).returncode == 0


pillow = [python, "-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).load()"]
layouts = [("x11", "12 items per line"), ("rowline", "one row per line"), ("x10", "16-bit X10 items")]
rows = []
plains = []
plain_kernel = os.path.join(bin_dir, "plain-kernel")
env = dict(os.environ)
plain_env = dict(os.environ, LD_LIBRARY_PATH=plain_kernel)
for name, label in layouts:
    src = os.path.join(data, name + ".xbm")
    size = os.path.getsize(src) / 1e6
    # Every decoder writes its PBM to standard output, which is thrown away.
    cmds = {"ours": ([tool, "decode", src, "-"], False, None, env),
            "xbmtopbm": (["xbmtopbm", src], True, None, env),
            "libX11": ([os.path.join(bin_dir, "x11read"), src], True, None, env),
            "scan": ([os.path.join(bin_dir, "scan_bench"), src, str(width), str(height)], False, None, env),
            # The same decode on a kernel whose every service is one system call.
            "plain": ([tool, "decode", src, "-"], False, None, plain_env)}
    if have_pillow():
        cmds["Pillow"] = (pillow + [src], True, None, env)
    got = timed_together(cmds, runs)
    ours, scan, plain = got.pop("ours"), got.pop("scan"), got.pop("plain")
    refused = [k for k, v in got.items() if v is None]
    peers = {k: v for k, v in got.items() if v is not None}
    plains.append((label, plain))
    best = min(peers, key=lambda k: peers[k][0])
    rows.append((f"decode, {label}, {size:.0f} MB", ours, peers, best, scan, refused))

pbm = os.path.join(data, "pic.pbm")
floor_bin = os.path.join(bin_dir, "write_floor")
# Both encoders write a real file: the module's writes go through its kernel.
# The floors: the same bytes in write-through writes of 1023 bytes; the writes the row
# writer's contract makes for this picture; and those made under a
# temporary name, flushed and renamed into place, as the tool's output door
# does. Each replaces a file of its own from the run before, as the encoders do.
contract = ["--rows", str(width), str(height)]
# The encode's bytes (header of "enc_xbm", rows of seven characters an item,
# the closing), in as few writes of 1023 bytes as hold them.
encoded = 68 + 3 * len("enc_xbm") + len(str(width)) + len(str(height)) + \
    height * (1 + 7 * ((width + 7) // 8)) + 3
full_writes = -(-encoded // 1023)
# Qt's QImage writer, built natively by peers.sh where Qt 5 is installed.
qt = os.path.join(bin_dir, "qt_xbm")
encoders = {"pbmtoxbm": (["pbmtoxbm", pbm], True, os.path.join(data, "enc_peer.xbm"), env)}
if os.path.exists(qt):
    encoders["Qt"] = ([qt, pbm, os.path.join(data, "enc_qt.xbm")], True, None, env)
got = timed_together(dict(encoders, **{
    "ours": ([tool, "encode", pbm, os.path.join(data, "enc.xbm")], False, None, env),
    # Made in TMPDIR and copied to /dev/null: the same work, not made durable.
    "ours_null": ([tool, "encode", pbm, "/dev/null"], False, None, env),
    "floor": ([floor_bin, os.path.join(data, "floor.out"), str(full_writes)], False, None, env),
    "contract": ([floor_bin] + contract + [os.path.join(data, "floor_contract.out")], False, None, env),
    "durable": ([floor_bin, "--durable"] + contract + [os.path.join(data, "floor_durable.out")],
                False, None, env),
    # The same bytes gathered into 64 KiB blocks, as a writer that holds writes back does.
    "blocks": ([floor_bin, "--durable", "--blocks"] + contract + [os.path.join(data, "floor_blocks.out")],
               False, None, env)}), runs)
ours, ours_null = got["ours"], got["ours_null"]
floor, contract_floor, durable, blocks = got["floor"], got["contract"], got["durable"], got["blocks"]
encode_peers = {k: got[k] for k in encoders if got[k] is not None}
best = min(encode_peers, key=lambda k: encode_peers[k][0])
rows.append(("encode from PBM (durable)", ours, encode_peers, best, None, []))
rows.append(("encode from PBM to /dev/null", ours_null, encode_peers, best, None, []))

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

enc = ours[0]
print(f"\nWrite floors: {full_writes:,} writes of 1023 bytes {floor[0]:.3f} s; the contract's "
      f"{width} x {height} writes {contract_floor[0]:.3f} s, made durable as the tool's are "
      f"{durable[0]:.3f} s, and gathered into blocks of 64 KiB with space reserved, "
      f"durable, {blocks[0]:.3f} s. xbmtool encode (durable) / {full_writes:,} writes {enc / floor[0]:.2f}, "
      f"/ contract writes {enc / contract_floor[0]:.2f}, / durable contract writes {enc / durable[0]:.2f}, "
      f"/ durable blocks {enc / blocks[0]:.2f}.")
for name, (t, _) in encode_peers.items():
    print(f"{name} / xbmtool encode: durable {t / enc:.2f}, to /dev/null {t / ours_null[0]:.2f}.")
print()
print("| work, kernel without read-ahead | xbmtool | peak | xbmtool / scan |")
print("|---|---|---|---|")
for (label, (pt, pm)), row in zip(plains, rows):
    print(f"| decode, {label} | {pt:.3f} s | {pm / 1024:.1f} MiB | {pt / row[4][0]:.2f} |")
