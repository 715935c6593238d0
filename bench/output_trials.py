#!/usr/bin/env python3
"""Trials of the tool's output door, as a storage engineer would try it.

    output_trials.py TOOL KIND COUNT [--folder DIR] [--emulator CMD]

KIND is one of
  kill   kill -9 at a random moment of `encode big.pbm t.xbm`, over an
         ordinary target, a hard-linked one, and both on a tmpfs of their own;
  eio    an injected EIO or ENOSPC at a random call (fwrite, write, fsync,
         rename, fallocate, ftruncate, mkdtemp) after a random count, through
         the fault library built beside the tool (tests/tool/faults.c);
  full   a tmpfs too small for the output (0.5 to 3.2 times its size) or
         with no inode left;
  many   32 processes decoding the same 40 files into one folder at once;
  group  kill -9 of `decode -j 4 -o DIR` of 1,000 small files, half of
         them over existing targets, at a random moment (from a fifth of
         its time on) or up to 4 ms after its first output is in place, in
         the middle of a group's renames: every target must then hold its
         old content or its complete new one;
  groupeio the same batch with one injected EIO or ENOSPC in a group's
         steps (syncfs, a file's own fsync after a failed syncfs, link,
         rename, fwrite) after a random count: the same check;
  remount
         `decode -j 4` of 200 files into a tmpfs of its own (over old
         targets, hard-linked ones and new names) while the file system is
         remounted read-only and back again and again.
After each trial the next run writes beside the target. Every target must
then hold its old or its complete new content, keep its links, and no
.xbmtool-* folder may be left there or in TMPDIR. Prints the outcomes and
each bad trial; exits 1 when there was one. The tmpfs trials need root.
With --emulator (`wine` for xbmtool.exe) the tool runs under it; eio then
has no fault library, and TMPDIR is not the tool's temporary folder.
"""
import argparse
import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

OLD = b"old content\n" * 5000


