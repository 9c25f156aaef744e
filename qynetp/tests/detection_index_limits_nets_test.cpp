// ROI align, index put, embedding bags, 3-D convolutions and sorting at the sizes where the QY7104X
// kernels' limits lie: traced in PyTorch and compiled by the qynetp program with every result
// compared with PyTorch's. What a kernel cannot take is refused before any code is made, naming the
// node, the limit and the size, and no model is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

// Builds the fixtures the tests below share: traced models as "<name>.pt" and, for bags and sorts,
// folders holding an input0.npy. The C++ tables refer to both by name only, so a rename here must
// be repeated there. The script uses torch, Fn and out without defining them and relies on
// make_fixture_dir to supply them. Both random generators are seeded once and drawn from in order,
// so a new draw in the middle changes the weights, indices or inputs of what follows it.
const char* kLimitsScript = R"PY(
import os

import numpy as np
import torchvision

torch.manual_seed(236)
rs = np.random.RandomState(236)


def trace(name, f, *shapes, **buffers):
    ex = tuple(torch.randn(*s) for s in shapes)
    torch.jit.trace(Fn(f, **buffers).eval(), ex).save(out + "/" + name + ".pt")


# Boxes of [batch id, x1, y1, x2, y2] inside a map of at least 4 x 8.
boxes = torch.tensor([[0, 0.5, 0.5, 3.0, 2.5], [0, 1.0, 0.0, 7.0, 3.0], [0, 2.2, 1.1, 5.9, 3.7]])
trace("roi_align", lambda m, x: torchvision.ops.roi_align(x, m.r, (2, 3), 1.0, 2), (1, 2, 4, 8),
      r=boxes)
trace("roi_align_adaptive", lambda m, x: torchvision.ops.roi_align(x, m.r, (2, 2), 0.5, 0, True),
      (1, 2, 4, 8), r=boxes * 2)
trace("roi_align_batch2", lambda m, x: torchvision.ops.roi_align(x, m.r, (3, 3), 1.0, 1),
      (2, 3, 5, 9), r=torch.cat([boxes, boxes + torch.tensor([1.0, 0, 0, 0, 0])]))


# Index put with accumulation: value row k is added to row idx[k].
def put(name, rows, idx, accumulate=True):
    trace(name, lambda m, x, v: x.index_put((m.i,), v, accumulate=accumulate), (rows, 3),
          (len(idx), 3), i=torch.tensor(idx))


put("put_three", 3, [2, 0, 1])
put("put_repeated", 3, [0, 2, 0])
put("put_five_in_three", 3, [0, 2, 1, 0, 2])
put("put_all_70000", 70000, list(rs.permutation(70000)))
put("put_repeated_65537", 70000, list(rs.randint(0, 70000, 65537)))
put("put_assign_65537", 70000, list(rs.permutation(70000)[:65537]), False)
put("put_70001_in_70000", 70000, list(rs.randint(0, 70000, 70001)))

# 3-D convolutions whose one output channel's weights (a row of input
# channels x depth taps for each of the 3 x 3 taps, and the bias) just fit
# a lane's 12 weight banks: 1820 x 3 FP32 rows, 3637 x 3 FP16 rows of 32.
for c in (1820, 1821, 3637, 3638):
    trace("conv3d_c%d" % c, lambda m, x: torch.nn.functional.conv3d(x, m.w, m.b, padding=1),
          (1, c, 3, 4, 4), w=torch.randn(1, c, 3, 3, 3) * 0.02, b=torch.randn(1))
trace("conv3d_pad16", lambda m, x: torch.nn.functional.conv3d(x, m.w, padding=(0, 16, 16)),
      (1, 2, 4, 8, 8), w=torch.randn(3, 2, 1, 3, 3) * 0.1)

