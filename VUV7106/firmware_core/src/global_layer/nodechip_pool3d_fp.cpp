// Global 3-D pooling, float and integer: channel, depth, height and width
// sections sized so that the input box, the output box and the depth
// intermediate each take at most three banks; a three-stage pipeline of
// load, pooling and store over ping-pong buffers.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

int64_t box_bytes(int64_t n, int64_t c, int64_t h, int64_t w, data_type_t dt) {
  const int64_t eu = tpu_eu_num(dt), npu = tpu_npu_num();
  return n * ((c + npu - 1) / npu) * ((h * w + eu - 1) / eu * eu) * tpu_data_type_size(dt);
}

struct pool3d_dims {
  int d, c, h, w, od, oh, ow;
  int ek[3], st[3];  // kernel extents and strides of depth, height, width
  data_type_t idt, odt, mdt;
};

int64_t limit3() { return 3 * static_cast<int64_t>(tpu_local_mem_size_per_npu() / tpu_bank_num()); }

bool boxes_fit(const pool3d_dims& g, int64_t in_d, int64_t c, int64_t in_h, int64_t in_w,
               int64_t out_d, int64_t out_h, int64_t out_w) {
  const int64_t lim = limit3();
  return box_bytes(in_d, c, in_h, in_w, g.idt) <= lim &&
         box_bytes(out_d, c, out_h, out_w, g.odt) <= lim &&
         box_bytes(in_d, c, out_h, out_w, g.mdt) <= lim;
}

// Raises one dimension's section count until the boxes fit; dim 0 depth,
// 1 height, 2 width. secs[] = (c, d, h, w).
bool pool_split_output(const pool3d_dims& g, int dim, int cslice, int* secs) {
  const int out_len = dim == 0 ? g.od : dim == 1 ? g.oh : g.ow;
  auto in_of = [&](int k, int out_slice) { return (out_slice - 1) * g.st[k] + g.ek[k]; };
  int& s = secs[dim + 1];
  for (;;) {
    const int out_slice = (out_len + s - 1) / s;
    const int od = (g.od + secs[1] - 1) / secs[1], oh = (g.oh + secs[2] - 1) / secs[2];
    bool fit;
    if (dim == 0) {
      fit = boxes_fit(g, in_of(0, out_slice), cslice, int64_t(g.h) * g.w, 1, out_slice,
                      int64_t(g.oh) * g.ow, 1);
    } else if (dim == 1) {
      fit = boxes_fit(g, in_of(0, od), cslice, in_of(1, out_slice), g.w, od, out_slice, g.ow);
    } else {
      fit =
          boxes_fit(g, in_of(0, od), cslice, in_of(1, oh), in_of(2, out_slice), od, oh, out_slice);
    }
    if (fit) return true;
    if (out_slice == 1) {
      s = std::max(1, s - 1);
      return false;
    }
    ++s;
  }
}

int cslice_of(int c, int csecs) { return (c / csecs + 63) / 64 * 64; }

struct range_t {
  int start, len, lead, trail;
};
// Input rows of the outputs [o, o + k): clipped to [0, L), with the slice's
// own leading and trailing padding.
range_t input_range(int o, int k, int L, int s, int e, int p) {
  const int start = o * s - p, end = s * (o + k - 1) + e - p;
  const int lo = std::max(start, 0), hi = std::min(end, L);
  return {lo, std::max(hi - lo, 0), std::max(-start, 0), std::max(end - L, 0)};
}

int part(int total, int secs, int k) { return total / secs + (k < total % secs ? 1 : 0); }

struct pool3d_call {
  uint64_t input_addr, output_addr;
  int n, c, d, h, w, od, oh, ow;
  const int32_t *kernel, *stride, *dilation, *pad;
  bool is_avg;
  int avg_mode, if_relu;
  bool is_int;
  float relu_limit_f, requant_scale, requant_offset;
  int relu_limit_i;
  ROUND_MODE round_mode;
  data_type_t idt, odt;
  int quant_mode;
  bool quant_flag;
};

