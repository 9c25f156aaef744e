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
    with open(os.path.join(out, "small_cnn.bin"), "wb") as f:
        f.write(b"\0" + struct.pack("<I", len(text)) + text + params)


if __name__ == "__main__":
    main()
