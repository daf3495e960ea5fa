"""Helpers of bench/run: a peer's filter, the interior check, the timing and the table.

usage: pgm_tools.py opencv IN OUT          3x3 kernel -1.. 9 ..-1 with OpenCV filter2D
       pgm_tools.py same-interior A B      exit 0 when the interiors of A and B are equal
       pgm_tools.py time OUT ROUNDS [--warm FILE]... [--apart NAME]... RUN...
                                           times each run (GROUP<TAB>NAME<TAB>COMMAND)
                                           in interleaved rounds after one warm-up
                                           round, and writes the medians to OUT as JSON;
                                           every command writes out.pgm, removed before
                                           each run, and synced; each FILE is read
                                           just before each run, so that its pages
                                           are in memory; the runs named NAME are
                                           timed in rounds of their own, after the rest
       pgm_tools.py table JSON... MEMORY   the medians, ratios and peak memory as tables
"""
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np


def read_pgm(path):
    """A PGM image as an array; comments in the header are skipped."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while data[end:end + 1].isdigit():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    width, height, maxval = fields
    dtype = np.uint8 if maxval < 256 else np.dtype(">u2")
    return np.frombuffer(data, dtype=dtype, count=width * height, offset=pos + 1).reshape(height, width)


def opencv(src, dst):
    import cv2
    kernel = -np.ones((3, 3), np.float32)
    kernel[1, 1] = 9
    image = cv2.imread(src, cv2.IMREAD_UNCHANGED)
    cv2.imwrite(dst, cv2.filter2D(image, -1, kernel))


def same_interior(a, b):
    x, y = read_pgm(a), read_pgm(b)
    if x.shape != y.shape:
        print("  sizes differ: %s and %s" % (x.shape, y.shape))
        return 1
    differ = int(np.count_nonzero(x[1:-1, 1:-1] != y[1:-1, 1:-1]))
    if differ:
        print("  %d interior samples differ" % differ)
    return 1 if differ else 0


def read_through(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def time_rounds(runs, rounds, warm, seconds):
    for round_number in range(int(rounds) + 1):
        for i, (_, _, command) in runs:
            if os.path.exists("out.pgm"):
                os.remove("out.pgm")
            os.sync()
            for path in warm:
                read_through(path)
            start = time.perf_counter()
            subprocess.run(["sh", "-c", command], check=True)
            if round_number > 0:
                seconds[i].append(time.perf_counter() - start)


def time_runs(out, rounds, args):
    """Each round runs every command once, in order, so that a change in the
    machine's load falls on all of them alike; the first round only warms up.
    Each command starts with no out.pgm, so that none pays for truncating the
    last one's output, whose size differs from command to command, and
    with nothing left to write back, so that none is held up by the
    writeback of another's output. The inputs are read again before every
    run: on some machines the kernel evicts pages of files left alone for
    seconds, with memory free, and a command would then time the disk. The
    runs set apart are those that free hundreds of MB: where a virtual
    machine hands freed memory back to its host, as this one does, whatever
    runs next writes into pages that the host must give back one by one
    (cat then took 0.47 s instead of 0.06 after GraphicsMagick)."""
    warm, apart = [], []
    while args and args[0] in ("--warm", "--apart"):
        (warm if args[0] == "--warm" else apart).append(args[1])
        args = args[2:]
    runs = [run.split("\t", 2) for run in args]
    seconds = [[] for _ in runs]
    time_rounds([(i, run) for i, run in enumerate(runs) if run[1] not in apart], rounds, warm, seconds)
    time_rounds([(i, run) for i, run in enumerate(runs) if run[1] in apart], rounds, warm, seconds)
    results = [{"group": g, "name": n, "command": c, "median": statistics.median(t), "times": t}
               for (g, n, c), t in zip(runs, seconds)]
    with open(out, "w") as f:
        json.dump(results, f, indent=1)


def table(json_files, memory_file):
    """One table per file. In each group the first run is the floor the
    others are measured against; vips conv is the one of the same group, or
    of the file of the same input (a pipe's), or of the first group."""
    memory = {}
    with open(memory_file) as f:
        for line in f:
            name, kb = line.rstrip("\n").rsplit("\t", 1)
            memory[name] = int(kb)
    for path in json_files:
        with open(path) as f:
            results = json.load(f)
        title = path.rsplit("/", 1)[-1].replace(".json", "")
        floors, vips = {}, {}
        for r in results:
            floors.setdefault(r["group"], r["median"])
            if r["name"].startswith("vips conv"):
                vips[r["group"]] = r["median"]
        first_vips = vips.get(results[0]["group"])
        print("\n%s\n" % title)
        print("| input | command | median | / floor | / vips conv | peak memory |")
        print("| --- | --- | ---: | ---: | ---: | ---: |")
        for r in results:
            if r["group"] == "start" or r["name"].endswith("(wine64)"):
                continue  # in the Windows program's own table
            floor = floors[r["group"]]
            against = vips.get(r["group"], vips.get(r["group"].split()[0] + " file", first_vips))
            ratio = "%.2f" % (r["median"] / against) if against else "-"
            kb = memory.get("%s %s" % (title, r["name"]))
            mem = "%.1f MB" % (kb / 1024) if kb else "-"
            print("| %s | %s | %.3f s | %.2f | %s | %s |" % (r["group"], r["name"].replace("|", "\\|"), r["median"],
                                                             r["median"] / floor, ratio, mem))
    windows_table(json_files)
    streamed = [(k, v) for k, v in memory.items() if k.startswith("streamed")]
    if streamed:
        print("\nedgeboost, streamed through a pipe\n")
        print("| image | peak memory |")
        print("| --- | ---: |")
        for name, kb in streamed:
            print("| %s | %.2f MB |" % (name[len("streamed "):], kb / 1024))


def windows_table(json_files):
    """The Windows program against the native build on the same files, each
    build's start (its time on a 3x3 image) taken off its times."""
    rows = []
    for path in json_files:
        with open(path) as f:
            results = {(r["group"], r["name"]): r["median"] for r in json.load(f)}
        start_native = results.get(("start", "edgeboost -5 on 3x3"))
        start_wine = results.get(("start", "edgeboost.exe -5 on 3x3 (wine64)"))
        if start_native is None or start_wine is None:
            continue
        title = path.rsplit("/", 1)[-1].replace(".json", "")
        for (group, name), wine in results.items():
            if group == "start" or not name.endswith("(wine64)"):
                continue
            native = results[(group, name.replace("edgeboost.exe", "edgeboost").replace(" (wine64)", ""))]
            rows.append("| %s %s | %s | %.3f s | %.3f s | %.2f |" % (
                title, group, name.replace(" (wine64)", "").replace("edgeboost.exe ", ""), native, wine,
                (wine - start_wine) / (native - start_native)))
        rows.append("| %s | start (3x3 image) | %.3f s | %.3f s | - |" % (title, start_native, start_wine))
    if rows:
        print("\nThe 64-bit Windows program under wine64, against the native build\n")
        print("| image | level and input | native | wine64 | ratio, starts taken off |")
        print("| --- | --- | ---: | ---: | ---: |")
        print("\n".join(rows))


if __name__ == "__main__":
    verb, args = sys.argv[1], sys.argv[2:]
    if verb == "opencv":
        opencv(*args)
    elif verb == "same-interior":
        sys.exit(same_interior(*args))
    elif verb == "time":
        time_runs(args[0], args[1], args[2:])
    elif verb == "table":
        table(args[:-1], args[-1])
    else:
        sys.exit(__doc__)
