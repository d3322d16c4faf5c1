#!/usr/bin/python3
"""Time and memory of whole jobs of the command-line tool, from 1 to 10,000 sources, and of jobs on large inputs.

    bench/scaling.py [--tool build/cli/velumar-gather] [--tool OTHER ...] [--sizes 1,10,100,1000,10000]
                     [--runs 3] [--peer-sizes 1,10,100,1000] [--lo] [--memory] [--only-memory]

Each --tool is timed side by side with the others in one run, alternating (a noisy machine slows them alike),
with gnumeric's `ssconvert --merge-to` as a peer where it is installed. Sources: three-sheet workbooks written by
xlwt (an independent writer), and, with --lo, by LibreOffice (an empty drawing on every sheet). Prints, per size,
engine and position, the best wall time of --runs runs and the peak memory of the whole process; then the ratio
of 10,000 sources to 1,000 (a linear job is 10x).

--memory adds jobs on large inputs (60,000 names, 5,000 notes, a 65,536-row CSV file, a 15 MB text target) and
prints each one's peak memory above a one-source job, per byte of target plus sources; then the same for files of
many small records on the native engine: a target of a million empty records, a source of 200,000 tiny SUPBOOK
records (refused: more than can be referenced, its memory up to the refusal).
Needs /usr/bin/python3 with xlwt; the notes and names workbooks are written by Apache POI (java).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import xlwt
from xlwt import CompoundDoc

POI_CP = ":".join("/usr/share/java/" + j for j in
                  ("poi.jar", "commons-collections4.jar", "commons-codec.jar", "commons-math3.jar"))

POI_WRITER = r"""
import org.apache.poi.hssf.usermodel.*;
import org.apache.poi.ss.usermodel.*;
import java.io.*;
public class Big {
  public static void main(String[] a) throws Exception {
    HSSFWorkbook wb = new HSSFWorkbook();
    HSSFSheet data = wb.createSheet("Data");
    int n = Integer.parseInt(a[2]);
    if (a[1].equals("names")) {
      for (int r = 0; r < 100; r++) data.createRow(r).createCell(0).setCellValue(r);
      for (int i = 0; i < n; i++) {
        Name name = wb.createName();
        name.setNameName("Name_" + i);
        name.setRefersToFormula("Data!$A$" + (1 + i % 100));
      }
    } else {
      HSSFPatriarch p = data.createDrawingPatriarch();
      for (int i = 0; i < n; i++) {
        HSSFRow row = data.createRow(i);
        HSSFCell cell = row.createCell(0);
        cell.setCellValue(i);
        HSSFComment c = p.createComment(new HSSFClientAnchor(0, 0, 0, 0, (short) 1, i, (short) 3, i + 3));
        c.setString(new HSSFRichTextString("メモ " + i));
        cell.setCellComment(c);
      }
    }
    try (FileOutputStream out = new FileOutputStream(a[0])) { wb.write(out); }
  }
}
"""


def small_source(path):
    book = xlwt.Workbook()
    for s in range(1, 4):
        sheet = book.add_sheet("データ%d" % s)
        for row in range(50):
            for col in range(10):
                sheet.write(row, col, row * 10 + col + s)
    book.save(path)


def target(path, text_mb=0):
    book = xlwt.Workbook()
    sheet = book.add_sheet("表紙")
    sheet.write(0, 0, "目次")
    if text_mb:
        # Distinct texts, so that the shared-string table is most of the file.
        rows = int(text_mb * 1024 * 1024 / 120)
        own = book.add_sheet("本文")
        for r in range(rows):
            own.write(r % 65536, r // 65536, "本文の行 %08d: %s" % (r, "あいうえおかきくけこ" * 4))
    book.save(path)


def run(command, refused=False):
    """Wall time and peak memory (bytes) of one process. /usr/bin/time reads the peak: the process's own count
    would include this interpreter's memory from before the program started. A job that is to be refused must
    fail."""
    with tempfile.NamedTemporaryFile("r") as peak_file:
        timer = ["/usr/bin/time", "-f", "%M", "-o", peak_file.name] if os.path.exists("/usr/bin/time") else []
        start = time.perf_counter()
        proc = subprocess.run(timer + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if (proc.returncode != 0) != refused:
            raise RuntimeError("%s exited %d: %s" % (command[0], proc.returncode,
                                                     proc.stderr.decode(errors="replace").strip()[:300]))
        peak = int(peak_file.read().split()[-1]) * 1024 if timer else 0
    return wall, peak


def gather_job(tool, engine, position, tgt, sources):
    return [tool, "--engine", engine, "--position", position, tgt] + sources


def ssconvert_job(out, tgt, sources):
    return ["ssconvert", "--merge-to=" + out, tgt] + sources


def timed(folder, make_command, runs):
    best, peak = None, 0
    for _ in range(runs):
        tgt = os.path.join(folder, "target.xls")
        target(tgt)
        wall, rss = run(make_command(tgt))
        best = wall if best is None else min(best, wall)
        peak = max(peak, rss)
    return best, peak


def lo_written(folder, path):
    """`path` saved again by LibreOffice Calc (a private profile), as its own .xls: an empty drawing on every sheet."""
    out = os.path.join(folder, "lo")
    subprocess.run(["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + folder + "/lo-profile",
                    "--convert-to", "xls:MS Excel 97", "--outdir", out, path], check=True, capture_output=True)
    return os.path.join(out, os.path.basename(path))


def scaling(args, folder):
    source = os.path.join(folder, "source.xls")
    small_source(source)
    if args.lo:
        source = lo_written(folder, source)
    sizes = [int(s) for s in args.sizes.split(",")]
    peer_sizes = {int(s) for s in args.peer_sizes.split(",")} if shutil.which("ssconvert") else set()
    sources_dir = os.path.join(folder, "sources")
    os.makedirs(sources_dir)
    for i in range(max(sizes)):
        os.link(source, os.path.join(sources_dir, "s%05d.xls" % i))
    results = {}
    print("%-8s %-28s %-8s %10s %10s" % ("sources", "tool / engine", "position", "best s", "peak MB"))
    for n in sizes:
        sources = [os.path.join(sources_dir, "s%05d.xls" % i) for i in range(n)]
        for position in ("front", "back"):
            jobs = []
            for t, tool in enumerate(args.tool):
                for engine in ("native", "auto"):
                    label = "%s %s" % (t if len(args.tool) > 1 else "", engine)
                    jobs.append((label.strip(), lambda tgt, tool=tool, engine=engine:
                                 gather_job(tool, engine, position, tgt, sources)))
            if n in peer_sizes and position == "back":
                out = os.path.join(folder, "merged.xls")
                jobs.append(("ssconvert --merge-to", lambda tgt: ssconvert_job(out, tgt, sources)))
            # Alternate the jobs run by run, so that a slow moment hits them alike.
            best = {label: (None, 0) for label, _ in jobs}
            for _ in range(args.runs):
                for label, make in jobs:
                    wall, rss = timed(folder, make, 1)
                    b, p = best[label]
                    best[label] = (wall if b is None else min(b, wall), max(p, rss))
            for label, (wall, rss) in best.items():
                results[(n, label, position)] = wall
                print("%-8d %-28s %-8s %10.3f %10.1f" % (n, label, position, wall, rss / 1e6), flush=True)
    if 1000 in sizes and 10000 in sizes:
        print("\n10,000 sources / 1,000 sources (linear: 10x):")
        for (n, label, position), wall in sorted(results.items()):
            if n == 10000 and (1000, label, position) in results:
                print("  %-28s %-8s %6.1fx" % (label, position, wall / results[(1000, label, position)]))
    for n in sizes:
        for position in ("front", "back"):
            for t in range(len(args.tool)):
                prefix = "%d " % t if len(args.tool) > 1 else ""
                a, nat = results.get((n, prefix + "auto", position)), results.get((n, prefix + "native", position))
                if a and nat:
                    print("  %d sources %-5s %sauto / native: %.2fx" % (n, position, prefix, a / nat))


def poi_book(folder, path, kind, n):
    src = os.path.join(folder, "Big.java")
    with open(src, "w") as f:
        f.write(POI_WRITER)
    subprocess.run(["java", "-cp", POI_CP, src, path, kind, str(n)], check=True)


def big_csv(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        for r in range(rows):
            f.write("%d,2024/%d/%d,品目%d,%d.5,%d,%d,x%d,%d,%d\n"
                    % (r, 1 + r % 12, 1 + r % 28, r, r, r * 2, r * 3, r, r % 7, r % 11))


def dense_book(path, kind, n):
    """A workbook of one small sheet whose globals hold `n` more records right behind their BOF: empty ones
    (INTERFACEEND) or an add-in's SUPBOOK of 4 bytes; the stream positions behind them moved to match."""
    book = xlwt.Workbook()
    book.add_sheet("S").write(0, 0, 1)
    stream = book.get_biff_data()
    records, at = [], 0
    while at < len(stream):
        rid, size = struct.unpack_from("<HH", stream, at)
        records.append((rid, stream[at + 4:at + 4 + size]))
        at += 4 + size
        if rid == 0x000A:
            break
    extra = [(0x00E2, b"")] * n if kind == "empty" else [(0x01AE, struct.pack("<HH", 1, 0x3A01))] * n
    shift = sum(4 + len(d) for _, d in extra)
    moved = []
    for rid, d in records:
        if rid == 0x0085:  # BOUNDSHEET: the sheet's position
            d = struct.pack("<I", struct.unpack_from("<I", d)[0] + shift) + d[4:]
        elif rid == 0x00FF:  # EXTSST: the buckets' positions
            d = bytearray(d)
            for k in range(2, len(d) - 7, 8):
                struct.pack_into("<I", d, k, struct.unpack_from("<I", d, k)[0] + shift)
            d = bytes(d)
        moved.append((rid, d))
    globals_ = [moved[0]] + extra + moved[1:]
    CompoundDoc.XlsDoc().save(path, b"".join(struct.pack("<HH", r, len(d)) + d for r, d in globals_) + stream[at:])


