"""The convolution network of examples/convnet.py: its checked compile on
the C model writes the model, its host output equals a PyTorch forward with
the same weights, and a wrong reference stops the compile with no model.

Run with PYTHONPATH naming the _qylang module's folder (its CTest entry
sets it)."""
import os
import subprocess
import sys
import tempfile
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


if __name__ == "__main__":
    unittest.main()
