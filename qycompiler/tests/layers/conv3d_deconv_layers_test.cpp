// The 3-D convolution and the deconvolution layer classes: output shapes
// against PyTorch, the back-slicing answers against a Python model, and
// per output slice the pads handed to the hook: a convolution over the
// zero-stuffed, padded input slice must give the matching rows of the
// transposed convolution.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/conv/qycompiler_conv3dlayers.h"
#include "layers/conv/qycompiler_deconvlayer.h"

namespace qytest {
namespace {

// Runs the layer classes without any chip code behind them: thin subclasses replace the chip hook,
// and the tests read the members that the base class filled before calling it. Each test builds
// graph nodes, binds a layer object to the same net and asks it by layer id. Expected shapes,
// slices and values come from Python scripts assembled as text, whose binary output is read back
// in the order the cases were added. For a pad check the slice fields on the edges come first,
// then local_layer_setParam, then count_only, then local_layer_proc. Fatal inputs run in child
// processes.
class Conv3d : public qycompiler_conv3basedlayer<false> {
 public:
  void qytpu_forward_local() override { ++calls; }
  // Read by the clipping test to prove that local_layer_proc reached the hook exactly once.
  int calls = 0;
};
// The other instance of the template. Here it serves to show that the template argument changes
// the layer name to QYNET_CONV3D_ADD.
class Conv3dAdd : public qycompiler_conv3basedlayer<true> {
 public:
  void qytpu_forward_local() override {}
};
class Deconv3d : public qycompiler_deconv3dlayer {
 public:
  // Fixed to local in this double. Conv3d and Deconv leave the answer to their base classes, where
  // the tests below check that it is false.
  bool if_set_to_global_layer(int) override { return false; }
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};
class Deconv : public qycompiler_deconvlayer {
 public:
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};

// Makes a new layer object and ties it to the net of gg, so gg has to outlive the result. Tests
// call this once per node, which keeps the pads and shapes left by one case out of the next.
template <typename T>
std::shared_ptr<T> bound_to(GeneralGraph& gg) {
  auto obj = std::make_shared<T>();
  obj->setParam(gg.net.get());
  return obj;
}

// Writes a Python tuple literal. The comma after the last value matters for a single element: {3}
// becomes (3,), a tuple, where (3) would be a plain integer.
std::string tup(const std::vector<int>& v) {
  std::ostringstream os;
  os << "(";
  for (int x : v) os << x << ",";
  os << ")";
  return os.str();
}

// One 3-D geometry: per axis (d, h, w) kernel, dilation, pad, pad after,
// stride, and for the deconvolution the output padding.
struct Geo3 {
  std::vector<int> in;  // n, c, d, h, w
  // Output channels; the input channel count is taken from in[1].
  int oc;
  // Index 0, 1, 2 is d, h, w in each array. pad is the leading side and pad_after the trailing
  // one. out_pad is copied to the record for a deconvolution and ignored for a convolution.
  int k[3], dil[3], pad[3], pad_after[3], stride[3], out_pad[3];
};

// Shared by the convolution and deconvolution records, which use the same field names for these
// values; the t fields take index 0, the depth. Groups stay 1, so the weight shapes in
// conv3d_layer can use whole channel counts.
template <typename Record>
void fill3(Record& r, const Geo3& g) {
  r.groups = 1;
  r.kt = g.k[0];
  r.kh = g.k[1];
  r.kw = g.k[2];
  r.dt = g.dil[0];
  r.dh = g.dil[1];
  r.dw = g.dil[2];
  r.pad_t = g.pad[0];
  r.pad_t_after = g.pad_after[0];
  r.pad_h = g.pad[1];
  r.pad_h_after = g.pad_after[1];
  r.pad_w = g.pad[2];
  r.pad_w_after = g.pad_after[2];
  r.stride_t = g.stride[0];
  r.stride_h = g.stride[1];
  r.stride_w = g.stride[2];
}

// Adds one node with tensors named x, w and y plus the tag. Tests that put several geometries into
// one net pass a different tag for each, so that the names do not collide. The output starts
// without a shape from here and is left to tensor_inference.
GraphNode* conv3d_layer(GeneralGraph& gg, const Geo3& g, bool deconv, const std::string& tag) {
  layer_param lp(deconv ? QYNET_DECONV3D : QYNET_CONV3D);
  if (deconv) {
    deconv3d_layer_param& r = lp.layer_param_u.deconv3d_param;
    fill3(r, g);
    r.output_pad_t = g.out_pad[0];
    r.output_pad_h = g.out_pad[1];
    r.output_pad_w = g.out_pad[2];
  } else {
    fill3(lp.layer_param_u.conv3d_param, g);
  }
  // Input channels come first and output channels second for both kinds of layer. That is the
  // order torch uses for a transposed convolution, but the reverse of what torch_conv3d_shape
  // writes for F.conv3d.
  const std::vector<int> w = deconv ? std::vector<int>{g.in[1], g.oc, g.k[0], g.k[1], g.k[2]}
                                    : std::vector<int>{g.in[1], g.oc, g.k[0], g.k[1], g.k[2]};
  return gg.layer(lp, {gg.neuron("x" + tag, g.in), gg.neuron("w" + tag, w)}, "y" + tag);
}

// torch pads symmetrically: asymmetric pads go through F.pad (convolution)
// or cropping the unpadded result (transposed convolution).
std::string torch_conv3d_shape(const Geo3& g) {
  std::ostringstream py;
  // F.pad lists the last axis first, hence the index order 2, 1, 0. For the second convolution row
  // the pads (0,0,2,0,0,1) turn 7 x 11 x 6 into 8 x 13 x 6; with dilated kernels 3, 3, 1 and
  // strides 2, 3, 1 the output is 3 x 4 x 6.
  py << "x = F.pad(torch.zeros" << tup(g.in) << ", (" << g.pad[2] << "," << g.pad_after[2] << ","
     << g.pad[1] << "," << g.pad_after[1] << "," << g.pad[0] << "," << g.pad_after[0] << "))\n"
     << "y = F.conv3d(x, torch.zeros(" << g.oc << "," << g.in[1] << "," << g.k[0] << "," << g.k[1]
     << "," << g.k[2] << "), stride=" << tup({g.stride[0], g.stride[1], g.stride[2]})
     << ", dilation=" << tup({g.dil[0], g.dil[1], g.dil[2]}) << ")\n"
     << "out.extend(y.shape)\n";
  return py.str();
}

// Emits Python that appends one expected shape to out. It lets torch compute the unpadded result
// and then corrects the spatial extents by arithmetic, because torch has no argument for different
// leading and trailing pads.
std::string torch_deconv_shape(const std::vector<int>& in, int oc, const std::vector<int>& k,
                               const std::vector<int>& dil, const std::vector<int>& pad,
                               const std::vector<int>& pad_after, const std::vector<int>& stride,
                               const std::vector<int>& out_pad) {
  // A rank of 5 selects the 3-D function; any other input is treated as 2-D, and k and the other
  // per-axis vectors must then have two entries.
  const bool three = in.size() == 5;
  std::vector<int> w = {in[1], oc};
  w.insert(w.end(), k.begin(), k.end());
  std::ostringstream py;
  py << "y = F.conv_transpose" << (three ? "3d" : "2d") << "(torch.zeros" << tup(in)
     << ", torch.zeros" << tup(w) << ", stride=" << tup(stride) << ", dilation=" << tup(dil)
     << ")\nshape = list(y.shape)\n";
  for (size_t i = 0; i < k.size(); ++i) {
    // The offset 2 skips batch and channels. For 4 input rows, kernel 3 and stride 2 the unpadded
    // extent is 3 * 2 + 3 = 9; pads 1 and 1 with output padding 1 add 1 - 1 - 1 = -1, which gives
    // 8.
    py << "shape[" << 2 + i << "] += " << out_pad[i] - pad[i] - pad_after[i] << "\n";
  }
  // Cross-check the symmetric case with torch's own padding arguments.
  bool symmetric = true;
  for (size_t i = 0; i < k.size(); ++i) symmetric &= pad[i] == pad_after[i];
  // A mismatch raises in Python, so the script exits with an error and the run_python check fails.
  // Torch demands an output padding below the stride or the dilation, so a symmetric row has to
  // respect that, while an asymmetric one never reaches this call.
  if (symmetric) {
    py << "z = F.conv_transpose" << (three ? "3d" : "2d") << "(torch.zeros" << tup(in)
       << ", torch.zeros" << tup(w) << ", stride=" << tup(stride) << ", dilation=" << tup(dil)
       << ", padding=" << tup(pad) << ", output_padding=" << tup(out_pad)
       << ")\nassert list(z.shape) == shape, (list(z.shape), shape)\n";
  }
  py << "out.extend(shape)\n";
  return py.str();
}

// The layers vector and the Python text grow in step, and the results are compared as one flat
// list of integers. A new group of rows must therefore be added to both in the same place, or
// later shapes would be compared with the wrong layer.
TEST(Conv3dDeconvShapes, AgreeWithTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  const Geo3 conv_rows[] = {
      {{1, 3, 8, 9, 10}, 4, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}},
      {{2, 2, 7, 11, 6}, 5, {2, 3, 1}, {2, 1, 1}, {0, 2, 0}, {1, 0, 0}, {2, 3, 1}, {0, 0, 0}},
      {{1, 1, 5, 5, 5}, 2, {1, 2, 3}, {1, 3, 2}, {0, 1, 2}, {0, 2, 1}, {4, 1, 2}, {0, 0, 0}},
  };
  const Geo3 deconv_rows[] = {
      {{1, 2, 4, 4, 4}, 3, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}},
      {{2, 3, 3, 5, 2}, 2, {2, 3, 4}, {2, 1, 1}, {0, 1, 2}, {1, 0, 2}, {1, 2, 3}, {0, 1, 2}},
  };
  // The 2-D counterpart of Geo3: in is n, c, h, w, and index 0 is height and index 1 width in the
  // arrays.
  struct Row2 {
    std::vector<int> in;
    int oc;
    int k[2], dil[2], pad[2], pad_after[2], stride[2], out_pad[2];
  };
  const Row2 deconv2_rows[] = {
      {{1, 2, 4, 4}, 3, {3, 3}, {1, 1}, {1, 1}, {1, 1}, {2, 2}, {1, 1}},
      {{2, 3, 5, 7}, 4, {3, 2}, {2, 3}, {2, 0}, {1, 1}, {3, 2}, {2, 1}},
      {{1, 1, 6, 3}, 2, {4, 1}, {1, 1}, {0, 0}, {3, 0}, {1, 4}, {0, 3}},
  };
  GeneralGraph gg("QY7104X");
  std::ostringstream py;
  py << "import torch\nimport torch.nn.functional as F\nimport numpy as np\nout = []\n";
  std::vector<GraphNode*> layers;
  // Runs on through the three loops, so that the tensor names stay distinct within the one net.
  int k = 0;
  for (const Geo3& g : conv_rows) {
    GraphNode* l = conv3d_layer(gg, g, false, std::to_string(k++));
    ASSERT_TRUE(bound_to<Conv3d>(gg)->tensor_inference(l->id));
    layers.push_back(l);
    py << torch_conv3d_shape(g);
  }
  for (const Geo3& g : deconv_rows) {
    GraphNode* l = conv3d_layer(gg, g, true, std::to_string(k++));
    ASSERT_TRUE(bound_to<Deconv3d>(gg)->tensor_inference(l->id));
    layers.push_back(l);
    py << torch_deconv_shape(
        g.in, g.oc, {g.k[0], g.k[1], g.k[2]}, {g.dil[0], g.dil[1], g.dil[2]},
        {g.pad[0], g.pad[1], g.pad[2]}, {g.pad_after[0], g.pad_after[1], g.pad_after[2]},
        {g.stride[0], g.stride[1], g.stride[2]}, {g.out_pad[0], g.out_pad[1], g.out_pad[2]});
  }
  for (const Row2& r : deconv2_rows) {
    layer_param lp(QYNET_DECONV);
    deconv_layer_param& d = lp.layer_param_u.deconv_param;
    d.kh = r.k[0];
    d.kw = r.k[1];
    d.dh = r.dil[0];
    d.dw = r.dil[1];
    d.pad_h = r.pad[0];
    d.pad_h_after = r.pad_after[0];
    d.pad_w = r.pad[1];
    d.pad_w_after = r.pad_after[1];
    d.stride_h = r.stride[0];
    d.stride_w = r.stride[1];
    d.output_padding_h = r.out_pad[0];
    d.output_padding_w = r.out_pad[1];
    // Differs from the type of the input, so the check on the output type below can tell whether
    // inference took it from the record.
    d.output_dtype = DTYPE_FP16;
    const std::string s = std::to_string(k++);
    GraphNode* l =
        gg.layer(lp,
                 {gg.neuron("x" + s, r.in), gg.neuron("w" + s, {r.in[1], r.oc, r.k[0], r.k[1]}),
                  gg.neuron("b" + s, {r.oc}, DTYPE_BFP16)},
                 "y" + s);
    ASSERT_TRUE(bound_to<Deconv>(gg)->tensor_inference(l->id));
    EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_FP16);
    EXPECT_EQ(l->ins[2]->get_data_type(), DTYPE_FP32);  // the bias is widened
    layers.push_back(l);
    py << torch_deconv_shape(r.in, r.oc, {r.k[0], r.k[1]}, {r.dil[0], r.dil[1]},
                             {r.pad[0], r.pad[1]}, {r.pad_after[0], r.pad_after[1]},
                             {r.stride[0], r.stride[1]}, {r.out_pad[0], r.out_pad[1]});
  }
  // The int32 type has to match read_binary<int>, since the file holds raw values with no header.
  py << "np.array(out, dtype=np.int32).tofile('shapes.bin')\n";
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, py.str()), 0);
  const std::vector<int> want = read_binary<int>(dir + "/shapes.bin");
  std::vector<int> got;
  for (GraphNode* l : layers) {
    const std::vector<int> s = shape_of(l->outs[0]);
    got.insert(got.end(), s.begin(), s.end());
  }
  EXPECT_EQ(got, want);
}

