// API adapters: record conversion, the choice of kernel and the small local
// arrays a kernel takes, between tpu_initialize and tpu_poll.
#include "firmware_api_adapters.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend_kernels.h"
#include "chip_number.h"
#include "column_hash_kernels.h"
#include "firmware_api_handlers.h"
#include "firmware_api_records.h"
#include "fw_record_reader.h"
#include "global_reduce_common.h"
#include "nodechip_proposal.h"
#include "tpu_device.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"
#include "yolov3_detect_out.h"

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

// The record comes from a host and a bad mode would call past the entry
// table: both checks run whatever the assertion switch says.
extern "C" int wq_api_column_hash(const void* record, int size) {
  if (size != static_cast<int>(sizeof(wq_api_column_hash_t)))
    backend_api_assert_fail(FW_API_ADAPTERS_HEADER, wq_api_column_hash_decl_line,
                            "wq_api_column_hash", "size == sizeof(wq_api_column_hash_t)");
  const auto* a = fw_record<wq_api_column_hash_t>(record);
  if (a->mode < 0 || a->mode > 6)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "wq_api_column_hash",
                            "api->mode >= 0 && api->mode <= 6");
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

namespace {

#define FW_ADAPTER_CHECK(name, cond) FW_API_COUNT_CHECK(FW_API_ADAPTERS_HEADER, name, cond)

// The "ASSERT" form of the size check (two adapters use it).
#define FW_API_SIZE_CHECK_FS(name, record_t)                                                 \
  do {                                                                                       \
    if (get_atomic_cmodel_assert_enable() && size != (int)sizeof(record_t))                  \
      backend_assert_fail("ASSERT", FW_API_ADAPTERS_HEADER, #name, name##_decl_line,          \
                          "size == sizeof(" #record_t ")", nullptr);                          \
  } while (0)

// The checks' condition texts name this wrapper.
bool in_global_memory(uint64_t addr, uint64_t bytes) {
  return tpu_global_mem_range_valid(addr, bytes);
}

int align_up(int v, int a) { return (v + a - 1) / a * a; }

}  // namespace

extern "C" int wq_api_batch_matmul(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_batch_matmul, wq_api_batch_matmul_t);
  const FwRecord r(record);
  tpu_initialize();
  const int32_t left[3] = {r.i(24), r.i(28), r.i(32)}, right[3] = {r.i(24), r.i(32), r.i(36)};
  nodechip_batch_matmul_float(r.q(0), r.q(8), 0, r.q(16), r.dt(40), r.dt(48), left, right, 3, 3,
                              nullptr, nullptr, 0, 0, 0, 0);
  tpu_poll();
  return 0;
}

extern "C" int wq_api_pooling_fix8b(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_pooling_fix8b, wq_api_pooling_fix8b_parallel_t);
  const FwRecord r(record);
  if (r.i(16) == 0) return 0;
  tpu_initialize();
  (void)nodechip_pooling_fix8b_parallel_with_data_split(
      r.q(0), r.q(8), r.i(16), r.i(20), r.i(24), r.i(28), r.i(32), r.i(36), r.i(40), r.i(44),
      r.i(48), r.i(52), r.i(56), r.i(60), r.i(64), r.i(68), r.dt(84), r.dt(88), r.i(72), r.i(76),
      r.i(80), 0, 0);
  tpu_poll();
  return 0;
}

extern "C" int wq_api_bnscale_fix8b_forward(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_bnscale_fix8b_forward,
                    wq_api_bnscale_fix8b_forward_t);
  const FwRecord r(record);
  if (r.i(40) == 0) return 0;
  tpu_initialize();
  nodechip_bnscale_fix8b_forward_with_split_c(r.q(0), r.q(8), r.q(16), r.q(24), r.q(32), r.i(40),
                                              r.i(44), r.i(48), r.i(52), r.i(56), r.i(60),
                                              r.i(64), r.i(68), r.i(72), 0, r.rm(76), 0);
  tpu_poll();
  return 0;
}

extern "C" int wq_api_depthwise_normal(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_depthwise_normal, wq_api_depthwise_normal_t);
  const FwRecord r(record);
  if (r.i(32) == 0) return 0;
  tpu_initialize();
  nodechip_depthwise_normal(r.q(0), r.q(8), r.q(16), r.q(24), r.i(32), r.i(36), r.i(40), r.i(44),
                            r.i(48), r.i(52), r.i(56), r.i(60), r.i(64), r.i(68), r.i(72),
                            r.i(76), r.i(80), r.i(84), r.i(88), r.i(92), r.dt(100), r.f(96));
  tpu_poll();
  return 0;
}

