"""Files of every kind a user may hold, made small, for the mistakes tests.

  make_mistake_files.py TRACED.pt OUT_DIR

TRACED.pt is a TorchScript module saved on the CPU; OUT_DIR gets the same
module with its tensors placed on a CUDA device (what torch.jit.save writes
on a GPU machine), and the heads of the other frameworks' files: each file
starts as its framework writes it, which is what the programs judge.
"""
import io
import os
import pickle
import pickletools
import struct
import sys
import zipfile

import numpy


def cuda_copy(src, dst):
    """Rewrites the storage locations of every pickle in the archive."""

    def rewrite(data):
        out = io.BytesIO()
        last = 0
        for op, arg, pos in pickletools.genops(data):
            if op.name in ("BINUNICODE", "SHORT_BINUNICODE") and arg == "cpu":
                out.write(data[last:pos])
                out.write(b"X" + struct.pack("<I", 6) + b"cuda:0")
                last = pos + (1 + 1 + 3 if op.name == "SHORT_BINUNICODE" else 1 + 4 + 3)
        out.write(data[last:])
        return out.getvalue()

    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_STORED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename.endswith(".pkl"):
                data = rewrite(data)
            zout.writestr(item.filename, data)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    traced, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    cuda_copy(traced, os.path.join(out, "net_cuda.pt"))
    # ir_version 7, producer "pytorch": an ONNX model's head.
    write(os.path.join(out, "net.onnx"), b"\x08\x07\x12\x07pytorch\x1a\x031.0")
    # A SavedModel folder: schema version 1, then a meta graph.
    os.makedirs(os.path.join(out, "saved_model", "variables"), exist_ok=True)
    write(os.path.join(out, "saved_model", "saved_model.pb"),
          b"\x08\x01\x12\x0c\x0a\x0a\x12\x08\x0a\x06serve")
    # A TensorFlow checkpoint: its index table (a header entry under the
    # empty key) and one data shard.
    write(os.path.join(out, "model.ckpt.index"),
          b"\x00\x00\x08\x08\x01\x10\x00\x1a\x02\x08\x01" + b"\x00" * 40 +
          struct.pack("<Q", 0xDB4775248B80FB57))
    write(os.path.join(out, "model.ckpt.data-00000-of-00001"), b"\x00" * 64)
    # Keras: the .keras zip, and the HDF5 signature of a .h5.
    with zipfile.ZipFile(os.path.join(out, "m.keras"), "w") as z:
        z.writestr("metadata.json", "{}")
        z.writestr("config.json", "{}")
    write(os.path.join(out, "m.h5"), b"\x89HDF\r\n\x1a\n" + b"\x00" * 120)
    # A Paddle inference model's program (blocks -> idx 0) and a training
    # checkpoint (paddle.save pickles a dict of arrays, protocol 4).
    write(os.path.join(out, "p.pdmodel"), b"\x0a\x08\x08\x00\x10\xff\xff\xff\xff\x0f")
    os.makedirs(os.path.join(out, "ckpt"), exist_ok=True)
    write(os.path.join(out, "ckpt", "model.pdparams"),
          pickle.dumps({"conv.weight": numpy.zeros((2, 3, 3, 3), numpy.float32)}, protocol=4))
    write(os.path.join(out, "m.pdparams"),
          pickle.dumps({"conv.weight": numpy.zeros((2, 3, 3, 3), numpy.float32)}, protocol=4))
    numpy.save(os.path.join(out, "x.npy"), numpy.zeros((1, 3, 32, 32), numpy.float32))
    write(os.path.join(out, "x.bin"), numpy.zeros((1, 3, 32, 32), numpy.float32).tobytes())
    # A compiled model's first word, then its header.
    write(os.path.join(out, "compilation.qymodel"), struct.pack("<I", 0xFF55AAEE) + b"\x00" * 60)


if __name__ == "__main__":
    main()
