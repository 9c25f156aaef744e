#!/usr/bin/env python3
"""One compile of a network by a peer compiler, for bench/compile_vs_peers.sh.

  peer_compile.py export PT ONNX         TorchScript file -> ONNX (same weights)
  peer_compile.py tvm ONNX               TVM Relax: ONNX import, build for llvm
  peer_compile.py openvino MODEL         OpenVINO: convert (ONNX or frozen
                                         GraphDef), compile for the CPU

The peers print "seconds S": the import of the model and its build, without
the interpreter's start-up and the import of the peer's own package (a
compiler's own library load is not the model's compile). The export runs on
the Python that has PyTorch; the peers run on the benchmark's venv.
"""
import sys
import time


def export(pt, onnx_path):
    import torch

    net = torch.jit.load(pt).eval()
    x = torch.zeros(1, 3, 224, 224)
    torch.onnx.export(net, (x,), onnx_path, opset_version=13,
                      input_names=["x"], output_names=["y"])


def tvm_build(onnx_path):
    import onnx
    import tvm
    from tvm import relax
    from tvm.relax.frontend.onnx import from_onnx

    start = time.perf_counter()
    mod = from_onnx(onnx.load(onnx_path), keep_params_in_input=False)
    tvm.compile(mod, target="llvm")
    return time.perf_counter() - start


def openvino_build(model_path):
    import openvino as ov

    core = ov.Core()
    core.set_property("CPU", {"INFERENCE_NUM_THREADS": 1})
    start = time.perf_counter()
    core.compile_model(ov.convert_model(model_path), "CPU")
    return time.perf_counter() - start


def main(argv):
    if len(argv) == 3 and argv[0] == "export":
        export(argv[1], argv[2])
        return
    if len(argv) == 2 and argv[0] in ("tvm", "openvino"):
        seconds = (tvm_build if argv[0] == "tvm" else openvino_build)(argv[1])
        print("seconds %.3f" % seconds)
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
