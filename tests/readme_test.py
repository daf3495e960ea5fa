"""Runs the README's commands for a folder at a time as a user would, from
the README itself, in a folder of their own with edgeboost on PATH: a tree
of pages, two of one name in different folders and one cut short, must come
out mirrored under out/, the good ones each edgeboost's own output, the
failure reported, nothing of it left, and the batch's status not 0. The
xargs line and GNU parallel's local line always run (where parallel is
missing, they are skipped, saying so); with --ssh (CI, as root) the remote
line runs too, against an ssh server of the test's own on 127.0.0.1, its
host name put for the README's.

usage: readme_test.py EDGEBOOST [--ssh]
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EDGEBOOST = None
SSH = False
# Each command is seconds; so is the server's start.
TIMEOUT = 300


def readme_commands():
    """The README's shell lines for a folder at a time: the xargs one, and
    GNU parallel's, here and over ssh, continued lines joined."""
    with open(os.path.join(TOP, "README.md")) as f:
        blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.S)
    lines = []
    for block in blocks:
        lines += [line for line in block.replace("\\\n", "").split("\n") if line.startswith("find pages")]
    xargs = [line for line in lines if "xargs" in line]
    here = [line for line in lines if "parallel" in line and "--sshlogin" not in line]
    remote = [line for line in lines if "--sshlogin" in line]
    assert len(xargs) == len(here) == len(remote) == 1, lines
    return xargs[0], here[0], remote[0]


class Batches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xargs, cls.here, cls.remote = readme_commands()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="edgeboost-readme-")
        self.addCleanup(shutil.rmtree, self.folder)
        bin_folder = os.path.join(self.folder, "bin")
        os.mkdir(bin_folder)
        os.symlink(EDGEBOOST, os.path.join(bin_folder, "edgeboost"))
        self.path = bin_folder + os.pathsep + os.environ["PATH"]
        self.work = os.path.join(self.folder, "work")
        with open(os.path.join(TOP, "examples", "sample.pgm"), "rb") as f:
            sample = f.read()
        self.pages = {"pages/a/x.pgm": sample, "pages/b/x.pgm": sample[:1000] + sample[1000:][::-1],
                      "pages/b/cut.pgm": sample[:5000]}
        for name, content in self.pages.items():
            os.makedirs(os.path.join(self.work, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(content)

    def expect_a_mirrored_batch(self, command, environment=None):
        result = subprocess.run(["sh", "-c", command], cwd=self.work, capture_output=True, timeout=TIMEOUT,
                                env=dict(environment or os.environ, PATH=self.path))
        self.assertNotEqual(result.returncode, 0, "the batch's status is 0, though an image failed")
        self.assertIn(b"failed: pages/b/cut.pgm", result.stderr)
        written = sorted(os.path.relpath(os.path.join(folder, name), self.work)
                         for folder, _, names in os.walk(os.path.join(self.work, "out")) for name in names)
        self.assertEqual(written, ["out/pages/a/x.pgm", "out/pages/b/x.pgm"], result.stderr.decode())
        for name in ("pages/a/x.pgm", "pages/b/x.pgm"):
            expected = subprocess.run([EDGEBOOST, "-5"], input=self.pages[name], capture_output=True).stdout
            with open(os.path.join(self.work, "out", name), "rb") as f:
                self.assertTrue(f.read() == expected, name)

    def test_xargs_on_every_core(self):
        self.expect_a_mirrored_batch(self.xargs)

    def test_gnu_parallel_here(self):
        if shutil.which("parallel") is None:
            self.skipTest("GNU parallel is not installed (apt-get install parallel)")
        self.expect_a_mirrored_batch(self.here)

    @staticmethod
    def stop_server(pid_file):
        with open(pid_file) as f:
            os.kill(int(f.read()), signal.SIGTERM)

    def test_gnu_parallel_over_ssh(self):
        if not SSH:
            self.skipTest("over ssh only with --ssh, as root, with openssh-server and rsync")
        keys = os.path.join(self.folder, "keys")
        os.mkdir(keys)
        for key in ("host", "user"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, key)], check=True)
        shutil.copy(os.path.join(keys, "user.pub"), os.path.join(keys, "authorized"))
        # The remote side runs the same edgeboost, on the PATH its sessions get.
        with open(os.path.join(keys, "sshd_config"), "w") as f:
            f.write("Port 2222\nListenAddress 127.0.0.1\nHostKey %s/host\nAuthorizedKeysFile %s/authorized\n"
                    "PidFile %s/sshd.pid\nStrictModes no\nPermitRootLogin prohibit-password\n"
                    "PasswordAuthentication no\nUsePAM no\nSetEnv PATH=%s\n" % (keys, keys, keys, self.path))
        os.makedirs("/run/sshd", exist_ok=True)
        subprocess.run(["/usr/sbin/sshd", "-f", os.path.join(keys, "sshd_config")], check=True)
        self.addCleanup(self.stop_server, os.path.join(keys, "sshd.pid"))
        ssh = "ssh -p 2222 -i %s/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR" % keys
        for _ in range(50):
            if subprocess.run(ssh.split() + ["127.0.0.1", "true"], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        # The README's machines are this one; GNU parallel takes the ssh to
        # reach it from its environment.
        command = re.sub(r"--sshlogin \S+", "--sshlogin 127.0.0.1", self.remote)
        self.expect_a_mirrored_batch(command, dict(os.environ, PARALLEL="--ssh '%s'" % ssh))
        home = os.path.expanduser("~")
        for name in self.pages:
            self.assertFalse(os.path.exists(os.path.join(home, name)), "the image is left on the remote side")
            self.assertFalse(os.path.exists(os.path.join(home, "out", name)), "its output is left on the remote side")


if __name__ == "__main__":
    EDGEBOOST = os.path.abspath(sys.argv[1])
    SSH = "--ssh" in sys.argv[2:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
