"""The edgeboost Python module as its users meet it, under pytest: exact
against the tool at every level, 8 and 16 bits, odd widths, widths 1 and 2,
heights 1 to 3, strided arrays; 8 Python threads at once giving the same
arrays; every bad argument raising with its reason; files of many images.

usage: python_module_test.py TOOL   (the module found on PYTHONPATH; needs
                                     numpy, Pillow and pytest, and says so)
"""
import concurrent.futures
import os
import subprocess
import sys

TOOL = os.environ.get("EDGEBOOST_TOOL", "")

try:
    import numpy
    import pytest
    from PIL import Image
except ImportError as missing:
    if __name__ == "__main__":
        sys.exit("the Python module's tests need numpy, Pillow and pytest, which %s lacks (%s): "
                 "apt-get install python3-numpy python3-pil python3-pytest" % (sys.executable, missing))
    raise

import edgeboost


def pgm(samples, maxval):
    """The array as raw PGM, as the tool reads it."""
    height, width = samples.shape
    return b"P5\n%d %d\n%d\n" % (width, height, maxval) + samples.astype(">u2" if maxval > 255 else "u1").tobytes()


def from_pgm(data, dtype):
    """The samples of the tool's raw PGM output."""
    fields = data.split(maxsplit=4)
    width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    raster = data[len(data) - width * height * (2 if maxval > 255 else 1):]
    return numpy.frombuffer(raster, ">u2" if maxval > 255 else "u1").reshape(height, width).astype(dtype)


def tool(samples, level, maxval):
    result = subprocess.run([TOOL, "-%d" % level], input=pgm(samples, maxval), capture_output=True, check=True)
    return from_pgm(result.stdout, samples.dtype)


def photo(height, width, dtype, maxval, seed):
    generator = numpy.random.default_rng(seed)
    smooth = numpy.add.outer(numpy.arange(height) * 7, numpy.arange(width) * 3) % (maxval + 1)
    noise = generator.integers(0, maxval // 8 + 1, size=(height, width))
    return numpy.minimum(smooth + noise, maxval).astype(dtype)


SHAPES = [(1, 1), (1, 5), (2, 2), (3, 1), (3, 2), (3, 7), (2, 13), (17, 31)]
DEPTHS = [(numpy.uint8, 255), (numpy.uint16, 65535), (numpy.uint16, 1023)]


@pytest.mark.parametrize("dtype,maxval", DEPTHS)
@pytest.mark.parametrize("height,width", SHAPES)
def test_exact_as_the_tool_at_every_level(height, width, dtype, maxval):
    image = photo(height, width, dtype, maxval, height * 100 + width)
    for level in range(1, 10):
        given = {} if maxval in (255, 65535) else {"maxval": maxval}
        got = edgeboost.enhance(image, level, **given)
        assert got.dtype == image.dtype and got.shape == image.shape
        assert numpy.array_equal(got, tool(image, level, maxval)), level


def test_strided_and_offset_arrays_give_what_their_copies_give():
    image = photo(40, 60, numpy.uint16, 65535, 7)
    for view in (image[::2], image[:, ::3], image[5:30, 7:50], image[::-1], image.T, numpy.asfortranarray(image)):
        assert numpy.array_equal(edgeboost.enhance(view, 6), edgeboost.enhance(numpy.ascontiguousarray(view), 6))
    assert numpy.array_equal(edgeboost.enhance(image[::2], 6), tool(numpy.ascontiguousarray(image[::2]), 6, 65535))


def test_any_buffer_in_the_same_type_out():
    image = photo(4, 6, numpy.uint8, 255, 8)
    view = memoryview(bytearray(image.tobytes())).cast("B", (4, 6))
    got = edgeboost.enhance(view, 9)
    assert isinstance(got, memoryview) and got.shape == (4, 6) and got.format == "B"
    assert bytes(got) == edgeboost.enhance(image, 9).tobytes()
    # A picture from Pillow, through numpy and back.
    picture = Image.fromarray(photo(30, 20, numpy.uint8, 255, 9))
    sharp = Image.fromarray(edgeboost.enhance(numpy.asarray(picture), 5))
    assert sharp.size == picture.size and sharp.mode == "L"


def test_eight_threads_at_once_give_the_same_arrays():
    image = photo(600, 800, numpy.uint16, 65535, 10)
    alone = [edgeboost.enhance(image, level) for level in range(1, 10)]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda k: (k % 9, edgeboost.enhance(image, k % 9 + 1)), range(64)))
    assert all(numpy.array_equal(got, alone[level]) for level, got in results)


