#!/usr/bin/env python3
"""Real documents printed whole, by zkprint and by Ghostscript.

The PDF files of scripts/docs (a long text manual, a graphics manual, a
manual of large images, a Japanese manual, a slide deck with transparency)
are printed at 600 dpi by zkprint and by Ghostscript reading the same file
into its device of the same kind:

    ours                                     peer (gs device)
    PCL XL (--backend pclxl)                 pxlcolor
    PCL 5 vector (--backend pcl5)            pxlcolor
    colour raster (--graphics raster)        cljet5c
    mono raster (--graphics raster --mono)   ljet4
    PostScript (--backend ps)                ps2write

Both run whole processes in interleaved rounds on one pinned processor.
The figure is our processor time over the peer's (medians of the rounds),
with the wall-clock ratio, both programs' time a page, bytes a page and
peak memory beside it. A document zkprint cannot print (or Ghostscript) is
reported as skipped with the first line of the error.

Then, on one document (the text manual, joined with itself by pdfunite to
1,000 pages): our peak memory for its first 10 pages and for 1,000, in each
mode, plain, reversed and as a booklet (the goal: the same peak whatever
the page count, within 1.2 times); the peak memory of a page with
one 100-megapixel image (10,000 x 10,000 samples, written here), in each
mode (the goal: a fixed budget; an image is read and drawn 4 MB of
decoded rows at a time); and the time to the first byte of a 100-page job
written to a pipe, against the whole job's time.

    bench/documents.py [build-dir] [--rounds N] [--docs A,B] [--modes A,B]
                       [--no-table] [--no-growth]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from benchpeer import medians, pinned_environment, run  # noqa: E402

# name, our options, peer device
MODES = [
    ("pclxl", ["--backend", "pclxl"], "pxlcolor"),
    ("pcl5-vector", ["--backend", "pcl5", "--graphics", "vector"], "pxlcolor"),
    ("raster", ["--backend", "pcl5", "--graphics", "raster"], "cljet5c"),
    ("raster-mono", ["--backend", "pcl5", "--graphics", "raster", "--mono"], "ljet4"),
    ("postscript", ["--backend", "ps"], "ps2write"),
]
DPI = 600


class Failed(Exception):
    pass


def measure(argv, env, cpu):
    """run() that answers a failure instead of leaving the program."""
    try:
        return run(argv, env, cpu)
    except SystemExit as e:
        raise Failed(str(e).splitlines()[-1] if str(e).strip() else "failed") from None


def first_byte(argv, env, cpu):
    """Runs argv (writing its job to standard output) pinned to cpu;
    answers (seconds to the first byte, seconds to the end)."""
    def pin():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=pin)
    first = None
    while proc.stdout.read1(1 << 16):
        if first is None:
            first = time.monotonic() - start
    proc.wait()
    if proc.returncode != 0:
        raise Failed(f"exit status {proc.returncode}")
    return first if first is not None else float("nan"), time.monotonic() - start


def page_count(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-release")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--docs", help="comma-separated names of scripts/docs (all)")
    parser.add_argument("--modes", help="comma-separated modes (all): " + ", ".join(m[0] for m in MODES))
    parser.add_argument("--no-table", action="store_true", help="leave out the comparison with Ghostscript")
    parser.add_argument("--no-growth", action="store_true", help="leave out memory and first byte")
    parser.add_argument("--growth-doc", default="text-manual",
                        help="the document of memory and first byte (text-manual; else the longest)")
    args = parser.parse_args()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    gs = shutil.which("gs")
    if not gs:
        print("  documents: no gs (Ghostscript) installed; scripts/deps installs it")
        return
    fetched = subprocess.run([sys.executable, os.path.join(root, "scripts", "docs")] +
                             (args.docs.split(",") if args.docs else []), capture_output=True, text=True)
    docs = [line for line in fetched.stdout.splitlines() if line.endswith(".pdf")]
    for line in fetched.stderr.strip().splitlines():
        print("  " + line)
    if not docs:
        print("  documents: none could be had (scripts/docs)")
        return
    modes = [m for m in MODES if not args.modes or m[0] in args.modes.split(",")]
    zkprint = os.path.abspath(os.path.join(args.build, "tools", "zkprint"))
    with tempfile.TemporaryDirectory() as home:
        cpu, env = pinned_environment(home)
        ours_out, peer_out = os.path.join(home, "ours.prn"), os.path.join(home, "peer.prn")
        if not args.no_table:
            print(f"  {DPI} dpi, {args.rounds} rounds, pinned to processor {cpu}; ratio = our processor time"
                  " / Ghostscript's (medians)")
            print(f"  {'document':<16}{'mode':<12}{'vs gs':<10}{'ratio':>6}{'wall':>6}{'ms/page':>15}"
                  f"{'KB/page':>15}{'peak MB':>12}")
        # The printers installed before timing.
        for _, options, _ in modes:
            measure([zkprint, "--test-page", *options, "-o", ours_out], env, cpu)
        for pdf in docs if not args.no_table else []:
            name = os.path.splitext(os.path.basename(pdf))[0]
            pages = page_count(pdf) or 1
            for mode, options, device in modes:
                ours_cmd = [zkprint, pdf, *options, "-o", ours_out]
                peer_cmd = [gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", f"-sDEVICE={device}", f"-r{DPI}",
                            "-sOutputFile=" + peer_out, pdf]
                ours, peer = [], []
                try:
                    # Interleaved: a burst of load falls on both alike.
                    for _ in range(args.rounds):
                        ours.append(measure(ours_cmd, env, cpu))
                        peer.append(measure(peer_cmd, env, cpu))
                except Failed as e:
                    # zkprint names itself in its messages.
                    who = "" if len(ours) == len(peer) else "gs: "
                    print(f"  {name:<16}{mode:<12}{device:<10} skipped: {who}{e}")
                    continue
                o_cpu, p_cpu, o_wall, p_wall, o_mem, p_mem = medians(ours, peer)
                o_kb = os.path.getsize(ours_out) / 1024 / pages
                p_kb = os.path.getsize(peer_out) / 1024 / pages
                print(f"  {name:<16}{mode:<12}{device:<10}{o_cpu / p_cpu:6.2f}{o_wall / p_wall:6.2f}"
                      f"{1000 * o_cpu / pages:8.1f}/{1000 * p_cpu / pages:<6.1f}{o_kb:8.0f}/{p_kb:<6.0f}"
                      f"{o_mem:6.0f}/{p_mem:<5.0f}")
            print(f"  {'':<16}({pages} pages)")
        if not args.no_growth:
            chosen = [d for d in docs if os.path.basename(d) == args.growth_doc + ".pdf"]
            growth(zkprint, chosen[0] if chosen else max(docs, key=page_count), modes, env, cpu, args.rounds)


def big_image_pdf(path, side=10000):
    """Writes a one-page PDF (US Letter) drawing one RGB image of side x
    side samples (diagonal stripes, Flate) 8 inches square."""
    base = bytes((i * 7 // 3) & 255 for i in range(3 * side + 3 * 256))
    z = zlib.compressobj(1)
    data = b"".join([z.compress(base[3 * (y % 256):3 * (y % 256) + 3 * side]) for y in range(side)] + [z.flush()])
    content = b"q 576 0 0 576 18 108 cm /Im0 Do Q"
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >>"
            b" /Contents 4 0 R >>",
            b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
            b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
            b" /Filter /FlateDecode /Length %d >>\nstream\n" % (side, side, len(data)) + data + b"\nendstream"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def joined(pdf, pages, folder):
    """The document joined with itself (pdfunite) to at least pages pages;
    the document itself when it has them or pdfunite is missing."""
    have = page_count(pdf)
    if have >= pages or not shutil.which("pdfunite") or have == 0:
        return pdf
    out = os.path.join(folder, f"joined-{pages}.pdf")
    subprocess.run(["pdfunite", *[pdf] * -(-pages // have), out], check=True, capture_output=True)
    return out


def growth(zkprint, pdf, modes, env, cpu, rounds):
    """Peak memory of the first 10 pages and of 1,000, of a page with a
    100-megapixel image, and the first byte of a 100-page job."""
    folder = env.get("HOME", tempfile.gettempdir())
    long_pdf = joined(pdf, 1000, folder)
    pages = min(1000, page_count(long_pdf))
    name = os.path.splitext(os.path.basename(pdf))[0]
    print(f"  peak memory of {name}: 10 pages / {pages} (MB)")
    orders = [("plain", [])]
    for mode, options, _ in modes:
        runs = orders + [("reverse", ["--reverse"]), ("booklet", ["--booklet", "left"])]
        for order, extra in runs:
            try:
                short = measure([zkprint, pdf, "--page-ranges", "1-10", *options, *extra, "-o", os.devnull], env, cpu)
                whole = measure([zkprint, long_pdf, "--page-ranges", f"1-{pages}", *options, *extra,
                                 "-o", os.devnull], env, cpu)
            except Failed as e:
                print(f"    {mode:<12}{order:<9} skipped: {e}")
                continue
            print(f"    {mode:<12}{order:<9}{short[2] / 1024:6.0f} / {whole[2] / 1024:<6.0f}"
                  f" ratio {whole[2] / short[2]:.2f}")
    big = os.path.join(folder, "image-100mpx.pdf")
    big_image_pdf(big)
    print("  peak memory of a page with a 100-megapixel image (MB)")
    for mode, options, _ in modes:
        try:
            _, _, peak = measure([zkprint, big, *options, "-o", os.devnull], env, cpu)
        except Failed as e:
            print(f"    {mode:<12} skipped: {e}")
            continue
        print(f"    {mode:<12}{peak / 1024:6.0f}")
    last = min(100, pages)
    print(f"  first byte of {name}, pages 1-{last}, to a pipe (s): first byte / whole job, medians of {rounds}"
          " interleaved rounds")
    times = {}
    for _ in range(rounds):
        for mode, options, _ in modes:
            if times.get(mode) is None and mode in times:
                continue
            try:
                got = first_byte([zkprint, pdf, "--page-ranges", f"1-{last}", *options, "-o", "-"], env, cpu)
            except Failed as e:
                print(f"    {mode:<12} skipped: {e}")
                times[mode] = None
                continue
            times.setdefault(mode, []).append(got)
    for mode, _, _ in modes:
        if times.get(mode):
            runs = times[mode]
            first = statistics.median(r[0] for r in runs)
            whole = statistics.median(r[1] for r in runs)
            print(f"    {mode:<12}{first:6.2f} / {whole:.2f}")


if __name__ == "__main__":
    main()
