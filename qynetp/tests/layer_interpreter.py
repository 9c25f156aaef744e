"""Evaluates, with numpy, the layers that layer_dump.h wrote to a folder.

Command line:
  layer_interpreter.py DUMP_DIR [--input NAME=FILE.npy]... [--compare NAME=FILE.npy]...
                       [--atol A] [--rtol R] [--out DIR]
  Runs every layer of DUMP_DIR/layers.json in order on the given inputs and
  the dump's constant tensors (a dump with loops, ENTER layers, runs as a
  data-flow graph over iteration tags: layer_interpreter_frames.py). Each
  --compare checks one tensor against an expected array (allclose with
  atol/rtol, shapes equal, NaN equal to NaN) and prints its largest
  difference; the exit status is 0 when all agree, 1 when one differs and
  2 when a layer cannot be evaluated. --out writes every computed tensor to
  DIR as <n>.npy with DIR/tensors.json mapping tensor names to files.
  layer_interpreter.py --batch LIST STATUS
  Runs many dumps in one process (see batch()).

From Python: `interpret(dump_dir, {name: array})` returns {name: array}.

Evaluators: the dict EVAL maps a layer kind to a function
  f(layer, ins) -> list of arrays, one per output of the layer
(a single array stands for a one-output layer). `ins` are the input arrays in
the layer's order; `layer` is a Layer (below) that decodes the record and
gives a constant's data (layer.data(name)). EVAL starts with the structural
kinds defined here (output, identity, data-type conversion, expand-dim and
the constant layers) and is merged from every module named
layer_eval_*.py beside this file (each defines its own dict EVAL). Keys are
the kind's enumerator text ("QYNET_RELU"; "QYNET_<number>" for a kind without
one), or for CPU layers "QYNET_CPU/<op>"
(the CPU_LAYER_TYPE_T number) as well. One kind has one evaluator: a kind
defined twice is an error naming both modules.

Values are kept as float32 for floating-point data and int32 for integers;
an evaluator's float64 result is narrowed to float32, int64 to int32 and
bool to float32 (0.0, 1.0).
"""

import argparse
import glob
import importlib.util
import json
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_interpreter_frames  # noqa: E402

# DATA_TYPE_T values.
DTYPE_FP32 = 0
DTYPE_INT32 = 6
NP_TYPES = {0: np.float32, 1: np.float16, 2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16,
            6: np.int32, 7: np.uint32}


class EvalError(Exception):
    pass


class Layer:
    """One layer of the dump: its kind, names and record bytes."""

    def __init__(self, entry, tensors, union_offset, constants):
        self.id = entry["id"]
        self.type = entry["type"]
        self.type_name = entry["type_name"]
        self.tag = entry["tag"]
        self.inputs = entry["inputs"]
        self.outputs = entry["outputs"]
        self.param = bytes.fromhex(entry["param"])
        self.cpu_param = bytes.fromhex(entry.get("cpu_param", ""))
        self.tensors = tensors
        self.union_offset = union_offset
        self.constants = constants

    def head(self, fmt, offset):
        """Fields of the record's common head (layer_param) at a byte offset."""
        return struct.unpack_from("<" + fmt, self.param, offset)

    def u(self, fmt, offset=0):
        """Fields of the per-kind record (layer_param_u) at a byte offset."""
        return struct.unpack_from("<" + fmt, self.param, self.union_offset + offset)

    def cpu(self, fmt, offset=0):
        """Fields of a CPU layer's parameter block."""
        return struct.unpack_from("<" + fmt, self.cpu_param, offset)

    @property
    def relu_upper_limit(self):
        return self.head("f", 4)[0]

    @property
    def cpu_op(self):
        return self.u("i", 0)[0]

    def shape(self, name):
        """A tensor's recorded shape, None while not inferred."""
        s = self.tensors[name]["shape"]
        return None if s is None else tuple(s)

    def dtype(self, name):
        return self.tensors[name]["dtype"]

    def data(self, name):
        """The host data the dump holds for a tensor (a constant), or None."""
        return self.constants.get(name)

    def __repr__(self):
        return "layer %d %s (%s) %s -> %s" % (self.id, self.type_name, self.tag, self.inputs,
                                             self.outputs)


def _identity(layer, ins):
    return [ins[0].copy()]


def _ties_to_odd(x):
    f = np.floor(x)
    d = x - f
    return np.where(d > 0.5, f + 1, np.where(d < 0.5, f, np.where(f % 2 == 0, f + 1, f)))


