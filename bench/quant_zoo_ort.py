#!/usr/bin/env python3
"""ONNX Runtime's static quantisation of a net, the anchor of
bench/quant_zoo.sh --pretrained: the float ONNX model quantised with 8-bit
per-channel weights and 8-bit activations (QDQ) calibrated on the same
.npy crops as the calibrator, after ONNX Runtime's pre-processing, then
run on the measured inputs.

  quant_zoo_ort.py --onnx net.onnx --calib DIR --method MinMax|Entropy|Percentile \
      --inputs in.f32 --shape 1,3,224,224 --count 100 --out got.f32

Runs in a venv of its own (onnxruntime and onnx pinned in quant_zoo.sh).
"""
import argparse
import glob
import importlib
import os

import numpy as np
import onnxruntime as ort
from onnxruntime.quantization import (CalibrationDataReader, CalibrationMethod, QuantFormat,
                                      QuantType, quantize_static)
from onnxruntime.quantization.shape_inference import quant_pre_process

# quantize_static hands its entropy calibrator no bin counts, and the
# calibrator's defaults (128 bins into 128 levels) leave no threshold below
# the maximum: "Entropy" would be MinMax again. Give it the standard entropy
# calibration's 2048 bins into 128 levels.
_quantize = importlib.import_module("onnxruntime.quantization.quantize")
_create_calibrator = _quantize.create_calibrator


def _entropy_with_bins(*args, **kwargs):
    if kwargs.get("calibrate_method") == CalibrationMethod.Entropy:
        extra = dict(kwargs.get("extra_options") or {})
        extra.setdefault("num_bins", 2048)
        extra.setdefault("num_quantized_bins", 128)
        kwargs["extra_options"] = extra
    return _create_calibrator(*args, **kwargs)


_quantize.create_calibrator = _entropy_with_bins


class Crops(CalibrationDataReader):
    def __init__(self, folder, name):
        self.files = sorted(glob.glob(os.path.join(folder, "*.npy")))
        self.name = name
        self.at = 0

    def get_next(self):
        if self.at == len(self.files):
            return None
        x = np.load(self.files[self.at]).astype(np.float32)
        self.at += 1
        return {self.name: x}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--onnx", required=True)
    p.add_argument("--calib", required=True)
    p.add_argument("--method", required=True, choices=["MinMax", "Entropy", "Percentile"])
    p.add_argument("--inputs", required=True)
    p.add_argument("--shape", required=True)
    p.add_argument("--count", type=int, default=100)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    opts = ort.SessionOptions()
    opts.intra_op_num_threads = 1
    name = ort.InferenceSession(a.onnx, opts, providers=["CPUExecutionProvider"]) \
        .get_inputs()[0].name
    q = os.path.splitext(a.out)[0] + ".onnx"
    # ONNX Runtime's own pre-processing (shapes, folded constants) first.
    pre = os.path.splitext(a.out)[0] + "_pre.onnx"
    quant_pre_process(a.onnx, pre)
    quantize_static(pre, q, Crops(a.calib, name), quant_format=QuantFormat.QDQ,
                    per_channel=True, activation_type=QuantType.QInt8,
                    weight_type=QuantType.QInt8,
                    calibrate_method=getattr(CalibrationMethod, a.method))
    sess = ort.InferenceSession(q, opts, providers=["CPUExecutionProvider"])
    shape = [int(d) for d in a.shape.split(",")]
    xs = np.fromfile(a.inputs, dtype=np.float32).reshape([a.count] + shape)
    with open(a.out, "wb") as out:
        for x in xs:
            out.write(sess.run(None, {name: x})[0].astype(np.float32).tobytes())


if __name__ == "__main__":
    main()
