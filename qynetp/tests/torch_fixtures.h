// TorchScript fixtures made at test time by Debian's Python (torch and
// torchvision), once per test process, in a fresh temporary directory:
// small seeded modules, their inputs and the values eager PyTorch and numpy
// compute for them.
#ifndef QYNETP_TESTS_TORCH_FIXTURES_H_
#define QYNETP_TESTS_TORCH_FIXTURES_H_

#include <gtest/gtest.h>
#include <torch/script.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "test_util.h"

namespace qytest {

// What every fixture script starts with: the output directory, a module
// that only holds named tensors, saved as "<name>", and one made of a
// function.
inline const char* kFixturePrelude = R"PY(
import sys
import torch

out = sys.argv[1]


class Holder(torch.nn.Module):
    def __init__(self, values):
        super().__init__()
        for k, v in values.items():
            self.register_buffer(k, v)

    def forward(self) -> int:
        return 0


def save_values(name, values):
    torch.jit.script(Holder(values)).save(out + "/" + name)


# A module of one function of itself and its inputs, with named buffers.
class Fn(torch.nn.Module):
    def __init__(self, f, **buffers):
        super().__init__()
        self.f = f
        for k, v in buffers.items():
            self.register_buffer(k, v)

    def forward(self, *xs):
        return self.f(self, *xs)
)PY";

inline const char* kFixtureScript = R"PY(
import numpy as np
import torchvision
from typing import List, Tuple

torch.manual_seed(1234)


# Leaf names of values.
class Names(torch.nn.Module):
    def forward(self, x):
        return x + 1

    @torch.jit.export
    def tuple_in(self, t: Tuple[torch.Tensor, torch.Tensor]):
        a, b = t
        return a * b

    @torch.jit.export
    def nested_out(self, x, y, z):
        return (x, [y, z])

    @torch.jit.export
    def list_in(self, x, l: List[torch.Tensor]):
        return x + l[1] - l[0]

    @torch.jit.export
    def index2(self, l: List[torch.Tensor]):
        return l[2] * 2

    @torch.jit.export
    def computed(self, l: List[torch.Tensor], k: int):
        return l[k] * 2


torch.jit.script(Names()).save(out + "/names.pt")


@torch.jit.script
def helper(x):
    return x * 2.0


# Reference runs: the result of every node, walked one by one.
class Ops(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.w = torch.nn.Parameter(torch.randn(3, 4))

    def forward(self, x, y, l: List[torch.Tensor]):
        a = x + y
        b = torch.relu_(a)
        c = x + 2
        u0, u1, u2 = l
        f = helper(x)
        g = f + self.w
        return a, b, c, u1, g, [u0, u2]


ops = Ops()
torch.jit.script(ops).save(out + "/ops.pt")
x = torch.randn(3, 4)
y = torch.randn(3, 4)
l = [torch.randn(3, 4) for _ in range(3)]
with torch.no_grad():
    save_values("ops_values.pt", {
        "x": x, "y": y, "l0": l[0], "l1": l[1], "l2": l[2],
        "a": x + y, "b": torch.relu(x + y), "c": x + 2, "g": x * 2.0 + ops.w.detach()})


class Det(torch.nn.Module):
    def forward(self, boxes, scores, feat, rois):
        keep = torch.ops.torchvision.nms(boxes, scores, 0.5)
        pooled = torch.ops.torchvision.roi_align(feat, rois, 0.5, 2, 2, 2, False)
        return keep, pooled


torch.jit.script(Det()).save(out + "/det.pt")
xy = torch.rand(12, 2) * 4
boxes = torch.cat([xy, xy + torch.rand(12, 2) * 3 + 3], 1)
scores = torch.rand(12)
feat = torch.randn(1, 3, 10, 10)
rois = torch.tensor([[0, 1.0, 1.0, 9.0, 9.0], [0, 0.0, 2.0, 6.0, 15.0], [0, 3.5, 0.5, 12.0, 8.0]])
save_values("det_values.pt", {
    "boxes": boxes, "scores": scores, "feat": feat, "rois": rois,
    "keep": torchvision.ops.nms(boxes, scores, 0.5),
    "pooled": torchvision.ops.roi_align(feat, rois, [2, 2], 0.5, 2, False)})

# Every accepted scalar type, with the bytes numpy makes of it.
i32 = np.iinfo(np.int32)
tensors = {
    "u8": torch.tensor([[0, 1, 255], [7, 128, 3]], dtype=torch.uint8),
    "i32": torch.tensor([[-2147483648, -1, 0], [1, 2147483647, 42]], dtype=torch.int32),
    "i64": torch.tensor([[5000000000, -5000000000, 9223372036854775807],
                         [-9223372036854775808, -7, 2147483648]], dtype=torch.int64),
    "f32": torch.randn(2, 3, dtype=torch.float32),
    "f64": torch.tensor([[0.1, -1e30, 1e-50], [3.0, float("inf"), -2.5]], dtype=torch.float64),
    "b": torch.tensor([[True, False, True], [False, False, True]]),
}
save_values("types.pt", tensors)
expected = {
    "u8": tensors["u8"].numpy(),
    "i32": tensors["i32"].numpy(),
    "i64": np.clip(tensors["i64"].numpy(), i32.min, i32.max).astype(np.int32),
    "f32": tensors["f32"].numpy(),
    "f64": tensors["f64"].numpy().astype(np.float32),
    "b": tensors["b"].numpy().astype(np.float32),
}
for k, v in expected.items():
    np.ascontiguousarray(v).tofile(out + "/" + k + ".bin")
# A transposed (non-contiguous) view is copied in its own row-major order.
np.ascontiguousarray(tensors["f32"].numpy().T).tofile(out + "/f32_t.bin")
)PY";

// The prelude and `script` run with Debian's Python once per build tree
// (see cached_python_dir).
inline std::string make_fixture_dir(const char* script) {
  return cached_python_dir(std::string(kFixturePrelude) + script);
}

// The fixture directory, made on first use; empty when Python lacks torch.
inline const std::string& fixture_dir() {
  static const std::string dir = [] {
    if (!python_has_module("torchvision")) return std::string();
    return make_fixture_dir(kFixtureScript);
  }();
  return dir;
}

#define QY_REQUIRE_TORCH_FIXTURES()                                                    \
  do {                                                                                 \
    if (::qytest::fixture_dir().empty()) {                                             \
      GTEST_SKIP() << "Debian's python3 lacks torch or torchvision (install-deps.sh)"; \
    }                                                                                  \
  } while (0)

inline torch::jit::Module load_fixture(const std::string& name) {
  return torch::jit::load(fixture_dir() + "/" + name);
}

inline at::Tensor fixture_value(const torch::jit::Module& values, const std::string& name) {
  return values.attr(name).toTensor();
}

inline std::vector<char> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// What a compile that refused a layer before code generation shows: status
// 255, the node (op) with its place in the model's source and the refusal's
// words (line), no note of a code generation that never ran, no kernel
// assertion, no success and no model in work/out.
inline void expect_refused_naming_the_node(const CommandResult& r, const std::string& work,
                                           const std::string& op, const std::string& line) {
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find(op), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(".py:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("code generation stopped"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("*** Instruction generation"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("ASSERT"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Compiling succeeded"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(work + "/out/compilation.qymodel"));
}

}  // namespace qytest

#endif  // QYNETP_TESTS_TORCH_FIXTURES_H_
