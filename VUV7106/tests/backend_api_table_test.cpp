// The exported names of the entry table, as the core library binds them:
// by plain name from the loaded backend library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_7104x_api.h"
#include "backend_kernels.h"
#include "backend_test_util.h"

namespace {

const char* const kEntryNames[] = {
    "backend_api_active_global",
    "backend_api_active_local",
    "backend_api_adaptive_pool",
    "backend_api_arg_global",
    "backend_api_arg_global_2",
    "backend_api_arg_local",
    "backend_api_arg_local_2",
    "backend_api_arithmetic_shift_global",
    "backend_api_arithmetic_shift_local",
    "backend_api_batch2space",
    "backend_api_batch_matmul_global",
    "backend_api_batch_matmul_local",
    "backend_api_batchnorm",
    "backend_api_bcbinary_global",
    "backend_api_bcbinary_local",
    "backend_api_eltbinary_global",
    "backend_api_eltbinary_local",
    "backend_api_binary_shift_global",
    "backend_api_binary_shift_local",
    "backend_api_cast_global",
    "backend_api_cast_local",
    "backend_api_concat_global",
    "backend_api_concat_local",
    "backend_api_constant_fill_global",
    "backend_api_constant_fill_local",
    "backend_api_constbinary_global",
    "backend_api_constbinary_local",
    "backend_api_conv3d_global",
    "backend_api_conv3d_local",
    "backend_api_conv_global",
    "backend_api_conv_local",
    "backend_api_cumsum",
    "backend_api_deconv3d_global",
    "backend_api_deconv3d_local",
    "backend_api_deconv_global",
    "backend_api_deconv_local",
    "backend_api_depth2space_global",
    "backend_api_dequant_float_global",
    "backend_api_dequant_float_local",
    "backend_api_dequant_int_global",
    "backend_api_dequant_int_local",
    "backend_api_eltwise_global",
    "backend_api_eltwise_local",
    "backend_api_embedding_bag_global",
    "backend_api_fc_global",
    "backend_api_gather_nd_tf_global",
    "backend_api_glu",
    "backend_api_grid_sample_global",
    "backend_api_group_norm_global",
    "backend_api_group_norm_local",
    "backend_api_gru",
    "backend_api_index_put_global",
    "backend_api_index_select",
    "backend_api_interp_global",
    "backend_api_interp_local",
    "backend_api_lrn_global",
    "backend_api_lut",
    "backend_api_masked_fill_global",
    "backend_api_mulshift_global",
    "backend_api_mulshift_local",
    "backend_api_normalize_global",
    "backend_api_normalize_local",
    "backend_api_pad",
    "backend_api_pad3d",
    "backend_api_pad_local",
    "backend_api_pool3d_global",
    "backend_api_pool3d_local",
    "backend_api_pooling_global",
    "backend_api_pooling_local",
    "backend_api_prelu_global",
    "backend_api_prelu_local",
    "backend_api_pytorch_lstm",
    "backend_api_quant_div_global",
    "backend_api_quant_div_local",
    "backend_api_reduce_full_global",
    "backend_api_reduce_full_local",
    "backend_api_relu_global",
    "backend_api_relu_local",
    "backend_api_reorg_global",
    "backend_api_reorg_local",
    "backend_api_requant_float_global",
    "backend_api_requant_float_local",
    "backend_api_requant_int_global",
    "backend_api_requant_int_local",
    "backend_api_reshape_local",
    "backend_api_roi_align_global",
    "backend_api_roi_pooling_global",
    "backend_api_round_fp_global",
    "backend_api_round_fp_local",
    "backend_api_scale_fixed_local",
    "backend_api_scale_float_local",
    "backend_api_scale_global",
    "backend_api_select",
    "backend_api_shift_global",
    "backend_api_shuffle_channel",
    "backend_api_softmax_global",
    "backend_api_softmax_local",
    "backend_api_softmax_tflite_fix8b",
    "backend_api_sort_per_dim",
    "backend_api_split_global",
    "backend_api_split_local",
    "backend_api_ssd_detect_out",
    "backend_api_strideslice_global",
    "backend_api_strideslice_local",
    "backend_api_tile_1d_global",
    "backend_api_tile_global",
    "backend_api_tile_local",
    "backend_api_transpose",
    "backend_api_triangularize_global",
    "backend_api_triangularize_local",
    "backend_api_upsample_global",
    "backend_api_upsample_local",
    "backend_api_upsamplemask_global",
    "backend_api_where_global",
    "backend_api_yolo_global",
    "backend_api_yolo_local",
};

// The backend as loaded in this process: its library, or this program when
// the program links the backend's objects (its exported symbols are then the
// program's own).
void* backend_handle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&allow_atomic_cmodel_assert), &info) == 0) return nullptr;
  void* lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  return lib != nullptr ? lib : dlopen(nullptr, RTLD_NOW);
}

TEST(BackendApiTable, EveryPlainEntryNameResolves) {
  void* lib = backend_handle();
  ASSERT_NE(lib, nullptr);
  for (const char* name : kEntryNames) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(sizeof(kEntryNames) / sizeof(kEntryNames[0]), 116u);
  // The element-wise binary names are the broadcast-binary entries themselves.
  EXPECT_EQ(dlsym(lib, "backend_api_eltbinary_global"), dlsym(lib, "backend_api_bcbinary_global"));
  EXPECT_EQ(dlsym(lib, "backend_api_eltbinary_local"), dlsym(lib, "backend_api_bcbinary_local"));
  // The strided slice of the record-only shape carries its parameter types.
  EXPECT_EQ(dlsym(lib, "backend_api_strideslice"), nullptr);
  EXPECT_NE(dlsym(lib, "_Z23backend_api_strideslicePKviP11cmd_id_node"), nullptr);
  dlclose(lib);
}

// The compiler asks by name, through the library, which kernels are still
// stand-ins: every kernel of the stand-in lists is, built kernels and
// unknown names are not.
TEST(BackendApiTable, KernelsNotBuiltAreNamedToTheCompiler) {
  void* lib = backend_handle();
  ASSERT_NE(lib, nullptr);
  const auto query =
      reinterpret_cast<decltype(&backend_kernel_not_built)>(dlsym(lib, "backend_kernel_not_built"));
  ASSERT_NE(query, nullptr);
#define QY_TEST_NAME_(name) #name,
#define QY_TEST_NODECHIP_NAME_(name, params) #name,
  const std::vector<std::string> stand_ins = {
      QY_API_GLOBAL_KERNELS(QY_TEST_NAME_) QY_API_LOCAL_KERNELS(QY_TEST_NAME_)
          QY_NODECHIP_GLOBAL_KERNELS(QY_TEST_NODECHIP_NAME_)
              QY_NODECHIP_LOCAL_KERNELS(QY_TEST_NODECHIP_NAME_)};
#undef QY_TEST_NAME_
#undef QY_TEST_NODECHIP_NAME_
  for (const std::string& name : stand_ins) EXPECT_EQ(query(name.c_str()), 1) << name;
  for (const char* name : {"api_bcbinary_global", "api_index_select", "nodechip_conv_float_parallel",
                           "no_such_kernel_global", ""}) {
    EXPECT_EQ(query(name), 0) << name;
  }
  EXPECT_EQ(query(nullptr), 0);
  dlclose(lib);
}

}  // namespace
