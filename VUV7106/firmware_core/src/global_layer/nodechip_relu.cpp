// ReLU and channel-shared PReLU on global tensors: the tensor is walked as
// one flat array by the length split, and each slice passes load, compute
// and store in a three-stage ring on ping-pong buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "global_elementwise_kernels.h"
#include "layer_param_records.h"
#include "row_slice_pipeline.h"
#include "split_util.h"
#include "tpu_utils.h"

namespace {

// A float constant in the bits of a float data type, or truncated for an
// integer type.
scalar32_t scalar_of(float v, data_type_t dtype) {
  scalar32_t s;
  if (tpu_is_data_type_fp(dtype)) {
    s.f32 = v;
    // An FP32 value already has its final bits; other float types round a slope or limit to the
    // nearest value they hold.
    if (dtype != DT_FP32) s.u32 = tpu_fp_cast(s.u32, dtype, DT_FP32, RM_HALF_TO_EVEN);
  } else {
    s.s32 = static_cast<int32_t>(v);
  }
  return s;
}

// compute(input, output, slice shape): the per-slice work on local buffers.
using SliceCompute = std::function<void(uint32_t, uint32_t, const dim4&)>;

// Fits only per-element work, since the tensor's shape is dropped and its length alone counts.
// compute may overwrite its input buffer: nothing reads that buffer again before the next load
// fills it.
void length_split_pipeline(uint64_t input_addr, uint64_t output_addr, uint64_t len,
                           data_type_t dtype, const SliceCompute& compute) {
  // A quarter of the banks for each buffer, rounded down to whole banks: 4 of 16, and still 4 of
  // 18, so the four buffers stay inside local memory.
  const uint32_t B = static_cast<uint32_t>(tpu_local_mem_size_per_npu()) *
                     static_cast<uint32_t>(tpu_bank_num() / 4) /
                     static_cast<uint32_t>(tpu_bank_num());
  const uint32_t in_buf[2] = {0, B}, out_buf[2] = {2 * B, 3 * B};
  const uint64_t esize = static_cast<uint64_t>(tpu_data_type_size(dtype));
  split_info_t info;
  length_split_t split;
  pipeline_info_t ring;
  split_info_hint_by_localmem(&info, B, dtype);
  init_length_split(&split, len, &info);
  pipeline_info_init(&ring, 3);
  // Offset and shape are kept per ring slot, because the split has moved on to later slices by the
  // time a slice is computed and stored.
  uint64_t offset[3] = {0, 0, 0};
  dim4 shape[3] = {};
  int p = 0;
  int slot = 0;
  while (pipeline_info_update(&ring, update_length_split(&split))) {
    // Commands up to tpu_parallel_end may overlap, so the three stages must use different buffers:
    // store and load take index p, compute takes 1 - p.
    tpu_parallel_start();
    if (pipeline_should_work(&ring, 2, &slot))
      tpu_gdma_cpy_L2S(output_addr + offset[slot], out_buf[p], &shape[slot], nullptr, nullptr,
                       dtype);
    if (pipeline_should_work(&ring, 0, &slot)) {
      offset[slot] = split.processed * esize;
      shape[slot] = dim4{split.N, split.C, split.H, split.W};
      tpu_gdma_cpy_S2L(in_buf[p], input_addr + offset[slot], &shape[slot], nullptr, nullptr, dtype);
    }
    // Slice 0 is loaded into in_buf[0] with p = 0, computed into out_buf[0] with p = 1, and stored
    // from there when p is 0 again.
    if (pipeline_should_work(&ring, 1, &slot)) compute(in_buf[1 - p], out_buf[1 - p], shape[slot]);
    tpu_parallel_end();
    p = 1 - p;
  }
}

// out = max(x, 0), then min(., limit) when the limit is above 0.
void relu_slice(uint32_t in, uint32_t out, const dim4& s, float upper_limit, data_type_t dtype) {
  const scalar32_t zero = scalar_of(0.f, dtype);
  tpu_bdc_max_C(out, in, zero, &s, nullptr, nullptr, dtype);
  // A limit of 0 or less means no upper bound. With a limit of 6, inputs -3, 4 and 9 give 0, 4 and
  // 6.
  if (upper_limit > 0)
    tpu_bdc_min_C(out, out, scalar_of(upper_limit, dtype), &s, nullptr, nullptr, dtype);
}

// max(x, 0) + slope x min(x, 0): one of the two terms is always zero, so
// the sum is exactly x or slope x. The input buffer is consumed.
void prelu_slice(uint32_t in, uint32_t out, const dim4& s, float slope, float upper_limit,
                 data_type_t dtype) {
  const scalar32_t zero = scalar_of(0.f, dtype);
  // The positive part must be taken first, as the next two steps overwrite the input. With slope
  // 0.25, x = -4 leaves 0 in out and -1 in the input buffer, sum -1; x = 3 leaves 3 and 0, sum 3.
  tpu_bdc_max_C(out, in, zero, &s, nullptr, nullptr, dtype);
  tpu_bdc_min_C(in, in, zero, &s, nullptr, nullptr, dtype);
  tpu_bdc_fp_mul_C(in, in, scalar_of(slope, dtype), &s, nullptr, nullptr, dtype);
  tpu_bdc_fp_add(out, out, in, &s, nullptr, nullptr, nullptr, dtype);
  // The bound applies to the sum, so it also caps a negative input that a negative slope made
  // positive: x = -8 with slope -1 and limit 6 gives 6.
  if (upper_limit > 0)
    tpu_bdc_min_C(out, out, scalar_of(upper_limit, dtype), &s, nullptr, nullptr, dtype);
}

// The 8-bit form: the negative part times the slope, shifted right with
// rounding half up and saturated to the data's type.
void prelu_fix8b_slice(uint32_t in, uint32_t out, const dim4& s, int slope, int rshift,
                       int upper_limit, data_type_t dtype) {
  scalar32_t zero, c;
  zero.s32 = 0;
  tpu_bdc_max_C(out, in, zero, &s, nullptr, nullptr, dtype);
  if (dtype == DT_INT8) {
    // UINT8 data has no negative part.
    c.s32 = slope;
    tpu_bdc_min_C(in, in, zero, &s, nullptr, nullptr, dtype);
    // The shift is passed negated to move right. For x = -100, slope 3 and rshift 2 give -300,
    // then -75; slope 5 and rshift 1 give -250, which saturates to -128.
    tpu_bdc_int_mul_C(in, in, c, &s, nullptr, nullptr, DT_INT8, DT_INT8, DT_INT32,
                      static_cast<int8_t>(-rshift), ROUND_HALF_UP, true);
    // One term is zero for every element and the other already fits INT8, so saturation changes
    // nothing here.
    tpu_bdc_int_add(out, out, in, &s, nullptr, nullptr, nullptr, DT_INT8, DT_INT8, DT_INT8, 0,
                    ROUND_HALF_UP, true);
  }
  if (upper_limit > 0) {
    // The limit is compared with the stored integers as they are, with no scale or shift, so the
    // caller must give it in the output's units.
    c.s32 = upper_limit;
    tpu_bdc_min_C(out, out, c, &s, nullptr, nullptr, dtype);
  }
}

// Per-channel slopes: the compact slope buffer holds channel k on lane
// k mod 64 at element k / 64, read with a per-channel stride.
void prelu_channel_slice(uint32_t in, uint32_t out, uint32_t slope, const dim4& s,
                         float upper_limit, data_type_t dtype) {
  const scalar32_t zero = scalar_of(0.f, dtype);
  // Stride 0 on n, h and w repeats one slope over a channel's whole slice, while stride 1 on c
  // steps to the lane's next slope. Channel 130 reads element 2 on lane 2.
  const dim4 per_channel{0, 1, 0, 0};
  tpu_bdc_max_C(out, in, zero, &s, nullptr, nullptr, dtype);
  tpu_bdc_min_C(in, in, zero, &s, nullptr, nullptr, dtype);
  tpu_bdc_fp_mul(in, in, slope, &s, nullptr, nullptr, &per_channel, dtype);
  tpu_bdc_fp_add(out, out, in, &s, nullptr, nullptr, nullptr, dtype);
  if (upper_limit > 0)
    tpu_bdc_min_C(out, out, scalar_of(upper_limit, dtype), &s, nullptr, nullptr, dtype);
}

// The slopes are INT8 values in local memory, but one right shift serves all channels. UINT8 data
// skips the slopes and gets only the lower and upper bounds.
void prelu_fix8b_channel_slice(uint32_t in, uint32_t out, uint32_t slope, const dim4& s, int rshift,
                               int upper_limit, data_type_t dtype) {
  scalar32_t zero, c;
  zero.s32 = 0;
  const dim4 per_channel{0, 1, 0, 0};
  tpu_bdc_max_C(out, in, zero, &s, nullptr, nullptr, dtype);
  if (dtype == DT_INT8) {
    tpu_bdc_min_C(in, in, zero, &s, nullptr, nullptr, dtype);
    tpu_bdc_int_mul(in, in, slope, &s, nullptr, nullptr, &per_channel, DT_INT8, DT_INT8, DT_INT8,
                    static_cast<int8_t>(-rshift), ROUND_HALF_UP, true);
    tpu_bdc_int_add(out, out, in, &s, nullptr, nullptr, nullptr, DT_INT8, DT_INT8, DT_INT8, 0,
                    ROUND_HALF_UP, true);
  }
  if (upper_limit > 0) {
    c.s32 = upper_limit;
    tpu_bdc_min_C(out, out, c, &s, nullptr, nullptr, dtype);
  }
}

// compute(input buffer, output buffer, slope buffer, slice shape).
using ChannelCompute = std::function<void(uint32_t, uint32_t, uint32_t, const dim4&)>;

// Per-channel slopes: channel blocks, each with its slopes loaded before a
// pipeline over N and H x W blocks on three rotating buffers.
void prelu_channel_pipeline(uint64_t input_addr, uint64_t output_addr, uint64_t slope_addr, int N,
                            int C, int H, int W, data_type_t dtype, const ChannelCompute& compute) {
  const int lmem = tpu_local_mem_size_per_npu(), banks = tpu_bank_num(), npu = tpu_npu_num();
  const int eu = tpu_eu_num(dtype), esize = tpu_data_type_size(dtype);
  // At least one bank is held back for the slopes: with 16 banks, each of the three data buffers
  // gets 5 and slope_buf starts at bank 15.
  const int64_t B = static_cast<int64_t>(lmem) * ((banks - 1) / 3) / banks;
  const uint32_t buf[3] = {0, static_cast<uint32_t>(B), static_cast<uint32_t>(2 * B)};
  const uint32_t slope_buf = static_cast<uint32_t>(3 * B);
  const int64_t HW = static_cast<int64_t>(H) * W;
  const int rows = lmem / banks / eu / esize;
  // rows counts the EU-wide vectors in one bank. From that many channels on, blocks are whole lane
  // rows: with 64 lanes, 16 KB banks and 64-byte vectors, 1000 channels go as 256, 256, 256 and
  // 232.
  const int c_max = C < rows ? C : rows / npu * npu;
  int64_t hw_slice = std::min<int64_t>(HW, 0xFFFF);
  int64_t n_slice = std::min(N, 0xFFFF);
  const int64_t c_al = (c_max + npu - 1) / npu * npu;
  auto fs = [&](int64_t x) {
    return static_cast<int64_t>(tpu_aligned_feature_size(static_cast<int>(x), 1, dtype));
  };
  if (n_slice * c_al * fs(hw_slice) > B) {
    // The first choice keeps whole planes and takes fewer items; the comparison guarantees a
    // quotient of at least 1.
    if (c_al * fs(hw_slice) < B) {
      n_slice = B / (c_al * fs(hw_slice));
    } else if (static_cast<int64_t>(eu) * c_al * esize < B) {
      n_slice = 1;
      // A single item's plane is cut at a multiple of eu, so padding adds nothing to the size
      // checked below. With eu 16, 4-byte elements, 64 channels and B = 81920, one vector across
      // the channels takes 4096 bytes, which gives 20 vectors or 320 elements.
      hw_slice = eu * (B / (static_cast<int64_t>(eu) * c_al * esize));
      // The cap also stays a multiple of eu: 65520 for eu 16, not 65535.
      if (hw_slice > 0xFFFF) hw_slice = eu * (0xFFFF / eu);
    } else {
      QY_API_ASSERT(0);
    }
  }
  const int64_t slice_tensor_size = n_slice * c_al * fs(hw_slice), tensor_max_size = B;
  QY_API_ASSERT(slice_tensor_size <= tensor_max_size);
  // Always checked: an empty slice would never advance.
  QY_API_CHECK_ALWAYS(n_slice > 0 && hw_slice > 0);
  // Strides count elements of the full tensor, because a slice may cover only some channels and
  // part of the plane. The plane is handled as a column of width 1, so its neighbouring elements
  // are rows 1 apart.
  const dim4 gstride{static_cast<int>(static_cast<int64_t>(C) * HW), static_cast<int>(HW), 1, 1};
  const uint64_t esz = static_cast<uint64_t>(esize);
  struct Slice {
    uint64_t offset;
    dim4 shape;
  };
  for (int c0 = 0; c0 < C; c0 += c_max) {
    const int cs = std::min(c_max, C - c0);
    const dim4 slope_shape{1, cs, 1, 1};
    // Each compute of the block may read these slopes, so they are loaded before its pipeline
    // starts and must stay untouched until it ends.
    tpu_gdma_compact_S2L(slope_buf, slope_addr + static_cast<uint64_t>(c0) * esz, &slope_shape,
                         dtype);
    std::vector<Slice> slices;
    for (int64_t n0 = 0; n0 < N; n0 += n_slice)
      for (int64_t h0 = 0; h0 < HW; h0 += hw_slice) {
        const int ns = static_cast<int>(std::min<int64_t>(n_slice, N - n0));
        const int hws = static_cast<int>(std::min<int64_t>(hw_slice, HW - h0));
        // With C = 128 and HW = 100, the slice at n0 = 2, c0 = 64, h0 = 30 starts at element 25600
        // + 6400 + 30 = 32030. The same offset serves input and output.
        const uint64_t off = static_cast<uint64_t>(n0) * C * HW + static_cast<uint64_t>(c0) * HW +
                             static_cast<uint64_t>(h0);
        slices.push_back({off * esz, dim4{ns, cs, hws, 1}});
      }
    // Slice s is loaded into buf[s % 3] and computed into buf[(s + 2) % 3],
    // the buffer the load of slice s + 2 takes once it is stored.
    row_slice_pipeline(
        static_cast<int64_t>(slices.size()),
        [&](int64_t s) {
          // Slice 0 goes from buf[0] to buf[2] and slice 1 from buf[1] to buf[0], so a result
          // lands on the previous slice's input, which is already used up.
          tpu_gdma_cpy_L2S(output_addr + slices[s].offset, buf[(s + 2) % 3], &slices[s].shape,
                           &gstride, nullptr, dtype);
        },
        [&](int64_t s) { compute(buf[s % 3], buf[(s + 2) % 3], slope_buf, slices[s].shape); },
        [&](int64_t s) {
          tpu_gdma_cpy_S2L(buf[s % 3], input_addr + slices[s].offset, &slices[s].shape, nullptr,
                           &gstride, dtype);
        });
  }
}

}  // namespace