namespace {
struct ConvGeometry {
  dim4 ishape;
  dim2 kernel, stride, dilation;
  padding_t pad;
};
ConvGeometry conv_geometry(const FwRecord& r) {
  return {{r.i(32), r.i(36), r.i(40), r.i(44)},
          {r.i(56), r.i(60)},
          {r.i(64), r.i(68)},
          {r.i(72), r.i(76)},
          {r.i(80), r.i(84), r.i(88), r.i(92)}};
}
}  // namespace

extern "C" int wq_api_conv_quant_sym(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_conv_quant_sym, wq_api_conv_quant_sym_t);
  const FwRecord r(record);
  tpu_initialize();
  const ConvGeometry g = conv_geometry(r);
  nodechip_conv_quant_sym_parallel(r.q(0), r.q(8), r.q(16), r.q(24), &g.ishape, r.i(48), r.i(52),
                                   &g.kernel, &g.stride, &g.dilation, &g.pad, r.nz(96) != 0,
                                   r.nz(100) != 0, r.i(104), *r.at(108), r.dt(112), r.dt(116),
                                   r.dt(120), r.dt(124), false, 0);
  tpu_poll();
  return 0;
}

extern "C" int wq_api_conv_float(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_conv_float, wq_api_conv_float_t);
  const FwRecord r(record);
  tpu_initialize();
  const ConvGeometry g = conv_geometry(r);
  nodechip_conv_float_parallel(r.q(0), r.q(8), r.q(16), r.q(24), &g.ishape, r.i(48), r.i(52),
                               &g.kernel, &g.stride, &g.dilation, &g.pad, r.nz(96) != 0,
                               r.nz(100) != 0, r.nz(108) != 0, r.dt(112), r.dt(116), false,
                               r.f(104));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_depthwise_fix8b_normal(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_depthwise_fix8b_normal,
                    wq_api_depthwise_fix8b_normal_t);
  const FwRecord r(record);
  if (r.i(32) == 0) return 0;
  tpu_initialize();
  nodechip_depthwise_fix8b_normal(r.q(0), r.q(8), r.q(16), r.q(24), r.i(32), r.i(36), r.i(40),
                                  r.i(44), r.i(48), r.i(52), r.i(56), r.i(60), r.i(64), r.i(68),
                                  r.i(72), r.i(76), r.i(80), r.i(84), r.i(88), r.i(92), r.i(96),
                                  r.i(100), 0, r.i(104), r.i(108), r.i(112), r.dt(116),
                                  r.rm(120));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_batch_matmul_fix8b(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_batch_matmul_fix8b,
                    wq_api_batch_matmul_fix8b_t);
  const FwRecord r(record);
  tpu_initialize();
  const int32_t left[3] = {r.i(32), r.i(36), r.i(40)}, right[3] = {r.i(32), r.i(40), r.i(44)};
  nodechip_batch_matmul_fix8b(r.q(0), r.q(8), 0, r.q(16), r.q(24), r.dt(48), r.dt(52), DT_INT32,
                              DT_INT32, left, right, 3, 3, nullptr, nullptr, 0, 0, 0, 0, r.i(56),
                              r.i(60), -1, 0, 0, 0, static_cast<ROUND_MODE>(1));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_reduce(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_reduce, wq_api_reduce_t);
  const FwRecord r(record);
  if (r.i(24) == 0) return 0;
  tpu_initialize();
  const FwInts8 shape = r.l8(24), axes = r.l8(56);
  nodechip_reduce_full(r.q(0), r.q(8), r.q(16), shape.v, axes.v, r.i(88), r.i(92), r.i(96),
                       nullptr, r.dt(100));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_reduce_fix8b(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_reduce_fix8b, wq_api_reduce_fix8b_t);
  const FwRecord r(record);
  if (r.i(24) == 0) return 0;
  tpu_initialize();
  const FwInts8 shape = r.l8(24), axes = r.l8(56);
  nodechip_reduce_fix8b_full(r.q(0), r.q(8), r.q(16), shape.v, axes.v, r.i(88), r.f(100),
                             r.f(104), r.i(92), r.i(96), nullptr, r.dt(108), r.dt(112));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_transpose(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_transpose, wq_api_transpose_t);
  const FwRecord r(record);
  tpu_initialize();
  const FwInts8 shape = r.l8(16), order = r.l8(48);
  nodechip_transpose(r.q(0), r.q(8), shape.v, order.v, r.i(80), r.q(84), nullptr, r.dt(92));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_concat(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_concat, wq_api_concat_t);
  const FwRecord r(record);
  const int n = r.i(304);
  FW_ADAPTER_CHECK(wq_api_concat, n >= 1 && n <= 10);
  tpu_initialize();
  uint64_t addrs[10];
  int shapes[10][8] = {};
  int per_input[10];
  for (int k = 0; k < n; ++k) {
    addrs[k] = r.q(8 * k);
    r.ints(88 + 16 * k, 4, shapes[k]);
    per_input[k] = r.i(264 + 4 * k);
  }
  int out_shape[8] = {};
  r.ints(248, 4, out_shape);
  nodechip_concat_md(r.i(308), 4, n, addrs, r.q(80), shapes, out_shape, per_input, r.dt(312));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_requant_int(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_requant_int, wq_api_requant_int_t);
  const FwRecord r(record);
  tpu_initialize();
  const int mode = r.i(64), in_code = r.i(60);
  int width;
  if (mode == 2)
    width = tpu_is_data_type_int(r.dt(60)) ? 2 : 0;
  else
    width = (in_code == 2 || in_code == 3) ? 1 : (in_code == 4 || in_code == 5) ? 2 : in_code == 6 ? 4 : 0;
  uint64_t offset = 0;
  std::memcpy(&offset, r.at(52), static_cast<size_t>(width));  // little-endian low bytes
  nodechip_requant_int(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36),
                       static_cast<uint8_t>(r.eq1(40)), r.i(44), r.c(48), offset, r.dt(56),
                       r.dt(60), mode, 0, static_cast<ROUND_MODE>(mode == 2 ? 5 : 1));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_yolo(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_yolo, wq_api_yolo_t);
  const FwRecord r(record);
  tpu_initialize();
  const data_type_t dtype = r.dt(60);
  if (r.i(64) != 0) {
    nodechip_yolo_parallel(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36), r.i(40),
                           r.i(44), r.i(48), r.i(52), r.i(56), dtype);
  } else {
    // The whole tensor in local memory: input at 0, output at 0xC000, work
    // area at 0x18000.
    const dim4 shape = {r.i(24), r.i(28), r.i(32), r.i(36)};
    tpu_gdma_cpy_S2L(0, r.q(0), &shape, nullptr, nullptr, dtype);
    nodechip_yolo_local(0, 0xC000, 0x18000, r.i(24), r.i(28), r.i(32), r.i(36), r.i(40), r.i(44),
                        r.i(48), r.i(52), r.i(56), dtype);
    tpu_gdma_cpy_L2S(r.q(8), 0xC000, &shape, nullptr, nullptr, dtype);
  }
  tpu_poll();
  return 0;
}

