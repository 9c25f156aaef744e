"""Tests of the _qylang module, in one interpreter.

Run with PYTHONPATH naming the module's folder, QYLANG_HEADERS the public
headers, and LD_PRELOAD the core-call trace library followed by the host
CPU-operator library (the test's CTest entry sets all three)."""
import os
import re
import struct
import sys
import tempfile
import unittest

import numpy as np

import _qylang as q

ESC = "\033"


# The host reference numerics (16-bit float types, rounding, requantisation,
# casts, transpose and convolution cores) work on raw host buffers for the op
# builders in C++; of these headers only the enumerations reach Python.
HOST_NUMERICS = {"half_types.h", "rounding.h", "quantize.h", "data_cast.h", "permute_core.h",
                 "conv_core.h"}


def header_names():
    """Classes, enumerations, enumerators and free functions of namespace qylang."""
    names = set()
    folder = os.environ["QYLANG_HEADERS"]
    for file in sorted(os.listdir(folder)):
        with open(os.path.join(folder, file)) as f:
            text = f.read()
        text = re.sub(r"//[^\n]*", "", text)
        for enum, body in re.findall(r"^\s*enum (\w+)[^{;]*\{([^}]*)\}", text, re.M):
            names.add(enum)
            names.update(re.findall(r"(\w+)\s*=", body))
        if file in HOST_NUMERICS:
            continue
        # (QYLANG_API marks what the library exports: not part of the name)
        names.update(re.findall(r"^class (?:QYLANG_API )?(\w+)", text, re.M))
        # free functions: declarations at the namespace's own indentation
        names.update(re.findall(
            r"^(?:\[\[noreturn\]\] )?(?:QYLANG_API )?[\w:<>]+[ *&]+(\w+)\(", text, re.M))
    return names


# Declared for C++ callers only: the builder base and the op builders (Python
# calls the op functions), the buffer class behind Tensor, the fatal-path
# hooks (the module installs its own), and the adoption of a compiler object
# by address, which belongs to a C++ front end that owns that object.
CXX_ONLY = {"IRBuilder", "CustomedOpsBuilder", "Memory", "SyncedHead", "UNINITIALIZED",
            "INITIALIZED", "fatal_exit", "fatal_log", "set_fatal_flush_hook", "set_qycompiler",
            # the error type and its raising and reporting helpers (Python
            # sees qylang.Error and its subclasses), the session's guards
            "Error", "Form", "Kind", "kFault", "kValue", "kType", "kReport", "kLog", "kPlain",
            "exit_on_error", "raise_report", "raise_log", "refuse_dtypes",
            "current_session", "require_usable_session", "require_tensor_of_open_session",
            "known_chip_names",
            "mark_session_broken", "check_reference_arrays",
            "ConvBuilder", "ConvV2Builder", "PoolBuilder", "AvgPoolIntBuilder", "PoolIntBuilder",
            "PoolFilterCountBuilder", "MatrixMulBuilder", "MatrixMulV2Builder", "FCIntBuilder",
            "ActiveBuilder", "ArgBuilder", "BinaryBuilder", "BinaryScalarBuilder", "CastBuilder",
            "ReduceBuilder", "SoftmaxBuilder", "SoftmaxIntBuilder", "RequantInt32Builder",
            "DequantIntBuilder", "RequantFp32toIntBuilder", "DequantInttoFp32Builder",
            "BinaryShiftBuilder", "ElementwiseShiftBuilder", "StrideCalculateBuilder",
            "StrideCalculateV2Builder",
            "ShiftIntBuilder", "HWAvgBuilder", "HWMulBuilder", "ReluIntBuilder", "PreluIntBuilder",
            # the element operations of the binary builders work on raw values
            "compute_one_element", "compute_unifywithreverse",
            # the matrix kernels work on raw host buffers, like the numerics cores
            "compute_matrixmul_core", "compute_matrixmul_core_for_tpu_fix8b",
            # selection, lookup and generator builders (FpRoundingBuilder has
            # no op function: C++ callers build it directly)
            "CondselectBuilder", "WhereBuilder", "BitwiseBuilder", "ClampBuilder", "LutBuilder",
            "FpRoundingBuilder", "FillBuilder", "NumberLikeBuilder", "SequenceGenBuilder",
            "BroadcastBuilder", "ShiftBuilder", "MaskedSelectBuilder", "IndexSelectBuilder",
            "NmsBuilder",
            # the shape and data-movement builders
            "ConcatBuilder", "ConstdataBuilder", "DisableOutputBuilder", "ExpandBuilder",
            "ExpandDimsBuilder", "ExtractBuilder", "PadBuilder", "Pad3dBuilder", "PermuteBuilder",
            "ReshapeBuilder", "ShapeFetchBuilder", "ShuffleChannelBuilder", "SplitBuilder",
            "SqueezeBuilder"}
