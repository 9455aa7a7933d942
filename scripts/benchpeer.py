#!/usr/bin/env python3
"""The test page in the raster graphics modes against a peer renderer.

zkprint writes the test page as PostScript (the same shapes, pens, dashes,
ramps, photograph, hatches and Latin text with its background, lines and
simulated bold, at the printer's resolution and printable area; not the
Japanese text nor the string of glyph indices); Ghostscript renders that
into PCL (cljet5c in colour, ljet4 in black and white) while zkprint
prints the page as a raster job. Both print the same number of pages, in
alternating rounds on one pinned processor; the figure is our processor
time over the peer's (median of the rounds), with the wall-clock ratio and
both programs' peak memory beside it.

    scripts/benchpeer.py [build-dir] [--pages N] [--rounds N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, env, cpu):
    """Runs argv pinned to cpu; answers (cpu seconds, wall seconds, peak KB)."""
    def pin():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, env=env, stdout=null, stderr=subprocess.PIPE, preexec_fn=pin)
        _, status, usage = os.wait4(proc.pid, 0)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{err}")
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss


def pinned_environment(home):
    """The processor runs are pinned to (the last this process may use) and
    an environment whose printer store lives in home."""
    cpus = sorted(os.sched_getaffinity(0))
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZKPRINT_")}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), SOURCE_DATE_EPOCH="1700000000", TZ="UTC")
    return (cpus[-1] if cpus else None), env


def medians(ours, peer):
    """Of two lists of run() answers: the median processor and wall times
    and the largest peak memory (MB), ours then the peer's for each."""
    return (statistics.median(r[0] for r in ours), statistics.median(r[0] for r in peer),
            statistics.median(r[1] for r in ours), statistics.median(r[1] for r in peer),
            max(r[2] for r in ours) / 1024, max(r[2] for r in peer) / 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-release")
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    gs = shutil.which("gs")
    if not gs:
        print("  peer: no gs (Ghostscript) installed; scripts/deps installs it")
        return
    zkprint = os.path.abspath(os.path.join(args.build, "tools", "zkprint"))
    with tempfile.TemporaryDirectory() as home:
        cpu, env = pinned_environment(home)
        cases = [(300, False), (600, False), (300, True), (600, True)]
        print(f"  {args.pages} pages a run, {args.rounds} rounds, pinned to processor {cpu}")
        # What the PostScript page cannot draw as the test page does.
        print("  the peer's page leaves out the Japanese text and \"Glyphs\" (a string of glyph"
              " indices), and sets the Latin text in Helvetica")
        for dpi, mono in cases:
            # The reference printer prints Fast and Normal at 300 dpi and
            # Best (its default) at 600.
            quality = "draft" if dpi == 300 else "best"
            ps = os.path.join(home, f"page{dpi}.ps")
            common = [zkprint, "--test-page", "--pages", str(args.pages), "--quality", quality]
            run(common + ["--postscript", "-o", ps], env, cpu)
            ours_cmd = common + ["--graphics", "raster", "-o", os.path.join(home, "ours.prn")]
            if mono:
                ours_cmd.append("--mono")
            device = "ljet4" if mono else "cljet5c"
            peer_cmd = [gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", f"-sDEVICE={device}", f"-r{dpi}",
                        "-sOutputFile=" + os.path.join(home, "peer.prn"), ps]
            run(ours_cmd, env, cpu)  # the store and the printer installed before timing
            ours, peer = [], []
            for _ in range(args.rounds):
                ours.append(run(ours_cmd, env, cpu))
                peer.append(run(peer_cmd, env, cpu))
            o_cpu, p_cpu, o_wall, p_wall, o_mem, p_mem = medians(ours, peer)
            o_bytes = os.path.getsize(os.path.join(home, "ours.prn"))
            p_bytes = os.path.getsize(os.path.join(home, "peer.prn"))
            name = f"peer:raster{'-mono' if mono else ''}/{dpi} vs gs {device}"
            print(f"  {name:<36} ratio {o_cpu / p_cpu:5.2f}x  (cpu {o_cpu:.2f} s / {p_cpu:.2f} s, "
                  f"wall {o_wall / p_wall:.2f}x, peak {o_mem:.0f} MB / {p_mem:.0f} MB, "
                  f"bytes {o_bytes / p_bytes:.2f}x, {o_bytes / 1024 / args.pages:.0f} KB / "
                  f"{p_bytes / 1024 / args.pages:.0f} KB a page)")


if __name__ == "__main__":
    main()
