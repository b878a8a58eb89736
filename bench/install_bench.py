#!/usr/bin/env python3
"""Installation benchmarks: the launcher against `cp -r` of the same files.

Builds the packages in a scratch directory, makes their diskette sets in
master mode, installs them headless, and prints one table with the machine's
description. Every timed case runs its rounds with the launcher and its
baseline taking turns, each after a sync; the figures are medians. The host
calls are the media layer's own count (INSTKEL_HOST_CALLS), divided by the
file parts on the source diskettes; peak memory is the run's maximum
resident set.

    scripts/bench [--build DIR] [--rounds N] [--work DIR] [--only CASE,...]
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
DATA_FILE = os.path.join(ROOT, "data", "instkel.dat")
SAMPLE = os.path.join(ROOT, "sample")

FLOPPY_144 = 1457664  # data bytes of a 1.44M diskette
BIG = 2_000_000_000   # "one diskette" for the sets that should not be split

# ---------------------------------------------------------------- running


class Run:
    def __init__(self, seconds, status, max_rss_kb, host_calls, out, err):
        self.seconds, self.status, self.max_rss_kb = seconds, status, max_rss_kb
        self.host_calls, self.out, self.err = host_calls, out, err


# The peak resident memory that wait4 gives for a child spawned from here is
# never below this script's own peak (exec records the parent's memory as the
# child's until then, and the start-up case holds a scaled data file of
# 11 MB), so the peak is taken by GNU time, a small parent of its own.
TIME = "/usr/bin/time"


def run_measured(cmd, want_rss=False, **kw):
    """Like run(); with want_rss, the peak resident memory of the child alone
    (through GNU time, whose start costs about a millisecond: leave it off in
    timed rounds)."""
    env = dict(os.environ)
    rss_file = None
    if want_rss:
        if not os.access(TIME, os.X_OK):
            raise SystemExit("no " + TIME + " (Debian package time): needed for the peak memory")
        fd, rss_file = tempfile.mkstemp(prefix="instkel-rss-")
        os.close(fd)
        cmd = [TIME, "-q", "-f", "%M", "-o", rss_file] + cmd
    calls_file = None
    if kw.get("want_calls"):
        fd, calls_file = tempfile.mkstemp(prefix="instkel-calls-")
        os.close(fd)
        env["INSTKEL_HOST_CALLS"] = calls_file
    # no write-back of an earlier case's files running into this one
    os.sync()
    t0 = time.perf_counter()
    out_f = tempfile.TemporaryFile()
    err_f = tempfile.TemporaryFile()
    p = subprocess.Popen(cmd, env=env, stdout=out_f, stderr=err_f, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    out_f.seek(0)
    err_f.seek(0)
    calls = None
    if calls_file:
        with open(calls_file) as f:
            text = f.read().strip()
        os.unlink(calls_file)
        calls = int(text) if text else None
    rss = None
    if rss_file:
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
        os.unlink(rss_file)
    return Run(seconds, p.returncode, rss, calls, out_f.read().decode(errors="replace"),
               err_f.read().decode(errors="replace"))


def rmtree(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


# ---------------------------------------------------------------- packages


def write_file(path, size, seed):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = (("%08d" % seed) * 128).encode()  # 1 KB, different per file
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def make_master(root, files):
    """A master directory at root (the hard disk of master mode): INSTKEL.DAT
    beside MASTKEL, whose CONTENTS lists `files` (relative paths, sizes) as
    common program files, plus one shared and one language file so that
    every set of a program installation has something on it."""
    rmtree(root)
    mast = os.path.join(root, "MASTKEL")
    os.makedirs(os.path.join(mast, "COMMON"))
    shutil.copy(DATA_FILE, os.path.join(root, "INSTKEL.DAT"))
    shutil.copy(DATA_FILE, os.path.join(mast, "COMMON", "INSTKEL.DAT"))
    lines = ["1c\\\tinstkel.dat"]
    for i, (rel, size) in enumerate(files):
        write_file(os.path.join(mast, "COMMON", rel.upper()), size, i)
        lines.append("1c\t" + rel)
    write_file(os.path.join(mast, "COMMON", "SHARED.DAT"), 1000, 7)
    lines.append("2c\tshared.dat")
    write_file(os.path.join(mast, "ENGL", "ENGLMSG.TXT"), 1000, 8)
    lines.append("3\tenglmsg.txt")
    with open(os.path.join(mast, "CONTENTS"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return mast


def master_args(root, disks, capacity):
    return ["--drive", "C:hdd:" + root, "--drive", "A:floppy:" + os.path.join(disks, "d01"),
            "--capacity", "A:%d" % capacity, "--program", "C:\\INSTALL.EXE", "--", "-m"]


def master_keys(counts):
    """Master mode: the program, shared and language sets of the given
    numbers of diskettes, English, then leave."""
    k1, k2, k3 = counts
    keys = ["3", "2 Enter"] + ["insert:A:new Enter"] * (k1 - 1)
    keys += ["3"] + ["insert:A:new Enter"] * k2
    keys += ["4"] + ["insert:A:new Enter"] * k3
    keys += ["Esc Esc y"]
    return "\n".join(keys) + "\n"


def labels(disks):
    out = []
    for d in sorted(os.listdir(disks)):
        p = os.path.join(disks, d, ".dos-label")
        out.append((d, open(p).read() if os.path.exists(p) else None))
    return out


def program_set_size(exe, work, root, capacity, estimate):
    """How many diskettes master mode needs for the program set: made once
    with more prompts answered than needed, the last diskette of the set is
    the first label ending in '#'."""
    disks = os.path.join(work, "probe")
    rmtree(disks)
    os.makedirs(disks)
    keys_path = os.path.join(work, "probe.keys")
    with open(keys_path, "w") as f:
        f.write("3\n2 Enter\n" + "insert:A:new Enter\n" * (estimate + 3))
    run_measured([exe, "--keys", keys_path, "--screen", os.path.join(work, "probe.screen")]
                 + master_args(root, disks, capacity))
    for i, (_, label) in enumerate(labels(disks)):
        if label and label.endswith("#"):
            rmtree(disks)
            return i + 1
    raise SystemExit("probe: no last diskette among " + str(labels(disks)))


def disk_names(n):
    return ["d%02d" % (i + 1) for i in range(n)]


def renumber(disks):
    """insert:A:new names the diskettes d02, d03, ... after d01; make sure the
    list is in that order."""
    return sorted(os.listdir(disks))


def install_args(disks, names, dest):
    return ["--drive", "A:floppy:" + ",".join(os.path.join(disks, n) for n in names),
            "--drive", "C:hdd:" + dest]


def install_keys(k1):
    keys = ["3 Enter", "y"] + ["insert:A:%d Enter" % i for i in range(2, k1 + 1)]
    keys += ["insert:A:%d Enter" % (k1 + 1), "insert:A:%d Enter" % (k1 + 2)]
    return "\n".join(keys) + "\n"


def file_parts(disks, names):
    n = 0
    for name in names:
        for dirpath, _, files in os.walk(os.path.join(disks, name)):
            n += sum(1 for f in files if f not in (".dos-label", "CONTENTS"))
    return n


def tree_bytes(path):
    total = 0
    for dirpath, _, files in os.walk(path):
        total += sum(os.path.getsize(os.path.join(dirpath, f)) for f in files)
    return total


# ---------------------------------------------------------------- cases


def median(xs):
    return statistics.median(xs) if xs else float("nan")


class Case:
    def __init__(self, name, files, capacity):
        self.name, self.files, self.capacity = name, files, capacity


def cases(only):
    small = [("data/f%04d.dat" % i, 1024) for i in range(3000)]
    spread = [("d%02d/f%04d.dat" % (i % 60, i), 1024) for i in range(3000)]
    large = [("big/f%02d.dat" % i, 10 * 1024 * 1024) for i in range(10)]
    package = [("pkg/p%02d/f%04d.dat" % (i // 100, i), 72 * 1024 + (i * 37) % 4096) for i in range(1400)]
    all_cases = [
        Case("3,000 files of 1 KB in one directory", small, BIG),
        Case("3,000 files of 1 KB in 60 directories", spread, BIG),
        Case("10 files of 10 MB", large, BIG),
        Case("100 MB package on 1.44M diskettes", package, FLOPPY_144),
    ]
    keys = ["one-dir", "60-dirs", "10mb", "floppies"]
    return [c for k, c in zip(keys, all_cases) if not only or k in only]


def sample_case(exe, work, rounds, results):
    """The sample's diskettes installed, against cp -r of them."""
    src = os.path.join(work, "sample")
    rmtree(src)
    shutil.copytree(os.path.join(SAMPLE, "diskettes"), src)
    shutil.copy(DATA_FILE, os.path.join(src, "kelengl-1", "INSTKEL.DAT"))
    names = ["kelengl-1", "kelshar-1", "kelshar-2", "lngengl-1"]
    keys_path = os.path.join(work, "sample.keys")
    with open(keys_path, "w") as f:
        f.write("3 Enter y insert:A:2 Enter insert:A:3 Enter insert:A:4 Enter\n")
    dest = os.path.join(work, "dest")
    inst, cp = [], []
    last = None
    for i in range(rounds + 1):
        rmtree(dest)
        os.makedirs(dest)
        # the last round measures the memory, untimed
        last = run_measured([exe, "--keys", keys_path, "--screen", os.path.join(work, "screen")]
                            + install_args(src, names, dest), want_rss=i == rounds, want_calls=True)
        if last.status != 3:
            raise SystemExit("sample install: status %d\n%s" % (last.status, last.err))
        if i == rounds:
            break
        inst.append(last.seconds)
        rmtree(dest)
        os.makedirs(dest)
        cp.append(run_measured(["cp", "-r"] + [os.path.join(src, n) for n in names] + [dest]).seconds)
    parts = file_parts(src, names)
    results.append(("install: the sample (%d file parts)" % parts, median(inst), median(cp), last.host_calls / parts,
                    last.max_rss_kb))
    return last.max_rss_kb


