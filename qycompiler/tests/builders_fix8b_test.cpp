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

const int kS[4] = {1, 8, 4, 4};
const int kS2[2] = {1, 8};
const int kS5[5] = {1, 4, 2, 4, 4};
const int kPad6[4] = {1, 8, 6, 6};
const int kOne[4] = {1, 1, 1, 1};
const int kZeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
const int kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
const int kOrder[4] = {0, 2, 3, 1};
const float kFloats[64] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
const uint8_t* bytes() {
  static const std::vector<uint8_t> b(8192, 1);
  return b.data();
}

class Fix8bBuilders : public qytest::BuilderTest {
 protected:
  DATA_TYPE_T dtype(const std::string& name) const {
    qycompiler::GraphEdge* t = tensor(name);
    EXPECT_NE(t, nullptr) << name;
    return t != nullptr ? t->get_param().data_type : DTYPE_UNKNOWN;
  }
  const layer_param& rec(const std::string& out) const { return producer(out)->get_param(); }
  int layers() const { return graph_->get_basic_graph()->layer_num(); }
};

// ---- sign readings

// One call per builder with sign arguments: `flag(arg)` gives each sign
// argument's value; tensors are named after the tag.
using flag_fn = std::function<int(const char*)>;
struct SignProbe {
  const char* builder;
  std::function<void(void*, const std::string&, const flag_fn&)> build;
  // The tensor whose type each argument sets: the name before the tag, or
  // "L..." for a coefficient named after the layer "L" + tag; "" where the
  // layer call leaves that tensor to type inference.
  std::map<std::string, std::string> tensor_of;
};

#define S(t) (std::string(t) + tag).c_str()

