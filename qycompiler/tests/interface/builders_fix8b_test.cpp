// Eight-bit fixed-point builders: the layers and records each one adds, the
// data type each sign argument gives, the generated names and their
// process-wide counters, the dilation and padding rewrites of the 8-bit
// convolution against PyTorch, and every fatal check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "interface/qycompiler_fix8b_signs.h"
#include "qycompiler_if_fix8b.h"
#include "test_util.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

// The default operand of most cases: 1x8x4x4, which is 128 elements. The fully connected cases
// pass that product, 8 * 4 * 4 = 128, as their input count, and the split, concat and pooling
// shapes below are derived from the 8 channels and the 4x4 plane.
const int kS[4] = {1, 8, 4, 4};
const int kS5[5] = {1, 4, 2, 4, 4};
// kS after one row and one column of padding on both sides: 4 + 1 + 1 = 6 in height and width,
// with batch and channels unchanged.
const int kPad6[4] = {1, 8, 6, 6};
const int kOne[4] = {1, 1, 1, 1};
// Eight zeros serve wherever a builder wants an int array whose content does not matter to the
// case: begin indices, crops, paddings, right shifts or a squeeze axis. No caller in this document
// passes a count above 8 together with it.
const int kZeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
const int kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
// Entry i names the input dimension that becomes output dimension i, so kS = {1, 8, 4, 4} turns
// into {1, 4, 4, 8}: channels move last.
const int kOrder[4] = {0, 2, 3, 1};
// The initialiser covers the first eight entries; the language sets the other 56 to 0. Cases that
// pass kFloats with a count of 1 or 4 therefore read ones, while the 64 entries leave room for
// builders that take longer tables.
const float kFloats[64] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
// Returns a pointer to static storage, so it stays valid after the call and after the case has
// run. The shape is kS after a 2x2 window with stride 2: 4 / 2 = 2 in both plane dimensions.
const int* pooled_shape() {
  static const int s[4] = {1, 8, 2, 2};
  return s;
}
// Has the same 128 elements as kS but three dimensions instead of four, so a check that compares
// dimension counts is the one that trips on it.
const int* s3_shape() {
  static const int s[3] = {1, 8, 16};
  return s;
}
// One shared block of 8192 bytes of value 1, used as weights, biases, slopes, shifts and prior
// data of whatever type a builder reads. The largest use that can be sized here is the fully
// connected weight, 128 * 16 = 2048 bytes. The vector is static, so the pointer remains valid for
// all cases; a case needing more bytes has to enlarge it.
const uint8_t* bytes() {
  static const std::vector<uint8_t> b(8192, 1);
  return b.data();
}

// Adds read access to the recorded graph on top of the base fixture, which supplies the compiler
// handle, the graph and the lookup of a tensor or its producing layer by name. The tests call the
// C builders through the handle and then judge the graph, not a return value.
class Fix8bBuilders : public qytest::BuilderTest {
 protected:
  // A missing tensor is reported as a test failure with its name, and DTYPE_UNKNOWN is returned
  // instead of dereferencing null. The caller's comparison then fails as well, but the remaining
  // cases still run.
  DATA_TYPE_T dtype(const std::string& name) const {
    qycompiler::GraphEdge* t = tensor(name);
    EXPECT_NE(t, nullptr) << name;
    return t != nullptr ? t->get_param().data_type : DTYPE_UNKNOWN;
  }
  // Returns a reference into the graph's own layer, so it must not be kept after the graph is
  // replaced or deleted. The producer is dereferenced unchecked: the named tensor has to exist and
  // have a producing layer.
  const layer_param& rec(const std::string& out) const { return producer(out)->get_param(); }
  // Counts the layers of the current graph. Tests compare it before and after a call, or against a
  // total, to catch helper layers that a builder inserts without saying so.
  int layers() const { return graph_->get_basic_graph()->layer_num(); }
};

// ---- sign readings

// One call per builder with sign arguments: `flag(arg)` gives each sign
// argument's value; tensors are named after the tag.
using flag_fn = std::function<int(const char*)>;
// Ties one builder call to the tensors whose data types reveal how its sign arguments were read.
// The builder string is the key under which the test finds the probe for a row of kFix8bSignArgs,
// so it must be spelled exactly as in that table.
struct SignProbe {
  const char* builder;
  // Receives the compiler handle, the tag to append to tensor names, and the flag function. It has
  // to ask for each flag by the argument name used in the sign table, because an unknown name
  // simply yields 0.
  std::function<void(void*, const std::string&, const flag_fn&)> build;
  // The tensor whose type each argument sets: the name before the tag, or
  // "L..." for a coefficient named after the layer "L" + tag; "" where the
  // layer call leaves that tensor to type inference.
  std::map<std::string, std::string> tensor_of;
};

// Builds a tagged name for a direct call argument and needs a variable called tag in scope. The
// temporary string dies at the end of the full expression, so the pointer may be passed to a call
// but not stored: S("i") inside a names array would dangle. Probes that fill such arrays keep
// std::string locals instead.
#define S(t) (std::string(t) + tag).c_str()

