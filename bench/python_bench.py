"""edgeboost.enhance against OpenCV's filter2D with the same 3x3 kernel, on
an 8-bit numpy array in memory, for bench/run: each on one thread (OpenCV
told to use one), then edgeboost.enhance on 1 and on 8 Python threads over a
batch of arrays, in seconds and arrays a second, medians of rounds after a
warm-up. At level 9 the rule is exactly the kernel -1 -1 -1 / -1 9 -1 /
-1 -1 -1; filter2D clamps the same sums, but computes in floating point and
rounds its own way at other levels, and treats the border by reflection,
not by passing it through, so only the interior is the same at level 9.

usage: python_bench.py WIDTH HEIGHT   (Debian's python3, with the module on
                                       PYTHONPATH)
"""
import concurrent.futures
import sys
import time

import cv2
import numpy

import edgeboost

KERNEL = numpy.array([[-1, -1, -1], [-1, 9, -1], [-1, -1, -1]], numpy.float32)


def median_time(call, rounds=11):
    call()
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    generator = numpy.random.default_rng(1)
    smooth = numpy.add.outer(numpy.arange(height) // 3, numpy.arange(width) // 5) % 256
    image = numpy.clip(smooth + generator.integers(0, 32, size=(height, width)), 0, 255).astype(numpy.uint8)
    ours, theirs = edgeboost.enhance(image, 9), cv2.filter2D(image, -1, KERNEL)
    if not numpy.array_equal(ours[1:-1, 1:-1], theirs[1:-1, 1:-1]):
        sys.exit("python_bench: filter2D's interior is not edgeboost's at level 9")
    cv2.setNumThreads(1)
    enhance = median_time(lambda: edgeboost.enhance(image, 9))
    filter2d = median_time(lambda: cv2.filter2D(image, -1, KERNEL))
    print("| %dx%d 8-bit array, one thread | seconds |" % (width, height))
    print("| --- | ---: |")
    print("| edgeboost.enhance | %.4f |" % enhance)
    print("| cv2.filter2D | %.4f |" % filter2d)
    print("| filter2D / enhance | %.2f× |" % (filter2d / enhance))
    batch = [image[: height // 4, : width // 4].copy() for _ in range(64)]
    rates = {}
    for threads in (1, 8):
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            elapsed = median_time(lambda: list(pool.map(lambda a: edgeboost.enhance(a, 5), batch)), rounds=5)
        rates[threads] = len(batch) / elapsed
    print()
    print("| 64 arrays of %dx%d, edgeboost.enhance | arrays a second |" % (width // 4, height // 4))
    print("| --- | ---: |")
    print("| 1 Python thread | %.0f |" % rates[1])
    print("| 8 Python threads | %.0f |" % rates[8])
    print("| 8 threads / 1 | %.2f× |" % (rates[8] / rates[1]))


if __name__ == "__main__":
    main()
