# SPDX-License-Identifier: MIT
"""Times gridpage and slidechain against the floor of writing the same bytes.

gridpage N is run side by side with `cat` of a prebuilt page of the same bytes
into the same directory, both with no earlier file; the cost of replacing an
existing tm.htm is measured apart. slidechain is run beside minimal_writer,
which writes the same 100 files the same way. Runs alternate so that drift
hits both sides alike; dirty pages are synced before each run. Prints medians
of wall time and peak resident memory, and the ratios.
"""

import argparse
import filecmp
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def peak_kib(argv, cwd, stdin_bytes=None):
    """Peak resident memory of one run of argv, as GNU time reports it (a
    child's own figure from here would count this interpreter's pages)."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *argv], cwd=cwd,
                       input=stdin_bytes, stdout=subprocess.DEVNULL, check=True,
                       env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
        return int(report.read().split()[-1])


def timed(argv, cwd, stdin_bytes=None, stdout=subprocess.DEVNULL):
    """Wall seconds of one run of argv."""
    os.sync()
    read_end = None
    if stdin_bytes is not None:
        read_end, write_end = os.pipe()
        os.write(write_end, stdin_bytes)
        os.close(write_end)
    started = time.perf_counter()
    process = subprocess.Popen(argv, cwd=cwd, stdin=read_end, stdout=stdout,
                               stderr=subprocess.PIPE, env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
    _, status = os.waitpid(process.pid, 0)
    elapsed = time.perf_counter() - started
    if read_end is not None:
        os.close(read_end)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed: {process.stderr.read().decode()}")
    process.stderr.close()
    return elapsed


def remove(path):
    if path.exists():
        path.unlink()


def bench_gridpage(gridpage, work, n, runs):
    page = work / "tm.htm"
    reference = work / f"reference-{n}.htm"
    remove(page)
    timed([gridpage], work, f"{n}\n".encode())
    page.rename(reference)
    size = reference.stat().st_size

    grid, cat, replace, memory = [], [], [], []
    for _ in range(runs):
        remove(page)
        grid.append(timed([gridpage], work, f"{n}\n".encode()))
        replace.append(timed([gridpage], work, f"{n}\n".encode()))  # over the page just written
        remove(page)
        with open(page, "wb") as out:
            cat.append(timed(["cat", str(reference)], work, stdout=out))
    cat_memory = []
    for _ in range(3):
        remove(page)
        memory.append(peak_kib([gridpage], work, f"{n}\n".encode()))
        remove(page)
        cat_memory.append(peak_kib(["sh", "-c", f"exec cat {reference} > tm.htm"], work))
    if not filecmp.cmp(page, reference, shallow=False):
        sys.exit("cat did not copy the page")
    remove(page)
    remove(reference)
    return {
        "n": n,
        "bytes": size,
        "grid": statistics.median(grid),
        "cat": statistics.median(cat),
        "replace": statistics.median(replace),
        "peak_kib": statistics.median(memory),
        "cat_peak_kib": statistics.median(cat_memory),
    }


def bench_slidechain(slidechain, writer, work, runs):
    ours = work / "slidechain"
    floor = work / "minimal"
    for directory in (ours, floor):
        shutil.rmtree(directory, ignore_errors=True)
        directory.mkdir()

    def clear(directory):
        for page in directory.glob("*.htm"):
            page.unlink()

    chain, minimal = [], []
    for _ in range(runs):
        clear(ours)
        chain.append(timed([slidechain], ours))
        clear(floor)
        minimal.append(timed([writer], floor))
    memory = [peak_kib([slidechain], ours) for _ in range(3)]
    minimal_memory = [peak_kib([writer], floor) for _ in range(3)]
    same = all(filecmp.cmp(ours / f"{k:03d}.htm", floor / f"{k:03d}.htm", shallow=False)
               for k in range(1, 101))
    shutil.rmtree(ours)
    shutil.rmtree(floor)
    return {"chain": statistics.median(chain), "minimal": statistics.median(minimal),
            "peak_kib": statistics.median(memory),
            "minimal_peak_kib": statistics.median(minimal_memory), "same": same}


class LoopMount:
    """A file system of kind (ext4, xfs, exfat) on a sparse image in work,
    mounted through a loop device of its own while the block runs (exFAT
    through its FUSE driver on that device, as a stick is on Linux without
    the kernel's driver); needs root."""

    MAKE = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"],
            "exfat": ["mkfs.exfat"]}

    def __init__(self, work, kind):
        self.image = work / f"{kind}.img"
        self.root = work / kind
        self.kind = kind
        self.device = None

    def __enter__(self):
        self.root.mkdir(exist_ok=True)
        with open(self.image, "wb") as image:
            image.truncate(8 << 30)
        subprocess.run(self.MAKE[self.kind] + [str(self.image)], check=True,
                       stdout=subprocess.DEVNULL)
        self.device = subprocess.run(["losetup", "--find", "--show", str(self.image)], check=True,
                                     capture_output=True, text=True).stdout.strip()
        if self.kind == "exfat":
            subprocess.run(["mount.exfat-fuse", self.device, str(self.root)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(["mount", self.device, str(self.root)], check=True)
        if os.stat(self.root).st_dev == os.stat(self.root.parent).st_dev:
            sys.exit(f"{self.root} is not mounted")
        return self.root

    def __exit__(self, *_):
        subprocess.run(["umount", str(self.root)], check=True)
        subprocess.run(["losetup", "-d", self.device], check=False)
        self.image.unlink()


class Throttled:
    """The loop device beneath root slowed to iops writes a second, as a
    cheap USB stick is, through the version 1 block I/O controller."""

    FILE = pathlib.Path("/sys/fs/cgroup/blkio/blkio.throttle.write_iops_device")

    def __init__(self, device, iops):
        rdev = os.stat(device).st_rdev
        self.device = f"{os.major(rdev)}:{os.minor(rdev)}"
        self.iops = iops

    def __enter__(self):
        self.FILE.write_text(f"{self.device} {self.iops}\n")
        return self

    def __exit__(self, *_):
        self.FILE.write_text(f"{self.device} 0\n")


# What a careful shell does for the same pages: every new file written,
# the file system flushed once, each moved over its page, the directory
# flushed once; and for one page, written, flushed, moved.
# Through a pipe, so that no file system clones the blocks instead.
SHELL_SLIDES = ('for f in "$0"/*.htm; do cat "$f" | cat > ".${f##*/}.tmp"; done; sync -f .; '
                'for f in "$0"/*.htm; do mv ".${f##*/}.tmp" "${f##*/}"; done; sync .')
SHELL_PAGE = 'cat "$0" | cat > .tm.htm.tmp && sync .tm.htm.tmp && mv .tm.htm.tmp tm.htm && sync .'
# Over FUSE one flush of the file system need not reach the daemon's disk:
# a careful shell there flushes each file, as the programs do.
SHELL_SLIDES_EACH = ('for f in "$0"/*.htm; do cat "$f" | cat > ".${f##*/}.tmp" && '
                     'sync ".${f##*/}.tmp"; done; '
                     'for f in "$0"/*.htm; do mv ".${f##*/}.tmp" "${f##*/}"; done; sync .')


def bench_slow_stick(builds, work, kind, iops, n, runs):
    """Ratios against the careful shell on a throttled loop image of kind,
    for each build in builds (label, directory), interleaved."""
    mount = LoopMount(work, kind)
    with mount as root:
        source = root / "source"
        source.mkdir()
        label, build = builds[0]
        subprocess.run([str(build / "slidechain/slidechain")], cwd=source, check=True,
                       stdout=subprocess.DEVNULL)
        page = root / "page.htm"
        with open(page, "wb") as out:
            subprocess.run([str(build / "gridpage/gridpage")], cwd=source, input=f"{n}\n\n".encode(),
                           stdout=subprocess.DEVNULL, check=True)
            out.write((source / "tm.htm").read_bytes())
        (source / "tm.htm").unlink()
        times = {}
        sides = ([(f"slidechain {label}", [str(b / "slidechain/slidechain")], None)
                  for label, b in builds] +
                 [("shell, slides", ["bash", "-c", SHELL_SLIDES, str(source)], None)] +
                 ([("shell-each, slides", ["bash", "-c", SHELL_SLIDES_EACH, str(source)], None)]
                  if kind == "exfat" else []) +
                 [(f"gridpage {label}", [str(b / "gridpage/gridpage")], f"{n}\n\n".encode())
                  for label, b in builds] +
                 [("shell, page", ["bash", "-c", SHELL_PAGE, str(page)], None)])
        with Throttled(mount.device, iops):
            for run in range(runs):
                # Every other round in the opposite order: a run that pays for
                # what the one before it left (XFS frees a replaced page's
                # blocks after the rename) is then each side in turn.
                for name, argv, stdin in sides if run % 2 == 0 else sides[::-1]:
                    directory = root / name.split()[0]
                    directory.mkdir(exist_ok=True)
                    times.setdefault(name, []).append(timed(argv, directory, stdin))
    return {name: statistics.median(values) for name, values in times.items()}


# The same page written durably by the shell: as a first page (no earlier
# file), and replacing an earlier one.
SHELL_FIRST = 'cat "$0" | cat > tm.htm && sync tm.htm && sync .'


def bench_durable(builds, work, kind, n, runs, pause):
    """gridpage N of each build (label, directory) against the durable shell
    on a fresh, unthrottled loop image of kind: a first page and a page
    replacing an earlier one, sides interleaved, each run pause seconds after
    the dirty pages were synced (0: back to back)."""
    with LoopMount(work, kind) as root:
        page = root / "page.htm"
        subprocess.run([str(builds[0][1] / "gridpage/gridpage")], cwd=root,
                       input=f"{n}\n\n".encode(), stdout=subprocess.DEVNULL, check=True)
        (root / "tm.htm").rename(page)
        sides = []
        for label, build in builds:
            grid = [str(build / "gridpage/gridpage")]
            sides += [(f"first {label}", grid, f"{n}\n\n".encode(), False),
                      (f"replacing {label}", grid, f"{n}\n\n".encode(), True)]
        sides += [("first shell", ["bash", "-c", SHELL_FIRST, str(page)], None, False),
                  ("replacing shell", ["bash", "-c", SHELL_PAGE, str(page)], None, True)]
        times = {}
        for run in range(runs):
            for name, argv, stdin, earlier in sides if run % 2 == 0 else sides[::-1]:
                directory = root / name.replace(" ", "-")
                directory.mkdir(exist_ok=True)
                remove(directory / "tm.htm")
                if earlier:
                    shutil.copyfile(page, directory / "tm.htm")
                os.sync()
                time.sleep(pause)
                times.setdefault(name, []).append(timed(argv, directory, stdin))
        for name, _, _, _ in sides:
            directory = root / name.replace(" ", "-")
            if not filecmp.cmp(directory / "tm.htm", page, shallow=False):
                sys.exit(f"{name} did not write the page")
    return {name: statistics.median(values) for name, values in times.items()}


def print_gridpage_table(gridpage, work, ranges, runs, label=""):
    print("| " + (label and "file system | ") + "gridpage N | page MiB | gridpage s | cat s "
          "| ratio | MiB/s | replacing s | peak MiB | peak - page MiB | cat peak MiB |")
    print("|" + ("---|" if label else "") + "---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in ranges:
        r = bench_gridpage(gridpage, work, n, runs)
        page_mib = r["bytes"] / 2**20
        peak_mib = r["peak_kib"] / 1024
        print("| " + (label and f"{label} | ") +
              f"{n} | {page_mib:.1f} | {r['grid']:.3f} | {r['cat']:.3f} "
              f"| {r['grid'] / r['cat']:.2f} | {page_mib / r['grid']:.0f} | {r['replace']:.3f} "
              f"| {peak_mib:.1f} | {peak_mib - page_mib:.1f} | {r['cat_peak_kib'] / 1024:.1f} |",
              flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--ranges", default="1000,3000,6000")
    parser.add_argument("--work", type=pathlib.Path,
                        help="directory to write in (default: BUILD/bench-work)")
    parser.add_argument("--file-systems", default="",
                        help="also measure on loop images of these, e.g. ext4,xfs (needs root)")
    parser.add_argument("--flush-ranges", default="10,1000,3000",
                        help="the ranges measured on those file systems")
    parser.add_argument("--slow-stick", default="",
                        help="measure the save against a careful shell on loop images of these "
                        "throttled to 100 writes a second, e.g. ext4,xfs (needs root)")
    parser.add_argument("--before", type=pathlib.Path,
                        help="an earlier build, measured beside this one on --slow-stick "
                        "and --durable")
    parser.add_argument("--durable", default="",
                        help="measure gridpage N = 3000 writing its first page and replacing "
                        "one against the shell's durable write on unthrottled loop images of "
                        "these, e.g. ext4,xfs (needs root), back to back and 4 s apart")
    args = parser.parse_args()

    build = args.build.resolve()
    work = (args.work or build / "bench-work").resolve()
    work.mkdir(parents=True, exist_ok=True)
    gridpage = str(build / "gridpage/gridpage")
    slidechain = str(build / "slidechain/slidechain")
    writer = str(build / "bench/minimal_writer")

    if args.durable:
        builds = [("now", build)] + ([("before", args.before.resolve())] if args.before else [])
        print(f"{args.runs} runs each, medians; ratios to the shell's durable write\n")
        print("| file system | runs | build | first page s | ratio | replacing s | ratio |")
        print("|---|---|---|---:|---:|---:|---:|")
        for kind in args.durable.split(","):
            for pause, spacing in ((0, "back to back"), (4, "4 s apart")):
                t = bench_durable(builds, work, kind, 3000, args.runs, pause)
                for label, _ in builds + [("shell", None)]:
                    first, replacing = t[f"first {label}"], t[f"replacing {label}"]
                    print(f"| {kind} | {spacing} | {label} | {first:.3f} "
                          f"| {first / t['first shell']:.2f} | {replacing:.3f} "
                          f"| {replacing / t['replacing shell']:.2f} |", flush=True)
        return

    if args.slow_stick:
        builds = [("now", build)] + ([("before", args.before.resolve())] if args.before else [])
        print(f"{args.runs} runs each, medians, at 100 writes a second; ratios to the shell\n")
        print("| file system | build | slidechain s | ratio | gridpage 3000 (exFAT: 300) replacing s "
              "| ratio |")
        print("|---|---|---:|---:|---:|---:|")
        for kind in args.slow_stick.split(","):
            # exFAT's FUSE driver writes the device in small pieces: a page
            # of N = 3000 takes many minutes a run there, N = 300 seconds.
            t = bench_slow_stick(builds, work, kind, 100, 300 if kind == "exfat" else 3000,
                                 args.runs)
            for label, _ in builds:
                chain, grid = t[f"slidechain {label}"], t[f"gridpage {label}"]
                print(f"| {kind} | {label} | {chain:.2f} | {chain / t['shell, slides']:.2f} "
                      f"| {grid:.2f} | {grid / t['shell, page']:.2f} |", flush=True)
            print(f"| {kind} | shell | {t['shell, slides']:.2f} | 1 | {t['shell, page']:.2f} | 1 |")
            if "shell-each, slides" in t:
                each = t["shell-each, slides"]
                print(f"| {kind} | shell, each file flushed | {each:.2f} "
                      f"| {each / t['shell, slides']:.2f} | | |")
        return

    print(f"{args.runs} runs each, medians; writing in {work}\n")
    print_gridpage_table(gridpage, work, [int(text) for text in args.ranges.split(",")], args.runs)

    # Where the file system does not itself write a renamed file's data
    # before the rename (XFS), gridpage flushes the page first: the
    # "replacing" column beside ext4's, which needs no flush, shows its cost.
    if args.file_systems:
        print()
        ranges = [int(text) for text in args.flush_ranges.split(",")]
        for kind in args.file_systems.split(","):
            with LoopMount(work, kind) as root:
                print_gridpage_table(gridpage, root, ranges, args.runs,
                                     label=kind if kind != "xfs" else "XFS")

    s = bench_slidechain(slidechain, writer, work, args.runs)
    print("\n| slidechain s | minimal writer s | ratio | peak MiB | minimal writer peak MiB "
          "| same bytes |")
    print("|---:|---:|---:|---:|---:|:---|")
    print(f"| {s['chain']:.4f} | {s['minimal']:.4f} | {s['chain'] / s['minimal']:.2f} "
          f"| {s['peak_kib'] / 1024:.1f} | {s['minimal_peak_kib'] / 1024:.1f} "
          f"| {'yes' if s['same'] else 'NO'} |")


if __name__ == "__main__":
    main()