extern "C" int wq_api_tile(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_tile, wq_api_tile_t);
  const FwRecord r(record);
  tpu_initialize();
  const data_type_t dtype = r.dt(96);
  if (r.i(100) != 0) {
    const FwInts8 shape = r.l8(24), tiles = r.l8(56);
    nodechip_tile(r.q(0), r.q(8), r.q(16), shape.v, tiles.v, r.i(88), r.i(92), dtype);
  } else {
    // Four dimensions: as many leading ones as there are nonzero counts.
    int32_t shape[4], tiles[4];
    int k = 4;
    for (int d = 0; d < 4; ++d)
      if (r.i(56 + 4 * d) == 0) --k;
    for (int d = 0; d < 4; ++d) {
      shape[d] = d < k ? r.i(24 + 4 * d) : 1;
      tiles[d] = d < k ? r.i(56 + 4 * d) : 1;
    }
    const dim4 in = {shape[0], shape[1], shape[2], shape[3]};
    const dim4 out = {shape[0] * tiles[0], shape[1] * tiles[1], shape[2] * tiles[2],
                      shape[3] * tiles[3]};
    tpu_gdma_cpy_S2L(0, r.q(0), &in, nullptr, nullptr, dtype);
    nodechip_tile_local(0, 0x20000, shape, tiles, 4, r.i(92), dtype);
    tpu_gdma_cpy_L2S(r.q(16), 0x20000, &out, nullptr, nullptr, dtype);
  }
  tpu_poll();
  return 0;
}

