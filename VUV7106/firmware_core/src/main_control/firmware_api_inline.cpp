// The inline handlers of the firmware API: one kernel call per message with
// the record's fields as arguments. Counts that size a local array are
// checked whatever the assertion switch says.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "backend_kernels.h"
#include "firmware_api_handlers.h"
#include "firmware_api_records.h"
#include "firmware_profile.h"
#include "tpu_device.h"
#include "fw_record_reader.h"
#include "gen_cmd_utils.h"
#include "global_elementwise_kernels.h"
#include "global_reduce_common.h"
#include "masked_select_kernels.h"
#include "nodechip_nms.h"
#include "atomic_hau_gen_cmd.h"
#include "tpu_kernel.h"

namespace {

// Handler entry: the size check, then the record reader r.
#define FW_HANDLER(name, record_t)                          \
  extern "C" int name(const void* record, int size) {      \
    FW_API_SIZE_CHECK(FW_API_HANDLERS_HEADER, name, record_t); \
    const FwRecord r(record);
#define FW_HANDLER_UNCHECKED(name)                     \
  extern "C" int name(const void* record, int size) { \
    (void)size;                                        \
    const FwRecord r(record);
#define FW_HANDLER_END \
  tpu_poll();          \
  return 0;            \
  }

#define FW_COUNT_CHECK(name, cond) FW_API_COUNT_CHECK(FW_API_HANDLERS_HEADER, name, cond)

}  // namespace

// ---- 4 .. 15
FW_HANDLER(wq_api_arithmetic, wq_api_arithmetic_t)
  tpu_initialize();
  nodechip_arithmetic(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36), r.i(40));
FW_HANDLER_END

extern "C" int wq_api_sort(const void* record, int size) {
  FW_API_SIZE_CHECK(FW_API_HANDLERS_HEADER, wq_api_sort, wq_api_sort_t);
  const FwRecord r(record);
  atomic_sort_gen_cmd(r.q(0), r.q(8), r.q(16), r.q(24), r.i(52), r.i(32), r.i(40), r.i(44),
                      r.i(48), r.i(36));
  void* prof = profile_time_begin_sort(0);
  while (g_sort_engine_done.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  engine_order_polled(ENGINE_SORT);
  profile_time_end(prof);
  return 0;
}

FW_HANDLER(wq_api_scale_forward, wq_api_scale_forward_t)
  if (r.i(32) == 0) return 0;
  tpu_initialize();
  nodechip_scale_forward(r.q(0), r.q(8), r.q(16), r.q(24), r.i(32), r.i(36), r.f(64), r.i(40),
                         r.i(44), r.i(48), r.i(52), r.i(56), r.i(60), 0, r.dt(68));
FW_HANDLER_END

FW_HANDLER(wq_api_fc, wq_api_fc_t)
  tpu_initialize();
  nodechip_fc(r.q(0), r.q(8), r.q(16), r.q(24), r.i(32), r.i(36), r.i(40), r.i(44) != 0,
              r.i(48) != 0, r.dt(52), r.dt(56), r.dt(60), r.i(68) != 0, r.f(72));
FW_HANDLER_END

FW_HANDLER_UNCHECKED(wq_api_eltwise)
  tpu_initialize();
  const uint64_t inputs[2] = {r.q(0), r.q(8)};
  const uint32_t coeff[2] = {static_cast<uint32_t>(r.i(56)), static_cast<uint32_t>(r.i(60))};
  const int32_t mask_index[2] = {r.i(68), r.i(72)};
  nodechip_eltwise(inputs, r.q(16), r.q(24), 2, r.i(36), r.i(40), r.i(44), r.i(48), r.i(52),
                   coeff, r.i(64), mask_index, r.i(76), r.dt(80));
FW_HANDLER_END

FW_HANDLER(wq_api_eltwise_fix8b, wq_api_eltwise_fix8b_t)
  tpu_initialize();
  nodechip_eltwise_fix8b(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36), r.i(40),
                         r.i(44), r.i(48), r.i(52), r.i(56), r.i(60), r.i(64), r.i(68),
                         static_cast<ROUND_MODE>(r.i(72)));
