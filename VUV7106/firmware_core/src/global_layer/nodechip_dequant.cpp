// Dequantisation of global integer tensors, to FP32 or to wider integers:
// N, H, W and then C sections sized to 48 KiB per lane, the local kernel per
// slice, one parallel section per iteration on ping-pong buffers. Per-channel
// tables are loaded at the start of local memory once per channel block.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

constexpr int64_t kSliceLimit = 0xC000;

int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t align_up(int64_t v, int64_t a) { return div_up(v, a) * a; }

struct Secs {
  int64_t n = 1, c = 1, h = 1, w = 1;
};

// Section counts of split_nchw: N, then H, then W, then C grow until one
// slice fits 48 KiB per lane. The channel count starts at the blocks the
// table (or the engines' channel limit) impose.
Secs split_nchw(int64_t N, int64_t C, int64_t H, int64_t W, int64_t esize, int64_t c_block) {
  const int64_t npu = tpu_npu_num();
  Secs s;
  s.c = div_up(C, c_block);
  auto size = [&] {
    return align_up(div_up(H, s.h) * div_up(W, s.w) * esize, 64) * div_up(div_up(C, s.c), npu) *
           div_up(N, s.n);
  };
  while (size() > kSliceLimit) {
    if (s.n < N) {
      ++s.n;
    } else if (s.h < H) {
      ++s.h;
    } else if (s.w < W) {
      ++s.w;
    } else if (s.c < C) {
      ++s.c;
    } else {
      QY_API_ASSERT(0);
      // Nothing can shrink further: one element per lane always fits.
      QY_API_CHECK_ALWAYS(0);
    }
  }
  return s;
}

struct Range {
  int64_t start, size;
};

std::vector<Range> ranges(int64_t total, int64_t secs) {
  std::vector<Range> r;
  const int64_t step = div_up(total, secs);
  for (int64_t i = 0; i < total; i += step) r.push_back({i, std::min(step, total - i)});
  return r;
}

struct DequantPlan {
  uint64_t input_addr, output_addr, table_addr;
  int n, c, h, w;
  data_type_t input_dtype, output_dtype;
  int table_words;  // 0: no table
  int64_t c_block;  // channels per table block
  uint32_t in_buf[2], out_buf[2];
};

// Ping-pong buffers at fixed addresses; the first four banks are left to a
// table (or a work area) when asked.
DequantPlan make_plan(uint64_t input_addr, uint64_t output_addr, uint64_t table_addr, int n, int c,
                      int h, int w, data_type_t input_dtype, data_type_t output_dtype,
                      int table_words, int64_t c_block, bool leave_low_banks) {
  DequantPlan p{input_addr,
                output_addr,
                table_addr,
                n,
                c,
                h,
                w,
                input_dtype,
                output_dtype,
                table_words,
                c_block,
                {0, 0x10000},
                {0x20000, 0x30000}};
  if (leave_low_banks) {
    p.in_buf[0] = 0x10000;
    p.in_buf[1] = 0x1C000;
    p.out_buf[0] = 0x28000;
    p.out_buf[1] = 0x34000;
  }
  return p;
}

// compute(input buffer, output buffer, table address, slice shape).
using DequantCompute = std::function<void(uint32_t, uint32_t, uint32_t, const dim4&)>;

