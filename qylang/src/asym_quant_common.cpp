#include "asym_quant_common.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "fatal.h"

// The checks print their conditions as written, size() against int.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace qylang {
namespace asym {

namespace {
const void* host(const Tensor& t) { return t.get_memdata()->data(); }

// Extents t, h, w of a 4- or 5-axis tensor (depth 1 for four axes).
void spatial(const Tensor& t, int out[3]) {
  const std::vector<int>& s = t.shape();
  if (s.size() == 5) {
    out[0] = s[2], out[1] = s[3], out[2] = s[4];
  } else {
    out[0] = 1, out[1] = s[2], out[2] = s[3];
  }
}
}  // namespace

void take_zero_point(const ValueParam* zp, bool* is_const, int* value, std::vector<int>* vec) {
  if (zp == nullptr) return;
  *is_const = !zp->is_per_channel;
  if (*is_const) {
    *value = zp->value;
  } else {
    *vec = zp->vector;
  }
}

int32 widened8(const Tensor& t, int64 i) {
  return t.get_dtype() == INT8 ? static_cast<const int8*>(host(t))[i]
                               : static_cast<const uint8*>(host(t))[i];
}

int64 widened_bias(const Tensor& t, int64 i) {
  return t.get_dtype() == INT32 ? static_cast<int64>(static_cast<const int32*>(host(t))[i])
                                : static_cast<int64>(static_cast<const uint32*>(host(t))[i]);
}

int32 low32(int64 v) { return static_cast<int32>(static_cast<uint32>(static_cast<uint64_t>(v))); }

namespace {

// A condition check printing the given text (the builders' own wording).
void check_text(bool ok, const char* text, int line) {
  if (ok) return;
  raise_report(Error::kValue, __FILE__, line, "%s\n", text);
}

// One zero point against its operand's type: a count of one per input
// channel, each entry (or the constant) within the type's range.
void check_zero_point(bool is_const, int val, const std::vector<int>& vec, bool int8, int channels,
                      const char* count_text, const char* val_s_text, const char* val_u_text) {
  if (is_const) {
    if (int8) {
      check_text(val >= -128 && val <= 127, val_s_text, __LINE__);
    } else {
      check_text(val >= 0 && val <= 255, val_u_text, __LINE__);
    }
    return;
  }
  check_text(vec.size() == static_cast<size_t>(channels), count_text, __LINE__);
  for (int it : vec) {
    if (int8) {
      check_text(it >= -128 && it <= 127, "it >= -128 && it <= 127", __LINE__);
    } else {
      check_text(it >= 0 && it <= 255, "it >= 0 && it <= 255", __LINE__);
    }
  }
}

}  // namespace

void check_zero_points(const Tensor& input, const Tensor& weight, bool is_izp_const, int izp_val,
                       const std::vector<int>& izp_vec, bool is_kzp_const, int kzp_val,
                       const std::vector<int>& kzp_vec) {
  check_zero_point(is_izp_const, izp_val, izp_vec, input.get_dtype() == INT8, input.channel(),
                   "izp_vec_.size() == inputs_[0]->channel()",
                   "izp_val_ >= -128 && izp_val_ <= 127", "izp_val_ >= 0 && izp_val_ <= 255");
  check_zero_point(is_kzp_const, kzp_val, kzp_vec, weight.get_dtype() == INT8, input.channel(),
                   "kzp_vec_.size() == inputs_[0]->channel()",
                   "kzp_val_ >= -128 && kzp_val_ <= 127", "kzp_val_ >= 0 && kzp_val_ <= 255");
}

void expand_zero_points(int ic, bool is_izp_const, int izp_val, std::vector<int>* izp_vec,
                        bool is_kzp_const, int kzp_val, std::vector<int>* kzp_vec) {
  if (is_kzp_const) kzp_vec->assign(static_cast<size_t>(ic), kzp_val);
  if (is_izp_const) izp_vec->assign(static_cast<size_t>(ic), izp_val);
}

Geometry planar_geometry(int groups, int kh, int kw, int dh, int dw, int pad_top, int pad_left,
                         int stride_h, int stride_w) {
  return Geometry{
      groups, {1, kh, kw}, {1, dh, dw}, {0, pad_top, pad_left}, {1, stride_h, stride_w}};
}

bool result_signed(const Tensor& input, const Tensor& weight, const Tensor* bias, bool is_izp_const,
                   int izp_val, bool is_kzp_const, int kzp_val) {
  return input.get_dtype() == INT8 || weight.get_dtype() == INT8 ||
         (bias != nullptr && bias->get_dtype() == INT32) || !is_izp_const || izp_val != 0 ||
         !is_kzp_const || kzp_val != 0;
}

void check_result_type(const Tensor& output, bool is_signed) {
  if (is_signed) {
    check_text(output.get_dtype() == INT32, "outputs_[0]->get_dtype() == INT32", __LINE__);
  } else {
    check_text(output.get_dtype() == UINT32, "outputs_[0]->get_dtype() == UINT32", __LINE__);
  }
}

void deconv_compute(const Tensor& input, const Tensor& weight, const Tensor* bias, Tensor& output,
                    const Geometry& g, const std::vector<int>& izp, const std::vector<int>& kzp) {
  int is[3], os[3];
  spatial(input, is);
  spatial(output, os);
  const int n = input.shape()[0], ic = input.shape()[1], oc = output.shape()[1];
  const int icg = ic / g.groups, ocg = oc / g.groups;
  const int64 plane = static_cast<int64>(os[0]) * os[1] * os[2];
  std::vector<int64> acc(static_cast<size_t>(ocg * plane));
  int32* out = static_cast<int32*>(output.get_memdata()->data());
  for (int grp = 0; grp < g.groups; ++grp) {
    for (int b = 0; b < n; ++b) {
      std::fill(acc.begin(), acc.end(), 0);
      for (int it = 0; it < is[0]; ++it) {
        for (int iy = 0; iy < is[1]; ++iy) {
          for (int ix = 0; ix < is[2]; ++ix) {
            for (int ci = 0; ci < icg; ++ci) {
              const int c = grp * icg + ci;
              const int64 iv = widened8(
                  input,
                  (((static_cast<int64>(b) * ic + c) * is[0] + it) * is[1] + iy) * is[2] + ix);
              for (int ft = 0; ft < g.k[0]; ++ft) {
                const int ot = it * g.stride[0] - g.pad0[0] + g.dil[0] * ft;
                for (int fy = 0; fy < g.k[1]; ++fy) {
                  const int oy = iy * g.stride[1] - g.pad0[1] + g.dil[1] * fy;
                  for (int fx = 0; fx < g.k[2]; ++fx) {
                    const int ox = ix * g.stride[2] - g.pad0[2] + g.dil[2] * fx;
                    if (ot < 0 || ot >= os[0] || oy < 0 || oy >= os[1] || ox < 0 || ox >= os[2])
                      continue;
                    for (int o = 0; o < ocg; ++o) {
                      const int64 fv = widened8(
                          weight, (((static_cast<int64>(c) * ocg + o) * g.k[0] + ft) * g.k[1] +
                                   fy) * g.k[2] +
                                      fx);
                      acc[static_cast<size_t>(
                          ((static_cast<int64>(o) * os[0] + ot) * os[1] + oy) * os[2] + ox)] +=
                          (fv - kzp[c]) * (iv - izp[c]);
                    }
                  }
                }
              }
            }
          }
        }
      }
      for (int o = 0; o < ocg; ++o) {
        const int och = grp * ocg + o;
        const int64 bv = bias != nullptr ? widened_bias(*bias, och) : 0;
        for (int64 p = 0; p < plane; ++p) {
          out[(static_cast<int64>(b) * oc + och) * plane + p] =
              low32(acc[static_cast<size_t>(o * plane + p)] + bv);
        }
      }
    }
  }
}

void conv_compute(const Tensor& input, const Tensor& weight, const Tensor* bias, Tensor& output,
                  const Geometry& g, const std::vector<int>& izp, const std::vector<int>& kzp) {
  int is[3], os[3];
  spatial(input, is);
  spatial(output, os);
  const int n = input.shape()[0], ic = input.shape()[1], oc = output.shape()[1];
  const int icg = ic / g.groups, ocg = oc / g.groups;
  int32* out = static_cast<int32*>(output.get_memdata()->data());
  for (int grp = 0; grp < g.groups; ++grp) {
    for (int b = 0; b < n; ++b) {
      for (int oz = 0; oz < os[0]; ++oz) {
        for (int oy = 0; oy < os[1]; ++oy) {
          for (int ox = 0; ox < os[2]; ++ox) {
            for (int k = 0; k < ocg; ++k) {
              const int och = grp * ocg + k;
              int64 acc = 0;
              for (int fz = 0; fz < g.k[0]; ++fz) {
                const int iz = oz * g.stride[0] - g.pad0[0] + fz * g.dil[0];
                for (int fy = 0; fy < g.k[1]; ++fy) {
                  const int iy = oy * g.stride[1] - g.pad0[1] + fy * g.dil[1];
                  for (int fx = 0; fx < g.k[2]; ++fx) {
                    const int ix = ox * g.stride[2] - g.pad0[2] + fx * g.dil[2];
                    if (iz < 0 || iz >= is[0] || iy < 0 || iy >= is[1] || ix < 0 || ix >= is[2])
                      continue;
                    for (int ci = 0; ci < icg; ++ci) {
                      const int c = grp * icg + ci;
                      const int64 kv = widened8(
                          weight, (((static_cast<int64>(och) * icg + ci) * g.k[0] + fz) * g.k[1] +
                                   fy) * g.k[2] +
                                      fx);
                      const int64 iv = widened8(
                          input,
                          (((static_cast<int64>(b) * ic + c) * is[0] + iz) * is[1] + iy) * is[2] +
                              ix);
                      acc += (kv - kzp[c]) * (iv - izp[c]);
                    }
                  }
                }
              }
              if (bias != nullptr) acc += widened_bias(*bias, och);
              out[(((static_cast<int64>(b) * oc + och) * os[0] + oz) * os[1] + oy) * os[2] + ox] =
                  low32(acc);
            }
          }
        }
      }
    }
  }
}

std::vector<int32> folded_bias(const Tensor& weight, const Tensor* bias, int oc, const Geometry& g,
                               const std::vector<int>& izp, const std::vector<int>& kzp, bool fold,
                               bool transposed) {
  std::vector<int32> out(static_cast<size_t>(oc), 0);
  if (bias != nullptr) {
    const int32* b = static_cast<const int32*>(host(*bias));
    for (int i = 0; i < oc; ++i) out[i] = b[i];
  }
  if (!fold) return out;
  const int icg = static_cast<int>(izp.size()) / g.groups, ocg = oc / g.groups;
  const int64 taps = static_cast<int64>(g.k[0]) * g.k[1] * g.k[2];
  for (int grp = 0; grp < g.groups; ++grp) {
    for (int o = 0; o < ocg; ++o) {
      const int och = grp * ocg + o;
      int64 acc = 0;
      for (int64 t = 0; t < taps; ++t) {
        for (int ci = 0; ci < icg; ++ci) {
          const int c = grp * icg + ci;
          // plane (c, o) of a transposed kernel, (och, ci) of a convolution's
          const int64 plane =
              transposed ? static_cast<int64>(c) * ocg + o : static_cast<int64>(och) * icg + ci;
          acc += (widened8(weight, plane * taps + t) - kzp[c]) * izp[c];
        }
      }
      const int64 bv = bias != nullptr ? widened_bias(*bias, och) : 0;
      out[och] = low32(bv - acc);
    }
  }
  return out;
}

}  // namespace asym
}  // namespace qylang