// Each probe makes a small, shape-consistent call in which the signs come from the flag function
// and everything else is fixed. The probes run many times into one graph, so all tensor and layer
// names must carry the tag; an untagged name would meet a tensor left by an earlier run.
std::vector<SignProbe> sign_probes() {
  const void* w = bytes();
  return {
      {"add_reorg_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         // Stride 2 moves each 2x2 block of the plane into channels: 8 * 2 * 2 = 32 channels and 4
         // / 2 = 2 in height and width.
         const int out[4] = {1, 32, 2, 2};
         add_reorg_layer_fix8b(h, kS, 4, S("i"), out, 4, S("o"), 2, 0, f("sign"));
       },
       {{"sign", "i"}}},
      {"add_permute_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int out[4] = {1, 4, 4, 8};
         add_permute_layer_fix8b(h, kS, 4, S("i"), out, 4, S("o"), kOrder, f("sign"));
       },
       {{"sign", "o"}}},
      {"add_normalize_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_normalize_layer_fix8b(h, kS, 4, S("i"), kS, 4, 1e-5f, S("o"), S("L"), 1, 0, kFloats,
                                   f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_flatten_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_flatten_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), f("sign"));
       },
       {{"sign", "i"}}},
      {"add_reshape_layer_fix8b_v2",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int ns[2] = {1, -1};
         add_reshape_layer_fix8b_v2(h, S("i"), kS, 4, S("o"), ns, 2, f("sign"));
       },
       {{"sign", "i"}}},
      {"add_active_layer_fix8b_v2",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_active_layer_fix8b_v2(h, S("i"), kS, 4, S("o"), f("input_sign"), 0.5f, 0.25f,
                                   f("output_sign"), 1, nullptr, 0);
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_dropout_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_dropout_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), f("sign"));
       },
       {{"sign", "o"}}},
      {"add_upsample_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int out[4] = {1, 8, 8, 8};
         add_upsample_layer_fix8b(h, kS, 4, S("i"), out, 4, S("o"), 2, f("input_sign"),
                                  f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_crop_layer_fix8b_v2",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int out[4] = {1, 8, 2, 2};
         const int offs[4] = {0, 0, 1, 1};
         add_crop_layer_fix8b_v2(h, kS, 4, S("i"), S("o"), out, 4, S("o"), offs, f("sign"), 2);
       },
       {{"sign", "i"}}},
      {"add_pooling_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int out[4] = {1, 8, 2, 2};
         add_pooling_layer_fix8b(h, kS, 4, S("i"), out, 4, S("o"), 2, 2, 0, 0, 0, 0, 2, 2, 0, 0,
                                 f("input_sign"), f("output_sign"), 0, 0);
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_pooling3d_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int* outs[1] = {kS5};
         const int dims[1] = {5};
         // The name is held in a local because the array below stores its pointer until the
         // builder call on a later statement; a temporary from S would already be destroyed by
         // then.
         const std::string o = std::string("o") + tag;
         const char* names[1] = {o.c_str()};
         add_pooling3d_layer_fix8b(h, kS5, 5, S("i"), 1, outs, dims, names, 1, 1, 1, 0, 0, 0, 0, 0,
                                   0, 1, 1, 1, 0, 0, 0, 0, S("L"), nullptr, f("input_sign"),
                                   f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_interp_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int out[4] = {1, 8, 8, 8};
         add_interp_layer_fix8b(h, kS, 4, S("i"), out, 4, S("o"), 0, 0, 0, f("sign"));
       },
       {{"sign", "i"}}},
      {"add_lrn_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_lrn_layer_fix8b(h, kS, 4, S("i"), kS, 4, 1e-4f, 0.75f, 1.0f, 0.5f, 0.5f, S("o"), 5,
                             f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_prelu_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         // The slope has a sign of its own, separate from input and output, and shows up as the
         // type of the coefficient tensor named after the layer: layer "L_7" gives
         // "L_7_slope_param".
         add_prelu_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), S("L"), 0, w, f("input_sign"),
                               f("output_sign"), f("slope_sign"), 3);
       },
       {{"input_sign", "i"}, {"output_sign", "o"}, {"slope_sign", "L_slope_param"}}},
      {"add_relu_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_relu_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), 0, 100, 0, f("input_sign"),
                              f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_softmax_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_softmax_layer_fix8b(h, kS, 4, S("i"), kS, 4, 0.5f, S("o"), 16, 1, 8, f("sign"));
       },
       {{"sign", "i"}}},
      {"add_shufflechannel_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_shufflechannel_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), 2, f("sign"));
       },
       {{"sign", "o"}}},
      {"add_pooling_tf_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int out[4] = {1, 8, 2, 2};
         add_pooling_tf_layer_fix8b(h, kS, 4, S("i"), out, 4, S("o"), 2, 2, 0, 0, 0, 0, 2, 2, 1,
                                    f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      // A data move takes one sign for both ends (another output sign is
      // refused): the probed flag goes to both.
      {"add_stride_slice_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int e[4] = {1, 8, 4, 4};
         // The test raises one flag at a time, so one summand is always 0 and the sum is the
         // probed value itself, 0, 1 or 2. Passing it for both ends keeps the signs equal. The
         // empty tensor name for output_sign means that its three calls are still made but no type
         // is compared.
         add_stride_slice_layer_fix8b(h, S("i"), kS, 4, S("o"), kZeros, e, kOnes, 4, 0, 0, 0, 0, 0,
                                      f("input_sign") + f("output_sign"),
                                      f("input_sign") + f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", ""}}},
      {"add_space_to_batch_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int block[2] = {2, 2};
         add_space_to_batch_layer_fix8b(h, S("i"), kS, 4, 0, nullptr, block, 0, nullptr, kZeros,
                                        S("o"), f("input_sign") + f("output_sign"),
                                        f("input_sign") + f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", ""}}},
      {"add_batch_to_space_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         // The batch holds the four cells of a 2x2 block: 4 / (2 * 2) = 1 batch item and a plane
         // of 2 * 2 = 4 in each direction, which is kS again.
         const int in[4] = {4, 8, 2, 2};
         const int block[2] = {2, 2};
         add_batch_to_space_layer_fix8b(h, S("i"), in, 4, 0, nullptr, block, 0, nullptr, kZeros,
                                        S("o"), f("input_sign") + f("output_sign"),
                                        f("input_sign") + f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", ""}}},
      {"add_shape_ref_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_shape_ref_layer_fix8b(h, S("i"), kS, 4, S("o"), f("sign"));
       },
       {{"sign", "i"}}},
      {"add_shape_assign_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_shape_assign_layer_fix8b(h, S("i"), kS, 4, S("s"), S("o"), f("sign"));
       },
       {{"sign", "i"}}},
      {"add_squeeze_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_squeeze_layer_fix8b(h, S("i"), kS, 4, kZeros, 1, S("o"), f("sign"));
       },
       {{"sign", "i"}}},
      {"add_expand_ndims_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         add_expand_ndims_layer_fix8b(h, S("i"), kS, 4, nullptr, 0, 1, S("o"), f("sign"));
       },
       {{"sign", "i"}}},
      {"add_tile_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int t[4] = {1, 1, 2, 2};
         const int sign = f("input_sign") + f("output_sign");
         add_tile_layer_fix8b(h, S("i"), kS, 4, 0, nullptr, 1, nullptr, t, S("o"), sign, sign, 0);
       },
       {{"input_sign", "i"}, {"output_sign", ""}}},
      {"add_arg_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int out[4] = {1, 1, 4, 4};
         add_arg_layer_fix8b(h, kS, 4, S("i"), out, 4, S("o"), f("input_sign"), 1, 0);
       },
       {{"input_sign", "i"}}},
      {"add_transpose_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         // This builder ends the process when its two signs differ, so the single probed flag is
         // passed for both, and the probe lists in_sign alone.
         add_transpose_layer_fix8b(h, S("i"), S("o"), kS, kOrder, 4, f("in_sign"), f("in_sign"));
       },
       {{"in_sign", "i"}}},
      {"add_reduce_full_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int axes[1] = {1};
         // The two signs must agree: one flag for both.
         const int s = f("in_sign") + f("out_sign");
         // Adding the two flags keeps the signs equal while either one is probed. Unlike the data
         // moves above, both arguments have a tensor here, so the output type is compared too.
         add_reduce_full_layer_fix8b(h, S("i"), S("o"), kS, 4, axes, 0.5f, 0.5f, 1, 0, 1, s, s);
       },
       {{"in_sign", "i"}, {"out_sign", "o"}}},
      {"add_conv_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         // A bias is requested, since otherwise no bias tensor would exist whose type could be
         // read. Weight and bias are named from the layer name, so their tensors are found as "L"
         // + tag + "_weight" and "L" + tag + "_bias".
         add_conv_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), S("L"), w, w, 3, 3, 1, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, f("input_sign"), f("output_sign"), f("weight_sign"),
                              f("bias_sign"), 2, false);
       },
       {{"input_sign", "i"},
        {"output_sign", "o"},
        {"weight_sign", "L_weight"},
        {"bias_sign", "L_bias"}}},
      {"add_conv3d_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         add_conv3d_layer_fix8b(h, kS5, 5, S("i"), kS5, 5, S("o"), S("L"), w, w, 1, 3, 3, 1, 0, 0,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, f("input_sign"), f("output_sign"),
                                f("weight_sign"), f("bias_sign"), 2);
       },
       {{"input_sign", "i"},
        {"output_sign", "o"},
        {"weight_sign", "L_weight"},
        {"bias_sign", "L_bias"}}},
      {"add_deconv_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         add_deconv_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), S("L"), w, w, 3, 3, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, f("input_sign"), f("output_sign"), f("weight_sign"),
                                f("bias_sign"), 2);
       },
       {{"input_sign", "i"},
        {"output_sign", "o"},
        {"weight_sign", "L_weight"},
        {"bias_sign", "L_bias"}}},
      {"add_pad_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int p[4] = {1, 1, 1, 1};
         add_pad_layer_fix8b(h, kS, 4, S("i"), kPad6, 4, 0.0f, S("o"), p, 2, 0, f("input_sign"),
                             f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_eltwise_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
         // Both names live in locals until the call, because the names array holds bare pointers
         // into them.
         const std::string a = std::string("i") + tag, b = std::string("j") + tag;
         const char* names[2] = {a.c_str(), b.c_str()};
         // One flag drives the whole sign array. The probe then looks at the second input, "j",
         // which also shows that the reading is applied beyond the first array entry.
         const int signs[2] = {f("input_signs"), f("input_signs")};
         add_eltwise_layer_fix8b(h, 2, shapes, dims, names, kS, 4, S("o"), 1, kFloats, signs,
                                 f("output_sign"), kZeros);
       },
       {{"input_signs", "j"}, {"output_sign", "o"}}},
      {"add_concat_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
         // Joining two kS inputs on axis 1 gives 8 + 8 = 16 channels.
         const int out[4] = {1, 16, 4, 4};
         const std::string a = std::string("i") + tag, b = std::string("j") + tag;
         const char* names[2] = {a.c_str(), b.c_str()};
         const int signs[2] = {f("input_signs"), f("input_signs")};
         add_concat_layer_fix8b(h, 2, shapes, dims, names, out, 4, S("o"), 1, signs,
                                f("output_sign"), kZeros, kOnes);
       },
       {{"input_signs", "j"}, {"output_sign", "o"}}},
      {"add_multiregion_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int* shapes[1] = {kS};
         const int dims[1] = {4};
         const std::string a = std::string("i") + tag;
         const char* names[1] = {a.c_str()};
         add_multiregion_layer_fix8b(h, 1, shapes, dims, names, kS, 4, S("o"), 1, 2, 1, kOnes,
                                     f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_split_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int* shapes[1] = {kS};
         const int dims[1] = {4};
         const std::string a = std::string("o") + tag;
         const char* names[1] = {a.c_str()};
         add_split_layer_fix8b(h, kS, 4, S("i"), 1, shapes, dims, names, f("sign"));
       },
       {{"sign", "i"}}},
      {"add_tf_split_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int half[4] = {1, 4, 4, 4};
         const int* shapes[2] = {half, half};
         const int dims[2] = {4, 4};
         const std::string a = std::string("o") + tag, b = std::string("p") + tag;
         const char* names[2] = {a.c_str(), b.c_str()};
         const int sizes[2] = {4, 4};
         add_tf_split_layer_fix8b(h, kS, 4, S("i"), 2, shapes, dims, names, 4, 1, sizes, 2,
                                  f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_psroipooling_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int roi[2] = {4, 5};
         // Position-sensitive pooling spends its channels on the bins: 8 channels over 2 * 2 bins
         // leave 2 output channels, for each of the 4 regions. Plain region pooling in the next
         // probe keeps all 8 channels.
         const int out[4] = {4, 2, 2, 2};
         add_psroipooling_layer_fix8b(h, kS, 4, S("i"), roi, 2, 0.5f, S("r"), out, 4, S("o"), 2, 2,
                                      4, f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_roipooling_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int roi[2] = {4, 5};
         const int out[4] = {4, 8, 2, 2};
         add_roipooling_layer_fix8b(h, kS, 4, S("i"), roi, 2, 0.5f, S("r"), out, 4, S("o"), 2, 2, 4,
                                    f("sign"));
       },
       {{"sign", "i"}}},
      {"add_rpnproposal_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int in0[4] = {1, 18, 4, 4}, in1[4] = {1, 36, 4, 4}, in2[2] = {1, 3};
         const int out[2] = {200, 5};
         add_rpnproposal_layer_fix8b(h, in0, 4, S("i"), in1, 4, 0.7f, 0.1f, 1.0f, S("j"), in2, 2,
                                     S("k"), out, 2, S("o"), 16, 16, 16, 100, 50, f("sign"));
       },
       {{"sign", "j"}}},
      {"add_select_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         // All four tensors of a select take independent signs, so each is probed by itself. The
         // zeros after the branch names mark both branches as tensors; a constant branch would
         // have no tensor to inspect.
         add_select_layer_fix8b(h, S("c"), kS, S("a"), 0, 0, S("b"), 0, 0, S("o"), f("cond_sign"),
                                f("s0_sign"), f("s1_sign"), f("output_sign"), 1, 0, 1, 0, kS, 4);
       },
       {{"cond_sign", "c"}, {"s0_sign", "a"}, {"s1_sign", "b"}, {"output_sign", "o"}}},
      {"add_slice_like_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int small[4] = {1, 8, 2, 2};
         const int* shapes[2] = {kS, small};
         const int dims[2] = {4, 4};
         const std::string a = std::string("i") + tag, b = std::string("j") + tag;
         const char* names[2] = {a.c_str(), b.c_str()};
         const int axes[2] = {2, 3};
         // The probe checks the type of the output "o" rather than of an input: the builder takes
         // no output sign, so the output type has to follow from this array.
         const int signs[2] = {f("signs"), f("signs")};
         add_slice_like_layer_fix8b(h, shapes, dims, names, small, 4, S("o"), axes, 2, signs);
       },
       {{"signs", "o"}}},
      {"add_fc_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         // The input count 128 is the flattened kS, 8 * 4 * 4, and 16 agrees with the last entry
         // of the output shape.
         const int out[2] = {1, 16};
         add_fc_layer_fix8b(h, kS, 4, S("i"), out, 2, S("o"), S("L"), 128, 16, w, w, 1, 0,
                            f("input_sign"), f("output_sign"), f("weight_sign"), f("bias_sign"), 3);
       },
       {{"input_sign", "i"},
        {"output_sign", "o"},
        {"weight_sign", "L_weight"},
        {"bias_sign", "L_bias"}}},
      {"add_batchnorm_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         add_batchnorm_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), S("L"), w, w, f("input_sign"),
                                   f("output_sign"), f("mean_sign"), f("variance_sign"), kOnes);
       },
       {{"input_sign", "i"},
        {"output_sign", "o"},
        {"mean_sign", "L_mean_param"},
        {"variance_sign", "L_variance_param"}}},
      {"add_scale_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         // Not right after a batch normalisation.
         add_dropout_layer_fix8b(h, kS, 4, S("d"), kS, 4, S("i"), f("input_sign"));
         // The dropout layer gives the scale's input a producer that is no batch normalisation;
         // the builder refuses to scale the output of one. Both calls pass the same input sign, so
         // the tensor they share is never asked to have two types.
         add_scale_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), S("L"), f("input_sign"),
                               f("output_sign"), w, w, w);
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_scale_layer_fix8b_v2",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         const int* shapes[1] = {kS};
         const int dims[1] = {4};
         const std::string a = std::string("i") + tag;
         const char* names[1] = {a.c_str()};
         // With one input the scale comes as data, so the scale pointer is set and the bias
         // pointer is null. The right shifts near the end must not be null, or the builder ends
         // the process.
         add_scale_layer_fix8b_v2(h, 1, shapes, dims, names, kS, 4, S("o"), S("L"), w, nullptr, 1,
                                  1, f("input_sign"), f("output_sign"), w, 0);
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_biasadd_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         add_biasadd_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), S("L"), 8, w, f("input_sign"),
                                 f("output_sign"), f("bias_sign"), 1, 0);
       },
       {{"input_sign", "i"}, {"output_sign", "o"}, {"bias_sign", "L_bias"}}},
      {"add_broadcast_binary_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int signs[2] = {f("signs"), f("signs")};
         add_broadcast_binary_layer_fix8b(h, S("a"), kS, 4, 0, nullptr, S("b"), kOne, 4, 0, nullptr,
                                          S("o"), 0, signs, f("output_sign"), kOnes, kZeros);
       },
       {{"signs", "b"}, {"output_sign", "o"}}},
      {"add_eltwise_binary_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int signs[2] = {f("signs"), f("signs")};
         add_eltwise_binary_layer_fix8b(h, S("a"), 0, nullptr, S("b"), 0, nullptr, kS, 4, S("o"), 0,
                                        signs, f("output_sign"), kOnes, kZeros);
       },
       {{"signs", "b"}, {"output_sign", "o"}}},
      {"add_const_binary_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         // Two signs are passed although the layer has just one tensor input, because the array
         // covers both operands, the constant included.
         const int signs[2] = {f("signs"), f("signs")};
         add_const_binary_layer_fix8b(h, S("i"), kS, 4, S("o"), 0, 2.0f, 0, signs, f("output_sign"),
                                      kOnes, kZeros);
       },
       {{"signs", "i"}, {"output_sign", "o"}}},
      {"add_priorbox_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         const int out[3] = {1, 2, 32};
         add_priorbox_layer_fix8b(h, kS, 4, S("i"), out, 3, S("o"), w, f("input_sign"),
                                  f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_priorbox_cpu_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         const int out[3] = {1, 2, 32};
         add_priorbox_cpu_layer_fix8b(h, kS, 4, S("i"), out, 3, 8.0f, 8.0f, 0.5f, 0.0f, S("o"), w,
                                      kFloats, 1, kFloats, 1, kFloats, 1, kFloats, 4, 2, 32, 32, 4,
                                      4, 32, 32, 0, false, true, false, f("input_sign"),
                                      f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
  };
}

// Each reading written out by hand: flags 0, 1, 2.
DATA_TYPE_T expected_type(sign_reading r, int flag) {
  // Flag 2 is what tells the readings apart: with 0 and 1 alone the first three rows are
  // identical. For 2, equal_one falls back to unsigned, nonzero stays signed and three_way selects
  // 16 bits. bias16 treats 2 like equal_one, but in the 16-bit types.
  static const std::map<sign_reading, std::vector<DATA_TYPE_T>> table = {
      {sign_reading::equal_one, {DTYPE_UINT8, DTYPE_INT8, DTYPE_UINT8}},
      {sign_reading::nonzero, {DTYPE_UINT8, DTYPE_INT8, DTYPE_INT8}},
      {sign_reading::three_way, {DTYPE_UINT8, DTYPE_INT8, DTYPE_INT16}},
      {sign_reading::bias16, {DTYPE_UINT16, DTYPE_INT16, DTYPE_UINT16}},
  };
  // A reading without a row makes at() throw, so a new enumerator must be added to the table. The
  // second index is unchecked, so flag has to stay within 0 to 2.
  return table.at(r)[flag];
}

// Checks the sign table and the probes against each other in both directions. For each table row
// the builder runs with flags 0, 1 and 2 in that one argument and 0 elsewhere, and the type of the
// mapped tensor is compared with the row's reading. A builder argument added to the table without
// a probe stops the test, and a probe argument missing from the table fails it.
TEST_F(Fix8bBuilders, EverySignArgumentGivesTheTypeOfItsReading) {
  const std::vector<SignProbe> probes = sign_probes();
  // The map stores pointers into the probes vector, which therefore must not be changed or
  // destroyed while the loop runs.
  std::map<std::string, const SignProbe*> by_builder;
  for (const SignProbe& p : probes) by_builder[p.builder] = &p;
  int n = 0;
  for (const fix8b_sign_arg& a : kFix8bSignArgs) {
    SCOPED_TRACE(std::string(a.builder) + " " + a.arg);
    // Stops here rather than continuing, because the lookup that follows throws when the builder
    // has no probe.
    ASSERT_EQ(by_builder.count(a.builder), 1u);
    const SignProbe& p = *by_builder.at(a.builder);
    ASSERT_EQ(p.tensor_of.count(a.arg), 1u);
    for (int flag = 0; flag <= 2; ++flag) {
      // The counter is never reset, so each call gets names of its own: the first row uses _0, _1
      // and _2, the next one _3 to _5. Resetting it per row would let a later call meet tensors
      // already typed by an earlier one.
      const std::string tag = "_" + std::to_string(n++);
      // Compares text, not pointers: converting one side to std::string selects the content
      // comparison. All arguments other than the probed one read 0.
      p.build(handle_, tag, [&](const char* arg) { return arg == std::string(a.arg) ? flag : 0; });
      const std::string& base = p.tensor_of.at(a.arg);
      if (base.empty()) continue;
      // Coefficient names carry the tag after the "L", not at the end. With tag _7, "L_weight"
      // becomes "L_7_weight" while a plain "i" becomes "i_7". A plain tensor must therefore not be
      // given a base name that starts with L.
      const std::string name = base[0] == 'L' ? "L" + tag + base.substr(1) : base + tag;
      EXPECT_EQ(dtype(name), expected_type(a.reading, flag)) << flag;
    }
  }
  // Every probed argument is in the table.
  for (const SignProbe& p : probes) {
    // The reverse direction: the loop above visits table rows only, so a probe key that the table
    // lacks would otherwise go unnoticed and its argument would never be tested.
    for (const auto& kv : p.tensor_of) {
      bool found = false;
      for (const fix8b_sign_arg& a : kFix8bSignArgs)
        found |= a.builder == std::string(p.builder) && a.arg == kv.first;
      EXPECT_TRUE(found) << p.builder << " " << kv.first;
    }
  }
}

// Forwarding builders pass their signs on unmapped: the reading is that of
// the builder they call.
TEST_F(Fix8bBuilders, ForwardingBuildersKeepTheCalleesReading) {
  // Sign 2 is passed on purpose. It makes "a" signed, which shows the non-zero reading, and the
  // gdma variant gets it on the output side, so "d" is signed and "c" is not.
  add_active_layer_fix8b(handle_, kS, 4, "a", kS, 4, 0.5f, 0.5f, "b", 2, 0, 1);
  add_active_layer_fix8b_gdma(handle_, kS, 4, "c", kS, 4, 0.5f, 0.5f, "d", 0, 2, 1);
  // The same value 2 gives the opposite result here: "e" becomes unsigned, because the reshape
  // builder behind this call treats 1 alone as signed.
  add_reshape_layer_fix8b(handle_, kS, 4, "e", kS, 1, "f", kOnes, 2);
  add_crop_layer_fix8b(handle_, kS, 4, "g", "h", kS, 4, "h", kZeros, 1);
  add_expand_dims_layer_fix8b(handle_, "k", kS, 4, 0, "l", 1);
  // Comparing all seven types as one vector prints the complete set when a single one differs. The
  // enumerators convert to int, so a mismatch shows up as numbers.
  EXPECT_EQ(std::vector<int>({dtype("a"), dtype("b"), dtype("c"), dtype("d"), dtype("e"),
                              dtype("g"), dtype("k")}),
            std::vector<int>({DTYPE_INT8, DTYPE_UINT8, DTYPE_UINT8, DTYPE_INT8, DTYPE_UINT8,
                              DTYPE_INT8, DTYPE_INT8}));
  // The extended element-wise binary reads its signs non-zero as signed,
  // the third input always unsigned.
  const int signs[2] = {2, 0};
  // The first input gets sign 2 and the second 0. The trailing 2 is the output sign, which makes
  // "xo" signed under the same non-zero rule.
  add_eltwise_binary_layer_fix8b_ex(handle_, "xa", kS, 4, "xb", "xc", "xo", 0, signs, kOnes, kZeros,
                                    2);
  EXPECT_EQ(std::vector<int>({dtype("xa"), dtype("xb"), dtype("xc"), dtype("xo")}),
            std::vector<int>({DTYPE_INT8, DTYPE_UINT8, DTYPE_UINT8, DTYPE_INT8}));
}

// ---- records: one case per builder

struct RecordCase {
  // Label printed with any failure inside the case, since all cases share the same few assertions.
  const char* what;
  std::function<void(void*)> build;
  const char* out;  // the output that names the layer
  layer_type type;
  std::vector<std::string> ins;  // empty: not checked
  // May be null when type and inputs say enough. It runs after the build function has returned, so
  // whatever it reads through the record must have been kept by the graph, not left in the
  // caller's local arrays.
  std::function<void(const layer_param&)> check;
};

// All cases build into the one graph of the fixture, one after another. Tensor names must
// therefore be unique across the whole list, except where a case deliberately consumes an earlier
// output: the shape assign case takes "sref_o" from the shape ref case, so their order matters.
TEST_F(Fix8bBuilders, EveryBuilderAddsItsLayerAndRecord) {
  const void* w = bytes();
  const int s3[3] = {8, 4, 4};
  const std::vector<RecordCase> cases = {
      {"reorg: reverse is true only for 1",
       [](void* h) {
         const int out[4] = {1, 32, 2, 2};
         // The arguments 2, 2, 1 are stride, reverse and sign. The reverse value 2 is recorded as
         // 0, where a plain truth test would have given 1.
         add_reorg_layer_fix8b(h, kS, 4, "reorg_i", out, 4, "reorg_o", 2, 2, 1);
       },
       "reorg_o",
       QYNET_REORG,
       {"reorg_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.reorg_param.stride, 2);
         EXPECT_EQ(p.layer_param_u.reorg_param.reverse, 0);
       }},
      {"permute",
       [](void* h) {
         const int out[4] = {1, 4, 4, 8};
         add_permute_layer_fix8b(h, kS, 4, "perm_i", out, 4, "perm_o", kOrder, 1);
       },
       "perm_o",
       QYNET_PERMUTE,
       {"perm_i"},
       [](const layer_param& p) {
         const int* o = p.layer_param_u.permute_param.permute_order;
         EXPECT_EQ(std::vector<int>(o, o + 4), std::vector<int>({0, 2, 3, 1}));
       }},
      {"normalize: flags true only for 1",
       [](void* h) {
         // The two flags are passed as 1 and 2 and recorded as 1 and 0, so a 2 does not count as
         // set for channel sharing.
         add_normalize_layer_fix8b(h, kS, 4, "norm_i", kS, 4, 1e-5f, "norm_o", "norm", 1, 2,
                                   kFloats, 1, 1);
       },
       "norm_o",
       QYNET_NORMALIZE,
       {},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.normalize_param.across_spatial, 1);
         EXPECT_EQ(p.layer_param_u.normalize_param.channel_shared, 0);
         EXPECT_FLOAT_EQ(p.layer_param_u.normalize_param.eps, 1e-5f);
       }},
      {"flatten ignores the output shape",
       [](void* h) { add_flatten_layer_fix8b(h, kS, 4, "flat_i", nullptr, 7, "flat_o", 1); },
       "flat_o",
       QYNET_RESHAPE,
       {"flat_i"},
       [](const layer_param& p) {
         // The null output shape and the dimension count 7 leave no trace: the record holds the
         // single entry -1, the request to infer one dimension from all elements, 128 for kS.
         EXPECT_EQ(p.layer_param_u.reshape_param.new_shape_size, 1);
         EXPECT_EQ(p.layer_param_u.reshape_param.new_shape[0], -1);
       }},
      {"reshape takes its count from the new shape",
       [](void* h) {
         const int ns[3] = {1, 8, 16};
         // The output shape is null and its count, 3, is used as the length of ns. The record then
         // holds exactly those three entries, 1 * 8 * 16 = 128 elements like the input.
         add_reshape_layer_fix8b(h, kS, 4, "resh_i", nullptr, 3, "resh_o", ns, 1);
       },
       "resh_o",
       QYNET_RESHAPE,
       {"resh_i"},
       [](const layer_param& p) {
         const reshape_layer_param& r = p.layer_param_u.reshape_param;
         EXPECT_EQ(std::vector<int>(r.new_shape, r.new_shape + r.new_shape_size),
                   std::vector<int>({1, 8, 16}));
       }},
      {"reshape v2",
       [](void* h) {
         const int ns[2] = {0, -1};
         add_reshape_layer_fix8b_v2(h, "resh2_i", kS, 4, "resh2_o", ns, 2, 0);
       },
       "resh2_o",
       QYNET_RESHAPE,
       {"resh2_i"},
       nullptr},
      {"active v2 with coefficients",
       [](void* h) {
         const float c[2] = {0.5f, 2.0f};
         add_active_layer_fix8b_v2(h, "act2_i", kS, 4, "act2_o", 1, 0.5f, 0.25f, 1, 4, c, 2);
       },
       "act2_o",
       QYNET_ACTIVE,
       {"act2_i"},
       [](const layer_param& p) {
         const active_layer_param& a = p.layer_param_u.active_param;
         EXPECT_EQ(a.active_type, 4);
         EXPECT_FLOAT_EQ(a.input_scale_back2float, 0.5f);
         EXPECT_FLOAT_EQ(a.output_scale_back2float, 0.25f);
         // The coefficient array was a local of the build function and is gone by now, so this
         // value can be right only if the builder kept its own copy.
         EXPECT_FLOAT_EQ(a.coeffs[1], 2.0f);
       }},
      {"active",
       [](void* h) {
         add_active_layer_fix8b(h, kS, 4, "act_i", kS, 4, 0.5f, 0.5f, "act_o", 1, 1, 1);
       },
       "act_o",
       QYNET_ACTIVE,
       {"act_i"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.active_param.active_type, 1); }},
      {"active gdma",
       [](void* h) {
         add_active_layer_fix8b_gdma(h, kS, 4, "actg_i", kS, 4, 0.5f, 0.5f, "actg_o", 1, 1, 0);
       },
       "actg_o",
       QYNET_ACTIVE,
       {"actg_i"},
       nullptr},
      {"dropout",
       [](void* h) { add_dropout_layer_fix8b(h, kS, 4, "drop_i", kS, 4, "drop_o", 1); },
       "drop_o",
       QYNET_DROPOUT,
       {"drop_i"},
       nullptr},
      {"upsample",
       [](void* h) {
         const int out[4] = {1, 8, 8, 8};
         add_upsample_layer_fix8b(h, kS, 4, "up_i", out, 4, "up_o", 2, 1, 1);
       },
       "up_o",
       QYNET_UPSAMPLE,
       {"up_i"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.upsample_param.size, 2); }},
      {"crop v2",
       [](void* h) {
         const int offs[4] = {0, 0, 1, 1};
         // The output name is passed twice: the second time as the output itself, the first time
         // in the place before the output shape. The builder records the crop as a slice layer,
         // with no separate crop type.
         add_crop_layer_fix8b_v2(h, kS, 4, "crop_i", "crop_o", pooled_shape(), 4, "crop_o", offs, 1,
                                 2);
       },
       "crop_o",
       QYNET_SLICE,
       {},
       nullptr},
      {"crop",
       [](void* h) {
         const int offs[4] = {0, 0, 1, 1};
         add_crop_layer_fix8b(h, kS, 4, "crop1_i", "crop1_o", pooled_shape(), 4, "crop1_o", offs,
                              0);
       },
       "crop1_o",
       QYNET_SLICE,
       {},
       nullptr},
      {"pooling: flags, fixed scale, shift and dilation",
       [](void* h) {
         // The flags do not all follow one rule. The 2 passed for the averaging mode is recorded
         // as 0, while the 3 among the last two flags is recorded as 1. Scale, shift and dilation
         // are not arguments at all and must come out as 1, 0 and 1.
         add_pooling_layer_fix8b(h, kS, 4, "pool_i", pooled_shape(), 4, "pool_o", 2, 2, 0, 1, 0, 1,
                                 2, 2, 1, 2, 1, 1, 3, 1);
       },
       "pool_o",
       QYNET_POOL,
       {"pool_i"},
       [](const layer_param& p) {
         const pool_layer_param& q = p.layer_param_u.pool_param;
         EXPECT_EQ(std::vector<int>({q.kh, q.kw, q.pad_h, q.pad_h_after, q.stride_h, q.is_avg_pool,
                                     q.avg_pooling_mode, q.is_global_pool, q.out_ceil_mode, q.scale,
                                     q.rshift, q.rshift_mode, q.dh, q.dw}),
                   std::vector<int>({2, 2, 0, 1, 2, 1, 0, 1, 1, 1, 0, 0, 1, 1}));
       }},
      {"pooling3d",
       [](void* h) {
         const int* outs[1] = {kS5};
         const int dims[1] = {5};
         const char* names[1] = {"p3_o"};
         // The 5 is passed as the global flag and recorded as 1, so any normalisation change that
         // stored raw values would show up here.
         add_pooling3d_layer_fix8b(h, kS5, 5, "p3_i", 1, outs, dims, names, 1, 3, 3, 0, 0, 1, 1, 1,
                                   1, 1, 1, 1, 1, 1, 5, 0, "p3", nullptr, 1, 1);
       },
       "p3_o",
       QYNET_POOL3D,
       {"p3_i"},
       [](const layer_param& p) {
         const pool3d_layer_param& q = p.layer_param_u.pool3d_param;
         EXPECT_EQ(std::vector<int>({q.kt, q.kh, q.pad_h, q.is_avg_pool, q.avg_pooling_mode,
                                     q.is_global_pool, q.quant_mode}),
                   std::vector<int>({1, 3, 1, 1, 1, 1, 0}));
       }},
      {"pooling3d v2 is never global",
       [](void* h) {
         const int* outs[1] = {kS5};
         const int dims[1] = {5};
         const char* names[1] = {"p3v_o"};
         // The 2x4x4 kernel covers the complete depth, height and width of kS5, and the layer must
         // still not be marked as global. The averaging mode 7 is reduced to 1, while the
         // quantisation mode 2 is kept as a number.
         add_pooling3d_layer_fix8b_v2(h, kS5, 5, "p3v_i", 1, outs, dims, names, 2, 4, 4, 0, 0, 0, 0,
                                      0, 0, 1, 1, 1, 1, 7, 2, 0, DTYPE_INT8, DTYPE_UINT8, "p3v",
                                      nullptr);
       },
       "p3v_o",
       QYNET_POOL3D,
       {"p3v_i"},
       [](const layer_param& p) {
         const pool3d_layer_param& q = p.layer_param_u.pool3d_param;
         EXPECT_EQ(std::vector<int>({q.is_global_pool, q.avg_pooling_mode, q.quant_mode}),
                   std::vector<int>({0, 1, 2}));
       }},
      {"interp: fixed shape",
       [](void* h) {
         const int out[4] = {1, 8, 8, 8};
         // The arguments 1, 2, 3 end up as the leading pad, the trailing pad and the platform
         // value. The two alignment flags have no argument in this builder and have to be recorded
         // as 0.
         add_interp_layer_fix8b(h, kS, 4, "interp_i", out, 4, "interp_o", 1, 2, 3, 1);
       },
       "interp_o",
       QYNET_INTERP,
       {"interp_i"},
       [](const layer_param& p) {
         const interp_layer_param& q = p.layer_param_u.interp_param;
         EXPECT_EQ(std::vector<int>({q.shape_is_fixed, q.pad_bag, q.pad_end, q.align_corners,
                                     q.half_pixel_centers, q.platform_sp}),
                   std::vector<int>({1, 1, 2, 0, 0, 3}));
       }},
      {"lrn",
       [](void* h) {
         add_lrn_layer_fix8b(h, kS, 4, "lrn_i", kS, 4, 1e-4f, 0.75f, 2.0f, 0.5f, 0.25f, "lrn_o", 5,
                             1, 1);
       },
       "lrn_o",
       QYNET_LRN,
       {"lrn_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.lrn_param.size, 5);
         EXPECT_FLOAT_EQ(p.layer_param_u.lrn_param.beta, 0.75f);
       }},
      {"prelu",
       [w](void* h) {
         add_prelu_layer_fix8b(h, kS, 4, "prelu_i", kS, 4, "prelu_o", "prelu", 1, w, 1, 1, 1, 5);
       },
       "prelu_o",
       QYNET_PRELU,
       {},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.prelu_param.channel_shared, 1);
         EXPECT_EQ(p.layer_param_u.prelu_param.rshift_bit, 5);
       }},
      {"relu: zero slope",
       [](void* h) { add_relu_layer_fix8b(h, kS, 4, "relu_i", kS, 4, "relu_o", 0, 100, 2, 1, 1); },
       "relu_o",
       QYNET_RELU,
       {"relu_i"},
       [](const layer_param& p) { EXPECT_FLOAT_EQ(p.relu_upper_limit, 100.0f); }},
      {"relu: a slope makes a shared prelu",
       [](void* h) { add_relu_layer_fix8b(h, kS, 4, "lrelu_i", kS, 4, "lrelu_o", 3, 0, 2, 1, 1); },
       "lrelu_o",
       QYNET_PRELU,
       {},
       [](const layer_param& p) {
         // Slope 3 turns the layer into a PReLU whose single slope is shared by all channels,
         // stored as the float 3.0. With slope 0, in the case before, the layer stays a ReLU and
         // carries the upper limit.
         EXPECT_EQ(p.layer_param_u.prelu_param.channel_shared, 1);
         EXPECT_FLOAT_EQ(p.layer_param_u.prelu_param.shared_slope, 3.0f);
       }},
      {"softmax: not log",
       [](void* h) { add_softmax_layer_fix8b(h, kS, 4, "sm_i", kS, 4, 0.5f, "sm_o", 16, 1, 8, 1); },
       "sm_o",
       QYNET_SOFTMAX,
       {"sm_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.softmax_param.log, 0);
         EXPECT_EQ(p.layer_param_u.softmax_param.begin_axis, 1);
       }},
      {"shufflechannel",
       [](void* h) { add_shufflechannel_layer_fix8b(h, kS, 4, "shuf_i", kS, 4, "shuf_o", 2, 1); },
       "shuf_o",
       QYNET_SHUFFLECHANNEL,
       {"shuf_i"},
       nullptr},
      {"pooling tf",
       [](void* h) {
         add_pooling_tf_layer_fix8b(h, kS, 4, "ptf_i", pooled_shape(), 4, "ptf_o", 2, 2, 0, 1, 0, 1,
                                    2, 2, 2, 1, 1);
       },
       "ptf_o",
       QYNET_POOLTF,
       {"ptf_i"},
       nullptr},
      {"stride slice",
       [](void* h) {
         const int e[4] = {1, 8, 4, 4};
         add_stride_slice_layer_fix8b(h, "ss_i", kS, 4, "ss_o", kZeros, e, kOnes, 4, 1, 2, 0, 0, 0,
                                      1, 1);
       },
       "ss_o",
       QYNET_STRIDESLICE,
       {"ss_i"},
       nullptr},
      {"space to batch",
       [](void* h) {
         const int block[2] = {2, 2};
         add_space_to_batch_layer_fix8b(h, "s2b_i", kS, 4, 0, nullptr, block, 0, nullptr, kZeros,
                                        "s2b_o", 1, 1);
       },
       "s2b_o",
       QYNET_SPACE2BATCH,
       {"s2b_i"},
       nullptr},
      {"batch to space",
       [](void* h) {
         const int in[4] = {4, 8, 2, 2};
         const int block[2] = {2, 2};
         add_batch_to_space_layer_fix8b(h, "b2s_i", in, 4, 0, nullptr, block, 0, nullptr, kZeros,
                                        "b2s_o", 1, 1);
       },
       "b2s_o",
       QYNET_BATCH2SPACE,
       {"b2s_i"},
       nullptr},
      {"shape ref",
       [](void* h) { add_shape_ref_layer_fix8b(h, "sref_i", kS, 4, "sref_o", 1); },
       "sref_o",
       QYNET_SHAPE_REF,
       {"sref_i"},
       nullptr},
      {"shape assign",
       [](void* h) { add_shape_assign_layer_fix8b(h, "sas_i", kS, 4, "sref_o", "sas_o", 1); },
       "sas_o",
       QYNET_SHAPE_ASSIGN,
       {"sas_i", "sref_o"},
       nullptr},
      {"squeeze",
       [](void* h) { add_squeeze_layer_fix8b(h, "sq_i", kS, 4, kZeros, 1, "sq_o", 1); },
       "sq_o",
       QYNET_SQUEEZE_DIM,
       {"sq_i"},
       nullptr},
      {"expand ndims",
       [](void* h) { add_expand_ndims_layer_fix8b(h, "en_i", kS, 4, nullptr, 1, 2, "en_o", 1); },
       "en_o",
       QYNET_EXPAND_DIM,
       {"en_i"},
       [](const layer_param& p) {
         // The null pointer is the constant-input argument; 1 and 2 after it are the axis and the
         // number of dimensions to insert there.
         EXPECT_EQ(p.layer_param_u.expand_dim_param.axis, 1);
         EXPECT_EQ(p.layer_param_u.expand_dim_param.ndims, 2);
       }},
      {"expand dims: one dimension",
       [](void* h) { add_expand_dims_layer_fix8b(h, "ed_i", kS, 4, 3, "ed_o", 1); },
       "ed_o",
       QYNET_EXPAND_DIM,
       {"ed_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.expand_dim_param.axis, 3);
         // This builder has no count argument; it must behave like the previous one with a count
         // fixed at 1.
         EXPECT_EQ(p.layer_param_u.expand_dim_param.ndims, 1);
       }},
      {"tile",
       [](void* h) {
         const int t[4] = {1, 1, 2, 2};
         add_tile_layer_fix8b(h, "tile_i", kS, 4, 0, nullptr, 1, nullptr, t, "tile_o", 1, 1, 1);
       },
       "tile_o",
       QYNET_TILE,
       {"tile_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.tile_param.type, 1);
         // Entry 3 is read from the record after the local array t has gone out of scope, so the
         // coefficients must have been copied.
         EXPECT_EQ(p.layer_param_u.tile_param.tile_coeff[3], 2);
       }},
      {"arg",
       [](void* h) {
         const int out[4] = {1, 1, 4, 4};
         add_arg_layer_fix8b(h, kS, 4, "arg_i", out, 4, "arg_o", 1, 1, 1);
       },
       "arg_o",
       QYNET_ARG,
       {"arg_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.arg_param.axis, 1);
         EXPECT_EQ(p.layer_param_u.arg_param.method, 1);
         EXPECT_EQ(p.layer_param_u.arg_param.is_index_int32, 1);
       }},
      {"transpose: order as data",
       [](void* h) { add_transpose_layer_fix8b(h, "tr_i", "tr_o", kS, kOrder, 4, 0, 0); },
       "tr_o",
       QYNET_TRANSPOSE,
       {"tr_i"},
       [](const layer_param& p) {
         // The order must be stored in the record itself; the two signs are 0 here because they
         // are required to match, not because the layer needs unsigned data.
         const int* o = p.layer_param_u.transpose_param.order;
         EXPECT_EQ(std::vector<int>(o, o + 4), std::vector<int>({0, 2, 3, 1}));
       }},
      {"reduce full: the two scales",
       [](void* h) {
         const int axes[2] = {2, 3};
         add_reduce_full_layer_fix8b(h, "rf_i", "rf_o", kS, 4, axes, 0.5f, 0.25f, 2, 1, 1, 1, 1);
       },
       "rf_o",
       QYNET_REDUCE_FULL,
       {"rf_i"},
       [](const layer_param& p) {
         EXPECT_FLOAT_EQ(p.layer_param_u.reduce_full_param.bottom_scale, 0.5f);
         EXPECT_FLOAT_EQ(p.layer_param_u.reduce_full_param.top_scale, 0.25f);
       }},
      {"conv: names from the layer name; no bias reaches the layer",
       [w](void* h) {
         // A valid bias pointer is passed together with have_bias 0. The expected inputs stop at
         // "conv1_weight", so the flag decides and the pointer must not create a tensor.
         add_conv_layer_fix8b(h, kS, 4, "conv_i", kS, 4, "conv_o", "conv1", w, w, 3, 3, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 4, false);
       },
       "conv_o",
       QYNET_CONV,
       {"conv_i", "conv1_weight"},
       [](const layer_param& p) {
         const conv_layer_param& c = p.layer_param_u.conv_param;
         EXPECT_EQ(std::vector<int>({c.kh, c.kw, c.groups, c.pad_h, c.stride_h, c.dh, c.have_bias,
                                     c.rshift_num}),
                   std::vector<int>({3, 3, 1, 1, 1, 1, 0, 4}));
       }},
      {"conv v2: explicit names and types",
       [w](void* h) {
         // The caller names the weight and bias tensors and gives their types outright, with a
         // 16-bit bias, so nothing is derived from a layer name. This variant has no same-padding
         // argument and has to record 0 for it.
         add_conv_layer_fix8b_v2(h, kS, 4, "conv2_i", kS, 4, "conv2_o", "cw", w, "cb", w, 1, 1, 1,
                                 0, 0, 0, 0, 1, 1, 1, 1, 1, DTYPE_INT8, DTYPE_INT8, DTYPE_INT8,
                                 DTYPE_INT16, 0, false);
       },
       "conv2_o",
       QYNET_CONV,
       {"conv2_i", "cw", "cb"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.conv_param.is_tf_same_pad, 0);
         EXPECT_EQ(p.layer_param_u.conv_param.have_bias, 1);
       }},
      {"conv v3: same padding keeps large pads",
       [w](void* h) {
         // The final argument 3 turns on same padding, recorded as 1. The pad of 20 then stays in
         // the record and "conv3_i" is still the direct input, whereas an explicit padding above
         // 15 would be moved into pad layers in front.
         add_conv_layer_fix8b_v3(h, kS, 4, "conv3_i", kS, 4, "conv3_o", "c3w", w, "c3b", w, 1, 1, 1,
                                 20, 0, 0, 0, 1, 1, 1, 1, 0, DTYPE_INT8, DTYPE_INT8, DTYPE_INT8,
                                 DTYPE_INT16, 0, false, 3);
       },
       "conv3_o",
       QYNET_CONV,
       {"conv3_i", "c3w"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.conv_param.is_tf_same_pad, 1);
         EXPECT_EQ(p.layer_param_u.conv_param.pad_h, 20);
       }},
      {"conv3d",
       [w](void* h) {
         add_conv3d_layer_fix8b(h, kS5, 5, "c3d_i", kS5, 5, "c3d_o", "c3d", w, w, 1, 3, 3, 1, 0, 0,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 3);
       },
       "c3d_o",
       QYNET_CONV3D,
       {"c3d_i", "c3d_weight", "c3d_bias"},
       nullptr},
      {"deconv",
       [w](void* h) {
         add_deconv_layer_fix8b(h, kS, 4, "dc_i", kS, 4, "dc_o", "dc", w, w, 3, 3, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 2);
       },
       "dc_o",
       QYNET_DECONV,
       {"dc_i", "dc_weight", "dc_bias"},
       nullptr},
      {"pad: pairs fill the last rows",
       [s3](void* h) {
         const int out[3] = {8, 6, 6};
         const int p[6] = {0, 0, 1, 1, 1, 1};
         // The pairs are aligned with the end of the input's own dimensions: the first row is dims
         // minus pairs, here 3 - 3 = 0. They fill rows 0 to 2 and the unused fourth row stays 0.
         // Reading eight ints from the first element covers the whole 4x2 table.
         add_pad_layer_fix8b(h, s3, 3, "pad_i", out, 3, 2.0f, "pad_o", p, 3, 1, 1, 1);
       },
       "pad_o",
       QYNET_PAD,
       {"pad_i"},
       [](const layer_param& p) {
         const pad_layer_param& q = p.layer_param_u.pad_param;
         EXPECT_EQ(std::vector<int>(&q.paddings[0][0], &q.paddings[0][0] + 8),
                   std::vector<int>({0, 0, 1, 1, 1, 1, 0, 0}));
         EXPECT_FLOAT_EQ(q.pad_val, 2.0f);
         EXPECT_EQ(q.pad_mode, 1);
       }},
      {"pad of 5 dims",
       [](void* h) {
         const int out[5] = {1, 4, 2, 6, 6};
         const int p[4] = {1, 1, 1, 1};
         // Five dimensions select the 3-D pad layer with its 5x2 table. By the same alignment the
         // two pairs start at row 5 - 2 = 3, so the first six values stay 0 and the last four are
         // 1.
         add_pad_layer_fix8b(h, kS5, 5, "pad5_i", out, 5, 0.0f, "pad5_o", p, 2, 0, 1, 1);
       },
       "pad5_o",
       QYNET_PAD3D,
       {"pad5_i"},
       [](const layer_param& p) {
         const pad3d_layer_param& q = p.layer_param_u.pad3d_param;
         EXPECT_EQ(std::vector<int>(&q.paddings[0][0], &q.paddings[0][0] + 10),
                   std::vector<int>({0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
       }},
      {"eltwise",
       [](void* h) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
         const char* names[2] = {"elt_a", "elt_b"};
         const int signs[2] = {1, 0};
         const int shifts[2] = {1, 2};
         add_eltwise_layer_fix8b(h, 2, shapes, dims, names, kS, 4, "elt_o", 1, kFloats, signs, 1,
                                 shifts);
       },
       "elt_o",
       QYNET_ELTWISE,
       {"elt_a", "elt_b"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.eltwise_param.op_code, 1);
         EXPECT_EQ(p.layer_param_u.eltwise_param.in_rshift_num[1], 2);
       }},
      {"concat",
       [](void* h) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
         const int out[4] = {1, 16, 4, 4};
         const char* names[2] = {"cat_a", "cat_b"};
         const int signs[2] = {1, 1};
         add_concat_layer_fix8b(h, 2, shapes, dims, names, out, 4, "cat_o", 1, signs, 1, kZeros,
                                kOnes);
       },
       "cat_o",
       QYNET_CONCAT,
       {"cat_a", "cat_b"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.concat_param.concat_axis, 1); }},
      {"multiregion: the input count",
       [](void* h) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
         const char* names[2] = {"mr_a", "mr_b"};
         // The record's input_num comes from the same count of 2 that sizes the arrays; there is
         // no separate argument that could disagree with it.
         add_multiregion_layer_fix8b(h, 2, shapes, dims, names, kS, 4, "mr_o", 3, 4, 2, kOnes, 1,
                                     1);
       },
       "mr_o",
       QYNET_MULTIREGION,
       {"mr_a", "mr_b"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.multiregion_param.input_num, 2);
         EXPECT_EQ(p.layer_param_u.multiregion_param.classes, 3);
       }},
      {"split",
       [](void* h) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
         const char* names[2] = {"spl_o", "spl_p"};
         add_split_layer_fix8b(h, kS, 4, "spl_i", 2, shapes, dims, names, 1);
       },
       // The split layer call copies the input into each output.
       "spl_o",
       QYNET_IDENTITY,
       {"spl_i"},
       nullptr},
      {"tf split",
       [](void* h) {
         // Unequal parts that add up to the 8 input channels, 3 + 5, so the sizes cannot be
         // confused with an even split.
         const int a[4] = {1, 3, 4, 4}, b[4] = {1, 5, 4, 4};
         const int* shapes[2] = {a, b};
         const int dims[2] = {4, 4};
         const char* names[2] = {"tfs_o", "tfs_p"};
         const int sizes[2] = {3, 5};
         add_tf_split_layer_fix8b(h, kS, 4, "tfs_i", 2, shapes, dims, names, 4, 1, sizes, 2, 1, 1);
       },
       "tfs_o",
       QYNET_SPLIT_TF,
       {"tfs_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.split_tf_layer_param.axis, 1);
         EXPECT_EQ(p.layer_param_u.split_tf_layer_param.split_size[1], 5);
       }},
      {"tf split of one output is an identity",
       [](void* h) {
         const int* shapes[1] = {kS};
         const int dims[1] = {4};
         const char* names[1] = {"tfs1_o"};
         const int sizes[1] = {8};
         // A single part of size 8 covers the whole axis, so there is nothing to split; the
         // builder has to record a copy instead of a split layer with one output.
         add_tf_split_layer_fix8b(h, kS, 4, "tfs1_i", 1, shapes, dims, names, 4, 1, sizes, 1, 1, 1);
       },
       "tfs1_o",
       QYNET_IDENTITY,
       {"tfs1_i"},
       nullptr},
      {"psroipooling: data, then ROIs",
       [](void* h) {
         const int roi[2] = {4, 5};
         const int out[4] = {4, 2, 2, 2};
         add_psroipooling_layer_fix8b(h, kS, 4, "psr_i", roi, 2, 0.5f, "psr_r", out, 4, "psr_o", 2,
                                      2, 4, 1, 1);
       },
       "psr_o",
       QYNET_PSROIPOOLING,
       {"psr_i", "psr_r"},
       nullptr},
      {"roipooling",
       [](void* h) {
         const int roi[2] = {4, 5};
         const int out[4] = {4, 8, 2, 2};
         add_roipooling_layer_fix8b(h, kS, 4, "rp_i", roi, 2, 0.5f, "rp_r", out, 4, "rp_o", 2, 2, 4,
                                    1);
       },
       "rp_o",
       QYNET_ROIPOOLING,
       {"rp_i", "rp_r"},
       nullptr},
      {"rpn proposal: three inputs in order",
       [](void* h) {
         const int in0[4] = {1, 18, 4, 4}, in1[4] = {1, 36, 4, 4}, in2[2] = {1, 3};
         const int out[2] = {200, 5};
         add_rpnproposal_layer_fix8b(h, in0, 4, "rpn_a", in1, 4, 0.7f, 0.1f, 1.0f, "rpn_b", in2, 2,
                                     "rpn_c", out, 2, "rpn_o", 16, 16, 16, 100, 50, 1);
       },
       "rpn_o",
       QYNET_RPN,
       {"rpn_a", "rpn_b", "rpn_c"},
       nullptr},
      {"select: a constant branch is no input",
       [](void* h) {
         // The first branch is the constant 7, so its name "sel_a" must not become an input. The
         // layer is left with the condition and the second branch, in that order, and the constant
         // travels in the record.
         add_select_layer_fix8b(h, "sel_c", kS, "sel_a", 1, 7, "sel_b", 0, 0, "sel_o", 1, 1, 1, 1,
                                2, 1, 3, 2, kS, 4);
       },
       "sel_o",
       QYNET_SELECT,
       {"sel_c", "sel_b"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.select_param.s0_is_const, 1);
         EXPECT_FLOAT_EQ(p.layer_param_u.select_param.s0_value, 7.0f);
       }},
      {"slice like",
       [](void* h) {
         const int* shapes[2] = {kS, pooled_shape()};
         const int dims[2] = {4, 4};
         const char* names[2] = {"sl_a", "sl_b"};
         const int axes[2] = {2, 3};
         const int signs[2] = {1, 0};
         add_slice_like_layer_fix8b(h, shapes, dims, names, pooled_shape(), 4, "sl_o", axes, 2,
                                    signs);
       },
       "sl_o",
       QYNET_SLICELIKE,
       {"sl_a", "sl_b"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.slicelike_param.axis_num, 2); }},
      {"arith shift: per-channel shift input",
       [](void* h) {
         // A null shift pointer makes the shift a second tensor. Its name is the input name with
         // "per_channel_shift" appended and no separator, hence "xper_channel_shift" for an input
         // called "x". Code that looks the tensor up has to build the name the same way.
         add_arith_shift_layer_fix8b(h, kS, 4, "x", kS, 4, "ash_o", nullptr, 1, 0, 1, 0, DTYPE_INT8,
                                     DTYPE_INT8);
       },
       "ash_o",
       QYNET_ARITH_SHIFT,
       {"x", "xper_channel_shift"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.arith_shift_param.is_num_neuron, 0);
         EXPECT_EQ(p.layer_param_u.arith_shift_param.shift_mode, 1);
       }},
      {"arith shift: element-wise shift input",
       [](void* h) {
         // Shift mode 2 instead of 1 changes the generated suffix to "eltwise_shift", so the mode
         // is visible in the tensor name.
         add_arith_shift_layer_fix8b(h, kS, 4, "ashe_i", kS, 4, "ashe_o", nullptr, 1, 0, 2, 0,
                                     DTYPE_INT8, DTYPE_INT8);
       },
       "ashe_o",
       QYNET_ARITH_SHIFT,
       {"ashe_i", "ashe_ieltwise_shift"},
       nullptr},
      {"arith shift: constant",
       [](void* h) {
         const int8_t shift = 3;
         // With shift data given, is_num_neuron set and a shift number of 3, the shift goes into
         // the record and the layer keeps a single input. The data is a local variable, so the
         // graph may not rely on its address later.
         add_arith_shift_layer_fix8b(h, kS, 4, "ashc_i", kS, 4, "ashc_o", &shift, 1, 3, 0, 1,
                                     DTYPE_UINT8, DTYPE_UINT8);
       },
       "ashc_o",
       QYNET_ARITH_SHIFT,
       {"ashc_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.arith_shift_param.is_num_neuron, 1);
         EXPECT_EQ(p.layer_param_u.arith_shift_param.shift_num, 3);
       }},
      {"fc",
       [w](void* h) {
         const int out[2] = {1, 16};
         // The output count 999 contradicts the 16 in the output shape. The case still expects an
         // ordinary fully connected layer with both coefficient tensors.
         add_fc_layer_fix8b(h, kS, 4, "fc_i", out, 2, "fc_o", "fc", 128, 999, w, w, 1, 0, 1, 1, 1,
                            1, 3);
       },
       "fc_o",
       QYNET_FC,
       {"fc_i", "fc_weight", "fc_bias"},
       nullptr},
      {"scale: one scaled axis from 1",
       [w](void* h) {
         // The eight scale values apply to the channel axis: one axis, starting at axis 1. This
         // builder has no final integer argument, so caller_value must be 0, in contrast to the v2
         // case further down.
         add_scale_layer_fix8b(h, kS, 4, "sc_i", kS, 4, "sc_o", "sc", 1, 1, w, w, w);
       },
       "sc_o",
       QYNET_SCALE,
       {},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.scale_param.shape_axis, 1);
         EXPECT_EQ(p.layer_param_u.scale_param.shape_axis_num, 1);
         EXPECT_EQ(p.layer_param_u.scale_param.caller_value, 0);
       }},
      {"batchnorm",
       [w](void* h) {
         add_batchnorm_layer_fix8b(h, kS, 4, "bn_i", kS, 4, "bn_o", "bn", w, w, 1, 1, 1, 1, kOnes);
       },
       "bn_o",
       QYNET_BATCHNORM,
       {},
       nullptr},
      {"scale v2: two inputs, the final integer kept",
       [w](void* h) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
         const char* names[2] = {"sc2_i", "sc2_s"};
         // With two inputs the scale arrives as the tensor "sc2_s", which is why the scale pointer
         // is null here; passing data as well would end the process. The bias still comes from
         // memory.
         add_scale_layer_fix8b_v2(h, 2, shapes, dims, names, kS, 4, "sc2_o", "sc2", nullptr, w, 1,
                                  1, 1, 1, w, 42);
       },
       "sc2_o",
       QYNET_SCALE,
       {},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.scale_param.caller_value, 42); }},
      {"biasadd: the two integers kept",
       [w](void* h) {
         // The last two integers are not interpreted by the check, just followed into the record:
         // 5 into bottom_coeff and 6 into in_rshift_num.
         add_biasadd_layer_fix8b(h, kS, 4, "ba_i", kS, 4, "ba_o", "ba", 8, w, 1, 1, 1, 5, 6);
       },
       "ba_o",
       QYNET_BIASADD,
       {"ba_i", "ba_bias"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.biasadd_param.bottom_coeff, 5);
         EXPECT_EQ(p.layer_param_u.biasadd_param.in_rshift_num, 6);
       }},
      {"broadcast binary",
       [](void* h) {
         const int signs[2] = {1, 1}, scales[2] = {3, 4}, shifts[2] = {1, 2};
         add_broadcast_binary_layer_fix8b(h, "bb_a", kS, 4, 0, nullptr, "bb_b", kOne, 4, 0, nullptr,
                                          "bb_o", 0, signs, 1, scales, shifts);
       },
       "bb_o",
       QYNET_BROADCAST_BINARY,
       {"bb_a", "bb_b"},
       [](const layer_param& p) {
         const eltwise_binary_layer_param& b = p.layer_param_u.broadcast_binary_param;
         EXPECT_EQ(std::vector<int>(
                       {b.bottom_scale[0], b.bottom_scale[1], b.rshift_num[0], b.rshift_num[1]}),
                   std::vector<int>({3, 4, 1, 2}));
       }},
      {"eltwise binary",
       [](void* h) {
         const int signs[2] = {2, 1}, scales[2] = {3, 4}, shifts[2] = {1, 2};
         add_eltwise_binary_layer_fix8b(h, "eb_a", 0, nullptr, "eb_b", 0, nullptr, kS, 4, "eb_o", 1,
                                        signs, 1, scales, shifts);
       },
       "eb_o",
       QYNET_ELTWISE_BINARY,
       {"eb_a", "eb_b"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.eltwise_binary_param.binary_op, 1);
         EXPECT_EQ(p.layer_param_u.eltwise_binary_param.rshift_num[1], 2);
       }},
      {"eltwise binary ex",
       [](void* h) {
         const int signs[2] = {1, 1}, scales[2] = {3, 4}, shifts[2] = {1, 2};
         add_eltwise_binary_layer_fix8b_ex(h, "ebx_a", kS, 4, "ebx_b", "ebx_c", "ebx_o", 0, signs,
                                           scales, shifts, 1);
       },
       "ebx_o",
       QYNET_ELTWISE_BINARY_EX,
       {"ebx_a", "ebx_b", "ebx_c"},
       nullptr},
      {"const binary",
       [](void* h) {
         const int signs[2] = {1, 0}, scales[2] = {3, 4}, shifts[2] = {1, 2};
         // The constant is stored as the float 1.5, together with the flag saying that the
         // operands are swapped. Scales and shifts still come in pairs, one entry for the tensor
         // and one for the constant, so index 1 is valid although the layer has one input.
         add_const_binary_layer_fix8b(h, "cb_i", kS, 4, "cb_o", 4, 1.5f, 1, signs, 1, scales,
                                      shifts);
       },
       "cb_o",
       QYNET_CONST_BINARY,
       {"cb_i"},
       [](const layer_param& p) {
         const const_binary_layer_param& c = p.layer_param_u.const_binary_param;
         EXPECT_FLOAT_EQ(c.b_value, 1.5f);
         EXPECT_EQ(std::vector<int>({c.binary_op, c.inversed, c.bottom_scale[1], c.rshift_num[0]}),
                   std::vector<int>({4, 1, 4, 1}));
       }},
      {"cpu layer of float tensors: one layer",
       [](void* h) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
         const char* ins[2] = {"cpu_a", "cpu_b"};
         const char* outs[1] = {"cpu_o"};
         // Neither type is an 8-bit one, so no conversion layers are needed and null scale arrays
         // are accepted. The same shape arrays serve inputs and outputs; with an output count of 1
         // just their first entries apply to the output.
         const int in_types[2] = {DTYPE_FP32, DTYPE_INT32};
         const int out_types[1] = {DTYPE_INT32};
         const int block[2] = {7, 8};
         add_cpu_layer_fix8b(h, 2, shapes, dims, ins, 1, shapes, dims, outs, in_types, out_types,
                             nullptr, nullptr, 12, block, 8);
       },
       "cpu_o",
       QYNET_CPU,
       {"cpu_a", "cpu_b"},
       [](const layer_param& p) {
         const cpu_layer_param& c = p.layer_param_u.cpu_param;
         EXPECT_EQ(c.op_type, 12);
         // The size must be confirmed before the block is read as ints. Eight bytes are two ints,
         // and the 8 compared next is the second element of the block, not the size. The source
         // array is a local of the build function, so the record must hold a copy.
         ASSERT_EQ(c.param_size, 8);
         EXPECT_EQ(static_cast<const int*>(c.param)[1], 8);
       }},
      {"user cpu layer: operation 3",
       [](void* h) {
         const int* shapes[1] = {kS};
         const int dims[1] = {4};
         const char* ins[1] = {"ucpu_a"};
         const char* outs[1] = {"ucpu_o"};
         const int types[1] = {DTYPE_FP32};
         add_user_cpu_layer_fix8b(h, 1, shapes, dims, ins, 1, shapes, dims, outs, types, types,
                                  nullptr, nullptr, nullptr, 0);
       },
       "ucpu_o",
       QYNET_CPU,
       {"ucpu_a"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.cpu_param.op_type, 3); }},
      {"ssd detection of float tensors",
       [](void* h) {
         const int loc[2] = {2, 64}, conf[2] = {2, 32}, prior[3] = {1, 2, 64};
         const int* shapes[3] = {loc, conf, prior};
         const int dims[3] = {2, 2, 3};
         const char* names[3] = {"ssd_l", "ssd_c", "ssd_p"};
         const int types[3] = {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32};
         // Entry 2 is the number of detections, which the caller leaves at 0 because the builder
         // works it out; 7 is the number of values per detection.
         const int out[4] = {1, 1, 0, 7};
         add_ssd_detect_out_layer_fix8b(h, shapes, dims, names, types, nullptr, 1.0f, 0.1f, 0.45f,
                                        1.0f, out, 4, "ssd_o", DTYPE_FP32, 2, true, 0, 2, false, 50,
                                        100);
       },
       "ssd_o",
       QYNET_SSD_DETECT_OUT,
       {"ssd_l", "ssd_c", "ssd_p"},
       [](const layer_param& p) {
         const ssd_detect_out_layer_param& d = p.layer_param_u.ssd_detect_out_param;
         EXPECT_EQ(std::vector<int>(
                       {d.num_classes, d.share_location, d.code_type, d.keep_top_k, d.top_k}),
                   std::vector<int>({2, 1, 2, 50, 100}));
         EXPECT_FLOAT_EQ(d.nms_threshold, 0.45f);
       }},
      {"yolov3 detection of float tensors",
       [](void* h) {
         const int a[4] = {1, 18, 4, 4};
         const int* shapes[1] = {a};
         const int dims[1] = {4};
         const char* names[1] = {"y3_a"};
         const int types[1] = {DTYPE_FP32};
         int out[4] = {1, 1, 0, 7};
         // One input with 3 boxes needs 2 * 3 = 6 bias values, one anchor scale and 3 mask
         // entries. The 18 channels of the feature map match: 3 boxes times 5 values plus 1 class.
         const float bias[6] = {1, 2, 3, 4, 5, 6}, anchor[1] = {32}, mask[3] = {0, 1, 2};
         add_yolov3_detect_out_layer_fix8b(h, 1, shapes, dims, names, types, 1.0f, 0.5f, 0.45f,
                                           nullptr, out, 4, "y3_o", DTYPE_FP32, 1, 3, 3, 10, bias,
                                           anchor, mask);
       },
       "y3_o",
       QYNET_YOLOV3_DETECT_OUT,
       {"y3_a"},
       [](const layer_param& p) {
         const yolov3_detect_out_layer_param& y = p.layer_param_u.yolov3_detect_out_param;
         EXPECT_EQ(std::vector<int>(
                       {y.input_num, y.num_classes, y.num_boxes, y.mask_group_size, y.keep_top_k}),
                   std::vector<int>({1, 1, 3, 3, 10}));
         EXPECT_FLOAT_EQ(y.bias[5], 6.0f);
         EXPECT_FLOAT_EQ(y.mask[2], 2.0f);
       }},
      {"priorbox: no parameters",
       [w](void* h) {
         const int out[3] = {1, 2, 32};
         // This variant gets finished prior data and no box parameters, so the record has to say
         // that there are none; the CPU variant below fills in the same record.
         add_priorbox_layer_fix8b(h, kS, 4, "pb_i", out, 3, "pb_o", w, 1, 1);
       },
       "pb_o",
       QYNET_PRIORBOX,
       {"pb_i"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.priorbox_param.min_num, 0); }},
      {"priorbox cpu: all parameters",
       [w](void* h) {
         const int out[3] = {1, 2, 32};
         const float mins[2] = {8, 16};
         add_priorbox_cpu_layer_fix8b(h, kS, 4, "pbc_i", out, 3, 8.0f, 8.0f, 0.5f, 0.0f, "pbc_o", w,
                                      mins, 2, kFloats, 1, kFloats, 1, kFloats, 4, 2, 32, 32, 4, 4,
                                      32, 32, 0, false, true, false, 1, 1);
       },
       "pbc_o",
       QYNET_PRIORBOX,
       {"pbc_i"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.priorbox_param.min_num, 2);
         EXPECT_FLOAT_EQ(p.layer_param_u.priorbox_param.min_sizes[1], 16.0f);
       }},
  };
  // Runs strictly in list order, checking each case right after its build so that a failure
  // carries the label of the case that caused it.
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.build(handle_);
    GraphNode* layer = producer(c.out);
    // Everything after this line dereferences the layer, so the test stops here when the output
    // has no producer. That also ends the remaining cases.
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), c.type);
    if (!c.ins.empty()) {
      // Compares names and order, because for layers such as select or region proposal the
      // position of an input decides its role.
      EXPECT_EQ(names_of(layer->get_input_tensors()), c.ins);
    }
    if (c.check) c.check(layer->get_param());
  }
  // Outputs of the arg layer are 32-bit indices whatever the input sign.
  EXPECT_EQ(dtype("arg_o"), DTYPE_INT32);
  // The CPU layer declares every tensor float.
  EXPECT_EQ(dtype("cpu_b"), DTYPE_FP32);
}

