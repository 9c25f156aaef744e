// The result check of the graph language's compiles cannot be fooled: an
// FP16 chain (a cast and a clamp) and a BF16 cast round trip, compiled for
// the QY7104X against the language's host model, pass; one element of one reference per layer kind
// moved beyond its bound, or a float reference scaled by 1.01, stops the compile naming that layer,
// with no model file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cmp_mutation_harness.h"
#include "ops_cmodel_util.h"

namespace cmp_mutation_qylang {

using namespace qylang;
using opstest::floats;
using opstest::keep;
using opstest::out;

struct Checked {
  std::vector<Tensor*> inputs, refs;
};

const struct NetCase {
  const char* name;
  std::function<Checked()> build;
  size_t min_kinds;
} kNets[] = {
    {"FP16 cast and clamp",
     [] {
       Tensor* x = floats("x", {1, 2, 4, 4});
       Tensor* h = keep(Tensor("h", FLOAT16));
       Tensor* y = out("y", FLOAT16);
       cast(*x, *h, ROUNDING_HALF_TO_EVEN);
       clamp(*h, Scalar(-2.5, FLOAT16), Scalar(3.0, FLOAT16), *y);
       return Checked{{x}, {h, y}};
     },
     2},
    {"BF16 cast round trip",
     [] {
       Tensor* x = floats("x", {1, 2, 4, 4});
       Tensor* h = keep(Tensor("h", BF16));
       Tensor* y = out("y", FLOAT32);
       cast(*x, *h, ROUNDING_HALF_TO_EVEN);
       cast(*h, *y, ROUNDING_HALF_TO_EVEN);
       return Checked{{x}, {h, y}};
     },
     1},
};

TEST(QylangCmpMutation, EachLayerKindsSpoiledReferenceStopsTheCompile) {
  for (const NetCase& n : kNets) {
    SCOPED_TRACE(n.name);
    const qytest::HarnessResult h = qytest::expect_every_mutation_fails(
        [&](const std::string& var, const std::string& value, const std::string& outdir) {
          opstest::TracedChild child;
          const qytest::ChildRun run = child.run(
              [&] {
                if (!var.empty()) setenv(var.c_str(), value.c_str(), 1);
                qylang::init(qylang::BOTH, "QY7104X", outdir.c_str());
                const Checked c = n.build();
                for (Tensor* t : c.refs) qylang::add_output(t->name().c_str());
                qylang::compile_with_check("net", c.inputs, c.refs);
                qylang::deinit();
              },
              /*forward=*/true, /*join_stderr=*/true);
          qytest::CommandResult r;
          r.status = run.status;
          r.output = run.out;
          return r;
        },
        "compilation.qymodel");
    EXPECT_GE(h.picked.size(), n.min_kinds) << qytest::kinds_of(h.picked);
    EXPECT_GE(h.borders, 1);
    std::printf("[ %s ] spoiled %zu times, kinds %s\n", n.name, h.tried.size(),
                qytest::kinds_of(h.picked).c_str());
  }
}

}  // namespace cmp_mutation_qylang