# ROUND_MODE_T of a float-to-integer conversion: ROUND_* round to the nearest
# integer, ties as named; TRIM_* round in the named direction.
ROUNDING = {
    0: lambda x: np.sign(x) * np.floor(np.abs(x) + 0.5),  # ROUND_INF
    1: lambda x: np.floor(x + 0.5),  # ROUND_UP
    2: lambda x: np.ceil(x - 0.5),  # ROUND_DOWN
    3: np.rint,  # ROUND_EVEN
    4: _ties_to_odd,  # ROUND_ODD
    5: lambda x: np.sign(x) * np.ceil(np.abs(x) - 0.5),  # ROUND_ZERO
    6: np.trunc,  # TRIM_ZERO
    7: lambda x: np.sign(x) * np.ceil(np.abs(x)),  # TRIM_INF
    8: np.ceil,  # TRIM_UP
    9: np.floor,  # TRIM_DOWN
}


def _dtype_convert(layer, ins):
    dtype_o, mode = layer.u("ii", 4)
    t = NP_TYPES.get(dtype_o)
    if t is None:
        raise NotImplementedError("conversion to data type %d" % dtype_o)
    x = ins[0]
    if np.issubdtype(t, np.integer) and np.issubdtype(x.dtype, np.floating):
        if mode not in ROUNDING:
            raise NotImplementedError("rounding mode %d" % mode)
        x = ROUNDING[mode](x.astype(np.float64))
    return [x.astype(t)]


def _coeff(layer, ins):
    out = []
    for name in layer.outputs:
        v = layer.data(name)
        if v is None:
            raise EvalError("%r: no data for constant %s" % (layer, name))
        out.append(v.copy())
    return out


def _expand_dim(layer, ins):
    axis, count = layer.u("ii")
    x = ins[0]
    if axis < 0:
        axis += x.ndim + 1
    return [x.reshape(x.shape[:axis] + (1,) * count + x.shape[axis:])]


EVAL = {
    # Marks a net output: a copy under the output's own name ("<name>@out").
    "QYNET_OUTPUT": lambda layer, ins: [ins[0].copy() for _ in layer.outputs],
    "QYNET_IDENTITY": _identity,
    "QYNET_DTYPE_CONVERT": _dtype_convert,
    "QYNET_EXPAND_DIM": _expand_dim,
    # Constants: a coefficient layer produces its output's own data, a shape
    # constant copies its constant input.
    "QYNET_COEFF_LAYER": _coeff,
    "QYNET_SHAPE_CONST": _identity,
}
_ORIGIN = {k: "layer_interpreter.py" for k in EVAL}


def _load_evaluators():
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "layer_eval_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for key, fn in getattr(module, "EVAL", {}).items():
            if key in EVAL:
                raise RuntimeError("%s is evaluated by both %s and %s" %
                                   (key, _ORIGIN[key], os.path.basename(path)))
            EVAL[key] = fn
            _ORIGIN[key] = os.path.basename(path)


_load_evaluators()


def _normalise(v):
    v = np.asarray(v)
    if v.dtype == np.float64 or v.dtype == np.float16:
        return v.astype(np.float32)
    if v.dtype == np.int64:
        return v.astype(np.int32)
    if v.dtype == np.bool_:
        return v.astype(np.float32)
    return v


def load_dump(dump_dir):
    with open(os.path.join(dump_dir, "layers.json")) as f:
        dump = json.load(f)
    tensors = dump["tensors"]
    constants = {}
    for name, t in tensors.items():
        if t["data"] is not None:
            constants[name] = np.load(os.path.join(dump_dir, t["data"]))
    layers = [Layer(e, tensors, dump["param_union_offset"], constants) for e in dump["layers"]]
    return layers, constants


def evaluator(layer):
    keys = [layer.type_name]
    if not layer.type_name:  # a kind without an enumerator goes by its number
        keys = ["QYNET_%d" % layer.type]
    if layer.type_name == "QYNET_CPU":
        keys.insert(0, "QYNET_CPU/%d" % layer.cpu_op)
    for k in keys:
        if k in EVAL:
            return EVAL[k]
    raise EvalError("no evaluator for %r (looked for %s)" % (layer, ", ".join(keys)))


def interpret(dump_dir, inputs):
    """Runs the dump's layers on `inputs` ({name: array}); all values by name."""
    layers, constants = load_dump(dump_dir)
    values = dict(constants)
    for k, v in inputs.items():
        values[k] = _normalise(v)
    if layer_interpreter_frames.has_frames(layers):
        # Loops: a data-flow run over iteration tags.
        try:
            return layer_interpreter_frames.run(layers, values, _apply)
        except layer_interpreter_frames.FrameError as e:
            raise EvalError(str(e))
    for layer in layers:
        missing = [n for n in layer.inputs if n not in values]
        if missing:
            raise EvalError("%r reads %s, which nothing computed" % (layer, missing))
        for name, v in zip(layer.outputs, _apply(layer, [values[n] for n in layer.inputs])):
            values[name] = v
    return values


