// Comparison, error statistics and memory dumps of the dynamic-run result
// check; the hooks that use them are in dynamic_layer_check_hook.cpp.
#include "dynamic_layer_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "backend_assert.h"
#include "chip_number.h"
#include "half_number.h"
#include "result_cmp_rule.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace dyn_check {

namespace {

// compare and compare_int stop once this many elements have failed, so a returned count of 129
// means 129 or more; it also bounds the lines printed for one call.
constexpr int kMaxReported = 129;

// A null label counts as empty. The trailing blank goes only on a non-empty label, so a line reads
// "N0C1 absolute error" or just "absolute error".
std::string with_blank(const char* label) {
  std::string s = label != nullptr ? label : "";
  if (!s.empty()) s += ' ';
  return s;
}

// Host view of lane memory, the whole span checked to lie inside it.
uint8_t* check_local_span(int lane, uint64_t offset, uint64_t bytes) {
  // The last byte must be addressable in 32 bits, because the casts below would otherwise wrap:
  // offset 0xFFFFFFFF passes with 1 byte and fails with 2.
  QY_CHECK_ALWAYS(offset <= UINT32_MAX && (bytes == 0 || offset + bytes - 1 <= UINT32_MAX),
                  "local span 0x%llx + %llu", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(bytes));
  if (bytes > 0) tpu_local_mem_addr(lane, static_cast<uint32_t>(offset + bytes - 1));
  return static_cast<uint8_t*>(tpu_local_mem_addr(lane, static_cast<uint32_t>(offset)));
}

// Copies the bytes instead of dereferencing a cast pointer, since base need not be aligned for T.
// The index i counts elements, not bytes.
template <typename T>
T load(const void* base, int64_t i) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + i * static_cast<int64_t>(sizeof(T)),
              sizeof(T));
  return v;
}

// Integer statistics in 64-bit arithmetic: unsigned differences may be negative.
template <typename T>
double stat_value(T v) {
  // A double holds 8-, 16- and 32-bit integers exactly, so uint32 values 3 and 5 differ by -2
  // instead of wrapping to 4294967294.
  return static_cast<double>(v);
}

// Type codes: 0 is FP32, 1 FP16 and 8 BF16; 2 to 7 are the integers int8, uint8, int16, uint16,
// int32 and uint32.
bool is_float_type(int dtype) { return dtype == 0 || dtype == 1 || dtype == 8; }

// A row of elements as floats: FP32 as is, the half types widened.
std::vector<float> floats_of(const void* p, int64_t n, int dtype, bool stat_widening) {
  // A negative n has to become 0 before the cast, as size_t would turn it into a huge length.
  std::vector<float> v(static_cast<size_t>(n > 0 ? n : 0));
  for (int64_t i = 0; i < n; ++i) {
    if (dtype == 0) {
      v[i] = load<float>(p, i);
    } else {
      const uint16_t h = load<uint16_t>(p, i);
      // stat_widening changes FP16 only; BF16 goes through widen_half in both modes.
      v[i] = stat_widening && dtype == 1 ? stat_widen_fp16(h) : widen_half(h, dtype);
    }
  }
  return v;
}

// compare_int indexes typed pointers, so both rows are first copied into vectors aligned for T.
// With n of 0 or less nothing is copied and got and expected are not read.
template <typename T>
int compare_int_raw(const void* got, const void* expected, int n, const char* label, double tol) {
  std::vector<T> g(static_cast<size_t>(n > 0 ? n : 0)), e(g.size());
  if (n > 0) {
    std::memcpy(g.data(), got, g.size() * sizeof(T));
    std::memcpy(e.data(), expected, e.size() * sizeof(T));
  }
  return compare_int<T>(g.data(), e.data(), n, label, tol);
}

template <typename T>
void stat_err_raw(const void* a, const void* b, int n) {
  std::vector<T> x(static_cast<size_t>(n > 0 ? n : 0)), y(x.size());
  if (n > 0) {
    std::memcpy(x.data(), a, x.size() * sizeof(T));
    std::memcpy(y.data(), b, y.size() * sizeof(T));
  }
  stat_err<T>(x.data(), y.data(), n);
}