extern "C" int wq_api_split(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_split, wq_api_split_t);
  const FwRecord r(record);
  const int split_num = r.i(56);
  const uint64_t outs_at = r.q(8), sizes_at = r.q(60);
  // Both arrays are read directly: they must lie wholly in global memory.
  FW_ADAPTER_CHECK(wq_api_split, in_global_memory(sizes_at, 4));
  const auto* sizes = static_cast<const int32_t*>(tpu_global_mem_addr(sizes_at));
  const int m = split_num == 1 ? sizes[0] : split_num;
  FW_ADAPTER_CHECK(wq_api_split, m >= 0);
  FW_ADAPTER_CHECK(wq_api_split, in_global_memory(outs_at, 8ull * m));
  FW_ADAPTER_CHECK(wq_api_split, split_num == 1 || in_global_memory(sizes_at, 4ull * m));
  const auto* outs = static_cast<const uint64_t*>(tpu_global_mem_addr(outs_at));
  tpu_initialize();
  const data_type_t dtype = r.dt(68);
  const FwInts8 shape = r.l8(16);
  if (r.i(72) != 0) {
    nodechip_split(r.q(0), reinterpret_cast<uint64_t>(outs), shape.v, r.i(48), r.i(52),
                   reinterpret_cast<uint64_t>(sizes), split_num, dtype);
  } else {
    const int axis = r.i(52);
    FW_ADAPTER_CHECK(wq_api_split, axis >= 0 && axis <= 3);
    FW_ADAPTER_CHECK(wq_api_split, split_num != 1 || sizes[0] > 0);
    std::vector<dim4> out_shapes(static_cast<size_t>(m));
    std::vector<uint32_t> offsets(static_cast<size_t>(m));
    const int esize = tpu_data_type_size(dtype), npu = tpu_npu_num(), eu = tpu_eu_num(dtype);
    uint64_t at = 0x20000;
    for (int i = 0; i < m; ++i) {
      int32_t d[4] = {shape.v[0], shape.v[1], shape.v[2], shape.v[3]};
      d[axis] = split_num == 1 ? shape.v[axis] / sizes[0] : sizes[i];
      out_shapes[i] = {d[0], d[1], d[2], d[3]};
      offsets[i] = static_cast<uint32_t>(at);
      const int64_t lsize = d[1] == 0 ? 0
                                      : int64_t{d[0]} * ((d[1] + npu - 1) / npu) *
                                            align_up(d[2] * d[3], eu);
      at += static_cast<uint64_t>(lsize) * esize;
    }
    const dim4 in = {shape.v[0], shape.v[1], shape.v[2], shape.v[3]};
    tpu_gdma_cpy_S2L(0, r.q(0), &in, nullptr, nullptr, dtype);
    nodechip_split_local(0, reinterpret_cast<uint64_t>(offsets.data()), shape.v, axis,
                         reinterpret_cast<uint64_t>(sizes), split_num, dtype);
    for (int i = 0; i < m; ++i)
      tpu_gdma_cpy_L2S(outs[i], offsets[i], &out_shapes[i], nullptr, nullptr, dtype);
  }
  tpu_poll();
  return 0;
}

