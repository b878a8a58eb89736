#!/usr/bin/env python3
"""Image benchmarks: the launcher on FAT diskette images against mtools.

Makes the sample's sets (files grown SCALE times, so that data, not start-up,
counts) as 1.44M images in master mode, and installs the program from them
headless, onto a directory and onto a FAT16 hard-disk image; mtools does the
same files: mformat, mcopy -s -m and mlabel for the sets, mcopy -s -m -n out
of the images, mcopy -s -m of the installed tree into a blank disk image. Rounds take
turns between the launcher and mtools; the figures are medians.

    python3 bench/images_bench.py [--build DIR] [--rounds N] [--scale K]
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

MASTER_KEYS = """3
2 Enter
3 insert:A:new Enter
4 insert:A:new Enter
1 Space Enter 4 insert:A:new Enter
1 Space Enter 4 insert:A:new Enter
Esc Esc y
"""
# the program set, the shared set and English, as the first three images
INSTALL_KEYS = "3 Enter y insert:A:2 Enter insert:A:3 Enter Enter Esc y\n"


def run(cmd, **kw):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, env=ENV, stdin=subprocess.DEVNULL, capture_output=True, **kw)
    seconds = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit(f"images_bench: {' '.join(cmd)} ended with {p.returncode}: {p.stderr.decode(errors='replace')}")
    return seconds


def timed(steps):
    t0 = time.perf_counter()
    for s in steps:
        run(s)
    return time.perf_counter() - t0


def grow(master, scale):
    """Every package file SCALE times its size; the contents and data files stay."""
    for d, _, files in os.walk(master):
        for f in files:
            if f.upper() in ("CONTENTS", "INSTKEL.DAT"):
                continue
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                data = fh.read()
            with open(p, "wb") as fh:
                fh.write(data * scale)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--scale", type=int, default=12)
    a = ap.parse_args()
    instkel = os.path.join(a.build, "instkel")
    if not os.access(instkel, os.X_OK):
        sys.exit(f"images_bench: {instkel} not found; build first")
    for tool in ("mformat", "mcopy", "mlabel"):
        if not shutil.which(tool):
            sys.exit("images_bench: mtools is needed")

    work = tempfile.mkdtemp(prefix="instkel-images-bench-")
    master = os.path.join(work, "m")
    shutil.copytree(os.path.join(ROOT, "sample", "MASTKEL"), os.path.join(master, "MASTKEL"))
    shutil.copy(os.path.join(ROOT, "data", "instkel.dat"), os.path.join(master, "INSTKEL.DAT"))
    shutil.copy(os.path.join(ROOT, "data", "instkel.dat"), os.path.join(master, "MASTKEL", "COMMON", "INSTKEL.DAT"))
    grow(os.path.join(master, "MASTKEL"), a.scale)
    with open(os.path.join(work, "master.keys"), "w") as f:
        f.write(MASTER_KEYS)
    with open(os.path.join(work, "install.keys"), "w") as f:
        f.write(INSTALL_KEYS)

    def make_sets(r):
        out = os.path.join(work, f"sets{r}")
        os.makedirs(out)
        s = run([instkel, "--drive", f"C:hdd:{master}", "--drive", f"A:floppy:{out}/disk1.img",
                 "--capacity", "A:1.44M", "--program", "C:\\INSTALL.EXE",
                 "--keys", os.path.join(work, "master.keys"), "--", "-m"])
        return s, out

    # What the sets hold, as trees for mtools to copy: taken from a first run.
    _, first = make_sets("ref")
    images = sorted(os.listdir(first), key=lambda n: int(n[4:-4]))
    trees, labels = [], []
    for i, img in enumerate(images):
        t = os.path.join(work, "trees", str(i))
        os.makedirs(t)
        run(["mcopy", "-s", "-m", "-n", "-i", os.path.join(first, img), "::*", t + "/"])
        trees.append(t)
        out = subprocess.run(["mlabel", "-s", "-i", os.path.join(first, img), "::"], env=ENV,
                             capture_output=True, text=True).stdout
        labels.append(out.split("Volume label is ", 1)[1].strip())
    data_bytes = sum(os.path.getsize(os.path.join(d, f)) for t in trees for d, _, fs in os.walk(t) for f in fs)

    def mtools_sets(r):
        out = os.path.join(work, f"msets{r}")
        os.makedirs(out)
        steps = []
        for i, t in enumerate(trees):
            img = os.path.join(out, f"disk{i + 1}.img")
            steps.append(["mformat", "-C", "-f", "1440", "-i", img, "::"])
            steps.append(["mcopy", "-s", "-m", "-i", img] + [os.path.join(t, n) for n in sorted(os.listdir(t))] + ["::"])
            steps.append(["mlabel", "-i", img, "::" + labels[i]])
        return timed(steps)

    install_images = ",".join(os.path.join(first, n) for n in images)

    def install(r):
        c = os.path.join(work, f"c{r}")
        os.makedirs(c)
        return run([instkel, "--drive", f"A:floppy:{install_images}", "--drive", f"C:hdd:{c}",
                    "--keys", os.path.join(work, "install.keys")])

    def mtools_install(r):
        c = os.path.join(work, f"mc{r}")
        os.makedirs(c)
        return timed([["mcopy", "-s", "-m", "-n", "-i", os.path.join(first, n), "::KEL", c + "/"]
                      for n in images[:3]])

    # onto a FAT16 hard-disk image, from a blank one made once
    blank_hdd = os.path.join(work, "blank-hdd.img")
    run(["mkfs.fat", "-C", "-F", "16", blank_hdd, "32768"])
    installed = os.path.join(work, "c0", "KEL")

    def install_hdd(r):
        img = os.path.join(work, f"hdd{r}.img")
        shutil.copy(blank_hdd, img)
        return run([instkel, "--drive", f"A:floppy:{install_images}", "--drive", f"C:hdd:{img}",
                    "--keys", os.path.join(work, "install.keys")])

    def mtools_install_hdd(r):
        img = os.path.join(work, f"mhdd{r}.img")
        shutil.copy(blank_hdd, img)
        return timed([["mcopy", "-s", "-m", "-i", img, installed, "::"]])

    results = {k: [] for k in ("sets", "msets", "install", "minstall", "hdd", "mhdd")}
    for r in range(a.rounds):
        results["sets"].append(make_sets(r)[0])
        results["msets"].append(mtools_sets(r))
        results["install"].append(install(r))
        results["minstall"].append(mtools_install(r))
        results["hdd"].append(install_hdd(r))
        results["mhdd"].append(mtools_install_hdd(r))
    # the runs did what they were timed for
    want = sorted(os.path.relpath(os.path.join(d, f), installed) for d, _, fs in os.walk(installed) for f in fs)
    if len(want) < 5:
        sys.exit("images_bench: the installation did not happen")
    listing = subprocess.run(["mdir", "-/", "-b", "-i", os.path.join(work, "hdd0.img"), "::KEL"], env=ENV,
                             capture_output=True, text=True).stdout
    if len([l for l in listing.splitlines() if not l.endswith("/")]) != len(want):
        sys.exit("images_bench: the hard-disk image does not hold the installation:\n" + listing)
    med = {k: statistics.median(v) for k, v in results.items()}

    print(f"machine: {platform.node()} {platform.machine()} {os.cpu_count()} CPUs, {platform.platform()}")
    print(f"sets: {len(images)} images of 1.44M, {data_bytes} bytes of files (sample x{a.scale}); "
          f"{a.rounds} rounds, medians")
    print(f"{'case':32} {'instkel s':>10} {'mtools s':>10} {'ratio':>7}")
    print(f"{'make the image sets':32} {med['sets']:10.3f} {med['msets']:10.3f} {med['sets'] / med['msets']:7.2f}")
    print(f"{'install from the images':32} {med['install']:10.3f} {med['minstall']:10.3f} "
          f"{med['install'] / med['minstall']:7.2f}")
    print(f"{'install onto a FAT16 disk image':32} {med['hdd']:10.3f} {med['mhdd']:10.3f} "
          f"{med['hdd'] / med['mhdd']:7.2f}")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
