#!/usr/bin/env python3
"""Installation benchmarks: the launcher against `cp -a` of the same files.

Builds the packages in a scratch directory on the disk and on a tmpfs, makes
their diskette sets in master mode, installs them headless onto a directory
and (small packages) onto a blank FAT16 image, and prints a table per file
system. Every timed case runs its rounds with the launcher and its peers
(`cp -a`, `cp -r`, one `mcopy -s` process) taking turns, each after a sync;
the figures are medians. User time is the launcher's own (wait4) over the
file parts on the source diskettes; system calls per file are strace -c -f
counts of one more round of the launcher and of `cp -a`; the media host calls
are the media layer's own count (INSTKEL_HOST_CALLS); peak memory is the
launcher's maximum resident set (GNU time), in one more untimed round.

    scripts/bench [--build DIR] [--rounds N] [--fs disk,tmpfs] [--only CASE,...]
"""

import argparse
import fnmatch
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
    def __init__(self, seconds, status, max_rss_kb, host_calls, out, err, user=0.0):
        self.seconds, self.status, self.max_rss_kb, self.user = seconds, status, max_rss_kb, user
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
               err_f.read().decode(errors="replace"), usage.ru_utime)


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
    def __init__(self, key, name, files, capacity, fat=False):
        self.key, self.name, self.files, self.capacity, self.fat = key, name, files, capacity, fat


