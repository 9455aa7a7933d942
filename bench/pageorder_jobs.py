#!/usr/bin/env python3
"""Page order as a user sees it: whole zkprint runs of the test page.

For each graphics mode (vector, raster, raster-text) the plain, reversed
and booklet jobs run side by side, in interleaved rounds on one pinned
processor. A job's time is its best round's processor time: what other
work on the machine does to a run only adds to it. The cost of the extra
pages is the time of a long job less that of a short one; each order's
figure is its cost over the plain job's. Beside it: the long job's bytes over the
plain job's, and its peak memory. Then the peak memory of a short and a
long vector job (200 and 2,000 pages: past the budget of commands kept
decoded for the replay, which a short job fills) of each order, and of the
jobs that keep pages for a second pass or copy (manual duplex, a booklet
the driver copies twice, reversed booklets and reversed jobs, 16 up among
them, the driver copies 20 times): the goal is a peak that does not grow
with the pages. Last, copies made by
the driver: the peak memory of a 100-page vector job with few copies and
with ten times as many, which replays each page from its file for every
copy: the goal is the same peak (a ratio of 1.00).

    bench/pageorder_jobs.py [build-dir] [--rounds N] [--memory-pages A B]
                            [--copies A B]
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from benchpeer import pinned_environment  # noqa: E402

ORDERS = [("plain", []), ("reverse", ["--reverse"]), ("booklet", ["--booklet", "left"])]
# Jobs that keep what a page needs for a later pass or copy: beside the
# orders in the memory figures.
KEEPING = [("manual duplex", ["--manual-duplex"]),
           ("booklet, 2 driver copies", ["--booklet", "left", "--copies", "2", "--driver-copies"]),
           ("reversed booklet, 20 driver copies", ["--reverse", "--booklet", "left", "--copies", "20", "--driver-copies"]),
           ("reversed, 20 driver copies", ["--reverse", "--copies", "20", "--driver-copies"]),
           # 16 up, reversed, copied by the driver (--nup does not go with --booklet).
           ("16 up reversed, 20 driver copies", ["--nup", "16", "--reverse", "--copies", "20", "--driver-copies"])]
# (mode, pages of the short job, pages of the long job)
MODES = [("vector", 10, 60), ("raster", 1, 7), ("raster-text", 1, 7)]


def run(argv, env, cpu):
    """Runs argv pinned to cpu; answers (cpu seconds, peak KB)."""
    def pin():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, env=env, stdout=null, stderr=subprocess.PIPE, preexec_fn=pin)
        _, status, usage = os.wait4(proc.pid, 0)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{err}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-release")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--memory-pages", type=int, nargs=2, default=[200, 2000])
    parser.add_argument("--copies", type=int, nargs=2, default=[10, 100])
    args = parser.parse_args()
    zkprint = os.path.abspath(os.path.join(args.build, "tools", "zkprint"))
    with tempfile.TemporaryDirectory() as home:
        cpu, env = pinned_environment(home)
        out = os.path.join(home, "job.prn")

        def job(mode, order, pages):
            return [zkprint, "--test-page", "--pages", str(pages), "--graphics", mode, *order, "-o", out]

        print(f"  pinned to processor {cpu}, best of {args.rounds} rounds")
        print(f"  {'mode':<12}{'order':<9}{'extra pages':>12}{'cost/plain':>12}{'bytes/plain':>13}{'peak MB':>9}")
        for mode, short, long in MODES:
            shorts = {name: [] for name, _ in ORDERS}
            longs = {name: [] for name, _ in ORDERS}
            peaks = {name: 0 for name, _ in ORDERS}
            sizes = {}
            # Interleaved: each round runs every order once, so that a burst
            # of load falls on all of them alike.
            for _ in range(args.rounds):
                for name, order in ORDERS:
                    short_time, _ = run(job(mode, order, short), env, cpu)
                    long_time, peak = run(job(mode, order, long), env, cpu)
                    sizes[name] = os.path.getsize(out)
                    shorts[name].append(short_time)
                    longs[name].append(long_time)
                    peaks[name] = max(peaks[name], peak)
            costs = {name: min(longs[name]) - min(shorts[name]) for name, _ in ORDERS}
            plain = costs["plain"]
            for name, _ in ORDERS:
                cost = costs[name]
                ratio = cost / plain if plain > 0 else float("nan")
                print(f"  {mode:<12}{name:<9}{long - short:>12}{ratio:>11.2f}x"
                      f"{sizes[name] / sizes['plain']:>12.3f}x{peaks[name] / 1024:>9.1f}")
        few, many = args.memory_pages
        print(f"  peak memory of vector jobs, {few} and {many} pages (MB):")
        for name, order in ORDERS + KEEPING:
            _, small = run(job("vector", order, few), env, cpu)
            _, large = run(job("vector", order, many), env, cpu)
            print(f"  {name:<34}{small / 1024:>8.1f}{large / 1024:>8.1f}   ratio {large / small:.2f},"
                  f" {(large - small) / (many - few):.2f} KB a page")
        few, many = args.copies
        copies = [zkprint, "--test-page", "--pages", "100", "--graphics", "vector", "--driver-copies", "-o", os.devnull]
        _, small = run([*copies, "--copies", str(few)], env, cpu)
        _, large = run([*copies, "--copies", str(many)], env, cpu)
        print(f"  peak memory of 100 pages with {few} and {many} driver copies (MB): "
              f"{small / 1024:.1f} {large / 1024:.1f}   ratio {large / small:.2f}")


if __name__ == "__main__":
    main()
