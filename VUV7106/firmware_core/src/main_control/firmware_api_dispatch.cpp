// The API dispatch of the firmware: every API id to its handler, the inline
// handlers, and the checks of the variable-length records before a handler
// sizes anything by a count taken from the message.
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "dynamic_runtime.h"
#include "firmware_api_adapters.h"
#include "firmware_api_handlers.h"
#include "firmware_api_records.h"
#include "firmware_main.h"
#include "firmware_profile.h"
#include "firmware_runtime.h"
#include "global_elementwise_kernels.h"
#include "multi_fullnet.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

constexpr uint32_t kApiMultiFullnet = 0xFFFFFFBu;
constexpr uint32_t kApiDynamicFullnet = 0xFFFFFFCu;
constexpr uint32_t kApiLaunchByName = 0xFFFFFFEu;

uint32_t word_at(const void* record, uint32_t word) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + 4ull * word, 4);
  return v;
}

// Bad message: one line and status 233, whatever the assertion switch says.
[[noreturn]] void malformed(const char* handler, const char* what) {
  backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, handler, what);
}

// The dynamic-run record: IR address, a spare word, inputs (address, dims
// and type word, up to eight dims, element count), outputs (addresses), the
// shape hand-back word and address, the context limit, the region count and
// its two lists, and the context base. Every count must stay inside S.
void check_dynamic_fullnet_record(const void* record, uint32_t size) {
  const uint32_t words = size / 4;
  uint32_t at = 3;
  auto need = [&](uint64_t more) {
    if (at + more > words)
      malformed("wq_api_dynamic_fullnet", "the record's lists fit the message payload");
    at += static_cast<uint32_t>(more);
  };
  need(1);
  const uint32_t inputs = word_at(record, at - 1);
  if (inputs > words) need(inputs);  // never fits: fails the same way
  for (uint32_t i = 0; i < inputs; ++i) {
    need(3);
    const uint32_t dims = word_at(record, at - 1) & 0xFFFFu;
    need((dims < 8 ? dims : 8) + 1);
  }
  need(1);
  const uint32_t outputs = word_at(record, at - 1);
  need(2ull * outputs + 1 + 2 + 2 + 1);
  const int32_t regions = static_cast<int32_t>(word_at(record, at - 1));
  // Region counts out of range are the handler's own check.
  if (regions > 0 && regions < 1024) need(4ull * regions);
  need(2);
}

int launch_by_name(const void* record, uint32_t size) {
  const char* name = static_cast<const char*>(record);
  if (size < WQ_API_KERNEL_PARAM_OFFSET) {
    std::printf("[FW ERR] launch by name: payload of %u bytes, the parameters start at byte %d\n",
                size, WQ_API_KERNEL_PARAM_OFFSET);
    return FW_RESULT_KERNEL_NOT_FOUND;
  }
  if (std::memchr(name, '\0', WQ_API_KERNEL_NAME_BYTES) == nullptr) {
    std::printf("[FW ERR] launch by name: no NUL-terminated kernel name in the first %d bytes\n",
                WQ_API_KERNEL_NAME_BYTES);
    return FW_RESULT_KERNEL_NOT_FOUND;
  }
  void* prof = profile_time_begin_custom(size - WQ_API_KERNEL_NAME_BYTES);
  const tpu_kernel_func_t func = tpu_get_kernel_func_by_name(name);
  profile_time_add_extra_string(prof, name);
  if (func == nullptr) {
    profile_time_end(prof);
    return FW_RESULT_KERNEL_NOT_FOUND;
  }
  // The kernel may write its parameters; they stay in the firmware's copy.
  func(const_cast<char*>(name) + WQ_API_KERNEL_PARAM_OFFSET);
  profile_time_end(prof);
  return 0;
}

void s2s_copy(uint64_t dst, uint64_t src, int w, const dim4* dst_stride, const dim4* src_stride,
              data_type_t dtype) {
  const dim4 shape = {1, 1, 1, w};
  tpu_initialize();
  tpu_gdma_cpy_S2S(dst, src, &shape, dst_stride, src_stride, dtype);
  tpu_poll();
}

}  // namespace

extern "C" int wq_api_memcpy(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_HANDLERS_HEADER, wq_api_memcpy, wq_api_memcpy_t);
  const auto* api = fw_record<wq_api_memcpy_t>(record);
  s2s_copy(api->dst, api->src, api->words, nullptr, nullptr, DT_UINT32);
  return 0;
}

extern "C" int wq_api_memcpy_byte(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_HANDLERS_HEADER, wq_api_memcpy_byte, wq_api_memcpy_byte_t);
  const auto* api = fw_record<wq_api_memcpy_byte_t>(record);
  s2s_copy(api->dst, api->src, static_cast<int>(static_cast<uint32_t>(api->bytes)), nullptr,
           nullptr, DT_UINT8);
  return 0;
}

extern "C" int wq_api_memcpy_wstride(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_HANDLERS_HEADER, wq_api_memcpy_wstride, wq_api_memcpy_wstride_t);
  const auto* api = fw_record<wq_api_memcpy_wstride_t>(record);
  const data_type_t dtype = api->elem_bytes == 2   ? DT_UINT16
                            : api->elem_bytes == 4 ? DT_UINT32
                                                   : DT_UINT8;
  const dim4 dst_stride = {1, 1, 1, api->dst_wstride};
  const dim4 src_stride = {1, 1, 1, api->src_wstride};
  s2s_copy(api->dst, api->src, api->count, &dst_stride, &src_stride, dtype);
  return 0;
}