void run_pool3d(const pool3d_call& a) {
  const int kd = a.kernel[0], kh = a.kernel[1], kw = a.kernel[2];
  const int sd = a.stride[0], sh = a.stride[1], sw = a.stride[2];
  const int dd = a.dilation[0], dh = a.dilation[1], dw = a.dilation[2];
  // The end pads (a.pad[3], a.pad[5]) are not read: every window's trailing
  // pad follows from the output extent (input_range).
  const int pf = a.pad[0], pk = a.pad[1], pt = a.pad[2], pl = a.pad[4];
  // Zero or negative windows and strides have no output rule.
  QY_API_CHECK_ALWAYS(kd > 0 && kh > 0 && kw > 0 && sd > 0 && sh > 0 && sw > 0 && dd > 0 &&
                      dh > 0 && dw > 0);
  if (int64_t(a.n) * a.c <= 0 || a.od <= 0 || a.oh <= 0 || a.ow <= 0) return;
  pool3d_dims g{
      a.d,          a.c,   a.h,   a.w,
      a.od,         a.oh,  a.ow,  {(kd - 1) * dd + 1, (kh - 1) * dh + 1, (kw - 1) * dw + 1},
      {sd, sh, sw}, a.idt, a.odt, a.odt};
  if (a.is_int && a.is_avg) g.mdt = DT_INT32;
  const int32_t in_dims[4] = {a.d, a.c, a.h, a.w}, out_dims[4] = {a.od, a.c, a.oh, a.ow};
  int32_t secs[4];
  split_pool3d(in_dims, out_dims, a.kernel, a.dilation, a.stride, g.idt, g.odt, g.mdt, secs);
  const int csl = std::min(cslice_of(a.c, secs[0]), std::max(a.c, 1));
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const uint32_t in_buf[2] = {0, 3 * bank}, out_buf[2] = {6 * bank, 9 * bank}, work = 12 * bank;
  const int ies = tpu_data_type_size(a.idt), oes = tpu_data_type_size(a.odt);
  const dim4 in_gs{a.h * a.w, a.d * a.h * a.w, a.w, 1};
  const dim4 out_gs{a.oh * a.ow, a.od * a.oh * a.ow, a.ow, 1};
  const bool depth_pooled = !(g.ek[0] == 1 && pf == 0 && pk == 0 && sd <= 1);

  struct slice_t {
    int b, c0, cs, o[3], k[3];
    range_t r[3];
  };
  auto make = [&](int b, int c0, int cs, int o0, int k0, int o1, int k1, int o2, int k2) {
    slice_t t{b, c0, cs, {o0, o1, o2}, {k0, k1, k2}, {}};
    t.r[0] = input_range(o0, k0, a.d, sd, g.ek[0], pf);
    t.r[1] = input_range(o1, k1, a.h, sh, g.ek[1], pt);
    t.r[2] = input_range(o2, k2, a.w, sw, g.ek[2], pl);
    return t;
  };
  auto load = [&](const slice_t& t, int parity) {
    const dim4 shape{t.r[0].len, t.cs, t.r[1].len, t.r[2].len};
    const uint64_t off =
        static_cast<uint64_t>(((int64_t(t.b) * a.c + t.c0) * a.d + t.r[0].start) * a.h * a.w +
                              int64_t(t.r[1].start) * a.w + t.r[2].start);
    tpu_gdma_cpy_S2L(in_buf[parity], a.input_addr + off * ies, &shape, nullptr, &in_gs, a.idt);
  };
  // Local strides of the stored box: (od slice, c, oh slice, ow slice) in
  // the plain aligned layout, or the depth pass's (1, c, od slice, plane).
  auto store = [&](const slice_t& t, int parity) {
    const dim4 shape{t.k[0], t.cs, t.k[1], t.k[2]};
    const int64_t plane = int64_t(t.k[1]) * t.k[2];
    const int eu = tpu_eu_num(a.odt), npu = tpu_npu_num();
    dim4 ls;
    if (!a.is_int && depth_pooled) {
      ls = dim4{static_cast<int>(plane), static_cast<int>((t.k[0] * plane + eu - 1) / eu * eu),
                t.k[2], 1};
    } else {
      const int64_t ap = (plane + eu - 1) / eu * eu;
      ls = dim4{static_cast<int>(ap * ((t.cs + npu - 1) / npu)), static_cast<int>(ap), t.k[2], 1};
    }
    const uint64_t off =
        static_cast<uint64_t>(((int64_t(t.b) * a.c + t.c0) * a.od + t.o[0]) * a.oh * a.ow +
                              int64_t(t.o[1]) * a.ow + t.o[2]);
    tpu_gdma_cpy_L2S(a.output_addr + off * oes, out_buf[parity], &shape, &out_gs, &ls, a.odt);
  };
  auto compute = [&](const slice_t& t, int parity) {
    const uint32_t in = in_buf[parity], out = out_buf[parity];
    if (a.is_int) {
      const int32_t box[5] = {1, t.cs, t.r[0].len, t.r[1].len, t.r[2].len};
      const int32_t pads[6] = {t.r[0].lead,  t.r[0].trail, t.r[1].lead,
                               t.r[1].trail, t.r[2].lead,  t.r[2].trail};
      nodechip_pool3d_local_fix8b(static_cast<int32_t>(in), static_cast<int32_t>(out),
                                  static_cast<int32_t>(work), box, t.k[0], t.k[1], t.k[2], a.kernel,
                                  a.stride, a.dilation, pads, a.is_avg, a.avg_mode, a.round_mode,
                                  a.if_relu != 0, a.relu_limit_i, a.idt, a.odt, a.quant_mode,
                                  a.quant_flag, a.requant_scale, a.requant_offset);
      return;
    }
    const dim4 ishape{t.r[0].len, t.cs, t.r[1].len, t.r[2].len};
    const dim4 oshape{t.r[0].len, t.cs, t.k[1], t.k[2]};
    nodechip_pooling_local(in, out, &ishape, &oshape, kh, kw, 0.0f, t.r[1].lead, t.r[2].lead,
                           t.r[1].trail, t.r[2].trail, sh, sw, dh, dw, a.is_avg, a.avg_mode, 0,
                           a.idt);
    dim4 rshape{t.k[0], t.cs, t.k[1], t.k[2]};
    if (depth_pooled) {
      const int plane = t.k[1] * t.k[2], eu = tpu_eu_num(a.idt), npu = tpu_npu_num();
      const int ap = (plane + eu - 1) / eu * eu;
      const dim4 cshape{1, t.cs, t.r[0].len, plane};
      const dim4 src_stride{0, ap, ap * ((t.cs + npu - 1) / npu), 1};
      tpu_bdc_cpy(work, out, &cshape, nullptr, &src_stride, a.idt);
      const dim4 dshape{1, t.cs, t.k[0], plane};
      nodechip_pooling_local(work, out, &cshape, &dshape, kd, 1, 0.0f, t.r[0].lead, 0, t.r[0].trail,
                             0, sd, 1, dd, 1, a.is_avg, a.avg_mode, 0, a.idt);
      rshape = dshape;
    }
    if (a.if_relu) {
      tpu_bdc_relu(out, out, &rshape, nullptr, nullptr, a.idt);
      if (a.relu_limit_f > 0) {
        scalar32_t lim;
        lim.u32 = 0;
        fp32 x;
        x.fval = a.relu_limit_f;
        if (a.idt == DT_FP32)
          lim.f32 = a.relu_limit_f;
        else
          lim.u32 = a.idt == DT_FP16 ? fp32_to_fp16(x).bits : fp32_to_bf16(x).bits;
        tpu_bdc_min_C(out, out, lim, &rshape, nullptr, nullptr, a.idt);
      }
    }
  };

  struct pending {
    slice_t t;
    int parity;
  };
  row_slice_stream<pending> stream([&](const pending& p) { store(p.t, p.parity); });
  int i = 0;
  for (int b = 0; b < a.n; ++b)
    for (int c0 = 0; c0 < a.c; c0 += csl) {
      const int cs = std::min(csl, a.c - c0);
      for (int jd = 0, o0 = 0; jd < secs[1]; o0 += part(a.od, secs[1], jd), ++jd)
        for (int jh = 0, o1 = 0; jh < secs[2]; o1 += part(a.oh, secs[2], jh), ++jh)
          for (int jw = 0, o2 = 0; jw < secs[3]; o2 += part(a.ow, secs[3], jw), ++jw) {
            const int k0 = part(a.od, secs[1], jd), k1 = part(a.oh, secs[2], jh),
                      k2 = part(a.ow, secs[3], jw);
            if (k0 <= 0 || k1 <= 0 || k2 <= 0) continue;
            const slice_t t = make(b, c0, cs, o0, k0, o1, k1, o2, k2);
            load(t, i % 2);
            stream.step({t, i % 2}, [&] { compute(t, i % 2); });
            ++i;
          }
    }
  stream.finish();
}

