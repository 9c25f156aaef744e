"""The convolution network of examples/convnet.py: its checked compile on
the C model writes the model, its host output equals a PyTorch forward with
the same weights, and a wrong reference stops the compile with no model.

Run with PYTHONPATH naming the _qylang module's folder (its CTest entry
sets it)."""
import glob
import hashlib
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
sys.path.insert(0, EXAMPLES)
import convnet  # noqa: E402


def run_example(out, *extra):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, "convnet.py"), "--out", out,
                           *extra], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          check=False)


class ConvnetExampleTest(unittest.TestCase):
    def test_checked_compile_and_torch_agreement(self):
        import torch
        import torch.nn.functional as F

        with tempfile.TemporaryDirectory() as out:
            run = run_example(out)
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])
            self.assertTrue(os.path.exists(os.path.join(out, "compilation.qymodel")))
            host = np.load(os.path.join(out, "output.npy"))
        w = {k: torch.from_numpy(v) for k, v in convnet.weights().items()}
        with torch.no_grad():
            x = F.relu(F.conv2d(w["data"], w["conv1_w"], w["conv1_b"], padding=1))
            p = F.max_pool2d(x, 2, 2)
            a = F.conv2d(p, w["conv2_w"], w["conv2_b"], padding=1) + p
            g = F.adaptive_avg_pool2d(a, 1).reshape(1, -1)
            ref = F.linear(g, w["fc_w"], w["fc_b"]).numpy()
        self.assertEqual(host.shape, (1, 10))
        np.testing.assert_allclose(host, ref, rtol=0, atol=1e-5)
        # Not a trivial network: the ten outputs differ.
        self.assertGreater(float(np.ptp(host)), 0.1)

    def test_a_wrong_reference_stops_the_compile(self):
        with tempfile.TemporaryDirectory() as out:
            run = run_example(out, "--wrong-reference")
            self.assertNotEqual(run.returncode, 0, run.stdout[-3000:])
            self.assertIn("global_compare failed! tensor_id", run.stdout)
            self.assertFalse(os.path.exists(os.path.join(out, "compilation.qymodel")))


def listing(root):
    """Every file under root by relative name, with its digest."""
    found = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root)
            if os.path.isdir(path):
                found[rel] = "<dir>"
            else:
                with open(path, "rb") as f:
                    found[rel] = hashlib.sha256(f.read()).hexdigest()
    return found


def fresh_folders(root):
    return glob.glob(os.path.join(root, ".out.qystage-*"))


# The example's session, stopped by itself before and after init and its
# compile: a first session that holds its folder.
HELD_DRIVER = """import os, signal, sys
import _qylang
sys.path.insert(0, %r)
import convnet


def stopping(call):
    def stopped_around(*args):
        os.kill(os.getpid(), signal.SIGSTOP)
        result = call(*args)
        os.kill(os.getpid(), signal.SIGSTOP)
        return result
    return stopped_around


_qylang.init = stopping(_qylang.init)
_qylang.compile_with_check = stopping(_qylang.compile_with_check)
sys.argv = ["convnet.py", "--out", %r]
sys.exit(convnet.main())
"""


