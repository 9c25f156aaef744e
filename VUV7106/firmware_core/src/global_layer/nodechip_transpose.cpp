// Permutation of the axes of a tensor in global memory: the planner that
// splits the permutation into (x, y, z) to (x, z, y) swaps, the choice of a
// local-memory method per swap, the four permute kernels, the scratch-size
// query and the layer entry.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "data_move_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

constexpr int kMaxDims = 8;
constexpr int kNpu = 64;

int ceil_div(int a, int b) { return (a + b - 1) / b; }

uint32_t half_local() { return static_cast<uint32_t>(tpu_local_mem_size_per_npu() / 2); }

// Largest r in [32, 64] dividing v; 0 when none does.
int npu_divisor(int v) {
  for (int r = kNpu; r >= kNpu / 2; --r)
    if (v % r == 0) return r;
  return 0;
}

struct plan_step {
  transpose_info_t info;  // method 0 keeps (x, y, z) in (n, c, h)
};

}  // namespace

extern "C" transpose_info_t get_transpose_info(int x, int y, int z, int type_size) {
  transpose_info_t r = {0, 0, 0, 0, 0, 0};
  int64_t S = 0;
  bool view_found = false;
  auto set = [&](int method, int n, int c, int h, int w, int loop) {
    r.method = method;
    r.n = n;
    r.c = c;
    r.h = h;
    r.w = w;
    r.loop = loop;
    view_found = true;
  };
  const int dy = npu_divisor(y), dz = npu_divisor(z);
  if (y > z) {
    if (y > kNpu && dy != 0 && dy != y && y > x) {
      set(1, 1, dy, y / dy, z, x);
      S = static_cast<int64_t>(type_size) * (y / dy) * z;
    } else if (z > kNpu && dz != 0 && dz != z && x == 1) {
      set(1, y, dz, z / dz, 1, x);
      S = static_cast<int64_t>(type_size) * (z / dz) * y;
    }
  } else {
    if (z > kNpu && dz != 0 && dz != z && z > x) {
      set(1, y, dz, z / dz, 1, x);
      S = static_cast<int64_t>(type_size) * (z / dz) * y;
    } else if (y > kNpu && dy != 0 && dy != y && x == 1) {
      set(1, 1, dy, y / dy, z, x);
      S = static_cast<int64_t>(type_size) * (y / dy) * z;
    }
  }
  if (!view_found) {
    if (x > kNpu) {
      const int dx = npu_divisor(x);
      if (dx == 0) return transpose_info_t{0, 0, 0, 0, 0, 0};
      set(3, 1, dx, y, z, x / dx);
    } else {
      set(3, 1, x, y, z, 1);
    }
    S = static_cast<int64_t>(type_size) * y * z;
  }
  const float ratio = static_cast<float>(S) / static_cast<float>(half_local());
  if (ratio > 1.0f || ratio == 0.0f) return transpose_info_t{0, 0, 0, 0, 0, 0};
  return r;
}

extern "C" void nodechip_permute_xyz2xzy(uint64_t input_addr, uint64_t output_addr, int x, int y,
                                         int z, data_type_t dtype) {
  const int tsize = tpu_data_type_size(dtype);
  const int Yb = ceil_div(y, kNpu), Zb = ceil_div(z, kNpu);
  const double mem = static_cast<double>(tpu_local_mem_size_per_npu()) / 8 * kNpu;
  int xs = x;
  double capacity = static_cast<double>(static_cast<int64_t>(mem / xs));
  while (capacity < kNpu * kNpu && xs > 1) {
    xs = xs > 3 ? xs - 3 : 1;
    capacity = static_cast<double>(static_cast<int64_t>(mem / xs));
  }
  int i = 1, j = 1;
  while (j < Zb || i < Yb) {
    bool grown = false;
    if (j < Zb) {
      if (capacity <= static_cast<double>(j + 1) * i * 4096) break;
      ++j;
      grown = true;
    }
    if (i < Yb) {
      if (capacity <= static_cast<double>(j) * (i + 1) * 4096) break;
      ++i;
      grown = true;
    }
    if (!grown) break;
  }
  const int ys = kNpu * i, zs = kNpu * j;
  const uint32_t half = half_local();
  for (int x0 = 0; x0 < x; x0 += xs) {
    const int xc = x - x0 < xs ? x - x0 : xs;
    for (int y0 = 0; y0 < y; y0 += ys) {
      const int yc = y - y0 < ys ? y - y0 : ys;
      for (int z0 = 0; z0 < z; z0 += zs) {
        const int zc = z - z0 < zs ? z - z0 : zs;
        const int ycb = ceil_div(yc, kNpu), zcb = ceil_div(zc, kNpu);
        const dim4 lshape = {xc, yc, 1, zc};
        const dim4 lstride = {zc * ycb, zc, zc, 1};
        const dim4 gstride = {y * z, z, z, 1};
        const uint64_t src =
            input_addr +
            (static_cast<uint64_t>(x0) * y * z + static_cast<uint64_t>(y0) * z + z0) * tsize;
        tpu_gdma_cpy_S2L(0, src, &lshape, &lstride, &gstride, dtype);
        for (int k = 0; k < xc; ++k) {
          const dim4 tshape = {1, zc, 1, yc};
          const dim4 tdst = {0, yc, yc, 1};
          const dim4 tsrc = {0, zc, zc, 1};
          tpu_gdma_cpy_cw_trans_L2L(half + static_cast<uint32_t>(k * yc * zcb * tsize),
                                    static_cast<uint32_t>(k * zc * ycb * tsize), &tshape, &tdst,
                                    &tsrc, dtype);
        }
        const dim4 oshape = {xc, zc, 1, yc};
        const dim4 ogstride = {y * z, y, y, 1};
        const dim4 olstride = {yc * zcb, yc, yc, 1};
        const uint64_t dst =
            output_addr +
            (static_cast<uint64_t>(x0) * y * z + static_cast<uint64_t>(z0) * y + y0) * tsize;
        tpu_gdma_cpy_L2S(dst, half, &oshape, &ogstride, &olstride, dtype);
      }
    }
  }
}