// An 8-bit transposed convolution whose pad and insert values differ: a
// slice of its output cut between input rows (columns) begins (ends) on
// inserted positions, which the slice's pads would fill with the pad value;
// such a layer is not cut along an axis it inserts on.
TEST(Conv3dDeconvShapes, AsymmetricDeconvolutionIsNotCutWhereItsPadsWouldTakeInsertedPlaces) {
  GeneralGraph gg("QY7104X");
  // Insertion happens only along an axis with a stride above 1. In the second case stride 1 puts
  // nothing between rows, so height may be cut, while stride 2 puts a column of 11 between input
  // columns and width may not. With equal values in the third case it makes no difference which of
  // the two fills a position.
  const struct {
    const char* what;
    int pad, insert, stride_h, stride_w;
    bool h, w;  // splits allowed on height, width
  } cases[] = {
      {"pad 7, insert 11, strides 2 x 2", 7, 11, 2, 2, false, false},
      {"pad 7, insert 11, stride 1 x 2: no insertion in height", 7, 11, 1, 2, true, false},
      {"pad and insert 9", 9, 9, 2, 2, true, true},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    layer_param lp(QYNET_DECONV);
    deconv_layer_param& d = lp.layer_param_u.deconv_param;
    d.kh = d.kw = 3;
    d.dh = d.dw = 1;
    d.stride_h = c.stride_h;
    d.stride_w = c.stride_w;
    d.groups = 1;
    d.is_asym = 1;
    // The node has just an input and a weight, so the values come from pad_value and insert_value
    // in the record.
    d.kzp_is_const = d.pad_insert_is_const = 1;
    d.pad_value = c.pad;
    d.insert_value = c.insert;
    const std::string s = std::to_string(k++);
    GraphNode* l = gg.layer(lp,
                            {gg.neuron("x" + s, {1, 2, 5, 5}, DTYPE_UINT8),
                             gg.neuron("w" + s, {2, 3, 3, 3}, DTYPE_INT8)},
                            "y" + s);
    auto deconv = bound_to<Deconv>(gg);
    // Axis 0 is the batch, where nothing is inserted, so cutting it is allowed in all three cases.
    // Axes 2 and 3 are height and width.
    EXPECT_TRUE(deconv->allow_data_split(l->id, 0));
    EXPECT_EQ(deconv->allow_data_split(l->id, 2), c.h);
    EXPECT_EQ(deconv->allow_data_split(l->id, 3), c.w);
  }
}