def small_files(count, size, per_dir):
    if per_dir:
        return [("d%03d/f%05d.dat" % (i // per_dir, i), size) for i in range(count)]
    return [("data/f%05d.dat" % i, size) for i in range(count)]


def cases(only):
    out = []
    for size, size_key in ((1024, "1k"), (64 * 1024, "64k")):
        for count in (300, 3000, 30000):
            for per_dir, layout_key, layout in ((0, "flat", "in one directory"), (100, "dirs", "in directories of 100")):
                key = "%s-%d-%s" % (size_key, count, layout_key)
                name = "%s files of %s %s" % (format(count, ","), "1 KB" if size == 1024 else "64 KB", layout)
                # FAT16 tops out at 2 GB: the image cases stop short of 30,000 files of 64 KB
                out.append(Case(key, name, small_files(count, size, per_dir), BIG,
                                fat=size * count <= 400 * 1024 * 1024))
    package = [("pkg/p%02d/f%04d.dat" % (i // 100, i), 72 * 1024 + (i * 37) % 4096) for i in range(1400)]
    out.append(Case("10mb", "10 files of 10 MB", [("big/f%02d.dat" % i, 10 * 1024 * 1024) for i in range(10)], BIG))
    out.append(Case("floppies", "100 MB package on 1.44M diskettes", package, FLOPPY_144))
    return [c for c in out if not only or any(fnmatch.fnmatch(c.key, pat) for pat in only)]


def cpu_seconds(run):
    return run.user


def sample_case(exe, work, rounds):
    """The sample's diskettes installed; its peak memory is what the others are held against."""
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
        cp.append(run_measured(["cp", "-a"] + [os.path.join(src, n) for n in names] + [dest]).seconds)
    rmtree(dest)
    rmtree(src)
    return {"inst": median(inst), "cp": median(cp), "rss": last.max_rss_kb}


def syscalls(cmd, work):
    """System calls of a run and its children, as strace -c -f counts them."""
    out = os.path.join(work, "strace.out")
    subprocess.run(["strace", "-c", "-f", "-o", out] + cmd, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = None
    with open(out) as f:
        for line in f:
            words = line.split()
            if words and words[-1] == "total":
                # "100.00 secs usecs/call calls [errors] total": calls is the fourth column
                total = int(words[3])
    os.unlink(out)
    return total


def package_case(exe, work, case, rounds, have_strace):
    """Master mode against cp -a of the master directory, the installation from
    the sets against cp -a (and cp -r) of the diskettes, each in rounds taking turns."""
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
    row = {"name": case.name, "key": case.key, "files": len(case.files)}

    made, cp_master = [], []
    copy = os.path.join(work, "mcopy")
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
        rmtree(copy)
        cp_master.append(run_measured(["cp", "-a", mast, copy]).seconds)
        rmtree(copy)
    row["master"], row["cp_master"], row["rss_master"] = median(made), median(cp_master), m.max_rss_kb
    names = renumber(disks)
    if len(names) != sum(counts):
        raise SystemExit("%s: %d diskettes made, %d expected" % (case.name, len(names), sum(counts)))
    row["parts"] = file_parts(disks, names)
    rmtree(root)  # the sets are what the rest needs: less room taken on a tmpfs

    keys_path = os.path.join(work, "install.keys")
    with open(keys_path, "w") as f:
        f.write(install_keys(k1))
    dest = os.path.join(work, "dest")
    sources = [os.path.join(disks, n) for n in names]
    inst, user, cpa, cpr = [], [], [], []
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
        user.append(last.user)
        rmtree(dest)
        os.makedirs(dest)
        cpa.append(run_measured(["cp", "-a"] + sources + [dest]).seconds)
        rmtree(dest)
        os.makedirs(dest)
        cpr.append(run_measured(["cp", "-r"] + sources + [dest]).seconds)
    row.update(inst=median(inst), cp=median(cpa), cpr=median(cpr), user=median(user), rss=last.max_rss_kb,
               media_calls=last.host_calls / row["parts"])
    if have_strace:
        rmtree(dest)
        os.makedirs(dest)
        row["strace"] = syscalls([exe, "--keys", keys_path, "--screen", os.path.join(work, "screen")]
                                 + install_args(disks, names, dest), work) / row["parts"]
        rmtree(dest)
        os.makedirs(dest)
        row["strace_cp"] = syscalls(["cp", "-a"] + sources + [dest], work) / row["parts"]

    if case.fat:
        row.update(fat_case(exe, work, case, disks, names, dest, rounds))
    rmtree(dest)
    rmtree(disks)
    return row


def fat_case(exe, work, case, disks, names, dest, rounds):
    """The installation onto a blank FAT16 hard-disk image, against one mcopy -s
    process copying the installed tree into a copy of the same blank image."""
    if not shutil.which("mcopy") or not shutil.which("mkfs.fat"):
        return {}
    # the tree mcopy copies: what the installation onto a directory made
    rmtree(dest)
    os.makedirs(dest)
    r = run_measured([exe, "--keys", os.path.join(work, "install.keys"), "--screen", os.path.join(work, "screen")]
                     + install_args(disks, names, dest))
    installed = os.path.join(dest, "KEL")
    if r.status != 3 or not os.path.isdir(installed):
        raise SystemExit("%s: no installed tree for the image case" % case.name)
    # room for every file in a cluster of its own (up to 32 KB) and the directories
    size_kb = min(2 * 1024 * 1024 - 1024, max(64 * 1024, len(case.files) * 40 + tree_bytes(installed) * 2 // 1024))
    blank = os.path.join(work, "blank.img")
    if os.path.exists(blank):
        os.unlink(blank)
    subprocess.run(["mkfs.fat", "-C", "-F", "16", blank, str(size_kb)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    img = os.path.join(work, "c.img")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    onto, mcopy = [], []
    for i in range(rounds):
        shutil.copy(blank, img)
        r = run_measured([exe, "--keys", os.path.join(work, "install.keys"), "--screen", os.path.join(work, "screen"),
                          "--drive", "A:floppy:" + ",".join(os.path.join(disks, n) for n in names),
                          "--drive", "C:hdd:" + img])
        if r.status != 3:
            raise SystemExit("%s, install onto an image: status %d\n%s" % (case.name, r.status, r.err))
        onto.append(r.seconds)
        shutil.copy(blank, img)
        os.sync()
        t0 = time.perf_counter()
        p = subprocess.run(["mcopy", "-s", "-m", "-i", img, installed, "::"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True)
        mcopy.append(time.perf_counter() - t0)
        if p.returncode != 0:
            raise SystemExit("mcopy: " + p.stderr.decode(errors="replace"))
    os.unlink(img)
    os.unlink(blank)
    return {"fat": median(onto), "mcopy": median(mcopy)}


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


def tmpfs_dir(args, cleanup):
    """A scratch directory on a tmpfs: --tmpfs, else /dev/shm when it is one,
    else one mounted here (root only). None and the reason when there is none."""
    if args.tmpfs:
        return args.tmpfs, None
    if os.path.isdir("/dev/shm") and fs_type("/dev/shm") == "tmpfs" and os.access("/dev/shm", os.W_OK):
        return tempfile.mkdtemp(prefix="instkel-bench-", dir="/dev/shm"), None
    mnt = tempfile.mkdtemp(prefix="instkel-tmpfs-")
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8g", "tmpfs", mnt], capture_output=True, text=True)
    if p.returncode != 0:
        os.rmdir(mnt)
        return None, "no tmpfs: /dev/shm is none and mount -t tmpfs failed (%s)" % p.stderr.strip()
    cleanup.append(lambda: (subprocess.run(["umount", mnt]), os.rmdir(mnt)))
    return mnt, None


def mb(kb, base):
    text = "%.1f MB" % (kb / 1024)
    return text + (" (%.2fx)" % (kb / base) if base else "")


def print_table(label, fs, rows, base_rss):
    print("\n### %s (%s)\n" % (label, fs))
    print("| Case | install | `cp -a` | ratio | `cp -r` | master mode | `cp -a` | ratio | user time per file "
          "| system calls per file (`cp -a`) | media host calls per file | peak memory |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        calls = "%.1f (%.1f)" % (r["strace"], r["strace_cp"]) if "strace" in r else ""
        print("| %s | %.3f s | %.3f s | %.2fx | %.3f s | %.3f s | %.3f s | %.2fx | %.1f us | %s | %.1f | %s |" % (
            r["name"], r["inst"], r["cp"], r["inst"] / r["cp"], r["cpr"], r["master"], r["cp_master"],
            r["master"] / r["cp_master"], r["user"] / r["parts"] * 1e6, calls, r["media_calls"],
            mb(r["rss"], base_rss)))
    fat = [r for r in rows if "fat" in r]
    if fat:
        print("\nOnto a blank FAT16 hard-disk image (%s), against one `mcopy -s -m` of the installed tree "
              "into a copy of the same image:\n" % fs)
        print("| Case | install onto the image | `mcopy -s` | ratio |")
        print("|---|---|---|---|")
        for r in fat:
            print("| %s | %.3f s | %.3f s | %.2fx |" % (r["name"], r["fat"], r["mcopy"], r["fat"] / r["mcopy"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-rel"), help="build directory holding instkel")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work", help="scratch directory on the disk (default: a new one under $TMPDIR)")
    ap.add_argument("--tmpfs", help="scratch directory on a tmpfs (default: under /dev/shm, or one mounted)")
    ap.add_argument("--fs", default="disk,tmpfs", help="where to run: disk, tmpfs or both (the default)")
    ap.add_argument("--only", default="",
                    help="cases, shell patterns allowed: sample, startup, 1k-300-flat ... 64k-30000-dirs, 10mb, floppies")
    args = ap.parse_args()
    exe = os.path.join(args.build, "instkel")
    if not os.access(exe, os.X_OK):
        raise SystemExit("no launcher at " + exe + " (build first, or give --build)")
    only = set(filter(None, args.only.split(",")))
    have_strace = shutil.which("strace") is not None
    cleanup = []
    places = []
    for fs in filter(None, args.fs.split(",")):
        if fs == "disk":
            work = args.work or tempfile.mkdtemp(prefix="instkel-bench-")
            os.makedirs(work, exist_ok=True)
            if not args.work:
                cleanup.append(lambda w=work: rmtree(w))
            places.append(("On the disk", work))
        elif fs == "tmpfs":
            work, why = tmpfs_dir(args, cleanup)
            if not work:
                print("tmpfs cases skipped: " + why)
                continue
            if not args.tmpfs and work.startswith("/dev/shm/"):
                cleanup.append(lambda w=work: rmtree(w))
            places.append(("On a tmpfs", work))
        else:
            raise SystemExit("--fs: disk or tmpfs, not " + fs)

    cpu, cores, mem, kernel = machine()
    print("Machine: %s, %d cores, %s, Linux %s" % (cpu, cores, mem, kernel))
    print("Launcher: %s; %d rounds per case taking turns, medians; %s" % (
        exe, args.rounds, "system calls by strace -c -f" if have_strace else "no strace: no system call counts"))
    try:
        base_rss = None
        for label, work in places:
            rows = []
            sample = None
            if not only or "sample" in only:
                sample = sample_case(exe, work, args.rounds)
                base_rss = base_rss or sample["rss"]
            for case in cases(only):
                rows.append(package_case(exe, work, case, args.rounds, have_strace))
                sys.stdout.flush()
            if sample:
                print("\n%s: the sample install %.3f s, `cp -a` %.3f s, peak memory %s" % (
                    label, sample["inst"], sample["cp"], mb(sample["rss"], None)))
            print_table(label, "%s, %s" % (fs_type(work), work), rows, base_rss)
            sys.stdout.flush()

        if places and (not only or "startup" in only):
            rows = startup_case(exe, places[0][1], args.rounds)
            print("\n| Data file | bytes | start-up to the first screen | per MB | peak memory |")
            print("|---|---|---|---|---|")
            for n, size, t, rss in rows:
                print("| %dx | %d | %.3f s | %.3f s | %s |" % (n, size, t, t / size * 1e6, mb(rss, base_rss)))
            per = {n: t / size for n, size, t, _ in rows}
            print("\nStart-up per byte, 1000x against 10x: %.2fx" % (per[1000] / per[10]))
    finally:
        for c in cleanup:
            c()


if __name__ == "__main__":
    main()
