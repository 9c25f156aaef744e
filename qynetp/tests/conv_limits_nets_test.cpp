// Convolutions at the edges of the QY7104X convolution command: dilations
// around the largest one command carries (DeepLab's atrous rates among
// them), in every float type, with pads that fall inside and outside the
// phases of the split, at batch 1 and 2, in the static and the dynamic run;
// 3-D convolutions around the largest height and width stride; transposed
// convolutions and pooling around the largest pad (and the pooling's
// largest stride).
// Each is traced in PyTorch and compiled by the qynetp program with every
// result compared with PyTorch's. What no kernel splits is refused before
// any code is made, naming the node, and no model is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

// A Python script traces small PyTorch networks to TorchScript files, and the C++ code runs the
// qynetp program on them through the shell, judging it by exit status and printed words. The
// script uses torch and out without defining them, so make_fixture_dir has to supply both.
// conv_dir keeps the traced folder for the parameterised tests and the operator check. A ConvNet
// row names one traced file with its shape, float mode and flags, and compile turns the row into a
// command line, so its name must match one saved by the script. The DeepLabV3 test builds its own
// folder from a second script.
const char* kConvScript = R"PY(
torch.manual_seed(236)


def conv(name, *args, **kw):
    m = torch.nn.Conv2d(*args, **kw).eval()
    torch.jit.trace(m, torch.randn(1, m.in_channels, 40, 40)).save(out + "/" + name + ".pt")


# 15 is the widest dilation one command carries; 17 has no factor that
# brings it below 16; 24 and 36 are DeepLab's atrous rates.
for d in (15, 16, 17, 24, 32, 36):
    conv("dil_%d" % d, 8, 8, 3, padding=d, dilation=d)
conv("dil_16_nopad", 8, 8, 3, dilation=16)
conv("dil_16_pad15", 8, 8, 3, padding=15, dilation=16)
conv("dil_rows_only", 8, 8, (3, 1), padding=(16, 0), dilation=(16, 1))
conv("dil_mixed", 8, 4, 2, padding=(3, 7), dilation=(20, 17))
conv("dil_groups", 8, 8, 3, padding=16, groups=2, dilation=16)
conv("dil_three_channels", 3, 64, 3, padding=16, dilation=16)


def conv3d(name, shape, *args, **kw):
    m = torch.nn.Conv3d(*args, **kw).eval()
    torch.jit.trace(m, torch.randn(*shape)).save(out + "/" + name + ".pt")


# Height and width strides of 16 (a video patch embedding's tubelets), the
# widest 3-D stride, frames past the last whole step, groups and pads.
conv3d("c3d_s15", (1, 3, 2, 30, 30), 3, 16, (1, 15, 15), stride=(1, 15, 15))
conv3d("c3d_s16", (1, 3, 2, 32, 32), 3, 16, (1, 16, 16), stride=(1, 16, 16))
conv3d("c3d_tubelet", (1, 3, 4, 32, 32), 3, 16, (2, 16, 16), stride=(2, 16, 16))
conv3d("c3d_tubelet_groups", (1, 4, 5, 32, 48), 4, 8, (2, 16, 16), stride=(2, 16, 16), groups=2)
conv3d("c3d_s16_pad", (1, 3, 2, 40, 40), 3, 16, (1, 3, 3), stride=(1, 16, 16), padding=(0, 1, 1))
conv3d("c3d_overlap", (1, 3, 5, 32, 32), 3, 16, (3, 16, 16), stride=(2, 16, 16))


def deconv(name, *args, **kw):
    m = torch.nn.ConvTranspose2d(*args, **kw).eval()
    torch.jit.trace(m, torch.randn(1, m.in_channels, 10, 10)).save(out + "/" + name + ".pt")


# A transposed convolution runs as a convolution padded by its kernel's
# reach less its own pads: kernel 16 is the widest unpadded one (FCN-8s's
# upsampling: kernel 16, stride 8, pad 4), and output padding adds a row.
deconv("dc_k16", 8, 8, 16)
deconv("dc_k16_s8", 8, 8, 16, stride=8, padding=4)
deconv("dc_k17", 8, 8, 17)
deconv("dc_k17_pad1", 8, 8, 17, padding=1)
deconv("dc_k16_outpad", 8, 8, 16, stride=2, output_padding=1)
deconv("dc_dil16", 8, 8, 3, dilation=16)