TEST(Conv3dDeconvShapes, TypedOutputsStayAndTheConvolutionAnswers) {
  GeneralGraph gg("QY7104X");
  const Geo3 g = {{1, 2, 9, 9, 9}, 3,         {3, 2, 1}, {1, 2, 1},
                  {1, 0, 0},       {1, 1, 0}, {5, 2, 1}, {0, 0, 0}};
  GraphNode* l = conv3d_layer(gg, g, false, "a");
  auto conv = bound_to<Conv3d>(gg);
  // The output gets a type and a deliberately unrelated shape by hand. Inference has to report
  // success and leave {7} alone rather than overwrite it with the computed 5-D shape.
  l->outs[0]->param = tp(QYNET_NEURON, DTYPE_INT8, {7});
  ASSERT_TRUE(conv->tensor_inference(l->id));
  EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{7}));
  // d: kernel 3 < stride 5; h: kext 3, stride 2, pads 0/1.
  EXPECT_EQ(conv->backward_dslice(l->id, 4, 9), 3 * 5 + 5);
  // The first input plane is the output index times the stride, less the leading pad: 2 * 5 - 1 =
  // 9.
  EXPECT_EQ(conv->backward_didx(l->id, 2), 2 * 5 - 1);
  EXPECT_EQ(conv->backward_hslice(l->id, 4, 0), 3 * 2 + 3);
  EXPECT_EQ(conv->backward_hidx(l->id, 3), 6);
  EXPECT_EQ(conv->backward_wslice(l->id, 4, 0), 4);
  EXPECT_EQ(conv->backward_widx(l->id, 3), 3);
  // Translates a kernel of 2 output rows into input rows: one stride step of 2 plus the dilated
  // kernel 3, which makes 5.
  EXPECT_EQ(conv->backward_kh(l->id, 2), 2 + 3);
  EXPECT_EQ(conv->backward_stride_h(l->id, 3), 6);
  // Two rows of padding on the output side are worth 2 * 2 = 4 input rows, to which this layer
  // adds its own pad, 0 above and 1 below.
  EXPECT_EQ(conv->backward_up_pad_h(l->id, 2), 0 + 4);
  EXPECT_EQ(conv->backward_down_pad_h(l->id, 2), 1 + 4);
  EXPECT_EQ(conv->forward_height(l->id, 9), (9 + 1 - 3) / 2 + 1);
  // One row plus the trailing pad gives 2, less than the dilated kernel 3. The answer is 0 here,
  // whereas tensor_inference ends the process for such an input.
  EXPECT_EQ(conv->forward_height(l->id, 1), 0);
  EXPECT_FALSE(conv->if_set_to_global_layer(l->id));
  EXPECT_TRUE(conv->can_merge_relu(l->id, 0.f));
  EXPECT_EQ(conv->get_layer_name(l->id), "QYNET_CONV3D");
  EXPECT_EQ(bound_to<Conv3dAdd>(gg)->get_layer_name(l->id), "QYNET_CONV3D_ADD");
  auto deconv3d = bound_to<Deconv3d>(gg);
  auto deconv = bound_to<Deconv>(gg);
  // The net holds no deconvolution, just the Conv3d node from above, so the id 0 passed here and
  // below does not name a layer of these classes.
  EXPECT_EQ(deconv3d->get_layer_name(0), "QYNET_DECONV3D");
  EXPECT_EQ(deconv->get_layer_name(0), "QYNET_DECONV");
  EXPECT_FALSE(deconv->if_set_to_global_layer(0));
  EXPECT_EQ(deconv->get_local_buffer_size(0, nullptr), 0);
  for (int dim = 0; dim < 5; ++dim) {
    EXPECT_TRUE(deconv3d->allow_data_split(0, dim));
    EXPECT_TRUE(deconv->allow_data_split(0, dim));
  }
  // Turning the net dynamic reverses the answer of the same two objects on all five axes, so it is
  // read at the time of the call and not when the objects were bound.
  gg.net->set_dynamic(true);
  for (int dim = 0; dim < 5; ++dim) {
    EXPECT_FALSE(deconv3d->allow_data_split(0, dim));
    EXPECT_FALSE(deconv->allow_data_split(0, dim));
  }
  // DEFORM_CONV: every chip, global, no inference.
  for (const char* chip : {"QY7102", "QY7104", "QY5180", "QY7104X"}) {
    GeneralGraph g2(chip);
    auto obj = qycompiler_layer::get_qycompiler_layer(QYNET_DEFORM_CONV);
    ASSERT_NE(dynamic_cast<qycompiler_deform_convlayer*>(obj.get()), nullptr) << chip;
    EXPECT_EQ(obj->get_layer_name(0), "DEFORM_CONV");
    EXPECT_FALSE(obj->has_local_layer(0));
    EXPECT_TRUE(obj->if_set_to_global_layer(0));
  }
}