class EarlierOutputTest(unittest.TestCase):
    """A session that fails, is stopped or compiles nothing leaves the
    earlier output of its folder byte for byte and nothing beside it."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.out = os.path.join(self.root, "out")
        run = run_example(self.out)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        self.before = listing(self.root)

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.root], check=False)

    def test_a_failed_check_or_an_empty_session_leaves_it(self):
        run = run_example(self.out, "--wrong-reference")
        self.assertNotEqual(run.returncode, 0, run.stdout[-3000:])
        self.assertEqual(listing(self.root), self.before)
        # Into the earlier output, and into a folder of new folders: the
        # folders made for it go again.
        code = ("import _qylang as q\n"
                "for out in %r:\n"
                "    q.init(q.BOTH, 'QY7104X', out)\n"
                "    try:\n        q.deinit()\n    except q.Error:\n        pass\n"
                % [self.out, os.path.join(self.root, "made", "o")])
        run = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, check=False)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        self.assertEqual(listing(self.root), self.before)

    def test_a_relative_folder_is_stored_after_a_change_of_folder(self):
        # The session stores into the folder init named, from where it was.
        code = ("import os, numpy as np, _qylang as q\n"
                "q.init(q.BOTH, 'QY7104X', 'out')\n"
                "x = q.Tensor('x', q.FLOAT32, [1, 2, 4, 4])\n"
                "x.set_data(np.arange(32, dtype=np.float32) - 16)\n"
                "y = q.Tensor('y', q.FLOAT32, [])\n"
                "q.active(x, y, q.ACTIVE_RELU)\n"
                "os.chdir('/')\n"
                "q.compile_with_check('net', [x], [y])\n"
                "q.deinit()\n")
        run = subprocess.run([sys.executable, "-c", code], cwd=self.root, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, check=False)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        after = listing(self.root)
        self.assertEqual(after.keys(), self.before.keys())
        # The relu net's, not the example's.
        self.assertNotEqual(after["out/io_info.dat"], self.before["out/io_info.dat"])
        self.assertEqual(fresh_folders(self.root), [])

    def test_a_full_disk_leaves_it(self):
        """File-size limits that stop one of the session's writes (Python
        ignores the limit's signal, so each write past it fails): the run
        fails with a last line naming a file of the output folder."""
        model = os.path.getsize(os.path.join(self.out, "compilation.qymodel"))
        for limit in (1, model // 2, model - 1):
            def limited(limit=limit):
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            run = subprocess.run([sys.executable, os.path.join(EXAMPLES, "convnet.py"), "--out",
                                  self.out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, check=False, preexec_fn=limited)
            self.assertNotEqual(run.returncode, 0, run.stdout[-3000:])
            last = run.stdout.rstrip("\n").split("\n")[-1]
            self.assertIn("cannot write " + self.out + "/", last, limit)
            self.assertNotIn(".qystage-", last, limit)
            self.assertNotIn("compiled and checked", run.stdout, limit)
            self.assertEqual(listing(self.root), self.before, limit)

    def test_reduced_states_and_limits_end_with_a_line(self):
        """A session in a reduced state of the process or under a limit of
        the machine: within 30 s it writes the whole output again (status 0),
        or ends with a last line naming the resource, the earlier output as
        it was and nothing beside it. Address-space limits below the room
        numpy's OpenBLAS takes at its start stop in `import numpy`, before
        the language (README, known limits)."""
        gone = os.path.join(self.root, "gone")
        script = os.path.join(EXAMPLES, "convnet.py")
        rows = [
            # (label, shell commands before, redirections, output folder,
            #  a word of the line when it fails, None where it must succeed)
            ("closed standard streams", "", " <&- >&- 2>&-", self.out, None),
            ("a deleted working folder, a relative output folder",
             "mkdir %s && cd %s && rmdir %s && " % (gone, gone, gone), "", "o",
             "the working folder was deleted while the run was in it"),
            ("an address-space limit of 2.5 GB", "ulimit -v 2621440; ", "", self.out, "memory"),
            # In the run's own shell: the one that records its status needs
            # descriptors above 9 for its redirections.
            ("a descriptor limit of 5", "", "", self.out, "open files", "ulimit -n 5; "),
            ("a descriptor limit of 8", "", "", self.out, "open files", "ulimit -n 8; "),
            ("a descriptor limit of 16", "", "", self.out, "open files", "ulimit -n 16; "),
            # Python ignores the limit's signal: a write past it fails, named.
            ("a file-size limit of 4 KB", "", "", self.out, "File too large", "ulimit -f 8; "),
            ("a file-size limit of 64 KB", "", "", self.out, "File too large",
             "ulimit -f 128; "),
        ]
        for label, before, redirections, out, says, *inside in rows:
            with self.subTest(label):
                started = time.monotonic()
                run = subprocess.run(
                    ["/bin/sh", "-c", "%s{ (%sexec timeout 30 %s %s --out %s%s); echo "
                     "\"status $?\" >%s/status; }" % (before, "".join(inside), sys.executable,
                                                     script, out, redirections, self.root)],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False,
                    close_fds=True)
                self.assertLess(time.monotonic() - started, 30, run.stdout[-3000:])
                with open(os.path.join(self.root, "status")) as f:
                    status = int(f.read().split()[1])
                os.remove(os.path.join(self.root, "status"))
                after = listing(self.root)
                if says is None or status == 0:
                    self.assertEqual(status, 0, run.stdout[-3000:])
                    # The model records when it was compiled: a new run's
                    # differs in that only.
                    self.assertEqual(after.keys(), self.before.keys())
                    self.assertEqual(after["out/output.npy"], self.before["out/output.npy"])
                    # The earlier output of the rows that follow.
                    self.before = after
                    continue
                self.assertEqual(after, self.before, run.stdout[-3000:])
                self.assertNotEqual(status, 124, run.stdout[-3000:])
                # The script does not catch the language's error: Python's
                # report of it ends with the line.
                last = run.stdout.rstrip("\n").split("\n")[-1]
                self.assertIn(says, last, run.stdout[-3000:])
                self.assertNotIn(".qystage-", last)

    def test_a_held_folder_is_refused_at_once(self):
        """A second session into the folder of a first one that is stopped
        (SIGSTOP) at a moment of its sequence, from init's trial of the
        compiler to the end of its compile, is refused at once with a line
        naming the folder; the first, resumed, writes its whole output."""
        driver = os.path.join(self.root, "driver.py")
        with open(driver, "w") as f:
            f.write(HELD_DRIVER % (EXAMPLES, self.out))
        proc = subprocess.Popen([sys.executable, driver], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

        def children():
            try:
                with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                    return f.read().split()
            except OSError:
                return []

        def stopped():
            with open("/proc/%d/stat" % proc.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "T"

        def in_init_trial():
            # A trial's child while the session holds the folder (its own
            # descriptor of the folder carries the lock).
            if not children():
                return False
            fds = "/proc/%d/fd" % proc.pid
            for fd in os.listdir(fds):
                try:
                    if os.readlink(os.path.join(fds, fd)) == self.out:
                        return True
                except OSError:
                    pass
            return False

        # (moment, how it is reached: None when the session stops itself
        #  there, whether a second session is tried then)
        moments = [
            ("before init", None, False),
            ("in init's trial of the compiler", in_init_trial, True),
            ("after init", None, True),
            ("before the compile", None, True),
            ("in the compile's trial", children, True),
            # The trial, not stopped, ends meanwhile.
            ("between the compile's trial and the compile", lambda: not children(), True),
            ("after the compile", None, True),
        ]
        # A moment found by polling (a child's life) can pass unseen on a
        # busy machine; the session then stops itself at the next moment,
        # which is tried as usual. Each moment seen is judged.
        missed = []
        try:
            for moment, reached, tried in moments:
                while not (reached() if reached else stopped()):
                    self.assertIsNone(proc.poll(), moment)
                    if reached and stopped():
                        break
                if reached and stopped() and not reached():
                    missed.append(moment)
                    continue
                if reached:
                    proc.send_signal(signal.SIGSTOP)
                while not stopped():
                    time.sleep(0.001)
                if tried:
                    started = time.monotonic()
                    second = run_example(self.out)
                    self.assertLess(time.monotonic() - started, 20, moment)
                    self.assertNotEqual(second.returncode, 0, moment + second.stdout[-3000:])
                    last = second.stdout.rstrip("\n").split("\n")[-1]
                    self.assertIn("the output folder %s is in use by another run" % self.out,
                                  last, moment)
                # Running again once the signal is sent.
                proc.send_signal(signal.SIGCONT)
            proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0)
        after = listing(self.root)
        after.pop("driver.py")
        self.assertEqual(after.keys(), self.before.keys())
        self.assertEqual(after["out/output.npy"], self.before["out/output.npy"])

    def test_a_stopped_session_leaves_it(self):
        points = {
            "fresh folder made": lambda f: True,
            "io_info.dat written": lambda f: os.path.exists(os.path.join(f, "io_info.dat")),
        }
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for point, reached in points.items():
                proc = subprocess.Popen([sys.executable, os.path.join(EXAMPLES, "convnet.py"),
                                         "--out", self.out], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                seen = False
                while proc.poll() is None:
                    folders = fresh_folders(self.root)
                    if folders and reached(folders[0]):
                        proc.send_signal(sig)
                        seen = True
                        break
                    time.sleep(0.0002)
                proc.wait()
                at = "%s, signal %d" % (point, sig)
                self.assertTrue(seen, at)
                self.assertEqual(proc.returncode, -sig, at)
                after = listing(self.root)
                if sig == signal.SIGKILL:
                    # Left for the next run into the folder, which removes it.
                    after = {k: v for k, v in after.items() if not k.startswith(".out.qystage-")}
                self.assertEqual(after, self.before, at)
                if sig == signal.SIGKILL:
                    run = run_example(self.out)
                    self.assertEqual(run.returncode, 0, run.stdout[-3000:])
                    self.assertEqual(fresh_folders(self.root), [], at)
                    self.before = listing(self.root)


if __name__ == "__main__":
    unittest.main()
