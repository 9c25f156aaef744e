// Deformable convolution on the host library: its DEFORM_GATHER followed
// by a convolution with stride = kernel must equal torchvision's
// deform_conv2d, modulated or not, with and without bias, with one and with
// several offset groups; and the shape checks of the gather.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "general_layer_fixture.h"
#include "optimizer/deploy/graph_deploy.h"
#include "python_batch.h"
#include "qycpu_binding.h"
#include "qycpu_params.h"
#include "test_util.h"

namespace {

using namespace qycompiler;
using qytest::GeneralGraph;
using qytest::make_temp_dir;
using qytest::python_has_module;
using qytest::read_binary;
using qytest::run_python;
using qytest::shape_of;
using qytest::stub_lib_dir;

// Checks that a deformable convolution can be split into a gather on the host library and a plain
// convolution, first by numbers and then by graph structure. HostLib loads the library and holds
// its entry points; reshape has to run before process, because it gives the shape that sizes the
// output buffer. The numeric test leaves the verdict to torchvision, and the refusal test changes
// one valid record a step at a time. The deploy tests build layers with deform_layer, rewrite them
// and compare the gather's parameter block with bytes packed by Python. The last test covers the
// depth-limited walk over consumer layers.
struct HostLib {
  // If the library cannot be loaded, the handle stays null, and the tests assert on it before any
  // call.
  HostLib() {
    lib = dlopen((stub_lib_dir() + "/libqycpu.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    init = reinterpret_cast<qycpu_init_t>(dlsym(lib, "qycpu_init"));
    uninit = reinterpret_cast<qycpu_uninit_t>(dlsym(lib, "qycpu_uninit"));
    reshape = reinterpret_cast<qycpu_reshape_t>(dlsym(lib, "qycpu_reshape"));
    process = reinterpret_cast<qycpu_process_t>(dlsym(lib, "qycpu_process"));
    handle = init();
  }
  // The handle goes first, because the code of uninit lives in the library that dlclose may unmap.
  ~HostLib() {
    if (handle != nullptr) uninit(handle);
    if (lib != nullptr) dlclose(lib);
  }
  void* lib = nullptr;
  void* handle = nullptr;
  qycpu_init_t init = nullptr;
  qycpu_uninit_t uninit = nullptr;
  qycpu_reshape_t reshape = nullptr;
  qycpu_process_t process = nullptr;
};

// The product is taken in 64 bits, and an empty shape counts as one element.
int64_t count(const std::vector<int>& s) {
  int64_t n = 1;
  for (int d : s) n *= d;
  return n;
}

// Writes the raw 4-byte floats with no header, which is the layout np.fromfile reads back as
// float32.
void write_floats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

// The field groups belongs to the convolution and dg to the offsets. Both must divide c, and
// groups must also divide oc, or the weights below would not fit.
struct Case {
  const char* name;
  int n, c, h, w, oc, groups, dg, kh, kw, pad_h, pad_w, stride_h, stride_w, dh, dw;
  bool modulated, bias;
};

TEST(DeformGather, GatherThenConvolutionEqualsTorchvisionDeformConv) {
  if (!python_has_module("torchvision"))
    GTEST_SKIP() << "torchvision not available for " QY_TEST_PYTHON;
  const Case cases[] = {
      {"plain 3x3", 1, 4, 7, 6, 5, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, false, false},
      {"modulated with bias", 2, 4, 6, 7, 6, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, true, true},
      {"two offset groups, stride 2", 1, 6, 9, 8, 4, 2, 2, 3, 2, 1, 0, 2, 2, 1, 1, true, false},
      {"three offset groups, dilation", 1, 6, 9, 9, 3, 3, 3, 2, 3, 2, 1, 1, 2, 2, 1, false, true},
  };
  HostLib host;
  ASSERT_NE(host.handle, nullptr) << dlerror();
  // The fixed seed makes every run draw the same inputs, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  qytest::PythonBatch batch;  // torchvision's answers, in one Python process
  std::vector<std::string> dirs;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cpu_deform_gather_param p{};
    p.modulated = k.modulated ? 1 : 0;
    p.deform_groups = k.dg;
    p.kh = k.kh;
    p.kw = k.kw;
    p.pad_t = p.pad_b = k.pad_h;
    p.pad_l = p.pad_r = k.pad_w;
    p.stride_h = k.stride_h;
    p.stride_w = k.stride_w;
    p.dh = k.dh;
    p.dw = k.dw;
    // An arbitrary value: the result is still held to torchvision's answer, so this field must not
    // influence the sampling.
    p.trailing = 12345;
    // Usual convolution extent, with a dilated kernel spanning dh * (kh - 1) + 1 rows. For "two
    // offset groups, stride 2" the height is (9 + 2 - 3) / 2 + 1 = 5 and the width is (8 + 0 - 2)
    // / 2 + 1 = 4.
    const int ho = (k.h + 2 * k.pad_h - (k.dh * (k.kh - 1) + 1)) / k.stride_h + 1;
    const int wo = (k.w + 2 * k.pad_w - (k.dw * (k.kw - 1) + 1)) / k.stride_w + 1;
    // One tap is one kernel position of one offset group. Each needs two offset channels and one
    // mask channel, so 2 * 3 * 2 = 12 taps take 24 offset channels and 12 mask channels.
    const int taps = k.dg * k.kh * k.kw;
    std::vector<std::vector<int>> in_shapes = {
        {k.n, k.c, k.h, k.w}, {k.n, 2 * taps, ho, wo}, {k.n, taps, ho, wo}};
    // The mask is the last input, so dropping it leaves the positions of the other two unchanged.
    if (!k.modulated) in_shapes.pop_back();
    std::vector<std::vector<float>> data;
    for (size_t i = 0; i < in_shapes.size(); ++i) {
      std::vector<float> v(static_cast<size_t>(count(in_shapes[i])));
      // Offsets of up to two pixels reach outside the input and fractions.
      for (float& x : v) x = i == 1 ? 2.0f * unit(rng) : unit(rng);
      data.push_back(v);
    }
    std::vector<std::vector<int>> out_shapes(1);
    ASSERT_EQ(host.reshape(host.handle, CPU_DEFORM_GATHER, &p, sizeof(p), in_shapes, out_shapes),
              0);
    // Every output position becomes a block of kh by kw samples: 5 by 4 positions with a 3 by 2
    // kernel give a gathered map of 15 by 8.
    ASSERT_EQ(out_shapes[0], (std::vector<int>{k.n, k.c, ho * k.kh, wo * k.kw}));
    // The filler lies far outside the input range of -1 to 1, so an element that process leaves
    // unwritten shows up as a large difference.
    std::vector<float> gathered(static_cast<size_t>(count(out_shapes[0])), -99.0f);
    std::vector<float*> ins;
    // These are pointers into the vectors in data, which must not be resized until process has
    // returned.
    for (auto& v : data) ins.push_back(v.data());
    std::vector<float*> outs = {gathered.data()};
    host.process(host.handle, CPU_DEFORM_GATHER, &p, sizeof(p), ins, in_shapes, outs, out_shapes);

    const std::string dir = make_temp_dir();
    const char* names[] = {"x", "offset", "mask"};
    // Without modulation data has two entries, so no mask file is written and the script passes
    // None.
    for (size_t i = 0; i < data.size(); ++i) write_floats(dir + "/" + names[i] + ".bin", data[i]);
    write_floats(dir + "/gathered.bin", gathered);
    std::ostringstream py;
    auto shape = [](const std::vector<int>& s) {
      std::ostringstream os;
      os << "(";
      for (int d : s) os << d << ",";
      os << ")";
      return os.str();
    };
    // Weights and bias are drawn inside the script and used by both paths, so the C++ side never
    // needs them. The reference applies padding, stride and dilation; the convolution on the
    // gathered map uses only stride = kernel, since the gather has already applied the rest.
    py << "import numpy as np, torch, torchvision.ops as ops\n"
       << "torch.manual_seed(3)\n"
       << "ld = lambda n, s: torch.from_numpy(np.fromfile(n + '.bin', dtype=np.float32)"
          ".reshape(s))\n"
       << "x = ld('x', " << shape(in_shapes[0]) << ")\n"
       << "off = ld('offset', " << shape(in_shapes[1]) << ")\n"
       << "mask = " << (k.modulated ? "ld('mask', " + shape(in_shapes[2]) + ")" : "None") << "\n"
       << "g = ld('gathered', " << shape(out_shapes[0]) << ")\n"
       << "wt = torch.rand(" << k.oc << ", " << k.c / k.groups << ", " << k.kh << ", " << k.kw
       << ") - 0.5\n"
       << "b = " << (k.bias ? "torch.rand(" + std::to_string(k.oc) + ")" : "None") << "\n"
       << "ref = ops.deform_conv2d(x, off, wt, b, stride=(" << k.stride_h << "," << k.stride_w
       << "), padding=(" << k.pad_h << "," << k.pad_w << "), dilation=(" << k.dh << "," << k.dw
       << "), mask=mask)\n"
       << "got = torch.nn.functional.conv2d(g, wt, b, stride=(" << k.kh << "," << k.kw
       << "), groups=" << k.groups << ")\n"
       << "np.array([float((got - ref).abs().max()), float(ref.abs().max()), got.shape == "
          "ref.shape], dtype=np.float32).tofile('diff.bin')\n";
    // The script only runs at batch.run() below. Cases, dirs and status share one index, so each
    // case must add exactly one script and one folder.
    batch.add(dir, py.str());
    dirs.push_back(dir);
  }
  const std::vector<int> status = batch.run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Checked before diff.bin is read, since a script that failed may not have written it.
    ASSERT_EQ(status[i], 0);
    // The three values are the largest absolute difference, the largest absolute reference value
    // and a flag for equal shapes. The flag is needed because shapes that differ but broadcast
    // would still give a difference.
    const std::vector<float> d = read_binary<float>(dirs[i] + "/diff.bin");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[2], 1.0f) << "shapes differ";
    EXPECT_GT(d[1], 0.1f) << "a vanishing result would prove nothing";
    EXPECT_LT(d[0], 1e-4f);
  }
}

