// API adapters: record conversion, the choice of kernel and the small local
// arrays a kernel takes, between tpu_initialize and tpu_poll.
#include "firmware_api_adapters.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "backend_kernels.h"
#include "column_hash_kernels.h"
#include "firmware_api_handlers.h"
#include "firmware_api_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

long long now_us() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Record codes of the integer result types that make the kernel write 16 bits.
bool is_16bit_int_code(int32_t code) { return code == 4 || code == 5; }

constexpr int kMemsetPiece = 0x8000;  // elements per GDMA fill

}  // namespace

extern "C" int wq_api_memset(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_memset, wq_api_memset_t);
  const auto* api = fw_record<wq_api_memset_t>(record);
  const int mode = api->mode;
  QY_API_ASSERT_AS("wq_api_memset",
                   "(api->mode == 1) ||(api->mode == 2) || (api->mode == 3) ||(api->mode == 4)",
                   mode >= 1 && mode <= 4);
  // With the switch off a mode outside 1..4 names no element: nothing to fill.
  if (mode < 1 || mode > 4) return 0;
  const data_type_t dtype = mode == 1 ? DT_UINT8 : mode == 4 ? DT_UINT32 : DT_UINT16;
  const int esize = tpu_data_type_size(dtype);
  scalar32_t value;
  value.u32 = mode == 1 ? (api->value & 0xFFu) : mode == 4 ? api->value : (api->value & 0xFFFFu);
  const int count = api->len / esize;
  uint64_t addr = api->global_offset;
  tpu_initialize();
  for (int done = 0; done < count;) {
    const int w = count - done < kMemsetPiece ? count - done : kMemsetPiece;
    const dim4 shape = {1, 1, api->height, w};
    tpu_gdma_set_C_system(addr, value, &shape, nullptr, dtype);
    addr += static_cast<uint64_t>(api->height) * w * esize;
    done += w;
  }
  tpu_poll();
  return 0;
}

extern "C" int wq_api_pooling(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_pooling, wq_api_pooling_parallel_t);
  const auto* a = fw_record<wq_api_pooling_parallel_t>(record);
  if (a->n == 0) return 0;
  tpu_initialize();
  const data_type_t dtype = tpu_type_convert(a->dtype);
  if (a->with_mask == 1) {
    nodechip_max_pooling_with_mask_forward(
        a->input, a->output, a->mask, a->n, a->c, a->h, a->w, a->relu_upper_limit, a->oh, a->ow,
        a->kh, a->kw, a->pad_h, a->pad_w, a->pad_h_after, a->pad_w_after, a->stride_h,
        a->stride_w, a->dh, a->dw, a->is_avg_pool, a->avg_pooling_mode, a->if_relu, dtype);
  } else {
    nodechip_pooling_parallel_with_data_split(
        a->input, a->output, a->n, a->c, a->h, a->w, a->relu_upper_limit, a->oh, a->ow, a->kh,
        a->kw, a->pad_h, a->pad_w, a->pad_h_after, a->pad_w_after, a->stride_h, a->stride_w,
        a->dh, a->dw, a->is_avg_pool, a->avg_pooling_mode, a->if_relu, dtype);
  }
  tpu_poll();
  return 0;
}

extern "C" int wq_api_fc_quant_sym(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_fc_quant_sym, wq_api_fc_t);
  const auto* a = fw_record<wq_api_fc_t>(record);
  tpu_initialize();
  const bool l_sign = tpu_is_data_type_signed(tpu_type_convert(a->L_dtype));
  const bool r_sign = tpu_is_data_type_signed(tpu_type_convert(a->R_dtype));
  const bool b_sign = tpu_is_data_type_signed(tpu_type_convert(a->bias_dtype));
  // The result type only picks the width, but a bad code fails like any type.
  (void)tpu_type_convert(a->Y_dtype);
  const bool w16 = is_16bit_int_code(a->Y_dtype);
  nodechip_fc_quant_sym(a->L, a->R, a->bias, a->Y, a->M, a->K, a->N, a->R_transpose != 0,
                        a->has_bias != 0, l_sign, r_sign, b_sign, a->rshift, w16,
                        a->if_relu != 0);
  tpu_poll();
  return 0;
}

extern "C" int wq_api_gemm(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_gemm, wq_api_gemm_t);
  const auto* a = fw_record<wq_api_gemm_t>(record);
  const long long start = now_us();
  tpu_initialize();
  const bool int8_in = a->L_dtype == 2 || a->L_dtype == 3;
  const bool int_out = a->Y_dtype >= 2 && a->Y_dtype <= 5;
  if (int8_in && int_out) {
    nodechip_fc_quant_sym(a->L, a->R, 0, a->Y, a->M, a->K, a->N, a->R_transpose != 0, false,
                          tpu_is_data_type_signed(tpu_type_convert(a->L_dtype)),
                          tpu_is_data_type_signed(tpu_type_convert(a->R_dtype)), false, 0,
                          is_16bit_int_code(a->Y_dtype), false);
  } else {
    nodechip_fc(a->L, a->R, 0, a->Y, a->M, a->K, a->N, a->R_transpose != 0, false,
                tpu_type_convert(a->L_dtype), tpu_type_convert(a->R_dtype),
                tpu_type_convert(a->Y_dtype), false, 0.0f);
  }
  tpu_poll();
  std::printf(
      "gemm calc_time:(L: %dx%d, R: %dx%d, LR_dtype = %d,Y_dtype = %d) cost time %lld us\n", a->M,
      a->K, a->K, a->N, a->L_dtype, a->Y_dtype, now_us() - start);
  return 0;
}

extern "C" int wq_api_column_hash(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_column_hash, wq_api_column_hash_t);
  const auto* a = fw_record<wq_api_column_hash_t>(record);
  QY_API_ASSERT_AS("wq_api_column_hash", "api->mode >= 0 && api->mode <= 6",
                   a->mode >= 0 && a->mode <= 6);
  column_hash_desc_t desc;
  std::memcpy(desc.words, a->descriptor, sizeof(desc.words));
  const long long start = now_us();
  switch (a->mode) {
    case 0: nodechip_column_hash_global(&desc, a->output, a->len); break;
    case 1: nodechip_column_hash_global_v2(&desc, a->output, a->len); break;
    case 2: nodechip_column_hash_global_v3(&desc, a->output, a->len, a->init); break;
    case 3: nodechip_column_hash_global_v4(&desc, a->output, a->len, a->init); break;
    case 4: nodechip_column_hash_global_v5(&desc, a->output, a->extra, a->len, a->init); break;
    case 5: nodechip_column_hash_global_v6(&desc, a->output, a->extra, a->len, a->init); break;
    case 6: nodechip_column_hash_global_v7(&desc, a->output, a->len, a->init); break;
    default: break;
  }
  std::printf("Column Hash len = %d mode = %d init = %d elapsed time %llu us\n", a->len, a->mode,
              a->init, static_cast<unsigned long long>(now_us() - start));
  return 0;
}
