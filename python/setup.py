"""Builds the edgeboost module with what the machine has, nothing downloaded:
its C part and the libraries it stands on, libedgeboost and graymap, compiled
from this source tree into one extension.

    python3 -m venv --system-site-packages env && env/bin/pip install ./python
"""
import glob
import os
import re

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def tree(*parts):
    """Paths relative to this folder, as setuptools wants its sources."""
    return os.path.relpath(os.path.join(TOP, *parts), HERE)


def version():
    with open(os.path.join(TOP, "libedgeboost", "include", "edgeboost.h")) as f:
        header = f.read()
    return ".".join(re.search(r"#define EDGEBOOST_VERSION_%s (\d+)" % part, header).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


sources = [os.path.join("edgeboost", "_edgeboost.c")]
for folder in ("cpu", "graymap", os.path.join("graymap", "forms"), "libedgeboost", os.path.join("libedgeboost", "forms")):
    sources += sorted(tree(folder, os.path.basename(path)) for path in glob.glob(os.path.join(TOP, folder, "*.cpp")))

setup(
    name="edgeboost",
    version=version(),
    description="Edge-enhances grayscale images exactly as the edgeboost tool does",
    license="MIT",
    packages=["edgeboost"],
    ext_modules=[
        Extension(
            "edgeboost._edgeboost",
            sources=sources,
            include_dirs=[tree("libedgeboost", "include"), tree("libedgeboost"), tree("libedgeboost", "forms"),
                          tree("graymap", "include"), tree("graymap"), tree("graymap", "forms"), tree("cpu")],
            define_macros=[("_FILE_OFFSET_BITS", "64")],
            # The rule is exact only as written: no fused multiply-add; the
            # fast forms' own instruction sets are marked on their functions,
            # which link-time optimisation would lose.
            extra_compile_args=["-O2", "-ffp-contract=off", "-fno-lto", "-fvisibility=hidden"],
            extra_link_args=["-fno-lto"],
            language="c++",
        )
    ],
)