std::vector<SignProbe> sign_probes() {
  const void* w = bytes();
  return {
      {"add_reorg_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int out[4] = {1, 32, 2, 2};
         add_reorg_layer_fix8b(h, kS, 4, S("i"), out, 4, S("o"), 2, 0, f("sign"));
       },
       {{"sign", ""}}},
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
         const std::string o = std::string("o") + tag;
         const char* names[1] = {o.c_str()};
         add_pooling3d_layer_fix8b(h, kS5, 5, S("i"), 1, outs, dims, names, 1, 1, 1, 0, 0, 0, 0,
                                   0, 0, 1, 1, 1, 0, 0, 0, 0, S("L"), nullptr, f("input_sign"),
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
      {"add_stride_slice_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int e[4] = {1, 8, 4, 4};
         add_stride_slice_layer_fix8b(h, S("i"), kS, 4, S("o"), kZeros, e, kOnes, 4, 0, 0, 0, 0,
                                      0, f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", ""}}},
      {"add_space_to_batch_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int block[2] = {2, 2};
         add_space_to_batch_layer_fix8b(h, S("i"), kS, 4, 0, nullptr, block, 0, nullptr, kZeros,
                                        S("o"), f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", ""}}},
      {"add_batch_to_space_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int in[4] = {4, 8, 2, 2};
         const int block[2] = {2, 2};
         add_batch_to_space_layer_fix8b(h, S("i"), in, 4, 0, nullptr, block, 0, nullptr, kZeros,
                                        S("o"), f("input_sign"), f("output_sign"));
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
         add_tile_layer_fix8b(h, S("i"), kS, 4, 0, nullptr, 1, nullptr, t, S("o"),
                              f("input_sign"), f("output_sign"), 0);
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
         add_transpose_layer_fix8b(h, S("i"), S("o"), kS, kOrder, 4, f("in_sign"), f("in_sign"));
       },
       {{"in_sign", "i"}}},
      {"add_reduce_full_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int axes[1] = {1};
         // The two signs must agree: one flag for both.
         const int s = f("in_sign") + f("out_sign");
         add_reduce_full_layer_fix8b(h, S("i"), S("o"), kS, 4, axes, 0.5f, 0.5f, 1, 0, 1, s, s);
       },
       {{"in_sign", "i"}, {"out_sign", "o"}}},
      {"add_conv_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         add_conv_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), S("L"), w, w, 3, 3, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, f("input_sign"), f("output_sign"), f("weight_sign"),
                              f("bias_sign"), 2, false);
       },
       {{"input_sign", "i"},
        {"output_sign", "o"},
        {"weight_sign", "L_weight"},
        {"bias_sign", "L_bias"}}},
      {"add_conv3d_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         add_conv3d_layer_fix8b(h, kS5, 5, S("i"), kS5, 5, S("o"), S("L"), w, w, 1, 3, 3, 1, 0, 0,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, f("input_sign"),
                                f("output_sign"), f("weight_sign"), f("bias_sign"), 2);
       },
       {{"input_sign", "i"},
        {"output_sign", "o"},
        {"weight_sign", "L_weight"},
        {"bias_sign", "L_bias"}}},
      {"add_deconv_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         add_deconv_layer_fix8b(h, kS, 4, S("i"), kS, 4, S("o"), S("L"), w, w, 3, 3, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, f("input_sign"), f("output_sign"),
                                f("weight_sign"), f("bias_sign"), 2);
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
         const std::string a = std::string("i") + tag, b = std::string("j") + tag;
         const char* names[2] = {a.c_str(), b.c_str()};
         const int signs[2] = {f("input_signs"), f("input_signs")};
         add_eltwise_layer_fix8b(h, 2, shapes, dims, names, kS, 4, S("o"), 1, kFloats, signs,
                                 f("output_sign"), kZeros);
       },
       {{"input_signs", "j"}, {"output_sign", "o"}}},
      {"add_concat_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int* shapes[2] = {kS, kS};
         const int dims[2] = {4, 4};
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
         const int out[4] = {4, 2, 2, 2};
         add_psroipooling_layer_fix8b(h, kS, 4, S("i"), roi, 2, 0.5f, S("r"), out, 4, S("o"), 2,
                                      2, 4, f("input_sign"), f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
      {"add_roipooling_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int roi[2] = {4, 5};
         const int out[4] = {4, 8, 2, 2};
         add_roipooling_layer_fix8b(h, kS, 4, S("i"), roi, 2, 0.5f, S("r"), out, 4, S("o"), 2, 2,
                                    4, f("sign"));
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
         const int signs[2] = {f("signs"), f("signs")};
         add_slice_like_layer_fix8b(h, shapes, dims, names, small, 4, S("o"), axes, 2, signs);
       },
       {{"signs", "o"}}},
      {"add_fc_layer_fix8b",
       [w](void* h, const std::string& tag, const flag_fn& f) {
         const int out[2] = {1, 16};
         add_fc_layer_fix8b(h, kS, 4, S("i"), out, 2, S("o"), S("L"), 128, 16, w, w, 1, 0,
                            f("input_sign"), f("output_sign"), f("weight_sign"), f("bias_sign"),
                            3);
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
         add_broadcast_binary_layer_fix8b(h, S("a"), kS, 4, 0, nullptr, S("b"), kOne, 4, 0,
                                          nullptr, S("o"), 0, signs, f("output_sign"), kOnes,
                                          kZeros);
       },
       {{"signs", "b"}, {"output_sign", "o"}}},
      {"add_eltwise_binary_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int signs[2] = {f("signs"), f("signs")};
         add_eltwise_binary_layer_fix8b(h, S("a"), 0, nullptr, S("b"), 0, nullptr, kS, 4, S("o"),
                                        0, signs, f("output_sign"), kOnes, kZeros);
       },
       {{"signs", "b"}, {"output_sign", "o"}}},
      {"add_const_binary_layer_fix8b",
       [](void* h, const std::string& tag, const flag_fn& f) {
         const int signs[2] = {f("signs"), f("signs")};
         add_const_binary_layer_fix8b(h, S("i"), kS, 4, S("o"), 0, 2.0f, 0, signs,
                                      f("output_sign"), kOnes, kZeros);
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
                                      kFloats, 1, kFloats, 1, kFloats, 1, kFloats, 4, 2, 32, 32,
                                      4, 4, 32, 32, 0, false, true, false, f("input_sign"),
                                      f("output_sign"));
       },
       {{"input_sign", "i"}, {"output_sign", "o"}}},
  };
}