FW_HANDLER_END

FW_HANDLER(wq_api_prelu, wq_api_prelu_t)
  if (r.i(24) == 0) return 0;
  tpu_initialize();
  nodechip_prelu(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.f(44), r.f(48), r.i(36),
                 r.i(40), r.dt(52));
FW_HANDLER_END

FW_HANDLER(wq_api_prelu_fix8b, wq_api_prelu_fix8b_t)
  if (r.i(24) == 0) return 0;
  tpu_initialize();
  nodechip_prelu_fix8b(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36), r.i(40),
                       r.i(44), r.i(48), r.i(52), static_cast<int32_t>(r.dt(56)));
FW_HANDLER_END

// ---- 20 .. 38
FW_HANDLER(wq_api_softmax, wq_api_softmax_t)
  if (r.i(16) == 0) return 0;
  tpu_initialize();
  nodechip_softmax(r.q(0), r.q(8), r.i(16), r.i(20), r.i(24), r.i(28), r.f(32), false, r.dt(36));
FW_HANDLER_END

FW_HANDLER(wq_api_softmax_tflite_fix8b, wq_api_softmax_tflite_fix8b_t)
  if (r.i(24) == 0) return 0;
  tpu_initialize();
  nodechip_softmax_tflite_fix8b(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36),
                                r.i(40), r.f(44), r.dt(48));
FW_HANDLER_END

FW_HANDLER_UNCHECKED(wq_api_bcbinary_fix8b)
  tpu_initialize();
  const FwInts4 a = r.l4(24), b = r.l4(40);
  nodechip_bcbinary_fix8b(r.q(0), r.q(8), r.q(16), a.v, b.v, 4, 4, r.i(64), r.i(68), r.i(56),
                          r.i(60), r.i(84), r.dt(72), r.dt(76), r.dt(80), 0, 0);
FW_HANDLER_END

FW_HANDLER(wq_api_batchnorm_forward, wq_api_batchnorm_forward_inference_parallel_t)
  if (r.i(32) == 0) return 0;
  tpu_initialize();
  nodechip_batchnorm_forward(r.q(0), r.q(8), r.q(16), r.q(24), r.i(32), r.i(36), r.f(52),
                             r.i(40), r.i(44), r.i(48), r.dt(56));
FW_HANDLER_END

FW_HANDLER(wq_api_const_binary_fix8b, wq_api_const_binary_fix8b_t)
  tpu_initialize();
  const FwInts4 shape = r.l4(16);
  nodechip_const_binary_fix8b(r.q(0), r.q(8), shape.v, 4, r.i(36), r.i(32), r.i(40), r.i(44),
                              r.i(60), r.dt(48), r.dt(52), r.dt(56), 0, 0);
FW_HANDLER_END

FW_HANDLER_UNCHECKED(wq_api_index_select)
  FW_COUNT_CHECK(wq_api_index_select, r.i(56) <= 8);
  tpu_initialize();
  const FwInts8 shape = r.l8(24, r.i(56), 1);
  nodechip_index_select(r.q(0), r.q(8), r.q(16), shape.v, r.i(56), r.i(60), r.i(64), r.i(68),
                        r.dt(72));
FW_HANDLER_END

FW_HANDLER(wq_api_active, wq_api_active_t)
  FW_COUNT_CHECK(wq_api_active, r.i(48) <= 8);
  tpu_initialize();
  const FwInts8 shape = r.l8(16, r.i(48), 0);
  float coef[8];
  std::memcpy(coef, r.at(56), sizeof(coef));  // record bytes 56 .. 87
  nodechip_active(r.q(0), r.q(8), shape.v, r.i(48), DT_FP32, r.i(52), coef);
FW_HANDLER_END

FW_HANDLER(wq_api_upsample, wq_api_upsample_t)
  if (r.i(16) == 0) return 0;
  tpu_initialize();
  nodechip_upsample(r.q(0), r.q(8), r.i(16), r.i(20), r.i(24), r.i(28), r.i(32), r.i(36),
                    r.dt(40));
