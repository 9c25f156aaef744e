#!/usr/bin/python3
"""The generator's own parts: its classifier, its comparison with PyTorch
and its minimiser. The comparison test compiles one small net with the
program QYNETP names."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import net as N  # noqa: E402
import run  # noqa: E402


class Classify(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_classes_of_a_stop(self):
        gen = "*** Instruction generation process for subnet 0\n"
        cases = [
            # (status, log, model file left, class)
            (None, "....", False, "hang"),
            (-11, "[qynetp] converting", False, "crash"),
            (-6, "boom", False, "abort"),
            (233, gen + "nodechip_bcbinary:214: Assertion \"data split failed\" failed.\n", False, "kernel_stop"),
            (255, "F20270103 10:00:00.1 1 x.cpp:3] Check failed: a == b\n", False, "glog_check"),
            (255, "E20270103 10:00:00.1 1 c.cpp:1] [QYCompiler:F] result check failed in layer_id=2\n"
                  "E20270103 10:00:00.1 1 c.cpp:2] [QYCompiler:F] ASSERT info: none.\n", False, "check_stop"),
            (255, "ASSERT info: cannot get valid mem by src_addr = 0x0\n", False, "assert"),
            (255, "node %4 : Tensor = aten::index(%x, %3) # m.py:3:0: picks no row; not converted\n", True,
             "model_with_failure"),
            (255, gen + "layer 'v3' failed\n", False, "late_stop"),
            (255, "Unsupported op aten::round\n", False, "mode3_missed"),
            (255, "something went wrong\n", False, "refusal_unnamed"),
            (255, "node %4 : Tensor = aten::index(%x, %3) # m.py:3:0: picks no row; not converted\n", False,
             "refused", "node %4 : Tensor = aten::index(%x, %3) # m.py:3:0: picks no row; not converted\n"),
            # A layer's refusal --mode=3 did not print.
            (255, "F20270103 1:2:3.4 5 arg.cpp:9] layer_id=0 type=QYNET_ARG name=5 from aten::argmax at "
                  "m.py:3:0: an arg max along an axis of 16385 elements has no QY7104X plan: the kernel keeps "
                  "the whole axis of a row in local memory, at most 16384 elements here\n", False,
             "mode3_silent"),
            # A limit no page states: the reshape PyTorch traced is sound.
            (255, "F20270103 1:2:3.4 5 shape.cpp:9] layer_id=14 SHAPE_ASSIGN: reshape of v4.1 with 32 elements "
                  "to a shape of 1 elements\n", False, "refusal_undocumented"),
            (0, "Compiling succeeded.\n", False, "success_without_model"),
            (0, "Compiling succeeded.\n[qynetp] no comparison was made: no compiled result has one of the 1 "
                "PyTorch reference tensor(s)\n", True, "no_comparison"),
        ]
        model = os.path.join(self.out, "compilation.qymodel")
        for rc, log, left, want, *mode3 in cases:
            with self.subTest(want=want):
                if left:
                    open(model, "w").close()
                elif os.path.exists(model):
                    os.remove(model)
                # The --mode=3 run is made only for a refusal, the one class
                # that reads it.
                runs = []
                cls, line = run.classify(rc, log, self.out,
                                         lambda: runs.append(1) or (mode3 or ["All ops supported.\n"])[0],
                                         self.dir)
                self.assertEqual(cls, want, line)
                self.assertEqual(len(runs), int(want in ("refused", "mode3_missed", "mode3_silent",
                                                         "refusal_unnamed", "refusal_undocumented")), cls)

    def test_a_result_past_the_16_bit_range_is_a_stated_refusal(self):
        # The check's range line names the layer and the type's limit: a
        # refusal (no model), not a check stop; any other stop stays one.
        past = ("E20270105 02:19:45.7 1 c.cpp:912] [QYCompiler:F] global F16 tensor result compare "
                "[n_idx=0] tensor 'v3.1' of layer 'v3.1 from aten::matmul at net_source:13:0' "
                "(QYNET_BATCH_MATMUL): 2433 of 4356 results beyond the largest FP16 value 65504, which "
                "the layer's type cannot hold, first at index 34: exact 200000000 got inf\n")
        stop = "E20270105 02:19:45.8 1 c.cpp:1820] [QYCompiler:F] result check failed in layer_id=11\n"
        cls, line = run.classify(255, past + stop, self.out, lambda: "", self.dir)
        self.assertEqual(cls, "refused")
        self.assertTrue(line.startswith("layer 'v3.1 from aten::matmul"), line)
        cls, _ = run.classify(255, past.replace("results beyond the largest", "elements beyond") + stop,
                              self.out, lambda: "", self.dir)
        self.assertEqual(cls, "check_stop")
        open(os.path.join(self.out, "compilation.qymodel"), "w").close()
        self.assertEqual(run.classify(255, past + stop, self.out, lambda: "", self.dir)[0],
                         "model_with_failure")

    def test_a_hang_is_ended_with_its_children(self):
        # The compile's whole process group goes at the timeout: a child it
        # started must not outlive it.
        import time
        log = os.path.join(self.dir, "log")
        mark = os.path.join(self.dir, "child_alive")
        start = time.time()
        rc, _, _ = run.run_tool(["/bin/sh", "-c", f"(sleep 3; touch {mark}) & sleep 30"], dict(os.environ), 1, log)
        self.assertIsNone(rc)
        self.assertLess(time.time() - start, 3)
        time.sleep(3)
        self.assertFalse(os.path.exists(mark))

    def test_a_refusal_names_the_node_kind_and_reason(self):
        log = ("F20270103 14:05:14.994124 25076 index:89] node %43 : Tensor = aten::index(%v0.1, %40) "
               "# net_source:20:0: picks every row of the given input; not converted "
               "[converting aten::index at node %43]\n")
        cls, line = run.classify(255, log, self.out, log.split("] ", 1)[1], self.dir)
        self.assertEqual((cls, line), ("refused", "node <aten::index>: picks every row of the given input; "
                                                  "not converted"))
        # A dynamic run's hook assertion names the layer its last comparison
        # line named, so that an open fault's entry can name the kind.
        log = ("[FW ERR] local layer cmp: layer type FW_QYNET_ELTWISE_BINARY, tensor id 22: dynamic run "
               "output 34@reshape of layer layer_id=19 type=QYNET_ELTWISE_BINARY name=34 from aten::div at "
               "net_source:14:0\nASSERT firmware_core/src/main_control/dynamic_layer_check_hook: "
               "local_output_hook: 547: 0\nASSERT info: none.\n")
        cls, line = run.classify(255, log, self.out, "", self.dir)
        self.assertEqual(cls, "assert")
        self.assertTrue(line.endswith("local_output_hook: 547: 0 / ASSERT info: none. / of layer layer_id=19 "
                                      "type=QYNET_ELTWISE_BINARY name=34 from aten::div at net_source:14:0"), line)
        # Two faults that differ only by numbers and value names are one.
        a = run.signature("assert", "ASSERT info: cannot get valid mem by src_addr = 0x1f0 layer v3.1")
        b = run.signature("assert", "ASSERT info: cannot get valid mem by src_addr = 0x0 layer v12.1")
        self.assertEqual(a, b)


@unittest.skipUnless(os.path.exists(run.qynetp_path()), "qynetp is not built")
class KnownFaults(unittest.TestCase):
    def test_only_a_fault_no_entry_names_is_new(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "open.txt")
            with open(path, "w") as f:
                f.write("# open faults\n\nassert: cannot get valid mem  # repros/a.py\n")
            known = run.read_known(path)
            faults = [(1, {"class": "assert", "line": "ASSERT info: cannot get valid mem by x"}),
                      (2, {"class": "crash", "line": "cannot get valid mem"}),
                      (3, {"class": "assert", "line": "other"})]
            new, seen = run.split_known(faults, known)
            self.assertEqual([i for i, _ in new], [2, 3])
            self.assertEqual(seen, {"assert: cannot get valid mem  # repros/a.py"})

    def test_an_entry_of_named_types_leaves_the_others_new(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "open.txt")
            with open(path, "w") as f:
                f.write("check_stop[fp16,bf16]: type=QYNET_SOFTMAX  # repros/s.py\n")
            line = "result check failed in layer_id=2 type=QYNET_SOFTMAX name=v4.1"
            faults = [(i, {"class": "check_stop", "line": line, "mode": m})
                      for i, m in enumerate(("fp32", "fp16", "bf16"))]
            new, seen = run.split_known(faults, run.read_known(path))
            self.assertEqual([i for i, _ in new], [0])
            self.assertEqual(len(seen), 1)


class AgainstPyTorch(unittest.TestCase):
    def test_the_reference_file_is_read_and_a_changed_one_is_caught(self):
        net = {"seed": 3, "inputs": [[2, 3, 5]], "input_seed": 1, "outputs": [1, 2, 3],
               "nodes": [{"op": "relu", "args": [0], "attrs": {}},
                         {"op": "compare", "args": [0], "attrs": {"op": "gt", "c": 0.0}},
                         {"op": "cast", "args": [0], "attrs": {"to": "int"}}]}
        d = tempfile.mkdtemp()
        try:
            r = run.run_one(net, d, "fp32", 600)
            self.assertEqual(r["class"], "passed", r)
            out = os.path.join(d, "out")
            outs = [e for e in run.read_io_info(os.path.join(out, "io_info.dat")) if e[0] == "output"]
            self.assertEqual([e[2] for e in outs], [[2, 3, 5]] * 3)
            self.assertIsNone(run.compare_outputs(d, out))
            path = os.path.join(out, "output_ref_data.dat")
            with open(path, "rb") as f:
                good = f.read()
            # The last element of each output changed in turn: the float by
            # 1e-3 of its range, the boolean negated, the integer plus one.
            import numpy as np
            off = 0
            for _, _, shape, code in outs:
                size, fmt = run.DTYPE_BYTES[code]
                bad = bytearray(good)
                view = np.frombuffer(bad, fmt, count=30, offset=off)
                view.setflags(write=True)
                view[-1] = view[-1] + (1e-3 * np.abs(view).max() if code == 0 else 1)
                if size == 1:
                    view[-1] &= 1
                off += 30 * size
                with open(path, "wb") as f:
                    f.write(bytes(bad))
                self.assertIsNotNone(run.compare_outputs(d, out), off)
            with open(path, "wb") as f:
                f.write(good[:-1])
            self.assertIsNotNone(run.compare_outputs(d, out))
        finally:
            shutil.rmtree(d)

    def test_a_folder_run_again_holds_only_this_nets_inputs(self):
        # A repro run twice into one folder, the first time by a net of
        # three inputs: the compile reads the folder's inputs, so a stale
        # third one made the second net's run a refusal of its own.
        net = {"seed": 3, "inputs": [[2, 3]], "input_seed": 1, "outputs": [1],
               "nodes": [{"op": "relu", "args": [0], "attrs": {}}]}
        d = tempfile.mkdtemp()
        try:
            os.makedirs(os.path.join(d, "in"))
            for i in range(3):
                with open(os.path.join(d, "in", f"input{i}.npy"), "wb") as f:
                    f.write(b"stale")
            r = run.run_one(net, d, "fp32", 600)
            self.assertEqual(r["class"], "passed", r)
            self.assertEqual(sorted(os.listdir(os.path.join(d, "in"))), ["input0.npy"])
        finally:
            shutil.rmtree(d)

    def test_outputs_are_matched_by_name_not_by_place(self):
        # io_info.dat lists the compiled net's outputs in its own order (a
        # value read by another output first) and names a value returned at
        # two places twice: each is PyTorch's output of that name.
        for outs in ([2, 1], [1, 1, 2]):
            net = {"seed": 3, "inputs": [[2, 3, 5]], "input_seed": 1, "outputs": outs,
                   "nodes": [{"op": "relu", "args": [0], "attrs": {}},
                             {"op": "mul", "args": [1], "attrs": {"k": "scalar", "bshape": [], "c": 2.0}}]}
            d = tempfile.mkdtemp()
            try:
                r = run.run_one(net, d, "fp32", 600)
                self.assertEqual(r["class"], "passed", (outs, r))
            finally:
                shutil.rmtree(d)


class Forms(unittest.TestCase):
    def test_a_decoder_step_attends_over_cache_and_step(self):
        # numpy's attention over the cache's keys and the step's, heads
        # apart: a key is hidden when it lies after the query's position or
        # its batch row pads it.
        import numpy as np
        import torch
        for (b, t, d), tc, heads in [((1, 1, 16), 0, 1), ((2, 3, 32), 17, 4), ((2, 5, 8), 1, 2),
                                     ((1, 17, 64), 16, 2)]:
            with self.subTest(shape=(b, t, d), tc=tc, heads=heads):
                net = {"seed": 9, "inputs": [[b, t, d]], "input_seed": 2, "outputs": [1],
                       "nodes": [{"op": "decoder_step", "args": [0],
                                  "attrs": {"tc": tc, "heads": heads, "fill": "min", "ret": "out"}}]}
                built = N.materialise(net)
                self.assertTrue(built.ok, built.why)
                ns = {}
                exec(compile(built.source, "net_source", "exec"), ns)
                m = ns["Net"]().eval()
                x = torch.randn(b, t, d, generator=torch.Generator().manual_seed(tc))
                with torch.no_grad():
                    got = m(x)[0].numpy().astype(np.float64)
                bufs = {k.split("_")[0]: v.numpy().astype(np.float64) for k, v in m.named_buffers()}
                xs = x.numpy().astype(np.float64)
                q = xs @ bufs["wq"]
                k = np.concatenate([bufs["ck"], xs @ bufs["wk"]], 1)
                v = np.concatenate([bufs["cv"], xs @ bufs["wv"]], 1)
                split = lambda a: a.reshape(b, a.shape[1], heads, d // heads).transpose(0, 2, 1, 3)
                s = split(q) @ split(k).transpose(0, 1, 3, 2) / np.sqrt(d // heads)
                hidden = (np.arange(tc + t)[None, :] > np.arange(t)[:, None] + tc)[None, None] | \
                    m.pm_1.numpy()[:, None, None, :]
                s = np.where(hidden, -np.inf, s)
                p = np.exp(s - s.max(-1, keepdims=True))
                p /= p.sum(-1, keepdims=True)
                want = (p @ split(v)).transpose(0, 2, 1, 3).reshape(b, t, d)
                np.testing.assert_allclose(got, want, rtol=1e-5, atol=1e-5)

    def test_a_cast_to_integers_of_values_past_the_type_is_redrawn(self):
        # (x * 4).long() of a fill of the float minimum is -inf cast to int64:
        # PyTorch's value is undefined there (seed 6 net 00210), so only
        # inputs that fill nothing are taken; a cast of moderate values is, in
        # each type.
        fill = {"op": "masked_fill", "args": [0], "attrs": {"src": "computed", "form": 0,
                                                            "bshape": [1, 1], "fill": "min",
                                                            "inplace": True}}
        for to in ("long", "int", "to_long"):
            with self.subTest(to=to):
                past = {"seed": 6, "inputs": [[33, 17, 2]], "input_seed": 228, "outputs": [2],
                        "nodes": [fill, {"op": "cast", "args": [1], "attrs": {"to": to}}]}
                found = N.finite_inputs(past, 228)
                if found is not None:
                    import torch
                    self.assertTrue(torch.isfinite(found[3].values[1] * 4.0).all(), found[0])
                moderate = dict(past, nodes=[{"op": "cast", "args": [0], "attrs": {"to": to}}],
                                outputs=[1])
                self.assertIsNotNone(N.finite_inputs(moderate, 228))
        # A cast to bool or float of the same values is defined.
        for to in ("bool", "float"):
            with self.subTest(to=to):
                net = {"seed": 6, "inputs": [[33, 17, 2]], "input_seed": 228, "outputs": [2],
                       "nodes": [fill, {"op": "cast", "args": [1], "attrs": {"to": to}}]}
                self.assertIsNotNone(N.finite_inputs(net, 228))

    @unittest.skipUnless(os.path.exists(run.qynetp_path()), "qynetp is not built")
    def test_a_refused_net_is_named_by_the_check_of_operators(self):
        # The compile refuses it, and --mode=3 named it first: refused, not
        # mode3_missed (a form no converter takes) or mode3_silent (a running
        # sum past one lane's memory, which the layer refuses once --mode=3
        # is given the same shapes and inputs).
        untaken = [({"seed": 4, "inputs": [[2, 7]], "input_seed": 1, "outputs": [2],
                     "nodes": [{"op": "relu", "args": [0], "attrs": {}},
                               {"op": "untaken", "args": [1], "attrs": {"k": k}}]}, "Unsupported op aten::")
                   for k in ("round", "flip", "logsumexp")]
        wide = [({"seed": 4, "inputs": [shape], "input_seed": 1, "outputs": [1],
                  "nodes": [{"op": "cumsum", "args": [0], "attrs": {"d": -1}}]},
                 "aten::cumsum") for shape in ([1, 32768], [2, 32768])]
        for net, said in untaken + wide:
            with self.subTest(net=net["nodes"][-1], inputs=net["inputs"]):
                d = tempfile.mkdtemp()
                try:
                    r = run.run_one(net, d, "fp32", 600)
                finally:
                    shutil.rmtree(d)
                self.assertEqual(r["class"], "refused", r)
                self.assertIn(said, r["line"])


class Minimise(unittest.TestCase):
    def test_ops_and_sizes_shrink_while_the_signature_holds(self):
        # A stand-in compiler: a net faults while it divides a value whose
        # last axis holds more than 4 elements.
        def fake_run_one(net, d, mode, timeout):
            b = N.materialise(net)
            hit = any(nd["op"] == "div2" and b.values[nd["args"][0]].shape[-1] > 4 for nd in net["nodes"])
            cls = "kernel_stop" if hit else "passed"
            return {"class": cls, "signature": cls + ": x", "line": "", "mode": mode}

        net = {"seed": 1, "inputs": [[3, 64], [64]], "input_seed": 0, "outputs": [5, 6],
               "nodes": [{"op": "relu", "args": [0], "attrs": {}},
                         {"op": "tanh", "args": [2], "attrs": {}},
                         {"op": "div2", "args": [3, 1], "attrs": {}},
                         {"op": "sigmoid", "args": [4], "attrs": {}},
                         {"op": "reduce", "args": [4], "attrs": {"d": -1, "keep": False, "k": "sum"}}]}
        saved = run.run_one
        run.run_one = fake_run_one
        try:
            work = tempfile.mkdtemp()
            best, tries = run.minimise(net, "kernel_stop: x", "fp32", work, 600, 200)
        finally:
            run.run_one = saved
            shutil.rmtree(work)
        self.assertEqual([nd["op"] for nd in best["nodes"]], ["div2"])
        self.assertEqual(best["inputs"][0][-1], 5)
        self.assertEqual(fake_run_one(best, None, "fp32", 0)["class"], "kernel_stop")
        json.dumps(best)

    def test_only_the_named_nets_are_made_as_a_whole_run_makes_them(self):
        # A stand-in compiler that passes every net; the run forks, so the
        # workers see it too.
        def fake_run_one(net, d, mode, timeout):
            os.makedirs(d, exist_ok=True)
            return {"class": "passed", "signature": "passed: ", "line": "", "mode": mode}

        saved = run.run_one
        run.run_one = fake_run_one
        work = tempfile.mkdtemp()
        try:
            run.main(["gen", "20", "5", work, "--jobs", "1", "--only", "7,3-4,3,25"])
            made = sorted(os.listdir(os.path.join(work, "nets")))
        finally:
            run.run_one = saved
            shutil.rmtree(work)
        self.assertEqual(made, ["00003", "00004", "00007"])
        self.assertEqual(run.parse_indexes("7,3-4,3"), [3, 4, 7])


if __name__ == "__main__":
    unittest.main()