extern "C" {

void nodechip_relu_parallel(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w,
                            float upper_limit, data_type_t dtype) {
  // The cast comes first so that the whole product is 64-bit: 64 x 1024 x 256 x 256 is 2^32, which
  // would not fit 32 bits.
  const uint64_t len = static_cast<uint64_t>(n) * c * h * w;
  length_split_pipeline(input_addr, output_addr, len, dtype,
                        [&](uint32_t in, uint32_t out, const dim4& s) {
                          relu_slice(in, out, s, upper_limit, dtype);
                        });
}

void api_relu_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                     void* param) {
  relu_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const local_tensor_spec& in = inputs[0];
  int32_t n = in.dims > 0 ? in.shape[0] : 1, c = in.dims > 1 ? in.shape[1] : 1;
  int32_t h = in.dims > 2 ? in.shape[2] : 1, w = 1;
  // Axes after the third are folded into w, and absent ones count as 1: shape {2, 3, 4, 5, 6}
  // becomes 2, 3, 4, 30.
  for (int i = 3; i < in.dims; ++i) w *= in.shape[i];
  nodechip_relu_parallel(in.addr, outputs[0].addr, n, c, h, w, spec.upper_limit,
                         tpu_type_convert(in.dtype));
}

void nodechip_prelu_channel_shared(uint64_t input_addr, uint64_t output_addr, int n, int c, int h,
                                   int w, float slope_val, float upper_limit, data_type_t dtype) {
  const uint64_t len = static_cast<uint64_t>(n) * c * h * w;
  length_split_pipeline(input_addr, output_addr, len, dtype,
                        [&](uint32_t in, uint32_t out, const dim4& s) {
                          prelu_slice(in, out, s, slope_val, upper_limit, dtype);
                        });
}