extern "C" void nodechip_permute_tpu_nw(uint64_t input_addr, uint64_t output_addr, int n, int c,
                                        int h, int w, int loop, data_type_t dtype) {
  const int tsize = tpu_data_type_size(dtype);
  const int B = ceil_div(c, kNpu);
  const int64_t V = static_cast<int64_t>(n) * h * w * B;
  const uint32_t half = half_local();
  int K = static_cast<int>(half / (static_cast<int64_t>(n) * h * w * tsize));
  if (K < 1) K = 1;
  const uint64_t view_bytes = static_cast<uint64_t>(n) * c * h * w * tsize;
  for (int s = 0; s < loop; s += K) {
    const int k = loop - s < K ? loop - s : K;
    const uint64_t off = static_cast<uint64_t>(s) * view_bytes;
    const dim4 ishape = {k * n, c, h, w};
    const dim4 lstride = {h * B * w, h * w, w, 1};
    const dim4 gstride = {c * h * w, h * w, w, 1};
    tpu_gdma_cpy_S2L(0, input_addr + off, &ishape, &lstride, &gstride, dtype);
    for (int m = 0; m < k; ++m) {
      const dim4 shape = {n, c, h, w};
      const dim4 dst = {1, n * h, n, n * h * B};
      const dim4 src = {h * B * w, h * w, w, 1};
      tpu_bdc_cpy(half + static_cast<uint32_t>(m * V * tsize), static_cast<uint32_t>(m * V * tsize),
                  &shape, &dst, &src, dtype);
    }
    const dim4 oshape = {k * w, c, h, n};
    const dim4 ogstride = {n * h * c, n * h, n, 1};
    const dim4 olstride = {n * h * B, n * h, n, 1};
    tpu_gdma_cpy_L2S(output_addr + off, half, &oshape, &ogstride, &olstride, dtype);
  }
}

extern "C" void nodechip_permute_tpu_hw(uint64_t input_addr, uint64_t output_addr, int n, int c,
                                        int h, int w, int loop, data_type_t dtype) {
  const int tsize = tpu_data_type_size(dtype);
  const int B = ceil_div(c, kNpu);
  const uint32_t half = half_local();
  int K = static_cast<int>(half / (static_cast<int64_t>(n) * h * w * tsize));
  if (K < 1) K = 1;
  const uint64_t view_bytes = static_cast<uint64_t>(n) * c * h * w * tsize;
  for (int s = 0; s < loop; s += K) {
    const int k = loop - s < K ? loop - s : K;
    const uint64_t off = static_cast<uint64_t>(s) * view_bytes;
    const dim4 ishape = {k * n, c, h, w};
    const dim4 lstride = {h * w * B, h * w, w, 1};
    const dim4 gstride = {c * h * w, h * w, w, 1};
    tpu_gdma_cpy_S2L(0, input_addr + off, &ishape, &lstride, &gstride, dtype);
    const dim4 dst = {h * w * B, h * w, 1, h};
    tpu_bdc_cpy(half, 0, &ishape, &dst, &lstride, dtype);
    const dim4 oshape = {k * n, c, w, h};
    const dim4 ostride = {c * h * w, h * w, h, 1};
    const dim4 olstride = {h * w * B, h * w, h, 1};
    tpu_gdma_cpy_L2S(output_addr + off, half, &oshape, &ostride, &olstride, dtype);
  }
}