extern "C" int wq_api_yolov3_detect_out(const void* record, int size) {
  FW_API_SIZE_CHECK_FS(wq_api_yolov3_detect_out, wq_api_yolov3_detect_out_t);
  const FwRecord r(record);
  const int inputs = r.i(40), kind = r.i(216);
  FW_ADAPTER_CHECK(wq_api_yolov3_detect_out, inputs >= 1 && inputs <= 3);
  FW_ADAPTER_CHECK(wq_api_yolov3_detect_out, kind != 2 || (r.i(44) >= 0 && r.i(44) <= 50));
  tpu_initialize();
  const uint64_t addrs[3] = {r.q(0), r.q(8), r.q(16)};
  int hw[6] = {};
  r.ints(48, 2 * inputs, hw);
  int sizes[100] = {};
  if (kind == 2) r.ints(228, 2 * r.i(44), sizes);
  float biases[18], anchors[3], mask[9];
  std::memcpy(biases, r.at(96), sizeof(biases));
  std::memcpy(anchors, r.at(168), sizeof(anchors));
  std::memcpy(mask, r.at(180), sizeof(mask));
  int count = 0;  // discarded
  nodechip_yolov3_detect_out(addrs, r.q(24), r.q(32), inputs, r.i(44), hw, r.f(88), r.f(92),
                             r.i(72), r.i(76), r.i(80), r.i(84), biases, anchors, mask, &count, 0,
                             0, 0, 0, kind, r.i(220), r.i(224), sizes, r.i(628), r.i(632));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_prior_box(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_prior_box, wq_api_prior_box_t);
  const FwRecord r(record);
  for (int o = 144; o <= 156; o += 4) FW_ADAPTER_CHECK(wq_api_prior_box, r.i(o) <= 8);
  tpu_initialize();
  // The lists hold floats; they are copied as their bit patterns.
  const FwInts8 mins = r.l8(16, r.i(144), 0), maxs = r.l8(48, r.i(148), 0),
                ratios = r.l8(80, r.i(152), 0), vars = r.l8(112, r.i(156), 0);
  float fl[4][8];
  std::memcpy(fl[0], mins.v, 32);
  std::memcpy(fl[1], maxs.v, 32);
  std::memcpy(fl[2], ratios.v, 32);
  std::memcpy(fl[3], vars.v, 32);
  nodechip_prior_box(r.q(0), r.q(8), fl[0], fl[1], fl[2], fl[3], r.f(160), r.f(164), r.f(188),
                     r.f(196), r.i(144), r.i(148), r.i(152), r.i(156), r.i(168), r.i(172),
                     r.i(176), r.i(180), r.i(184), r.nz(192) != 0, false, r.dt(200));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_strideslice(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_strideslice, wq_api_strideslice_t);
  const FwRecord r(record);
  const int dims = r.i(48);
  FW_ADAPTER_CHECK(wq_api_strideslice, dims >= 0 && dims <= 8);
  tpu_initialize();
  FwInts8 shape, begin, end, step;
  r.ints(16, dims, shape.v);
  r.ints(60, dims, begin.v);
  r.ints(92, dims, end.v);
  r.ints(124, dims, step.v);
  nodechip_stride_slice(r.q(0), r.q(8), shape.v, dims, r.i(52), r.i(56),
                        reinterpret_cast<uint64_t>(begin.v), reinterpret_cast<uint64_t>(end.v),
                        reinterpret_cast<uint64_t>(step.v), r.dt(156));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_adaptive_pool(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_ADAPTERS_HEADER, wq_api_adaptive_pool, wq_api_adaptive_pool_t);
  const FwRecord r(record);
  if (get_atomic_cmodel_assert_enable() && r.i(48) != 4)
    backend_api_assert_fail(FW_API_ADAPTERS_HEADER, wq_api_adaptive_pool_decl_line,
                            "wq_api_adaptive_pool", "api->dims == 4");
  tpu_initialize();
  (void)nodechip_adaptive_pool(r.q(0), r.q(8), r.dt(64), static_cast<uint32_t>(r.i(16)),
                               static_cast<uint32_t>(r.i(20)), static_cast<uint32_t>(r.i(24)),
                               static_cast<uint32_t>(r.i(28)), static_cast<uint32_t>(r.i(52)),
                               static_cast<uint32_t>(r.i(56)), static_cast<uint32_t>(r.i(60)));
  tpu_poll();
  return 0;
}

extern "C" int wq_api_proposal_layer(const void* record, int size) {
  FW_API_SIZE_CHECK_FS(wq_api_proposal_layer, wq_api_proposal_t);
  const FwRecord r(record);
  FW_ADAPTER_CHECK(wq_api_proposal_layer, r.i(52) >= 0 && r.i(52) <= 5);
  FW_ADAPTER_CHECK(wq_api_proposal_layer, r.i(56) >= 0 && r.i(56) <= 5);
  tpu_initialize();
  const uint64_t addrs[3] = {r.q(0), r.q(8), r.q(16)};
  int scales[5] = {};
  float ratios[5] = {};
  r.ints(60, r.i(52), scales);
  std::memcpy(ratios, r.at(80), 4u * static_cast<unsigned>(r.i(56)));
  int count = 0;  // discarded
  nodechip_proposal_layer(addrs, r.i(24), r.i(28), r.i(32), r.i(36), r.i(48), r.f(40), r.f(44),
                          r.i(52), r.i(56), scales, ratios, r.i(100), r.i(104), r.i(108), &count,
                          r.i(116), r.q(120), r.q(128), r.i(112));
  tpu_poll();
  return 0;
}