extern "C" int wq_api_relu(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_HANDLERS_HEADER, wq_api_relu, wq_api_relu_t);
  const auto* api = fw_record<wq_api_relu_t>(record);
  if (api->n == 0) return 0;
  tpu_initialize();
  const data_type_t dtype = tpu_type_convert(api->dtype);
  nodechip_relu_parallel(api->input, api->output, api->n, api->c, api->h, api->w,
                         api->upper_limit, dtype);
  tpu_poll();
  return 0;
}

extern "C" int fw_dispatch_api(uint32_t api_id, void* record, uint32_t size) {
  const int s = static_cast<int>(size);
  switch (api_id) {
    case 1: return wq_api_memset(record, s);
    case 2: return wq_api_memcpy(record, s);
    case 3: return wq_api_pooling(record, s);
    case 4: return wq_api_arithmetic(record, s);
    case 5: return wq_api_sort(record, s);
    case 6: return wq_api_scale_forward(record, s);
    case 7: return wq_api_fc(record, s);
    case 8: return wq_api_batch_matmul(record, s);
    case 9: return wq_api_pooling_fix8b(record, s);
    case 10: return wq_api_bnscale_fix8b_forward(record, s);
    case 11: return wq_api_eltwise(record, s);
    case 12: return wq_api_eltwise_fix8b(record, s);
    case 13: return wq_api_prelu(record, s);
    case 14: return wq_api_prelu_fix8b(record, s);
    case 15: return wq_api_relu(record, s);
    case 16: return wq_api_depthwise_normal(record, s);
    case 17: return wq_api_conv_quant_sym(record, s);
    case 18: return wq_api_conv_float(record, s);
    case 19: return wq_api_depthwise_fix8b_normal(record, s);
    case 20: return wq_api_softmax(record, s);
    case 21: return wq_api_fc_quant_sym(record, s);
    case 22: return wq_api_softmax_tflite_fix8b(record, s);
    case 23: return wq_api_batch_matmul_fix8b(record, s);
    case 24: return wq_api_reduce(record, s);
    case 25: return wq_api_bcbinary_fix8b(record, s);
    case 26: return wq_api_batchnorm_forward(record, s);
    case 27: return wq_api_const_binary_fix8b(record, s);
    case 28: return wq_api_reduce_fix8b(record, s);
    case 29: return wq_api_index_select(record, s);
    case 30: return wq_api_active(record, s);
    case 31: return wq_api_transpose(record, s);
    case 32: return wq_api_concat(record, s);
    case 33: return wq_api_upsample(record, s);
    case 34: return wq_api_depth2space(record, s);
    case 35: return wq_api_requant_int(record, s);
    case 36: return wq_api_requant_float(record, s);
    case 37: return wq_api_topk(record, s);
    case 38: return wq_api_interp(record, s);
    case 39: return wq_api_gemm(record, s);
    case 40: return wq_api_dequant_int(record, s);
    case 41: return wq_api_dequant_float(record, s);
    case 42: return wq_api_round_fp(record, s);
    case 43: return wq_api_arg(record, s);
    case 44: return wq_api_gather_nd(record, s);
    case 45: return wq_api_yolo(record, s);
    case 46: return wq_api_sort_per_dim(record, s);
    case 47: return wq_api_constant_fill(record, s);
    case 48: return wq_api_roi_pooling(record, s);
    case 49: return wq_api_nms(record, s);
    case 50: return wq_api_ssd_detect_out(record, s);
    case 51: return wq_api_arithmetic_shift(record, s);
    case 52: return wq_api_roi_align(record, s);
    case 53: return wq_api_where(record, s);
    case 54: return wq_api_psroi_pooling(record, s);
    case 55: return wq_api_column_hash(record, s);
    case 56: return wq_api_shift(record, s);
    case 57: return wq_api_tile(record, s);
    case 58: return wq_api_split(record, s);
    case 59: return wq_api_yolov3_detect_out(record, s);
    case 60: return wq_api_masked_select(record, s);
    case 61: return wq_api_upsample_mask_forward(record, s);
    case 62: return wq_api_binary_shift(record, s);
    case 63: return wq_api_prior_box(record, s);
    case 64: return wq_api_quant_div(record, s);
    case 65: return wq_api_strideslice(record, s);
    case 66: return wq_api_masked_fill(record, s);
    case 67: return wq_api_batch2space(record, s);
    case 68: return wq_api_grid_sample(record, s);
    case 69: return wq_api_shuffle_channel(record, s);
    case 70: return wq_api_adaptive_pool(record, s);
    case 71: return wq_api_bcbinary_fp(record, s);
    case 72: return wq_api_embedding_bag(record, s);
    case 73: return wq_api_triangularize(record, s);
    case 74: return wq_api_embedding_bag_fix8b(record, s);
    case 75: return wq_api_proposal_layer(record, s);
    case 76: return wq_api_index_put(record, s);
    case 136: return wq_api_memcpy_byte(record, s);
    case 137: return wq_api_memcpy_wstride(record, s);
    case FW_API_SET_PROFILE: return wq_api_set_profile(record, size);
    case FW_API_GET_PROFILE_DATA: return wq_api_get_profile_data(record, size);
    case kApiMultiFullnet:
      fw_check_multi_fullnet_record(record, size);
      return wq_api_multi_fullnet(record);
    case kApiDynamicFullnet:
      check_dynamic_fullnet_record(record, size);
      return wq_api_dynamic_fullnet(static_cast<const uint32_t*>(record));
    case kApiLaunchByName: return launch_by_name(record, size);
    default: break;
  }
  std::printf("[FW ERR] api_id = %d not supported\n", static_cast<int>(api_id));
  if (get_atomic_cmodel_assert_enable())
    backend_assert_fail("ASSERT", FW_RUNTIME_SOURCE, "fw_handle_api_msg", __LINE__, "0", nullptr);
  return FW_RESULT_API_NOT_SUPPORTED;
}
