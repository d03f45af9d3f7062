"""What the journey leaves of the machine (machine.py): the processes it ends are
its own descendants, detached ones among them, and no other process of the same
user; as root, accounts and a PAM service made in its private /etc are seen there
and never on the machine, and /etc is made private only in a namespace of its own."""
import json
import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import machine  # noqa: E402

# A shell that starts a sleep in a session of its own and ends at once, so the
# sleep is an orphan; the sleep's id is written to the file.
DETACHED_SLEEP = 'setsid sleep 300 & echo $! > "$1"'


def detached_sleep(folder, name):
    path = os.path.join(folder, name)
    subprocess.run(["sh", "-c", DETACHED_SLEEP, "sh", path], check=True)
    with open(path) as f:
        return int(f.read())


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Processes(unittest.TestCase):
    def test_the_end_reaches_detached_descendants_and_no_other_process(self):
        with tempfile.TemporaryDirectory() as folder:
            # Started before this process takes its orphans: it goes to another
            # reaper, and is no descendant though it is the same user's.
            outsider = detached_sleep(folder, "outsider")
            try:
                machine.become_reaper()
                insider = detached_sleep(folder, "insider")
                child = subprocess.Popen(["sleep", "300"])
                found = [pid for pid, _ in machine.descendants()]
                self.assertIn(insider, found)
                self.assertIn(child.pid, found)
                self.assertNotIn(outsider, found)
                self.assertEqual(sorted(machine.end_descendants(grace=5)), ["sleep", "sleep"])
                self.assertFalse(running(insider))
                self.assertEqual(child.wait(5), -signal.SIGTERM)
                self.assertTrue(running(outsider), "a process of the same user that is no descendant was ended")
                self.assertEqual(machine.descendants(), [])
            finally:
                os.kill(outsider, signal.SIGKILL)


# Run in the private /etc: accounts, a group and a PAM service made as the root
# steps make them; what the namespace then sees is written out as JSON.
INSIDE = r"""
import json, os, subprocess, sys
sys.path.insert(0, %(here)r)
import machine
machine.enter_private_etc(%(layers)r)
subprocess.run(["useradd", "-M", "-U", "-s", "/bin/sh", "ovjtest"], check=True)
subprocess.run(["chpasswd"], input="ovjtest:Jy-test\n", text=True, check=True)
subprocess.run(["groupadd", "--system", "ovjtestlab"], check=True)
subprocess.run(["usermod", "-a", "-G", "ovjtestlab", "ovjtest"], check=True)
subprocess.run(["install", "-D", "-m", "0644", "/dev/null", "/etc/pam.d/ovjtest"], check=True)
seen = {p: (b or b"").decode("utf-8", "replace") for p, b in machine.account_files().items()}
groups = subprocess.run(["id", "-nG", "ovjtest"], capture_output=True, text=True).stdout.split()
print(json.dumps({"files": seen, "groups": groups}))
"""

# A process in the same mount namespace as its parent asks for the private /etc.
SAME_NAMESPACE = r"""
import subprocess, sys
child = "import sys; sys.path.insert(0, %(here)r); import machine; machine.enter_private_etc(%(layers)r)"
run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
mounts = open("/proc/self/mounts").read()
print(run.returncode, "journey-etc" in mounts, run.stderr.strip().splitlines()[-1])
"""


@unittest.skipUnless(os.geteuid() == 0, "the account tools and mounts need root")
class PrivateEtc(unittest.TestCase):
    def setUp(self):
        refused = machine.mount_namespaces_refused()
        if refused:
            self.skipTest("no mount namespace: " + refused)
        self.folder = tempfile.mkdtemp(prefix="journey-machine-")
        self.layers = os.path.join(self.folder, "layers")
        os.mkdir(self.layers)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.folder]))

    def python_in_namespace(self, script):
        code = script % {"here": HERE, "layers": self.layers}
        return subprocess.run(machine.private_etc_command([sys.executable, "-c", code]), capture_output=True,
                              text=True, timeout=60)

    def test_accounts_made_inside_are_seen_there_and_the_machine_keeps_its_files(self):
        before = machine.account_files()
        run = self.python_in_namespace(INSIDE)
        self.assertEqual(run.returncode, 0, run.stderr)
        inside = json.loads(run.stdout)
        self.assertIn("ovjtestlab", inside["groups"])
        seen = {p: s.encode() for p, s in inside["files"].items()}
        self.assertEqual(machine.changed_files(before, seen),
                         ["/etc/group", "/etc/gshadow", "/etc/pam.d/ovjtest", "/etc/passwd", "/etc/shadow"])
        self.assertEqual(machine.changed_files(before, machine.account_files()), [])
        self.assertNotIn("journey-etc", open("/proc/self/mounts").read())
        self.assertEqual(os.listdir(self.layers), [], "the layer is left on the disk")

    def test_etc_is_made_private_only_in_a_namespace_of_its_own(self):
        # Asked from the namespace its parent is in: refused, nothing mounted. (The
        # parent has a namespace of its own, so a fault mounts nothing on the machine.)
        run = self.python_in_namespace(SAME_NAMESPACE)
        self.assertEqual(run.returncode, 0, run.stderr)
        status, mounted, last = run.stdout.split(" ", 2)
        self.assertNotEqual(status, "0")
        self.assertEqual(mounted, "False")
        self.assertIn("mount namespace of the journey's own", last)


if __name__ == "__main__":
    unittest.main()
