// Comparison of chip results with reference data. Float, 8-bit and 16-bit
// data are checked element by element in the backend first; only when that
// check reports a mismatch does the similarity of the two arrays decide.
// Integer data compared at margin 0 must match exactly: there a mismatch is
// final, whatever the similarity. 32-bit integer data is checked here,
// element by element.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

// Mismatch lines printed by the 32-bit comparison before it gives up.
const int kMaxPrintedMismatches = 128;

// Where either side is not finite, the two must be the same infinity or both
// NaN: such a pair can never be close otherwise, whatever the similarity
// measures (which turn NaN on such data, and NaN fails no tolerance) say.
int first_nonfinite_mismatch(const float* exp, const float* got, int len) {
  for (int i = 0; i < len; ++i) {
    const float e = exp[i], g = got[i];
    if (std::isfinite(e) && std::isfinite(g)) continue;
    if (std::isnan(e) && std::isnan(g)) continue;
    if (e != g) return i;
  }
  return -1;
}

template <typename T>
int similarity_fallback(VectorSimiliarity& sim, T* exp, T* got, int len, const char* info) {
  int answer = sim.do_similiarity_cmp(exp, got, len);
  sim.show_result(info);
  return answer;
}

}  // namespace

int QYFunc::array_cmp(float* exp, float* got, int len, const char* info, float delta) {
  QY_ASSERT(delta >= 0, "%s: the tolerance must not be negative, got %f", info ? info : "",
            static_cast<double>(delta));
  if (dl_array_cmp(exp, got, len, info, delta) == 0) return 0;
  int bad = first_nonfinite_mismatch(exp, got, len);
  if (bad >= 0) {
    QYLOG(2) << info << " at index " << bad << " exp " << exp[bad] << " got " << got[bad]
             << ": not finite on one side, or another non-finite value";
    return -1;
  }
  // The non-finite pairs agree; the similarity is measured on the rest.
  std::vector<float> exp_finite, got_finite;
  for (int i = 0; i < len; ++i) {
    if (std::isfinite(exp[i])) {
      exp_finite.push_back(exp[i]);
      got_finite.push_back(got[i]);
    }
  }
  if (static_cast<int>(exp_finite.size()) == len) {
    return similarity_fallback(*similiarity, exp, got, len, info);
  }
  return similarity_fallback(*similiarity, exp_finite.data(), got_finite.data(),
                             static_cast<int>(exp_finite.size()), info);
}

int QYFunc::array_cmp_all_float(void* exp, void* got, DATA_TYPE_T dtype, int len, const char* info,
                                float delta) {
  if (dtype == DTYPE_FP32) {
    return array_cmp(static_cast<float*>(exp), static_cast<float*>(got), len, info, delta);
  }
  if (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) {
    QY_ASSERT(0, "only support float dtype, but got dtype=%d", static_cast<int>(dtype));
  }
  size_t count = len > 0 ? static_cast<size_t>(len) : 0;
  std::vector<float> exp_f(count), got_f(count);
  for (size_t i = 0; i < count; ++i) {
    if (dtype == DTYPE_FP16) {
      exp_f[i] = tpu::fp16_to_fp32(static_cast<const tpu::fp16*>(exp)[i]).fval;
      got_f[i] = tpu::fp16_to_fp32(static_cast<const tpu::fp16*>(got)[i]).fval;
    } else {
      exp_f[i] = tpu::bf16_to_fp32(static_cast<const tpu::bf16*>(exp)[i]).fval;
      got_f[i] = tpu::bf16_to_fp32(static_cast<const tpu::bf16*>(got)[i]).fval;
    }
  }
  return array_cmp(exp_f.data(), got_f.data(), len, info, delta);
}

int QYFunc::array_cmp_fix8b(void* exp, void* got, int is_signed, int len, const char* info,
                            int delta) {
  QY_ASSERT(delta >= 0, "%s: the tolerance must not be negative, got %d", info ? info : "", delta);
  if (dl_array_cmp_fix8b(exp, got, is_signed, len, info, delta) == 0) return 0;
  if (delta == 0) return -1;
  if (is_signed) {
    return similarity_fallback(*similiarity, static_cast<char*>(exp), static_cast<char*>(got), len,
                               info);
  }
  return similarity_fallback(*similiarity, static_cast<unsigned char*>(exp),
                             static_cast<unsigned char*>(got), len, info);
}

int QYFunc::array_cmp_fix16b(void* exp, void* got, int is_signed, int len, const char* info,
                             int delta) {
  QY_ASSERT(delta >= 0, "%s: the tolerance must not be negative, got %d", info ? info : "", delta);
  if (dl_array_cmp_fix16b(exp, got, is_signed, len, info, delta) == 0) return 0;
  if (delta == 0) return -1;
  if (is_signed) {
    return similarity_fallback(*similiarity, static_cast<short*>(exp), static_cast<short*>(got),
                               len, info);
  }
  return similarity_fallback(*similiarity, static_cast<unsigned short*>(exp),
                             static_cast<unsigned short*>(got), len, info);
}

int QYFunc::array_cmp_fix32b(void* exp, void* got, int is_signed, int len, const char* info,
                             int delta) {
  QY_ASSERT(delta >= 0, "%s: the tolerance must not be negative, got %d", info ? info : "", delta);
  int count = 0;
  for (int i = 0; i < len; ++i) {
    if (is_signed) {
      int32_t e = static_cast<const int32_t*>(exp)[i];
      int32_t g = static_cast<const int32_t*>(got)[i];
      // 64-bit: the difference of two int32 values can exceed INT32_MAX.
      int64_t d = std::llabs(static_cast<int64_t>(e) - static_cast<int64_t>(g));
      if (d <= delta) continue;
      QYLOG(2) << info << " at index " << i << " exp " << e << " got " << g;
    } else {
      uint32_t e = static_cast<const uint32_t*>(exp)[i];
      uint32_t g = static_cast<const uint32_t*>(got)[i];
      uint32_t d = e > g ? e - g : g - e;
      if (d <= static_cast<uint32_t>(delta)) continue;
      QYLOG(2) << info << " at index " << i << " exp " << e << " got" << g;
    }
    if (++count >= kMaxPrintedMismatches) return -1;
  }
  return count == 0 ? 0 : -1;
}

}  // namespace qycompiler