FW_HANDLER_END

FW_HANDLER(wq_api_depth2space, wq_api_depth2space_t)
  FW_COUNT_CHECK(wq_api_depth2space, r.i(48) >= 0 && r.i(48) <= 8);
  tpu_initialize();
  FwInts8 shape;
  r.ints(16, r.i(48), shape.v);
  const int32_t block[2] = {r.i(52), r.i(56)};
  nodechip_depth2space(r.q(0), r.q(8), shape.v, r.i(48), block, r.i(60), r.i(64), r.i(68),
                       r.i(72), r.dt(76));
FW_HANDLER_END

namespace {
// The requant offset as a float truncated toward zero; values no int holds
// are clamped, so the conversion is always defined.
int32_t truncated(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
}  // namespace

FW_HANDLER(wq_api_requant_float, wq_api_requant_float_t)
  tpu_initialize();
  const int mode = r.i(60);
  const int32_t offset = mode == 0 ? truncated(r.f(48)) : mode == 1 ? r.i(48) : 0;
  nodechip_requant_float(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.f(44), r.i(36),
                         static_cast<uint8_t>(r.eq1(40)), offset, r.dt(52), r.dt(56), mode,
                         static_cast<ROUND_MODE>(mode == 0 ? 1 : 0));
FW_HANDLER_END

FW_HANDLER(wq_api_topk, wq_api_topk_t)
  const int32_t batch = r.i(52);
  FW_COUNT_CHECK(wq_api_topk, batch >= 1 && batch <= 1048576);
  auto* lengths = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * batch));
  QY_CHECK_ALWAYS(lengths != nullptr, "no host memory for %d top-k lengths", batch);
  for (int32_t b = 0; b < batch; ++b) lengths[b] = static_cast<uint32_t>(r.i(56));
  tpu_initialize();
  nodechip_batch_topk(r.q(0), r.q(8), r.q(16), r.q(24), r.eq1(40), r.i(44), r.i(48), batch, 1,
                      lengths, r.i(60), r.dt(64));
  tpu_poll();
  std::free(lengths);
  return 0;
}

FW_HANDLER(wq_api_interp, wq_api_interp_parallel_t)
  if (r.i(16) == 0) return 0;
  tpu_initialize();
  nodechip_interp_parallel(r.q(0), r.q(8), r.i(16), r.i(20), r.i(24), r.i(28), r.i(32), r.i(36),
                           r.i(40), r.i(44), static_cast<uint8_t>(r.nz(48)),
                           static_cast<uint8_t>(r.nz(52)), r.i(56), r.dt(60));
FW_HANDLER_END

// ---- 40 .. 56
FW_HANDLER(wq_api_dequant_int, wq_api_dequant_int_t)
  tpu_initialize();
  nodechip_dequant_int(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36),
                       static_cast<uint8_t>(r.eq1(40)), r.i(44), r.c(52), r.h(48), 0, 0, r.dt(56),
                       r.dt(60), static_cast<ROUND_MODE>(1));
FW_HANDLER_END

FW_HANDLER(wq_api_dequant_float, wq_api_dequant_float_t)
  tpu_initialize();
  nodechip_dequant_float(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.f(44), r.i(36),
                         static_cast<uint8_t>(r.eq1(40)), r.h(48), r.dt(52));
FW_HANDLER_END

FW_HANDLER(wq_api_round_fp, wq_api_round_fp_t)
  FW_COUNT_CHECK(wq_api_round_fp, r.i(48) <= 8);
  tpu_initialize();
  const FwInts8 shape = r.l8(16, r.i(48), 0);
  nodechip_round_fp(r.q(0), r.q(8), shape.v, r.i(48), DT_FP32, r.i(52));
FW_HANDLER_END

FW_HANDLER(wq_api_arg, wq_api_arg_t)
  tpu_initialize();
  nodechip_arg_parallel(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36), r.i(40),
                        r.i(44), r.i(48), r.i(52), r.dt(56));
FW_HANDLER_END