// ---------------------------------------------------------------------------
// Per-slice pads

void slice_axis(GraphEdge* t, int axis, int idx, int len) {
  tensor_param& p = t->param;
  if (axis == 0) {
    p.d_idx = idx;
    p.d_slice = len;
  } else if (axis == 1) {
    p.h_idx = idx;
    p.h_slice = len;
  } else {
    p.w_idx = idx;
    p.w_slice = len;
  }
}

// Resets the slice of an edge to the full tensor. The edges are reused for each cut, so this has
// to run before slice_axis every time. A 4-D tensor gets a depth of one plane at index 0; channels
// have no slice field set here.
void whole(GraphEdge* t, bool three) {
  const int* s = t->param.shape;
  t->param.n_idx = 0;
  t->param.n_slice = s[0];
  t->param.d_idx = 0;
  t->param.d_slice = three ? s[2] : 1;
  t->param.h_idx = 0;
  t->param.h_slice = three ? s[3] : s[2];
  t->param.w_idx = 0;
  t->param.w_slice = three ? s[4] : s[3];
}

// Python: reference transposed convolution with asymmetric pads and output
// padding (full result, zero-extended, cropped), and the equivalent
// convolution of one slice.
const char* const kSliceHelpers = R"PY(
import torch
import torch.nn.functional as F
import numpy as np
torch.manual_seed(7)
def reference(x, w, stride, dil, pad, out_shape):
    nd = x.dim() - 2
    tconv = F.conv_transpose3d if nd == 3 else F.conv_transpose2d
    y = tconv(x, w, stride=stride, dilation=dil)
    ext = []
    for i in reversed(range(nd)):
        ext += [0, max(0, pad[i] + out_shape[i] - y.shape[2 + i])]
    y = F.pad(y, ext)
    idx = [slice(None), slice(None)] + [slice(pad[i], pad[i] + out_shape[i]) for i in range(nd)]
    return y[tuple(idx)]