def memory(args, folder):
    base_tgt = os.path.join(folder, "base_target.xls")
    one = os.path.join(folder, "one.xls")
    small_source(one)
    cases = []
    names = os.path.join(folder, "names.xls")
    notes = os.path.join(folder, "notes.xls")
    csv = os.path.join(folder, "rows.csv")
    text_target = os.path.join(folder, "text_target.xls")
    poi_book(folder, names, "names", 60000)
    poi_book(folder, notes, "notes", 5000)
    big_csv(csv, 65536)
    cases = [("60,000 names", None, [names]), ("5,000 notes", None, [notes]),
             ("65,536-row CSV", None, [csv]), ("15 MB text target", 15, [one])]
    print("\n%-20s %-8s %12s %10s %10s %8s" % ("input", "tool", "input MB", "peak MB", "above MB", "ratio"))
    for t, tool in enumerate(args.tool):
        target(base_tgt)
        _, floor = run(gather_job(tool, "native", "back", base_tgt, [one]))
        for label, text_mb, sources in cases:
            tgt = os.path.join(folder, "mem_target.xls")
            target(tgt, text_mb or 0)
            size = os.path.getsize(tgt) + sum(os.path.getsize(s) for s in sources)
            _, peak = run(gather_job(tool, "auto", "back", tgt, sources))
            above = peak - floor
            print("%-20s %-8s %12.2f %10.1f %10.1f %7.2fx" % (label, t, size / 1e6, peak / 1e6, above / 1e6,
                                                               above / size), flush=True)
    empty = os.path.join(folder, "empty_records.xls")
    supbooks = os.path.join(folder, "supbooks.xls")
    dense_book(empty, "empty", 1000000)
    dense_book(supbooks, "supbooks", 200000)
    print("\n%-28s %-8s %12s %10s %10s %12s" % ("input (native engine)", "tool", "input MB", "peak MB", "above MB",
                                                  "per record"))
    for t, tool in enumerate(args.tool):
        target(base_tgt)
        _, floor = run(gather_job(tool, "native", "back", base_tgt, [one]))
        for label, tgt_source, sources, n, refused in (
                ("1,000,000 empty (target)", empty, [one], 1000000, False),
                ("200,000 SUPBOOK (source)", None, [supbooks], 200000, True)):
            tgt = os.path.join(folder, "mem_target.xls")
            if tgt_source:
                shutil.copyfile(tgt_source, tgt)
            else:
                target(tgt)
            size = os.path.getsize(tgt) + sum(os.path.getsize(s) for s in sources)
            _, peak = run(gather_job(tool, "native", "back", tgt, sources), refused)
            print("%-28s %-8s %12.2f %10.1f %10.1f %10.0f B" % (label, t, size / 1e6, peak / 1e6, (peak - floor) / 1e6,
                                                                 (peak - floor) / n), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", action="append")
    parser.add_argument("--sizes", default="1,10,100,1000,10000")
    parser.add_argument("--peer-sizes", default="1,10,100,1000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--lo", action="store_true")
    parser.add_argument("--memory", action="store_true")
    parser.add_argument("--only-memory", action="store_true")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    args.tool = [os.path.abspath(t) for t in (args.tool or [os.path.join(here, "..", "build", "cli", "velumar-gather")])]
    with tempfile.TemporaryDirectory(prefix="velumar-scaling-") as folder:
        if not args.only_memory:
            scaling(args, folder)
        if args.memory or args.only_memory:
            memory(args, folder)


if __name__ == "__main__":
    sys.exit(main())