class Pool(torch.nn.Module):
    def __init__(self, f):
        super().__init__()
        self.f = f

    def forward(self, x):
        return self.f(x)


def pool(name, f, shape):
    torch.jit.trace(Pool(f).eval(), torch.randn(*shape)).save(out + "/" + name + ".pt")


# The pooling command's widest stride and pad, and one past each.
F = torch.nn.functional
pool("max_s15", lambda x: F.max_pool2d(x, 15), (1, 8, 30, 30))
pool("avg_pad15", lambda x: F.avg_pool2d(x, 31, 1, 15), (1, 8, 40, 40))
pool("max_s16", lambda x: F.max_pool2d(x, 16), (1, 8, 32, 32))
pool("avg_pad16", lambda x: F.avg_pool2d(x, 33, 1, 16), (1, 8, 40, 40))
pool("max_pad16", lambda x: F.max_pool2d(x, 33, 1, 16), (1, 8, 40, 40))
# Strides past the command's (floor mode): the pool at a stride dividing it,
# every few windows kept; ceil mode counts otherwise and stays refused.
pool("avg_s17_rows", lambda x: F.avg_pool2d(x, (17, 3), (17, 1)), (2, 3, 40, 9))
pool("max_s20_pad5", lambda x: F.max_pool2d(x, 20, 20, 5), (1, 4, 45, 45))
pool("avg_s16_pad4", lambda x: F.avg_pool2d(x, 16, 16, 4), (1, 2, 40, 40))
pool("max_s16_ceil", lambda x: F.max_pool2d(x, 16, 16, 0, ceil_mode=True), (1, 8, 40, 40))
# One window over the whole plane or axis (PyTorch's stride is the window's
# size): the stride moves no window.
pool("max_plane16", lambda x: F.max_pool2d(x, 16), (1, 8, 16, 16))
pool("avg_row100", lambda x: F.avg_pool2d(x, (1, 100)), (1, 3, 1, 100))
pool("max_axis37", lambda x: F.max_pool1d(x, 37), (2, 4, 37))
pool("max3d_cube16", lambda x: F.max_pool3d(x, 16), (1, 2, 16, 16, 16))
pool("avg3d_row37", lambda x: F.avg_pool3d(x, (1, 1, 37)), (2, 3, 3, 5, 37))
pool("max3d_plane20", lambda x: F.max_pool3d(x, (2, 20, 20)), (1, 4, 4, 20, 20))
pool("max3d_s16", lambda x: F.max_pool3d(x, (2, 16, 16)), (1, 2, 4, 32, 32))
# Depthwise (DeepLabV3+'s separable atrous convolutions): a float column
# view moves 128 bytes a step at the most, 32 FP32 or 64 16-bit elements.
conv("dil_depthwise", 8, 8, 3, padding=16, groups=8, dilation=16)
conv("dil_depthwise_32", 8, 8, 3, padding=32, groups=8, dilation=32)
conv("dil_depthwise_36", 8, 8, 3, padding=36, groups=8, dilation=36)
# No kernel splits this.
conv("dil_stride2", 8, 8, 3, padding=16, stride=2, dilation=16)
# Past the global float kernel's local-memory plan: DeepLabV3's atrous
# convolution of its ASPP (the input slices of a dilated kernel's reach
# beside an output block's weights), and input channels whose weights of
# one output channel do not fit the coefficient room.
conv("plan_aspp_2048", 2048, 256, 3, padding=12, dilation=12)
conv("plan_aspp_1024", 1024, 256, 3, padding=12, dilation=12)
conv("plan_k7_1024", 1024, 16, 7, padding=3)
conv("plan_k5_2048", 2048, 16, 5)
conv("plan_k3_8192", 8192, 8, 3)
conv("plan_k7_2048", 2048, 8, 7, padding=3)
conv("plan_k7_groups", 2048, 16, 7, padding=3, groups=2)
# The ReLU merged into the layer rectifies the sum of every block.
torch.jit.trace(torch.nn.Sequential(torch.nn.Conv2d(1024, 16, 7, padding=3), torch.nn.ReLU()).eval(),
                torch.randn(1, 1024, 14, 14)).save(out + "/plan_k7_relu.pt")
)PY";