def slice_conv(xs, w, stride, dil, pads):
    nd = xs.dim() - 2
    shape = list(xs.shape[:2]) + [(xs.shape[2 + i] - 1) * stride[i] + 1 for i in range(nd)]
    z = torch.zeros(shape)
    idx = [slice(None), slice(None)] + [slice(None, None, stride[i]) for i in range(nd)]
    z[tuple(idx)] = xs
    ext = []
    for i in reversed(range(nd)):
        ext += [pads[2 * i], pads[2 * i + 1]]
    z = F.pad(z, ext)
    conv = F.conv3d if nd == 3 else F.conv2d
    wf = w.flip(list(range(2, 2 + nd))).transpose(0, 1)
    return conv(z, wf, dilation=dil)
worst = []
)PY";

// One case of the Python check: the rows [o0, o0 + m) of the transposed
// convolution along `axis` against the slice convolution.
std::string slice_case(const std::vector<int>& in, int oc, const std::vector<int>& k,
                       const std::vector<int>& stride, const std::vector<int>& dil,
                       const std::vector<int>& pad, const std::vector<int>& out_full, int axis,
                       int i0, int q, int o0, int m, const int* pads, size_t npads) {
  std::ostringstream py;
  // Input channels first, as F.conv_transpose2d and 3d expect; slice_conv flips the kernel and
  // swaps the two channel axes to get a plain convolution weight.
  std::vector<int> w = {in[1], oc};
  w.insert(w.end(), k.begin(), k.end());
  std::vector<int> p(pads, pads + npads);
  // The slice convolution may yield more than m positions on the split axis, and just the first m
  // are compared. There the leading pad must be exact while the trailing one may be larger. On the
  // other axes the shapes have to be equal, so both of their pads are checked in full.
  py << "x = torch.rand" << tup(in) << "\nw = torch.rand" << tup(w) << "\n"
     << "ref = reference(x, w, " << tup(stride) << ", " << tup(dil) << ", " << tup(pad) << ", "
     << tup(out_full) << ")\n"
     << "xs = x.narrow(" << 2 + axis << ", " << i0 << ", " << q << ")\n"
     << "got = slice_conv(xs, w, " << tup(stride) << ", " << tup(dil) << ", " << tup(p) << ")\n"
     << "assert got.shape[" << 2 + axis << "] >= " << m << ", (got.shape, " << m << ")\n"
     << "want = ref.narrow(" << 2 + axis << ", " << o0 << ", " << m << ")\n"
     << "got = got.narrow(" << 2 + axis << ", 0, " << m << ")\n"
     << "assert got.shape == want.shape, (got.shape, want.shape)\n"
     << "worst.append(float((got - want).abs().max()))\n";
  return py.str();
}