// Each reading written out by hand: flags 0, 1, 2.
DATA_TYPE_T expected_type(sign_reading r, int flag) {
  static const std::map<sign_reading, std::vector<DATA_TYPE_T>> table = {
      {sign_reading::equal_one, {DTYPE_UINT8, DTYPE_INT8, DTYPE_UINT8}},
      {sign_reading::nonzero, {DTYPE_UINT8, DTYPE_INT8, DTYPE_INT8}},
      {sign_reading::three_way, {DTYPE_UINT8, DTYPE_INT8, DTYPE_INT16}},
      {sign_reading::bias16, {DTYPE_UINT16, DTYPE_INT16, DTYPE_UINT16}},
  };
  return table.at(r)[flag];
}

TEST_F(Fix8bBuilders, EverySignArgumentGivesTheTypeOfItsReading) {
  const std::vector<SignProbe> probes = sign_probes();
  std::map<std::string, const SignProbe*> by_builder;
  for (const SignProbe& p : probes) by_builder[p.builder] = &p;
  int n = 0;
  for (const fix8b_sign_arg& a : kFix8bSignArgs) {
    SCOPED_TRACE(std::string(a.builder) + " " + a.arg);
    ASSERT_EQ(by_builder.count(a.builder), 1u);
    const SignProbe& p = *by_builder.at(a.builder);
    ASSERT_EQ(p.tensor_of.count(a.arg), 1u);
    for (int flag = 0; flag <= 2; ++flag) {
      const std::string tag = "_" + std::to_string(n++);
      p.build(handle_, tag, [&](const char* arg) { return arg == std::string(a.arg) ? flag : 0; });
      const std::string& base = p.tensor_of.at(a.arg);
      if (base.empty()) continue;
      const std::string name = base[0] == 'L' ? "L" + tag + base.substr(1) : base + tag;
      EXPECT_EQ(dtype(name), expected_type(a.reading, flag)) << flag;
    }
  }
  // Every probed argument is in the table.
  for (const SignProbe& p : probes) {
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
  add_active_layer_fix8b(handle_, kS, 4, "a", kS, 4, 0.5f, 0.5f, "b", 2, 0, 1);
  add_active_layer_fix8b_gdma(handle_, kS, 4, "c", kS, 4, 0.5f, 0.5f, "d", 0, 2, 1);
  add_reshape_layer_fix8b(handle_, kS, 4, "e", kS, 1, "f", kOnes, 2);
  add_crop_layer_fix8b(handle_, kS, 4, "g", "h", kS, 4, "h", kZeros, 1);
  add_expand_dims_layer_fix8b(handle_, "k", kS, 4, 0, "l", 1);
  EXPECT_EQ(std::vector<int>({dtype("a"), dtype("b"), dtype("c"), dtype("d"), dtype("e"),
                              dtype("g"), dtype("k")}),
            std::vector<int>({DTYPE_INT8, DTYPE_UINT8, DTYPE_UINT8, DTYPE_INT8, DTYPE_UINT8,
                              DTYPE_INT8, DTYPE_INT8}));
  // The extended element-wise binary reads its signs non-zero as signed,
  // the third input always unsigned.
  const int signs[2] = {2, 0};
  add_eltwise_binary_layer_fix8b_ex(handle_, "xa", kS, 4, "xb", "xc", "xo", 0, signs, kOnes,
                                    kZeros, 2);
  EXPECT_EQ(std::vector<int>({dtype("xa"), dtype("xb"), dtype("xc"), dtype("xo")}),
            std::vector<int>({DTYPE_INT8, DTYPE_UINT8, DTYPE_UINT8, DTYPE_INT8}));
}

#undef S

}  // namespace