# Embedding bags of indices the net reads at run time (three bags), the
# rows of halves where long sums must not depend on the order of adding.
class Bags(torch.nn.Module):
    def __init__(self, n, mode, halves):
        super().__init__()
        self.mode = mode
        w = torch.randn(100, 8)
        self.register_buffer("w", torch.round(w * 2) / 2 if halves else w)
        self.register_buffer("o", torch.tensor([0, n // 3, n // 2]))

    def forward(self, x):
        return torch.nn.functional.embedding_bag(x.long(), self.w, self.o, mode=self.mode)


# The last bag holds n - n // 2 indices: 45056 (the most one column of a
# bag fits a lane in FP32) at n = 90112, one more at 90114.
for n, mode, halves in ((10, "sum", False), (65537, "max", False), (70000, "sum", True),
                        (90112, "sum", True), (90114, "sum", True)):
    v = rs.randint(0, 100, n).astype(np.float32)
    name = "bags_%d_%s" % (n, mode)
    torch.jit.trace(Bags(n, mode, halves).eval(), (torch.tensor(v),)).save(out + "/" + name + ".pt")
    os.makedirs(out + "/" + name)
    np.save(out + "/" + name + "/input0.npy", v)

# Sorts and the k best along the last and the first axis.
trace("sort_last", lambda m, x: torch.sort(x, -1)[0], (2, 5))
trace("sort_last_positions", lambda m, x: torch.sort(x, -1, True)[1].float(), (2, 5))
trace("sort_first", lambda m, x: torch.sort(x, 0)[0], (5, 2))
trace("topk_last", lambda m, x: torch.topk(x, 3, -1)[0], (2, 5))
trace("topk_last_positions", lambda m, x: torch.topk(x, 3, -1)[1].float(), (2, 5))
# Distinct values: PyTorch's sort is not stable, so the positions of equal
# values are its own choice.
for s in ((1, 1), (1, 3), (2, 7), (2, 13), (2, 1023), (2, 1025), (2, 4097), (2, 65537),
          (1, 131073), (4097, 2), (65537, 2)):
    d = out + "/distinct_" + "x".join(str(v) for v in s)
    os.makedirs(d)
    n = int(np.prod(s))
    np.save(d + "/input0.npy", ((rs.permutation(n) - n // 2) / 8.0).astype(np.float32).reshape(s))
)PY";

// The static local runs the script at most once per process, on the first call from a test body,
// and later tests reuse the folder. The parameter tables hold names only and never call this, so
// registering or listing the tests does not start the script.
const std::string& limits_dir() {
  static const std::string dir = [] {
    // One script makes all the fixtures, so without torchvision the sort and index put tests are
    // skipped too, not only ROI align. The empty string is the mark the tests check for.
    if (!qytest::python_has_module("torch") || !qytest::python_has_module("torchvision"))
      return std::string();
    return qytest::make_fixture_dir(kLimitsScript);
  }();
  return dir;
}

// One compile to try. The constructor's defaults let a table row stop after the shapes or the
// mode. The mode and the input folder are both plain strings, so a folder given without a mode
// needs "" before it, or it would be taken as the mode.
struct LimitNet {
  LimitNet(std::string m, std::string s, std::string t = "", std::string in = "")
      : model(std::move(m)), shapes(std::move(s)), mode(std::move(t)), inputs(std::move(in)) {}
  std::string model, shapes;
  std::string mode;    // "" FP32, or a QYCOMPILER_LAYER_DTYPE_MODE value
  std::string inputs;  // a folder of the fixtures with the inputs, or generated ones
};

// Gives googletest the text for a parameter in its listings and failures. The input folder is not
// shown, so two rows that differ in it alone would print alike.
std::ostream& operator<<(std::ostream& os, const LimitNet& n) {
  return os << n.model << " " << n.shapes << " " << (n.mode.empty() ? "fp32" : n.mode);
}

// Runs the compiler once through a shell, inside `work` and with its output in work/out. The
// shapes are in single quotes because the shell would read their brackets as a file name pattern.
qytest::CommandResult compile(const LimitNet& n, const std::string& work) {
  // The trailing space keeps the variable apart from the program's path. For FP32 the whole
  // assignment is left out, not set to an empty value.
  const std::string mode = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode + " ";
  return qytest::run_command(
      "cd '" + work + "' && " + mode + QYNETP_TOOL + " --model=" + limits_dir() + "/" + n.model +
      ".pt --target=QY7104X --cmp=true --outdir=" + work + "/out --shapes='" + n.shapes + "'" +
      (n.inputs.empty() ? "" : " --input_folder=" + limits_dir() + "/" + n.inputs));
}

// The rows that must compile and match. The suite gives no name generator, so googletest numbers
// the cases by their place here: a row added in the middle renumbers the later ones.
std::vector<LimitNet> passing_nets() {
  std::vector<LimitNet> nets;
  for (const std::string mode : {"", "fp16", "bf16"}) {
    // The widest and tallest maps the ROI kernels' 16-bit fields hold.
    for (const char* s : {"[1,2,4,8]", "[1,2,4,65535]", "[1,1,65535,8]", "[1,67,5,11]"})
      nets.push_back({"roi_align", s, mode});
    // The boxes were doubled for this model and its spatial scale is 0.5, so they land where
    // roi_align's do: an x2 of 14 becomes column 7, inside a map 8 wide.
    nets.push_back({"roi_align_adaptive", "[1,2,4,8]", mode});
    // This model's boxes carry batch ids 0 and 1, so its shape needs a batch of at least 2.
    nets.push_back({"roi_align_batch2", "[2,3,5,9]", mode});
  }
  nets.push_back({"roi_align_adaptive", "[1,3,7,65535]", ""});
  // As many indices as rows, repeated ones, and counts past a command's
  // 16-bit fields.
  nets.push_back({"put_three", "[3,3],[3,3]", ""});
  // Indices 0, 2, 0: row 0 gains value rows 0 and 2, row 2 gains value row 1, and row 1 stays as
  // it was. Repeats are accepted as long as there are no more indices than rows.
  nets.push_back({"put_repeated", "[3,3],[3,3]", ""});
  nets.push_back({"put_three", "[3,3],[3,3]", "fp16"});
  nets.push_back({"put_all_70000", "[70000,3],[70000,3]", ""});
  nets.push_back({"put_repeated_65537", "[70000,3],[65537,3]", ""});
  // Without accumulation a repeated index would make the result depend on the order of writing.
  // These indices are a slice of a permutation, so each is distinct, and the 70000 - 65537 = 4463
  // rows not named keep their input.
  nets.push_back({"put_assign_65537", "[70000,3],[65537,3]", ""});
  // The last bag starts at 90112 / 2 and holds 45056 indices. The name is given twice, as the
  // model and as the folder of whole numbers from 0 to 99 that index its 100-row table.
  nets.push_back({"bags_90112_sum", "[90112]", "fp16", "bags_90112_sum"});
  // Counts of indices past a command's 16-bit fields.
  for (const char* b : {"bags_10_sum", "bags_65537_max", "bags_70000_sum", "bags_90112_sum"}) {
    const std::string name = b;
    // Takes the length out of the name: in "bags_65537_max" the last underscore is at 10, so 5
    // characters from position 5 give "65537" and the shape "[65537]". The search runs from the
    // end because the first underscore belongs to the prefix.
    nets.push_back({name, "[" + name.substr(5, name.rfind('_') - 5) + "]", "", name});
  }
  // Lengths of 1, primes, 2^k +- 1 and past 65536, batch 1 and 2.
  for (const char* s :
       {"1,1", "1,3", "2,7", "2,13", "2,1023", "2,1025", "2,4097", "2,65537", "1,131073"}) {
    const std::string shape = std::string("[") + s + "]";
    std::string folder = std::string("distinct_") + s;
    // "2,1023" gives the shape "[2,1023]" and the folder "distinct_2x1023", as the script spells
    // it. One comma is replaced, so each entry must have exactly two extents.
    folder[folder.find(',')] = 'x';
    nets.push_back({"sort_last", shape, "", folder});
    nets.push_back({"sort_last_positions", shape, "", folder});
    // The trace fixed k at 3, so a last axis of 1 has too few elements to pick from.
    if (std::string(s) != "1,1" && std::string(s) != "1,3")
      nets.push_back({"topk_last_positions", shape, "", folder});
  }
  for (const char* mode : {"fp16", "bf16"}) {
    // The inputs are an eighth apart and reach about 512, where FP16 steps by a quarter or more
    // and BF16 more coarsely, so neighbours can become equal once rounded. These rows compare the
    // sorted values, which ties leave unchanged, and not the positions.
    nets.push_back({"sort_last", "[2,4097]", mode, "distinct_2x4097"});
    nets.push_back({"topk_last", "[2,4097]", mode, "distinct_2x4097"});
  }
  // One output channel takes 1820 x 27 weights of 4 bytes and a 4-byte bias, 196564 bytes, within
  // the 196607 that the refusal of 1821 channels quotes; 1821 channels come to 196672.
  nets.push_back({"conv3d_c1820", "[1,1820,3,4,4]", ""});
  // In rows of 32, 3637 x 3 = 10911 values need 341 rows, while the refused 3638 x 3 = 10914 need
  // a 342nd.
  nets.push_back({"conv3d_c3637", "[1,3637,3,4,4]", "fp16"});
  // The channel count refused in FP32 fits here, its weights taking two bytes each.
  nets.push_back({"conv3d_c1821", "[1,1821,3,4,4]", "bf16"});
  nets.push_back({"sort_first", "[4097,2]", "", "distinct_4097x2"});
  nets.push_back({"sort_first", "[65537,2]", "", "distinct_65537x2"});
  return nets;
}

class DetectionIndexLimitNets : public ::testing::TestWithParam<LimitNet> {};

TEST_P(DetectionIndexLimitNets, CompiledAndComparedWithPyTorch) {
  if (limits_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or torchvision";
  const LimitNet& n = GetParam();
  const std::string work = qytest::make_temp_dir();
  // With an empty name the output folder would become "/out" at the root.
  ASSERT_FALSE(work.empty());
  const qytest::CommandResult r = compile(n, work);
  ASSERT_EQ(r.status, 0) << r.output;
  // Exit status 0 alone would not show that the results were compared, so the message is required
  // as well.
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(EdgesAndEnds, DetectionIndexLimitNets,
                         ::testing::ValuesIn(passing_nets()));

// A compile that must be refused, with the text that has to appear. `line` is searched for as a
// substring, so a row may give only part of the message.
struct Refused {
  LimitNet net;
  const char* node;  // the operator the node's name shows (nullptr: the line names the layer)
  const char* line;  // the refusal's words after the node's name
};

std::ostream& operator<<(std::ostream& os, const Refused& r) { return os << r.net; }

class DetectionIndexLimitRefusals : public ::testing::TestWithParam<Refused> {};

// One past what the kernel takes: status 255 at the node, nothing written.
TEST_P(DetectionIndexLimitRefusals, RefusedBeforeCodeGenerationNamingTheNode) {
  if (limits_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or torchvision";
  const Refused& c = GetParam();
  const std::string work = qytest::make_temp_dir();
  const qytest::CommandResult r = compile(c.net, work);
  // These checks are EXPECTs, so one run reports each part of the refusal that differs, not only
  // the first.
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
  // For an index put this looks for "from aten::index_put at ". A null node stands for a refusal
  // made while the net is built, which can name only the layer.
  const std::string node = c.node ? std::string("from ") + c.node + " at " : "(layer 'layer-";
  EXPECT_NE(r.output.find(node), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Compiling succeeded"), std::string::npos) << r.output;
  // Refused before any code is generated.
  EXPECT_EQ(r.output.find("*** Instruction generation"), std::string::npos) << r.output;
  // `work` is a new folder for this test, so a model file found there could come only from this
  // compile.
  EXPECT_FALSE(std::filesystem::exists(work + "/out/compilation.qymodel"));
}

constexpr const char* kAlign = "torchvision::roi_align";
constexpr const char* kPut = "aten::index_put";
constexpr const char* kConv = "aten::_convolution";

// Most rows lie just past one that passes_nets accepts: 65536 columns against 65535, 70001 indices
// against 70000, a last bag of 90114 - 45057 = 45057 against 45056. When a kernel's limit changes,
// both tables and the numbers quoted in the messages have to move together.
INSTANTIATE_TEST_SUITE_P(
    OnePast, DetectionIndexLimitRefusals,
    ::testing::Values(
        Refused{{"roi_align", "[1,2,4,65536]", ""},
                kAlign,
                "the QY7104X ROI align kernel takes a feature map of at most 65535 columns, not "
                "65536"},
        Refused{{"roi_align", "[1,2,4,65536]", "fp16"},
                kAlign,
                "ROI align kernel takes a feature map of at most 65535 columns, not 65536"},
        Refused{{"roi_align_adaptive", "[1,2,65536,8]", ""},
                kAlign,
                "ROI align kernel takes a feature map of at most 65535 rows, not 65536"},
        Refused{{"put_five_in_three", "[3,3],[5,3]", ""},
                kPut,
                "an index put of 5 indices into 3 rows has no plan: the chip's kernel takes at "
                "most one index a row of the first axis"},
        Refused{{"conv3d_c1821", "[1,1821,3,4,4]", ""},
                kConv,
                "a 3-D convolution of 1821 input channels a group, 3 x 3 x 3 taps, on 4 x 4 has "
                "no QY7104X plan: the global kernel keeps one output channel's weights (196672 "
                "bytes a lane, at most 196607)"},
        Refused{{"conv3d_c3638", "[1,3638,3,4,4]", "fp16"},
                kConv,
                "a 3-D convolution of 3638 input channels a group, 3 x 3 x 3 taps, on 4 x 4 has "
                "no QY7104X plan"},
        // Refused while the net is built: the layer's name, not yet its source.
        Refused{{"conv3d_pad16", "[1,2,4,8,8]", ""},
                nullptr,
                "add_conv3d_layer: a 3-D convolution pad of 16 on H or W has no plan on this "
                "chip: its convolution command takes pads up to 15"},
        Refused{{"put_70001_in_70000", "[70000,3],[70001,3]", ""},
                kPut,
                "an index put of 70001 indices into 70000 rows has no plan"},
        Refused{{"bags_90114_sum", "[90114]", "", "bags_90114_sum"},
                "aten::embedding_bag",
                "an embedding bag of 45057 indices has no QY7104X kernel: the chip's kernel "
                "keeps a bag's rows and their transpose in 229376 bytes a lane"},
        // The 16-bit mode keeps the bag's table in FP32.
        Refused{{"bags_90114_sum", "[90114]", "fp16", "bags_90114_sum"},
                "aten::embedding_bag",
                "an embedding bag of 45057 indices has no QY7104X kernel"}));

}  // namespace
