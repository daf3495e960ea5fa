"""Holds tools/library-manual to what it promises: the committed page is
what it makes of the header, the examples and the template; --check fails
on a header that says something else, writing nothing; and a block of the
header that it has no place for fails it, named, rather than going missing
from the page.

usage: graymap_manual_test.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MANUAL = os.path.join(TOP, "tools", "library-manual")
HEADER = os.path.join(TOP, "graymap", "include", "graymap.h")
PAGE = os.path.join(TOP, "doc", "graymap.3")
# Where declarations end: an addition goes just before it.
END_OF_DECLARATIONS = '#ifdef __cplusplus\n}\n#endif'


def manual(*args):
    return subprocess.run([sys.executable, MANUAL] + list(args), capture_output=True, text=True, timeout=60)


class Manual(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        with open(HEADER) as f:
            self.header = f.read()
        self.assertIn(END_OF_DECLARATIONS, self.header)

    def header_with(self, addition):
        path = os.path.join(self.folder.name, "graymap.h")
        with open(path, "w") as f:
            f.write(self.header.replace(END_OF_DECLARATIONS, addition + "\n" + END_OF_DECLARATIONS))
        return path

    def test_the_committed_pages_are_the_headers(self):
        for library in ("graymap", "edgeboost"):
            with self.subTest(library=library):
                result = manual("--check", "--library", library)
                self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_check_fails_on_another_header_and_writes_nothing(self):
        page = os.path.join(self.folder.name, "graymap.3")
        with open(PAGE, "rb") as f:
            committed = f.read()
        with open(page, "wb") as f:
            f.write(committed)
        header = self.header_with("// Says what the library is called.\nconst char* pm_name(void);\n")
        result = manual("--check", "--header", header, "--page", page)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("is not what it makes of", result.stderr)
        with open(page, "rb") as f:
            self.assertEqual(f.read(), committed)

    def test_a_block_it_cannot_place_fails_it_by_name(self):
        cases = (
            ("a #define of another name", "// A mode.\n#define PM_MODE_FAST 1\n", "#define PM_MODE_FAST 1"),
            ("an enum", "// The modes.\nenum pm_mode { PM_SLOW, PM_FAST };\n", "enum pm_mode"),
            ("a struct", "// A point.\nstruct pm_point {\n    int x, y;\n};\n", "struct pm_point {"),
            ("a variable", "// How many rows are out.\nextern int pm_rows_out;\n", "extern int pm_rows_out;"),
            ("a call without a comment", "int pm_secret(void);\n", "without a comment: int pm_secret(void);"),
            ("a comment beside nothing", "// A thought.\n", "beside no declaration: // A thought."),
            ("a comment that looks like a title but has no body", "// A title\n", "beside no declaration: // A title"),
        )
        for name, addition, named in cases:
            with self.subTest(name):
                page = os.path.join(self.folder.name, "graymap.3")
                result = manual("--header", self.header_with(addition), "--page", page)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(named, result.stderr)
                self.assertFalse(os.path.exists(page))

    def test_a_documented_constant_or_call_takes_its_place(self):
        page = os.path.join(self.folder.name, "graymap.3")
        addition = "// The widest row.\n#define GRAYMAP_MAX_ROW 100\n\n// Says what the library is.\nconst char* pm_name(void);\n"
        result = manual("--header", self.header_with(addition), "--page", page)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(page) as f:
            text = f.read()
        for placed in ("#define GRAYMAP_MAX_ROW 100", "The widest row.", ".SS pm_name", "Says what the library is."):
            self.assertIn(placed, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