// Cuts the output height into slices and works out the input rows of each one independently of the
// layer's back-slicing. The pads the layer then gathers must reproduce those rows of the full
// result.
TEST(DeconvSlicePads, EverySliceOfSeveralCutsMatchesTorch2d) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Row {
    // These describe the height. The width is the same in each row and never cut: 3 columns,
    // kernel 2, stride 2, pads 1 and 0, output padding 1.
    int H, k, dil, pad, pad_after, stride, out_pad;
    int cut;  // output rows per slice
  };
  const Row rows[] = {
      {4, 3, 1, 1, 1, 2, 1, 3}, {5, 3, 2, 2, 1, 3, 2, 4}, {6, 4, 1, 0, 3, 1, 0, 5},
      {7, 2, 1, 0, 0, 2, 0, 2}, {5, 5, 1, 2, 2, 3, 1, 7}, {3, 1, 1, 0, 0, 2, 1, 2},
  };
  GeneralGraph gg("QY7104X");
  std::ostringstream py;
  py << kSliceHelpers;
  int cases = 0;
  int k = 0;
  for (const Row& r : rows) {
    layer_param lp(QYNET_DECONV);
    deconv_layer_param& d = lp.layer_param_u.deconv_param;
    d.kh = r.k;
    d.kw = 2;
    d.dh = r.dil;
    d.dw = 1;
    d.pad_h = r.pad;
    d.pad_h_after = r.pad_after;
    d.pad_w = 1;
    d.pad_w_after = 0;
    d.stride_h = r.stride;
    d.stride_w = 2;
    d.output_padding_h = r.out_pad;
    d.output_padding_w = 1;
    const std::string s = std::to_string(k++);
    const std::vector<int> in = {1, 2, r.H, 3};
    GraphNode* l =
        gg.layer(lp, {gg.neuron("x" + s, in), gg.neuron("w" + s, {2, 3, r.k, 2})}, "y" + s);
    auto deconv = bound_to<Deconv>(gg);
    ASSERT_TRUE(deconv->tensor_inference(l->id));
    const std::vector<int> out = shape_of(l->outs[0]);
    const int Ho = out[2];
    // K is the dilated kernel, pt the leading pad of the equivalent convolution and L the height
    // after zeros are put between the input rows. The first row gives K = 3, pt = 3 - 1 - 1 = 1
    // and L = 3 * 2 + 1 = 7.
    const int K = (r.k - 1) * r.dil + 1, pt = K - 1 - r.pad, L = (r.H - 1) * r.stride + 1;
    for (int o0 = 0; o0 < Ho; o0 += r.cut) {
      // The last slice takes what is left: 8 output rows cut by 3 give 3, 3 and 2.
      const int m = std::min(r.cut, Ho - o0);
      // The input rows the slice needs: first and last real row inside the
      // dilated window [o0 - pt, o0 + m - 1 + K - 1 - pt].
      const int first = std::max(o0 - pt, 0);
      const int last = std::min(o0 + m - 1 + K - 1 - pt, L - 1);
      // Real rows sit at multiples of the stride, so the first is rounded up and the last rounded
      // down. In the first row, o0 = 3 and m = 3 need stuffed rows 2 to 6, that is input rows 1 to
      // 3. With o0 = 6 the window starts at stuffed row 5, an inserted zero, and the first real
      // row is 3 at stuffed row 6.
      const int i0 = (first + r.stride - 1) / r.stride;
      const int i1 = std::min(last / r.stride, r.H - 1);
      whole(l->ins[0], false);
      whole(l->outs[0], false);
      slice_axis(l->ins[0], 1, i0, i1 - i0 + 1);
      slice_axis(l->outs[0], 1, o0, m);
      // The three flags after the step number say which of d, h and w is split; here it is the
      // height.
      deconv->local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, false, true, false, nullptr,
                                   nullptr, nullptr, nullptr, GROUP_NORMAL);
      // The time-step table is null in this call, so the gathering has to run in counting mode,
      // where no buffer is looked up.
      deconv->count_only = true;
      deconv->local_layer_proc();
      ASSERT_EQ(deconv->input_shape[2], i1 - i0 + 1);
      ASSERT_EQ(deconv->output_shape[2], m);
      // The four pads are top, bottom, left, right. The reference receives just the leading pads
      // and the full output extent; the trailing pads and output padding are already contained in
      // that extent.
      py << slice_case(in, 3, {r.k, 2}, {r.stride, 2}, {r.dil, 1}, {r.pad, 1}, {Ho, out[3]}, 0, i0,
                       i1 - i0 + 1, o0, m, deconv->pad, 4);
      ++cases;
    }
  }
  // The count guards against a case that was added here but never evaluated by the script.
  py << "assert len(worst) == " << cases
     << "\nnp.array(worst, dtype=np.float32).tofile('worst.bin')\n";
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, py.str()), 0);
  const std::vector<float> worst = read_binary<float>(dir + "/worst.bin");
  ASSERT_EQ(static_cast<int>(worst.size()), cases);
  // The two ways of computing add the same products in a different order, so float32 results agree
  // up to rounding and not bit for bit.
  for (int i = 0; i < cases; ++i) EXPECT_LT(worst[i], 1e-4f) << "slice case " << i;
}