// The folder is made on the first call and held in a function-local static, so the networks are
// traced once per process however many rows ask for them. Without torch the lambda yields an empty
// string, which is kept as well. Callers test for it and skip first, because an empty folder would
// turn a model path into "/dil_16.pt".
const std::string& conv_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kConvScript);
  }();
  return dir;
}

// An aggregate filled by position: rows give model, shapes, mode and flags in this order and may
// leave off the tail, as {"dil_mixed"} does. Reordering the fields would silently change the
// meaning of the rows, since all four are strings.
struct ConvNet {
  // The model is the file name without ".pt". The default shape suits the 2-D convolutions with 8
  // input channels; a network with other channels or another rank must give its own. Batch and
  // plane size may differ from the traced ones, as in the rows of batch 2 and 3.
  std::string model, shapes = "[1,8,40,40]";
  std::string mode = "";   // "" FP32, or a QYCOMPILER_LAYER_DTYPE_MODE value
  std::string flags = "";  // "--dyn=true": the dynamic run
};

// GoogleTest finds this operator when it prints a test's parameter, so a failing row shows its
// model, shape and mode instead of raw bytes. An empty mode is printed as fp32 to keep the column
// readable.
std::ostream& operator<<(std::ostream& os, const ConvNet& n) {
  return os << n.model << " " << n.shapes << " " << (n.mode.empty() ? "fp32" : n.mode) << " "
            << n.flags;
}

// Runs one row with the comparison switched on, for passing and refused networks alike, so the two
// groups differ in nothing but the row. The caller must have checked that conv_dir is not empty.
qytest::CommandResult compile(const ConvNet& n, const std::string& work) {
  // The assignment stands directly before the program's name and after the "&&", so the shell sets
  // the variable for that one command. For mode fp16 the text is "QYCOMPILER_LAYER_DTYPE_MODE=fp16
  // " and the trailing space is needed to part it from the program; for FP32 nothing is added.
  const std::string mode = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode + " ";
  // The change of directory puts files written by relative name into the test's own folder. The
  // shapes are quoted because the shell would otherwise read the square brackets as a file name
  // pattern.
  return qytest::run_command("cd '" + work + "' && " + mode + QYNETP_TOOL +
                             " --model=" + conv_dir() + "/" + n.model +
                             ".pt --target=QY7104X --cmp=true --outdir=" + work +
                             "/out --shapes='" + n.shapes + "' " + n.flags);
}

