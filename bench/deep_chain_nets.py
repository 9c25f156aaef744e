#!/usr/bin/env python3
"""Writes a chain of N one-input layers for one front end.

usage: deep_chain_nets.py KIND N OUTDIR
  unet    net.prototxt + net.int8jmodel: an INT8 input, a ReLU, then N-1
          ReLUs in place on one blob (needs protoc and platform/jfw/proto)
  darknet net.cfg + net.weights: N [maxpool] size=1 stride=1 at 8x8x3
  tf      net.pb: a placeholder [1,4,4,2] and N chained Identity nodes (the
          TensorFlow venv's interpreter); the last node is idN-1
  torch   net.pt: N torch.relu traced at [1,2,4,4] (Debian's python3)
  paddle  model.pdmodel: N relu at [1,2,4,4] (the Paddle venv's interpreter)
"""
import os
import struct
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def unet(n, out):
    lines = ['name: "chain"',
             'layer { name: "data" type: "Input" top: "data" input_param '
             '{ shape { dim: 1 dim: 2 dim: 4 dim: 4 } dtype: INT8 } }',
             'layer { name: "r0" type: "ReLU" bottom: "data" top: "x" }']
    lines += ['layer { name: "r%d" type: "ReLU" bottom: "x" top: "x" }' % i
              for i in range(1, n)]
    lines.append('layer { name: "out" type: "Output" bottom: "x" }')
    with open(out + "/net.prototxt", "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(out + "/net.prototxt") as f, open(out + "/net.int8jmodel", "wb") as g:
        subprocess.check_call(["protoc", "-I" + ROOT + "/platform/jfw/proto",
                               "--encode=jfw.NetParameter", "jfw.proto"], stdin=f, stdout=g)


def darknet(n, out):
    parts = ["[net]\nbatch=1\nwidth=8\nheight=8\nchannels=3\n"]
    parts += ["[maxpool]\nsize=1\nstride=1\n"] * n
    with open(out + "/net.cfg", "w") as f:
        f.write("\n".join(parts))
    with open(out + "/net.weights", "wb") as f:
        f.write(struct.pack("<iiiq", 0, 2, 0, 0))


def tf(n, out):
    from tensorflow.core.framework import graph_pb2, types_pb2
    g = graph_pb2.GraphDef()
    p = g.node.add(name="x", op="Placeholder")
    p.attr["dtype"].type = types_pb2.DT_FLOAT
    for d in (1, 4, 4, 2):
        p.attr["shape"].shape.dim.add().size = d
    prev = "x"
    for i in range(n):
        node = g.node.add(name="id%d" % i, op="Identity", input=[prev])
        node.attr["T"].type = types_pb2.DT_FLOAT
        prev = node.name
    with open(out + "/net.pb", "wb") as f:
        f.write(g.SerializeToString())


def torch_chain(n, out):
    import torch

    class Chain(torch.nn.Module):
        def forward(self, x):
            for _ in range(n):
                x = torch.relu(x)
            return x

    def work():
        torch.jit.trace(Chain(), torch.zeros(1, 2, 4, 4)).save(out + "/net.pt")

    # the tracer's graph passes recurse once per node
    threading.stack_size(1 << 30)
    t = threading.Thread(target=work)
    t.start()
    t.join()


def paddle_chain(n, out):
    import paddle

    # The converter rewrites forward in a module of its own, which does not
    # see this function's locals: the length is an attribute.
    class Chain(paddle.nn.Layer):
        def __init__(self, length):
            super().__init__()
            self.length = length

        def forward(self, x):
            for _ in range(self.length):
                x = paddle.nn.functional.relu(x)
            return x

    spec = [paddle.static.InputSpec([1, 2, 4, 4], "float32", "x")]
    paddle.jit.save(paddle.jit.to_static(Chain(n), input_spec=spec), out + "/model")


def main():
    kind, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(out, exist_ok=True)
    {"unet": unet, "darknet": darknet, "tf": tf, "torch": torch_chain,
     "paddle": paddle_chain}[kind](n, out)


if __name__ == "__main__":
    main()