TEST(DeconvSlicePads, BackSlicingAndEverySliceMatchTorch3d) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  // The local record carries no output padding: the pads of every axis,
  // split or not, must produce the padded output extent.
  struct Row {
    int axis;  // 0 d, 1 h, 2 w: the split one
    Geo3 g;
    int cut;
  };
  const Row rows[] = {
      {0,
       {{1, 2, 4, 3, 3}, 2, {3, 2, 1}, {1, 1, 1}, {1, 0, 0}, {1, 0, 0}, {2, 1, 1}, {1, 0, 0}},
       3},
      {1,
       {{1, 1, 2, 5, 2}, 2, {1, 3, 2}, {1, 2, 1}, {0, 2, 1}, {0, 1, 0}, {1, 3, 2}, {0, 2, 0}},
       4},
      {2,
       {{1, 2, 2, 2, 6}, 1, {2, 2, 4}, {1, 1, 1}, {0, 0, 0}, {1, 0, 3}, {1, 1, 1}, {0, 0, 0}},
       5},
      {1,
       {{1, 1, 2, 4, 3}, 1, {1, 3, 1}, {1, 1, 1}, {0, 1, 0}, {0, 1, 0}, {1, 2, 1}, {0, 1, 0}},
       2},
      // Output padding on the axes that are not split.
      {0,
       {{1, 2, 3, 3, 2}, 2, {2, 3, 2}, {1, 1, 1}, {0, 1, 0}, {0, 0, 1}, {2, 2, 3}, {0, 1, 2}},
       2},
  };
  GeneralGraph gg("QY7104X");
  std::ostringstream py;
  py << kSliceHelpers << "import math\nslices = []\n";
  std::vector<int> backs;
  int cases = 0;
  int k = 0;
  for (const Row& r : rows) {
    const Geo3& g = r.g;
    const std::string s = std::to_string(k++);
    GraphNode* l = conv3d_layer(gg, g, true, s);
    auto deconv = bound_to<Deconv3d>(gg);
    ASSERT_TRUE(deconv->tensor_inference(l->id));
    const std::vector<int> out = shape_of(l->outs[0]);
    const int a = r.axis, Oa = out[2 + a];
    const int K = (g.k[a] - 1) * g.dil[a] + 1;
    for (int o0 = 0; o0 < Oa; o0 += r.cut) {
      const int m = std::min(r.cut, Oa - o0);
      // Unlike the 2-D test, the input slice is asked from the layer. The index can be negative,
      // which means that the slice begins in the padding. In the first row, output planes 0 to 2
      // give index -1 and length 3.
      int idx, len;
      if (a == 0) {
        idx = deconv->backward_didx(l->id, o0);
        len = deconv->backward_dslice(l->id, m, o0);
      } else if (a == 1) {
        idx = deconv->backward_hidx(l->id, o0);
        len = deconv->backward_hslice(l->id, m, o0);
      } else {
        idx = deconv->backward_widx(l->id, o0);
        len = deconv->backward_wslice(l->id, m, o0);
      }
      // Index first, then length, the order in which the script extends its slices list.
      backs.push_back(idx);
      backs.push_back(len);
      // The Python model of the back-slicing.
      py << "K, P, st, o, n = " << K << ", " << g.pad[a] << ", " << g.stride[a] << ", " << o0
         << ", " << m << "\n"
         << "t = o - (K - 1 - P)\n"
         << "i = t if t <= 0 else math.ceil(t / st)\n"
         << "slices += [i, math.ceil((K + n + i - 1) / st) - i if i <= 0 else "
            "math.ceil((o + n + P - st * i) / st)]\n";
      whole(l->ins[0], true);
      whole(l->outs[0], true);
      slice_axis(l->ins[0], a, idx, len);
      slice_axis(l->outs[0], a, o0, m);
      deconv->local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, a == 0, a == 1, a == 2,
                                   nullptr, nullptr, nullptr, nullptr, GROUP_3D);
      deconv->count_only = true;
      deconv->local_layer_proc();
      // Back-slicing may reach outside the tensor on both sides. Index -1 with length 3 leaves
      // planes 0 and 1, so the gathered extent is 2 and the check data starts at plane 0.
      const int i0 = std::max(idx, 0);
      ASSERT_EQ(deconv->input_shape[2 + a], std::min(idx + len, g.in[2 + a]) - i0);
      ASSERT_EQ(deconv->output_shape[2 + a], m);
      // Six pads this time, a leading and a trailing one for each of d, h and w, including the two
      // axes that are not split.
      py << slice_case(g.in, g.oc, {g.k[0], g.k[1], g.k[2]},
                       {g.stride[0], g.stride[1], g.stride[2]}, {g.dil[0], g.dil[1], g.dil[2]},
                       {g.pad[0], g.pad[1], g.pad[2]}, {out[2], out[3], out[4]}, a, i0,
                       deconv->input_shape[2 + a], o0, m, deconv->pad, 6);
      ++cases;
    }
  }
  py << "np.array(worst, dtype=np.float32).tofile('worst.bin')\n"
     << "np.array(slices, dtype=np.int32).tofile('slices.bin')\n";
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, py.str()), 0);
  EXPECT_EQ(read_binary<int>(dir + "/slices.bin"), backs);
  const std::vector<float> worst = read_binary<float>(dir + "/worst.bin");
  ASSERT_EQ(static_cast<int>(worst.size()), cases);
  for (int i = 0; i < cases; ++i) EXPECT_LT(worst[i], 1e-4f) << "slice case " << i;
}