// A window over the whole plane (one value a plane, no pads) would move one
// short row a plane each way, and the DMA runs rows under 256 bytes at a
// fraction of its rate. The planes lie one after another in global memory,
// so NPU k takes planes k * q to k * q + q - 1 as one row and pools them as
// q rows of one window each: the same windows, so the same sums and values
// bit for bit. The planes past the last 64 * q take the plain form.
bool whole_plane_windows(const pool3d_call& a) {
  const int32_t* p = a.pad;
  return a.d == 1 && a.od == 1 && a.oh == 1 && a.ow == 1 && a.kernel[0] == 1 &&
         a.kernel[1] == a.h && a.kernel[2] == a.w && a.dilation[0] == 1 && a.dilation[1] == 1 &&
         a.dilation[2] == 1 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 &&
         p[5] == 0 && int64_t(a.h) * a.w > 1 && int64_t(a.n) * a.c >= tpu_npu_num();
}

void run_plane_runs(const pool3d_call& a) {
  const int npu = tpu_npu_num();
  const int64_t planes = int64_t(a.n) * a.c, plane = int64_t(a.h) * a.w;
  const int64_t q = planes / npu, rest = planes - q * npu;
  QY_API_CHECK_ALWAYS(plane <= INT32_MAX && q <= INT32_MAX);
  const int32_t kernel[3] = {1, 1, static_cast<int32_t>(plane)}, one[3] = {1, 1, 1};
  const int32_t no_pad[6] = {0, 0, 0, 0, 0, 0};
  pool3d_call r = a;
  r.kernel = kernel;
  r.stride = one;
  r.dilation = one;
  r.pad = no_pad;
  r.n = 1;
  r.w = static_cast<int>(plane);
  r.c = npu;
  r.h = r.oh = static_cast<int>(q);
  run_pool3d(r);
  if (rest == 0) return;
  r.input_addr = a.input_addr + static_cast<uint64_t>(q * npu * plane) * tpu_data_type_size(a.idt);
  r.output_addr = a.output_addr + static_cast<uint64_t>(q * npu) * tpu_data_type_size(a.odt);
  r.c = static_cast<int>(rest);
  r.h = r.oh = 1;
  run_pool3d(r);
}

}  // namespace

