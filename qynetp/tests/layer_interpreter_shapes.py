"""layer_interpreter.py with evaluators of the shape and data layers that the
resampling and embedding tests read but whose own evaluators belong to other
converter families: each is used only while no layer_eval_*.py module
defines the kind. Same command line as layer_interpreter.py (--batch too).

  stride_slice_param: int shape_size @0, begin_mask @4, end_mask @8,
    begin_index[8] @12, end_index[8] @44, stride[8] @76, shrink_axis_mask @108
  concat_param: int concat_axis @0
  SHAPE_CONST: its input's data; COEFF_LAYER: its own output's data.
  CPU op 9 (gather): int axis.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_interpreter  # noqa: E402


def _strided_slice(layer, ins):
    x = ins[0]
    n, begin_mask, end_mask = layer.u("3i")
    begin, end, stride = layer.u("8i", 12), layer.u("8i", 44), layer.u("8i", 76)
    shrink = layer.u("i", 108)[0]
    index = []
    for d in range(n):
        b = None if begin_mask >> d & 1 else begin[d]
        e = None if end_mask >> d & 1 else end[d]
        index.append(b if shrink >> d & 1 else slice(b, e, stride[d]))
    return [x[tuple(index)]]


def _concat(layer, ins):
    return [np.concatenate(ins, axis=layer.u("i")[0])]


def _gather(layer, ins):
    return [np.take(ins[0], np.asarray(ins[1]).astype(np.int64), axis=layer.cpu("i")[0])]


def _coeff(dump_dir):
    def evaluate(layer, ins):
        name = layer.outputs[0]
        return [np.load(os.path.join(dump_dir, layer.tensors[name]["data"]))]
    return evaluate


def main(argv):
    fallbacks = {
        "QYNET_STRIDESLICE": _strided_slice,
        "QYNET_CONCAT": _concat,
        "QYNET_SHAPE_CONST": lambda layer, ins: [ins[0].copy()],
        "QYNET_COEFF_LAYER": _coeff(argv[0]),
        "QYNET_CPU/9": _gather,
    }
    for kind, fn in fallbacks.items():
        layer_interpreter.EVAL.setdefault(kind, fn)
    return layer_interpreter.main(argv)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--batch":
        sys.exit(layer_interpreter.batch(sys.argv[2], sys.argv[3], main))
    sys.exit(main(sys.argv[1:]))
