// Wrappers of the kernel interface that report local-memory accesses to the
// live ParallelSectionChecker, then run the library's own function.
#include "parallel_section_checker.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "tpu_kernel.h"

namespace {

ParallelSectionChecker* g_checker = nullptr;

constexpr unsigned kLaneBits = 18;  // local addresses: lane << 18 | offset
constexpr unsigned kLaneMask = (1u << kLaneBits) - 1;

template <typename F>
F real(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  if (p == nullptr) {
    std::fprintf(stderr, "parallel section checker: %s not found\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(p);
}

long align_up(long v, long a) { return (v + a - 1) / a * a; }

// Bytes of one lane that a tensor of `shape` at `addr` spans; a null stride
// is the aligned layout, `compact` the compact one.
ParallelSectionChecker::Access span(uint32_t addr, const dim4* shape, const dim4* stride,
                                    data_type_t dtype, bool write, bool compact = false) {
  const unsigned offset = addr & kLaneMask;
  const long lane0 = addr >> kLaneBits;
  if (shape->n <= 0 || shape->c <= 0 || shape->h <= 0 || shape->w <= 0)
    return {offset, offset, write};
  const long groups = (lane0 + shape->c + 63) / 64;
  dim4 s;
  if (stride != nullptr) {
    s = *stride;
  } else {
    const long plane = compact ? long(shape->h) * shape->w
                               : align_up(long(shape->h) * shape->w, tpu_eu_num(dtype));
    s = dim4{static_cast<int>(groups * plane), static_cast<int>(plane), shape->w, 1};
  }
  const long last = long(shape->n - 1) * s.n + (groups - 1) * long(s.c) + long(shape->h - 1) * s.h +
                    long(shape->w - 1) * s.w;
  return {offset, offset + static_cast<unsigned>((last + 1) * tpu_data_type_size(dtype)), write};
}

ParallelSectionChecker::Access rows(uint32_t addr, long count_elems, data_type_t dtype,
                                    bool write) {
  const unsigned offset = addr & kLaneMask;
  return {offset, offset + static_cast<unsigned>(count_elems * tpu_data_type_size(dtype)), write};
}

void report(const char* name, bool dma, std::vector<ParallelSectionChecker::Access> a) {
  if (g_checker != nullptr) g_checker->command(name, dma, a);
}

}  // namespace

ParallelSectionChecker::ParallelSectionChecker() { g_checker = this; }

ParallelSectionChecker::~ParallelSectionChecker() { g_checker = nullptr; }

void ParallelSectionChecker::begin_section() {
  in_section_ = true;
  current_.clear();
  ++sections_;
}

void ParallelSectionChecker::end_section() {
  for (size_t i = 0; i < current_.size(); ++i)
    for (size_t j = 0; j < current_.size(); ++j) {
      if (i == j) continue;
      if (current_[i].dma == current_[j].dma) continue;  // one engine, in order
      for (const Access& w : current_[i].accesses) {
        if (!w.write || w.start == w.end) continue;
        for (const Access& o : current_[j].accesses) {
          if (o.start == o.end || o.end <= w.start || w.end <= o.start) continue;
          if (o.write && j < i) continue;  // a write pair is reported once
          char line[256];
          std::snprintf(line, sizeof(line),
                        "section %d: %s writes [0x%x, 0x%x) which %s %s [0x%x, 0x%x)", sections_,
                        current_[i].name, w.start, w.end, current_[j].name,
                        o.write ? "writes" : "reads", o.start, o.end);
          conflicts_.push_back(line);
        }
      }
    }
  in_section_ = false;
  current_.clear();
}

void ParallelSectionChecker::command(const char* name, bool dma,
                                     const std::vector<Access>& accesses) {
  ++commands_;
  if (in_section_) current_.push_back({name, dma, accesses});
}

// ---- wrappers ----
#define REAL(name) static const auto real_##name = real<decltype(&name)>(#name)

extern "C" {

void tpu_parallel_start(void) {
  REAL(tpu_parallel_start);
  if (g_checker) g_checker->begin_section();
  real_tpu_parallel_start();
}

void tpu_parallel_end(void) {
  REAL(tpu_parallel_end);
  if (g_checker) g_checker->end_section();
  real_tpu_parallel_end();
}

void tpu_gdma_cpy_S2L(uint32_t local, uint64_t global, const dim4* shape, const dim4* dst_stride,
                      const dim4* src_stride, data_type_t dtype) {
  REAL(tpu_gdma_cpy_S2L);
  report(__func__, true, {span(local, shape, dst_stride, dtype, true)});
  real_tpu_gdma_cpy_S2L(local, global, shape, dst_stride, src_stride, dtype);
}

// One channel copied into every lane of the shape.
void tpu_gdma_channel_bcast_S2L(uint32_t local, uint64_t global, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  REAL(tpu_gdma_channel_bcast_S2L);
  report(__func__, true, {span(local, shape, dst_stride, dtype, true)});
  real_tpu_gdma_channel_bcast_S2L(local, global, shape, dst_stride, src_stride, dtype);
}

void tpu_gdma_cpy_L2S(uint64_t global, uint32_t local, const dim4* shape, const dim4* dst_stride,
                      const dim4* src_stride, data_type_t dtype) {
  REAL(tpu_gdma_cpy_L2S);
  report(__func__, true, {span(local, shape, src_stride, dtype, false)});
  real_tpu_gdma_cpy_L2S(global, local, shape, dst_stride, src_stride, dtype);
}

void tpu_gdma_compact_S2L(uint32_t local, uint64_t global, const dim4* shape, data_type_t dtype) {
  REAL(tpu_gdma_compact_S2L);
  report(__func__, true, {span(local, shape, nullptr, dtype, true, true)});
  real_tpu_gdma_compact_S2L(local, global, shape, dtype);
}

// The local tile of a matrix move: one row per batch slot, the row's
// sections spread over the lanes, each section aligned.
ParallelSectionChecker::Access matrix_tile(uint32_t local, int rows_, int cols, int sec_size,
                                           data_type_t dtype, bool write) {
  if (sec_size <= 0) return rows(local, 0, dtype, write);
  const dim4 tile{rows_, (cols + sec_size - 1) / sec_size, 1, sec_size};
  return span(local, &tile, nullptr, dtype, write);
}

void tpu_gdma_matrix_S2L(uint32_t local, uint64_t global, int rows_, int cols, int sec_size,
                         int row_stride, data_type_t dtype) {
  REAL(tpu_gdma_matrix_S2L);
  report(__func__, true, {matrix_tile(local, rows_, cols, sec_size, dtype, true)});
  real_tpu_gdma_matrix_S2L(local, global, rows_, cols, sec_size, row_stride, dtype);
}

void tpu_gdma_matrix_L2S(uint64_t global, uint32_t local, int rows_, int cols, int sec_size,
                         int row_stride, data_type_t dtype) {
  REAL(tpu_gdma_matrix_L2S);
  report(__func__, true, {matrix_tile(local, rows_, cols, sec_size, dtype, false)});
  real_tpu_gdma_matrix_L2S(global, local, rows_, cols, sec_size, row_stride, dtype);
}

#define CHECK_TT(name)                                                                 \
  void name(uint32_t dst, uint32_t s0, uint32_t s1, const dim4* shape, const dim4* ds, \
            const dim4* s0s, const dim4* s1s, data_type_t dtype) {                     \
    REAL(name);                                                                        \
    report(#name, false,                                                               \
           {span(dst, shape, ds, dtype, true), span(s0, shape, s0s, dtype, false),     \
            span(s1, shape, s1s, dtype, false)});                                      \
    real_##name(dst, s0, s1, shape, ds, s0s, s1s, dtype);                              \
  }
#define CHECK_TC(name)                                                                             \
  void name(uint32_t dst, uint32_t src, scalar32_t C, const dim4* shape, const dim4* ds,           \
            const dim4* ss, data_type_t dtype) {                                                   \
    REAL(name);                                                                                    \
    report(#name, false, {span(dst, shape, ds, dtype, true), span(src, shape, ss, dtype, false)}); \
    real_##name(dst, src, C, shape, ds, ss, dtype);                                                \
  }
CHECK_TT(tpu_bdc_min)
CHECK_TT(tpu_bdc_max)
CHECK_TT(tpu_bdc_fp_add)
CHECK_TT(tpu_bdc_fp_mul)
CHECK_TT(tpu_bdc_fp_sub)
CHECK_TT(tpu_bdc_and)
CHECK_TT(tpu_bdc_xor)
CHECK_TC(tpu_bdc_min_C)
CHECK_TC(tpu_bdc_max_C)
CHECK_TC(tpu_bdc_fp_add_C)
CHECK_TC(tpu_bdc_fp_sub_C)
CHECK_TC(tpu_bdc_fp_mul_C)
CHECK_TC(tpu_bdc_fp_C_sub)
CHECK_TC(tpu_bdc_xor_C)

#define CHECK_INT_TT(name)                                                                    \
  void name(uint32_t dst, uint32_t s0, uint32_t s1, const dim4* shape, const dim4* ds,        \
            const dim4* s0s, const dim4* s1s, data_type_t dt, data_type_t t0, data_type_t t1, \
            int8_t shift, ROUND_MODE rm, bool sat) {                                          \
    REAL(name);                                                                               \
    report(#name, false,                                                                      \
           {span(dst, shape, ds, dt, true), span(s0, shape, s0s, t0, false),                  \
            span(s1, shape, s1s, t1, false)});                                                \
    real_##name(dst, s0, s1, shape, ds, s0s, s1s, dt, t0, t1, shift, rm, sat);                \
  }
#define CHECK_INT_TC(name)                                                                   \
  void name(uint32_t dst, uint32_t src, scalar32_t C, const dim4* shape, const dim4* ds,     \
            const dim4* ss, data_type_t dt, data_type_t st, data_type_t ct, int8_t shift,    \
            ROUND_MODE rm, bool sat) {                                                       \
    REAL(name);                                                                              \
    report(#name, false, {span(dst, shape, ds, dt, true), span(src, shape, ss, st, false)}); \
    real_##name(dst, src, C, shape, ds, ss, dt, st, ct, shift, rm, sat);                     \
  }
CHECK_INT_TT(tpu_bdc_int_add)
CHECK_INT_TT(tpu_bdc_int_mul)
CHECK_INT_TC(tpu_bdc_int_add_C)
CHECK_INT_TC(tpu_bdc_int_mul_C)

#define CHECK_SELECT(name)                                                                        \
  void name(uint32_t dst, uint32_t s0, uint32_t s1, scalar32_t t, const dim4* shape,              \
            const dim4* ds, const dim4* s0s, const dim4* s1s, data_type_t dt, data_type_t st) {   \
    REAL(name);                                                                                   \
    report(#name, false,                                                                          \
           {span(dst, shape, ds, dt, true), span(s0, shape, s0s, st, false),                      \
            span(s1, shape, s1s, st, false)});                                                    \
    real_##name(dst, s0, s1, t, shape, ds, s0s, s1s, dt, st);                                     \
  }                                                                                               \
  void name##_C(uint32_t dst, uint32_t src, scalar32_t C, scalar32_t t, const dim4* shape,        \
                const dim4* ds, const dim4* ss, data_type_t dt, data_type_t st) {                 \
    REAL(name##_C);                                                                               \
    report(#name "_C", false, {span(dst, shape, ds, dt, true), span(src, shape, ss, st, false)}); \
    real_##name##_C(dst, src, C, t, shape, ds, ss, dt, st);                                       \
  }
CHECK_SELECT(tpu_bdc_greater)
CHECK_SELECT(tpu_bdc_less)
CHECK_SELECT(tpu_bdc_equal)
CHECK_SELECT(tpu_bdc_greater_equal)
CHECK_SELECT(tpu_bdc_less_equal)
CHECK_SELECT(tpu_bdc_not_equal)

void tpu_bdc_cast(uint32_t dst, uint32_t src, const dim4* shape, const dim4* ds, const dim4* ss,
                  data_type_t dt, data_type_t st, ROUND_MODE mode) {
  REAL(tpu_bdc_cast);
  report(__func__, false, {span(dst, shape, ds, dt, true), span(src, shape, ss, st, false)});
  real_tpu_bdc_cast(dst, src, shape, ds, ss, dt, st, mode);
}

void tpu_bdc_set_C(uint32_t dst, scalar32_t C, const dim4* shape, const dim4* ds,
                   data_type_t dtype) {
  REAL(tpu_bdc_set_C);
  report(__func__, false, {span(dst, shape, ds, dtype, true)});
  real_tpu_bdc_set_C(dst, C, shape, ds, dtype);
}

void tpu_bdc_npu_bcast(uint32_t dst, uint32_t src, const dim4* shape, data_type_t dtype) {
  REAL(tpu_bdc_npu_bcast);
  const dim4 one{shape->n, 1, shape->h, shape->w};
  report(__func__, false,
         {span(dst, shape, nullptr, dtype, true), span(src, &one, nullptr, dtype, false)});
  real_tpu_bdc_npu_bcast(dst, src, shape, dtype);
}

void tpu_bdc_fp32_div(uint32_t dst, uint32_t s0, uint32_t s1, const dim4* shape, const dim4* ds,
                      const dim4* s0s, const dim4* s1s) {
  REAL(tpu_bdc_fp32_div);
  report(__func__, false,
         {span(dst, shape, ds, DT_FP32, true), span(s0, shape, s0s, DT_FP32, false),
          span(s1, shape, s1s, DT_FP32, false)});
  real_tpu_bdc_fp32_div(dst, s0, s1, shape, ds, s0s, s1s);
}

#define CHECK_DIV_C(name)                                                                  \
  void name(uint32_t dst, uint32_t src, const dim4* shape, const dim4* ds, const dim4* ss, \
            float C) {                                                                     \
    REAL(name);                                                                            \
    report(#name, false,                                                                   \
           {span(dst, shape, ds, DT_FP32, true), span(src, shape, ss, DT_FP32, false)});   \
    real_##name(dst, src, shape, ds, ss, C);                                               \
  }
CHECK_DIV_C(tpu_bdc_fp32_div_C)
CHECK_DIV_C(tpu_bdc_fp32_C_div)

void tpu_bdc_maximum_greater_select(uint32_t dst0, uint32_t dst1, const cmp_operand_t* s0,
                                    const cmp_operand_t* s1, const cmp_operand_t* s2,
                                    const cmp_operand_t* s3, const dim4* shape, data_type_t t0,
                                    data_type_t t1) {
  REAL(tpu_bdc_maximum_greater_select);
  std::vector<ParallelSectionChecker::Access> a = {span(dst0, shape, nullptr, t0, true),
                                                   span(dst1, shape, nullptr, t1, true)};
  const cmp_operand_t* src[4] = {s0, s1, s2, s3};
  for (int i = 0; i < 4; ++i)
    if (src[i]->kind == 0) a.push_back(span(src[i]->value, shape, nullptr, i < 2 ? t0 : t1, false));
  report(__func__, false, a);
  real_tpu_bdc_maximum_greater_select(dst0, dst1, s0, s1, s2, s3, shape, t0, t1);
}

#define CHECK_ONE(name)                                                                            \
  void name(uint32_t dst, uint32_t src, const dim4* shape, const dim4* ds, const dim4* ss,         \
            data_type_t dtype) {                                                                   \
    REAL(name);                                                                                    \
    report(#name, false, {span(dst, shape, ds, dtype, true), span(src, shape, ss, dtype, false)}); \
    real_##name(dst, src, shape, ds, ss, dtype);                                                   \
  }
CHECK_ONE(tpu_bdc_fp_floor)
CHECK_ONE(tpu_bdc_fp_ceil)
CHECK_ONE(tpu_bdc_abs)
CHECK_ONE(tpu_bdc_cpy)

// Pooling: the output plane follows from kernel, pads, strides and dilation.
#define CHECK_POOL(name)                                                                      \
  void name(uint32_t dst, uint32_t src, const dim4* shape, const dim2* k, const padding_t* p, \
            const dim2* st, const dim2* dl, data_type_t dtype, scalar32_t v) {                \
    REAL(name);                                                                               \
    const dim4 out{shape->n, shape->c,                                                        \
                   (shape->h + p->top + p->bottom - (k->h - 1) * dl->h - 1) / st->h + 1,      \
                   (shape->w + p->left + p->right - (k->w - 1) * dl->w - 1) / st->w + 1};     \
    report(#name, false,                                                                      \
           {span(dst, &out, nullptr, dtype, true), span(src, shape, nullptr, dtype, false)}); \
    real_##name(dst, src, shape, k, p, st, dl, dtype, v);                                     \
  }
CHECK_POOL(tpu_bdc_fp_max_pool2d)
CHECK_POOL(tpu_bdc_fp_avg_pool2d)

void tpu_bdc_fp_round(uint32_t dst, uint32_t src, const dim4* shape, const dim4* ds, const dim4* ss,
                      data_type_t dtype, ROUND_MODE mode) {
  REAL(tpu_bdc_fp_round);
  report(__func__, false, {span(dst, shape, ds, dtype, true), span(src, shape, ss, dtype, false)});
  real_tpu_bdc_fp_round(dst, src, shape, ds, ss, dtype, mode);
}

#define CHECK_CMP_SELECT(name)                                                                   \
  void name(uint32_t dst, const cmp_operand_t* s0, const cmp_operand_t* s1,                      \
            const cmp_operand_t* s2, const cmp_operand_t* s3, const dim4* shape, data_type_t ab, \
            data_type_t dt) {                                                                    \
    REAL(name);                                                                                  \
    std::vector<ParallelSectionChecker::Access> a = {span(dst, shape, nullptr, dt, true)};       \
    const cmp_operand_t* src[4] = {s0, s1, s2, s3};                                              \
    for (int i = 0; i < 4; ++i)                                                                  \
      if (src[i]->kind == 0)                                                                     \
        a.push_back(span(src[i]->value, shape, nullptr, i < 2 ? ab : dt, false));                \
    report(#name, false, a);                                                                     \
    real_##name(dst, s0, s1, s2, s3, shape, ab, dt);                                             \
  }
CHECK_CMP_SELECT(tpu_bdc_greater_select)
CHECK_CMP_SELECT(tpu_bdc_less_select)
CHECK_CMP_SELECT(tpu_bdc_equal_select)

CHECK_ONE(tpu_bdc_relu)

// Dequantise and requantise: a source of one type, a destination of another,
// and (per channel) a table read by the first lanes.
void tpu_bdc_fp32_dequant(uint32_t dst, uint32_t src, const dim4* shape, float scale,
                          int16_t offset, data_type_t st, ROUND_MODE mode) {
  REAL(tpu_bdc_fp32_dequant);
  report(__func__, false,
         {span(dst, shape, nullptr, DT_FP32, true), span(src, shape, nullptr, st, false)});
  real_tpu_bdc_fp32_dequant(dst, src, shape, scale, offset, st, mode);
}

void tpu_bdc_fp32_pc_dequant(uint32_t dst, uint32_t src, uint32_t table, const dim4* shape,
                             data_type_t st, ROUND_MODE mode) {
  REAL(tpu_bdc_fp32_pc_dequant);
  report(__func__, false,
         {span(dst, shape, nullptr, DT_FP32, true), span(src, shape, nullptr, st, false),
          rows(table, 16 * ((shape->c + 63) / 64), DT_INT32, false)});
  real_tpu_bdc_fp32_pc_dequant(dst, src, table, shape, st, mode);
}

void tpu_bdc_int_pc_requant(uint32_t dst, uint32_t src, uint32_t table, const dim4* shape,
                            data_type_t dt, data_type_t st, ROUND_MODE mode) {
  REAL(tpu_bdc_int_pc_requant);
  report(__func__, false,
         {span(dst, shape, nullptr, dt, true), span(src, shape, nullptr, st, false),
          rows(table, 16 * ((shape->c + 63) / 64), DT_INT32, false)});
  real_tpu_bdc_int_pc_requant(dst, src, table, shape, dt, st, mode);
}

void tpu_bdc_int_requant(uint32_t dst, uint32_t src, const dim4* shape, int32_t multiplier,
                         int8_t shift, int16_t offset, data_type_t dt, data_type_t st,
                         ROUND_MODE mode) {
  REAL(tpu_bdc_int_requant);
  report(__func__, false,
         {span(dst, shape, nullptr, dt, true), span(src, shape, nullptr, st, false)});
  real_tpu_bdc_int_requant(dst, src, shape, multiplier, shift, offset, dt, st, mode);
}

void tpu_bdc_table_lookup(uint32_t dst, uint32_t src, uint32_t table, const dim4* shape, int len,
                          data_type_t dtype, data_type_t index_dtype) {
  REAL(tpu_bdc_table_lookup);
  report(__func__, false,
         {span(dst, shape, nullptr, dtype, true), span(src, shape, nullptr, index_dtype, false),
          rows(table, len, dtype, false)});
  real_tpu_bdc_table_lookup(dst, src, table, shape, len, dtype, index_dtype);
}

void tpu_gdma_h_gather_S2L(uint32_t output_addr, uint64_t param_addr, uint64_t index_addr,
                           bool index_in_local, scalar32_t C, const dim4* shape, int param_h,
                           const dim4* output_stride, const dim4* param_stride,
                           const dim4* index_stride, data_type_t dtype) {
  REAL(tpu_gdma_h_gather_S2L);
  std::vector<ParallelSectionChecker::Access> a = {
      span(output_addr, shape, output_stride, dtype, true)};
  if (index_in_local) {
    const dim4 index_shape{1, shape->c, shape->h, 1};
    a.push_back(
        span(static_cast<uint32_t>(index_addr), &index_shape, index_stride, DT_UINT32, false));
  }
  report(__func__, true, a);
  real_tpu_gdma_h_gather_S2L(output_addr, param_addr, index_addr, index_in_local, C, shape, param_h,
                             output_stride, param_stride, index_stride, dtype);
}

void tpu_bdc_w_gather(uint32_t dst, uint32_t param, uint32_t index, const dim4* shape, int param_w,
                      data_type_t dtype, data_type_t index_dtype) {
  REAL(tpu_bdc_w_gather);
  const dim4 param_shape{shape->n, shape->c, 1, param_w};
  const dim4 index_shape{1, shape->w, 1, 1};
  report(__func__, false,
         {span(dst, shape, nullptr, dtype, true), span(param, &param_shape, nullptr, dtype, false),
          span(index, &index_shape, nullptr, index_dtype, false, true)});
  real_tpu_bdc_w_gather(dst, param, index, shape, param_w, dtype, index_dtype);
}

// FP32 matrix products: Y, L, R and bias as (rows, ceil(cols / W), 1, W).
void tpu_bdc_fp32_mm(uint32_t Y, uint32_t L, uint32_t R, uint32_t bias, int m, int k, int n, int lw,
                     int rw, bool has_bias, bool add_result) {
  REAL(tpu_bdc_fp32_mm);
  // Widths of 0 are the encoder's to refuse; nothing to record then.
  if (g_checker != nullptr && lw > 0 && rw > 0) {
    const dim4 ys{m, (n + rw - 1) / rw, 1, rw}, ls{m, (k + lw - 1) / lw, 1, lw},
        rs{k, (n + rw - 1) / rw, 1, rw}, bs{1, (n + rw - 1) / rw, 1, rw};
    std::vector<ParallelSectionChecker::Access> a = {span(Y, &ys, nullptr, DT_FP32, true),
                                                     span(L, &ls, nullptr, DT_FP32, false),
                                                     span(R, &rs, nullptr, DT_FP32, false)};
    if (has_bias) a.push_back(span(bias, &bs, nullptr, DT_FP32, false));
    report(__func__, false, a);
  }
  real_tpu_bdc_fp32_mm(Y, L, R, bias, m, k, n, lw, rw, has_bias, add_result);
}

void tpu_bdc_fp32_mac(uint32_t dst, uint32_t s0, uint32_t s1, const dim4* shape, const dim4* ds,
                      const dim4* s0s, const dim4* s1s) {
  REAL(tpu_bdc_fp32_mac);
  report(__func__, false,
         {span(dst, shape, ds, DT_FP32, true), span(s0, shape, s0s, DT_FP32, false),
          span(s1, shape, s1s, DT_FP32, false)});
  real_tpu_bdc_fp32_mac(dst, s0, s1, shape, ds, s0s, s1s);
}

// Activations with two work tensors of dst's shape and the exponential data.
#define CHECK_EXP_ACT(name)                                                                       \
  void name(uint32_t dst, uint32_t src, uint32_t w0, uint32_t w1, uint32_t coeff, uint32_t table, \
            const dim4* shape) {                                                                  \
    REAL(name);                                                                                   \
    report(#name, false,                                                                          \
           {span(dst, shape, nullptr, DT_FP32, true), span(src, shape, nullptr, DT_FP32, false),  \
            span(w0, shape, nullptr, DT_FP32, true), span(w1, shape, nullptr, DT_FP32, true),     \
            rows(coeff, 32, DT_FP32, false), rows(table, 192, DT_FP32, false)});                  \
    real_##name(dst, src, w0, w1, coeff, table, shape);                                           \
  }
CHECK_EXP_ACT(tpu_bdc_fp32_sigmoid)
CHECK_EXP_ACT(tpu_bdc_fp32_tanh)

// 16-bit matrix command: one row per lane; the transposed form reads both
// operands as stored (K x M and N x K) and writes N x M.
#define CHECK_FP_MM(name, trans)                                                     \
  void name(uint32_t Y, uint32_t L, uint32_t R, int m, int k, int n, data_type_t ot, \
            data_type_t lt, bool add_result) {                                       \
    REAL(name);                                                                      \
    const dim4 ys = trans ? dim4{1, n, 1, k} : dim4{1, m, 1, n};                     \
    const dim4 ls = dim4{1, m, 1, k};                                                \
    const dim4 rs = trans ? dim4{1, n, 1, m} : dim4{1, k, 1, n};                     \
    report(#name, false,                                                             \
           {span(Y, &ys, nullptr, ot, true), span(L, &ls, nullptr, lt, false),       \
            span(R, &rs, nullptr, lt, false)});                                      \
    real_##name(Y, L, R, m, k, n, ot, lt, add_result);                               \
  }
CHECK_FP_MM(tpu_bdc_fp_mm, false)
CHECK_FP_MM(tpu_bdc_fp_mm_all_trans, true)

void tpu_gdma_cpy_cw_trans_S2L(uint32_t local, uint64_t global, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  REAL(tpu_gdma_cpy_cw_trans_S2L);
  report(__func__, true, {span(local, shape, dst_stride, dtype, true)});
  real_tpu_gdma_cpy_cw_trans_S2L(local, global, shape, dst_stride, src_stride, dtype);
}

void tpu_gdma_cpy_cw_trans_L2S(uint64_t global, uint32_t local, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  REAL(tpu_gdma_cpy_cw_trans_L2S);
  const dim4 src{shape->n, shape->w, shape->h, shape->c};
  report(__func__, true, {span(local, &src, src_stride, dtype, false)});
  real_tpu_gdma_cpy_cw_trans_L2S(global, local, shape, dst_stride, src_stride, dtype);
}

// The tensor engine's transposes: `shape` is the destination's, the source
// has its c and w swapped.
#define CHECK_BDC_TRANS(name)                                                          \
  void name(uint32_t dst, uint32_t src, const dim4* shape, data_type_t dtype) {        \
    REAL(name);                                                                        \
    const dim4 from{shape->n, shape->w, shape->h, shape->c};                           \
    report(#name, false,                                                               \
           {span(dst, shape, nullptr, dtype, true), span(src, &from, nullptr, dtype, false)}); \
    real_##name(dst, src, shape, dtype);                                               \
  }
CHECK_BDC_TRANS(tpu_bdc_cw_trans)
CHECK_BDC_TRANS(tpu_bdc_wc_trans)
#undef CHECK_BDC_TRANS

// Sequences: `num` INT32 values along w on `npu_count` lanes, or one value
// per channel (channel k on lane k mod 64), compact or in aligned slots.
void tpu_bdc_arithmetic_sequence_bcast(uint32_t dst, int npu_count, int start, int step,
                                       int num) {
  REAL(tpu_bdc_arithmetic_sequence_bcast);
  report(__func__, false, {rows(dst, num, DT_INT32, true)});
  real_tpu_bdc_arithmetic_sequence_bcast(dst, npu_count, start, step, num);
}

void tpu_bdc_arithmetic_sequence_distribute(uint32_t dst, int start, int step, int num) {
  REAL(tpu_bdc_arithmetic_sequence_distribute);
  report(__func__, false, {rows(dst, (num + 63) / 64, DT_INT32, true)});
  real_tpu_bdc_arithmetic_sequence_distribute(dst, start, step, num);
}

void tpu_bdc_arithmetic_sequence_distribute_v2(uint32_t dst, int start, int step, int num) {
  REAL(tpu_bdc_arithmetic_sequence_distribute_v2);
  const dim4 column{1, num, 1, 1};
  report(__func__, false, {span(dst, &column, nullptr, DT_INT32, true)});
  real_tpu_bdc_arithmetic_sequence_distribute_v2(dst, start, step, num);
}

}  // extern "C"

// Transposed-convolution forms: the output plane follows from the inserted
// input, the pads and the dilated kernel. Also the DMA constant fill that
// the gathers use for zero planes.
extern "C" {

void tpu_bdc_fp_conv2d_for_deconv2d(uint32_t dst, uint32_t src, uint32_t weight, uint32_t bias,
                                    const dim4* shape, const dim4* ss, int oc, const dim2* k,
                                    const dim2* ins, const padding_t* p, const dim2* dl,
                                    data_type_t odt, data_type_t idt, bool has_bias,
                                    bool result_add) {
  REAL(tpu_bdc_fp_conv2d_for_deconv2d);
  const dim4 out{shape->n, oc,
                 (shape->h - 1) * (ins->h + 1) + 1 + p->top + p->bottom - (k->h - 1) * dl->h,
                 (shape->w - 1) * (ins->w + 1) + 1 + p->left + p->right - (k->w - 1) * dl->w};
  report(__func__, false,
         {span(dst, &out, nullptr, odt, true), span(src, shape, ss, idt, false)});
  real_tpu_bdc_fp_conv2d_for_deconv2d(dst, src, weight, bias, shape, ss, oc, k, ins, p, dl, odt,
                                      idt, has_bias, result_add);
}

void tpu_gdma_set_C_local(uint32_t dst, scalar32_t C, const dim4* shape, const dim4* ds,
                          data_type_t dtype) {
  REAL(tpu_gdma_set_C_local);
  report(__func__, true, {span(dst, shape, ds, dtype, true)});
  real_tpu_gdma_set_C_local(dst, C, shape, ds, dtype);
}

void tpu_bdc_fp32_mac_C(uint32_t dst, uint32_t src, float C, const dim4* shape, const dim4* ds,
                        const dim4* ss) {
  REAL(tpu_bdc_fp32_mac_C);
  report(__func__, false,
         {span(dst, shape, ds, DT_FP32, true), span(dst, shape, ds, DT_FP32, false),
          span(src, shape, ss, DT_FP32, false)});
  real_tpu_bdc_fp32_mac_C(dst, src, C, shape, ds, ss);
}

// Region pooling: the records are output_w rows of four INT16 in the
// compact layout, the output (n, c, 1, output_w).
void tpu_bdc_fp_roi_max_pool2d(uint32_t dst, uint32_t src, uint32_t roi, const dim4* shape, int ow,
                               const dim2* k, data_type_t dtype, scalar32_t pad) {
  REAL(tpu_bdc_fp_roi_max_pool2d);
  const dim4 out{shape->n, shape->c, 1, ow}, rec{1, ow, 1, 4};
  report(__func__, false,
         {span(dst, &out, nullptr, dtype, true), span(src, shape, nullptr, dtype, false),
          span(roi, &rec, nullptr, DT_INT16, false, true)});
  real_tpu_bdc_fp_roi_max_pool2d(dst, src, roi, shape, ow, k, dtype, pad);
}

void tpu_bdc_fp_roi_avg_pool2d(uint32_t dst, uint32_t src, uint32_t roi, const dim4* shape, int ow,
                               const dim2* k, data_type_t dtype, scalar32_t pad, scalar32_t scale) {
  REAL(tpu_bdc_fp_roi_avg_pool2d);
  const dim4 out{shape->n, shape->c, 1, ow}, rec{1, ow, 1, 4};
  report(__func__, false,
         {span(dst, &out, nullptr, dtype, true), span(src, shape, nullptr, dtype, false),
          span(roi, &rec, nullptr, DT_INT16, false, true)});
  real_tpu_bdc_fp_roi_avg_pool2d(dst, src, roi, shape, ow, k, dtype, pad, scale);
}

}  // extern "C"

// Integer matrix products (32-bit results) and the transposing matrix load,
// whose local tile has `cols` rows of `rows` columns.
extern "C" {

void tpu_bdc_int_mm(uint32_t Y, uint32_t L, uint32_t R, int m, int k, int n, int lw, int rw,
                    data_type_t ldt, data_type_t rdt, int8_t shift, ROUND_MODE round_mode) {
  REAL(tpu_bdc_int_mm);
  if (g_checker != nullptr && lw > 0 && rw > 0) {
    const dim4 ys{m, (n + rw - 1) / rw, 1, rw}, ls{m, (k + lw - 1) / lw, 1, lw},
        rs{k, (n + rw - 1) / rw, 1, rw};
    report(__func__, false,
           {span(Y, &ys, nullptr, DT_INT32, true), span(L, &ls, nullptr, ldt, false),
            span(R, &rs, nullptr, rdt, false)});
  }
  real_tpu_bdc_int_mm(Y, L, R, m, k, n, lw, rw, ldt, rdt, shift, round_mode);
}

void tpu_gdma_matrix_trans_S2L(uint32_t local, uint64_t global, int rows_, int cols, int sec_size,
                               int row_stride, data_type_t dtype) {
  REAL(tpu_gdma_matrix_trans_S2L);
  if (sec_size > 0) {
    const dim4 tile{cols, (rows_ + sec_size - 1) / sec_size, 1, sec_size};
    report(__func__, true, {span(local, &tile, nullptr, dtype, true)});
  }
  real_tpu_gdma_matrix_trans_S2L(local, global, rows_, cols, sec_size, row_stride, dtype);
}

}  // extern "C"