// ---- binary dispatch

TEST_F(Fix8bBuilders, BinaryDispatchesByOperandShapes) {
  // One builder accepts two operands of any form and picks the layer itself. A single scalar
  // coefficient gives the constant form, equal shapes the element-wise one, and differing shapes
  // the broadcasting one. Two scalar coefficients are of equal shape and stay element-wise.
  const float two = 2.0f;
  const int signs[2] = {1, 0}, scales[2] = {3, 4}, shifts[2] = {5, 6};
  const int s2d[2] = {4, 4}, c1[4] = {1, 8, 1, 1};
  struct Case {
    const char* what;
    const char *a, *b;
    const int* a_shape;
    int a_dim;
    // Used twice: it is passed as the coefficient flag and it decides whether the operand gets a
    // data pointer or null. A set flag without data would end the process.
    int a_coeff;
    const int* b_shape;
    int b_dim;
    int b_coeff;
    layer_type type;
    std::vector<std::string> ins;
    // 1 when A is the constant, since the layer's tensor is then the right-hand operand; 0 when B
    // is. This matters for operations that are not commutative. The other cases hold -1, which is
    // never compared.
    int inversed;  // constant cases only
  };
  const Case cases[] = {
      {"scalar coefficient A", "ka", "tb", kOne, 4, 1, kS, 4, 0, QYNET_CONST_BINARY, {"tb"}, 1},
      {"scalar coefficient B", "ta", "kb", kS, 4, 0, kOne, 4, 1, QYNET_CONST_BINARY, {"ta"}, 0},
      {"equal shapes", "ea", "eb", kS, 4, 0, kS, 4, 0, QYNET_ELTWISE_BINARY, {"ea", "eb"}, -1},
      {"channel operand", "ba", "bb", kS, 4, 0, c1, 4, 0, QYNET_BROADCAST_BINARY, {"ba", "bb"}, -1},
      {"4-D and 2-D", "ra", "rb", kS, 4, 0, s2d, 2, 0, QYNET_BROADCAST_BINARY, {}, -1},
      {"two scalar coefficients", "sa", "sb", kOne, 4, 1, kOne, 4, 1, QYNET_ELTWISE_BINARY, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = layers();
    // Derived from the name of A, so those names have to be unique in the table.
    const std::string out = std::string(c.a) + "_o";
    add_binary_layer_fix8b(handle_, c.a, c.a_shape, c.a_dim, c.a_coeff, c.a_coeff ? &two : nullptr,
                           c.b, c.b_shape, c.b_dim, c.b_coeff, c.b_coeff ? &two : nullptr,
                           out.c_str(), 2, signs, 1, scales, shifts);
    GraphNode* l = producer(out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), c.type);
    if (!c.ins.empty()) {
      EXPECT_EQ(names_of(l->get_input_tensors()), c.ins);
    }
    if (c.type == QYNET_BROADCAST_BINARY) {
      // The 4x4 operand has two dimensions against four, so a layer that raises its rank comes
      // first and the total is 2. The channel operand {1, 8, 1, 1} already has four dimensions and
      // needs just the binary layer. The input names of the 4-D and 2-D case are left unchecked,
      // because one of them is generated.
      EXPECT_EQ(layers() - before, c.b_dim == c.a_dim ? 1 : 2);  // the rank expansion
    } else {
      EXPECT_EQ(layers() - before, 1);
    }
    if (c.type == QYNET_CONST_BINARY) {
      const const_binary_layer_param& p = l->get_param().layer_param_u.const_binary_param;
      // The scalar has moved from a data pointer into the record as a plain value, so the constant
      // layer has no tensor for it.
      EXPECT_FLOAT_EQ(p.b_value, 2.0f);
      EXPECT_EQ(p.inversed, c.inversed);
      // The arrays keep the order A, B; the tensor takes the first sign.
      EXPECT_EQ(std::vector<int>({p.bottom_scale[0], p.bottom_scale[1], p.rshift_num[0],
                                  p.rshift_num[1], dtype(c.ins[0])}),
                std::vector<int>({3, 4, 5, 6, DTYPE_INT8}));
    }
  }
}