TEST(DeformGather, ShapesThatDoNotFitTheRecordAreRefused) {
  HostLib host;
  ASSERT_NE(host.handle, nullptr) << dlerror();
  cpu_deform_gather_param base{};
  base.modulated = 1;
  base.deform_groups = 2;
  base.kh = base.kw = 3;
  base.pad_t = base.pad_b = base.pad_l = base.pad_r = 1;
  base.stride_h = base.stride_w = base.dh = base.dw = 1;
  // Input [1, 4, 5, 5] gives Ho = Wo = 5 and 18 taps.
  const std::vector<std::vector<int>> good = {{1, 4, 5, 5}, {1, 36, 5, 5}, {1, 18, 5, 5}};
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(cpu_deform_gather_param&, std::vector<std::vector<int>>&);
    // Added to the true record size, so -4 passes a record that claims to be four bytes short.
    int size_delta;
    int want;
  };
  // The first row shows that the base record is accepted, so each refusal below comes from its own
  // edit. In the last row a dilation of 4 makes the kernel span 4 * 2 + 1 = 9 rows, more than the
  // padded height of 5 + 2 = 7.
  const Row rows[] = {
      {"accepted", [](cpu_deform_gather_param&, std::vector<std::vector<int>>&) {}, 0, 0},
      {"record size", [](cpu_deform_gather_param&, std::vector<std::vector<int>>&) {}, -4, -1},
      {"mask missing",
       [](cpu_deform_gather_param&, std::vector<std::vector<int>>& s) { s.pop_back(); }, 0, -1},
      {"mask given but not modulated",
       [](cpu_deform_gather_param& p, std::vector<std::vector<int>>&) { p.modulated = 0; }, 0, -1},
      {"offset channels",
       [](cpu_deform_gather_param&, std::vector<std::vector<int>>& s) { s[1][1] = 18; }, 0, -1},
      {"offset extent",
       [](cpu_deform_gather_param&, std::vector<std::vector<int>>& s) { s[1][3] = 4; }, 0, -1},
      {"channels not split by the groups",
       [](cpu_deform_gather_param& p, std::vector<std::vector<int>>&) { p.deform_groups = 3; }, 0,
       -1},
      {"stride 0",
       [](cpu_deform_gather_param& p, std::vector<std::vector<int>>&) { p.stride_w = 0; }, 0, -1},
      {"dilation 0", [](cpu_deform_gather_param& p, std::vector<std::vector<int>>&) { p.dh = 0; },
       0, -1},
      {"kernel larger than the padded input",
       [](cpu_deform_gather_param& p, std::vector<std::vector<int>>&) { p.dh = 4; }, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row edits fresh copies, so no change carries over to the next one.
    cpu_deform_gather_param p = base;
    std::vector<std::vector<int>> ins = good;
    r.edit(p, ins);
    std::vector<std::vector<int>> outs(1);
    EXPECT_EQ(host.reshape(host.handle, CPU_DEFORM_GATHER, &p,
                           static_cast<int>(sizeof(p)) + r.size_delta, ins, outs),
              r.want);
    // The 5 by 5 output positions with a 3 by 3 kernel give 15 by 15.
    if (r.want == 0) { EXPECT_EQ(outs[0], (std::vector<int>{1, 4, 15, 15})); }
  }
}

