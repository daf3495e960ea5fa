"""Installs a build into a prefix of its own and builds callers of the
graymap library, and of libedgeboost, out of the tree against that prefix alone, as users and
packagers do, with the build's own compilers and flags: the examples
pgmpick.c and pgmcheck.c as C99 and as C++17 with pkg-config, shared and
static, and with CMake's find_package(graymap), shared and static. Each
pgmpick must then pick each image of a stream of two from a pipe, and each
pgmcheck report a cut stream between good ones. The libraries' names are
checked as a static link and the dynamic linker see them.

usage: installed_callers.py BUILD_DIR   (the build's compilers and cmake)
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VERSION = subprocess.run(["sh", os.path.join(SOURCE, "tools", "version")], capture_output=True, check=True,
                         text=True).stdout.strip()
SHARED_LIBRARY = "libgraymap.so." + VERSION
FIRST = b"P5\n4 2\n255\n" + bytes([10, 13, 26, 0, 255, 10, 13, 10])
SECOND = b"P5\n3 2\n65535\n" + bytes([0, 0, 0, 10, 255, 255, 10, 13, 0, 13, 0, 26])
STREAM = FIRST + b"P2\n3 2\n65535\n0 10 65535\n2573 13 26\n"
# A call should take seconds; a build, a minute at most.
TIMEOUT = 300


def cache(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            match = re.match(r"%s:[A-Z]+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if match:
                return match.group(1)
    raise KeyError(name)


def header_calls():
    """The calls the header declares, by name."""
    with open(os.path.join(SOURCE, "graymap", "include", "graymap.h")) as f:
        return sorted(set(re.findall(r"^(?!typedef)[a-zA-Z_* ]+?\b((?:pm|pgm)_\w+)\(", f.read(), re.M)))


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=TIMEOUT, **kwargs)


class InstalledPrefix(unittest.TestCase):
    """A build installed into a prefix of its own, and how callers are built there."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.folder.name, "prefix")
        installed = run([cache("CMAKE_COMMAND"), "--install", BUILD, "--prefix", cls.prefix])
        if installed.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + installed.stderr.decode())
        cls.libdir = os.path.join(cls.prefix, cache("CMAKE_INSTALL_LIBDIR"))
        cls.cc = cache("CMAKE_C_COMPILER")
        cls.cxx = cache("CMAKE_CXX_COMPILER")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, *parts):
        return os.path.join(self.folder.name, *parts)

    def build(self, command, **kwargs):
        result = run(command, **kwargs)
        self.assertEqual(result.returncode, 0, "%s failed:\n%s" % (shlex.join(command), result.stderr.decode()))
        self.assertEqual(result.stderr, b"", "%s warned" % shlex.join(command))
        return result.stdout.decode()

    def flags(self, language):
        """The build's own flags for a program in C or CXX, compile and link."""
        build_type = cache("CMAKE_BUILD_TYPE").upper()
        return shlex.split(" ".join((cache("CMAKE_%s_FLAGS" % language), cache("CMAKE_%s_FLAGS_%s" % (language, build_type)),
                                     cache("CMAKE_EXE_LINKER_FLAGS"))))

    def needed(self, program):
        return re.findall(r"\(NEEDED\).*\[(.*)\]", run(["readelf", "-d", program]).stdout.decode())

    def expect_components(self, expected):
        """Each install component, installed alone, puts the files given and no others."""
        for component, files in expected.items():
            with self.subTest(component=component):
                prefix = self.path("component-" + component)
                self.build([cache("CMAKE_COMMAND"), "--install", BUILD, "--component", component, "--prefix", prefix])
                installed = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                                   for folder, _, names in os.walk(prefix) for name in names)
                self.assertEqual(installed, sorted(files))

    def defined(self, nm):
        symbols = [line.split() for line in run(nm).stdout.decode().splitlines()]
        names = [fields[2] for fields in symbols if len(fields) == 3]
        self.assertTrue(names)
        return names


