"""Writes the Paddle reader fuzzer's seeds: the test CNN of
qypaddle/tools/make_paddle_model.py at 8x8, its program without the
attributes the front end never reads (Python call stacks, name scopes), in
the fuzzer's layout: one byte 0 (combined files), the program's size as
four little-endian bytes, the program, the parameter file.

Usage: make_seeds.py OUT_FOLDER   (with the PaddlePaddle venv's interpreter;
run once, the seeds are kept in the tree)
"""
import os
import struct
import subprocess
import sys
import tempfile

from paddle.base.proto import framework_pb2

DROPPED = {"op_callstack", "op_namescope", "op_device", "with_quant_attr"}


def main():
    out = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    maker = os.path.join(here, "..", "tools", "make_paddle_model.py")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, maker, "small_cnn", tmp, "8"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = framework_pb2.ProgramDesc()
        with open(os.path.join(tmp, "model.pdmodel"), "rb") as f:
            program.ParseFromString(f.read())
        for block in program.blocks:
            for op in block.ops:
                kept = [a for a in op.attrs if a.name not in DROPPED]
                del op.attrs[:]
                op.attrs.extend(kept)
        text = program.SerializeToString()
        with open(os.path.join(tmp, "model.pdiparams"), "rb") as f:
            params = f.read()
    files = split_parameters(program, params)
    with open(os.path.join(out, "small_cnn.bin"), "wb") as f:
        f.write(b"\0" + struct.pack("<I", len(text)) + text + params)
    with open(os.path.join(out, "small_cnn_per_parameter.bin"), "wb") as f:
        f.write(b"\1" + struct.pack("<I", len(text)) + text)
        for v in program.blocks[0].vars:
            if v.persistable:
                value = files.get(v.name, b"")
                f.write(struct.pack("<I", len(value)) + value)


def split_parameters(program, params):
    """The combined file's tensors by name (saved in ascending name order)."""
    names = sorted(v.name for v in program.blocks[0].vars
                   if v.persistable and v.type.type == framework_pb2.VarType.LOD_TENSOR)
    widths = {framework_pb2.VarType.FP32: 4, framework_pb2.VarType.INT64: 8}
    files, at = {}, 0
    for name in names:
        start = at
        at += 4
        (levels,) = struct.unpack_from("<Q", params, at)
        at += 8
        for _ in range(levels):
            (size,) = struct.unpack_from("<Q", params, at)
            at += 8 + size
        at += 4
        (desc_size,) = struct.unpack_from("<i", params, at)
        at += 4
        desc = framework_pb2.VarType.TensorDesc()
        desc.ParseFromString(params[at:at + desc_size])
        at += desc_size
        count = 1
        for d in desc.dims:
            count *= d
        at += count * widths[desc.data_type]
        files[name] = params[start:at]
    assert at == len(params)
    return files


if __name__ == "__main__":
    main()
