// Scripted and traced modules of the shape converters (slices, selects,
// joins and splits, axis moves, type conversions, repeats), saved by
// Debian's Python once per build with their inputs and the outputs eager
// PyTorch computes for them ("<name>_values.pt": in0, in1, ... and out0,
// out1, ... in the order of the graph's flattened outputs).
#ifndef QYNETP_TESTS_SHAPE_OPS_FIXTURES_H_
#define QYNETP_TESTS_SHAPE_OPS_FIXTURES_H_

#include <string>

#include "torch_fixtures.h"

namespace qytest {

// A Python script, held as one raw string, builds the fixture modules, and shape_ops_dir hands it
// to make_fixture_dir and returns the folder that results. The script defines neither torch, out
// nor save_values, so they must exist before its first line runs. Its save() scripts or traces a
// module, writes it, then runs the eager module on the same inputs and stores inputs and flattened
// outputs. One seed at the top feeds the random tensors in order, so a draw added in the middle
// changes those after it. RunTimeArgs goes around save(): its module is written without a values
// file.
inline const char* kShapeOpsScript = R"PY(
from typing import List, Tuple

torch.manual_seed(65)


def flat(v):
    # A size list is one value of the graph.
    if isinstance(v, (tuple, list)) and not isinstance(v, torch.Size):
        return [t for e in v for t in flat(e)]
    return [v]


def save(name, module, inputs, trace=False):
    m = torch.jit.trace(module, inputs) if trace else torch.jit.script(module)
    m.save(out + "/" + name + ".pt")
    with torch.no_grad():
        outs = flat(module(*inputs))
    values = {"in%d" % i: t for i, t in enumerate(inputs)}
    for i, o in enumerate(outs):
        values["out%d" % i] = o if isinstance(o, torch.Tensor) else torch.tensor(o)
    save_values(name + "_values.pt", values)


# Constant bounds on every axis, None and negative bounds, steps.
class Slices(torch.nn.Module):
    def forward(self, x):
        a = x[:, 2:5]
        b = x[..., ::2]
        c = x[:, -3:]
        d = x[1:, :, :-1]
        e = x[:, :, 1:3, 2:]
        return a, b, c, d, e


save("slices", Slices(), (torch.randn(2, 8, 4, 6),))


# The traced form: explicit starts and the 64-bit default end.
class TracedSlices(torch.nn.Module):
    def forward(self, x):
        return x[:, 1:7:3], x[:, :, -2:]


save("traced_slices", TracedSlices(), (torch.randn(3, 8, 5),), trace=True)


# A traced size is a tensor turned back into an int: size, NumToTensor and
# Int before the run-time end of a slice.
class TracedSize(torch.nn.Module):
    def forward(self, x, y):
        return y[:, : x.size(0)]


save("traced_size", TracedSize(), (torch.randn(3), torch.randn(4, 6)), trace=True)


# Run-time bounds from a size: the four ways of joining the begin vector,
# an end joined the same way, and an end beyond the axis.
class RunTimeSlices(torch.nn.Module):
    def forward(self, x, y, n, m):
        k = n.size(0)
        a = x[k:]
        b = x[:, k:]
        c = x[:, :, k:]
        d = y[k:]
        e = x[:, :, :k]
        f = x[:, : m.size(0)]
        return a, b, c, d, e, f


save("run_time_slices", RunTimeSlices(),
     (torch.randn(3, 5, 6), torch.randn(7), torch.randn(2), torch.randn(9)))


class SelectNarrow(torch.nn.Module):
    def forward(self, x, n):
        a = x.select(-2, 3)
        b = x[:, -1]
        c = x.narrow(1, 2, 3)
        d = x.narrow(1, n.size(0), 2)
        e = x[2]
        return a, b, c, d, e


save("select_narrow", SelectNarrow(), (torch.randn(4, 6, 8), torch.randn(3)))


class Joins(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("k", torch.randn(2, 3, 4))

    def forward(self, x, y):
        a = torch.cat([x, y], 1)
        b = torch.cat([x, self.k], -1)
        c = torch.stack([x, x], -1)
        d = torch.stack([x, self.k], 1)
        return a, b, c, d


save("joins", Joins(), (torch.randn(2, 3, 4), torch.randn(2, 5, 4)))


class Splits(torch.nn.Module):
    def forward(self, x, y, z):
        c0, c1, c2 = torch.chunk(y, 3, 1)
        s0, s1 = torch.split(y, 4, 1)
        w0, w1 = y.split_with_sizes([1, 4], 1)
        (e0,) = x.chunk(1, 0)
        q0, q1 = y.chunk(2, -1)
        v0, v1 = torch.unbind(x, 0)
        (z0,) = y.split_with_sizes([5], 1)
        # Nine parts, more than one split layer takes.
        n0, n1, n2, n3, n4, n5, n6, n7, n8 = z.split(2, 1)
        return (c0, c1, c2, s0, s1, w0, w1, e0, q0, q1, v0, v1, z0,
                n0, n1, n2, n3, n4, n5, n6, n7, n8)


save("splits", Splits(), (torch.randn(2, 3, 4), torch.randn(2, 5, 4), torch.randn(1, 17, 2)))


class Axes(torch.nn.Module):
    def forward(self, x, m):
        a = x.permute(0, 2, 3, 1)
        b = x.transpose(1, -1)
        c = m.t()
        d = x.swapaxes(0, 2)
        e = x.squeeze(2)
        f = x.squeeze(0)
        g = x.squeeze()
        h = x.unsqueeze(-1)
        i = x.transpose(2, 2)
        j = x.permute(0, -1, 1, 2)
        return a, b, c, d, e, f, g, h, i, j


save("axes", Axes(), (torch.randn(2, 3, 1, 5), torch.randn(3, 5)))


class Types(torch.nn.Module):
    def forward(self, x, i):
        fp = x.is_floating_point()
        a = x.to(torch.float64)
        b = x.to(torch.int64)
        c = i.to(torch.float32)
        d = x.type_as(i)
        e = x.clone()
        f = x.contiguous()
        g = x.detach()
        h = x.size()
        j = x.size(-1)
        k = int(i[1, 2])
        l = bool(x[0, 1])
        m = x.to(torch.bool)
        o = i.to(torch.bool)
        return a, b, c, d, e, f, g, h, j, k, l, fp, m, o


# Zeros, which are false as bools.
xs = torch.randn(2, 3)
xs[1, 1] = 0
js = torch.randint(-9, 9, (2, 3))
js[0, 0] = 0
save("types", Types(), (xs, js))


class Repeats(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("g", torch.arange(3.0))

    def forward(self, x, c, t, v):
        a = x.repeat(4, 2, 1)
        b = x.repeat(2, 2)
        e = c.expand(-1, 4)
        f = c.expand_as(t)
        g0, g1 = torch.meshgrid(self.g, v, indexing="ij")
        h0, h1 = torch.meshgrid(self.g, v, indexing="xy")
        return a, b, e, f, g0, g1, h0, h1


save("repeats", Repeats(),
     (torch.randn(2, 3), torch.randn(3, 1), torch.randn(3, 4), torch.randn(4)))


# The channel shuffle of torchvision's ShuffleNet block, traced: sizes as
# tensors (size, NumToTensor, Int), view, transpose and contiguous.
from torchvision.models.shufflenetv2 import channel_shuffle


class ShuffleBlock(torch.nn.Module):
    def forward(self, x):
        x1, x2 = x.chunk(2, dim=1)
        return channel_shuffle(torch.cat((x2, x1), dim=1), 2)


save("shuffle_block", ShuffleBlock(), (torch.randn(1, 8, 4, 4),), trace=True)


# Arguments that must be constants, given at run time.
class RunTimeArgs(torch.nn.Module):
    def forward(self, x, y, n):
        k = n.size(0)
        outs = [x, y]
        return torch.cat(outs, k)

    @torch.jit.export
    def chunk_count(self, x, n):
        a, b = x.chunk(n.size(0), 1)
        return a, b

    @torch.jit.export
    def chunk_dim(self, x, n):
        a, b = x.chunk(2, n.size(0))
        return a, b

    @torch.jit.export
    def split_dim(self, x, n):
        a, b = x.split(2, n.size(0))
        return a, b

    @torch.jit.export
    def split_size(self, x, n):
        a, b = x.split(n.size(0), 1)
        return a, b

    @torch.jit.export
    def sizes_one(self, x, n):
        (a,) = x.split_with_sizes([n.size(0)], 1)
        return a

    @torch.jit.export
    def unbind_dim(self, x, n):
        a, b = x.unbind(n.size(0))
        return a, b

    @torch.jit.export
    def slice_dim(self, x, n):
        return x.slice(n.size(0), 0, 1)

    @torch.jit.export
    def slice_step(self, x, n):
        return x[:, 0:2:n.size(0)]

    @torch.jit.export
    def select_dim(self, x, n):
        return x.select(n.size(0), 0)

    @torch.jit.export
    def select_index(self, x, n):
        return x.select(1, n.size(0))

    @torch.jit.export
    def narrow_dim(self, x, n):
        return x.narrow(n.size(0), 0, 1)

    @torch.jit.export
    def squeeze_dim(self, x, n):
        return x.squeeze(n.size(0))

    @torch.jit.export
    def unsqueeze_dim(self, x, n):
        return x.unsqueeze(n.size(0))

    @torch.jit.export
    def permute_order(self, x, n):
        return x.permute([n.size(0), 0])

    @torch.jit.export
    def transpose_first(self, x, n):
        return x.transpose(n.size(0), 1)

    @torch.jit.export
    def transpose_second(self, x, n):
        return x.transpose(1, n.size(0))

    @torch.jit.export
    def to_other(self, x, n):
        return x.to(n)

    @torch.jit.export
    def int_of_vector(self, x, n):
        return int(x[0, 0:1])

    @torch.jit.export
    def bool_of_vector(self, x, n):
        return bool(x[0, 0:1])

    @torch.jit.export
    def size_dim(self, x, n):
        return x.size(n.size(0))

    @torch.jit.export
    def meshgrid_0d(self, x, n):
        a, b = torch.meshgrid(x, n, indexing="ij")
        return a, b

    @torch.jit.export
    def meshgrid_three(self, x, n):
        a, b, c = torch.meshgrid(n, n, n, indexing="ij")
        return a, b, c


torch.jit.script(RunTimeArgs()).save(out + "/run_time_args.pt")
)PY";

// Gives the folder that holds the script's files, or an empty string when Python has no torch
// module. Test for the empty string before adding a file name, since "/slices.pt" on its own would
// point at the root of the file system. The names come from the first argument of save(): "slices"
// gives slices.pt and slices_values.pt, while run_time_args.pt stands alone. Being inline, the
// function has one definition for the whole program, so test sources that include this header
// share one folder instead of each running the script.
inline const std::string& shape_ops_dir() {
  // The static is set on the first call, and C++ makes other threads that arrive meanwhile wait
  // for it, so the script is started once per process however many tests ask. The module check has
  // to come first: the conditional evaluates just one of its branches, so without torch the
  // script, which calls torch.manual_seed straight away, is not started. The empty result is kept
  // as well, and later calls do not look for the module again. If the initialiser throws, the
  // static stays unset and the next call tries again.
  static const std::string dir =
      python_has_module("torch") ? make_fixture_dir(kShapeOpsScript) : std::string();
  // The reference stays valid until the statics are destroyed at exit. Readers of a values file
  // count outputs in flattened order: in splits_values.pt the three chunks are out0 to out2, z0 is
  // out12, and the nine parts of z are out13 to out21, the last one wide because 17 = 8 * 2 + 1. A
  // torch.Size counts as one output, so in types_values.pt the size of the 2 by 3 input is out7, a
  // tensor holding 2 and 3, and the plain int after it is out8. A new output in the middle of a
  // tuple shifts the later numbers.
  return dir;
}

}  // namespace qytest

#endif  // QYNETP_TESTS_SHAPE_OPS_FIXTURES_H_
