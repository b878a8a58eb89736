#!/usr/bin/env python3
"""Emulator disk benchmark: the sample installation onto a raw hard-disk image
and onto the same disk as qcow2, dynamic VHD, VMDK and VDI files, which the
launcher serves through qemu-nbd. A fresh copy of the disk for every run,
synced before it starts;
rounds take turns between the formats; the figures are medians. A run that
only starts and leaves (Esc at the main menu) shows the fixed cost of the
server.

    python3 bench/disks_bench.py [--build DIR] [--rounds N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INSTALL_KEYS = "3 Enter y insert:A:2 Enter insert:A:3 Enter insert:A:4 Enter\n"
LEAVE_KEYS = "Esc y\n"
FORMATS = [("raw", None), ("qcow2", ["-O", "qcow2"]), ("dynamic VHD", ["-O", "vpc", "-o", "subformat=dynamic"]),
           ("VMDK", ["-O", "vmdk"]), ("VDI", ["-O", "vdi"])]


def run(cmd, ok=(0,)):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True)
    seconds = time.perf_counter() - t0
    if p.returncode not in ok:
        sys.exit(f"disks_bench: {' '.join(cmd)} ended with {p.returncode}: {p.stderr.decode(errors='replace')}")
    return seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=20)
    args = ap.parse_args()
    instkel = os.path.join(args.build, "instkel")
    with tempfile.TemporaryDirectory(prefix="instkel-disks-") as tmp:
        diskettes = os.path.join(tmp, "diskettes")
        shutil.copytree(os.path.join(ROOT, "sample", "diskettes"), diskettes)
        shutil.copy(os.path.join(ROOT, "data", "instkel.dat"), os.path.join(diskettes, "kelengl-1", "INSTKEL.DAT"))
        floppy = "A:floppy:" + ",".join(os.path.join(diskettes, d)
                                        for d in ("kelengl-1", "kelshar-1", "kelshar-2", "lngengl-1"))
        keys = {}
        for name, text in (("install", INSTALL_KEYS), ("leave", LEAVE_KEYS)):
            keys[name] = os.path.join(tmp, name + ".keys")
            with open(keys[name], "w") as f:
                f.write(text)
        raw = os.path.join(tmp, "disk.raw")
        run([instkel, "--drive", "C:hdd:" + raw, "--capacity", "C:64M", "--keys", keys["leave"]], ok=(0, 1, 3))
        disks = {}
        for name, convert in FORMATS:
            disks[name] = raw if convert is None else os.path.join(tmp, "disk." + name.split()[-1].lower())
            if convert:
                run(["qemu-img", "convert", "-f", "raw"] + convert + [raw, disks[name]])
        times = {(name, k): [] for name, _ in FORMATS for k in keys}
        work = os.path.join(tmp, "work.img")
        for _ in range(args.rounds):
            for name, _ in FORMATS:
                for k in keys:
                    # a sparse copy, on the host disk before the clock starts:
                    # the run's own sync at the end must not pay for the copy
                    run(["cp", "--sparse=always", disks[name], work])
                    os.sync()
                    times[(name, k)].append(run([instkel, "--drive", floppy, "--drive", "C:hdd:" + work,
                                                 "--keys", keys[k], "--screen", os.path.join(tmp, "screen")],
                                                ok=(0, 3)))
        base = statistics.median(times[("raw", "install")])
        print(f"{'disk':<12} {'install':>9} {'x raw':>6} {'start+leave':>12}")
        for name, _ in FORMATS:
            inst = statistics.median(times[(name, "install")])
            leave = statistics.median(times[(name, "leave")])
            print(f"{name:<12} {inst * 1000:8.1f}ms {inst / base:6.2f} {leave * 1000:10.1f}ms")


if __name__ == "__main__":
    main()