// Builds the rows from names and shapes alone and touches no fixture, because GoogleTest needs the
// list to register the tests, before a test body can find out whether torch is there. The first
// loop gives 3 modes x 6 dilations less one, 17 rows: mode[0] is the terminator for FP32, so
// dilation 36 is left out in that mode alone.
std::vector<ConvNet> passing_nets() {
  std::vector<ConvNet> nets;
  // 36 FP32 elements pass the column view's 128 bytes (refused below).
  for (const char* mode : {"", "fp16", "bf16"})
    for (int d : {15, 16, 17, 24, 32, 36})
      if (d != 36 || mode[0] != '\0')
        nets.push_back({"dil_" + std::to_string(d), "[1,8,40,40]", mode});
  for (const char* m : {"dil_16_nopad", "dil_16_pad15", "dil_rows_only", "dil_mixed", "dil_groups"})
    nets.push_back({m});
  nets.push_back({"dil_three_channels", "[1,3,40,40]", "fp16"});
  for (const char* mode : {"", "fp16", "bf16"})
    nets.push_back({"dil_depthwise", "[2,8,40,40]", mode});
  // Worked against the column view's limit: dilation 32 in FP32 is 32 x 4 = 128 bytes, exactly at
  // it; 36 in fp16 is 36 x 2 = 72 bytes and fits, while 36 in FP32 would be 144 and stands among
  // the refusals.
  nets.push_back({"dil_depthwise_32", "[1,8,40,40]"});
  nets.push_back({"dil_depthwise_36", "[1,8,40,40]", "fp16"});
  // A kernel of 3 rows at dilation 16 spans 2 x 16 + 1 = 33 rows, so this plane is exactly as high
  // as the kernel's span, and the pads of 16 supply the remaining positions.
  nets.push_back({"dil_rows_only", "[3,8,33,40]"});
  nets.push_back({"dil_24", "[2,8,40,40]"});
  for (const char* m : {"dil_16_nopad", "dil_16_pad15"})
    nets.push_back({m, "[2,8,40,40]", "", "--dyn=true"});
  for (const char* mode : {"", "fp16"}) {
    nets.push_back({"c3d_s15", "[1,3,2,30,30]", mode});
    nets.push_back({"c3d_s16", "[1,3,2,32,32]", mode});
    nets.push_back({"c3d_tubelet", "[2,3,4,32,32]", mode});
  }
  // Five frames with a depth kernel and stride of 2 give (5 - 2) / 2 + 1 = 2 steps, rounded down,
  // so the fifth frame is read by no window.
  nets.push_back({"c3d_tubelet_groups", "[1,4,5,32,48]"});
  nets.push_back({"c3d_s16_pad", "[1,3,2,40,40]", "bf16"});
  // The pads of the equivalent convolution are dilation x (kernel - 1) - pad. That is 15 for
  // dc_k16, 15 - 4 = 11 for dc_k16_s8 and 16 - 1 = 15 for dc_k17_pad1, all within the command's
  // limit of 15.
  for (const char* mode : {"", "fp16"})
    for (const char* m : {"dc_k16", "dc_k16_s8", "dc_k17_pad1"})
      nets.push_back({m, "[1,8,10,10]", mode});
  for (const char* mode : {"", "fp16", "bf16"})
    nets.push_back({"plan_aspp_2048", "[1,2048,28,28]", mode});
  nets.push_back({"plan_aspp_1024", "[2,1024,28,28]"});
  nets.push_back({"plan_k7_1024", "[1,1024,14,14]"});
  nets.push_back({"plan_k7_1024", "[2,1024,14,14]", "fp16"});
  nets.push_back({"plan_k5_2048", "[2,2048,14,14]"});
  nets.push_back({"plan_k3_8192", "[1,8192,7,7]"});
  // One output channel has 2048 x 7 x 7 = 100352 weights, 401408 bytes in FP32, and the network is
  // still expected to pass. The same model in fp16 needs half of that, 200704 bytes, and is
  // expected to be refused, so the mode of this row matters and the two must not be merged into a
  // loop over modes.
  nets.push_back({"plan_k7_2048", "[1,2048,7,7]"});
  nets.push_back({"plan_k7_groups", "[2,2048,7,7]"});
  nets.push_back({"plan_k7_relu", "[1,1024,14,14]"});
  for (const char* mode : {"", "fp16"}) {
    nets.push_back({"max_s15", "[1,8,30,30]", mode});
    nets.push_back({"avg_pad15", "[1,8,40,40]", mode});
  }
  nets.push_back({"max_s16", "[1,8,32,32]"});
  // 17 is prime, so the one smaller stride that divides it is 1. On 40 rows that gives 40 - 17 + 1
  // = 24 window positions, of which rows 0 and 17 are the two that the stride of 17 asks for.
  nets.push_back({"avg_s17_rows", "[2,3,40,9]"});
  nets.push_back({"max_s20_pad5", "[1,4,45,45]"});
  nets.push_back({"max_s20_pad5", "[2,4,45,45]", "bf16"});
  nets.push_back({"avg_s16_pad4", "[1,2,40,40]"});
  nets.push_back({"max_plane16", "[1,8,16,16]"});
  nets.push_back({"max_plane16", "[2,8,16,16]", "bf16"});
  nets.push_back({"avg_row100", "[1,3,1,100]"});
  nets.push_back({"max_axis37", "[2,4,37]", "fp16"});
  // The window fills all three axes, so there is one position and the stride of 16 is never taken.
  // In max3d_plane20 below, the depth axis does move, by 2, while height and width have one
  // position. max3d_s16 has two positions along height and width, which makes its stride real, and
  // it is refused.
  nets.push_back({"max3d_cube16", "[1,2,16,16,16]"});
  nets.push_back({"avg3d_row37", "[2,3,3,5,37]", "fp16"});
  nets.push_back({"max3d_plane20", "[1,4,4,20,20]", "bf16"});
  return nets;
}

class ConvLimitNets : public ::testing::TestWithParam<ConvNet> {};