extern "C" void nodechip_permute_gdma(uint64_t input_addr, uint64_t output_addr, const int* shape,
                                      const int* order, int dims, data_type_t dtype) {
  QY_API_ASSERT_AS("nodechip_permute_gdma", "dims >= 4 && \"this require dims >= 4\"", dims >= 4);
  QY_API_ASSERT_AS("nodechip_permute_gdma", "order[3] == 3 && \"this require wstride == 1\"",
                   order[3] == 3);
  int s[4] = {shape[0], shape[1], shape[2], 1};
  for (int i = 3; i < dims; ++i) s[3] *= shape[i];
  int dst[4];
  dst[order[0]] = s[order[1]] * s[order[2]] * s[3];
  dst[order[1]] = s[order[2]] * s[3];
  dst[order[2]] = s[3];
  dst[3] = 1;
  const dim4 sh = {s[0], s[1], s[2], s[3]};
  const dim4 dstride = {dst[0], dst[1], dst[2], dst[3]};
  const dim4 sstride = {s[1] * s[2] * s[3], s[2] * s[3], s[3], 1};
  tpu_gdma_cpy_S2S(output_addr, input_addr, &sh, &dstride, &sstride, dtype);
}

extern "C" void nodechip_transpose(uint64_t input_addr, uint64_t output_addr,
                                   const int* input_shape, const int* order, int dims,
                                   uint64_t buffer_addr, uint64_t* buffer_size,
                                   data_type_t dtype) {
  QY_API_ASSERT_AS("nodechip_transpose", "dims <= FW_MAX_SHAPE_DIMS", dims <= kMaxDims);
  // The order indexes the shape: it must be a permutation of the dims.
  QY_API_CHECK_ALWAYS(dims >= 1 && dims <= kMaxDims);
  bool seen[kMaxDims] = {false};
  for (int i = 0; i < dims; ++i) {
    QY_API_CHECK_ALWAYS(order[i] >= 0 && order[i] < dims && !seen[order[i]]);
    seen[order[i]] = true;
  }
  const int tsize = tpu_data_type_size(dtype);
  int cur[kMaxDims];
  for (int i = 0; i < dims; ++i) cur[i] = i;
  plan_step steps[kMaxDims];
  int nsteps = 0;
  int64_t P = 1;
  for (int i = 0; i < dims; ++i) {
    if (cur[i] != order[i]) {
      int k = i + 1;
      while (cur[k] != order[i]) ++k;
      int64_t Y = 1, Z = 1;
      for (int m = i; m < k; ++m) Y *= input_shape[cur[m]];
      for (int m = k; m < dims; ++m) Z *= input_shape[cur[m]];
      int rotated[kMaxDims];
      int t = 0;
      for (int m = k; m < dims; ++m) rotated[t++] = cur[m];
      for (int m = i; m < k; ++m) rotated[t++] = cur[m];
      for (int m = i; m < dims; ++m) cur[m] = rotated[m - i];
      if (Y != 1 && Z != 1) {
        transpose_info_t info = get_transpose_info(static_cast<int>(P), static_cast<int>(Y),
                                                   static_cast<int>(Z), tsize);
        if (info.method == 0) info = transpose_info_t{0, static_cast<int>(P), static_cast<int>(Y),
                                                      static_cast<int>(Z), 0, 0};
        steps[nsteps++].info = info;
      }
    }
    P *= input_shape[order[i]];
  }
  uint64_t total = static_cast<uint64_t>(tsize);
  for (int i = 0; i < dims; ++i) total *= static_cast<uint64_t>(input_shape[i]);
  if (buffer_size != nullptr) {
    *buffer_size = nsteps < 2 ? 0 : total;
    return;
  }
  if (nsteps == 0) {
    tpu_gdma_system_cpy(output_addr, input_addr, static_cast<uint32_t>(total / tsize), dtype);
    return;
  }
  bool only_first_three = dims > 3;
  for (int m = 3; m < dims; ++m) only_first_three = only_first_three && order[m] == m;
  if (only_first_three) {
    nodechip_permute_gdma(input_addr, output_addr, input_shape, order, dims, dtype);
    return;
  }
  uint64_t src = input_addr;
  uint64_t dst = nsteps % 2 == 1 ? output_addr : buffer_addr;
  for (int s = 0; s < nsteps; ++s) {
    const transpose_info_t& st = steps[s].info;
    switch (st.method) {
      case 0:
        nodechip_permute_xyz2xzy(src, dst, st.n, st.c, st.h, dtype);
        break;
      case 1:
        nodechip_permute_tpu_nw(src, dst, st.n, st.c, st.h, st.w, st.loop, dtype);
        break;
      default:
        nodechip_permute_tpu_hw(src, dst, st.n, st.c, st.h, st.w, st.loop, dtype);
        break;
    }
    src = dst;
    dst = dst == output_addr ? buffer_addr : output_addr;
  }
}

extern "C" void api_transpose(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                              void* param) {
  const transpose_param_t* p = static_cast<const transpose_param_t*>(param);
  int order[kMaxDims];
  for (int i = 0; i < kMaxDims; ++i) order[i] = static_cast<int>(p->order[i]);
  nodechip_transpose(inputs[0].addr, outputs[0].addr, inputs[0].shape, order, inputs[0].dims,
                     p->buffer_addr, p->buffer_size, tpu_type_convert(inputs[0].dtype));
}