extern "C" {

void split_pool3d(const int32_t* in_dims, const int32_t* out_dims, const int32_t* kernel,
                  const int32_t* dilation, const int32_t* stride, data_type_t input_dtype,
                  data_type_t out_dtype, data_type_t mid_dtype, int32_t* secs) {
  pool3d_dims g{in_dims[0],
                in_dims[1],
                in_dims[2],
                in_dims[3],
                out_dims[0],
                out_dims[2],
                out_dims[3],
                {(kernel[0] - 1) * dilation[0] + 1, (kernel[1] - 1) * dilation[1] + 1,
                 (kernel[2] - 1) * dilation[2] + 1},
                {stride[0], stride[1], stride[2]},
                input_dtype,
                out_dtype,
                mid_dtype};
  secs[0] = secs[1] = secs[2] = secs[3] = 1;
  if (g.c > 65535) secs[0] = (g.c + 65534) / 65535;
  int cs = cslice_of(g.c, secs[0]);
  auto whole_fits = [&]() { return boxes_fit(g, g.d, cs, g.h, g.w, g.od, g.oh, g.ow); };
  while (cs > 64 && !whole_fits()) {
    ++secs[0];
    cs = cslice_of(g.c, secs[0]);
  }
  bool valid = whole_fits() || pool_split_output(g, 0, cs, secs) ||
               pool_split_output(g, 1, cs, secs) || pool_split_output(g, 2, cs, secs);
  printf("[DBG] pool3d secs info: csecs:%d, otsecs:%d, ohsecs:%d, owsecs:%d\n", secs[0], secs[1],
         secs[2], secs[3]);
  fflush(stdout);
  QY_API_ASSERT(valid);
}

void nodechip_pool3d_global_avg_fp(uint64_t input_addr, uint64_t output_addr,
                                   const int32_t* input_shape, data_type_t dtype) {
  const int64_t nc = int64_t(input_shape[0]) * input_shape[1];
  const int64_t L = int64_t(input_shape[2]) * input_shape[3] * input_shape[4];
  if (nc <= 0 || L <= 0) return;
  QY_API_CHECK_ALWAYS(nc <= 65535 && L <= INT32_MAX);
  const int64_t lms = tpu_local_mem_size_per_npu();
  int64_t Lp = L;
  auto size_of = [&](int64_t len) { return box_bytes(1, nc, 1, len, dtype); };
  while (2 * size_of(Lp) >= lms) {
    if (Lp < 3 || Lp % 2 != 0) {
      QY_API_ASSERT_AS(__func__, "false", false);
      return;
    }
    Lp /= 2;
  }
  const int64_t buffer_loc = size_of(Lp), buffer_size = size_of(Lp);
  QY_API_ASSERT_AS(__func__,
                   "buffer_loc + (unsigned int)buffer_size < (unsigned int)LOCAL_MEM_SIZE",
                   buffer_loc + buffer_size < lms);
  const int64_t count = L / Lp;
  const uint32_t acc = static_cast<uint32_t>(buffer_loc);
  const dim4 shape{1, static_cast<int>(nc), 1, static_cast<int>(Lp)};
  const dim4 gs{static_cast<int>(nc * L), static_cast<int>(L), static_cast<int>(Lp), 1};
  tpu_gdma_cpy_S2L(acc, input_addr, &shape, nullptr, &gs, dtype);
  for (int64_t k = 1; k < count; ++k) {
    tpu_gdma_cpy_S2L(0, input_addr + static_cast<uint64_t>(k * Lp * 4), &shape, nullptr, &gs,
                     dtype);
    tpu_bdc_fp_add(acc, acc, 0, &shape, nullptr, nullptr, nullptr, dtype);
  }
  tpu_bdc_fp32_div_C(acc, acc, &shape, nullptr, nullptr, static_cast<float>(count));
  const dim2 kernel{1, static_cast<int>(Lp)}, one{1, 1};
  const padding_t no_pad{0, 0, 0, 0};
  scalar32_t scale;
  scale.f32 = 1.0f / static_cast<float>(Lp);
  const int output_h = 1, output_w = (static_cast<int>(Lp) - kernel.w) / one.w + 1;
  QY_API_ASSERT(output_h == 1 && output_w == 1);
  tpu_bdc_fp_avg_pool2d(0, acc, &shape, &kernel, &no_pad, &one, &one, dtype, scale);
  const dim4 oshape{1, static_cast<int>(nc), 1, 1};
  tpu_gdma_cpy_L2S(output_addr, 0, &oshape, nullptr, nullptr, dtype);
}

void nodechip_pool3d_fp(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape,
                        int32_t output_d, int32_t output_h, int32_t output_w, float relu_limit,
                        uint64_t kernel, uint64_t stride, uint64_t dilation, uint64_t pad,
                        uint8_t is_avg_pool, int32_t avg_pooling_mode, int32_t if_relu,
                        data_type_t input_dtype) {
  const auto* k = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(kernel));
  const auto* s = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(stride));
  const auto* dl = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(dilation));
  const auto* p = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(pad));
  QY_API_CHECK_ALWAYS(input_shape != nullptr && k != nullptr && s != nullptr && dl != nullptr &&
                      p != nullptr);
  const bool no_pads = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0;
  if (output_d == 1 && output_h == 1 && output_w == 1 && is_avg_pool && no_pads && !if_relu &&
      input_dtype == DT_FP32) {
    nodechip_pool3d_global_avg_fp(input_addr, output_addr, input_shape, input_dtype);
    return;
  }
  if (k[0] == 1 && dl[0] == 1 && s[0] <= 1 && p[0] == 0 && p[1] == 0 && input_shape[2] > 1) {
    const int32_t folded[5] = {input_shape[0], input_shape[1] * input_shape[2], 1, input_shape[3],
                               input_shape[4]};
    nodechip_pool3d_fp(input_addr, output_addr, folded, 1, output_h, output_w, relu_limit, kernel,
                       stride, dilation, pad, is_avg_pool, avg_pooling_mode, if_relu, input_dtype);
    return;
  }
  pool3d_call a{};
  a.input_addr = input_addr;
  a.output_addr = output_addr;
  a.n = input_shape[0];
  a.c = input_shape[1];
  a.d = input_shape[2];
  a.h = input_shape[3];
  a.w = input_shape[4];
  a.od = output_d;
  a.oh = output_h;
  a.ow = output_w;
  a.kernel = k;
  a.stride = s;
  a.dilation = dl;
  a.pad = p;
  a.is_avg = is_avg_pool != 0;
  a.avg_mode = avg_pooling_mode;
  a.if_relu = if_relu;
  a.relu_limit_f = relu_limit;
  a.idt = a.odt = input_dtype;
  run_pool3d(a);
}