def _apply(layer, ins):
    """One layer's evaluator on its input arrays: its outputs, normalised."""
    fn = evaluator(layer)
    try:
        result = fn(layer, ins)
    except EvalError:
        raise
    except Exception as e:  # a refusal of numpy or of the evaluator
        raise EvalError("%r failed: %s: %s" % (layer, type(e).__name__, e))
    if isinstance(result, np.ndarray):
        result = [result]
    if len(result) != len(layer.outputs):
        raise EvalError("%r gave %d results for %d outputs" %
                        (layer, len(result), len(layer.outputs)))
    return [_normalise(v) for v in result]


def compare(actual, expected, atol, rtol):
    """(ok, text) for one tensor against its expected array."""
    a = np.asarray(actual)
    e = np.asarray(expected)
    if a.shape != e.shape:
        return False, "shape %s, expected %s" % (a.shape, e.shape)
    a64 = a.astype(np.float64)
    e64 = e.astype(np.float64)
    ok = bool(np.allclose(a64, e64, atol=atol, rtol=rtol, equal_nan=True))
    finite = np.isfinite(a64) & np.isfinite(e64)
    diff = float(np.max(np.abs(a64 - e64)[finite])) if finite.any() else 0.0
    inf_ok = bool(np.array_equal(a64[~finite], e64[~finite], equal_nan=True))
    return ok and inf_ok, "max abs difference %.3g" % diff


def _pairs(items):
    out = []
    for item in items or []:
        name, sep, path = item.rpartition("=")
        if not sep or not name:
            raise SystemExit("expected NAME=FILE.npy, got %r" % item)
        out.append((name, path))
    return out


def main(argv):
    p = argparse.ArgumentParser(description="Evaluates dumped layers with numpy.")
    p.add_argument("dump_dir")
    p.add_argument("--input", action="append")
    p.add_argument("--compare", action="append")
    p.add_argument("--atol", type=float, default=1e-5)
    p.add_argument("--rtol", type=float, default=1e-5)
    p.add_argument("--out")
    args = p.parse_args(argv)
    inputs = {n: np.load(f) for n, f in _pairs(args.input)}
    try:
        values = interpret(args.dump_dir, inputs)
    except EvalError as e:
        print("error: %s" % e)
        return 2
    status = 0
    for name, path in _pairs(args.compare):
        if name not in values:
            print("%s: not computed" % name)
            status = 1
            continue
        ok, text = compare(values[name], np.load(path), args.atol, args.rtol)
        print("%s: %s %s" % (name, "ok" if ok else "DIFFERS", text))
        if not ok:
            print("  actual:   %s" % np.array2string(values[name].ravel()[:16]))
            print("  expected: %s" % np.array2string(np.load(path).ravel()[:16]))
            status = 1
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        files = {}
        for i, (name, v) in enumerate(sorted(values.items())):
            files[name] = "%d.npy" % i
            np.save(os.path.join(args.out, files[name]), v)
        with open(os.path.join(args.out, "tensors.json"), "w") as f:
            json.dump(files, f, indent=1)
    return status


def batch(list_file, status_file, run=None):
    """Runs main() (or `run`) once per dump named in `list_file` (one folder a line),
    with the arguments in the folder's "interpreter_args.txt" (one a line)
    and its output in the folder's "interpreter.log"; the exit statuses, in
    the order of the list, go to `status_file`. One Python start serves many
    dumps."""
    import contextlib
    import traceback
    with open(list_file) as f:
        dumps = [line.rstrip("\n") for line in f if line.strip()]
    statuses = []
    for d in dumps:
        with open(os.path.join(d, "interpreter_args.txt")) as f:
            argv = [line.rstrip("\n") for line in f]
        with open(os.path.join(d, "interpreter.log"), "w") as log, \
                contextlib.redirect_stdout(log), contextlib.redirect_stderr(log):
            try:
                status = (run or main)(argv)
            except SystemExit as e:
                status = e.code if isinstance(e.code, int) else (0 if e.code is None else 2)
            except Exception:  # what a run of its own would end with
                traceback.print_exc()
                status = 1
        statuses.append(status)
    with open(status_file, "w") as f:
        f.write(" ".join(str(s) for s in statuses) + "\n")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--batch":
        sys.exit(batch(sys.argv[2], sys.argv[3]))
    sys.exit(main(sys.argv[1:]))