// An exit status of 0 does not by itself show that results were compared, so the printed
// "comparison passed" is required too. The status is asserted first, and a failing program
// therefore reports its own output once.
TEST_P(ConvLimitNets, CompiledAndComparedWithPyTorch) {
  if (conv_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  const qytest::CommandResult r = compile(GetParam(), work);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(AroundTheCommand, ConvLimitNets, ::testing::ValuesIn(passing_nets()));

// Pairs a network with words its refusal must contain. Some rows give a long stretch of the
// message and others just the part that tells the case apart, such as the pads.
struct Refused {
  ConvNet net;
  const char* line;  // the refusal's words after the node's name
};

// Prints the network alone, since the expected message would make the parameter's text very long.
std::ostream& operator<<(std::ostream& os, const Refused& r) { return os << r.net; }

class ConvLimitRefusals : public ::testing::TestWithParam<Refused> {};

TEST_P(ConvLimitRefusals, RefusedBeforeCodeGenerationNamingTheNode) {
  if (conv_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const Refused& c = GetParam();
  const std::string work = qytest::make_temp_dir();
  qytest::expect_refused_naming_the_node(compile(c.net, work), work, "aten::", c.line);
}

// The pads quoted for transposed convolutions follow from dilation x (kernel - 1) - pad: 17 - 1 =
// 16 for dc_k17 and 16 x 2 = 32 for dc_dil16. In dc_k16_outpad the output padding adds 1 at the
// bottom and right, turning 15 into 16. For max_s16_ceil on 40 rows, (40 - 16) / 16 = 1.5 rounds
// up to give 3 windows where floor mode gives 2.
INSTANTIATE_TEST_SUITE_P(
    NoSplit, ConvLimitRefusals,
    ::testing::Values(
        Refused{{"dil_stride2"},
                "a convolution of kernel 3x3, stride 2x2, dilation 16x16 and groups 1 has no "
                "QY7104X form; a command takes dilations up to 15"},
        Refused{{"dil_36"}, "dilation 36x36 and groups 1 has no QY7104X form"},
        Refused{{"dil_depthwise_36"},
                "a convolution of kernel 3x3, stride 1x1, dilation 36x36 and groups 8 has no "
                "QY7104X form"},
        Refused{{"dil_stride2", "[1,8,40,40]", "fp16"}, "stride 2x2, dilation 16x16 and groups 1"},
        Refused{{"dc_k17", "[1,8,10,10]"},
                "a transposed convolution of kernel 17x17, dilation 1x1, pads 0,0,0,0 and output "
                "padding 0x0 has no QY7104X form; it runs as a convolution of pads 16,16,16,16, "
                "and the command carries pads up to 15"},
        Refused{{"dc_k16_outpad", "[1,8,10,10]", "fp16"}, "convolution of pads 15,16,15,16"},
        Refused{{"dc_dil16", "[1,8,10,10]"}, "convolution of pads 32,32,32,32"},
        Refused{{"max_s16_ceil", "[1,8,40,40]"},
                "a float pooling window 16x16 at stride 16x16 has no QY7104X kernel"},
        Refused{{"avg_pad16", "[1,8,40,40]", "fp16"},
                "a float pooling window 33x33 with pads 16,16,16,16 (top, bottom, left, right) "
                "has no QY7104X kernel; the chip's float pooling takes pads up to 15"},
        Refused{{"max_pad16", "[1,8,40,40]"}, "with pads 16,16,16,16"},
        Refused{{"max3d_s16", "[1,2,4,32,32]"},
                "a 3-D pooling window 2x16x16 at stride 2x16x16 with pads 0,0,0,0,0,0 (front, "
                "back, top, bottom, left, right) has no QY7104X kernel; the chip's pooling takes "
                "strides and pads up to 15"},
        Refused{{"plan_k7_2048", "[1,2048,7,7]", "fp16"},
                "a float convolution of 2048 input channels a group, kernel 7x7 and dilation 1x1 "
                "on 7x7 has no QY7104X plan: the global kernel keeps an output channel's weights "
                "(200704 bytes, past the coefficient room)"},
        Refused{{"c3d_overlap", "[1,3,5,32,32]"},
                "a 3-D convolution of stride 2x16x16 and depth kernel 3 has no form: 3-D "
                "convolutions take height and width strides up to 15"}));

// The operator check names the 3-D form it can tell from the weights and
// the constant strides with the compile's own line, and passes the forms
// that fold.
TEST(ConvLimitOperatorCheck, NamesTheRefusedThreeDimensionalStride) {
  if (conv_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  // No shapes are passed in this mode, so what the check reports here has to come from the model
  // file itself.
  const auto check = [&](const std::string& model) {
    return qytest::run_command("cd '" + work + "' && " + QYNETP_TOOL + " --model=" + conv_dir() +
                               "/" + model + ".pt --target=QY7104X --mode=3 --outdir=" + work +
                               "/out");
  };
  const qytest::CommandResult refused = check("c3d_overlap");
  EXPECT_NE(refused.output.find("aten::_convolution"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("a 3-D convolution of stride 2x16x16 and depth kernel 3 has no "
                                "form: 3-D convolutions take height and width strides up to 15"),
            std::string::npos)
      << refused.output;
  // These sit on the accepted side of the rule: c3d_tubelet has stride 16 but its depth kernel
  // equals its depth stride of 2, unlike 3 against 2 in c3d_overlap; c3d_s15 stays at the limit of
  // 15; dil_16 is two-dimensional.
  for (const char* model : {"c3d_tubelet", "c3d_s15", "dil_16"}) {
    const qytest::CommandResult r = check(model);
    EXPECT_NE(r.output.find("All ops supported."), std::string::npos) << model << r.output;
  }
}

// DeepLabV3 (ResNet-50, untrained) whose ASPP convolutions of 2048 channels
// at rates 12, 24 and 36 on 28 x 28 stopped the global float kernel's plan:
// a photograph normalised as for ImageNet, and standard normal values.
const char* kDeepLabScript = R"PY(
import os

import numpy as np
import torchvision
from skimage import data, transform

torch.manual_seed(236)
m = torchvision.models.segmentation.deeplabv3_resnet50(weights=None, weights_backbone=None).eval()


class Out(torch.nn.Module):
    def __init__(self, m):
        super().__init__()
        self.m = m

    def forward(self, x):
        return self.m(x)["out"]


torch.jit.trace(Out(m).eval(), torch.randn(1, 3, 224, 224), strict=False).save(out + "/deeplab.pt")
img = transform.resize(data.astronaut(), (224, 224), anti_aliasing=True).astype(np.float32)
mean, std = np.array([0.485, 0.456, 0.406], np.float32), np.array([0.229, 0.224, 0.225], np.float32)
os.makedirs(out + "/photo")
np.save(out + "/photo/input0.npy", ((img - mean) / std).transpose(2, 0, 1)[None].astype(np.float32))
os.makedirs(out + "/normal")
np.save(out + "/normal/input0.npy",
        np.random.default_rng(236).standard_normal((1, 3, 224, 224)).astype(np.float32))
)PY";

// Needs skimage as well as torch, because the script takes its photograph from there, so both are
// checked before the fixture is made. One traced network serves both inputs.
TEST(ConvLimitRealNets, DeepLabV3PassesTheCheck) {
  if (!qytest::python_has_module("torch") || !qytest::python_has_module("skimage"))
    GTEST_SKIP() << "Debian's python3 lacks torch or skimage (install-deps.sh)";
  const std::string dir = qytest::make_fixture_dir(kDeepLabScript);
  ASSERT_FALSE(dir.empty());
  for (const char* input : {"photo", "normal"}) {
    const std::string work = qytest::make_temp_dir();
    ASSERT_FALSE(work.empty());
    // The input folder replaces generated data with the input0.npy saved by the script, whose
    // shape of 1 x 3 x 224 x 224 must agree with the shapes given here. No mode is set, so this is
    // the FP32 run.
    const qytest::CommandResult r =
        qytest::run_command("cd '" + work + "' && " + QYNETP_TOOL + " --model=" + dir +
                            "/deeplab.pt --target=QY7104X --cmp=true --outdir=" + work +
                            "/out --shapes='[1,3,224,224]' --input_folder=" + dir + "/" + input);
    ASSERT_EQ(r.status, 0) << input << r.output;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << input << r.output;
    // Clears the compiled output of one input before the next is compiled, so the two large
    // results do not pile up on disk.
    std::filesystem::remove_all(work);
  }
}

}  // namespace