def package_case(exe, work, case, rounds, results):
    root = os.path.join(work, "master")
    mast = make_master(root, case.files)
    disks = os.path.join(work, "disks")
    total = tree_bytes(os.path.join(mast, "COMMON"))
    if case.capacity == BIG:
        k1 = 1
    else:
        k1 = program_set_size(exe, work, root, case.capacity, total // case.capacity + 2)
    counts = (k1, 1, 1)
    keys_path = os.path.join(work, "master.keys")
    with open(keys_path, "w") as f:
        f.write(master_keys(counts))

    # master mode, against cp -r of the master directory
    made, cp = [], []
    for i in range(rounds + 1):
        rmtree(disks)
        os.makedirs(disks)
        m = run_measured([exe, "--keys", keys_path, "--screen", os.path.join(work, "screen")]
                         + master_args(root, disks, case.capacity), want_rss=i == rounds)
        if m.status != 0:
            raise SystemExit("%s, master mode: status %d\n%s\n%s" % (case.name, m.status, m.err,
                                                                     open(os.path.join(work, "screen")).read()))
        if i == rounds:
            break
        made.append(m.seconds)
        copy = os.path.join(work, "mcopy")
        rmtree(copy)
        cp.append(run_measured(["cp", "-r", mast, copy]).seconds)
        rmtree(copy)
    names = renumber(disks)
    if len(names) != sum(counts):
        raise SystemExit("%s: %d diskettes made, %d expected" % (case.name, len(names), sum(counts)))
    parts = file_parts(disks, names)
    master_row = ("master mode: %s (%d diskettes)" % (case.name, len(names)), median(made), median(cp), None,
                  m.max_rss_kb)

    # installation from the sets, against cp -r of the diskettes
    keys_path = os.path.join(work, "install.keys")
    with open(keys_path, "w") as f:
        f.write(install_keys(k1))
    dest = os.path.join(work, "dest")
    inst, cp = [], []
    for i in range(rounds + 1):
        rmtree(dest)
        os.makedirs(dest)
        last = run_measured([exe, "--keys", keys_path, "--screen", os.path.join(work, "screen")]
                            + install_args(disks, names, dest), want_rss=i == rounds, want_calls=True)
        if last.status != 3:
            raise SystemExit("%s, install: status %d\n%s\n%s" % (case.name, last.status, last.err,
                                                                 open(os.path.join(work, "screen")).read()))
        if i == rounds:
            break
        inst.append(last.seconds)
        rmtree(dest)
        os.makedirs(dest)
        cp.append(run_measured(["cp", "-r"] + [os.path.join(disks, n) for n in names] + [dest]).seconds)
    results.append(("install: %s (%d file parts)" % (case.name, parts), median(inst), median(cp),
                    last.host_calls / parts, last.max_rss_kb))
    results.append(master_row)
    rmtree(dest)
    rmtree(disks)
    rmtree(root)


def scaled_data_file(data, n):
    """The shipped data file followed by n-1 copies of itself whose texts,
    menus and option sets carry names of their own (so every lookup and
    reference has a table n times as large to search), their references
    still naming the shipped texts; start-up file rules are not repeated."""
    out = [data]
    lines = data.split(b"\r\n")
    for i in range(1, n):
        suffix = b"~%d" % i
        copy = []
        for line in lines:
            words = line.split(b" ", 2)
            if words[0] in (b"STR", b"HMENU", b"VMENU", b"VOPTS") and len(words) >= 2:
                words[1] += suffix
                copy.append(b" ".join(words))
            elif words[0] != b"AUTSYS":
                copy.append(line)
        out.append(b"\r\n".join(copy))
    return b"".join(out)


def startup_case(exe, work, rounds):
    """Start-up to the first screen with the data file at 1, 10, 100 and
    1000 times its shipped size."""
    with open(DATA_FILE, "rb") as f:
        data = f.read()
    rows = []
    hdd = os.path.join(work, "starthdd")
    os.makedirs(hdd, exist_ok=True)
    for n in (1, 10, 100, 1000):
        disk = os.path.join(work, "start")
        rmtree(disk)
        os.makedirs(disk)
        scaled = scaled_data_file(data, n)
        with open(os.path.join(disk, "INSTKEL.DAT"), "wb") as f:
            f.write(scaled)
        keys_path = os.path.join(work, "empty.keys")
        open(keys_path, "w").close()
        times, rss = [], 0
        for i in range(rounds + 1):
            r = run_measured([exe, "--keys", keys_path, "--screen", os.path.join(work, "screen"),
                              "--drive", "A:floppy:" + disk, "--drive", "C:hdd:" + hdd], want_rss=i == rounds)
            if r.status != 3:
                raise SystemExit("start-up %dx: status %d\n%s" % (n, r.status, r.err))
            if i == rounds:
                rss = r.max_rss_kb
            else:
                times.append(r.seconds)
        rows.append((n, len(scaled), median(times), rss))
        rmtree(disk)
    return rows


# ---------------------------------------------------------------- report


def machine():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = ""
    try:
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal"):
                mem = "%.0f GB RAM" % (int(line.split()[1]) / 1024 / 1024)
    except OSError:
        pass
    return cpu, os.cpu_count(), mem, platform.release()


def fs_type(path):
    try:
        return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-rel"), help="build directory holding instkel")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work", help="scratch directory (default: a new one under $TMPDIR)")
    ap.add_argument("--only", default="", help="sample,one-dir,60-dirs,10mb,floppies,startup")
    args = ap.parse_args()
    exe = os.path.join(args.build, "instkel")
    if not os.access(exe, os.X_OK):
        raise SystemExit("no launcher at " + exe + " (build first, or give --build)")
    only = set(filter(None, args.only.split(",")))
    work = args.work or tempfile.mkdtemp(prefix="instkel-bench-")
    os.makedirs(work, exist_ok=True)

    cpu, cores, mem, kernel = machine()
    print("Machine: %s, %d cores, %s, Linux %s, scratch on %s (%s)" % (cpu, cores, mem, kernel, fs_type(work), work))
    print("Launcher: %s; %d rounds per case, medians\n" % (exe, args.rounds))

    results = []
    base_rss = None
    if not only or "sample" in only:
        base_rss = sample_case(exe, work, args.rounds, results)
    for case in cases(only):
        package_case(exe, work, case, args.rounds, results)

    print("| Case | instkel | `cp -r` | ratio | host calls per file part | peak memory |")
    print("|---|---|---|---|---|---|")
    for name, t, c, calls, rss in results:
        mem_text = "%.1f MB" % (rss / 1024)
        if base_rss:
            mem_text += " (%.2fx)" % (rss / base_rss)
        print("| %s | %.3f s | %.3f s | %.1fx | %s | %s |" % (name, t, c, t / c, "%.1f" % calls if calls else "",
                                                          mem_text))
    one = next((r for r in results if r[0].startswith("install: 3,000 files of 1 KB in one")), None)
    sixty = next((r for r in results if r[0].startswith("install: 3,000 files of 1 KB in 60")), None)
    if one and sixty:
        print("\nOne directory against 60 directories: %.2fx" % (one[1] / sixty[1]))

    if not only or "startup" in only:
        rows = startup_case(exe, work, args.rounds)
        print("\n| Data file | bytes | start-up to the first screen | per MB | peak memory |")
        print("|---|---|---|---|---|")
        for n, size, t, rss in rows:
            mem_text = "%.1f MB" % (rss / 1024)
            if base_rss:
                mem_text += " (%.2fx)" % (rss / base_rss)
            print("| %dx | %d | %.3f s | %.3f s | %s |" % (n, size, t, t / size * 1e6, mem_text))
        per = {n: t / size for n, size, t, _ in rows}
        print("\nStart-up per byte, 1000x against 10x: %.2fx" % (per[1000] / per[10]))
    if not args.work:
        rmtree(work)


if __name__ == "__main__":
    main()