FW_HANDLER_UNCHECKED(wq_api_gather_nd)
  FW_COUNT_CHECK(wq_api_gather_nd, r.i(56) >= 0 && r.i(56) <= 8);
  FW_COUNT_CHECK(wq_api_gather_nd, r.i(92) >= 0 && r.i(92) <= 8);
  tpu_initialize();
  FwInts8 in_shape, idx_shape;
  r.ints(24, 8, in_shape.v);
  r.ints(60, 8, idx_shape.v);
  nodechip_gather_nd_tf(r.q(0), r.q(8), r.q(16), in_shape.v, r.i(56), idx_shape.v, r.i(92),
                        r.i(96), r.dt(100));
FW_HANDLER_END

FW_HANDLER(wq_api_sort_per_dim, wq_api_sort_per_dim_t)
  FW_COUNT_CHECK(wq_api_sort_per_dim, r.i(64) >= 0 && r.i(64) <= 8);
  tpu_initialize();
  FwInts8 shape;
  r.ints(32, r.i(64), shape.v);
  nodechip_sort_per_dim(r.q(0), r.q(8), r.q(16), r.q(24), reinterpret_cast<uint64_t>(shape.v),
                        r.i(64), r.i(68), r.i(72), r.i(76), r.i(80), r.dt(84));
FW_HANDLER_END

FW_HANDLER(wq_api_constant_fill, wq_api_constant_fill_t)
  FW_COUNT_CHECK(wq_api_constant_fill, r.i(40) <= 8);
  tpu_initialize();
  const FwInts8 shape = r.l8(8, r.i(40), 0);
  nodechip_constant_fill(r.q(0), shape.v, r.i(40), static_cast<uint32_t>(r.i(44)), r.dt(48));
FW_HANDLER_END

FW_HANDLER(wq_api_roi_pooling, wq_api_roi_pooling_t)
  if (r.i(24) == 0) return 0;
  tpu_initialize();
  (void)nodechip_roi_pooling(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36),
                             r.i(40), r.i(44), r.i(48), r.i(52), r.f(56), r.i(60),
                             static_cast<int>(r.dt(64)));
FW_HANDLER_END

FW_HANDLER(wq_api_nms, wq_api_nms_t)
  tpu_initialize();
  int count = 0;  // discarded
  nodechip_nms(r.q(0), r.q(8), r.q(16), r.q(24), r.i(32), r.i(36), r.f(40), r.f(44), r.f(48),
               r.f(56), r.i(52), &count, r.i(60), r.i(64));
FW_HANDLER_END

FW_HANDLER(wq_api_ssd_detect_out, wq_api_ssd_detect_out_t)
  tpu_initialize();
  int32_t count = 0;  // discarded
  nodechip_ssd_detect_out(r.q(0), r.q(8), r.q(16), r.q(24), r.i(32), r.i(36), r.f(72), r.f(76),
                          r.f(80), r.i(40), r.i(44), r.i(48), r.i(52), r.i(56), r.i(60), r.i(64),
                          r.i(68), r.i(84), &count);
FW_HANDLER_END

FW_HANDLER(wq_api_arithmetic_shift, wq_api_arithmetic_shift_t)
  FW_COUNT_CHECK(wq_api_arithmetic_shift, r.i(56) <= 8);
  tpu_initialize();
  const FwInts8 shape = r.l8(24, r.i(56), 0);
  nodechip_arithmetic_shift(r.q(0), r.q(8), r.q(16), shape.v, r.i(56), r.i(60), r.i(64),
                            r.dt(68), r.dt(72), r.dt(76), r.i(80));
FW_HANDLER_END

FW_HANDLER(wq_api_roi_align, wq_api_roi_align_t)
  tpu_initialize();
  nodechip_roi_align_parallel(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.f(56),
                              r.i(36), r.i(40), r.i(44), r.i(48), r.i(52), r.i(60), r.i(64) != 0,
                              r.i(68) != 0, r.i(72), r.dt(76));
FW_HANDLER_END

FW_HANDLER(wq_api_where, wq_api_where_t)
  FW_COUNT_CHECK(wq_api_where, r.i(32) >= 0 && r.i(32) <= 8);
  tpu_initialize();
  FwInts8 shape;
  r.ints(36, 8, shape.v);
  (void)nodechip_where(r.q(0), r.q(8), r.q(16), r.q(24), shape.v, r.i(32), r.dt(68));