@pytest.mark.parametrize("call,error,reason", [
    (lambda: edgeboost.enhance(numpy.zeros((3, 3), numpy.uint8), 0), ValueError, "level 0 is not 1 to 9"),
    (lambda: edgeboost.enhance(numpy.zeros((3, 3), numpy.uint8), 10), ValueError, "level 10 is not 1 to 9"),
    (lambda: edgeboost.enhance(numpy.zeros((3, 3, 3), numpy.uint8)), ValueError, "3 dimensions, not 2"),
    (lambda: edgeboost.enhance(numpy.zeros(9, numpy.uint8)), ValueError, "1 dimensions, not 2"),
    (lambda: edgeboost.enhance(numpy.zeros((0, 3), numpy.uint8)), ValueError, "0 rows of 3 samples"),
    (lambda: edgeboost.enhance(numpy.zeros((3, 3), numpy.float32)), TypeError, "not uint8"),
    (lambda: edgeboost.enhance(numpy.zeros((3, 3), ">u2")), TypeError, "not uint8"),
    (lambda: edgeboost.enhance(numpy.full((3, 3), 1024, numpy.uint16), maxval=1023), ValueError,
     "row 1, column 1: sample 1024 is above maxval 1023"),
    (lambda: edgeboost.enhance(numpy.zeros((3, 3), numpy.uint8), maxval=256), ValueError,
     "maxval 256 is not 1 to 255"),
    (lambda: edgeboost.enhance(numpy.zeros((3, 3), numpy.uint8), maxval=-1), ValueError, "maxval is out of range"),
    (lambda: edgeboost.enhance(b"\0" * 9), ValueError, "1 dimensions, not 2"),
])
def test_bad_arguments_raise_with_the_reason(call, error, reason):
    with pytest.raises(error, match=reason.replace("(", r"\(")):
        call()


def test_files_of_many_images_and_their_failures(tmp_path):
    first, second = photo(5, 7, numpy.uint8, 255, 11), photo(4, 3, numpy.uint16, 1000, 12)
    source = tmp_path / "two images.pgm"
    source.write_bytes(pgm(first, 255) + pgm(second, 1000))
    destination = tmp_path / "out.pgm"
    edgeboost.enhance_file(source, str(destination), 4)
    expected = subprocess.run([TOOL, "-4"], input=pgm(first, 255), capture_output=True, check=True).stdout
    expected += subprocess.run([TOOL, "-4"], input=pgm(second, 1000), capture_output=True, check=True).stdout
    assert destination.read_bytes() == expected
    missing = tmp_path / "missing.pgm"
    with pytest.raises(OSError, match="missing.pgm: No such file or directory"):
        edgeboost.enhance_file(missing, destination)
    (tmp_path / "picture.png").write_bytes(b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR")
    with pytest.raises(ValueError, match="a PNG image"):
        edgeboost.enhance_file(tmp_path / "picture.png", destination)
    with pytest.raises(ValueError, match="level 0 is not 1 to 9"):
        edgeboost.enhance_file(source, destination, 0)


def test_the_readmes_lines_make_a_sharper_picture(tmp_path):
    with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")) as f:
        readme = f.read()
    lines = readme.split("```python\n", 1)[1].split("```", 1)[0]
    Image.fromarray(photo(20, 30, numpy.uint8, 255, 13)).convert("RGB").save(tmp_path / "in.png")
    subprocess.run([sys.executable, "-c", lines], cwd=tmp_path, check=True)
    sharp = numpy.asarray(Image.open(tmp_path / "sharp.png"))
    gray = numpy.asarray(Image.open(tmp_path / "in.png").convert("L"))
    assert numpy.array_equal(sharp, tool(gray, 5, 255))


def test_the_version_is_the_librarys():
    header = open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "libedgeboost",
                               "include", "edgeboost.h")).read()
    parts = [line.split()[2] for line in header.splitlines() if line.startswith("#define EDGEBOOST_VERSION_")
             and line.split()[1] in ("EDGEBOOST_VERSION_MAJOR", "EDGEBOOST_VERSION_MINOR", "EDGEBOOST_VERSION_PATCH")]
    assert edgeboost.__version__ == ".".join(parts)


if __name__ == "__main__":
    os.environ["EDGEBOOST_TOOL"] = sys.argv[1]
    sys.exit(pytest.main([__file__, "-q", "-p", "no:cacheprovider"]))