// ---------------------------------------------------------------------------
// The rewrite on a graph: a gather CPU layer with its blob and a plain
// convolution with stride = kernel; numbered gather outputs.

struct DeployCase {
  const char* name;
  bool modulated;
  int inputs;  // the bias is present with 5 (modulated) or 4 (not) inputs
  bool bias;
  // One pad, stride and dilation value serves both axes; only the kernel can differ between height
  // and width.
  int dg, kh, kw, pad, stride, dil, trailing;
};

// Adds one deformable convolution and a consumer to the graph. The tag prefixes every tensor name,
// so several cases can share a graph. The input order is data, offset, optional mask, weight,
// optional bias.
GraphNode* deform_layer(GeneralGraph& gg, const DeployCase& k, const std::string& tag) {
  // Input [1, 4, 8, 8]; the output extent follows the padding, stride and dilation.
  const int ho = (8 + 2 * k.pad - (k.dil * (k.kh - 1) + 1)) / k.stride + 1;
  const int wo = (8 + 2 * k.pad - (k.dil * (k.kw - 1) + 1)) / k.stride + 1;
  const int taps = k.dg * k.kh * k.kw;
  std::vector<GraphEdge*> ins = {gg.neuron(tag + "x", {1, 4, 8, 8}),
                                 gg.neuron(tag + "off", {1, 2 * taps, ho, wo})};
  if (k.modulated) ins.push_back(gg.neuron(tag + "mask", {1, taps, ho, wo}));
  // The 2 is the 4 input channels divided by the 2 convolution groups set below.
  ins.push_back(gg.tensor(tag + "w", QYNET_COEFF, DTYPE_FP32, {6, 2, k.kh, k.kw}));
  // The total number of inputs decides on the bias. With a mask four inputs are already present,
  // so 5 adds a bias and 4 does not; without a mask there are three, so 4 adds one.
  if (k.inputs > static_cast<int>(ins.size()))
    ins.push_back(gg.tensor(tag + "b", QYNET_COEFF, DTYPE_FP32, {6}));
  layer_param lp(QYNET_DEFORM_CONV);
  deform_conv_layer_param& r = lp.layer_param_u.deform_conv_param;
  r.modulated = k.modulated ? 1 : 0;
  r.groups = 2;
  r.deform_groups = k.dg;
  r.kh = k.kh;
  r.kw = k.kw;
  r.pad_t = r.pad_b = r.pad_l = r.pad_r = k.pad;
  r.stride_h = r.stride_w = k.stride;
  r.dh = r.dw = k.dil;
  r.trailing = k.trailing;
  GraphEdge* y = gg.neuron(tag + "y", {1, 6, ho, wo});
  GraphNode* l = gg.g->add_layer(lp, ins, std::vector<GraphEdge*>{y});
  // Gives y a reader, so the test can check that the rewrite keeps the output tensor connected to
  // what follows.
  gg.layer(layer_param(QYNET_RELU), {y}, tag + "z");
  return l;
}