class Trials:
    def __init__(self, tool, base, emulator=""):
        self.tool = os.path.abspath(tool)
        self.cmd = emulator.split() + [self.tool]
        self.shim = os.path.join(os.path.dirname(self.tool), "libxbmtool_faults.so")
        self.base = base
        shutil.rmtree(base, ignore_errors=True)
        self.tmp = os.path.join(base, "tmp")
        os.makedirs(self.tmp)
        self.env = dict(os.environ, TMPDIR=self.tmp)
        if os.path.basename(emulator.split()[0] if emulator else "") == "wine":
            # wine's server and its services start with a program and outlive
            # it, holding that program's pipes, so that a run whose output is
            # read would never end: started here without pipes, and kept.
            subprocess.run(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            # Its services start with the first program, and keep its pipes.
            subprocess.run(self.cmd + ["--version"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.pbm = os.path.join(base, "big.pbm")
        with open(self.pbm, "wb") as f:
            f.write(b"P4\n3000 3000\n" + os.urandom(375 * 3000))
        self.run(["encode", self.pbm, os.path.join(base, "ref.xbm")])
        with open(os.path.join(base, "ref.xbm"), "rb") as f:
            self.new = f.read().replace(b"ref_", b"t_")  # the identifier comes from the stem
        self.folder = os.path.join(base, "d")
        self.totals = {}

    def run(self, args, env=None):
        return subprocess.run(self.cmd + args, env=dict(self.env, **(env or {})), capture_output=True)

    def left(self, *places):
        return [os.path.join(p, n) for p in places for n in os.listdir(p) if n.startswith(".xbmtool-")]

    def target(self, hard, mount=None):
        os.makedirs(self.folder)
        if mount:
            subprocess.run(["mount", "-t", "tmpfs", "-o", mount, "tmpfs", self.folder], check=True)
        t = os.path.join(self.folder, "t.xbm")
        with open(t, "wb") as f:
            f.write(OLD)
        if hard:
            os.link(t, os.path.join(self.folder, "t2.xbm"))
        return t

    def verdict(self, t, hard, next_run=True):
        """Problems after the next run, or an empty list."""
        bad = []
        if next_run:
            p = self.run(["encode", self.pbm, os.path.join(self.folder, "next.xbm")])
            if p.returncode != 0:
                bad.append("the next run: %r" % p.stderr[-200:])
        with open(t, "rb") as f:
            data = f.read()
        if data not in (OLD, self.new):
            bad.append("torn: %d bytes" % len(data))
        if hard and os.stat(t).st_nlink != 2:
            bad.append("links lost")
        if self.left(self.folder, self.tmp):
            bad.append("left %s" % self.left(self.folder, self.tmp))
        return bad

    def clean(self):
        if os.path.ismount(self.folder):
            subprocess.run(["umount", self.folder])
        shutil.rmtree(self.folder, ignore_errors=True)
        for f in self.left(self.tmp):
            shutil.rmtree(f)

    def span(self, hard):
        t = self.target(hard)
        began = time.time()
        # As the kill trial starts it: no pipe, which the servers that wine
        # leaves running would hold open past the tool's end.
        subprocess.run(self.cmd + ["encode", self.pbm, t], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        spent = time.time() - began
        self.clean()
        return spent

    def kill(self):
        kind = random.choice(["plain", "hard", "tmpfs", "tmpfs-hard"])
        hard = kind.endswith("hard")
        t = self.target(hard, "size=64m" if kind.startswith("tmpfs") else None)
        p = subprocess.Popen(self.cmd + ["encode", self.pbm, t], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(0, 1.1 * self.spans[hard]))
        p.send_signal(signal.SIGKILL)
        p.wait()
        return kind, "killed" if p.returncode == -signal.SIGKILL else "ended first", self.verdict(t, hard)

    def eio(self):
        hard = random.random() < 0.5
        t = self.target(hard)
        call = random.choice(["fwrite", "write", "fsync", "rename", "fallocate", "ftruncate", "mkdtemp"])
        # Few calls of most kinds come in a run; many writes.
        most = 20 if call.endswith("write") else 3
        rule = "%s:%s::%d" % (call, random.choice(["EIO", "ENOSPC"]), random.randint(0, most))
        p = self.run(["encode", self.pbm, t], {"LD_PRELOAD": self.shim, "XBMTOOL_FAULT": rule})
        return ("hard " if hard else "plain ") + call, "exit %d" % p.returncode, self.verdict(t, hard)

    def full(self):
        hard = random.random() < 0.5
        if random.random() < 0.5:
            kind, mount = "space", "size=%d" % int(len(self.new) * random.uniform(0.5, 3.2))
        else:
            kind, mount = "inodes", "size=64m,nr_inodes=%d" % random.randint(4, 6)
        try:
            t = self.target(hard, mount)
        except OSError:
            return "%s %s" % ("hard" if hard else "plain", kind), "no room for the old file", []
        if kind == "inodes":
            try:
                for n in range(20):
                    open(os.path.join(self.folder, "f%d" % n), "wb").close()
            except OSError:
                pass
        p = self.run(["encode", self.pbm, t])
        return "%s %s" % ("hard" if hard else "plain", kind), "exit %d" % p.returncode, \
            self.verdict(t, hard, next_run=False)

    def group(self):
        return self.group_trial(kill=True)

    def groupeio(self):
        return self.group_trial(kill=False)

    def group_trial(self, kill):
        if not hasattr(self, "batch"):
            # The inputs and their outputs, made once.
            src = os.path.join(self.base, "gin")
            os.makedirs(src)
            self.batch = []
            for n in range(1000):
                self.batch.append(os.path.join(src, "g%04d.xbm" % n))
                with open(self.batch[-1], "wb") as f:
                    f.write(b"#define g_width 12\n#define g_height 2\nstatic char g_bits[] = "
                            b"{0x%02x,0x0%x,0x01,0x02};\n" % (n % 256, n // 256))
            ref = os.path.join(self.base, "gref")
            self.run(["decode", "-o", ref] + self.batch)
            self.made = {n: open(os.path.join(ref, n), "rb").read() for n in os.listdir(ref)}
            began = time.time()
            self.run(["decode", "-j", "4", "-o", os.path.join(self.base, "gspan")] + self.batch)
            self.group_span = time.time() - began
            shutil.rmtree(os.path.join(self.base, "gspan"))
        out = os.path.join(self.folder, "o")
        os.makedirs(out)
        for name in sorted(self.made)[::2]:
            with open(os.path.join(out, name), "wb") as f:
                f.write(OLD)
        env, call = self.env, None
        if not kill:
            # One failing call of a group's steps, after a random count.
            call = random.choice(["syncfs", "fsync", "link", "rename", "fwrite"])
            rule = "%s:%s::%d" % (call, random.choice(["EIO", "ENOSPC"]), random.randint(0, 300))
            if call == "fsync":  # reached only once a syncfs has failed
                rule = "syncfs:EIO;" + rule
            env = dict(self.env, LD_PRELOAD=self.shim, XBMTOOL_FAULT=rule)
        p = subprocess.Popen(self.cmd + ["decode", "-j", "4", "-o", out] + self.batch, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if kill and random.random() < 0.5:
            time.sleep(random.uniform(0.2, 1.2) * self.group_span)
        elif kill:
            # Once the first new name is in place (500 old ones and the run
            # folder were there), a moment later: in the middle of a group.
            while p.poll() is None and len(os.listdir(out)) <= 501:
                time.sleep(0.0002)
            time.sleep(random.uniform(0, 0.004))
        if kill:
            p.send_signal(signal.SIGKILL)
        p.stderr.read()
        p.stderr.close()
        p.wait()
        bad = []
        n = self.run(["decode", "-o", out, self.batch[0]])
        if n.returncode != 0:
            bad.append("the next run: %r" % n.stderr[-200:])
        news, torn = 0, []
        for i, name in enumerate(sorted(self.made)):
            path = os.path.join(out, name)
            data = open(path, "rb").read() if os.path.exists(path) else None
            old = OLD if i % 2 == 0 else None
            if i > 0 and data not in (old, self.made[name]):  # the first is the next run's
                torn.append(name)
            news += data == self.made[name]
        if torn:
            bad.append("%d torn, first %s" % (len(torn), torn[0]))
        left = [os.path.join(r, d) for r, ds, _ in os.walk(self.folder) for d in ds if d.startswith(".xbmtool-")]
        if left or self.left(self.tmp):
            bad.append("left %s" % (left + self.left(self.tmp)))
        outcome = "killed" if p.returncode == -signal.SIGKILL else "ended first" if kill else \
            "%s, exit %d" % (call, p.returncode)
        return "1,000 files", "%s, %s new" % (outcome, "all" if news == 1000 else "none" if news <= 1 else "some"), bad

    def many(self):
        os.makedirs(os.path.join(self.folder, "in"))
        names = []
        for n in range(40):
            names.append(os.path.join(self.folder, "in", "p%02d.xbm" % n))
            with open(names[-1], "wb") as f:
                f.write(b"#define p_width 8\n#define p_height 2\nstatic char p_bits[] = {0x%02x,0x01};\n" % n)
        out = os.path.join(self.folder, "o")
        ps = [subprocess.Popen(self.cmd + ["decode", "-j", "4", "-o", out] + names, env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for _ in range(32)]
        failed = [p.stderr.read()[:200] for p in ps if p.wait() != 0]
        for p in ps:
            p.stderr.close()
        bad = ["%d of 32 failed, first %r" % (len(failed), failed[0])] if failed else []
        if len(os.listdir(out)) != 40 or self.left(out, self.tmp):
            bad.append("outputs %d, left %s" % (len(os.listdir(out)), self.left(out, self.tmp)))
        return "32 processes", "done", bad

    def remount(self):
        t = self.target(False, "size=64m")
        os.remove(t)
        if not hasattr(self, "inputs"):
            self.inputs, self.decoded = [], {}
            os.makedirs(os.path.join(self.base, "in"))
            for n in range(200):
                name = os.path.join(self.base, "in", "p%03d.xbm" % n)
                with open(name, "wb") as f:
                    f.write(b"#define p_width 16\n#define p_height 2\n"
                            b"static char p_bits[] = {0x%02x,0x01,0x02,0x03};\n" % (n % 256))
                self.inputs.append(name)
                self.decoded["p%03d.pbm" % n] = self.run(["decode", name, "-"]).stdout
        out = os.path.join(self.folder, "o")
        os.mkdir(out)
        # Every third an old target, every third of those with a second name.
        for n in range(0, 200, 3):
            with open(os.path.join(out, "p%03d.pbm" % n), "wb") as f:
                f.write(OLD)
            if n % 9 == 0:
                os.link(os.path.join(out, "p%03d.pbm" % n), os.path.join(out, "l%03d.pbm" % n))
        libc = ctypes.CDLL(None, use_errno=True)
        flags = {"ro": 0x20 | 0x01, "rw": 0x20}      # MS_REMOUNT, MS_RDONLY
        done, flips = threading.Event(), [0]

        def flip():
            while not done.is_set():
                # Refused (EBUSY) while a file is open for writing: tried again.
                if libc.mount(b"tmpfs", self.folder.encode(), b"tmpfs", flags["ro"], b"size=64m") == 0:
                    flips[0] += 1
                    time.sleep(random.uniform(0, 0.005))
                    libc.mount(b"tmpfs", self.folder.encode(), b"tmpfs", flags["rw"], b"size=64m")
                    time.sleep(random.uniform(0.005, 0.03))

        flipper = threading.Thread(target=flip)
        flipper.start()
        p = self.run(["decode", "-j", "4", "-o", out] + self.inputs)
        done.set()
        flipper.join()
        bad = []
        if libc.mount(b"tmpfs", self.folder.encode(), b"tmpfs", flags["rw"], b"size=64m") != 0:
            bad.append("not writable again: errno %d" % ctypes.get_errno())
        stale = len(self.left(out, self.tmp))
        p2 = self.run(["decode", self.inputs[0], os.path.join(out, "next.pbm")])
        if p2.returncode != 0:
            bad.append("the next run: %r" % p2.stderr[-200:])
        names = set(os.listdir(out)) - {"next.pbm"}
        for n in range(200):
            name = "p%03d.pbm" % n
            path = os.path.join(out, name)
            data = open(path, "rb").read() if name in names else None
            if data != self.decoded[name] and not (data == OLD if n % 3 == 0 else data is None):
                bad.append("%s: %s" % (name, "torn, %d bytes" % len(data) if data is not None else "gone"))
            elif n % 9 == 0 and os.stat(path).st_ino != os.stat(os.path.join(out, "l%03d.pbm" % n)).st_ino:
                bad.append("%s: links lost" % name)
        others = sorted(n for n in names if not (n[0] in "pl" and n.endswith(".pbm")))
        if others or self.left(self.tmp):
            bad.append("left %s" % (others + self.left(self.tmp)))
        new = sum(n in names and open(os.path.join(out, n), "rb").read() == self.decoded[n] for n in self.decoded)
        for key, value in (("outputs", 200), ("new", new), ("remounts read-only", flips[0]),
                           ("folders left for the next run", stale)):
            self.totals[key] = self.totals.get(key, 0) + value
        return "remounted" if flips[0] else "not remounted", "exit %d" % p.returncode, bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tool")
    parser.add_argument("kind", choices=["kill", "eio", "full", "many", "group", "groupeio", "remount"])
    parser.add_argument("count", type=int)
    parser.add_argument("--folder", default="/tmp/xbmtool-trials")
    parser.add_argument("--emulator", default="")
    a = parser.parse_args()
    trials = Trials(a.tool, os.path.join(a.folder, a.kind), a.emulator)
    # The shorter of two: the first run may pay for a start (wine's server).
    trials.spans = {hard: min(trials.span(hard), trials.span(hard)) for hard in (False, True)}
    outcomes, bad = {}, 0
    for n in range(a.count):
        try:
            kind, outcome, problems = getattr(trials, a.kind)()
        finally:
            trials.clean()
        outcomes[(kind, outcome)] = outcomes.get((kind, outcome), 0) + 1
        if problems:
            bad += 1
            print("bad trial %d (%s, %s): %s" % (n, kind, outcome, "; ".join(problems)), flush=True)
    if os.path.basename(a.emulator.split()[0] if a.emulator else "") == "wine":
        subprocess.run(["wineserver", "-k"], env=trials.env, stderr=subprocess.DEVNULL)
    shutil.rmtree(trials.base, ignore_errors=True)
    for (kind, outcome), count in sorted(outcomes.items()):
        print("%-24s %-22s %d" % (kind, outcome, count))
    for key, value in trials.totals.items():
        print("%-30s %d" % (key, value))
    print("%d trials, %d bad" % (a.count, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