TEST(Conv3dSlices, ClippedSlicesBecomePadsAndTheHookGetsThem) {
  GeneralGraph gg("QY7104X");
  // Kernel 3, stride 1 and pads of 1 keep the output extents equal to the input's 6 x 8 x 5.
  const Geo3 g = {{2, 4, 6, 8, 5}, 3,         {3, 3, 3}, {1, 1, 1},
                  {1, 1, 1},       {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  GraphNode* l = conv3d_layer(gg, g, false, "c");
  auto conv = bound_to<Conv3d>(gg);
  ASSERT_TRUE(conv->tensor_inference(l->id));
  whole(l->ins[0], true);
  whole(l->outs[0], true);
  // d slice starting two planes before the tensor; h slice running past it.
  slice_axis(l->ins[0], 0, -2, 5);
  slice_axis(l->outs[0], 0, -1, 4);
  // Rows 5 to 10 of an 8-row tensor: three exist and three become the bottom pad. The output
  // slice, rows 6 to 9, keeps two rows in the same way.
  slice_axis(l->ins[0], 1, 5, 6);
  slice_axis(l->outs[0], 1, 6, 4);
  // Changed on the input alone; the expected batch is therefore 1 in input_shape and 2 in
  // output_shape.
  l->ins[0]->param.n_slice = 1;
  conv->local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, true, true, false, nullptr,
                             nullptr, nullptr, nullptr, GROUP_3D);
  conv->count_only = true;
  conv->local_layer_proc();
  EXPECT_EQ(conv->calls, 1);
  // In d two planes lie before the tensor and none after it, in h none before and three after.
  // These replace the record's pads of 1, while the width is not split and keeps 1 and 1.
  EXPECT_EQ(std::vector<int>(conv->pad, conv->pad + 6), (std::vector<int>{2, 0, 0, 3, 1, 1}));
  EXPECT_EQ(std::vector<int>(conv->input_shape, conv->input_shape + 5),
            (std::vector<int>{1, 4, 3, 3, 5}));
  EXPECT_EQ(std::vector<int>(conv->output_shape, conv->output_shape + 5),
            (std::vector<int>{2, 3, 3, 2, 5}));
  EXPECT_EQ(conv->imm_offset, 0);
}

struct Fatal {
  const char* name;
  // A regular expression matched against the standard error of the child process, which is why
  // brackets are escaped.
  const char* message;
  // A plain function pointer, so the lambdas in the table cannot capture; they get everything they
  // need from the graph argument.
  void (*run)(GeneralGraph&);
};

// A geometry that passes the checks. The cases below start from it and spoil one value, so that
// the message can be traced to that value.
Geo3 base_geo() {
  return {{1, 2, 4, 4, 4}, 2, {3, 3, 3}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
}

const Fatal kFatals[] = {
    {"conv3d stride 0", "ASSERT info: layer_id=[0-9]+: stride 0 should be at least 1",
     [](GeneralGraph& gg) {
       Geo3 g = base_geo();
       g.stride[1] = 0;
       bound_to<Conv3d>(gg)->tensor_inference(conv3d_layer(gg, g, false, "a")->id);
     }},
    {"conv3d dilation 0", "ASSERT info: layer_id=[0-9]+: dilation 0 should be within \\[1, 255\\]",
     [](GeneralGraph& gg) {
       Geo3 g = base_geo();
       g.dil[0] = 0;
       bound_to<Conv3d>(gg)->tensor_inference(conv3d_layer(gg, g, false, "a")->id);
     }},
    {"conv3d dilation 256",
     "ASSERT info: layer_id=[0-9]+: dilation 256 should be within \\[1, 255\\]",
     [](GeneralGraph& gg) {
       Geo3 g = base_geo();
       g.dil[2] = 256;
       bound_to<Conv3d>(gg)->tensor_inference(conv3d_layer(gg, g, false, "a")->id);
     }},
    {"conv3d small input",
     "ASSERT info: layer_id=[0-9]+: padded input extent 4 is smaller than the dilated kernel 5",
     [](GeneralGraph& gg) {
       Geo3 g = base_geo();
       // The dilated kernel grows to (3 - 1) * 2 + 1 = 5 rows over an input of 4 without padding.
       g.dil[1] = 2;
       bound_to<Conv3d>(gg)->tensor_inference(conv3d_layer(gg, g, false, "a")->id);
     }},
    {"conv3d rank",
     "ASSERT info: layer_id=[0-9]+: a 3-D convolution needs a 5-D input and a weight",
     [](GeneralGraph& gg) {
       // The input is 4-D and the weight is absent; the one message covers both demands.
       GraphNode* l = gg.layer(layer_param(QYNET_CONV3D), {gg.neuron("x", {1, 2, 3, 4})});
       bound_to<Conv3d>(gg)->tensor_inference(l->id);
     }},
    {"deconv3d stride 0", "ASSERT info: layer_id=[0-9]+: stride 0 should be at least 1",
     [](GeneralGraph& gg) {
       Geo3 g = base_geo();
       g.stride[0] = 0;
       bound_to<Deconv3d>(gg)->tensor_inference(conv3d_layer(gg, g, true, "a")->id);
     }},
    {"deconv input rank",
     "ins\\[0\\]->param.dims == 4\n.*ASSERT info: layer_id:[0-9]+, ins\\[0\\] dims:5 should be 4",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_DECONV),
                               {gg.neuron("x", {1, 2, 3, 4, 5}), gg.neuron("w", {2, 2, 3, 3})});
       bound_to<Deconv>(gg)->tensor_inference(l->id);
     }},
    {"deconv weight rank",
     "ins\\[1\\]->param.dims == 4\n.*ASSERT info: layer_id:[0-9]+, ins\\[1\\] dims:2 should be 4",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_DECONV),
                               {gg.neuron("x", {1, 2, 3, 4}), gg.neuron("w", {2, 2})});
       bound_to<Deconv>(gg)->tensor_inference(l->id);
     }},
    {"deconv stride 0",
     "ASSERT info: layer_id:[0-9]+, stride 0x1 should be at least 1 and dilation 1x1 within \\[1, "
     "255\\]",
     [](GeneralGraph& gg) {
       layer_param lp(QYNET_DECONV);
       deconv_layer_param& d = lp.layer_param_u.deconv_param;
       // The vertical stride is the value left out, and the expected message shows it as 0 next to
       // a horizontal stride of 1.
       d.kh = d.kw = d.dh = d.dw = d.stride_w = 1;
       GraphNode* l = gg.layer(lp, {gg.neuron("x", {1, 2, 3, 4}), gg.neuron("w", {2, 2, 1, 1})});
       bound_to<Deconv>(gg)->tensor_inference(l->id);
     }},
    {"deconv global", "F\\] 0\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_DECONV), {gg.neuron("x", {1, 2, 3, 4})});
       Deconv obj;
       obj.setParam(gg.net.get());
       obj.global_layer_proc_with_param(nullptr, l->id);
     }},
    {"deform conv local", "layer id [0-9]+ unkown local layer process!",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_DEFORM_CONV), {gg.neuron("x", {1, 2, 3, 4})});
       qycompiler_deform_convlayer obj;
       obj.setParam(gg.net.get());
       obj.local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, 0, false, false, false,
                                       nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL);
     }},
    {"deform conv global", "layer id [0-9]+ unkown global layer process!",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_DEFORM_CONV), {gg.neuron("x", {1, 2, 3, 4})});
       qycompiler_deform_convlayer obj;
       obj.setParam(gg.net.get());
       obj.global_layer_proc_with_param(nullptr, l->id);
     }},
};

TEST(Conv3dDeconvFatalsDeathTest, EveryCheckEndsTheProcess) {
  for (const Fatal& f : kFatals) {
    SCOPED_TRACE(f.name);
    // The graph is built inside the child, so a stop cannot disturb later cases. If a check fails
    // to fire, the block ends with exit code 0, which does not match the expected 255.
    EXPECT_EXIT(
        {
          GeneralGraph gg("QY7104X");
          f.run(gg);
          fprintf(stderr, "no stop\n");
          exit(0);
        },
        ::testing::ExitedWithCode(255), f.message);
  }
}

}  // namespace
}  // namespace qytest