TEST(DeformConvDeploy, GatherAndConvolutionReplaceTheLayer) {
  const DeployCase cases[] = {
      {"modulated with bias", true, 5, true, 1, 3, 3, 1, 1, 1, 7},
      {"modulated, 4 inputs: no bias", true, 4, false, 2, 3, 2, 0, 2, 1, -1},
      {"not modulated, 4 inputs: bias", false, 4, true, 1, 2, 3, 2, 1, 2, 0},
  };
  // The 52-byte blobs, packed by Python.
  const std::string dir = make_temp_dir();
  std::ostringstream py;
  py << "import struct\nb = b''\n";
  for (const DeployCase& k : cases) {
    // The format is little-endian with no implied alignment: one flag byte, three zero bytes and
    // twelve 4-byte integers, 1 + 3 + 48 = 52 bytes. The four pads, two strides and two dilations
    // are written out one by one.
    py << "b += struct.pack('<B3x12i', " << k.modulated << ", " << k.dg << ", " << k.kh << ", "
       << k.kw << ", " << k.pad << ", " << k.pad << ", " << k.pad << ", " << k.pad << ", "
       << k.stride << ", " << k.stride << ", " << k.dil << ", " << k.dil << ", " << k.trailing
       << ")\n";
  }
  py << "open('blobs.bin', 'wb').write(b)\n";
  ASSERT_EQ(run_python(dir, py.str()), 0);
  const std::vector<uint8_t> blobs = read_binary<uint8_t>(dir + "/blobs.bin");
  ASSERT_EQ(blobs.size(), 52u * 3);
  // The gather names checked below count from 0, so no other deformable convolution may be
  // deployed earlier in the process that runs this block.
  QY_IN_CHILD(true, {
    qycpu_setup();
    GeneralGraph gg("QY7104X");
    int i = 0;
    for (const DeployCase& k : cases) {
      SCOPED_TRACE(k.name);
      // The index serves as name prefix, as position of the expected blob and as expected gather
      // number, so it must advance once per deployed layer.
      const std::string tag = std::to_string(i);
      GraphNode* l = deform_layer(gg, k, tag);
      // The layer is replaced here, so l is not used again; the new layers are found through the
      // tensor names.
      EXPECT_TRUE(deform_conv_layer_deploy(l, gg.g));
      EXPECT_EQ(gg.g->get_tensor_by_name(tag + "x")->get_dst_layers().size(), 1u);
      GraphNode* gather = gg.g->get_tensor_by_name(tag + "x")->get_dst_layers()[0];
      ASSERT_TRUE(gather->is(QYNET_CPU));
      const cpu_layer_param& cp = gather->param.layer_param_u.cpu_param;
      EXPECT_EQ(cp.op_type, CPU_DEFORM_GATHER);
      // Must hold before the next check, which reads 52 bytes from the block.
      ASSERT_EQ(cp.param_size, 52);
      // All bytes are compared, including the three after the flag, so the record has to be zeroed
      // before its fields are set.
      EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(cp.param),
                                     static_cast<const uint8_t*>(cp.param) + 52),
                std::vector<uint8_t>(blobs.begin() + 52 * i, blobs.begin() + 52 * (i + 1)));
      std::vector<std::string> want_in = {tag + "x", tag + "off"};
      if (k.modulated) want_in.push_back(tag + "mask");
      std::vector<std::string> got_in;
      for (const GraphEdge* t : gather->ins) got_in.push_back(t->get_name());
      EXPECT_EQ(got_in, want_in);
      const GraphEdge* g_out = gather->outs.at(0);
      // The counter runs on across layers (and compilations) of the process.
      EXPECT_EQ(g_out->get_name(), "DEFORM_CONV@deform_gather_" + std::to_string(i));
      // The lookup starts from the old output name: the convolution must write the existing tensor
      // y, not a new one.
      const GraphNode* conv = gg.g->get_tensor_by_name(tag + "y")->in;
      ASSERT_NE(conv, nullptr);
      ASSERT_TRUE(conv->is(QYNET_CONV));
      EXPECT_EQ(conv->ins.at(0), g_out);
      EXPECT_EQ(conv->ins.at(1)->get_name(), tag + "w");
      EXPECT_EQ(conv->ins.size(), k.bias ? 3u : 2u);
      if (k.bias) { EXPECT_EQ(conv->ins.at(2)->get_name(), tag + "b"); }
      const conv_layer_param& c = conv->param.layer_param_u.conv_param;
      // These are the convolution's own groups, which stay 2 even where the case has a single
      // offset group.
      EXPECT_EQ(c.groups, 2);
      // With stride = kernel each gathered block is read exactly once. Dilation is 1 because the
      // samples already lie next to each other.
      EXPECT_EQ(std::vector<int>({c.kh, c.kw, c.stride_h, c.stride_w, c.dh, c.dw}),
                std::vector<int>({k.kh, k.kw, k.kh, k.kw, 1, 1}));
      // The gather has applied the padding, so any left here would change the output extent.
      EXPECT_EQ(std::vector<int>({c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after}),
                std::vector<int>({0, 0, 0, 0}));
      EXPECT_EQ(c.have_bias, k.bias ? 1 : 0);
      // The sampled blocks and the convolution give the deformable output extent.
      const std::vector<int> ys = shape_of(gg.g->get_tensor_by_name(tag + "y"));
      // For the second case y is 3 by 4 and the kernel 3 by 2, so the gathered map must be 9 by 8.
      EXPECT_EQ(shape_of(g_out), (std::vector<int>{1, 4, ys[2] * k.kh, ys[3] * k.kw}));
      // The consumer of y is untouched.
      EXPECT_TRUE(gg.g->get_tensor_by_name(tag + "y")->get_dst_layers().at(0)->is(QYNET_RELU));
      ++i;
    }
    for (GraphNode* l : gg.g->all_layers()) EXPECT_FALSE(l->is(QYNET_DEFORM_CONV));
  });
}