void nodechip_prelu_fix8b_channel_shared(uint64_t input_addr, uint64_t output_addr, int n, int c,
                                         int h, int w, int slope, int rshift, int upper_limit,
                                         data_type_t dtype) {
  const uint64_t len = static_cast<uint64_t>(n) * c * h * w;
  length_split_pipeline(input_addr, output_addr, len, dtype,
                        [&](uint32_t in, uint32_t out, const dim4& s) {
                          prelu_fix8b_slice(in, out, s, slope, rshift, upper_limit, dtype);
                        });
}

// The two float arguments stand before input_w, unlike in nodechip_prelu_fix8b. Numbers passed in
// the wrong order would convert silently.
void nodechip_prelu(uint64_t input_addr, uint64_t output_addr, uint64_t slope_addr, int32_t input_n,
                    int32_t input_c, int32_t input_h, float shared_slope, float upper_limit,
                    int32_t input_w, int32_t channel_shared, data_type_t dtype) {
  // A shared slope comes by value, and slope_addr is not read; otherwise shared_slope is ignored.
  if (channel_shared) {
    nodechip_prelu_channel_shared(input_addr, output_addr, input_n, input_c, input_h, input_w,
                                  shared_slope, upper_limit, dtype);
    return;
  }
  prelu_channel_pipeline(input_addr, output_addr, slope_addr, input_n, input_c, input_h, input_w,
                         dtype, [&](uint32_t in, uint32_t out, uint32_t slope, const dim4& s) {
                           prelu_channel_slice(in, out, slope, s, upper_limit, dtype);
                         });
}

void nodechip_prelu_fix8b(uint64_t input_addr, uint64_t output_addr, uint64_t slope_addr,
                          int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w,
                          int32_t channel_shared, int32_t shared_slope, int32_t rshift_bit,
                          int32_t upper_limit, int32_t is_signed) {
  // The type also sets the slope size in global memory: one byte per channel.
  const data_type_t dtype = is_signed ? DT_INT8 : DT_UINT8;
  if (channel_shared) {
    nodechip_prelu_fix8b_channel_shared(input_addr, output_addr, input_n, input_c, input_h, input_w,
                                        shared_slope, rshift_bit, upper_limit, dtype);
    return;
  }
  prelu_channel_pipeline(input_addr, output_addr, slope_addr, input_n, input_c, input_h, input_w,
                         dtype, [&](uint32_t in, uint32_t out, uint32_t slope, const dim4& s) {
                           prelu_fix8b_channel_slice(in, out, slope, s, rshift_bit, upper_limit,
                                                     dtype);
                         });
}

}  // extern "C"