// Failures of n elements of got (a row in lane memory) against expected.
int compare_row(const void* got, const void* expected, int n, int dtype, const char* label,
                double tol, double rtol) {
  if (is_float_type(dtype)) {
    const std::vector<float> g = floats_of(got, n, dtype, false);
    const std::vector<float> e = floats_of(expected, n, dtype, false);
    // atol narrows to float here while rtol stays double; the type decides whether the relative
    // part is taken of the binade.
    return compare(g.data(), e.data(), n, label, static_cast<float>(tol), rtol,
                   result_cmp_binade(dtype));
  }
  switch (dtype) {
    case 2: return compare_int_raw<int8_t>(got, expected, n, label, tol);
    case 3: return compare_int_raw<uint8_t>(got, expected, n, label, tol);
    case 4: return compare_int_raw<int16_t>(got, expected, n, label, tol);
    case 5: return compare_int_raw<uint16_t>(got, expected, n, label, tol);
    case 6: return compare_int_raw<int32_t>(got, expected, n, label, tol);
    case 7: return compare_int_raw<uint32_t>(got, expected, n, label, tol);
    default: return 0;
  }
}

// The figures come out the same with a and b exchanged: they use absolute or squared differences
// and products. The order of the two rows therefore does not matter.
void stat_row(const void* a, const void* b, int n, int dtype) {
  switch (dtype) {
    case 0: stat_err_raw<float>(a, b, n); break;
    case 1:
    case 8: global_stat_err(dtype, a, b, n); break;
    case 2: stat_err_raw<int8_t>(a, b, n); break;
    case 3: stat_err_raw<uint8_t>(a, b, n); break;
    case 4: stat_err_raw<int16_t>(a, b, n); break;
    case 5: stat_err_raw<uint16_t>(a, b, n); break;
    case 6: stat_err_raw<int32_t>(a, b, n); break;
    case 7: stat_err_raw<uint32_t>(a, b, n); break;
    default: break;
  }
}

// Walks the rows of a slice; stats selects statistics over comparison.
int walk_local_rows(const local_slice_t& s, bool stats, double tol, double rtol,
                    double* deviation = nullptr, local_row_fn keep = nullptr,
                    void* keep_ctx = nullptr) {
  const int esz = dtype_size(s.dtype);
  // An unknown type has size 0 and ends the walk as a pass. A slice without a reference is still
  // walked when a callback wants its rows.
  if (esz == 0 || (s.expected == nullptr && keep == nullptr)) return 0;
  const int npu = tpu_npu_num();
  const int64_t eu = tpu_eu_num(tpu_type_convert(s.dtype));
  const int64_t row_len = static_cast<int64_t>(s.real_h_slice) * s.W;
  if (row_len <= 0 || s.C <= 0 || s.n_slice <= 0 || s.D <= 0) return 0;
  QY_CHECK_ALWAYS(row_len <= std::numeric_limits<int>::max(), "row of %lld elements",
                  static_cast<long long>(row_len));
  // Rows start on a multiple of the EU count: with 16 EUs, a row of 20 elements takes (20 + 15) /
  // 16 * 16 = 32.
  const int64_t row_stride = (row_len + eu - 1) / eu * eu;
  // Channel c of the slice is channel c_idx + c of its buffer: that lane,
  // and the buffer's channel rows per batch.
  const int buffer_c = s.buffer_c > 0 ? s.buffer_c : s.C;
  QY_CHECK_ALWAYS(s.c_idx >= 0 && static_cast<int64_t>(s.c_idx) + s.C <= buffer_c,
                  "channels %d..%d of a local buffer of %d", s.c_idx, s.c_idx + s.C - 1, buffer_c);
  // Rounded up, as the lanes may hold unequal numbers of channels. With 10 buffer channels on 4
  // lanes this is 3; channel 9 is then on lane 9 % 4 = 1, row 9 / 4 = 2, and in batch 1 on row 1 *
  // 3 + 2 = 5.
  const int64_t c_per_lane = (buffer_c + npu - 1) / npu;
  const int64_t hw = static_cast<int64_t>(s.H) * s.W, dhw = hw * s.D;
  // Budget of elements for the whole walk; an elem_num of 0 or less means no limit.
  int64_t left = s.elem_num > 0 ? s.elem_num : std::numeric_limits<int64_t>::max();
  for (int c = 0; c < s.C; ++c) {
    for (int j = 0; j < s.n_slice; ++j) {
      for (int t = 0; t < s.D; ++t) {
        // Index of the row's first element in the whole reference, whose batches are taken to hold
        // s.C channels. With C = 3, D = 1, H = 4, W = 5, batch 1, channel 2 and h_idx 2 it is 60 +
        // 40 + 10 = 110.
        const int64_t exp_start = (static_cast<int64_t>(s.n_idx) + j) * s.C * dhw + c * dhw +
                                  t * hw + static_cast<int64_t>(s.h_idx) * s.W;
        // The reference's own elements of this row (all of it when its
        // count is not known).
        const int64_t have =
            s.expected_count < 0
                ? row_len
                : std::max<int64_t>(0, std::min<int64_t>(row_len, s.expected_count - exp_start));
        // A row wholly past the reference gets a null pointer, and with have at 0 its n is 0 too,
        // so the loops below do not read through it.
        const uint8_t* exp_row = s.expected != nullptr && have > 0
                                     ? static_cast<const uint8_t*>(s.expected) + exp_start * esz
                                     : nullptr;
        const int bc = s.c_idx + c;
        const uint64_t local = s.local_offset + static_cast<uint64_t>(
                                                    (j * c_per_lane + bc / npu) * row_stride * esz);
        uint8_t* row = check_local_span(bc % npu, local, static_cast<uint64_t>(row_len * esz));
        // Takes the lesser of the reference's part and the remaining budget: with elem_num 50 and
        // full rows of 20, the rows get 20, 20, 10 and then 0.
        const int n = static_cast<int>(std::min(have, left));
        left -= n;
        // With a callback the row is handed over with its place in the whole tensor and is not
        // compared, so such a walk returns 0. The deviation is still gathered where there is a
        // reference.
        if (keep != nullptr) {
          keep(keep_ctx, exp_start, row, n);
          if (deviation != nullptr && exp_row != nullptr)
            *deviation = std::max(*deviation, float_deviation(row, exp_row, n, s.dtype));
          continue;
        }
        // The batch and channel in the label count from the start of the slice; n_idx and c_idx
        // are not added.
        std::string label = "N" + std::to_string(j) + "C" + std::to_string(c);
        if (s.D > 1) label += "T" + std::to_string(t);
        if (stats) {
          stat_row(exp_row, row, n, s.dtype);
        } else {
          if (deviation != nullptr)
            *deviation = std::max(*deviation, float_deviation(row, exp_row, n, s.dtype));
          // The first failing row ends the walk: the result is that row's count, and the deviation
          // covers the rows up to and including it.
          const int fails = compare_row(row, exp_row, n, s.dtype, label.c_str(), tol, rtol);
          if (fails != 0) return fails;
        }
        // Statistics mode carries the reference on; a comparison leaves the
        // chip's values, so the next layer reads what the chip computed.
        if (stats && exp_row != nullptr) std::memcpy(row, exp_row, static_cast<size_t>(have * esz));
      }
    }
  }
  return 0;
}

}  // namespace