FW_HANDLER_END

FW_HANDLER(wq_api_psroi_pooling, wq_api_psroi_pooling_t)
  if (r.i(32) == 0) return 0;
  tpu_initialize();
  nodechip_psroi_pooling(r.q(0), r.q(8), r.q(16), r.q(24), r.i(32), r.i(36), r.i(40), r.i(44),
                         r.i(48), r.i(52), r.i(56), r.f(60), static_cast<int>(r.dt(64)));
FW_HANDLER_END

FW_HANDLER(wq_api_shift, wq_api_shift_t)
  FW_COUNT_CHECK(wq_api_shift, r.i(48) <= 8);
  tpu_initialize();
  const FwInts8 shape = r.l8(16, r.i(48), 0);
  nodechip_shift(r.q(0), r.q(8), shape.v, r.i(48), r.i(52), r.i(56), r.i(60), r.dt(64));
FW_HANDLER_END

// ---- 60 .. 76
FW_HANDLER_UNCHECKED(wq_api_masked_select)
  FW_COUNT_CHECK(wq_api_masked_select, r.i(100) <= 8);
  FW_COUNT_CHECK(wq_api_masked_select, r.i(104) <= 8);
  tpu_initialize();
  const FwInts8 in_shape = r.l8(36, r.i(100), 1), mask_shape = r.l8(68, r.i(104), 1);
  // The selected count lands in the firmware's copy of the record.
  int* selected = reinterpret_cast<int*>(const_cast<uint8_t*>(r.at(0)));
  nodechip_masked_select(selected, r.q(4), r.q(12), r.q(20), r.q(28), in_shape.v, mask_shape.v,
                         r.i(100), r.i(104), r.nz(108) != 0, r.dt(112), r.dt(116));
FW_HANDLER_END

FW_HANDLER(wq_api_upsample_mask_forward, wq_api_upsample_mask_forward_parallel_t)
  if (r.i(24) == 0) return 0;
  tpu_initialize();
  const int64_t scale = r.i(40);
  nodechip_upsample_mask_forward(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36),
                                 r.i(28), static_cast<int32_t>(r.i(32) * scale),
                                 static_cast<int32_t>(r.i(36) * scale));
FW_HANDLER_END

FW_HANDLER_UNCHECKED(wq_api_binary_shift)
  FW_COUNT_CHECK(wq_api_binary_shift, r.i(88) >= 0 && r.i(88) <= 8);
  tpu_initialize();
  FwInts8 a, b;
  r.ints(24, 8, a.v);
  r.ints(56, 8, b.v);
  nodechip_binary_shift(r.q(0), r.q(8), r.q(16), a.v, b.v, r.i(88), r.i(92), r.i(96), r.i(100),
                        r.i(104), r.i(108), r.i(112), r.i(116), r.dt(120), r.dt(124), r.dt(128));
FW_HANDLER_END

FW_HANDLER(wq_api_quant_div, wq_api_quant_div_t)
  if (r.q(16) == 0) return 0;
  tpu_initialize();
  nodechip_quant_div(r.q(0), r.q(8), r.i(24), r.q(16), r.i(28), r.dt(32), r.dt(36));
FW_HANDLER_END

