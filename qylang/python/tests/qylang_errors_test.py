"""A caller's mistake raises a qylang exception and the interpreter goes on.

Each case runs in its own /usr/bin/python3 interpreter: it makes the bad
call, catches the exception (its class and message are checked), and then
compiles a small network with its result checked on the C model, in the same
interpreter. Run with PYTHONPATH naming the _qylang module's folder (its
CTest entry sets it)."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

# The child: ``setup`` and ``bad`` are the case's code, run with q, np and
# the helper T (a FLOAT32 tensor of the given shape, filled with ones) in
# scope; ``bad`` must raise ``expect``.
CHILD = r'''
import os, sys
import numpy as np
import _qylang as q

out = sys.argv[1]
T_count = [0]

def T(shape, dtype=None, kind=None, name=None):
    T_count[0] += 1
    name = name or "t%d" % T_count[0]
    dtype = q.FLOAT32 if dtype is None else dtype
    t = q.Tensor(name, dtype, kind, shape) if kind is not None else q.Tensor(name, dtype, shape)
    if shape:
        np_type = {q.FLOAT32: np.float32, q.FLOAT16: np.float16, q.INT8: np.int8,
                   q.INT32: np.int32}[dtype]
        t.set_data(np.ones(shape, np_type))
    return t

keep = []
{setup}
try:
{bad}
except q.{expect} as e:
    assert isinstance(e, q.Error) and isinstance(e, RuntimeError), type(e).__mro__
    print("CAUGHT", type(e).__name__, "|", e, "|", e.op, "|", e.layer)
else:
    print("NO ERROR")
    sys.exit(3)

# A second, valid network in the same interpreter, compiled and checked.
try:
    q.deinit()
except q.Error:
    pass
q.init(q.BOTH, "QY7104X", os.path.join(out, "second"))
x = q.Tensor("x2", q.FLOAT32, [1, 2, 4, 4])
x.set_data((np.arange(32, dtype=np.float32) - 16).reshape(1, 2, 4, 4))
y = q.Tensor("y2", q.FLOAT32, [])
q.active(x, y, q.ACTIVE_RELU)
q.compile_with_check("second", [x], [y])
q.deinit()
assert os.path.exists(os.path.join(out, "second", "compilation.qymodel"))
print("SECOND COMPILE DONE")
'''

# what, setup, bad call, exception class, texts the message holds
CASES = [
    ("binary op shape mismatch",
     "q.init(q.BOTH, 'QY7104X', out)",
     "q.add(T([2, 3]), T([4, 5]), T([], name='y'))",
     "InvalidValueError", ["operator binary", "layer y"]),
    ("axis out of range",
     "q.init(q.COMPUTE_CPU)",
     "q.softmax(T([2, 3]), T([], name='y'), -5)",
     "InvalidValueError", ["operator softmax", "layer y"]),
    ("missing parameter: conv without its kernel",
     "q.init(q.BOTH, 'QY7104X', out)",
     "q.conv([T([1, 2, 4, 4])], T([], name='y'), q.ConvParam(1, 1, 0, 0, 0, 0, 1, 1))",
     "InvalidValueError", ["operator conv", "layer y"]),
    ("wrong-typed parameter: conv FLOAT32 input, INT8 kernel",
     "q.init(q.COMPUTE_CPU)",
     "q.conv([T([1, 2, 4, 4]), T([2, 2, 3, 3], q.INT8, q.COEFF_TENSOR)], T([], name='y'),\n"
     "       q.ConvParam(1, 1, 0, 0, 0, 0, 1, 1))",
     "InvalidTypeError", ["FLOAT32", "INT8", "operator conv", "layer y"]),
    ("dtype combination not defined: matrix_mul_v2 FLOAT32 x FLOAT16",
     "q.init(q.COMPUTE_CPU)",
     "q.matrix_mul_v2([T([4, 8]), T([8, 3], q.FLOAT16)], T([], name='y'),\n"
     "                q.MatrixMulV2Param())",
     "InvalidTypeError", ["FLOAT32", "FLOAT16", "operator matrix_mul_v2", "layer y"]),
    ("op on a tensor of a closed session",
     "q.init(q.BOTH, 'QY7104X', os.path.join(out, 'first'))\n"
     "a = T([1, 2, 4, 4], name='a')\n"
     "b = T([], name='b')\n"
     "q.active(a, b, q.ACTIVE_RELU)\n"
     "q.compile_with_check('first', [a], [b])\n"
     "q.deinit()\n"
     "q.init(q.BOTH, 'QY7104X', os.path.join(out, 'reopened'))",
     "q.active(b, T([], name='c'), q.ACTIVE_RELU)",
     "InvalidValueError", ["closed session", "tensor b"]),
    ("an operator after a failure while a layer was emitted",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "try:\n"
     "    q.relu_int(T([1, 2, 4, 4], q.INT8), T([], q.INT8, name='r'), q.ReluIntParam())\n"
     "except q.InvalidValueError as e:\n"
     "    assert 'relu_int has no chip layer' in str(e), str(e)",
     "q.active(T([1, 2, 4, 4]), T([], name='w'), q.ACTIVE_RELU)",
     "Error", ["the session is broken", "relu_int has no chip layer", "operator active",
               "layer w"]),
    ("deinit of an empty session",
     "q.init(q.BOTH, 'QY7104X', out)",
     "q.deinit()",
     "Error", ["deinit", "there is no net"]),
    ("add_output of a tensor no layer produces",
     "q.init(q.BOTH, 'QY7104X', out)",
     "q.add_output('nope')",
     "InvalidValueError", ["add_output", "tensor 'nope'"]),
    ("expand_dims past the eight axes a tensor can have",
     "q.init(q.COMPUTE_CPU)",
     "q.expand_dims(T([1, 2, 3, 4, 5, 6]), T([], name='y'), q.ExpandDimsParam(0, 3))",
     "InvalidValueError", ["expand_dims", "8 axes", "layer y"]),
    # The core library's refusals: its process would end, here they raise.
    ("an unknown chip in init",
     "pass",
     "q.init(q.BOTH, 'QY9999', out)",
     "InvalidValueError", ["init", "chip 'QY9999'", "unknown processor name QY9999", "QY7104X"]),
    # A chip it knows and an output folder it refuses: the line blames the
    # folder, not the chip.
    ("an output folder that is a file in init",
     "open(os.path.join(out, 'a_file'), 'w').close()",
     "q.init(q.BOTH, 'QY7104X', os.path.join(out, 'a_file'))",
     "InvalidValueError", ["init", "out_dir '", "a_file is not a folder"]),
    # A shape's size the tensor cannot have names the tensor and the axis,
    # not the library's own check.
    ("a negative size in a tensor's shape",
     "q.init(q.COMPUTE_CPU)",
     "q.Tensor('n', q.FLOAT32, [1, -3, 8, 8])",
     "InvalidValueError", ["tensor n", "[1, -3, 8, 8]", "axis 1", "-3"]),
    ("a negative size in a reshape",
     "q.init(q.COMPUTE_CPU)",
     "T([1, 3, 8, 8], name='r').reshape([1, 3, -8, 8])",
     "InvalidValueError", ["tensor r", "[1, 3, -8, 8]", "axis 2", "-8"]),
    # The core binds tensors by name: an empty one names none (the core
    # would end the process on it), and two tensors of one name in a
    # compile's list would be one tensor of the net, the data of the other lost.
    ("an empty tensor name",
     "q.init(q.COMPUTE_CPU)",
     "q.Tensor('', q.FLOAT32, [1, 2, 4, 4])",
     "InvalidValueError", ["tensor", "the name is empty", "give the tensor a name"]),
    ("an empty name given to set_name",
     "q.init(q.COMPUTE_CPU)",
     "q.Tensor(q.FLOAT32, [1, 2]).set_name('')",
     "InvalidValueError", ["tensor", "the name is empty"]),
    ("two inputs of one name",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, z, y = T([1, 2, 4, 4], name='x'), T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.add(x, z, y)",
     "q.compile_with_check('net', [x, z], [y])",
     "InvalidValueError", ["compile_with_check", "inp_tensor holds two tensors named x",
                           "(at 0 and 1)", "give each tensor its own name"]),
    ("one input given twice",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, y = T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.active(x, y, q.ACTIVE_RELU)",
     "q.compile_with_check_py('net', [x, x], ['y'], [np.ones([1, 2, 4, 4], np.float32)])",
     "InvalidValueError", ["compile_with_check_py", "inp_tensor gives tensor x twice",
                           "(at 0 and 1)", "give it once"]),
    # The chip given first, or an argument of another type, names the
    # argument and what it takes, not the binding's list of signatures.
    ("a chip where the mode goes",
     "pass",
     "q.init('QY9999')",
     "InvalidTypeError", ["init", "mode", "COMPUTE_CPU, COMPILE_TPU or BOTH", "'QY9999'", "chip_name",
                   "QY7102, QY7104, QY5180, QY7104X, Corvid2"]),
    ("a number for the chip",
     "pass",
     "q.init(q.BOTH, 7104, out)",
     "InvalidTypeError", ["init", "chip_name", "7104", "QY7104X"]),
    ("a number for the output folder",
     "pass",
     "q.init(q.BOTH, 'QY7104X', 5)",
     "InvalidTypeError", ["init", "out_dir", "5"]),
    ("compile of a net with no layer",
     "q.init(q.BOTH, 'QY7104X', out)",
     "q.compile('empty')",
     "Error", ["compile", "net 'empty' has no layer"]),
    ("a compiled result that fails its check",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, y = T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.active(x, y, q.ACTIVE_RELU)",
     "q.compile_with_check_py('net', [x], ['y'], [np.full([1, 2, 4, 4], 7, np.float32)])",
     "Error", ["compile_with_check", "compile of net 'net'", "layer 'y'", "exp 7 got 1"]),
    ("a layer the chip has no kernel for",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, y = T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.reduce(x, y, q.ReduceParam(q.REDUCE_L2, [2, 3], False))",
     "q.compile('net')",
     "Error", ["compile of net 'net'", "type=QYNET_REDUCE_FULL name=y", "L2 reduction"]),
    # A reference that names no tensor of the net would leave its output
    # unchecked, one shorter than its output would be read past its end.
    ("a reference named after no tensor of the net",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, y = T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.active(x, y, q.ACTIVE_RELU)",
     "q.compile_with_check_py('net', [x], ['z'], [np.ones([1, 2, 4, 4], np.float32)])",
     "InvalidValueError", ["compile_with_check", "reference z", "no tensor of the net"]),
    ("a reference array shorter than its tensor",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, y = T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.active(x, y, q.ACTIVE_RELU)",
     "q.compile_with_check_py('net', [x], ['y'], [np.ones([3], np.float32)])",
     "InvalidValueError", ["compile_with_check_py", "reference y", "3 elements, the tensor has 32"]),
    # Read in the tensor's type, float64 values would be taken for float32
    # ones and every element would fail the check.
    ("a float64 reference of a float32 tensor",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, y = T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.active(x, y, q.ACTIVE_RELU)",
     "q.compile_with_check_py('net', [x], ['y'], [np.ones([1, 2, 4, 4], np.float64)])",
     "InvalidTypeError", ["compile_with_check_py", "reference y", "elements of 8 bytes", "are 4"]),
    # The environment the core reads is judged where the session starts and
    # where it compiles, as the compile programs judge it.
    ("a memory size the C model cannot use, at init",
     "os.environ['CMODEL_GLOBAL_MEM_SIZE'] = '4G'",
     "try:\n"
     "    q.init(q.BOTH, 'QY7104X', out)\n"
     "finally:\n"
     "    del os.environ['CMODEL_GLOBAL_MEM_SIZE']",
     "InvalidValueError", ["init", "CMODEL_GLOBAL_MEM_SIZE=4G", "in bytes"]),
    ("a layer-group file that is a folder, at compile",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, y = T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.active(x, y, q.ACTIVE_RELU)\n"
     "os.environ['QYCOMPILER_LAYER_GROUP_FILE'] = out",
     "try:\n"
     "    q.compile('net')\n"
     "finally:\n"
     "    del os.environ['QYCOMPILER_LAYER_GROUP_FILE']",
     "InvalidValueError", ["compile", "QYCOMPILER_LAYER_GROUP_FILE=", "it is a folder"]),
    ("fewer reference arrays than names",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x, y = T([1, 2, 4, 4], name='x'), T([], name='y')\n"
     "q.active(x, y, q.ACTIVE_RELU)",
     "q.compile_with_check_py('net', [x], ['y', 'x'], [np.ones([1, 2, 4, 4], np.float32)])",
     "InvalidValueError", ["compile_with_check_py", "2 reference names and 1 array"]),
    ("missing net input in compile_with_check",
     "q.init(q.BOTH, 'QY7104X', out)\n"
     "x0, x1, y = T([1, 2, 4, 4], name='x0'), T([1, 2, 4, 4], name='x1'), T([], name='y')\n"
     "q.add(x0, x1, y)",
     "q.compile_with_check('net', [x0], [y])",
     "InvalidValueError", ["compile_with_check", "net input x1 is not supplied"]),
]


def child_source(setup, bad, expect):
    return CHILD.replace("{setup}", setup).replace(
        "{bad}", textwrap.indent(bad, "    ")).replace("{expect}", expect)


class CallerErrorsTest(unittest.TestCase):
    def printed_rows(self, code):
        """The sorted lines a child Python running `code` prints; it must end 0."""
        run = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, check=False)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        return sorted(run.stdout.split("\n")[:-1])

    def test_each_bad_call_raises_and_a_second_compile_follows(self):
        for what, setup, bad, expect, texts in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as out:
                run = subprocess.run(
                    [sys.executable, "-c", child_source(setup, bad, expect), out],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
                self.assertEqual(run.returncode, 0, run.stdout[-3000:])
                caught = [l for l in run.stdout.splitlines() if l.startswith("CAUGHT ")]
                self.assertEqual(len(caught), 1, run.stdout[-3000:])
                for text in texts:
                    self.assertIn(text, caught[0])
                self.assertIn("SECOND COMPILE DONE", run.stdout)
                # the error is raised, not reported and ended
                self.assertNotIn("Trace start", run.stdout)
                self.assertFalse(os.path.exists(os.path.join(out, "compilation.qymodel")))

    def test_operand_type_combinations_are_refused_unless_defined(self):
        # conv's and deconv's kernel and matrix_mul's and matrix_mul_v2's
        # right operand are read in the first operand's float type: another
        # type is refused, naming both (the host read past the buffers of
        # conv and the matrix products before).
        code = textwrap.dedent(r"""
            import numpy as np, _qylang as q
            q.init(q.COMPUTE_CPU)
            NP = {q.FLOAT32: np.float32, q.FLOAT16: np.float16, q.INT8: np.int8}
            def T(name, shape, dt, kind=None):
                t = (q.Tensor(name, dt, kind, shape) if kind is not None
                     else q.Tensor(name, dt, shape))
                t.set_data(np.ones(shape, NP[dt]))
                return t
            n = 0
            for it in (q.FLOAT32, q.FLOAT16):
                for wt in (q.FLOAT32, q.FLOAT16, q.INT8):
                    for op in ("conv", "deconv", "matrix_mul", "matrix_mul_v2"):
                        n += 1
                        try:
                            if op in ("conv", "deconv"):
                                getattr(q, op)([T("x%d" % n, [1, 2, 4, 4], it),
                                        T("w%d" % n, [2, 2, 3, 3], wt, q.COEFF_TENSOR)],
                                       q.Tensor("y%d" % n, it, []),
                                       q.ConvParam(1, 1, 0, 0, 0, 0, 1, 1))
                            elif op == "matrix_mul":
                                q.matrix_mul([T("l%d" % n, [4, 8], it), T("r%d" % n, [8, 3], wt)],
                                             q.Tensor("y%d" % n, it, []))
                            else:
                                q.matrix_mul_v2([T("l%d" % n, [4, 8], it), T("r%d" % n, [8, 3], wt)],
                                                q.Tensor("y%d" % n, it, []), q.MatrixMulV2Param())
                            print(op, it.name, wt.name, "computed")
                        except q.InvalidTypeError as e:
                            assert it.name in str(e) and wt.name in str(e), str(e)
                            print(op, it.name, wt.name, "refused")
            """)
        got = self.printed_rows(code)
        expect = sorted("%s %s %s %s" % (op, it, wt, "computed" if it == wt else "refused")
                        for it in ("FLOAT32", "FLOAT16") for wt in ("FLOAT32", "FLOAT16", "INT8")
                        for op in ("conv", "deconv", "matrix_mul", "matrix_mul_v2"))
        self.assertEqual(got, expect)

    def test_a_float_reduction_writes_its_output_in_its_input_type(self):
        # The host reduces a float input in its own type and writes that type:
        # an output of another width is refused, naming both (it was written
        # past a narrower output's buffer before).
        code = textwrap.dedent(r"""
            import numpy as np, _qylang as q
            q.init(q.COMPUTE_CPU)
            NP = {q.FLOAT32: np.float32, q.FLOAT16: np.float16, q.INT8: np.int8}
            n = 0
            for it in (q.FLOAT32, q.FLOAT16):
                for ot in (q.FLOAT32, q.FLOAT16, q.INT8):
                    n += 1
                    x = q.Tensor("x%d" % n, it, [1, 8, 16, 16])
                    x.set_data(np.full([1, 8, 16, 16], 0.5, NP[it]))
                    y = q.Tensor("y%d" % n, ot, [])
                    try:
                        q.reduce(x, y, q.ReduceParam(q.REDUCE_SUM, [3], False))
                        out = np.zeros(8 * 16, NP[it])
                        y.get_data(out)
                        assert (out == 8).all(), out
                        print(it.name, ot.name, "computed")
                    except q.InvalidTypeError as e:
                        assert it.name in str(e) and ot.name in str(e), str(e)
                        print(it.name, ot.name, "refused")
            """)
        got = self.printed_rows(code)
        expect = sorted("%s %s %s" % (it, ot, "computed" if it == ot else "refused")
                        for it in ("FLOAT32", "FLOAT16") for ot in ("FLOAT32", "FLOAT16", "INT8"))
        self.assertEqual(got, expect)

    def test_softmax_reshape_and_copy_write_their_input_type(self):
        # softmax computes, and reshape and copy move bytes, in the input's
        # type: an output of another width is refused, naming both (written
        # or read past a buffer before).
        code = textwrap.dedent(r"""
            import numpy as np, _qylang as q
            q.init(q.COMPUTE_CPU)
            NP = {q.FLOAT32: np.float32, q.FLOAT16: np.float16, q.INT8: np.int8}
            n = 0
            for op in ("softmax", "reshape", "copy"):
                for it, ot in ((q.FLOAT32, q.FLOAT32), (q.FLOAT32, q.FLOAT16),
                               (q.FLOAT16, q.FLOAT32), (q.FLOAT32, q.INT8)):
                    if op == "softmax" and it == q.FLOAT16:
                        continue  # no host reference for FLOAT16
                    n += 1
                    x = q.Tensor("x%d" % n, it, [1, 8, 16, 16])
                    x.set_data(np.full([1, 8, 16, 16], 0.5, NP[it]))
                    y = q.Tensor("y%d" % n, ot, [])
                    try:
                        if op == "softmax":
                            q.softmax(x, y, 1)
                        elif op == "reshape":
                            q.reshape(x, y, [1, 8, 256])
                        else:
                            q.copy(x, y)
                        print(op, it.name, ot.name, "computed")
                    except q.InvalidTypeError as e:
                        assert it.name in str(e) and ot.name in str(e), str(e)
                        print(op, it.name, ot.name, "refused")
            """)
        got = self.printed_rows(code)
        pairs = (("FLOAT32", "FLOAT32"), ("FLOAT32", "FLOAT16"), ("FLOAT16", "FLOAT32"),
                 ("FLOAT32", "INT8"))
        expect = sorted("%s %s %s %s" % (op, it, ot, "computed" if it == ot else "refused")
                        for op in ("softmax", "reshape", "copy") for it, ot in pairs
                        if not (op == "softmax" and it == "FLOAT16"))
        self.assertEqual(got, expect)

    def test_a_float_convolution_reads_its_bias_in_its_own_type(self):
        # A float convolution computes x * w + b with a float bias of any
        # width (read in the input's type before: past a narrower bias's
        # buffer, garbage from a wider one); an integer bias is refused,
        # naming both types.
        code = textwrap.dedent(r"""
            import numpy as np, _qylang as q
            q.init(q.COMPUTE_CPU)
            NP = {q.FLOAT32: np.float32, q.FLOAT16: np.float16, q.INT8: np.int8}
            n = 0
            for it in (q.FLOAT32, q.FLOAT16):
                for bt in (q.FLOAT32, q.FLOAT16, q.INT8):
                    n += 1
                    x = q.Tensor("x%d" % n, it, [1, 1, 2, 2])
                    x.set_data(np.array([1, 2, 3, 4], NP[it]))
                    w = q.Tensor("w%d" % n, it, q.COEFF_TENSOR, [3, 1, 1, 1])
                    w.set_data(np.array([1, 2, -1], NP[it]))
                    b = q.Tensor("b%d" % n, bt, q.COEFF_TENSOR, [3])
                    b.set_data(np.array([10, 20, 30], NP[bt]))
                    y = q.Tensor("y%d" % n, it, [])
                    try:
                        q.conv([x, w, b], y, q.ConvParam(1, 1, 0, 0, 0, 0, 1, 1))
                        out = np.zeros(12, NP[it])
                        y.get_data(out)
                        print(it.name, bt.name, "computed", " ".join("%g" % v for v in out))
                    except q.InvalidTypeError as e:
                        assert it.name in str(e) and bt.name in str(e), str(e)
                        print(it.name, bt.name, "refused")
            """)
        got = self.printed_rows(code)
        x, w, b = [1, 2, 3, 4], [1, 2, -1], [10, 20, 30]
        values = " ".join("%g" % (w[o] * v + b[o]) for o in range(3) for v in x)
        expect = sorted("%s %s %s" % (it, bt, "refused" if bt == "INT8" else "computed " + values)
                        for it in ("FLOAT32", "FLOAT16") for bt in ("FLOAT32", "FLOAT16", "INT8"))
        self.assertEqual(got, expect)


if __name__ == "__main__":
    unittest.main()