class InstalledLibrary(InstalledPrefix):
    """The graymap library installed, and its callers."""

    def pkg_config(self, *args):
        environment = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        return shlex.split(self.build(["pkg-config"] + list(args) + ["graymap"], env=environment))

    def expect_picks(self, program, environment=None):
        for n, expected in (("1", FIRST), ("2", SECOND)):
            result = run([program, n], input=STREAM, env=environment)
            self.assertEqual((result.returncode, result.stderr.decode()), (0, ""), program)
            self.assertEqual(result.stdout, expected, "%s %s" % (program, n))

    def test_the_prefix_holds_what_callers_need(self):
        for path in ("include/graymap.h", "share/man/man3/graymap.3.gz", "share/man/man1/edgeboost.1.gz",
                     "bin/edgeboost"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)
        for name in ("libgraymap.a", SHARED_LIBRARY, "pkgconfig/graymap.pc", "cmake/graymap/graymap-config.cmake",
                     "cmake/graymap/graymap-config-version.cmake", "cmake/graymap/graymap-targets.cmake"):
            self.assertTrue(os.path.isfile(os.path.join(self.libdir, name)), name)
        self.assertEqual(os.readlink(os.path.join(self.libdir, "libgraymap.so.1")), SHARED_LIBRARY)
        self.assertEqual(os.readlink(os.path.join(self.libdir, "libgraymap.so")), "libgraymap.so.1")

    def test_each_component_installs_what_its_package_holds(self):
        # The tool; the shared library alone, which a program needs to run;
        # and all that a build against the library needs.
        libdir = cache("CMAKE_INSTALL_LIBDIR")
        expected = {
            "tool": ["bin/edgeboost", "share/man/man1/edgeboost.1.gz"],
            "libs": [libdir + "/libgraymap.so.1", libdir + "/" + SHARED_LIBRARY],
            "dev": ["include/graymap.h", libdir + "/libgraymap.a", libdir + "/libgraymap.so",
                    libdir + "/pkgconfig/graymap.pc", libdir + "/cmake/graymap/graymap-config.cmake",
                    libdir + "/cmake/graymap/graymap-config-version.cmake",
                    libdir + "/cmake/graymap/graymap-targets.cmake",
                    libdir + "/cmake/graymap/graymap-targets-%s.cmake" % cache("CMAKE_BUILD_TYPE").lower(),
                    "share/man/man3/graymap.3.gz"],
        }
        self.expect_components(expected)

    def test_callers_find_the_version_they_ask_for_and_no_other_major_one(self):
        self.assertEqual(self.pkg_config("--modversion"), [VERSION])
        major, minor, _ = VERSION.split(".")
        project = self.path("wants")
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\nproject(wants LANGUAGES NONE)\n"
                    "find_package(graymap ${WANTED} REQUIRED)\n")
        for wanted, found in (("%s.0" % major, True), ("%s.%s" % (major, minor), True),
                              ("%s.%d" % (major, int(minor) + 1), False), ("%d.0" % (int(major) - 1), False),
                              ("0.9", False), ("%d.0" % (int(major) + 1), False)):
            with self.subTest(wanted=wanted):
                configured = run([cache("CMAKE_COMMAND"), "-S", project, "-B", self.path("wants-" + wanted),
                                  "-DCMAKE_PREFIX_PATH=" + self.prefix, "-DWANTED=" + wanted])
                self.assertEqual(configured.returncode == 0, found, configured.stderr.decode())

    def test_the_headers_synopsis_is_a_filter_that_works(self):
        with open(os.path.join(self.prefix, "include", "graymap.h")) as f:
            synopsis = [line[7:] for line in f.read().split("\n") if line.startswith("//     ")]
        source = self.path("synopsis.c")
        with open(source, "w") as f:
            f.write("#include <graymap.h>\n\nint main(int argc, char* argv[]) {\n%s\n    return 0;\n}\n"
                    % "\n".join("    " + line for line in synopsis))
        program = self.path("synopsis")
        self.build([self.cc] + self.flags("C") + ["-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", source, "-o",
                                                   program] + self.pkg_config("--cflags", "--libs"))
        result = run([program], input=STREAM, env=dict(os.environ, LD_LIBRARY_PATH=self.libdir))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, FIRST + SECOND)

    def test_a_caller_linked_with_the_run_path_the_readme_gives_starts_on_its_own(self):
        program = self.path("pgmpick-run-path")
        libdir = self.pkg_config("--variable=libdir")
        self.build([self.cc] + self.flags("C") + [os.path.join(SOURCE, "examples", "pgmpick.c"), "-o", program] +
                   self.pkg_config("--cflags", "--libs") + ["-Wl,-rpath," + libdir[0]])
        self.expect_picks(program, {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"})

    def test_the_readmes_removal_leaves_nothing_of_the_install(self):
        prefix = self.path("removed")
        self.build([cache("CMAKE_COMMAND"), "--install", BUILD, "--prefix", prefix])
        with open(os.path.join(BUILD, "install_manifest.txt")) as f:
            installed = f.read().split()
        self.assertTrue(installed)
        manifest = os.path.join(BUILD, "install_manifest.txt")
        for command in ("xargs rm < %s" % manifest,
                        'rmdir "$(dirname "$(grep /graymap-config.cmake %s)")"' % manifest,
                        'rmdir "$(dirname "$(grep /edgeboost-config.cmake %s)")"' % manifest):
            self.build(["sh", "-c", command])
        left = [os.path.join(folder, name) for folder, _, names in os.walk(prefix) for name in names]
        self.assertEqual(left, [])

    def test_the_tool_holds_one_processor_query(self):
        symbols = run(["nm", "-C", os.path.join(self.prefix, "bin", "edgeboost")]).stdout.decode()
        self.assertEqual(len(re.findall(r" graymap_internal::cpu_features\(\)$", symbols, re.M)), 1, symbols)

    def test_the_shared_library_has_its_soname_and_exports_the_headers_names_alone(self):
        library = os.path.join(self.libdir, SHARED_LIBRARY)
        dynamic = run(["readelf", "-d", library]).stdout.decode()
        self.assertIn("Library soname: [libgraymap.so.1]", dynamic)
        # The C library, and the dynamic linker, whose __tls_get_addr finds
        # each thread's own state.
        needed = self.needed(library)
        self.assertEqual([name for name in needed if not name.startswith("ld-linux")], ["libc.so.6"], needed)
        # Both hash tables: the GNU one, and the classic one that some
        # systems' tools still read.
        sections = re.findall(r"\] (\.\S+)", run(["readelf", "-S", "-W", library]).stdout.decode())
        self.assertIn(".gnu.hash", sections)
        self.assertIn(".hash", sections)
        # Each call in a version node, GRAYMAP_1.0 or later; the nodes
        # themselves show as names too.
        exported = self.defined(["nm", "-D", "--defined-only", library])
        nodes = sorted(name for name in exported if "@" not in name)
        self.assertEqual(nodes, ["GRAYMAP_1.0", "GRAYMAP_1.1", "GRAYMAP_1.2"])
        self.assertEqual(sorted(name.split("@@")[0] for name in exported if "@" in name), header_calls())
        self.assertTrue(all(name.split("@@")[1] in nodes for name in exported if "@" in name), exported)

    def test_the_static_library_defines_the_headers_names_and_its_own_namespaces(self):
        defined = self.defined(["nm", "-g", "--defined-only", os.path.join(self.libdir, "libgraymap.a")])
        self.assertEqual(sorted(name for name in defined if re.match(r"(pm|pgm)_", name)), header_calls())
        self.assertEqual([name for name in defined if not re.match(r"(pm|pgm)_|_ZN16graymap_internal", name)], [])
        # A caller's own names, which the library's might have been, link
        # beside it statically, compiled and linked as the build was (with
        # link-time optimisation where the build has it).
        source = self.path("own_names.cpp")
        with open(source, "w") as f:
            f.write("#include <graymap.h>\n"
                    "extern \"C\" { int RAW_SAMPLE_FORMS = 1; }\n"
                    "const char* program_name() { return \"own\"; }\n"
                    "unsigned cpu_features() { return 0; }\n"
                    "void* record_of(void* stream) { return stream; }\n"
                    "int main(int argc, char** argv) {\n"
                    "    pgm_init(&argc, argv);\n"
                    "    return static_cast<int>(cpu_features()) + (record_of(argv) != argv) + *program_name() - 'o';\n"
                    "}\n")
        program = self.path("own_names")
        self.build([self.cxx] + self.flags("CXX") + ["-static", source, "-o", program] +
                   self.pkg_config("--cflags", "--static", "--libs"))
        self.assertEqual(run([program]).returncode, 0)

    def expect_checks(self, program, environment=None):
        """pgmcheck: a good stream passes, a cut one is reported."""
        good, cut = self.path("good.pgm"), self.path("cut.pgm")
        for path, content in ((good, STREAM), (cut, STREAM[:-3])):
            with open(path, "wb") as f:
                f.write(content)
        result = run([program, good, cut, good], env=environment)
        message = "%s: %s: input ends in row 2 of 2\n" % (os.path.basename(program), cut)
        self.assertEqual((result.returncode, result.stdout, result.stderr.decode()), (1, b"", message), program)

    def expect_runs(self, example, program, environment=None):
        (self.expect_picks if example == "pgmpick" else self.expect_checks)(program, environment)

    def test_callers_built_with_pkg_config(self):
        warnings = ["-Wall", "-Wextra", "-pedantic", "-Werror"]
        shared_environment = dict(os.environ, LD_LIBRARY_PATH=self.libdir)
        for example in ("pgmpick", "pgmcheck"):
            source = os.path.join(SOURCE, "examples", example + ".c")
            for language, compiler in (("c99", [self.cc] + self.flags("C") + ["-std=c99"]),
                                       ("c++17", [self.cxx] + self.flags("CXX") + ["-std=c++17", "-x", "c++"])):
                for linkage in ("shared", "static"):
                    with self.subTest(example=example, language=language, linkage=linkage):
                        program = self.path("%s-%s-%s" % (example, language, linkage))
                        flags = self.pkg_config("--cflags")
                        if linkage == "shared":
                            self.build(compiler + warnings + flags + [source, "-o", program] + self.pkg_config("--libs"))
                            self.assertIn("libgraymap.so.1", self.needed(program))
                            self.expect_runs(example, program, shared_environment)
                        else:
                            libs = self.pkg_config("--static", "--libs")
                            self.build(compiler + warnings + flags + ["-static", source, "-o", program] + libs)
                            self.assertEqual(self.needed(program), [])
                            self.expect_runs(example, program)

    def test_callers_built_with_cmake_find_package(self):
        for target in ("graymap::graymap", "graymap::graymap_static"):
            with self.subTest(target=target):
                build = self.path("cmake-" + target.replace("::", "-"))
                self.build([cache("CMAKE_COMMAND"), "-S", os.path.join(SOURCE, "examples"), "-B", build,
                            "-DCMAKE_PREFIX_PATH=" + self.prefix, "-DEXAMPLES_GRAYMAP=" + target,
                            "-DCMAKE_C_COMPILER=" + self.cc, "-DCMAKE_CXX_COMPILER=" + self.cxx,
                            "-DCMAKE_BUILD_TYPE=" + cache("CMAKE_BUILD_TYPE")] +
                           ["-DCMAKE_%s=%s" % (name, cache("CMAKE_" + name))
                            for name in ("C_FLAGS", "CXX_FLAGS", "EXE_LINKER_FLAGS")])
                self.build([cache("CMAKE_COMMAND"), "--build", build])
                for example in ("pgmpick", "pgmcheck"):
                    for program in (example, example + "-cxx"):
                        path = os.path.join(build, program)
                        self.assertEqual("libgraymap.so.1" in self.needed(path), target == "graymap::graymap")
                        self.expect_runs(example, path)


# A caller of libedgeboost: the named file enhanced into another at level
# 5, and its first image's samples in memory too, which must equal the
# file's; as C99 and as C++17.
ENHANCING = r"""
#include <edgeboost.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char* argv[]) {
    char reason[EDGEBOOST_REASON_SIZE];
    static unsigned char in[2][4] = {{10, 13, 26, 0}, {255, 10, 13, 10}}, out[2][4];
    if (argc != 3 || edgeboost_version() < EDGEBOOST_VERSION_NUMBER) return 3;
    if (edgeboost_enhance(in, 4, out, 4, 4, 2, 1, 255, 5, reason, sizeof reason) != EDGEBOOST_OK ||
        memcmp(in, out, sizeof in) != 0) {
        fprintf(stderr, "%s\n", reason);
        return 2;
    }
    if (edgeboost_enhance_file(argv[1], argv[2], 5, reason, sizeof reason) != EDGEBOOST_OK) {
        fprintf(stderr, "%s\n", reason);
        return 1;
    }
    return 0;
}
"""


class InstalledEnhancement(InstalledPrefix):
    """libedgeboost installed beside graymap, and its callers."""

    def pkg_config(self, *args):
        environment = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        return shlex.split(self.build(["pkg-config"] + list(args) + ["edgeboost"], env=environment))

    def expect_enhances(self, program, environment=None):
        source, out = self.path("stream.pgm"), self.path("enhanced-" + os.path.basename(program))
        with open(source, "wb") as f:
            f.write(STREAM)
        result = run([program, source, out], env=environment)
        self.assertEqual((result.returncode, result.stderr.decode()), (0, ""), program)
        tool = os.path.join(self.prefix, "bin", "edgeboost")
        expected = run([tool, "-5"], input=FIRST).stdout + run([tool, "-5"], input=STREAM[len(FIRST):]).stdout
        with open(out, "rb") as f:
            self.assertEqual(f.read(), expected, program)

    def test_each_component_installs_what_callers_need(self):
        # The shared library alone, which a program needs to run; and all
        # that a build against the library needs.
        libdir = cache("CMAKE_INSTALL_LIBDIR")
        expected = {
            "edgeboost_libs": [libdir + "/libedgeboost.so.1", libdir + "/libedgeboost.so." + VERSION],
            "edgeboost_dev": ["include/edgeboost.h", libdir + "/libedgeboost.a", libdir + "/libedgeboost.so",
                              libdir + "/pkgconfig/edgeboost.pc", libdir + "/cmake/edgeboost/edgeboost-config.cmake",
                              libdir + "/cmake/edgeboost/edgeboost-config-version.cmake",
                              libdir + "/cmake/edgeboost/edgeboost-targets.cmake",
                              libdir + "/cmake/edgeboost/edgeboost-targets-%s.cmake" % cache("CMAKE_BUILD_TYPE").lower(),
                              "share/man/man3/edgeboost.3.gz"],
        }
        self.expect_components(expected)

    def test_the_shared_library_exports_the_headers_names_alone(self):
        library = os.path.join(self.libdir, "libedgeboost.so." + VERSION)
        self.assertIn("Library soname: [libedgeboost.so.1]", run(["readelf", "-d", library]).stdout.decode())
        self.assertEqual([name for name in self.needed(library) if not name.startswith("ld-linux")],
                         ["libgraymap.so.1", "libc.so.6"])
        exported = self.defined(["nm", "-D", "--defined-only", library])
        with open(os.path.join(SOURCE, "libedgeboost", "include", "edgeboost.h")) as f:
            calls = sorted(set(re.findall(r"^\w[\w* ]*?\b(edgeboost_\w+)\(", f.read(), re.M)))
        self.assertEqual(sorted(name.split("@@")[0] for name in exported if "@" in name), calls)
        self.assertEqual(sorted(name for name in exported if "@" not in name), ["EDGEBOOST_1.2"])
        static = self.defined(["nm", "-g", "--defined-only", os.path.join(self.libdir, "libedgeboost.a")])
        # The header's calls, and names of the two libraries' own namespaces
        # (graymap's templates made for libedgeboost's types among them).
        self.assertEqual([name for name in static
                          if not re.match(r"edgeboost_|_ZN18edgeboost_internal|_ZN16graymap_internal", name)], [])

    def test_callers_built_with_pkg_config(self):
        source = self.path("enhancing.c")
        with open(source, "w") as f:
            f.write(ENHANCING)
        warnings = ["-Wall", "-Wextra", "-pedantic", "-Werror"]
        for language, compiler in (("c99", [self.cc] + self.flags("C") + ["-std=c99"]),
                                   ("c++17", [self.cxx] + self.flags("CXX") + ["-std=c++17", "-x", "c++"])):
            for linkage in ("shared", "static"):
                with self.subTest(language=language, linkage=linkage):
                    program = self.path("enhancing-%s-%s" % (language, linkage))
                    if linkage == "shared":
                        self.build(compiler + warnings + self.pkg_config("--cflags") + [source, "-o", program] +
                                   self.pkg_config("--libs"))
                        self.assertIn("libedgeboost.so.1", self.needed(program))
                        self.expect_enhances(program, dict(os.environ, LD_LIBRARY_PATH=self.libdir))
                    else:
                        self.build(compiler + warnings + self.pkg_config("--cflags") + ["-static", source, "-o",
                                   program] + self.pkg_config("--static", "--libs"))
                        self.assertEqual(self.needed(program), [])
                        self.expect_enhances(program)

    def test_callers_built_with_cmake_find_package(self):
        project = self.path("enhancing-cmake")
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "enhancing.c"), "w") as f:
            f.write(ENHANCING)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\nproject(enhancing LANGUAGES C CXX)\n"
                    "find_package(edgeboost 1.2 REQUIRED)\n"
                    "add_executable(enhancing enhancing.c)\ntarget_link_libraries(enhancing PRIVATE ${TARGET})\n")
        for target in ("edgeboost::edgeboost", "edgeboost::edgeboost_static"):
            with self.subTest(target=target):
                build = self.path("cmake-" + target.replace("::", "-"))
                self.build([cache("CMAKE_COMMAND"), "-S", project, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.prefix,
                            "-DTARGET=" + target, "-DCMAKE_C_COMPILER=" + self.cc,
                            "-DCMAKE_CXX_COMPILER=" + self.cxx, "-DCMAKE_BUILD_TYPE=" + cache("CMAKE_BUILD_TYPE")])
                self.build([cache("CMAKE_COMMAND"), "--build", build])
                program = os.path.join(build, "enhancing")
                self.assertEqual("libedgeboost.so.1" in self.needed(program), target == "edgeboost::edgeboost")
                # The build's run path serves the program's own libraries,
                # not graymap's beneath libedgeboost.
                self.expect_enhances(program, dict(os.environ, LD_LIBRARY_PATH=self.libdir))


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