extern "C" int wq_api_masked_fill(const void* record, int size) {
  // The one size check worded the other way round.
  if (get_atomic_cmodel_assert_enable() && static_cast<int>(sizeof(wq_api_masked_fill_t)) != size)
    backend_api_assert_fail(FW_API_HANDLERS_HEADER, wq_api_masked_fill_decl_line,
                            "wq_api_masked_fill", "sizeof(wq_api_masked_fill_t) == size");
  const FwRecord r(record);
  FW_COUNT_CHECK(wq_api_masked_fill, r.i(88) >= 0 && r.i(88) <= 8);
  FW_COUNT_CHECK(wq_api_masked_fill, r.i(92) >= 0 && r.i(92) <= 8);
  tpu_initialize();
  FwInts8 in_shape, mask_shape;
  r.ints(24, r.i(88), in_shape.v);
  r.ints(56, r.i(92), mask_shape.v);
  nodechip_masked_fill(r.q(0), r.q(8), r.q(16), in_shape.v, mask_shape.v, r.i(88), r.f(96),
                       r.i(92), r.dt(100));
FW_HANDLER_END

FW_HANDLER(wq_api_batch2space, wq_api_batch2space_t)
  FW_COUNT_CHECK(wq_api_batch2space, r.i(48) >= 0 && r.i(48) <= 8);
  tpu_initialize();
  FwInts8 shape;
  r.ints(16, r.i(48), shape.v);
  const int32_t block[2] = {r.i(52), r.i(56)};
  const int32_t crops[4] = {r.i(60), r.i(64), r.i(68), r.i(72)};
  nodechip_batch2space(r.q(0), r.q(8), r.dt(76), shape.v, block, crops);
FW_HANDLER_END

FW_HANDLER(wq_api_grid_sample, wq_api_grid_sample_t)
  tpu_initialize();
  nodechip_grid_sample(r.q(0), r.q(8), r.q(16), r.i(24), r.i(28), r.i(32), r.i(36), r.i(40),
                       r.i(44), r.i(48), r.i(52), r.i(56), r.dt(60));
FW_HANDLER_END

FW_HANDLER(wq_api_shuffle_channel, wq_api_shuffle_channel_t)
  FW_COUNT_CHECK(wq_api_shuffle_channel, r.i(48) <= 8);
  tpu_initialize();
  const FwInts8 shape = r.l8(16, r.i(48), 0);
  nodechip_shuffle_channel(r.q(0), r.q(8), shape.v, r.i(48), r.i(52), r.dt(56));
FW_HANDLER_END

FW_HANDLER_UNCHECKED(wq_api_bcbinary_fp)
  tpu_initialize();
  const FwInts4 a = r.l4(24), b = r.l4(40);
  nodechip_bcbinary_fp(r.q(0), r.q(8), r.q(16), a.v, b.v, 4, 4, r.i(60), r.dt(56), 0, 0.0f);
FW_HANDLER_END

FW_HANDLER(wq_api_embedding_bag, wq_api_embedding_bag_t)
  tpu_initialize();
  nodechip_embeddingbag_parallel_float(r.q(0), r.q(44), r.q(52), r.q(8), r.q(16), r.i(24),
                                       r.i(28), r.i(36), r.i(40), r.i(32), r.dt(60));
FW_HANDLER_END

FW_HANDLER(wq_api_triangularize, wq_api_triangularize_t)
  FW_COUNT_CHECK(wq_api_triangularize, r.i(48) >= 0 && r.i(48) <= 8);
  tpu_initialize();
  FwInts8 shape;
  r.ints(16, r.i(48), shape.v);
  nodechip_triangularize(r.q(0), r.q(8), shape.v, r.i(48), r.i(52), r.i(56), r.dt(60));
FW_HANDLER_END

FW_HANDLER(wq_api_embedding_bag_fix8b, wq_api_embedding_bag_fix8b_t)
  tpu_initialize();
  nodechip_embeddingbag_parallel_fix8b(r.q(0), r.q(44), r.q(52), r.q(8), r.q(16), r.i(24),
                                       r.i(28), r.i(36), r.i(40), r.i(32), r.q(60), r.q(68),
                                       r.dt(76));
FW_HANDLER_END

FW_HANDLER_UNCHECKED(wq_api_index_put)
  FW_COUNT_CHECK(wq_api_index_put, r.i(72) >= 0 && r.i(72) <= 8);
  tpu_initialize();
  FwInts8 shape;
  for (int32_t& e : shape.v) e = 1;
  r.ints(40, r.i(72), shape.v);
  nodechip_index_put(r.q(0), r.q(8), r.q(16), r.q(24), r.q(32), shape.v, r.i(72), r.i(76),
                     r.i(80), r.i(84), r.dt(88));
FW_HANDLER_END