// ---- detection outputs: the detection count in entry 2

TEST_F(Fix8bBuilders, DetectionCountFollowsKeepTopK) {
  const int loc[2] = {2, 64}, conf[2] = {2, 32}, prior[3] = {1, 2, 64};
  const int* shapes[3] = {loc, conf, prior};
  const int dims[3] = {2, 2, 3};
  const int types[3] = {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32};
  // The count covers the whole batch of 2. A keep value of 50 gives 50 * 2 = 100, 0 gives one
  // detection per item, 2, and -1 gives 200 per item, 400. Both detection builders must follow
  // this rule.
  const int keep[3] = {-1, 0, 50}, count[3] = {400, 2, 100};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(keep[i]);
    const std::string tag = std::to_string(i);
    const std::string l = "l" + tag, c = "c" + tag, p = "p" + tag, o = "o" + tag;
    const char* names[3] = {l.c_str(), c.c_str(), p.c_str()};
    // Declared inside the loop so that each pass starts with 0 in entry 2; a value written in an
    // earlier pass would otherwise hide a builder that writes nothing.
    int out[4] = {1, 1, 0, 7};
    add_ssd_detect_out_layer_fix8b(handle_, shapes, dims, names, types, nullptr, 1.0f, 0.1f, 0.45f,
                                   1.0f, out, 4, o.c_str(), DTYPE_FP32, 2, true, 0, 2, false,
                                   keep[i], 100);
    EXPECT_EQ(out[2], 0);  // the SSD builder leaves the caller's array alone
    EXPECT_EQ(shape_of(tensor(o))[2], count[i]);
    // The record keeps the argument as given, including -1; the derived count appears in the
    // output shape alone.
    EXPECT_EQ(rec(o).layer_param_u.ssd_detect_out_param.keep_top_k, keep[i]);

    // The batch is again 2, so the same expected counts apply although the inputs are feature maps
    // instead of location and confidence tables.
    const int feat[4] = {2, 18, 4, 4};
    const int* yshapes[1] = {feat};
    const int ydims[1] = {4};
    const std::string y = "y" + tag, yo = "yo" + tag;
    const char* ynames[1] = {y.c_str()};
    const float bias[6] = {}, anchor[1] = {32}, mask[3] = {};
    int yout[4] = {1, 1, 0, 7};
    add_yolov3_detect_out_layer_fix8b(handle_, 1, yshapes, ydims, ynames, types, 1.0f, 0.5f, 0.45f,
                                      nullptr, yout, 4, yo.c_str(), DTYPE_FP32, 1, 3, 3, keep[i],
                                      bias, anchor, mask);
    EXPECT_EQ(yout[2], count[i]);  // the YOLOv3 builder writes it back
    EXPECT_EQ(shape_of(tensor(yo))[2], count[i]);
  }
}