// Reads the environment anew on each call; only the exact text "1" turns the mode on.
bool stat_mode() {
  const char* v = std::getenv("QYCOMPILER_STAT_ERR");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

bool is_nan(float v) { return std::isnan(v); }

// Bytes per element, or 0 for an unknown code; callers test for that 0 before using the size.
int dtype_size(int dtype) {
  switch (dtype) {
    case 0:
    case 6:
    case 7: return 4;
    case 1:
    case 4:
    case 5:
    case 8: return 2;
    case 2:
    case 3: return 1;
    default: return 0;
  }
}

float stat_widen_fp16(uint16_t h) { return half_number::fp16_widen_no_specials(h); }

// A dtype other than 8 is read as FP16, so callers sort out the remaining types first. The value
// 1.0 is 0x3C00 in FP16 and 0x3F80 in BF16.
float widen_half(uint16_t raw, int dtype) {
  if (dtype == 8) {
    bf16 b;
    b.bits = raw;
    return bf16_to_fp32(b).fval;
  }
  fp16 h;
  h.bits = raw;
  return fp16_to_fp32(h).fval;
}

// Prints each failing element and returns their number. When extra is given it must hold count
// values; each one widens the absolute bound of its own element.
int compare(const float* got, const float* expected, int count, const char* label, float atol,
            double rtol, bool binade, const double* extra) {
  const std::string lab = with_blank(label);
  int fails = 0;
  for (int i = 0; i < count; ++i) {
    const double e = expected[i], g = got[i];
    const double abs_tol = atol + (extra != nullptr ? extra[i] : 0);
    if (result_cmp_float_ok(e, g, abs_tol, rtol, binade)) continue;
    // The part of the bound that decided: relative where rtol * |exp|
    // outweighs the absolute part.
    const bool relative = std::isfinite(e) && std::isfinite(g) && rtol * result_cmp_rel_magnitude(e, binade) > abs_tol;
    std::printf("[FATAL] %s%s error at index %d exp %.20f got %.20f\n", lab.c_str(),
                relative ? "relative" : "absolute", i, e, g);
    if (++fails >= kMaxReported) break;
  }
  return fails;
}

// The difference is taken in double, so unsigned values cannot wrap, and the bound is inclusive:
// with tol 1 and 5 expected, 4 passes and 3 fails.
template <typename T>
int compare_int(const T* got, const T* expected, int count, const char* label, double tol) {
  const std::string lab = with_blank(label);
  int fails = 0;
  for (int i = 0; i < count; ++i) {
    const double diff = static_cast<double>(expected[i]) - static_cast<double>(got[i]);
    if (std::fabs(diff) <= tol) continue;
    std::printf("[FATAL] %s%s error at index %d exp %lld got %lld\n", lab.c_str(), "absolute", i,
                static_cast<long long>(expected[i]), static_cast<long long>(got[i]));
    if (++fails >= kMaxReported) break;
  }
  return fails;
}

// Makes one pass and prints one line. Differences and products are formed in double, then summed
// in float.
template <typename T>
void stat_err(const T* a, const T* b, int n) {
  float max_err = 0, sum_abs = 0, sum_sq = 0, sum_ab = 0, sum_aa = 0, sum_bb = 0;
  for (int i = 0; i < n; ++i) {
    const double x = stat_value(a[i]), y = stat_value(b[i]);
    const float d = static_cast<float>(x - y);
    const float ad = std::fabs(d);
    if (ad > max_err) max_err = ad;
    sum_abs += ad;
    sum_sq += d * d;
    sum_ab += static_cast<float>(x * y);
    sum_aa += static_cast<float>(x * x);
    sum_bb += static_cast<float>(y * y);
  }
  float norm = std::sqrt(sum_bb) * std::sqrt(sum_aa);
  // Keeps the division defined when one side is all zeros; cos_dist then prints as 0.
  if (norm <= 1e-8f) norm = 1e-8f;
  const float cos_dist = sum_ab / norm;
  const float avg_err = sum_abs / static_cast<float>(n);
  // The root is divided by n, so this is not a root mean square: differences 3 and 4 give max_err
  // 4, avg_err 3.5 and l2_dist 5 / 2 = 2.5.
  const float l2_dist = std::sqrt(sum_sq) / static_cast<float>(n);
  std::printf(
      "dynamic tensor result compare: max_err=%.8f, avg_err=%.8f, cos_dist=%.8f, l2_dist=%.8f \n",
      static_cast<double>(max_err), static_cast<double>(avg_err), static_cast<double>(cos_dist),
      static_cast<double>(l2_dist));
}

// The template bodies are in this source file, so other files can link only to the types
// instantiated here. Floats have their own function, compare.
template int compare_int<int8_t>(const int8_t*, const int8_t*, int, const char*, double);
template int compare_int<uint8_t>(const uint8_t*, const uint8_t*, int, const char*, double);
template int compare_int<int16_t>(const int16_t*, const int16_t*, int, const char*, double);
template int compare_int<uint16_t>(const uint16_t*, const uint16_t*, int, const char*, double);
template int compare_int<int32_t>(const int32_t*, const int32_t*, int, const char*, double);
template int compare_int<uint32_t>(const uint32_t*, const uint32_t*, int, const char*, double);
template void stat_err<float>(const float*, const float*, int);
template void stat_err<int8_t>(const int8_t*, const int8_t*, int);
template void stat_err<uint8_t>(const uint8_t*, const uint8_t*, int);
template void stat_err<int16_t>(const int16_t*, const int16_t*, int);
template void stat_err<uint16_t>(const uint16_t*, const uint16_t*, int);
template void stat_err<int32_t>(const int32_t*, const int32_t*, int);
template void stat_err<uint32_t>(const uint32_t*, const uint32_t*, int);

// Types other than 1 and 8 are read as uint16, so only 16-bit data may come here; the output hook
// sends 1, 5 and 8.
void global_stat_err(int dtype, const void* got, const void* expected, int n) {
  if (dtype == 1 || dtype == 8) {
    const std::vector<float> a = floats_of(got, n, dtype, true);
    const std::vector<float> b = floats_of(expected, n, dtype, true);
    stat_err<float>(a.data(), b.data(), n);
  } else {
    stat_err_raw<uint16_t>(got, expected, n);
  }
}

// Prints up to 16 values of up to 16 channels of the first batch. row_elems sets the distance
// between rows and len the number of values: with 16 EUs, 20 floats per row are 32 * 4 = 128 bytes
// apart.
template <typename T>
void print_local_mem(uint32_t offset, int channels, int len, int dtype, int c_idx, int row_elems) {
  const int shown = len < 16 ? len : 16;
  const int npu = tpu_npu_num();
  const int64_t eu = tpu_eu_num(tpu_type_convert(dtype));
  const uint64_t row_bytes = static_cast<uint64_t>((row_elems + eu - 1) / eu * eu) * sizeof(T);
  for (int c = 0; c < channels && c < 16; ++c) {
    std::printf("c=%d len=%d: ", c, len);
    std::printf(" < ");
    const int bc = c_idx + c;
    // The pointer is null only when there is nothing to show, and the loop below then does not
    // run.
    const uint8_t* p = shown > 0 ? check_local_span(bc % npu, offset + bc / npu * row_bytes,
                                                    static_cast<uint64_t>(shown) * sizeof(T))
                                 : nullptr;
    for (int i = 0; i < shown; ++i) {
      const T v = load<T>(p, i);
      // Half types arrive as uint16_t, so dtype has to be tested before T; otherwise their raw
      // bits would print as integers.
      if (dtype == 1 || dtype == 8)
        std::printf("%g ", static_cast<double>(widen_half(static_cast<uint16_t>(v), dtype)));
      else if (std::is_floating_point<T>::value)
        std::printf("%g ", static_cast<double>(v));
      else
        std::printf("%lld ", static_cast<long long>(v));
    }
    if (len > 16) std::printf("...");
    std::printf(">\n");
  }
}

template void print_local_mem<float>(uint32_t, int, int, int, int, int);
template void print_local_mem<int8_t>(uint32_t, int, int, int, int, int);
template void print_local_mem<uint8_t>(uint32_t, int, int, int, int, int);
template void print_local_mem<int16_t>(uint32_t, int, int, int, int, int);
template void print_local_mem<uint16_t>(uint32_t, int, int, int, int, int);
template void print_local_mem<int32_t>(uint32_t, int, int, int, int, int);
template void print_local_mem<uint32_t>(uint32_t, int, int, int, int, int);

// Accepts types 0 and 2 to 7; 1 and codes outside 0 to 7, BF16's 8 among them, raise the
// assertion.
void print_global_tensor(uint64_t, int64_t, int, int dtype) {
  if (dtype == 1 || dtype < 0 || dtype > 7) QY_ASSERT_FAIL_AS("print_global_tensor", nullptr);
}

void show_tensor_basic_info(const tensor_basic_info_t* info, const char*, int flag) {
  // Host data takes precedence: the device address is considered only without it, and then only if
  // it is non-zero and flag is 1.
  if (info->host_data != nullptr) {
    if (info->dtype == 1 || info->dtype < 0 || info->dtype > 7)
      QY_ASSERT_FAIL_AS("show_tensor_basic_info", nullptr);
  } else if (info->addr != 0 && flag == 1) {
    print_global_tensor(info->addr, get_tensor_element_num(info), 0, info->dtype);
  }
}

// Largest |got - exp| over the pairs in which both values are finite: (1.0, 1.5) and (inf, 2.0)
// give 0.5. Integer types and an empty row give 0.
double float_deviation(const void* got_v, const void* exp_v, int n, int dtype) {
  const uint8_t* got = static_cast<const uint8_t*>(got_v);
  const uint8_t* exp = static_cast<const uint8_t*>(exp_v);
  if (dtype != 0 && dtype != 1 && dtype != 8) return 0;
  double m = 0;
  for (int i = 0; i < n; ++i) {
    float g, e;
    if (dtype == 0) {
      std::memcpy(&g, got + 4 * i, 4);
      std::memcpy(&e, exp + 4 * i, 4);
    } else {
      uint16_t a, b;
      std::memcpy(&a, got + 2 * i, 2);
      std::memcpy(&b, exp + 2 * i, 2);
      g = widen_half(a, dtype);
      e = widen_half(b, dtype);
    }
    if (std::isfinite(g) && std::isfinite(e))
      m = std::max(m, std::fabs(static_cast<double>(g) - static_cast<double>(e)));
  }
  return m;
}

// A non-null deviation is raised by the walk but not reset, so the caller sets it to 0 beforehand.
int local_memory_result_cmp_cmodel(const local_slice_t& s, double tol, double rtol,
                                   double* deviation) {
  return walk_local_rows(s, false, tol, rtol, deviation);
}

// The zero tolerances go unused, as this mode compares nothing; it does write the reference into
// lane memory.
void local_stat_err(const local_slice_t& s) { walk_local_rows(s, true, 0, 0); }

// Without this test a null fn would turn the walk into a comparison with zero tolerances.
void local_rows(const local_slice_t& s, local_row_fn fn, void* ctx, double* deviation) {
  if (fn != nullptr) walk_local_rows(s, false, 0, 0, deviation, fn, ctx);
}

}  // namespace dyn_check