void dequant_pipeline(const DequantPlan& p, const DequantCompute& compute) {
  if (int64_t{p.n} * p.c * p.h * p.w == 0) return;
  const int64_t es_in = tpu_data_type_size(p.input_dtype);
  const int64_t es_out = tpu_data_type_size(p.output_dtype);
  const int64_t esize = std::max<int64_t>({es_in, es_out, 4});
  const Secs secs = split_nchw(p.n, p.c, p.h, p.w, esize, p.c_block);
  // Global strides are 32-bit element counts.
  QY_API_CHECK_ALWAYS(int64_t{p.c} * p.h * p.w <= INT32_MAX);
  const dim4 gstride{p.c * p.h * p.w, p.h * p.w, p.w, 1};
  for (const Range& cr : ranges(p.c, secs.c)) {
    const int cs = static_cast<int>(cr.size);
    if (p.table_words > 0) {
      const uint32_t dequant_local_offset = 0;
      const int64_t dequant_pc_size = div_up(cs, tpu_npu_num()) * 64;
      const int64_t BANK_SIZE = tpu_local_mem_size_per_npu() / tpu_bank_num();
      QY_API_ASSERT_AS(__func__,
                       "(dequant_local_offset + dequant_pc_size) <= 4 * BANK_SIZE && "
                       "\"dequant_pc_size should be less than 4*BANK_SIZE\"",
                       dequant_local_offset + dequant_pc_size <= 4 * BANK_SIZE);
      const dim4 table{1, cs, 1, p.table_words};
      tpu_gdma_cpy_S2L(dequant_local_offset,
                       p.table_addr + static_cast<uint64_t>(cr.start) * p.table_words * 4, &table,
                       nullptr, nullptr, DT_INT32);
    }
    struct Slice {
      uint64_t offset;  // elements
      dim4 shape;
    };
    std::vector<Slice> slices;
    for (const Range& nr : ranges(p.n, secs.n))
      for (const Range& hr : ranges(p.h, secs.h))
        for (const Range& wr : ranges(p.w, secs.w))
          slices.push_back({static_cast<uint64_t>(
                                ((nr.start * p.c + cr.start) * p.h + hr.start) * p.w + wr.start),
                            dim4{static_cast<int>(nr.size), cs, static_cast<int>(hr.size),
                                 static_cast<int>(wr.size)}});
    row_slice_pipeline(
        static_cast<int64_t>(slices.size()),
        [&](int64_t j) {
          const Slice& s = slices[j];
          tpu_gdma_cpy_L2S(p.output_addr + s.offset * es_out, p.out_buf[j % 2], &s.shape, &gstride,
                           nullptr, p.output_dtype);
        },
        [&](int64_t j) { compute(p.in_buf[j % 2], p.out_buf[j % 2], 0, slices[j].shape); },
        [&](int64_t j) {
          tpu_gdma_cpy_S2L(p.in_buf[j % 2], p.input_addr + slices[j].offset * es_in,
                           &slices[j].shape, nullptr, &gstride, p.input_dtype);
        });
  }
}

}  // namespace

extern "C" {

void nodechip_dequant_float(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr,
                            int32_t n, int32_t c, int32_t h, float scale_value, int32_t w,
                            uint8_t is_perchannel, uint16_t offset_value, data_type_t dtype) {
  QY_API_CHECK_ALWAYS(n >= 0 && c >= 0 && h >= 0 && w >= 0);
  DequantPlan p = make_plan(input_addr, output_addr, coeff_addr, n, c, h, w, dtype, DT_FP32,
                            is_perchannel ? 2 : 0, 0xFFFF, is_perchannel != 0);
  // The 16-bit zero point keeps its sign: 8-bit inputs have negative ones.
  const int32_t zero_point = static_cast<int16_t>(offset_value);
  dequant_pipeline(p, [&](uint32_t in, uint32_t out, uint32_t table, const dim4& s) {
    nodechip_dequant_float_local(static_cast<int32_t>(in), static_cast<int32_t>(out),
                                 static_cast<int32_t>(table), s.n, s.c, s.h, s.w, scale_value,
                                 is_perchannel != 0, zero_point, dtype);
  });
}

void nodechip_dequant_int(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr, int32_t n,
                          int32_t c, int32_t h, int32_t w, uint8_t is_perchannel,
                          int32_t multiplier, int8_t shift, uint16_t offset, int32_t mode,
                          int32_t lshift, data_type_t input_dtype, data_type_t output_dtype,
                          ROUND_MODE round_mode) {
  QY_API_CHECK_ALWAYS(n >= 0 && c >= 0 && h >= 0 && w >= 0);
  // Other modes have no local path: refused before anything is emitted.
  QY_API_CHECK_ALWAYS(mode == 0 || mode == 1);
  // Mode 1 needs a 32-bit intermediate: it takes the three banks after a
  // one-bank table, so that table holds at most 256 channel rows per block.
  const bool with_work = mode == 1;
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  // The local kernel reads (offset, multiplier, shift) per channel.
  DequantPlan p = make_plan(input_addr, output_addr, coeff_addr, n, c, h, w, input_dtype,
                            output_dtype, is_perchannel ? 3 : 0,
                            with_work && is_perchannel ? bank / 64 * tpu_npu_num() : 0xFFFF,
                            is_perchannel || with_work);
  const uint32_t work = static_cast<uint32_t>(bank);
  dequant_pipeline(p, [&](uint32_t in, uint32_t out, uint32_t table, const dim4& s) {
    nodechip_dequant_int_local(static_cast<int32_t>(in), static_cast<int32_t>(out),
                               static_cast<int32_t>(table), static_cast<int32_t>(work), s.n, s.c,
                               s.h, s.w, is_perchannel, multiplier, shift, offset, mode, lshift,
                               input_dtype, output_dtype, round_mode);
  });
}

}  // extern "C"