# The 3-D, transposed and normalization builders; the kernel rotation and the
# 3-D convolution reference work on raw host buffers.
CXX_ONLY |= {"DeconvBuilder", "DeconvV2Builder", "Conv3dBuilder", "Conv3DV2Builder",
             "Deconv3DBuilder", "Pool3dBuilder", "BatchNormBuilder", "GroupNormBuilder",
             "FlipData", "conv3d_reference"}
# The resampling, sorting and recurrent builders and the recurrent cells.
CXX_ONLY |= {"TileBuilder", "UpsampleBuilder", "SpaceToBatchBuilder", "BatchToSpaceBuilder",
             "InterleaveBuilder", "InterpolateBuilder", "InterpolateV2Builder", "SortBuilder",
             "TopkBuilder", "RnnBuilder", "CellBase", "SimpleRnnCell", "GruCell", "LstmCell"}

DTYPES = [
    (q.FLOAT32, np.float32), (q.FLOAT16, np.float16), (q.INT8, np.int8), (q.UINT8, np.uint8),
    (q.INT16, np.int16), (q.UINT16, np.uint16), (q.INT32, np.int32), (q.UINT32, np.uint32),
    (q.BF16, np.uint16), (q.DOUBLE, np.float64),
]


def run_forked(body):
    """Runs body in a forked child with fd 1 on a pipe; returns (status, output)."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        os.dup2(w, 1)
        try:
            body()
        finally:
            sys.stdout.flush()
            os._exit(0)
    os.close(w)
    chunks = []
    while True:
        chunk = os.read(r, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(r)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), b"".join(chunks).decode()


# Argument slots of the functions that take a user's values: the call with
# {v} for the value, the code that sets it up, the values of each class, and
# the text the message must hold (the argument, the tensor or the function).
# (The chip and the folder of init are judged by the core, which this
# module's test replaces with a trace: the caller-errors test has them.)
ARG_SETUP = ("q.init(q.COMPUTE_CPU)\n"
             "x = q.Tensor('x', q.FLOAT32, [2, 3]); x.set_data(np.ones((2, 3), np.float32))\n"
             "y = q.Tensor('y', q.FLOAT32, [])\n")
ARG_SLOTS = [
    ("Tensor shape", "q.Tensor('s', q.FLOAT32, {v})", "shape",
     {"wrong_type": "'2x3'", "none": "None", "nested": "[[2, 3]]",
      "negative": "[2, -3]"}),
    ("Tensor dtype", "q.Tensor('s', {v}, [2, 3])", "dtype",
     {"wrong_type": "'float32'", "none": "None", "number": "5"}),
    ("Tensor name", "q.Tensor({v}, q.FLOAT32, [2, 3])", "name",
     {"wrong_type": "5", "none": "None"}),
    ("set_data array", "x.set_data({v})", "x",
     {"none": "None", "list": "[1.0] * 6", "text": "np.array(['a'] * 6)",
      "wrong_shape": "np.ones((3, 2), np.float32)", "too_short": "np.ones(5, np.float32)",
      "non_contiguous": "np.ones((2, 6), np.float32)[:, ::2]",
      "other_dtype": "np.ones((2, 3), np.int32)", "wider_dtype": "np.ones((2, 3), np.float64)"}),
    ("get_data array", "x.get_data({v})", "x",
     {"none": "None", "read_only": "np.frombuffer(bytes(24), np.float32)",
      "non_contiguous": "np.ones((2, 6), np.float32)[:, ::2]",
      "other_dtype": "np.ones((2, 3), np.uint32)"}),
    ("softmax axis", "q.softmax(x, y, {v})", "axis",
     {"out_of_range": "-5", "past_the_end": "2", "wrong_type": "'1'", "none": "None"}),
    ("concat inputs", "q.concat({v}, y, 0)", "concat",
     {"empty": "[]", "none": "None", "none_item": "[x, None]", "axis_out_of_range": "[x, x]"}),
    ("permute order", "q.permute(x, y, {v})", "permute",
     {"past_the_axes": "[0, 5]", "repeated": "[0, 0]", "negative": "[-9, 0]",
      "wrong_type": "'10'"}),
]


def arg_cases():
    for label, call, names, values in ARG_SLOTS:
        for cls, value in sorted(values.items()):
            if label == "concat inputs" and cls == "axis_out_of_range":
                yield label, cls, "q.concat([x, x], y, 7)", "axis 7"
                continue
            if cls == "none_item":
                # The builders' own check of a null input, as its line stands.
                yield label, cls, call.format(v=value), "it != nullptr"
                continue
            yield label, cls, call.format(v=value), names


class ModuleTest(unittest.TestCase):
    def test_every_declared_name_is_bound(self):
        names = header_names()
        self.assertIn("Tensor", names)
        self.assertIn("compile_with_check_py", names)
        missing = sorted(n for n in names - CXX_ONLY if n not in dir(q))
        self.assertEqual(missing, [])

    def test_every_dtype_round_trips_byte_exact(self):
        rng = np.random.default_rng(7)
        for dtype, np_type in DTYPES:
            raw = rng.integers(0, 256, size=6 * np.dtype(np_type).itemsize, dtype=np.uint8)
            a = raw.view(np_type).reshape(2, 3)
            t = q.Tensor("t%d" % int(dtype), dtype, [2, 3])
            self.assertEqual(t.set_data(a), 6)
            back = np.zeros_like(a)
            self.assertEqual(t.get_data(back), 6)
            self.assertEqual(back.tobytes(), a.tobytes(), str(dtype))

    def test_bad_arrays_raise_naming_the_tensor(self):
        t = q.Tensor("probe", q.FLOAT32, [2, 3])
        cases = [
            ("size", np.zeros(5, np.float32), ValueError),
            ("a 0-d array", np.array(1.0, np.float32), ValueError),
            ("contiguity", np.zeros((3, 2), np.float32).T, ValueError),
            ("a sliced view", np.zeros((2, 6), np.float32)[:, ::2], ValueError),
            ("width", np.zeros(6, np.float64), TypeError),
            ("kind", np.zeros(6, dtype="U1"), TypeError),
        ]
        for what, array, error in cases:
            with self.assertRaises(error, msg=what) as ctx:
                t.set_data(array)
            # The line names the tensor and what to give instead.
            self.assertIn("probe", str(ctx.exception), what)
            self.assertIn(": give ", str(ctx.exception), what)
            with self.assertRaises(error, msg=what):
                t.get_data(array)
        # Nothing was written by the refused calls: set_data still works once.
        self.assertEqual(t.set_data(np.ones(6, np.float32)), 6)

    def test_arrays_of_another_element_type_of_the_same_width_are_refused(self):
        # Same-width bytes of another type (int32 into FLOAT32, float16 into
        # BF16, uint8 into INT8) would be read as the tensor's own values.
        # BF16 has no NumPy type: its raw bits come as 16-bit integers.
        arrays = [np.float32, np.float16, np.int8, np.uint8, np.int16, np.uint16, np.int32,
                  np.uint32, np.float64, np.int64]
        for dtype, own in DTYPES:
            taken = {own, np.int16} if dtype == q.BF16 else {own}
            for np_type in arrays:
                if np.dtype(np_type).itemsize != np.dtype(own).itemsize:
                    continue
                t = q.Tensor("t%d" % int(dtype), dtype, [2, 3])
                a = np.zeros((2, 3), np_type)
                for call in (t.set_data, t.get_data):
                    with self.subTest(tensor=str(dtype), array=np.dtype(np_type).name,
                                      call=call.__name__):
                        if np_type in taken:
                            self.assertEqual(call(a), 6)
                            continue
                        with self.assertRaises(TypeError) as ctx:
                            call(a)
                        for text in ("t%d" % int(dtype), np.dtype(np_type).name,
                                     str(dtype).split(".")[-1]):
                            self.assertIn(text, str(ctx.exception))

    def test_each_class_of_bad_argument_raises_naming_it(self):
        # Each call in its own child: a bad value raises an exception the
        # caller can catch (no abort, no crash), whose text names the
        # argument, the tensor or the function, and the child goes on.
        for label, cls, call, names in arg_cases():
            with self.subTest(slot=label, value_class=cls), tempfile.TemporaryDirectory() as d:
                code = ARG_SETUP + "try:\n    " + call + "\nexcept (TypeError, ValueError, q.Error) as e:\n" \
                    "    print('RAISED', type(e).__name__, str(e).replace('\\n', ' '))\n" \
                    "else:\n    print('NO ERROR')\n"

                def body(code=code, d=d):
                    os.chdir(d)
                    exec(code, {"q": q, "np": np})

                status, out = run_forked(body)
                self.assertEqual(status, 0, out[-2000:])
                raised = [l for l in out.splitlines() if l.startswith(("RAISED", "NO ERROR"))]
                self.assertEqual(len(raised), 1, out[-2000:])
                self.assertTrue(raised[0].startswith("RAISED"), raised[0])
                self.assertIn(names, raised[0])

    def test_set_data_refuses_an_array_of_another_shape(self):
        # The same count in another layout (NHWC into NCHW) would be taken
        # silently as the tensor's own; a flat array carries no layout.
        for shape, array_shape in (([1, 3, 8, 8], (1, 8, 8, 3)), ([2, 3], (3, 2)),
                                   ([1, 6], (6, 1)), ([2, 3], (1, 2, 3))):
            t = q.Tensor("nchw", q.FLOAT32, shape)
            with self.assertRaises(ValueError, msg=str(array_shape)) as ctx:
                t.set_data(np.zeros(array_shape, np.float32))
            for text in ("nchw", str(list(array_shape)), str(shape)):
                self.assertIn(text.replace(" ", ""), str(ctx.exception).replace(" ", ""))
            self.assertEqual(t.set_data(np.zeros(int(np.prod(shape)), np.float32)),
                             int(np.prod(shape)))

    def test_a_0d_array_is_one_element(self):
        # A 0-d array holds one value and no layout, as a flat array of one:
        # it fills a tensor of one element of any shape (as PyTorch's copy
        # broadcasts it), and no larger one.
        for shape in ([], [1], [1, 1]):
            t = q.Tensor("one", q.FLOAT32, shape)
            self.assertEqual(t.set_data(np.array(2.5, np.float32)), 1, msg=str(shape))
            back = np.zeros(shape, np.float32)
            self.assertEqual(t.get_data(back), 1)
            self.assertEqual(float(back.reshape(-1)[0]), 2.5)
        with self.assertRaises(ValueError) as ctx:
            q.Tensor("two", q.FLOAT32, [2]).set_data(np.array(2.5, np.float32))
        self.assertIn("two", str(ctx.exception))

    def test_set_data_and_get_data_of_no_array_name_what_they_take(self):
        # A list or a scalar is no array: the line names the call, the tensor
        # and the array it takes, not the binding's list of signatures.
        t = q.Tensor("probe", q.FLOAT32, [2, 3])
        for value in ([1.0] * 6, None, 3.0, (1, 2, 3, 4, 5, 6)):
            for call in (t.set_data, t.get_data):
                with self.subTest(call=call.__name__, value=type(value).__name__):
                    with self.assertRaises(TypeError) as ctx:
                        call(value)
                    text = str(ctx.exception)
                    self.assertNotIn("Invoked with", text)
                    for part in (call.__name__ + " of tensor probe", "NumPy array", "float32",
                                 "[2, 3]", type(value).__name__):
                        self.assertIn(part, text)
        self.assertEqual(t.set_data(np.asarray([1.0] * 6, np.float32)), 6)
        # An array of other elements names the elements to give, whatever their width.
        for array in (np.ones((2, 3)), np.ones((2, 3), np.int32), np.ones((2, 3), np.int8)):
            with self.subTest(array=array.dtype.name), self.assertRaises(TypeError) as ctx:
                q.Tensor("wide", q.FLOAT32, [2, 3]).set_data(array)
            self.assertIn("give a float32 array", str(ctx.exception))

    def test_scalars(self):
        self.assertEqual(q.Scalar(-1.0, q.UINT32).get_value(), 4294967295.0)
        self.assertEqual(q.get_scalar_value(q.Scalar(200, q.INT8)), -56.0)
        self.assertEqual(q.Scalar(0.1, q.FLOAT32).get_value(), float(np.float32(0.1)))

    def test_failed_check_raises_with_its_report_line(self):
        with self.assertRaises(q.InvalidValueError) as caught:
            q.Tensor(q.FLOAT32, [2, 3]).count(2, 1)
        e = caught.exception
        self.assertIsInstance(e, q.Error)
        self.assertIsInstance(e, RuntimeError)
        self.assertIsInstance(e, ValueError)
        self.assertTrue(str(e).startswith("Check start_axis <= end_axis, but (2 vs. 1)"), str(e))
        # the line a program ending on it prints, as the check printed it
        line = re.sub(r"^\[QYLANG\]\[[^\]]*:[0-9]+\]", "[QYLANG][F:L]", e.report)
        self.assertEqual(line, "[QYLANG][F:L] " + ESC + "[1;31mERROR" + ESC + "[0m : "
                         "Check start_axis <= end_axis, but (2 vs. 1)\n")
        # the interpreter goes on
        self.assertEqual(q.Tensor(q.FLOAT32, [2, 3]).count(0, 2), 6)

    def test_operators_compute_on_the_host(self):
        def body():
            x = q.Tensor("x", q.FLOAT32, [1, 2, 3, 3])
            x.set_data(np.arange(18, dtype=np.float32) - 9)
            k = q.Tensor("k", q.FLOAT32, q.COEFF_TENSOR, [1, 2, 1, 1])
            k.set_data(np.array([1.0, -0.5], dtype=np.float32))
            y = q.Tensor("y", q.FLOAT32, [])
            q.conv([x, k], y, q.ConvParam(1, 1, 0, 0, 0, 0, 1, 1))
            z = q.Tensor("z", q.FLOAT32, [])
            q.pool(y, [z], q.PoolOp(2, 2, 0, 0, 2, 2, q.MAX, False, False))
            out = np.zeros(1, dtype=np.float32)
            z.get_data(out)
            # y = x0 - x1 / 2 = (i - 9) - i / 2 at plane position i; the top-left
            # 2 x 2 window holds i = 0, 1, 3, 4: its maximum is 4 / 2 - 9
            print(z.shape(), out[0])
        status, text = run_forked(body)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.strip(), "[1, 1, 1, 1] -7.0")

    def test_elementwise_records_and_operators(self):
        p = q.ReduceParam(q.REDUCE_SUM, [0, 2], False)
        self.assertEqual((p.method, p.axis_list, p.axis_num, p.keep_dims),
                         (q.REDUCE_SUM, [0, 2], 2, False))
        with self.assertRaises(ValueError):
            q.ReduceParam(q.REDUCE_SUM, list(range(9)), True)
        with self.assertRaises(ValueError):
            q.SoftmaxIntParam([0.0] * 255, 1.0, 0)
        self.assertEqual((q.BINARY_MIN, q.ACTIVE_LEAKY_RELU, q.REDUCE_L2), (10000, 35, 7))

        def body():
            x = q.Tensor("x", q.FLOAT32, [2, 3])
            x.set_data(np.array([1, 5, 3, 4, 2, 6], np.float32))
            s = q.Tensor("s", q.FLOAT32, [])
            q.reduce(x, s, q.ReduceParam(q.REDUCE_SUM, [0, 1], False))
            a = q.Tensor("a", q.INT32, [])
            p = q.ArgParam()
            p.axis, p.keep_dims = 1, False
            q.arg(x, a, p)
            out_s, out_a = np.zeros(1, np.float32), np.zeros(2, np.int32)
            s.get_data(out_s)
            a.get_data(out_a)
            print(s.shape(), out_s[0], a.shape(), list(out_a))
        status, text = run_forked(body)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.strip(), "[] 21.0 [2] [1, 2]")

    def test_shape_records_and_operators(self):
        p = q.ShapeFetchParam()
        self.assertEqual((p.begin_axis, p.end_axis, p.step), (0, 1, 1))
        self.assertEqual((q.ExpandDimsParam(2).ndims, q.PAD_SYMMETRIC), (1, 2))

        def body():
            x = q.Tensor("x", q.INT32, [2, 3])
            x.set_data(np.array([1, 2, 3, 4, 5, 6], np.int32))
            p = q.Tensor("p", q.INT32, [])
            q.pad(x, p, q.Scalar(0, q.INT32), [1, 1, 2, 0], q.PAD_REFLECT)
            t = q.Tensor("t", q.INT32, [])
            q.permute(p, t, [1, 0])
            a, b = q.Tensor("a", q.INT32, []), q.Tensor("b", q.INT32, [])
            q.split(t, [a, b], 0, 2, [4, 1])
            out = np.zeros(4, np.int32)
            b.get_data(out)
            print(t.shape(), b.shape(), list(out))
        status, text = run_forked(body)
        self.assertEqual(status, 0, text)
        # The reflected rows 6 5 4 5 6 / 3 2 1 2 3 (twice), transposed; the
        # last column is the input's first column reflected.
        self.assertEqual(text.strip(), "[5, 4] [1, 4] [6, 3, 6, 3]")

    def test_fixed_point_records_and_operators(self):
        p = q.RequantInt32Param()
        self.assertEqual((p.multiplier_vec, p.lshift, p.round_mode), ([], 0, q.ROUNDING_HALF_UP))
        with self.assertRaises(ValueError):
            p.shift_val = 128
        self.assertIs(q.DequantIntParam, q.RequantInt32Param)
        f = q.RequantFp32toIntParam()
        self.assertEqual((f.scale_vec, f.round_mode), ([], q.ROUNDING_HALF_AWAY_FROM_ZERO))

        def body():
            x = q.Tensor("x", q.INT32, [1, 2])
            x.set_data(np.array([6, 100], np.int32))
            y = q.Tensor("y", q.INT8, [])
            r = q.RequantInt32Param()
            r.is_mul_shift_pc, r.shift_vec = True, [-1, 0]
            r.multiplier_vec = [1073741824, 2147483647]
            r.is_offset_pc, r.offset_vec = True, [0, 5]
            r.round_mode = q.ROUNDING_HALF_TO_EVEN
            q.requant_int32(x, y, r, 1)
            u = q.Tensor("u", q.UINT8, [2])
            u.set_data(np.array([0, 255], np.uint8))
            z = q.Tensor("z", q.FLOAT32, [])
            d = q.DequantInttoFp32Param()
            d.scale_val, d.offset_val = 0.5, 128
            q.dequant_int_to_fp32(u, z, d)
            r8 = q.Tensor("r8", q.INT8, [3])
            r8.set_data(np.array([-7, 20, 120], np.int8))
            rr = q.Tensor("rr", q.INT8, [])
            p = q.ReluIntParam()
            p.output_zero_point, p.relu_min, p.relu_max = 10, -128, 127
            p.has_slope, p.slope_multipler, p.slope_shift = True, 3, 2
            q.relu_int(r8, rr, p)
            m5, m2 = q.Tensor("m5", q.INT8, [1]), q.Tensor("m2", q.INT8, [1])
            ms = q.Tensor("ms", q.INT8, [])
            m5.set_data(np.array([-5], np.int8))
            m2.set_data(np.array([2], np.int8))
            q.mul_shift(m5, m2, 2, ms, q.ROUNDING_HALF_UP, True)
            out_y, out_r = np.zeros(2, np.int8), np.zeros(3, np.int8)
            out_z = np.zeros(2, np.float32)
            y.get_data(out_y)
            z.get_data(out_z)
            rr.get_data(out_r)
            out_m = np.zeros(1, np.int8)
            ms.get_data(out_m)
            print(list(out_y), list(out_z), list(out_r), list(out_m))
        status, text = run_forked(body)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.strip(), "[2, 105] [-64.0, 63.5] [5, 30, 127] [-2]")

    def test_custom_op_record_reaches_the_layer(self):
        record = struct.pack("<iff", 0, 0.5, 2.0)
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")

            def body():
                os.environ["QYLANG_TRACE_FILE"] = trace
                q.init(q.BOTH, "QY7104X", os.path.join(folder, "o"))
                x = q.Tensor("x", q.FLOAT32, [4])
                x.set_data(np.array([-1, 0, 0.5, 2], np.float32))
                y = q.Tensor("y", q.FLOAT32, [])
                q.customed_ops([x], [y], record)
                out = np.zeros(4, np.float32)
                y.get_data(out)
                print(" ".join("%.9g" % v for v in out))

            status, out = run_forked(body)
            self.assertEqual(status, 0, out)
            expect = (2.0 * np.exp(0.5 * np.array([-1, 0, 0.5, 2], np.float64))).astype(np.float32)
            np.testing.assert_allclose(np.array(out.split(), np.float32), expect, rtol=4e-7)
            layers = [l for l in open(trace) if '"add_user_cpu_layer_v2"' in l]
            self.assertEqual(len(layers), 1)
            self.assertTrue(layers[0].rstrip().endswith('"%s",12]}' % record.hex()), layers[0])


    def test_an_output_folder_of_any_bytes_is_taken(self):
        # A name of bytes that are no UTF-8 (a Latin-1 folder, as os.listdir
        # gives it), or with spaces and accents, is a name like any other
        # (the core here records its calls: no file is written).
        for name in (os.fsdecode(b"o\xfc"), "o \u00e9 \u00fc"):
            with self.subTest(name=ascii(name)), tempfile.TemporaryDirectory() as folder:
                out = os.path.join(folder, name)

                def body(out=out):
                    try:
                        q.init(q.BOTH, "QY7104X", out)
                        x = q.Tensor("x", q.FLOAT32, [1, 2, 4, 4])
                        x.set_data(np.arange(32, dtype=np.float32) - 16)
                        y = q.Tensor("y", q.FLOAT32, [])
                        q.active(x, y, q.ACTIVE_RELU)
                        q.compile_with_check("net", [x], [y])
                        q.deinit()
                    except Exception as e:
                        print("RAISED", type(e).__name__, e)

                status, text = run_forked(body)
                self.assertEqual(status, 0, text[-2000:])
                self.assertNotIn("RAISED", text)

    def test_selection_operators(self):
        self.assertEqual((q.BITWISE_XOR, q.GREATER_EQUAL, q.CH_SHIFT_CR), (9, 1, 3))

        def body():
            d = q.Tensor("d", q.INT16, [2, 3])
            d.set_data(np.array([1, 2, 3, 4, 5, 6], np.int16))
            m = q.Tensor("m", q.UINT8, [3])
            m.set_data(np.array([0, 7, 1], np.uint8))
            o = q.Tensor("o", q.INT16, [])
            q.masked_select(d, m, o)
            a = q.Tensor("a", q.FLOAT32, [3])
            a.set_data(np.array([1, 5, 3], np.float32))
            b = q.Tensor("b", q.FLOAT32, q.COEFF_TENSOR, [1])
            b.set_data(np.array([3], np.float32))
            c = q.Tensor("c", q.FLOAT32, [3])
            c.set_data(np.array([10, 20, 30], np.float32))
            e = q.Tensor("e", q.FLOAT32, [3])
            e.set_data(np.array([-1, -2, -3], np.float32))
            s = q.Tensor("s", q.FLOAT32, [])
            q.select(a, b, c, e, s, q.GREATER_EQUAL)
            out_o, out_s = np.zeros(4, np.int16), np.zeros(3, np.float32)
            o.get_data(out_o)
            s.get_data(out_s)
            print(o.shape(), list(out_o), list(out_s))
        status, text = run_forked(body)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.strip(), "[4] [2, 3, 5, 6] [-1.0, 20.0, 30.0]")
class VolumeOpsTest(unittest.TestCase):
    def test_resample_sort_and_recurrent_operators(self):
        self.assertEqual((q.ARGSORT, q.OPENCV, q.BILINEAR), (1, 3, 1))

        def body():
            x = q.Tensor("x", q.INT8, [2, 2])
            x.set_data(np.array([1, 2, 3, 4], np.int8))
            y = q.Tensor("y", q.INT8, [])
            q.tile(x, y, [1, 2])
            k = q.Tensor("k", q.FLOAT32, [4])
            k.set_data(np.array([1, 5, 3, 5], np.float32))
            v = q.Tensor("v", q.FLOAT32, [])
            i = q.Tensor("i", q.INT32, [])
            q.topk(k, v, i, q.TopkParam(2, 0, True))
            f = q.Tensor("f", q.FLOAT32, [1, 1, 2, 1])
            f.set_data(np.array([4, 8], np.float32))
            r = q.Tensor("r", q.FLOAT32, [])
            q.interpolate(f, r, [4, 1], [], q.InterpolateParam(q.PYTORCH, q.BILINEAR, False, False))
            s = q.Tensor("s", q.FLOAT32, [1, 2, 1])
            s.set_data(np.array([1, 2], np.float32))
            h0 = q.Tensor("h0", q.FLOAT32, [1, 2, 1])
            h0.set_data(np.array([0, 0], np.float32))
            w = q.Tensor("w", q.FLOAT32, q.COEFF_TENSOR, [2])
            w.set_data(np.array([1, 0], np.float32))
            o = q.Tensor("o", q.FLOAT32, [])
            hn = q.Tensor("hn", q.FLOAT32, [])
            q.simple_rnn(s, [h0], [w], o, [hn], "relu", False, False, 1)
            out_y, out_v, out_i = np.zeros(8, np.int8), np.zeros(2, np.float32), np.zeros(2, np.int32)
            out_r, out_o = np.zeros(4, np.float32), np.zeros(2, np.float32)
            y.get_data(out_y)
            v.get_data(out_v)
            i.get_data(out_i)
            r.get_data(out_r)
            o.get_data(out_o)
            print(y.shape(), list(out_y), list(out_v), list(out_i), list(out_r), list(out_o))
        status, text = run_forked(body)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.strip(), "[2, 4] [1, 2, 1, 2, 3, 4, 3, 4] [5.0, 5.0] [1, 3] "
                                       "[4.0, 5.0, 7.0, 8.0] [1.0, 2.0]")

    def test_records_and_operators(self):
        def body():
            x = q.Tensor("x", q.FLOAT32, [1, 1, 2, 2])
            x.set_data(np.array([1, 2, 3, 4], dtype=np.float32))
            w = q.Tensor("w", q.FLOAT32, q.COEFF_TENSOR, [1, 1, 2, 2])
            w.set_data(np.array([1, 2, 3, 4], dtype=np.float32))
            y = q.Tensor("y", q.FLOAT32, [])
            q.deconv([x, w], y, q.ConvParam(1, 1, 1, 1, 1, 1, 2, 2))
            out = np.zeros(4, dtype=np.float32)
            y.get_data(out)
            p = q.Conv3dParam(2, pad=[1, 0, 0, 0, 0, 1])
            v = q.Conv3DV2Param(1, stride=[1, 2, 2])
            pool = q.Pool3dParam()
            norm = q.NormParam()
            print(list(out), p.groups, p.pad, p.stride, v.stride_h, pool.quant_mode, norm.method,
                  "%.0e" % norm.epsilon)
        status, text = run_forked(body)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.strip(), "[4.0, 6.0, 6.0, 4.0] 2 [1, 0, 0, 0, 0, 1] [1, 1, 1] 2 1 "
                                       "NormMode.BATCH_NORM 1e-05")


if __name__ == "__main__":
    unittest.main()
