// Scripted modules over the test-only "qyfe" operators, saved by Debian's
// Python once per test process, with the values eager PyTorch computes for
// them; and a helper that runs a test body in a child process (the front
// end's tables are process-wide and never reset).
#ifndef QYNETP_TESTS_FRONT_END_FIXTURES_H_
#define QYNETP_TESTS_FRONT_END_FIXTURES_H_

#include <gtest/gtest-death-test.h>
#include <gtest/gtest.h>
#include <torch/script.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test_util.h"
#include "torch_fixtures.h"

namespace qytest {

// Statement order and variable names in the modules are part of what the tests check: in Main, f,
// a, b and c are operator calls 0 to 3, so a gets the tag layer-1 and the value name a.1, and a
// call inserted before it would shift the later tags. The names torch, out and save_values are
// used but not defined here, so whatever runs the script has to supply them. Stored values can
// differ from plain eager results: in adjust, h is x * 6 (2 times 3), but z is 5 everywhere,
// because the walk replaces h with zeros before subst adds 5.
inline const char* kFrontEndScript = R"PY(
from typing import List, Tuple

torch.manual_seed(7)

lib = torch.library.Library("qyfe", "DEF")
for schema, fn in [
        ("twice(Tensor x) -> Tensor", lambda x: x * 2),
        ("plus(Tensor a, Tensor b) -> Tensor", lambda a, b: a + b),
        ("relu(Tensor x) -> Tensor", torch.relu),
        ("pool(Tensor x) -> Tensor", lambda x: torch.nn.functional.max_pool2d(x, 2, 2)),
        ("positive(Tensor x) -> bool", lambda x: bool(x.sum() > 0)),
        ("pair(Tensor x) -> (Tensor, Tensor)", lambda x: (x + 1, x - 1)),
        ("dim(Tensor x, int d) -> int", lambda x, d: x.size(d)),
        ("sizes(Tensor x) -> int[]", lambda x: list(x.shape)),
        ("hack(Tensor x) -> Tensor", lambda x: x * 3),
        ("subst(Tensor x) -> Tensor", lambda x: x + 5),
        ("noout(Tensor x) -> Tensor", lambda x: x * 1),
        ("nocvt(Tensor x) -> Tensor", lambda x: x),
        ("fail(Tensor x) -> Tensor", lambda x: x)]:
    lib.define(schema)
    lib.impl(schema.split("(")[0], fn, "CPU")
ops = torch.ops.qyfe


def save(name, module):
    torch.jit.script(module).save(out + "/" + name + ".pt")


# Several nodes, two requested outputs (b, c), a folded node (f) and a node
# after the last requested output (d).
class Main(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("k", torch.randn(1, 2, 4, 4))

    def forward(self, x):
        f = ops.relu(self.k)
        a = ops.relu(x)
        b = ops.pool(a)
        c = ops.relu(b)
        d = ops.pool(c)
        return b, c, d, f


main = Main()
save("main", main)
x = torch.randn(1, 2, 8, 8)
b = ops.pool(torch.relu(x))
save_values("main_values.pt", {"x": x, "b": b, "c": torch.relu(b), "f": torch.relu(main.k)})


class Inner(torch.nn.Module):
    def forward(self, x):
        return ops.twice(x)


class Mid(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.inner = Inner()

    def forward(self, x):
        y = self.inner(x)
        return ops.relu(y)


class Calls(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.mid = Mid()
        self.other = Inner()

    def forward(self, x):
        u = self.mid(x)
        v = self.other(u)
        return v


save("calls", Calls())


@torch.jit.script
def helper(x):
    return ops.twice(x)


class Function(torch.nn.Module):
    def forward(self, x):
        y = helper(x)
        return ops.relu(y)


save("function", Function())


class Dup(torch.nn.Module):
    def forward(self, x):
        y = ops.twice(x)
        return y, y


class Repeated(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.dup = Dup()

    def forward(self, x):
        p, q = self.dup(x)
        return ops.plus(p, q)


save("repeated", Repeated())


class IfConst(torch.nn.Module):
    def __init__(self, flag: bool):
        super().__init__()
        self.flag = flag
        self.register_buffer("k", torch.ones(2, 3))
        self.register_buffer("j", torch.zeros(2, 3))

    def forward(self, x):
        if self.flag:
            y = ops.twice(x)
        else:
            y = x
        if self.flag:
            z = self.k
        else:
            z = self.j
        return ops.plus(y, z)


save("if_true", IfConst(True))
save("if_false", IfConst(False))


class IfComputed(torch.nn.Module):
    def forward(self, x):
        c = ops.positive(x)
        if c:
            y = ops.twice(x)
        else:
            y = x
        return y


save("if_computed", IfComputed())


class Looping(torch.nn.Module):
    def forward(self, x):
        for _ in range(2):
            x = ops.twice(x)
        return x


save("loop", Looping())


class Lists(torch.nn.Module):
    def forward(self, x):
        l = [ops.dim(x, 0), ops.dim(x, 1), ops.dim(x, 2)]
        s = ops.sizes(x)
        p, q, r = s
        return l, p, q, r


save("lists", Lists())


class Adjust(torch.nn.Module):
    def forward(self, x):
        y = ops.twice(x)
        h = ops.hack(y)
        z = ops.subst(h)
        return z


save("adjust", Adjust())
x = torch.randn(2, 3)
save_values("adjust_values.pt", {"x": x, "y": x * 2, "h": x * 6, "z": torch.zeros(2, 3) + 5})


class Lost(torch.nn.Module):
    def forward(self, x):
        y = ops.noout(x)
        z = ops.twice(y)
        return z


save("lost", Lost())


class Unknown(torch.nn.Module):
    def forward(self, x):
        return ops.nocvt(ops.twice(x))


save("unknown", Unknown())


class Failing(torch.nn.Module):
    def forward(self, x):
        return ops.fail(ops.twice(x))


save("failing", Failing())


class TakesList(torch.nn.Module):
    def forward(self, l: List[torch.Tensor]):
        return ops.plus(l[0], l[1])


class PassesList(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.sub = TakesList()

    def forward(self, x):
        return self.sub([x, x])


save("passes_list", PassesList())


# Inspection and the reference run: two inputs, a tuple holding a list.
class Nested(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.mid = Mid()

    def forward(self, x, w):
        s = ops.plus(x, w)
        return self.mid(s), [ops.twice(x), ops.relu(w)]


save("nested", Nested())
m = torch.jit.load(out + "/nested.pt")
g = m.forward.graph
names = [v.debugName() for v in list(g.inputs())[1:]]
leaves = []
ret = g.return_node().inputsAt(0).node()
for v in ret.inputs():
    p = v.node()
    if p.kind() == "prim::ListConstruct":
        leaves += [i.debugName() for i in p.inputs()]
    else:
        leaves.append(v.debugName())
with open(out + "/nested_names.txt", "w") as f:
    f.write(" ".join(names) + "\n" + " ".join(leaves) + "\n")
x = torch.randn(2, 3)
w = torch.randn(2, 3)
r = m(x, w)
save_values("nested_values.pt", {"x": x, "w": w, "o0": r[0], "o1": r[1][0], "o2": r[1][1]})
)PY";

// The fixture directory, made on first use; empty when Python lacks torch.
inline const std::string& front_end_dir() {
  // The function-local static runs the probe and the script at the first call only, and since the
  // function is inline, the translation units of one test binary share the result. The first call
  // should come from the parent process: a child forked afterwards inherits the finished string,
  // whereas one forked earlier would run Python again for itself. If the probe fails, the script
  // is not run and the empty string is kept for the rest of the process, so a later call does not
  // retry.
  static const std::string dir =
      python_has_module("torch") ? make_fixture_dir(kFrontEndScript) : std::string();
  // The reference stays valid until the static is destroyed at process exit, so callers may hold
  // on to it. An empty string is the sole sign here that there are no fixtures, and
  // QY_REQUIRE_FRONT_END_FIXTURES tests for exactly that.
  return dir;
}

// Builds the path by joining strings and does not look at the disk, so a misspelt name shows up
// only when the model is loaded. The name has to match the first argument of a save call in the
// script, such as "if_true". With an empty directory the result for "main" would be "/main.pt", at
// the file system root, which is why the fixture check has to come first.
inline std::string front_end_model(const std::string& name) {
  return front_end_dir() + "/" + name + ".pt";
}

// The values are read back as attributes of a TorchScript archive: ("main", "b") opens
// main_values.pt and takes its attribute b. The script writes such archives for main, adjust and
// nested only; for another module the load throws, as does asking for an attribute the archive
// lacks. The archive is loaded anew at each call and the temporary module is gone on return, but
// the tensor shares ownership of its storage and so outlives it.
inline at::Tensor front_end_value(const std::string& module, const std::string& name) {
  return torch::jit::load(front_end_dir() + "/" + module + "_values.pt").attr(name).toTensor();
}

}  // namespace qytest

// This has to be a macro because GTEST_SKIP returns from the function it is written in; inside a
// helper function it would leave just the helper and the test would carry on. For the same reason
// it fits only functions that return void. Used in SetUp, it keeps the test body from running, and
// it also makes the parent create the fixtures before a body forks its children. The do-while
// wrapper lets the macro stand as a single statement, for example under an if without braces.
#define QY_REQUIRE_FRONT_END_FIXTURES()                                 \
  do {                                                                  \
    if (::qytest::front_end_dir().empty()) {                            \
      GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)"; \
    }                                                                   \
  } while (0)

// Runs the statements in a forked child; the parent checks its status.
#define QY_FRONT_END_CHILD(...)                      \
  do {                                               \
    auto qy_child_body_ = [&]() { __VA_ARGS__; };    \
    EXPECT_EXIT(                                     \
        {                                            \
          qy_child_body_();                          \
          std::_Exit(::qytest::child_exit_status()); \
        },                                           \
        ::testing::ExitedWithCode(0), "");           \
  } while (0)

#endif  // QYNETP_TESTS_FRONT_END_FIXTURES_H_
