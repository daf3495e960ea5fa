"""The edgeboost module installed as its users install it: pip install from a
copy of the source tree into a virtual environment that sees Debian's
packages, nothing downloaded; then imported from elsewhere, exact as the
tool on an image, and removed again.

usage: python_install_test.py TOOL   (run by the Python the module is for)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What setup.py compiles, and nothing built.
PARTS = ("python", "libedgeboost", "graymap", "cpu")
CHECK = """
import edgeboost, subprocess, sys
image = bytes(range(0, 240, 4)) * 2
view = memoryview(bytearray(image)).cast("B", (8, 15))
tool = subprocess.run([sys.argv[1], "-7"], input=b"P5\\n15 8\\n255\\n" + image, capture_output=True, check=True)
assert bytes(edgeboost.enhance(view, 7)) == tool.stdout[-120:], "not the tool's samples"
print(edgeboost.__version__)
"""


class Install(unittest.TestCase):
    def test_pip_installs_the_module_from_the_source_tree_offline_and_removes_it(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = os.path.join(folder, "tree")
            for part in PARTS:
                shutil.copytree(os.path.join(SOURCE, part), os.path.join(tree, part),
                                ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
            environment = os.path.join(folder, "env")
            subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", environment], check=True)
            python = os.path.join(environment, "bin", "python")
            installed = subprocess.run([python, "-m", "pip", "install", "--no-index", os.path.join(tree, "python")],
                                       capture_output=True, timeout=600)
            self.assertEqual(installed.returncode, 0, installed.stdout.decode() + installed.stderr.decode())
            checked = subprocess.run([python, "-c", CHECK, TOOL], capture_output=True, cwd=folder, timeout=60)
            self.assertEqual((checked.returncode, checked.stderr.decode()), (0, ""))
            removed = subprocess.run([python, "-m", "pip", "uninstall", "-y", "edgeboost"], capture_output=True)
            self.assertEqual(removed.returncode, 0, removed.stderr.decode())
            gone = subprocess.run([python, "-c", "import edgeboost"], capture_output=True, cwd=folder)
            self.assertNotEqual(gone.returncode, 0)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