// ---- process-wide name counters: each case starts a fresh process

// Runs `body` in a child process whose counters are all at 0; the child
// exits 0 when body returns true.
void in_fresh_process(const std::function<bool()>& body) {
  // Only the exit status travels back: an EXPECT that fails in the child does not fail this test
  // by itself. Bodies therefore collect their checks in a bool and return it. _Exit ends the child
  // without running exit handlers or static destructors, and the counters it advanced vanish with
  // it.
  EXPECT_EXIT(std::_Exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// One link of an expected layer chain: the output name, the type of its producer, and that
// producer's first input. Further inputs are not described here and are compared separately where
// they matter.
struct chain_layer {
  std::string out;
  layer_type type;
  std::string in;
};

// Each named output is made by a layer of the type from the given input.
bool chain_ok(qycompiler::NetGraph* g, const std::vector<chain_layer>& c) {
  bool ok = true;
  for (const chain_layer& l : c) {
    qycompiler::GraphEdge* e = g->get_tensor_by_name(l.out);
    GraphNode* p = e != nullptr ? e->get_src_layer() : nullptr;
    // The order of the conditions matters: the null test protects the two that follow. Index 0
    // needs a producer with at least one input, so source layers must not be listed in a chain.
    if (p == nullptr || p->get_type() != l.type || names_of(p->get_input_tensors())[0] != l.in) {
      // Printed to stderr because the child's result is a single bit; this line is what tells
      // which link was wrong. The loop continues so that all differing links are listed.
      fprintf(stderr, "layer of %s differs\n", l.out.c_str());
      ok = false;
    }
  }
  return ok;
}

// An 8-bit tensor is wrapped for a float CPU layer as convert, multiply, run, multiply, convert.
// One counter numbers the four generated tensors 0 to 3, and the last conversion writes the
// caller's own "b", so it uses no number. Five layers therefore consume four names.
TEST_F(Fix8bBuilders, CpuWrapperNamesAndCounter) {
  in_fresh_process([&] {
    const int* shapes[1] = {kS};
    const int dims[1] = {4};
    const char* ins[1] = {"a"};
    const char* outs[1] = {"b"};
    const int in_t[1] = {DTYPE_INT8}, out_t[1] = {DTYPE_UINT8};
    const float in_s[1] = {0.5f}, out_s[1] = {0.25f};
    add_cpu_layer_fix8b(handle_, 1, shapes, dims, ins, 1, shapes, dims, outs, in_t, out_t, in_s,
                        out_s, 12, nullptr, 0);
    bool ok =
        layers() == 5 && chain_ok(graph_, {{"a_cpu_cvt_0", QYNET_DTYPE_CONVERT, "a"},
                                           {"a_cpu_const_bin_1", QYNET_CONST_BINARY, "a_cpu_cvt_0"},
                                           {"b_cpu_top_2", QYNET_CPU, "a_cpu_const_bin_1"},
                                           {"b_cpu_const_bin_3", QYNET_CONST_BINARY, "b_cpu_top_2"},
                                           {"b", QYNET_DTYPE_CONVERT, "b_cpu_const_bin_3"}});
    const layer_param& in_mul = rec("a_cpu_const_bin_1");
    const layer_param& out_mul = rec("b_cpu_const_bin_3");
    // The input multiplies by its scale, 0.5, to get floats. The output multiplies by the
    // reciprocal of its scale, 1 / 0.25 = 4, to return to 8-bit steps. Both tensors between the
    // conversions have to be float.
    ok &= in_mul.layer_param_u.const_binary_param.b_value == 0.5f &&
          out_mul.layer_param_u.const_binary_param.b_value == 4.0f &&
          in_mul.layer_param_u.const_binary_param.binary_op == 2 &&
          rec("a_cpu_cvt_0").layer_param_u.dtype_convert_param.dtype_i == DTYPE_INT8 &&
          rec("b").layer_param_u.dtype_convert_param.dtype_o == DTYPE_UINT8 &&
          dtype("a_cpu_const_bin_1") == DTYPE_FP32 && dtype("b_cpu_top_2") == DTYPE_FP32;
    // All float: one layer, the counter unchanged; the user builder shares it.
    const char* fin[1] = {"f"};
    const char* fout[1] = {"g"};
    const int ft[1] = {DTYPE_FP32};
    // Float input and output need no wrapping, so the graph grows by one layer, from 5 to 6. That
    // no number was used up shows in the next call, whose names must continue at 4.
    add_user_cpu_layer_fix8b(handle_, 1, shapes, dims, fin, 1, shapes, dims, fout, ft, ft, nullptr,
                             nullptr, nullptr, 0);
    ok &= layers() == 6;
    const char* qin[1] = {"q"};
    const char* qout[1] = {"h"};
    // The input is 8-bit and the output float, so only the input side is wrapped and the output
    // scales may be null. The names _4 and _5 prove that both CPU builders count on the same
    // counter.
    add_user_cpu_layer_fix8b(handle_, 1, shapes, dims, qin, 1, shapes, dims, qout, in_t, ft, in_s,
                             nullptr, nullptr, 0);
    ok &= tensor("q_cpu_cvt_4") != nullptr && tensor("q_cpu_const_bin_5") != nullptr;
    return ok;
  });
}

TEST_F(Fix8bBuilders, DetectionWrapperNamesAndCounters) {
  in_fresh_process([&] {
    // Sized for two inputs: 2 * 3 * 2 = 12 bias values, 2 anchor scales and 3 * 2 = 6 mask
    // entries.
    const float bias[12] = {}, anchor[2] = {32, 16}, mask[6] = {};
    const int* shapes[2] = {kS, kS};
    const int dims[2] = {4, 4};
    const char* names[2] = {"f", "q"};
    // A mix of types: the float input goes to the detection layer directly, while the 8-bit one is
    // converted first. Numbers are therefore used for "q" alone before the layer itself takes 2.
    const int types[2] = {DTYPE_FP32, DTYPE_INT8};
    const float scales[2] = {1.0f, 0.5f};
    int out[4] = {1, 1, 0, 7};
    add_yolov3_detect_out_layer_fix8b(handle_, 2, shapes, dims, names, types, 0.25f, 0.5f, 0.45f,
                                      scales, out, 4, "o", DTYPE_INT8, 1, 3, 3, 10, bias, anchor,
                                      mask);
    bool ok = chain_ok(graph_, {{"q_cvt_0", QYNET_DTYPE_CONVERT, "q"},
                                {"q_const_bin_1", QYNET_CONST_BINARY, "q_cvt_0"},
                                {"o_top_2", QYNET_YOLOV3_DETECT_OUT, "f"},
                                {"o_const_bin_3", QYNET_CONST_BINARY, "o_top_2"},
                                {"o", QYNET_DTYPE_CONVERT, "o_const_bin_3"}});
    // Input order has to survive the wrapping: the converted tensor takes the place of "q" behind
    // "f". chain_ok looks at the first input only, so the full list is compared here.
    ok &= names_of(producer("o_top_2")->get_input_tensors()) ==
          std::vector<std::string>({"f", "q_const_bin_1"});
    // The SSD builder counts on its own.
    const int loc[2] = {1, 64}, conf[2] = {1, 32}, prior[3] = {1, 2, 64};
    const int* sshapes[3] = {loc, conf, prior};
    const int sdims[3] = {2, 2, 3};
    const char* snames[3] = {"l", "c", "p"};
    // The first and third inputs are 8-bit, the second is float. "l" uses numbers 0 and 1, "c"
    // none, "p" 2 and 3, and the layer output gets 4. Starting at 0 after the YOLOv3 call has used
    // its own 0 to 3 shows that the two counters are separate.
    const int stypes[3] = {DTYPE_INT8, DTYPE_FP32, DTYPE_UINT8};
    const float sscales[3] = {0.5f, 1.0f, 0.25f};
    const int sout[4] = {1, 1, 0, 7};
    add_ssd_detect_out_layer_fix8b(handle_, sshapes, sdims, snames, stypes, sscales, 0.5f, 0.1f,
                                   0.45f, 1.0f, sout, 4, "s", DTYPE_UINT8, 2, true, 0, 2, false, -1,
                                   100);
    ok &= names_of(producer("s_cpu_top_4")->get_input_tensors()) ==
          std::vector<std::string>({"l_cpu_const_bin_1", "c", "p_cpu_const_bin_3"});
    ok &= chain_ok(graph_, {{"s", QYNET_DTYPE_CONVERT, "s_cpu_const_bin_5"}});
    return ok;
  });
}

// The pad layers of oversized paddings: names count across compiler
// objects, 15 rows per layer.
TEST_F(Fix8bBuilders, PaddingSplitNamesAndTables) {
  // A padding above 15 on any side is peeled off in pad layers of at most 15 per side, and the
  // convolution keeps the rest. The number of layers is the largest side divided by 15, rounded
  // down. Each generated name appends "@P" and a running number to the name of the tensor it pads,
  // so chained layers collect suffixes.
  in_fresh_process([&] {
    const void* w = bytes();
    // The output name doubles as the layer name, which keeps the weights of the four convolutions
    // apart. With a 1x1 kernel and stride 1 the output extent is the input plus the padding, so
    // any amounts give a valid shape.
    auto conv = [&](const char* in, const char* out, int t, int b, int l, int r) {
      // A 1x1 kernel: the padded extents.
      const int o[4] = {kS[0], kS[1], kS[2] + t + b, kS[3] + l + r};
      add_conv_layer_fix8b(handle_, kS, 4, in, o, 4, out, out, w, w, 1, 1, 1, t, b, l, r, 1, 1, 1,
                           1, 0, 1, 1, 1, 1, 0, false);
    };
    bool ok = true;
    auto pads = [&](const std::string& out) {
      const pad_layer_param& p = rec(out).layer_param_u.pad_param;
      return std::vector<int>(&p.paddings[0][0], &p.paddings[0][0] + 8);
    };
    auto conv_pads = [&](const std::string& out) {
      const conv_layer_param& c = rec(out).layer_param_u.conv_param;
      return std::vector<int>({c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after});
    };
    // 16 / 15 gives one pad layer with 15 at top and bottom, and 1 is left on each side for the
    // convolution. The padded height is 4 + 15 + 15 = 34.
    conv("x", "cx", 16, 16, 0, 0);
    ok &= layers() == 2 && pads("x@P0") == std::vector<int>({0, 0, 0, 0, 15, 15, 0, 0}) &&
          shape_of(tensor("x@P0")) == std::vector<int>({1, 8, 34, 4}) &&
          conv_pads("cx") == std::vector<int>({1, 1, 0, 0}) &&
          names_of(producer("cx")->get_input_tensors())[0] == "x@P0";
    // The limit itself: 15 on all four sides still fits the convolution, so the layer total rises
    // by exactly one and no number is used up.
    conv("n", "cn", 15, 15, 15, 15);
    ok &= layers() == 3;
    open("QY7104X");  // a second compiler object shares the counter
    // 30 / 15 gives two layers of 15 and nothing remains, so the convolution records 0. The graph
    // is new, hence three layers in total, but the names go on with 1 and 2 because the counter
    // belongs to the process and not to the compiler object.
    conv("y", "cy", 30, 0, 0, 0);
    ok &= layers() == 3 && pads("y@P1@P2") == std::vector<int>({0, 0, 0, 0, 15, 0, 0, 0}) &&
          conv_pads("cy") == std::vector<int>({0, 0, 0, 0});
    // The top side needs two layers and leaves 5: 35 = 15 + 15 + 5. The right side shares those
    // layers: the first takes 15, the second the remaining 2, and the convolution gets 0. Sides
    // are thus used up as early as possible, independently of each other.
    conv("z", "cz", 35, 0, 0, 17);
    ok &= tensor("z@P3@P4") != nullptr &&
          pads("z@P3") == std::vector<int>({0, 0, 0, 0, 15, 0, 0, 15}) &&
          pads("z@P3@P4") == std::vector<int>({0, 0, 0, 0, 15, 0, 0, 2}) &&
          conv_pads("cz") == std::vector<int>({5, 0, 0, 0});
    if (!ok) fprintf(stderr, "padding split differs\n");
    return ok;
  });
}

// ---- fatal checks

TEST_F(Fix8bBuilders, FatalChecksEndTheProcessBeforeAddingAnything) {
  // Each case makes one call that must end the process with a given message. The expected texts
  // are regular expressions, so brackets, bars and parentheses that belong to the message are
  // escaped. Many calls pass null arrays and still expect the named message, which pins that the
  // check comes before the arrays are read.
  const void* w = bytes();
  // The two shapes differ in the last entry alone, so the message must name index 3 with 4 and 5;
  // a check that stopped early would miss it.
  const int a4[4] = {1, 3, 4, 4}, a5[4] = {1, 3, 4, 5};
  const int s6[6] = {1, 1, 1, 1, 4, 4};
  const int nine[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int* one_shape[1] = {kS};
  const int one_dim[1] = {4};
  // A dilation above 15 has to split into two factors of at most 15. 17 and 31 are prime, and 226
  // = 2 * 113 leaves 113, so these three cannot be split. 20 = 2 * 10 could, but the case with
  // groups 2 is refused because the rewrite covers ungrouped convolutions only.
  auto conv_dil = [w](void* h, int dh, int dw, int groups) {
    // Large enough for the widest case: a 3-tap kernel with dilation 226 spans 2 * 226 + 1 = 453
    // of the 600 rows.
    const int in[4] = {1, 2, 600, 600};
    add_conv_layer_fix8b(h, in, 4, "cd_i", in, 4, "cd_o", "cd", w, w, 3, 3, groups, 0, 0, 0, 0, 1,
                         1, dh, dw, 0, 1, 1, 1, 1, 0, false);
  };
  auto cpu = [one_shape, one_dim](void* h, int in_type, int out_type, const void* param, int size) {
    const int* shapes[2] = {kS, kS};
    const int dims[2] = {4, 4};
    const char* ins[2] = {"cpu_a", "cpu_b"};
    const char* outs[1] = {"cpu_o"};
    // The first input is 8-bit in all these cases, which forces the wrapped form where the types
    // of the other tensors are checked. A float second input or output is accepted there; the
    // failing cases vary exactly one of the remaining arguments.
    const int in_t[2] = {DTYPE_INT8, in_type};
    const int out_t[1] = {out_type};
    const float sc[2] = {1.0f, 1.0f};
    add_cpu_layer_fix8b(h, 2, shapes, dims, ins, 1, one_shape, one_dim, outs, in_t, out_t, sc, sc,
                        12, param, size);
  };
  // Inputs, mask group size and output dimension count are the three values varied. 2 inputs with
  // groups of 5 need 2 * 5 * 2 = 20 bias values, above 18. 4 inputs with groups of 1 need just 8,
  // so the bias check passes and the limit of 3 anchor scales is the one reached.
  auto yolo = [](void* h, int n, int group, int out_dims) {
    const int* shapes[4] = {kS, kS, kS, kS};
    const int dims[4] = {4, 4, 4, 4};
    const char* names[4] = {"ya", "yb", "yc", "yd"};
    const int types[4] = {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32};
    int out[4] = {1, 1, 0, 7};
    add_yolov3_detect_out_layer_fix8b(h, n, shapes, dims, names, types, 1.0f, 0.5f, 0.45f, nullptr,
                                      out, out_dims, "yo", DTYPE_FP32, 1, 3, group, 10, kFloats,
                                      kFloats, kFloats);
  };
  const std::vector<FatalCase> cases = {
      // A move copies bytes: these outputs were typed as their inputs.
      {"stride slice: a sign change",
       [](void* h) {
         const int b[4] = {0, 0, 0, 0}, e[4] = {1, 8, 2, 2}, st[4] = {1, 1, 1, 1};
         // The begin, end and step arrays are valid, so the differing signs, 1 for the input and 0
         // for the output, are the only thing to refuse.
         add_stride_slice_layer_fix8b(h, "si", kS, 4, "so", b, e, st, 4, 0, 0, 0, 0, 0, 1, 0);
       },
       "add_stride_slice_layer_fix8b: layer 'so': a data move keeps its input's type I8, not U8"},
      {"space to batch: a sign change",
       [](void* h) {
         const int block[2] = {2, 2}, pads[4] = {0, 0, 0, 0};
         add_space_to_batch_layer_fix8b(h, "si", kS, 4, 0, nullptr, block, 0, nullptr, pads, "so",
                                        0, 1);
       },
       "add_space_to_batch_layer_fix8b: layer 'so': a data move keeps its input's type U8, not I8"},
      {"batch to space: a sign change",
       [](void* h) {
         const int block[2] = {1, 1}, crops[4] = {0, 0, 0, 0};
         add_batch_to_space_layer_fix8b(h, "si", kS, 4, 0, nullptr, block, 0, nullptr, crops, "so",
                                        1, 0);
       },
       "add_batch_to_space_layer_fix8b: layer 'so': a data move keeps its input's type I8, not U8"},
      {"tile: a sign change",
       [](void* h) {
         add_tile_layer_fix8b(h, "ti", kS, 4, 0, nullptr, 1, nullptr, kOnes, "to", 1, 0, 0);
       },
       "add_tile_layer_fix8b: layer 'to': a data move keeps its input's type I8, not U8"},
      {"active: dimension counts",
       [](void* h) { add_active_layer_fix8b(h, kS, 4, "ai", s3_shape(), 3, 1, 1, "ao", 1, 1, 1); },
       "input_shape_dim == output_shape_dim.*\n.*ASSERT info: dims0=4, dims1=3"},
      {"active: first differing entry",
       [a4, a5](void* h) { add_active_layer_fix8b(h, a4, 4, "ai", a5, 4, 1, 1, "ao", 1, 1, 1); },
       "input_shape\\[i\\] == output_shape\\[i\\].*\n.*ASSERT info: shape0\\[3\\]=4, "
       "shape1\\[3\\]=5"},
      {"upsamplemask",
       [](void* h) {
         add_upsamplemask_layer_fix8b(h, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      nullptr, 0, 0);
       },
       "\\] 0\n.*ASSERT info: Not implemented yet!"},
      {"tile: constant input without data",
       [](void* h) {
         // The input is declared constant while its data pointer is null; the tile parameters are
         // constant and present, so the second check cannot be the one that fires.
         add_tile_layer_fix8b(h, "ti", kS, 4, 1, nullptr, 1, nullptr, kOnes, "to", 1, 1, 0);
       },
       "\\(input_is_const && input_data\\) \\|\\| !input_is_const.*\n.*ASSERT info: "
       "input_is_const:1 if input_is_const should input data"},
      {"tile: tensor parameters without a name",
       [](void* h) {
         // The parameters are declared as a tensor, but the name of that tensor is null. The
         // coefficients passed in kOnes do not help, since they count only when the parameters are
         // constant.
         add_tile_layer_fix8b(h, "ti", kS, 4, 0, nullptr, 0, nullptr, kOnes, "to", 1, 1, 0);
       },
       "\\(param_is_const && tile_param\\) \\|\\| \\(!param_is_const && shape_tensor_name\\).*\n"
       ".*ASSERT info: param_is_const:0 if param_is_const should input tile_param else should "
       "input shape_tensor_name"},
      {"tile: type",
       [](void* h) {
         add_tile_layer_fix8b(h, "ti", kS, 4, 0, nullptr, 1, nullptr, kOnes, "to", 1, 1, 2);
       },
       "type == 0 \\|\\| type == 1.*\n.*ASSERT info: type:2 should be 0 or 1"},
      {"arg: axis 4", [](void* h) { add_arg_layer_fix8b(h, kS, 4, "gi", kS, 4, "go", 1, 4, 0); },
       "axis>=0 && axis<4.*\n.*ASSERT info: 0 <= axis:4 < 4"},
      {"arg: axis -1", [](void* h) { add_arg_layer_fix8b(h, kS, 4, "gi", kS, 4, "go", 1, -1, 0); },
       "ASSERT info: 0 <= axis:-1 < 4"},
      {"transpose: signs differ",
       [](void* h) { add_transpose_layer_fix8b(h, "ri", "ro", kS, kOrder, 4, 1, 0); },
       "in_sign == out_sign.*\n.*ASSERT info: in_sign:1 and out_sign:0 should be equal"},
      {"reduce full: signs differ",
       [](void* h) {
         add_reduce_full_layer_fix8b(h, "fi", "fo", kS, 4, kOnes, 1, 1, 1, 0, 1, 0, 1);
       },
       "in_sign == out_sign.*\n.*ASSERT info: in_sign:0 and out_sign:1 should be equal"},
      {"conv: dh 17", [conv_dil](void* h) { conv_dil(h, 17, 1, 1); },
       "Un-supported dh by conv layer: 17 \\(layer 'cd_o'\\)"},
      {"conv: dw 31", [conv_dil](void* h) { conv_dil(h, 1, 31, 1); },
       "Un-supported dw by conv layer: 31 \\(layer 'cd_o'\\)"},
      {"conv: dh 226", [conv_dil](void* h) { conv_dil(h, 226, 1, 1); },
       "Un-supported dh by conv layer: 226 \\(layer 'cd_o'\\)"},
      {"conv: groups 2", [conv_dil](void* h) { conv_dil(h, 20, 1, 2); },
       "Cannot shrink oversized dilation when groups != 1, we get \\[dh dw groups\\]: \\[20 1 "
       "2\\]\\. \\(layer 'cd_o'\\)"},
      {"pad: 6 dims",
       [s6](void* h) { add_pad_layer_fix8b(h, s6, 6, "pi", s6, 6, 0.0f, "po", kOnes, 1, 0, 1, 1); },
       "ASSERT info: add_pad_layer_fix8b: input 'pi' has 6 dims, at most 5 can be padded"},
      {"pad: padded dimensions above the input's",
       [](void* h) { add_pad_layer_fix8b(h, kS, 4, "pi", kS, 4, 0.0f, "po", kOnes, 5, 0, 1, 1); },
       "ASSERT info: add_pad_layer_fix8b: 5 padded dimensions on an input of 4 dims"},
      {"scale v2: 3 inputs",
       [](void* h) {
         // Shapes, dimension counts and names are null here: an input count of 3 has to be refused
         // before any of them is read.
         add_scale_layer_fix8b_v2(h, 3, nullptr, nullptr, nullptr, kS, 4, "so", "s", nullptr,
                                  nullptr, 1, 1, 1, 1, nullptr, 0);
       },
       "input_num == 1 \\|\\| input_num == 2.*\n.*ASSERT info: input_num:3 should be 1 or 2"},
      {"scale v2: no right shifts",
       [](void* h) {
         add_scale_layer_fix8b_v2(h, 1, nullptr, nullptr, nullptr, kS, 4, "so", "s", nullptr,
                                  nullptr, 1, 1, 1, 1, nullptr, 0);
       },
       "rshift_num\n.*ASSERT info: rshift_num is NULL"},
      {"scale v2: two inputs and scale data",
       [w](void* h) {
         // Two inputs mean that the scale comes as a tensor, so a scale pointer beside them is a
         // contradiction. The right shifts are given, because their check would otherwise end the
         // call first.
         add_scale_layer_fix8b_v2(h, 2, nullptr, nullptr, nullptr, kS, 4, "so", "s", w, nullptr, 1,
                                  1, 1, 1, w, 0);
       },
       "__null == scale_factor\n.*ASSERT info: none\\."},
      {"scale after a batch normalisation",
       [w](void* h) {
         // This layer is part of the setup and succeeds. The exit check is set up after it, so
         // that the batch normalisation is already in the graph when the layers are counted and
         // just a layer added by the failing scale call is noticed.
         add_batchnorm_layer_fix8b(h, kS, 4, "bi", kS, 4, "bo", "bn", w, w, 1, 1, 1, 1, kOnes);
         qytest::check_no_layer_added_at_exit(
             static_cast<Qycompiler*>(h)->get_qycompiler_net()->get_net_graph()->get_basic_graph());
         add_scale_layer_fix8b(h, kS, 4, "bo", kS, 4, "so", "s", 1, 1, w, w, w);
       },
       "ASSERT info: add_scale_layer_fix8b: scale 's' follows a batch normalisation; use "
       "add_scale_layer_fix8b_v2"},
      {"biasadd: channel count",
       [w](void* h) {
         const int in[4] = {1, 32, 4, 4};
         // The declared 64 does not match the 32 channels of the input. The expected message
         // contains a full-width colon after the first name, which must stay as it is, because the
         // pattern is matched byte by byte.
         add_biasadd_layer_fix8b(h, in, 4, "bi", in, 4, "bo", "b", 64, w, 1, 1, 1, 0, 0);
       },
       "num_output_neuron == bottom_shape\\[1\\].*\n.*ASSERT info: num_output_neuron：64 and "
       "bottom_shape\\[1\\]:32 should be equal"},
      {"binary: coefficient A without data",
       [](void* h) {
         add_binary_layer_fix8b(h, "a", kS, 4, 1, nullptr, "b", kS, 4, 0, nullptr, "o", 0, kOnes, 1,
                                kOnes, kZeros);
       },
       "!A_is_coeff \\|\\| \\(A_is_coeff && A_data != NULL\\).*\n.*ASSERT info: A_is_coeff:1 "
       "should be false or A_data != NULL"},
      {"binary: coefficient B without data",
       [](void* h) {
         // The flag is 2 rather than 1: any non-zero value marks a coefficient, and the message
         // has to print the value as it was passed.
         add_binary_layer_fix8b(h, "a", kS, 4, 0, nullptr, "b", kS, 4, 2, nullptr, "o", 0, kOnes, 1,
                                kOnes, kZeros);
       },
       "!B_is_coeff \\|\\| \\(B_is_coeff && B_data != NULL\\).*\n.*ASSERT info: B_is_coeff:2 "
       "should be false or B_data != NULL"},
      {"cpu: an input type after an 8-bit input",
       [cpu](void* h) { cpu(h, DTYPE_FP16, DTYPE_FP32, nullptr, 0); },
       "input_dtype\\[i\\] == DTYPE_INT8 \\|\\| input_dtype\\[i\\] == DTYPE_UINT8.*\n.*ASSERT "
       "info: input_dtype\\[1\\]:1 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {"cpu: an unsigned 32-bit output",
       [cpu](void* h) { cpu(h, DTYPE_UINT32, DTYPE_UINT32, nullptr, 0); },
       "output_dtype\\[i\\] == DTYPE_INT8 \\|\\| output_dtype\\[i\\] == DTYPE_UINT8.*\n.*ASSERT "
       "info: output_dtype\\[0\\]:7 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {"cpu: no parameter block for its size",
       [cpu](void* h) { cpu(h, DTYPE_FP32, DTYPE_FP32, nullptr, 8); },
       "ASSERT info: add_cpu_layer_fix8b: parameter block of 8 bytes"},
      {"cpu: a generated name already in the graph",
       [cpu](void* h) {
         // Occupies the name that the wrapper generates first for "cpu_a" when its counter stands
         // at 0. The builder must find the clash before it adds a layer, which is why the exit
         // check is set up after this dropout layer.
         add_dropout_layer_fix8b(h, kS, 4, "d", kS, 4, "cpu_a_cpu_cvt_0", 1);
         qytest::check_no_layer_added_at_exit(
             static_cast<Qycompiler*>(h)->get_qycompiler_net()->get_net_graph()->get_basic_graph());
         cpu(h, DTYPE_FP32, DTYPE_FP32, nullptr, 0);
       },
       "ASSERT info: add_cpu_layer_fix8b: generated tensor name 'cpu_a_cpu_cvt_0' is already used"},
      {"yolov3: bias values", [yolo](void* h) { yolo(h, 2, 5, 4); },
       "ASSERT info: add_yolov3_detect_out_layer_fix8b: 20 bias values, at most 18"},
      {"yolov3: anchor scales", [yolo](void* h) { yolo(h, 4, 1, 4); },
       "ASSERT info: add_yolov3_detect_out_layer_fix8b: 4 anchor scales \\(one per input\\), at "
       "most 3"},
      {"yolov3: output dims", [yolo](void* h) { yolo(h, 1, 1, 2); },
       "ASSERT info: add_yolov3_detect_out_layer_fix8b: output 'yo' has 2 dims, at least 3"},
      {"ssd: output dims",
       [](void* h) {
         const int* shapes[3] = {kS, kS, kS};
         const int dims[3] = {4, 4, 4};
         const char* names[3] = {"l", "c", "p"};
         const int types[3] = {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32};
         // The detection count goes into entry 2 of the output shape, so a shape of two dimensions
         // has no room for it.
         add_ssd_detect_out_layer_fix8b(h, shapes, dims, names, types, nullptr, 1, 1, 1, 1, kOnes,
                                        2, "so", DTYPE_FP32, 2, true, 0, 2, false, 1, 1);
       },
       "ASSERT info: add_ssd_detect_out_layer_fix8b: output 'so' has 2 dims, at least 3"},
      {"priorbox cpu: 9 aspect ratios",
       [w](void* h) {
         const int out[3] = {1, 2, 32};
         // Nine is one more than the record can hold. kFloats has more than nine entries, so the
         // count alone is at fault and the pointer is valid.
         add_priorbox_cpu_layer_fix8b(h, kS, 4, "pi", out, 3, 8, 8, 0.5f, 0, "po", w, kFloats, 1,
                                      kFloats, 1, kFloats, 9, kFloats, 4, 2, 32, 32, 4, 4, 32, 32,
                                      0, false, true, false, 1, 1);
       },
       "ASSERT info: add_priorbox_cpu_layer_fix8b: aspect_ratios has 9 values, at most 8"},
      {"stride slice: 9 entries",
       [nine](void* h) {
         // Begin, end and step are all of length nine, matching the count passed; the message
         // names the first of them.
         add_stride_slice_layer_fix8b(h, "si", kS, 4, "so", nine, nine, nine, 9, 0, 0, 0, 0, 0, 1,
                                      1);
       },
       "ASSERT info: add_stride_slice_layer_fix8b: begin has 9 entries, expected 0 to 8"},
      {"squeeze: 9 axes",
       [nine](void* h) { add_squeeze_layer_fix8b(h, "qi", kS, 4, nine, 9, "qo", 1); },
       "ASSERT info: add_squeeze_layer_fix8b: squeeze axes has 9 entries, expected 0 to 8"},
      {"tf split: 9 sizes",
       [nine, one_shape, one_dim](void* h) {
         const char* names[1] = {"to"};
         add_tf_split_layer_fix8b(h, kS, 4, "ti", 1, one_shape, one_dim, names, 4, 1, nine, 9, 1,
                                  1);
       },
       "ASSERT info: add_tf_split_layer_fix8b: split sizes has 9 entries, expected 0 to 8"},
      {"eltwise: 9 inputs",
       [nine](void* h) {
         // The shape, dimension and name arrays are null, so the count of 9 has to be refused
         // before the builder looks at any input.
         add_eltwise_layer_fix8b(h, 9, nullptr, nullptr, nullptr, kS, 4, "eo", 1, kFloats, nine, 1,
                                 nine);
       },
       "ASSERT info: add_eltwise_layer_fix8b: 9 inputs, at most 8"},
  };
  check_fatal_cases(cases);
}

// ---- re-layouts against numpy and PyTorch, one Python run for all cases

void write_bytes(const std::string& path, const void* data, size_t n) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Builds every case once, writes what the graph recorded, and lets one
// Python process compare it with the oracles; the tests read the verdicts.
class Fix8bOracles : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The case functions build the graphs, store their
  // bytes in files and append Python text that reads them back, so the script can start only after
  // all three have run. Starting Python and importing torch once instead of per case keeps the
  // suite short.
  static void SetUpTestSuite() {
    // Has to come first: the case functions use the directory for their file names and for the
    // compiler objects.
    dir_ = qytest::make_temp_dir();
    std::ostringstream py;
    // Imports are tried first. If one is missing, the script leaves a file named skip and exits
    // with success, so an absent library is told apart from a script that breaks. Verdicts are
    // written as a name and a 0 or 1 per line, the form read back below.
    py << "import sys\ntry:\n    import numpy as np, torch\n    import torch.nn.functional as F\n"
       << "except ImportError:\n    open('skip', 'w').close(); sys.exit(0)\n"
       << "out = open('verdicts.txt', 'w')\n"
       << "def verdict(name, ok):\n    out.write('%s %d\\n' % (name, 1 if ok else 0))\n"
       << "def raw(name, dt):\n    return np.fromfile(name, dtype=dt)\n";
    prior_cases(py);
    dilation_cases(py);
    padding_cases(py);
    py << "out.close()\n";
    qytest::run_python(dir_, py.str());
    // The mere existence of the file is the signal; its content is empty. Without it the verdicts
    // are read, and a script that stopped halfway shows up as a missing name in expect_verdict.
    skipped_ = std::ifstream(dir_ + "/skip").good();
    std::ifstream in(dir_ + "/verdicts.txt");
    std::string name;
    int ok;
    while (in >> name >> ok) verdicts_[name] = ok;
  }

  // Priors for n = 1..9 batch items of 6 bytes, 4N-ordered by the builder.
  static void prior_cases(std::ostringstream& py) {
    // The sizes 1 to 9 cover a partly filled group of four, exactly filled groups at 4 and 8, and
    // a start of the second and third group at 5 and 9.
    for (int n = 1; n <= 9; ++n) {
      void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
      const int k = 6;
      std::vector<uint8_t> src(static_cast<size_t>(n) * k);
      // 37 is odd, so the products modulo 256 do not repeat within 256 steps. The at most 54
      // bytes, starting 11, 48, 85, are all different, and any misplaced byte changes the
      // comparison.
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
      const int in[4] = {1, 8, 2, 3}, out[4] = {n, 1, 2, 3};
      add_priorbox_layer_fix8b(h, in, 4, "pi", out, 4, "po", src.data(), 1, 1);
      // Copied into a vector while the graph is alive, because the compiler object is deleted
      // before the bytes are written to their file.
      const std::vector<uint8_t> got = data_of<uint8_t>(
          static_cast<Qycompiler*>(h)->get_qycompiler_net()->get_net_graph()->get_tensor_by_name(
              "po"));
      delete_qycompiler(h);
      const std::string p = dir_ + "/prior" + std::to_string(n);
      write_bytes(p + "_src.bin", src.data(), src.size());
      write_bytes(p + "_got.bin", got.data(), got.size());
      // The reference puts item b into group b // 4 at lane b % 4, with the four lanes of one
      // position next to each other. For n = 5 there are (5 + 3) // 4 = 2 groups, 2 * 6 * 4 = 48
      // bytes, and item 4 sits in lane 0 of the second group. Unused lanes must be 0, since the
      // whole buffer is compared.
      py << "n, k = " << n << ", " << k << "\n"
         << "src = raw('" << p << "_src.bin', np.uint8).reshape(n, k)\n"
         << "ref = np.zeros(((n + 3) // 4, k, 4), np.uint8)\n"
         << "for b in range(n):\n    ref[b // 4, :, b % 4] = src[b]\n"
         << "verdict('prior" << n << "', np.array_equal(raw('" << p
         << "_got.bin', np.uint8), ref.reshape(-1)))\n";
    }
  }

  // Used both for a requested convolution and for what the graph recorded, so the two can be
  // compared field by field.
  struct Dilation {
    int dh, dw, kh, kw;
  };
  static const std::vector<Dilation>& dilations() {
    static const std::vector<Dilation> d = {{16, 1, 3, 3},  {1, 20, 3, 2},   {32, 32, 2, 2},
                                            {45, 48, 2, 3}, {225, 16, 2, 1}, {48, 225, 1, 2}};
    return d;
  }

  // The weights of a large dilation re-laid for a smaller one.
  static void dilation_cases(std::ostringstream& py) {
    // Numbers the case in three places that must agree: the file names, the verdict name and the
    // position in recorded_. It also seeds the random input, so a run can be repeated exactly.
    int i = 0;
    for (const Dilation& d : dilations()) {
      void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
      const int ic = 2, oc = 3;
      // The dilated kernel spans (kh - 1) * dh + 1 rows; two more give an output of 3 rows. For kh
      // 2 and dh 225 that is 228 rows. The output stays 3x3 in all cases, however large the
      // dilation.
      const int H = (d.kh - 1) * d.dh + 3, W = (d.kw - 1) * d.dw + 3;
      const int in[4] = {1, ic, H, W}, out[4] = {1, oc, 3, 3};
      std::vector<int8_t> w(static_cast<size_t>(oc) * ic * d.kh * d.kw);
      // Fills the weights with small values between -3 and 3 that do not follow the kernel's
      // layout, starting -3, 2, 0, so that weights placed at a wrong tap change the result.
      for (size_t j = 0; j < w.size(); ++j)
        w[j] = static_cast<int8_t>(static_cast<int>(j * 5 % 7) - 3);
      // No bias is requested, so the pointer may be null and the comparison covers the weights
      // alone.
      add_conv_layer_fix8b(h, in, 4, "x", out, 4, "y", "L", w.data(), nullptr, d.kh, d.kw, 1, 0, 0,
                           0, 0, 1, 1, d.dh, d.dw, 0, 1, 1, 1, 1, 0, false);
      NetGraph* g = static_cast<Qycompiler*>(h)->get_qycompiler_net()->get_net_graph();
      // A copy: the record is read again after the compiler is deleted.
      const conv_layer_param c =
          g->get_tensor_by_name("y")->get_src_layer()->get_param().layer_param_u.conv_param;
      // After the rewrite this tensor holds the enlarged kernel with zeros between the original
      // taps, so its size follows the recorded kernel, not the one passed in.
      const std::vector<int8_t> nw = data_of<int8_t>(g->get_tensor_by_name("L_weight"));
      recorded_.push_back({c.dh, c.dw, c.kh, c.kw});
      delete_qycompiler(h);
      const std::string p = dir_ + "/dil" + std::to_string(i);
      write_bytes(p + "_w.bin", w.data(), w.size());
      write_bytes(p + "_nw.bin", nw.data(), nw.size());
      // Integer inputs from -128 to 127 in double precision make all sums exact, so the two
      // results can be compared for equality without a tolerance. The weight count is tested
      // before the reshape: a wrong size gives a 0 verdict instead of an exception that would end
      // the script and lose the cases after it.
      py << "x = torch.from_numpy(np.random.default_rng(" << i << ").integers(-128, 128, (1, " << ic
         << ", " << H << ", " << W << ")).astype(np.float64))\n"
         << "w = torch.from_numpy(raw('" << p << "_w.bin', np.int8).astype(np.float64).reshape("
         << oc << ", " << ic << ", " << d.kh << ", " << d.kw << "))\n"
         << "nw = raw('" << p << "_nw.bin', np.int8).astype(np.float64)\n"
         << "ok = nw.size == " << oc * ic * c.kh * c.kw << "\n"
         << "if ok:\n"
         << "    nw = torch.from_numpy(nw.reshape(" << oc << ", " << ic << ", " << c.kh << ", "
         << c.kw << "))\n"
         << "    ok = torch.equal(F.conv2d(x, w, dilation=(" << d.dh << ", " << d.dw
         << ")), F.conv2d(x, nw, dilation=(" << c.dh << ", " << c.dw << ")))\n"
         << "verdict('dil" << i << "', ok)\n";
      ++i;
    }
  }

  // Paddings in the order top, bottom, left, right, the order in which the convolution builder
  // takes them.
  struct Padding {
    int t, b, l, r;
  };
  static const std::vector<Padding>& paddings() {
    // One case for a single pad layer on two sides, one that divides into 15s without a remainder,
    // and one where the sides need different numbers of layers: 35 takes two plus a rest, 2 fits
    // the first, 17 ends in the second.
    static const std::vector<Padding> p = {{16, 16, 0, 0}, {30, 0, 0, 0}, {35, 2, 0, 17}};
    return p;
  }

  // The pad layers in front of the convolution, then the convolution with
  // its remaining padding, against one padding of the whole amount.
  static void padding_cases(std::ostringstream& py) {
    int i = 0;
    for (const Padding& pd : paddings()) {
      void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
      const int in[4] = {1, 2, 4, 4};
      // A 3x3 kernel without dilation takes 2 off each padded extent: for 16 and 16 the height is
      // 4 + 32 - 2 = 34.
      const int out[4] = {1, 2, 4 + pd.t + pd.b - 2, 4 + pd.l + pd.r - 2};
      // The 36 values are 2 * 2 * 3 * 3. They are uneven and of mixed sign, so a shifted or
      // mirrored padding does not give the same sums.
      const std::vector<int8_t> w = {1, -2, 3, 0, 1,  1, -1, 2, 0, 2, 1,  -3, 1, 0, 2, 1, 1, -1,
                                     3, 0,  1, 2, -2, 1, 0,  1, 1, 1, -1, 0,  2, 1, 0, 1, 3, -1};
      add_conv_layer_fix8b(h, in, 4, "x", out, 4, "y", "L", w.data(), nullptr, 3, 3, 1, pd.t, pd.b,
                           pd.l, pd.r, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, false);
      NetGraph* g = static_cast<Qycompiler*>(h)->get_qycompiler_net()->get_net_graph();
      GraphNode* conv = g->get_tensor_by_name("y")->get_src_layer();
      // A copy: the record is read again after the compiler is deleted.
      const conv_layer_param c = conv->get_param().layer_param_u.conv_param;
      // The pad tables from the input on.
      std::vector<std::vector<int>> tables;
      // Walks backwards from the convolution's data input, producer by producer, until it reaches
      // the tensor that no layer makes. The record is read as a pad record at each step, so
      // nothing but pad layers may stand between the input and the convolution.
      for (GraphNode* l = conv->get_input_tensors()[0]->get_src_layer(); l != nullptr;
           l = l->get_input_tensors()[0]->get_src_layer()) {
        const pad_layer_param& q = l->get_param().layer_param_u.pad_param;
        // Inserting at the front undoes the backward walk, so the tables end up in the order in
        // which the layers run. Rows 2 and 3 are height and width, read as four ints: top, bottom,
        // left, right.
        tables.insert(tables.begin(), std::vector<int>(&q.paddings[2][0], &q.paddings[2][0] + 4));
      }
      // Kept for the test that compares the number of layers, since the graph is gone by the time
      // it runs.
      pad_layers_.push_back(static_cast<int>(tables.size()));
      delete_qycompiler(h);
      py << "x = torch.from_numpy(np.random.default_rng(" << 10 + i
         << ").integers(-128, 128, (1, 2, 4, 4)).astype(np.float64))\n"
         << "w = torch.tensor([";
      // Without the cast a stream prints an int8_t as a character, and the Python list would not
      // be a list of numbers.
      for (int8_t v : w) py << static_cast<int>(v) << ",";
      // F.pad takes the last dimension first: left, right, then top, bottom. The struct and the
      // tables store top and bottom first, so the order is swapped both here and in the chain of
      // recorded pads below.
      py << "], dtype=torch.float64).reshape(2, 2, 3, 3)\n"
         << "ref = F.conv2d(F.pad(x, (" << pd.l << ", " << pd.r << ", " << pd.t << ", " << pd.b
         << ")), w)\nv = x\n";
      for (const std::vector<int>& t : tables)
        py << "v = F.pad(v, (" << t[2] << ", " << t[3] << ", " << t[0] << ", " << t[1] << "))\n";
      // Applies the recorded rest of the padding and then the same weights. The verdict also
      // requires each remaining pad to be at most 15; that part is decided in C++ and written into
      // the script as a literal, so a convolution that kept an oversized padding fails even though
      // its arithmetic would be right.
      py << "got = F.conv2d(F.pad(v, (" << c.pad_w << ", " << c.pad_w_after << ", " << c.pad_h
         << ", " << c.pad_h_after << ")), w)\n"
         << "verdict('pad" << i << "', "
         << (c.pad_h <= 15 && c.pad_h_after <= 15 && c.pad_w <= 15 && c.pad_w_after <= 15 ? "True"
                                                                                          : "False")
         << " and torch.equal(got, ref))\n";
      ++i;
    }
  }

  void expect_verdict(const std::string& name) {
    // Skipping returns from this helper alone. The calling test goes on, so its comparisons
    // against the recorded graph still run without numpy or torch, and later calls skip in the
    // same way.
    if (skipped_) GTEST_SKIP() << "numpy or torch not available for " QY_TEST_PYTHON;
    // A missing name means that the script ended before reaching the case; the check keeps at()
    // from throwing on it.
    ASSERT_EQ(verdicts_.count(name), 1u) << name;
    EXPECT_EQ(verdicts_.at(name), 1) << name;
  }

  // Static because the suite's setup fills these once, while gtest creates a new fixture object
  // for each test. The tests only read them, so they may run in any order.
  static std::string dir_;
  static bool skipped_;
  static std::map<std::string, int> verdicts_;
  static std::vector<Dilation> recorded_;
  static std::vector<int> pad_layers_;
};
std::string Fix8bOracles::dir_;
bool Fix8bOracles::skipped_ = false;
std::map<std::string, int> Fix8bOracles::verdicts_;
std::vector<Fix8bOracles::Dilation> Fix8bOracles::recorded_;
std::vector<int> Fix8bOracles::pad_layers_;

TEST_F(Fix8bOracles, PriorBoxesIn4NOrderMatchNumpy) {
  // Asks for one verdict per batch size; the names have to match those the prior cases wrote,
  // "prior1" to "prior9".
  for (int n = 1; n <= 9; ++n) expect_verdict("prior" + std::to_string(n));
}

TEST_F(Fix8bOracles, ShrunkDilationRecordsAndEqualsTheOriginalInTorch) {
  // dilation -> (factor, recorded dilation), worked out by hand.
  const std::map<int, std::pair<int, int>> shrink = {{1, {1, 1}},    {16, {2, 8}},  {20, {2, 10}},
                                                     {32, {4, 8}},   {45, {3, 15}}, {48, {4, 12}},
                                                     {225, {15, 15}}};
  // The comparison below goes by index, so both lists must have the same length before any entry
  // is read.
  ASSERT_EQ(recorded_.size(), dilations().size());
  for (size_t i = 0; i < dilations().size(); ++i) {
    const Dilation& d = dilations()[i];
    SCOPED_TRACE(std::to_string(d.dh) + "x" + std::to_string(d.dw));
    // The factor is the smallest one that leaves a dilation of at most 15: 48 / 2 = 24 and 48 / 3
    // = 16 are too large, so it is 4 with 12. 45 takes 3 with 15, and 225 needs the full 15 with
    // 15. A dilation of 1 keeps factor 1.
    const auto fh = shrink.at(d.dh), fw = shrink.at(d.dw);
    // Spreading k taps by a factor f gives a kernel of (k - 1) * f + 1. For the 45x48 case with a
    // 2x3 kernel that is (2 - 1) * 3 + 1 = 4 and (3 - 1) * 4 + 1 = 9, so the record must read 15,
    // 12, 4, 9. The span is unchanged: 3 * 15 = 45 and 8 * 12 = 96 = 2 * 48.
    EXPECT_EQ(
        std::vector<int>({recorded_[i].dh, recorded_[i].dw, recorded_[i].kh, recorded_[i].kw}),
        std::vector<int>(
            {fh.second, fw.second, (d.kh - 1) * fh.first + 1, (d.kw - 1) * fw.first + 1}));
    expect_verdict("dil" + std::to_string(i));
  }
}

TEST_F(Fix8bOracles, PadLayersThenConvolutionEqualOnePaddingInTorch) {
  // The largest side decides: 16 / 15 is 1, 30 / 15 is 2 and 35 / 15 is 2, rounded down. This
  // holds independently of the Python verdicts, which would also accept more layers than
  // necessary.
  EXPECT_EQ(pad_layers_, std::vector<int>({1, 2, 2}));
  for (size_t i = 0; i < paddings().size(); ++i) expect_verdict("pad" + std::to_string(i));
}

#undef S

}  // namespace