TEST(DeformConvDeploy, GatherLayersWalksDepthFirstAndExpandsOnce) {
  // A -> B -> D and A -> C -> D; D -> E.
  GeneralGraph gg("QY7104X");
  GraphNode* a = gg.layer(layer_param(QYNET_RELU), {gg.neuron("in", {1, 2})}, "a");
  GraphEdge* ta = gg.g->get_tensor_by_name("a");
  GraphNode* b = gg.layer(layer_param(QYNET_RELU), {ta}, "b");
  GraphNode* c = gg.layer(layer_param(QYNET_RELU), {ta}, "c");
  layer_param add(QYNET_ELTWISE);
  GraphNode* d = gg.layer(add, {gg.g->get_tensor_by_name("b"), gg.g->get_tensor_by_name("c")}, "d");
  GraphNode* e = gg.layer(layer_param(QYNET_RELU), {gg.g->get_tensor_by_name("d")}, "e");
  struct Row {
    int depth;
    std::vector<GraphNode*> want;
  };
  // Each step to a consumer uses up one level, and the start layer is in the set even at a depth
  // of 0 or below.
  const Row rows[] = {
      {0, {a}},
      {-1, {a}},
      {1, {a, b, c}},
      // D is reached through B with depth 0 left: E is not added.
      {2, {a, b, c, d}},
      {3, {a, b, c, d, e}},
  };
  for (const Row& r : rows) {
    const LayerSet got = gather_layers(a, r.depth);
    // The walk reaches D through B before it visits C, yet C is expected ahead of D. The
    // comparison therefore relies on the set's own order, which here matches the order of
    // creation, not of visits.
    EXPECT_EQ(std::vector<GraphNode*>(got.begin(), got.end()), r.want) << r.depth;
  }
  // Only consumers are followed, so starting at D gives D and E and none of the layers before
  // them; depth left over at the end of the graph does no harm.
  EXPECT_EQ(gather_layers(d, 5).size(), 2u);
}

}  // namespace