void nodechip_pool3d_fix8b(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape,
                           int32_t output_d, int32_t output_h, int32_t output_w, float quant_scale,
                           float quant_offset, uint64_t kernel, uint64_t stride, uint64_t dilation,
                           uint64_t pad, uint8_t is_avg_pool, int32_t avg_pooling_mode,
                           ROUND_MODE round_mode, int32_t if_relu, int32_t relu_limit,
                           data_type_t input_dtype, data_type_t output_dtype, int32_t quant_mode,
                           uint8_t quant_flag) {
  const auto* k = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(kernel));
  const auto* s = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(stride));
  const auto* dl = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(dilation));
  const auto* p = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(pad));
  QY_API_CHECK_ALWAYS(input_shape != nullptr && k != nullptr && s != nullptr && dl != nullptr &&
                      p != nullptr);
  if (k[0] == 1 && dl[0] == 1 && s[0] <= 1 && p[0] == 0 && p[1] == 0 && input_shape[2] > 1) {
    const int32_t folded[5] = {input_shape[0], input_shape[1] * input_shape[2], 1, input_shape[3],
                               input_shape[4]};
    nodechip_pool3d_fix8b(input_addr, output_addr, folded, 1, output_h, output_w, quant_scale,
                          quant_offset, kernel, stride, dilation, pad, is_avg_pool,
                          avg_pooling_mode, round_mode, if_relu, relu_limit, input_dtype,
                          output_dtype, quant_mode, quant_flag);
    return;
  }
  pool3d_call a{};
  a.input_addr = input_addr;
  a.output_addr = output_addr;
  a.n = input_shape[0];
  a.c = input_shape[1];
  a.d = input_shape[2];
  a.h = input_shape[3];
  a.w = input_shape[4];
  a.od = output_d;
  a.oh = output_h;
  a.ow = output_w;
  a.kernel = k;
  a.stride = s;
  a.dilation = dl;
  a.pad = p;
  a.is_avg = is_avg_pool != 0;
  a.avg_mode = avg_pooling_mode;
  a.if_relu = if_relu;
  a.is_int = true;
  a.relu_limit_i = relu_limit;
  a.requant_scale = quant_scale;
  a.requant_offset = quant_offset;
  a.round_mode = round_mode;
  a.idt = input_dtype;
  a.odt = output_dtype;
  a.quant_mode = quant_mode;
  a.quant_flag = quant_flag != 0;
  if (whole_plane_windows(a)) {
    run_plane_runs(a);
    return;
  }
  run_pool3d(a);
}

}  // extern "C"
