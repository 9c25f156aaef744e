// 8-bit 2-D convolution over tensors in global memory, symmetric (shift,
// ReLU and clamp in the command) and asymmetric (kernel zero points, pad
// value, bias add and requantisation): the coefficients of one block of
// output channels stay resident from local address 0, and each (batch
// item, row slice, column slice) step alternates between ping and pong
// buffers so that GDMA and the tensor engine overlap.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "conv_cmd_limits.h"
#include "conv_gather_lines.h"
#include "row_slice_pipeline.h"
#include "sym_quant_output.h"
#include "tpu_kernel.h"

namespace {

// Rounds up for a non-negative a and a positive b: div_up(65, 64) is 2 and div_up(0, b) is 0. The
// arithmetic is 64-bit, so byte counts can pass the int range before they are compared with the
// local memory size.
int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
// Smallest multiple of b that is not below a: align_to(65, 64) is 128. Zero stays zero, so an
// absent coefficient part adds no padding of its own.
int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

// tpu_aligned_feature_size in 64 bits.
int64_t feature_bytes(int64_t elems, data_type_t dt) {
  // The element count is rounded to whole execution-unit rows before the element size is applied,
  // so the result is the aligned size of one channel plane in one lane. Callers multiply it by the
  // channel slots per lane.
  return align_to(elems, tpu_eu_num(dt)) * tpu_data_type_size(dt);
}

// Balanced sections: element of section k of t cut into s.
int section_start(int t, int s, int k) { return k * (t / s) + std::min(k, t % s); }

// Sizes that stay fixed for one call. shape_of() fills every field. split_conv_quant() fills a
// copy of its own without groups, strides and dilations, because coeff_estimate() reads none of
// them.
struct quant_shape {
  // icg and ocg are channels of a single group. kh_ext and kw_ext are the input rows and columns
  // that a dilated kernel spans, so they set how many input lines one output line needs, while kh
  // and kw set the weight count.
  int n, ic, ih, iw, oc, oh, ow, groups, icg, ocg, kh, kw, kh_ext, kw_ext, sh, sw, dh, dw;
};

// Number of cuts in batch, output rows, output columns and output channels of a group.
// split_conv_quant() starts with one batch item per section and raises the other three from 1 as
// memory requires.
struct conv_sections {
  int nsecs, ohsecs, owsecs, ocsecs;
};

// Coefficient bytes per lane of an output-channel section of s channels.
int64_t coeff_estimate(const quant_shape& q, int64_t s, bool has_bias, bool kzp_is_const,
                       bool pad_is_const, int quant_mode, data_type_t bias_dtype) {
  const int64_t eu32 = tpu_eu_num(DT_INT32);
  // D is the number of channel slots the fullest lane holds. Channels are dealt out lane by lane,
  // so with 64 lanes 100 channels give D = 2.
  const int64_t D = div_up(s, tpu_npu_num());
  // Weights are stored in groups of 64 input channels for each kernel tap, so a partial group
  // costs as much as a full one: icg = 3 with a 3 x 3 kernel takes 64 * 9 = 576 bytes per output
  // channel.
  int64_t e = D * align_to(q.icg, 64) * q.kh * q.kw;
  // In mode 2 the three requantisation words of a slot start a fresh run of eu32 words, but the
  // last slot needs just its three, and the biases follow directly. For eu32 = 16, D = 2 and a
  // bias: 3 + 16 + 2 = 21 words, rounded to 32, or 128 bytes. The block_bytes lambdas of the
  // kernels use the same formula and must change with it.
  if (quant_mode == 2)
    e += 4 * align_to(3 + (D - 1) * eu32 + (has_bias ? D : 0), eu32);
  else if (quant_mode == 1)
    e += 4 * align_to(has_bias ? D : 0, eu32);
  else if (has_bias)
    e += D * tpu_data_type_size(bias_dtype);
  // One byte per channel slot, counted for the whole group and not for the section of s channels.
  // For a smaller section this makes the estimate larger, not smaller, than what is loaded.
  if (!kzp_is_const) e += div_up(q.ocg, tpu_npu_num());
  // Pad values are INT16, hence two bytes for each input channel slot.
  if (!pad_is_const) e += 2 * div_up(q.icg, tpu_npu_num());
  return e;
}

}  // namespace

// The slice planner of both general forms.
extern "C" void split_conv_quant(const dim4* ishape, const dim4* oshape, int groups,
                                 const dim2* kernel, const dim2* dilation, const dim2* stride,
                                 bool has_bias, bool kzp_is_const, bool pad_is_const,
                                 int quant_mode, data_type_t input_dtype, data_type_t bias_dtype,
                                 data_type_t result_dtype, int* sections) {
  quant_shape q{};
  q.n = ishape->n;
  q.ic = ishape->c;
  q.ih = ishape->h;
  q.iw = ishape->w;
  q.oc = oshape->c;
  q.oh = oshape->h;
  q.ow = oshape->w;
  q.icg = q.ic / groups;
  q.ocg = q.oc / groups;
  q.kh = kernel->h;
  q.kw = kernel->w;
  q.kh_ext = (kernel->h - 1) * dilation->h + 1;
  q.kw_ext = (kernel->w - 1) * dilation->w + 1;
  const int npu = tpu_npu_num();
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  // The two input and two output buffers each start at a bank boundary and so take at least one
  // bank apiece. Keeping the coefficients under the remaining banks leaves room for those four,
  // and it also keeps lms - coeff positive in the division further down.
  const int64_t limit = bank * (tpu_bank_num() - 4);
  // The batch is cut into single items from the start, so the memory tests below budget one item
  // at a time and have no batch factor.
  conv_sections r{q.n, 1, 1, 1};
  int64_t s = q.ocg;
  auto E = [&](int64_t x) {
    return coeff_estimate(q, x, has_bias, kzp_is_const, pad_is_const, quant_mode, bias_dtype);
  };
  // Two reasons lead to another cut: a channel count above 65535, or coefficients that leave no
  // room for the four buffers. With 64 lanes and ocg = 100000, whose coefficients fit, one more
  // section gives 50000, rounded to 50048, and the loop ends.
  while (s > 65535 || E(s) >= limit) {
    // A single 64-channel section that does not fit ends the search: no
    // section count would.
    if (s <= npu) {
      printf(
          "[ERR] Fail to split conv_quant: ic=%d, oc=%d, kh=%d, kw=%d, groups=%d: the "
          "coefficients of %d output channels need %lld bytes per lane\n",
          q.ic, q.oc, q.kh, q.kw, groups, static_cast<int>(s), static_cast<long long>(E(s)));
      fflush(stdout);
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "split_conv_quant", "valid");
    }
    ++r.ocsecs;
    // A section is rounded up to whole rows of lanes so that the next one starts at lane 0 again.
    // plan_of() repeats this rounding. If the two differed, the coefficients loaded would not be
    // those budgeted here.
    s = align_to(div_up(q.ocg, r.ocsecs), npu);
  }
  const int64_t coeff = align_to(E(s), bank);
  const int64_t in_lanes = div_up(q.icg, npu), out_lanes = div_up(s, npu);
  // Local memory test for one batch item: the resident coefficients, two input buffers and two
  // output buffers, each rounded to a whole bank as lay_out() places them. The arguments are
  // elements of one channel plane.
  auto fit = [&](int64_t in_elems, int64_t out_elems) {
    return coeff + 2 * align_to(in_lanes * feature_bytes(in_elems, input_dtype), bank) +
               2 * align_to(out_lanes * feature_bytes(out_elems, result_dtype), bank) <=
           lms;
  };
  // The uncut image is tried first, so row and column cuts appear only when it does not fit.
  bool valid = fit(int64_t{q.ih} * q.iw, int64_t{q.oh} * q.ow);
  if (!valid && q.oh > 1) {
    // Raw sizes without row or bank padding, used just to choose where the search starts.
    const int64_t isize = in_lanes * q.ih * q.iw * tpu_data_type_size(input_dtype);
    const int64_t osize = out_lanes * q.oh * q.ow * tpu_data_type_size(result_dtype);
    // The starting count is the raw input and output size over the free memory, plus one. With 5
    // MB of data and 2 MB free that is 5 / 2 + 1 = 3 sections. It is capped at oh, since a section
    // must hold at least one output row.
    r.ohsecs = static_cast<int>(std::min<int64_t>(q.oh, (isize + osize) / (lms - coeff) + 1));
    for (;; ++r.ohsecs) {
      const int64_t rows = div_up(q.oh, r.ohsecs);
      // A run of output rows needs the kernel extent plus one stride for each further row: kh_ext
      // = 3, stride 2 and 4 rows read 3 + 3 * 2 = 9 input rows. Padding rows are counted as if
      // they were loaded.
      if (fit(q.iw * (q.kh_ext + (rows - 1) * stride->h), q.ow * rows)) {
        valid = true;
        break;
      }
      // One output row per section is the finest row cut. Ending here leaves ohsecs equal to oh,
      // which the column search below relies on.
      if (rows == 1) break;
    }
  }
  if (!valid) {
    // Columns are cut only after the row search has come down to single output rows, so the tests
    // here use kh_ext input rows and one output row.
    for (r.owsecs = 1;; ++r.owsecs) {
      const int64_t cols = div_up(q.ow, r.owsecs);
      if (fit(q.kh_ext * (q.kw_ext + (cols - 1) * stride->w), cols)) {
        valid = true;
        break;
      }
      if (cols == 1) break;
    }
  }
  // No pipeline runs on an invalid plan.
  if (!valid) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "split_conv_quant", "valid");
  // Callers read the result by index: batch, output rows, output columns, output channels. The 3ic
  // planner fills its array in the same order.
  sections[0] = r.nsecs;
  sections[1] = r.ohsecs;
  sections[2] = r.owsecs;
  sections[3] = r.ocsecs;
}

namespace {

// The section counts together with the largest slice in each direction. Buffers are sized from the
// slices. run_section() walks the counts and derives the true slice sizes, which may be smaller.
struct quant_plan {
  int nsecs, ohsecs, owsecs, ocsecs, nslice, ocslice, ohslice, owslice;
};

// Runs the planner and turns its section counts into slice sizes. rdt must be the type held in the
// output buffers during computation, which for the asymmetric form is the 32-bit sum and not the
// stored type.
quant_plan plan_of(const quant_shape& q, bool has_bias, bool kzp_is_const, bool pad_is_const,
                   int quant_mode, data_type_t idt, data_type_t bdt, data_type_t rdt) {
  const dim4 is{q.n, q.ic, q.ih, q.iw}, os{q.n, q.oc, q.oh, q.ow};
  const dim2 kernel{q.kh, q.kw};
  const dim2 dil{q.dh, q.dw};
  const dim2 stride{q.sh, q.sw};
  int sec[4];
  split_conv_quant(&is, &os, q.groups, &kernel, &dil, &stride, has_bias, kzp_is_const, pad_is_const,
                   quant_mode, idt, bdt, rdt, sec);
  quant_plan p{};
  p.nsecs = sec[0];
  p.ohsecs = sec[1];
  p.owsecs = sec[2];
  p.ocsecs = sec[3];
  p.nslice = static_cast<int>(div_up(q.n, p.nsecs));
  p.ocslice = static_cast<int>(div_up(q.ocg, p.ocsecs));
  // With several sections the slice is rounded to a multiple of the lane count, as in the planner,
  // and the last section takes the rest. With 64 lanes, ocg = 200 in 2 sections gives 100, rounded
  // to 128, so the sections hold 128 and 72 channels.
  if (p.ocsecs >= 2) p.ocslice = static_cast<int>(align_to(p.ocslice, tpu_npu_num()));
  // Rounding up gives the largest section that section_start() produces: 10 rows in 3 sections are
  // cut 4, 3, 3 and ohslice is 4.
  p.ohslice = static_cast<int>(div_up(q.oh, p.ohsecs));
  p.owslice = static_cast<int>(div_up(q.ow, p.owsecs));
  printf("[DBG] nsecs=%d  nslice=%d\n", p.nsecs, p.nslice);
  printf("[DBG] ocsecs=%d  ocslice=%d\n", p.ocsecs, p.ocslice);
  printf("[DBG] ohsecs=%d  ohslice=%d\n", p.ohsecs, p.ohslice);
  printf("[DBG] owsecs=%d  owslice=%d\n", p.owsecs, p.owslice);
  return p;
}

// Local addresses of the ping and pong pairs. They are laid out once for the largest slice and
// reused by every section of a call. The same index selects the input and the output of a step.
struct buffers {
  uint32_t in[2], out[2];
};

// Input ping and pong, output ping and pong, each at a bank boundary after
// the coefficient area.
buffers lay_out(const quant_shape& q, const quant_plan& p, int64_t coeff_end, data_type_t idt,
                data_type_t rdt, const char* func) {
  const int npu = tpu_npu_num();
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  // The formula also counts padding rows, which are not loaded, so the real image height caps it.
  // With ih = 10, kh_ext = 3, stride 1 and 10 output rows it gives 12, and the buffer is sized for
  // 10.
  const int64_t ih = std::min<int64_t>(q.ih, q.kh_ext + int64_t{p.ohslice - 1} * q.sh);
  const int64_t iw = std::min<int64_t>(q.iw, q.kw_ext + int64_t{p.owslice - 1} * q.sw);
  const int64_t isize = p.nslice * div_up(q.icg, npu) * feature_bytes(ih * iw, idt);
  const int64_t osize =
      p.nslice * div_up(p.ocslice, npu) * feature_bytes(int64_t{p.ohslice} * p.owslice, rdt);
  // Rounding each start to a bank gives every buffer banks of its own, so a transfer on one buffer
  // and a computation on another do not meet in the same bank.
  const int64_t a0 = align_to(coeff_end, bank);
  const int64_t a1 = align_to(a0 + isize, bank);
  const int64_t a2 = align_to(a1 + isize, bank);
  const int64_t a3 = align_to(a2 + osize, bank);
  // The last buffer needs no rounding at its end, so its plain size is tested. This check is on
  // the actual layout, including coefficient parts that the caller added after planning.
  if (a3 + osize > tpu_local_mem_size_per_npu())
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func,
                            "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE");
  printf("[DBG] weight   local addr = 0x%x, bank id = %d\n", 0, 0);
  const int64_t addr[4] = {a0, a1, a2, a3};
  const char* const names[4] = {"in  ping", "in  pong", "out ping", "out pong"};
  for (int i = 0; i < 4; ++i)
    printf("[DBG] %s local addr = 0x%x, bank id = %d\n", names[i], static_cast<unsigned>(addr[i]),
           static_cast<int>(addr[i] / bank));
  return buffers{{static_cast<uint32_t>(a0), static_cast<uint32_t>(a1)},
                 {static_cast<uint32_t>(a2), static_cast<uint32_t>(a3)}};
}

// One (batch item, row slice, column slice) step.
struct step_slice {
  // The first output row and column of the step and their counts. They index the full output
  // tensor, not the input.
  int b, r0, rows_out, c0, cols_out;
  // The part of the input that is really loaded: one batch item and the icg channels of one group,
  // clipped to the image. Whatever the kernel reaches beyond it is described by pad.
  dim4 window;
  padding_t pad;
  // Offset of the window in elements. It is multiplied by the element size where the copy is
  // issued.
  uint64_t in_off;
};

// The pipeline over one output-channel section: load_section() loads its
// coefficients outside any parallel section; compute(slice, in, out) emits
// the tensor-engine work; outputs are stored in out_dt.
void run_section(const quant_shape& q, const quant_plan& p, const buffers& buf, int g, int c0,
                 int s, const padding_t& pad, uint64_t input_addr, uint64_t output_addr,
                 data_type_t idt, data_type_t out_dt, bool result_add, int* pp,
                 const std::function<void(const step_slice&, uint32_t, uint32_t)>& compute) {
  const int ie = tpu_data_type_size(idt), oe = tpu_data_type_size(out_dt);
  // Strides of the full tensors, in elements. They let a copy take a slice in rows, columns and
  // channels straight from its place in global memory.
  const dim4 in_gstride{q.ic * q.ih * q.iw, q.ih * q.iw, q.iw, 1};
  const dim4 out_gstride{q.oc * q.oh * q.ow, q.oh * q.ow, q.ow, 1};
  // What the delayed store of one step needs. The record carries its own address, shape and local
  // buffer because the ping-pong index may have moved on by the time the store callback runs.
  struct pending {
    uint64_t addr;
    dim4 shape;
    uint32_t local;
  };
  row_slice_stream<pending> stream([&](const pending& st) {
    tpu_gdma_cpy_L2S(st.addr, st.local, &st.shape, &out_gstride, nullptr, out_dt);
  });
  for (int b = 0; b < q.n; ++b)
    for (int hj = 0; hj < p.ohsecs; ++hj)
      for (int wj = 0; wj < p.owsecs; ++wj) {
        step_slice st{};
        st.b = b;
        // Balanced sections differ by at most one row, and the end of one is the start of the
        // next, so the output is covered without gaps or overlaps.
        st.r0 = section_start(q.oh, p.ohsecs, hj);
        st.rows_out = section_start(q.oh, p.ohsecs, hj + 1) - st.r0;
        st.c0 = section_start(q.ow, p.owsecs, wj);
        st.cols_out = section_start(q.ow, p.owsecs, wj + 1) - st.c0;
        // Input rows reached by the slice, as a half-open range in image coordinates; hs may be
        // negative and he may pass the image. For r0 = 0, 4 output rows, stride 2, top padding 1
        // and kh_ext = 3: hs = -1 and he = 3 * 2 - 1 + 3 = 8.
        const int hs = st.r0 * q.sh - pad.top,
                  he = (st.r0 + st.rows_out - 1) * q.sh - pad.top + q.kh_ext;
        const int ws = st.c0 * q.sw - pad.left,
                  we = (st.c0 + st.cols_out - 1) * q.sw - pad.left + q.kw_ext;
        // Only the part of the range outside the image becomes padding, so slices inside the image
        // get none. In the example above with ih = 7 the slice gets one row at the top and one at
        // the bottom, and the window holds all 7 rows.
        st.pad = padding_t{std::max(0, -hs), std::max(0, he - q.ih), std::max(0, -ws),
                           std::max(0, we - q.iw)};
        const int row0 = std::max(0, hs), col0 = std::max(0, ws);
        st.window = dim4{1, q.icg, std::min(he, q.ih) - row0, std::min(we, q.iw) - col0};
        // A slice whose rows or columns all fall into the padding would have an empty window. It
        // is stopped here and not passed on as a copy of zero or negative size.
        QY_API_CHECK_ALWAYS(st.window.h > 0 && st.window.w > 0);
        // Each product is widened before it is multiplied, since the offset over the whole batch
        // can exceed the int range even though one batch item does not. The group selects its own
        // icg input channels.
        st.in_off = static_cast<uint64_t>(b) * q.ic * q.ih * q.iw +
                    static_cast<uint64_t>(g) * q.icg * q.ih * q.iw +
                    static_cast<uint64_t>(row0) * q.iw + col0;
        // The window goes into the current input buffer. The previous step used the other one, so
        // its data is not overwritten by this load.
        tpu_gdma_cpy_S2L(buf.in[*pp], input_addr + st.in_off * ie, &st.window, nullptr, &in_gstride,
                         idt);
        // c0 counts over all groups, so the section lands at its place in the complete output
        // tensor.
        const uint64_t out_off = static_cast<uint64_t>(b) * q.oc * q.oh * q.ow +
                                 static_cast<uint64_t>(c0) * q.oh * q.ow +
                                 static_cast<uint64_t>(st.r0) * q.ow + st.c0;
        const dim4 oshape{1, s, st.rows_out, st.cols_out};
        // The sum accumulates onto what the output already holds.
        if (result_add)
          tpu_gdma_cpy_S2L(buf.out[*pp], output_addr + out_off * oe, &oshape, nullptr, &out_gstride,
                           out_dt);
        // The store record and the computation must refer to the same buffers, which is why the
        // index flips after this call. The lambda reads st and *pp by reference, so it has to run
        // inside step() and must not be kept for later.
        stream.step({output_addr + out_off * oe, oshape, buf.out[*pp]},
                    [&] { compute(st, buf.in[*pp], buf.out[*pp]); });
        *pp ^= 1;
      }
  // Ends the stream before returning. The caller then loads the next section's coefficients from
  // local address 0, over the ones that the steps above were using.
  stream.finish();
}

// The merged coefficient block (requantisation words, biases, weights per
// lane) of one output-channel section of s channels from c0, into local 0:
// the whole block in one copy when it is the only section, else the
// section's words, biases and weight rows cut out of every lane's block of
// the D_all channel slots of all channels. block_s and block_all are the
// sizes of the words-and-biases part for the section and for all channels.
void load_merged_coeffs(uint64_t weight_addr, data_type_t weight_dtype, int groups,
                        const quant_plan& p, int c0, int s, bool has_bias, int64_t per_channel,
                        int64_t block_s, int64_t block_all, int64_t D_all, const char* func) {
  const int npu = tpu_npu_num();
  const int64_t eu32 = tpu_eu_num(DT_INT32);
  const int64_t Ds = div_up(s, npu);
  // Bytes that one lane's block takes in global memory for all channels. It is the distance
  // between the same item of neighbouring lanes in the source.
  const int64_t L_all = block_all + D_all * per_channel;
  const int lanes = std::min(s, npu);
  // With one group and one section the local block equals the stored block, lane by lane, so a
  // single copy is enough.
  if (groups == 1 && p.ocsecs == 1) {
    const int64_t L = block_s + Ds * per_channel;
    // A width above 65535 is folded into 64 rows: L = 131072 becomes 64 rows of 2048 bytes. L has
    // to divide by 64 for this, which holds for per_channel because it is built from whole groups
    // of 64 input channels.
    const dim4 shape = L > 65535 ? dim4{1, lanes, 64, static_cast<int>(L / 64)}
                                 : dim4{1, lanes, 1, static_cast<int>(L)};
    dim4 dst, src;
    tpu_compact_stride(&dst, 0, &shape);
    tpu_continuous_stride(&src, &shape);
    tpu_gdma_cpy_S2L(0, weight_addr, &shape, &dst, &src, weight_dtype);
    return;
  }
  // A later section is found through its slot index, so it must start at lane 0. With 64 lanes and
  // ocg = 32 the second group would start at lane 32 in the middle of a slot, and no slot index
  // could describe it.
  if (groups > 1 && p.ocslice % npu != 0)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "ocslice % NPU_NUM == 0");
  // Copies the same byte range out of every lane's stored block. from is counted from the start of
  // lane 0's block, and the channel stride L_all moves on to the next lane. Shapes and strides are
  // bytes, hence DT_INT8 for all three kinds of data.
  auto part = [&](int64_t local, int64_t from, int64_t bytes, int64_t rows) {
    const dim4 shape{1, lanes, static_cast<int>(rows), static_cast<int>(bytes)};
    const dim4 src{static_cast<int>(lanes * L_all), static_cast<int>(L_all),
                   static_cast<int>(bytes), 1};
    dim4 dst;
    tpu_compact_stride(&dst, 0, &shape);
    tpu_gdma_cpy_S2L(static_cast<uint32_t>(local), weight_addr + static_cast<uint64_t>(from),
                     &shape, &dst, &src, DT_INT8);
  };
  // Slot index of the section's first channel: with 64 lanes, c0 = 128 gives k0 = 2.
  const int64_t k0 = c0 / npu;
  // Requantisation words lie one run of eu32 words apart, and the last slot contributes just
  // three. For Ds = 2 and eu32 = 16 that is 19 words, or 76 bytes.
  part(0, 4 * k0 * eu32, 4 * ((Ds - 1) * eu32 + 3), 1);
  // Biases are packed one word per slot behind the last slot's words. The source offset uses D_all
  // and the local one uses Ds, because the section's block is shorter than the stored one. The
  // callers' bias_local repeats the local offset.
  if (has_bias) part(4 * ((Ds - 1) * eu32 + 3), 4 * ((D_all - 1) * eu32 + 3) + k0 * 4, 4 * Ds, 1);
  // The weight rows of consecutive slots are adjacent in the stored block, so Ds rows starting
  // from slot k0 make one copy.
  part(block_s, block_all + k0 * per_channel, per_channel, Ds);
}

// Checks the parameters and derives the output size and all per-group sizes. The divisibility and
// sign checks come first because the divisions below depend on them.
quant_shape shape_of(const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride,
                     const dim2* dilation, const padding_t* pad) {
  QY_API_CHECK_ALWAYS(groups > 0 && ishape->c % groups == 0 && oc % groups == 0);
  QY_API_CHECK_ALWAYS(stride->h > 0 && stride->w > 0 && dilation->h > 0 && dilation->w > 0 &&
                      kernel->h > 0 && kernel->w > 0);
  quant_shape q{};
  q.n = ishape->n;
  q.ic = ishape->c;
  q.ih = ishape->h;
  q.iw = ishape->w;
  q.oc = oc;
  q.groups = groups;
  q.icg = q.ic / groups;
  q.ocg = oc / groups;
  q.kh = kernel->h;
  q.kw = kernel->w;
  q.dh = dilation->h;
  q.dw = dilation->w;
  // Input span of the dilated kernel: 3 taps with dilation 2 cover (3 - 1) * 2 + 1 = 5 rows.
  q.kh_ext = (q.kh - 1) * dilation->h + 1;
  q.kw_ext = (q.kw - 1) * dilation->w + 1;
  q.sh = stride->h;
  q.sw = stride->w;
  // Output rows follow from how often the stride fits after the first kernel position: 7 rows,
  // padding 1 + 1, span 3 and stride 2 give 6 / 2 + 1 = 4.
  q.oh = (q.ih + pad->top + pad->bottom - q.kh_ext) / q.sh + 1;
  q.ow = (q.iw + pad->left + pad->right - q.kw_ext) / q.sw + 1;
  QY_API_CHECK_ALWAYS(q.oh > 0 && q.ow > 0);
  // run_section() builds its strides as int products of channels, rows and columns. This bound
  // keeps them from overflowing, while offsets across the batch are computed in 64 bits.
  QY_API_CHECK_ALWAYS(int64_t{q.ic} * q.ih * q.iw <= INT32_MAX &&
                      int64_t{q.oc} * q.oh * q.ow <= INT32_MAX);
  return q;
}

}  // namespace

namespace {
// Declared ahead of its body because the symmetric entry point below calls it. Both forms share
// it, and sym selects which parameters count.
void conv_quant_3ic(bool sym, uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr,
                    uint64_t kzp_addr, uint64_t pad_addr, uint64_t output_addr, const dim4* ishape,
                    int groups, int oc, const dim2* kernel, const dim2* stride,
                    const dim2* dilation, const padding_t* pad, bool has_bias, bool result_add,
                    bool kzp_is_const, bool pad_is_const, int kzp_val, int pad_val,
                    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
                    data_type_t kzp_dtype, int quant_mode, data_type_t output_dtype,
                    int use_3ic_optimize, ROUND_MODE round_mode, bool do_relu, int relu_upper_limit,
                    uint8_t rshift_num, bool bias_lane_arranged);
}  // namespace

// Symmetric entry point. Shift, ReLU and bias are part of the convolution command, so the output
// buffers already hold output_dtype and no 32-bit sums are kept. A non-zero use_3ic_optimize hands
// the whole job to the folded form.
extern "C" void nodechip_conv_quant_sym_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr,
    const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride,
    const dim2* dilation, const padding_t* pad, bool has_bias, bool do_relu, int relu_upper_limit,
    uint8_t rshift_num, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
    data_type_t output_dtype, bool bias_lane_arranged, int use_3ic_optimize) {
  if (use_3ic_optimize != 0) {
    // The symmetric form has no zero points or pad values, so they are passed as constant zeros
    // with quant_mode 0, and result_add is false.
    conv_quant_3ic(true, input_addr, weight_addr, bias_addr, 0, 0, output_addr, ishape, groups, oc,
                   kernel, stride, dilation, pad, has_bias, false, true, true, 0, 0, input_dtype,
                   weight_dtype, bias_dtype, DT_UINT8, 0, output_dtype, use_3ic_optimize,
                   RM_HALF_TO_EVEN, do_relu, relu_upper_limit, rshift_num, bias_lane_arranged);
    return;
  }
  // The symmetric command takes strides up to 15 and this kernel has no
  // large-stride form.
  if (stride->h > 15 || stride->w > 15)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_conv_quant_sym_parallel",
                            "stride->h <= 15 && stride->w <= 15");
  const quant_shape q = shape_of(ishape, groups, oc, kernel, stride, dilation, pad);
  // Zero points and pad values count as constants, so the planner reserves nothing for them. Its
  // result type is output_dtype because the command writes the final type directly.
  const quant_plan p = plan_of(q, has_bias, true, true, 0, input_dtype, bias_dtype, output_dtype);
  const int npu = tpu_npu_num();
  // Weight bytes per lane for the largest section. The biases start right behind them, so wsize is
  // also the local bias address for every section, including a shorter last one.
  const int64_t wsize = align_to(q.icg, 64) * div_up(p.ocslice, npu) * q.kh * q.kw;
  const int64_t bsize = has_bias ? 2 * div_up(p.ocslice, npu) : 0;
  const buffers buf =
      lay_out(q, p, wsize + bsize, input_dtype, output_dtype, "nodechip_conv_quant_sym_parallel");
  // The source offset of lane-arranged biases is derived from o0 alone and does not include the
  // group, so just one group is accepted.
  if (has_bias && bias_lane_arranged && groups != 1)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_conv_quant_sym_parallel",
                            "groups == 1");
  const int bsz = tpu_data_type_size(bias_dtype);
  // Gathers what the command needs: the result type, the bias type, the ReLU flag and the upper
  // limit. The computation below takes these from cmd and not from the arguments.
  const sym_quant_output cmd = sym_quant_output_of(output_dtype, input_dtype, weight_dtype,
                                                   bias_dtype, has_bias, do_relu, relu_upper_limit);
  const scalar32_t limit{
      tpu_cast(static_cast<uint32_t>(cmd.upper), cmd.dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  // The ping-pong index lives outside the loops and is passed by pointer, so the alternation
  // carries on from one section to the next.
  int pp = 0;
  for (int g = 0; g < groups; ++g)
    for (int o0 = 0; o0 < q.ocg; o0 += p.ocslice) {
      const int s = std::min(p.ocslice, q.ocg - o0);
      const int c0 = g * q.ocg + o0;
      // Number of 64-byte weight units per output channel: one for each kernel tap and each
      // started group of 64 input channels. With icg = 70 and a 3 x 3 kernel it is 2 * 9 = 18.
      const int blocks = static_cast<int>(div_up(q.icg, 64)) * q.kh * q.kw;
      const dim4 wshape{1, s, blocks, 64};
      dim4 wdst, wsrc;
      tpu_compact_stride(&wdst, 0, &wshape);
      tpu_continuous_stride(&wsrc, &wshape);
      tpu_gdma_cpy_S2L(0, weight_addr + static_cast<uint64_t>(c0) * blocks * 64, &wshape, &wdst,
                       &wsrc, weight_dtype);
      if (has_bias) {
        // Both shapes fill the same local bytes. A plain source is walked channel by channel
        // across the lanes; a lane-arranged one is walked lane by lane, with div_up(s, npu) biases
        // for each lane.
        const dim4 bshape = bias_lane_arranged ? dim4{1, npu, 1, static_cast<int>(div_up(s, npu))}
                                               : dim4{1, s, 1, 1};
        const uint64_t from = bias_lane_arranged ? static_cast<uint64_t>(o0 / npu) * bsz
                                                 : static_cast<uint64_t>(c0) * bsz;
        tpu_gdma_compact_S2L(static_cast<uint32_t>(wsize), bias_addr + from, &bshape, bias_dtype);
      }
      run_section(q, p, buf, g, c0, s, *pad, input_addr, output_addr, input_dtype, output_dtype,
                  false, &pp, [&](const step_slice& st, uint32_t in, uint32_t out) {
                    // Weights are read from local address 0 and biases from wsize, which is where
                    // the loads above put them. The padding is that of the slice and not of the
                    // whole image.
                    tpu_bdc_int8_sym_quant_conv2d(
                        out, in, 0, static_cast<uint32_t>(wsize), &st.window, nullptr, s, kernel,
                        &st.pad, stride, dilation, cmd.dtype, input_dtype, weight_dtype,
                        cmd.bias_dtype, rshift_num, has_bias, cmd.do_relu);
                    // A limit below 1 means no upper clamp. Otherwise a minimum is applied in
                    // place after the command, since the command itself gets just a ReLU flag and
                    // no bound.
                    if (cmd.upper >= 1) {
                      const dim4 oshape{1, s, st.rows_out, st.cols_out};
                      tpu_bdc_min_C(out, out, limit, &oshape, nullptr, nullptr, cmd.dtype);
                    }
                  });
    }
}

// Asymmetric entry point. It passes strides above 15 and the folded form on to their own kernels
// and handles the rest itself: the convolution makes 32-bit sums, then bias and requantisation
// follow as separate in-place operations.
extern "C" void nodechip_conv_quant_asym_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr,
    uint64_t pad_addr, uint64_t output_addr, const dim4* ishape, int groups, int oc,
    const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad,
    bool has_bias, bool result_add, bool kzp_is_const, bool pad_is_const, int kzp_val, int pad_val,
    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
    data_type_t kzp_dtype, int quant_mode, data_type_t output_dtype, int use_3ic_optimize,
    ROUND_MODE round_mode, uint64_t requant_addr) {
  static const char* const kFunc = "nodechip_conv_quant_asym_parallel";
  // The convolution commands take either two scalars or two local addresses for the zero point and
  // the pad value, so one constant and one per-channel value cannot be combined.
  if (kzp_is_const != pad_is_const)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "kzp_is_const == pad_is_const");
  // Per-channel requantisation words of their own (3 INT32 a channel) are
  // applied after the sums; only this form reads them.
  const bool requant = requant_addr != 0;
  // Neither of the two kernels called below receives requant_addr. Without this check such a call
  // would go through with the words ignored.
  if (requant && (quant_mode != 0 || stride->h > 15 || stride->w > 15 || use_3ic_optimize != 0))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc,
                            "requantisation words of their own with quant_mode 0, strides up to "
                            "15 and no 3ic form");
  // The stride test comes before the folded form, so a large stride takes this path even when
  // use_3ic_optimize is set, and that kernel ignores the setting.
  if (stride->h > 15 || stride->w > 15) {
    _conv_quant_asym_parallel_for_stride_special_case(
        input_addr, weight_addr, bias_addr, kzp_addr, pad_addr, output_addr, ishape, groups, oc,
        kernel, stride, dilation, pad, has_bias, result_add, kzp_is_const, pad_is_const, kzp_val,
        pad_val, input_dtype, weight_dtype, bias_dtype, kzp_dtype, quant_mode, output_dtype,
        use_3ic_optimize, round_mode);
    return;
  }
  if (use_3ic_optimize != 0) {
    nodechip_conv_quant_asym_parallel_3ic_optimized(
        input_addr, weight_addr, bias_addr, kzp_addr, pad_addr, output_addr, ishape, groups, oc,
        kernel, stride, dilation, pad, has_bias, result_add, kzp_is_const, pad_is_const, kzp_val,
        pad_val, input_dtype, weight_dtype, bias_dtype, kzp_dtype, quant_mode, output_dtype,
        use_3ic_optimize, round_mode);
    return;
  }
  // The mode tells where the coefficients lie. Mode 0 has weights and biases in separate arrays,
  // mode 1 has biases merged in front of the weights, and mode 2 has requantisation words, biases
  // and weights in one block per lane.
  QY_API_CHECK_ALWAYS(quant_mode >= 0 && quant_mode <= 2);
  // Merged lane biases of several groups have no layout.
  if (quant_mode == 1 && groups > 1)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "quant_mode != 1 || groups == 1");
  const quant_shape q = shape_of(ishape, groups, oc, kernel, stride, dilation, pad);
  // With unsigned inputs and weights and a constant zero point of 0 no product can be negative, so
  // the sum may use the full unsigned 32-bit range. Any signed operand or a non-zero zero point
  // makes it signed.
  const bool acc_unsigned = !tpu_is_data_type_signed(input_dtype) &&
                            !tpu_is_data_type_signed(weight_dtype) &&
                            !tpu_is_data_type_signed(kzp_dtype) && kzp_is_const && kzp_val == 0;
  const data_type_t acc_dtype = acc_unsigned ? DT_UINT32 : DT_INT32;
  // A signed bias can pull an unsigned sum below zero, so the type is chosen again for the value
  // after the bias addition.
  const data_type_t sum_dtype =
      acc_unsigned && !tpu_is_data_type_signed(bias_dtype) ? DT_UINT32 : DT_INT32;
  // The type in global memory. It is the narrow output type once requantisation has run, and
  // otherwise the 32-bit sum.
  const data_type_t stored = quant_mode == 2 || requant ? output_dtype : sum_dtype;
  // The plan uses the accumulator type, because the output buffer holds 32-bit sums during
  // computation even if a narrower result is stored from it.
  const quant_plan p = plan_of(q, has_bias, kzp_is_const, pad_is_const, quant_mode, input_dtype,
                               bias_dtype, acc_dtype);
  const int npu = tpu_npu_num();
  const int64_t eu32 = tpu_eu_num(DT_INT32);
  // Size of the words-and-biases part in front of the weights for D slots. It is evaluated for the
  // largest section, for the current one and for all channels, and mode 0 has no such part.
  auto block_bytes = [&](int64_t D) {
    return quant_mode == 2   ? 4 * align_to(3 + (D - 1) * eu32 + (has_bias ? D : 0), eu32)
           : quant_mode == 1 ? 4 * align_to(has_bias ? D : 0, eu32)
                             : int64_t{0};
  };
  const int64_t D = div_up(p.ocslice, npu);
  const int64_t per_channel = align_to(q.icg, 64) * q.kh * q.kw;
  const int64_t block_end = block_bytes(D) + D * per_channel;
  const int64_t bias_at = block_end;
  // In modes 1 and 2 the biases sit inside the merged block, so the separate bias area exists in
  // mode 0 only and otherwise takes no bytes.
  const int64_t kzp_at =
      bias_at + (quant_mode == 0 && has_bias ? D * tpu_data_type_size(bias_dtype) : 0);
  // Zero points are single bytes and may end at an odd address. The rounding gives the INT16 pad
  // values an even one.
  const int64_t pad_at = align_to(kzp_at + (kzp_is_const ? 0 : D), 2);
  const int64_t pads_end = pad_at + (pad_is_const ? 0 : 2 * div_up(q.icg, npu));
  // The words of the section's channels, one INT32 run a channel slot, as
  // the merged block lays them out.
  const int64_t rq_at = align_to(pads_end, 4 * eu32);
  // The separate requantisation words take a full run of eu32 words for each channel slot, the
  // spacing that the aligned stride of their load produces.
  const int64_t coeff_end = requant ? rq_at + 4 * D * eu32 : pads_end;
  const buffers buf = lay_out(q, p, coeff_end, input_dtype, acc_dtype, kFunc);
  if (quant_mode == 1 && p.ocsecs >= 2) {
    printf("[ERR] Not implement.");
    fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "0");
  }
  // The zero point arrives as an int and is converted from INT32 to its own 8-bit type for the
  // command's scalar operand. The pad value below is converted to the input type in the same way.
  const scalar32_t kzp_c{
      tpu_cast(static_cast<uint32_t>(kzp_val), kzp_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  const scalar32_t pad_c{
      tpu_cast(static_cast<uint32_t>(pad_val), input_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  const int bsz = tpu_data_type_size(bias_dtype);
  // Slots per lane for all output channels together. The stored merged block is laid out for this
  // count, so the offsets into it need it and not the D of a section.
  const int64_t D_all = div_up(q.oc, npu);
  int pp = 0;
  for (int g = 0; g < groups; ++g) {
    // Pad values belong to input channels, so they change with the group and not with the output
    // section. They lie above the space of the largest section and therefore survive the weight
    // loads of this group.
    if (!pad_is_const) {
      const dim4 pshape{1, q.icg, 1, 1};
      tpu_gdma_compact_S2L(static_cast<uint32_t>(pad_at),
                           pad_addr + 2 * static_cast<uint64_t>(g) * q.icg, &pshape, DT_INT16);
    }
    for (int o0 = 0; o0 < q.ocg; o0 += p.ocslice) {
      const int s = std::min(p.ocslice, q.ocg - o0);
      const int c0 = g * q.ocg + o0;
      // The last section can have fewer slots than D. Its merged block is then shorter, and the
      // weight and bias positions inside follow Ds, while the separate bias, zero point, pad and
      // word areas keep the addresses computed from D.
      const int64_t Ds = div_up(s, npu);
      // Weights of this section start after its block.
      const int64_t weights_at = block_bytes(Ds);
      if (quant_mode == 0) {
        const int blocks = static_cast<int>(div_up(q.icg, 64)) * q.kh * q.kw;
        const dim4 wshape{1, s, blocks, 64};
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        // Channel records in global memory follow each other without gaps, per_channel bytes each,
        // so the running channel number c0 gives the start.
        tpu_gdma_cpy_S2L(0, weight_addr + static_cast<uint64_t>(c0) * per_channel, &wshape, &wdst,
                         &wsrc, weight_dtype);
        if (has_bias) {
          const dim4 bshape{1, s, 1, 1};
          tpu_gdma_compact_S2L(static_cast<uint32_t>(bias_at),
                               bias_addr + static_cast<uint64_t>(c0) * bsz, &bshape, bias_dtype);
        }
      } else {
        load_merged_coeffs(weight_addr, weight_dtype, groups, p, c0, s, has_bias, per_channel,
                           block_bytes(Ds), block_bytes(D_all), D_all, kFunc);
      }
      // Zero points take one byte for each output channel, so c0 is also the byte offset.
      if (!kzp_is_const) {
        const dim4 kshape{1, s, 1, 1};
        tpu_gdma_compact_S2L(static_cast<uint32_t>(kzp_at), kzp_addr + static_cast<uint64_t>(c0),
                             &kshape, kzp_dtype);
      }
      // Three words make 12 bytes per channel, so channel 128 starts at byte 1536. The source is
      // packed; the aligned destination stride starts each channel slot on a new run of words.
      if (requant) {
        const dim4 rshape{1, s, 1, 3};
        dim4 rdst, rsrc;
        tpu_aligned_stride(&rdst, 0, &rshape, DT_INT32);
        tpu_continuous_stride(&rsrc, &rshape);
        tpu_gdma_cpy_S2L(static_cast<uint32_t>(rq_at),
                         requant_addr + 12 * static_cast<uint64_t>(c0), &rshape, &rdst, &rsrc,
                         DT_INT32);
      }
      // Bias position for this section: its own area in mode 0, the start of the block in mode 1,
      // and behind the words in mode 2. For Ds = 2 and eu32 = 16 the last is 4 * 19 = 76, the
      // address that load_merged_coeffs() uses.
      const int64_t bias_local = quant_mode == 0   ? bias_at
                                 : quant_mode == 1 ? 0
                                                   : 4 * ((Ds - 1) * eu32 + 3);
      // stored is used for the final copy and also for loading the existing output when result_add
      // is set.
      run_section(
          q, p, buf, g, c0, s, *pad, input_addr, output_addr, input_dtype, stored, result_add, &pp,
          [&](const step_slice& st, uint32_t in, uint32_t out) {
            const dim4 oshape{1, s, st.rows_out, st.cols_out};
            if (kzp_is_const)
              tpu_bdc_int8_asym_quant_conv2d(out, in, static_cast<uint32_t>(weights_at), kzp_c,
                                             pad_c, &st.window, nullptr, s, kernel, &st.pad, stride,
                                             dilation, acc_dtype, input_dtype, weight_dtype,
                                             kzp_dtype, result_add);
            else
              tpu_bdc_int8_asym_pc_quant_conv2d(
                  out, in, static_cast<uint32_t>(weights_at), static_cast<uint32_t>(kzp_at),
                  static_cast<uint32_t>(pad_at), &st.window, nullptr, s, kernel, &st.pad, stride,
                  dilation, acc_dtype, input_dtype, weight_dtype, kzp_dtype, result_add);
            if (has_bias) {
              // Zero strides in rows and columns repeat the one bias of a channel over its whole
              // plane, while the channel stride of 1 moves to the next bias in the lane.
              const dim4 bstride{0, 1, 0, 0};
              tpu_bdc_int_add(out, out, static_cast<uint32_t>(bias_local), &oshape, nullptr,
                              nullptr, &bstride, sum_dtype, acc_dtype, bias_dtype, 0,
                              RM_HALF_TO_EVEN, true);
            }
            // Works in place on the finished sums, after the bias, and leaves output_dtype in the
            // buffer for the store. The words come from rq_at when the caller supplied them
            // separately, and from local address 0 when they lead the merged block.
            if (quant_mode == 2 || requant)
              nodechip_requant_int_local(static_cast<int32_t>(out), static_cast<int32_t>(out),
                                         requant ? static_cast<int32_t>(rq_at) : 0,
                                         static_cast<int32_t>(out), 1, s, st.rows_out, st.cols_out,
                                         1, 0, 0, 0, DT_INT32, output_dtype, 2, round_mode);
          });
    }
  }
}

// Strides above 15: the kernel is cut into pieces of at most 15 taps in
// each such direction; the taps of one piece are gathered from the input
// so that a convolution with the piece as kernel and stride covers every
// output, and the pieces accumulate into the output.
extern "C" void _conv_quant_asym_parallel_for_stride_special_case(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr,
    uint64_t pad_addr, uint64_t output_addr, const dim4* ishape, int groups, int oc,
    const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad,
    bool has_bias, bool result_add, bool kzp_is_const, bool pad_is_const, int kzp_val, int pad_val,
    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
    data_type_t kzp_dtype, int quant_mode, data_type_t output_dtype, int use_3ic_optimize,
    ROUND_MODE round_mode) {
  static const char* const kFunc = "_conv_quant_asym_parallel_for_stride_special_case";
  (void)use_3ic_optimize;
  // This form is meant for calls with at least one stride above 15; smaller strides belong to the
  // general kernel, which sends such calls here.
  if (stride->h <= 15 && stride->w <= 15)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "0");
  // The pieces of several groups have no layout in this form.
  if (groups != 1) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "groups == 1");
  QY_API_CHECK_ALWAYS(quant_mode >= 0 && quant_mode <= 2);
  const quant_shape q = shape_of(ishape, groups, oc, kernel, stride, dilation, pad);
  const bool acc_unsigned = !tpu_is_data_type_signed(input_dtype) &&
                            !tpu_is_data_type_signed(weight_dtype) &&
                            !tpu_is_data_type_signed(kzp_dtype) && kzp_is_const && kzp_val == 0;
  const data_type_t acc_dtype = acc_unsigned ? DT_UINT32 : DT_INT32;
  const data_type_t sum_dtype =
      acc_unsigned && !tpu_is_data_type_signed(bias_dtype) ? DT_UINT32 : DT_INT32;
  // There are no separate requantisation words in this form, so only mode 2 stores the narrow
  // type.
  const data_type_t stored = quant_mode == 2 ? output_dtype : sum_dtype;
  const bool big_h = q.sh > 15, big_w = q.sw > 15;
  // Merged blocks keep the arranged line pieces of a single large-stride
  // direction, which this kernel's pieces do not read.
  if (quant_mode != 0 && !(big_h && big_w))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc,
                            "quant_mode == 0 || (stride_h > 15 && stride_w > 15)");
  // A direction whose stride fits keeps its whole kernel in every piece.
  const int ph_n = big_h ? q.kh / conv_stride_block(q.kh) : 1;
  // The piece count comes from a block size that has to divide the kernel size, because the taps
  // of a piece are found again by dividing by this count. If the block for 30 taps is 15, there
  // are 2 pieces.
  const int pw_n = big_w ? q.kw / conv_stride_block(q.kw) : 1;
  const int bh = q.kh / ph_n, bw = q.kw / pw_n;
  const int npu = tpu_npu_num();
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int64_t eu32 = tpu_eu_num(DT_INT32);
  const int64_t icp = align_to(q.ic, 64);

  // Planning: one batch item per section, at most 64 output channels.
  const int ocslice = std::min(q.ocg, npu);
  const int ocsecs = static_cast<int>(div_up(q.ocg, ocslice));
  // A section has at most one channel per lane here, so each lane holds a single slot. The general
  // formulas shrink accordingly: the words take 3 or, with a bias, 4 words before rounding.
  const int64_t D = 1;
  const int64_t block = quant_mode == 2
                            ? 4 * align_to(3 + (D - 1) * eu32 + (has_bias ? D : 0), eu32)
                        : quant_mode == 1 ? 4 * align_to(has_bias ? D : 0, eu32)
                                          : 0;
  // Coefficient bytes per lane for a section. All kernel pieces stay resident together, so the
  // weights count with the full kernel and not with one piece.
  int64_t C = block + icp * q.kh * q.kw;
  if (quant_mode == 0 && has_bias) C += tpu_data_type_size(bias_dtype);
  if (!kzp_is_const) C += 1;
  if (!pad_is_const) C += 2 * div_up(q.ic, npu);
  // Bytes per lane of an input slice of h x w. The gather buffers use the same measure.
  auto I = [&](int64_t h, int64_t w) {
    return div_up(q.ic, npu) * feature_bytes(h * w, input_dtype);
  };
  // No lane factor is needed, since a lane holds one output channel.
  auto O = [&](int64_t h, int64_t w) { return feature_bytes(h * w, acc_dtype); };
  // Four input-sized areas are budgeted: the ping and pong inputs and the two gather buffers. The
  // output needs its usual two.
  auto fits = [&](int64_t ih, int64_t iw, int64_t oh, int64_t ow) {
    return align_to(C, bank) + 4 * align_to(I(ih, iw), bank) + 2 * align_to(O(oh, ow), bank) <= lms;
  };
  int ohsecs = 1, owsecs = 1;
  bool valid = fits(q.ih, q.iw, q.oh, q.ow);
  if (!valid && q.oh > 1) {
    ohsecs = static_cast<int>(std::min<int64_t>(
        q.oh, (2 * I(q.ih, q.iw) + O(q.oh, q.ow)) / (lms - align_to(C, bank)) + 1));
    for (;; ++ohsecs) {
      const int64_t r = div_up(q.oh, ohsecs);
      // The input shrinks with the row sections, while the output is charged at its full height,
      // which is more than the ohslice rows that the layout reserves.
      if (fits((r - 1) * q.sh + q.kh_ext, q.iw, q.oh, q.ow)) {
        valid = true;
        break;
      }
      if (r == 1) break;
    }
  }
  if (!valid && q.ow > 1) {
    // As in the general planner, column cuts follow once single output rows did not fit, so the
    // test uses the kernel's row span and one output row.
    for (owsecs = 1;; ++owsecs) {
      const int64_t c = div_up(q.ow, owsecs);
      if (fits(q.kh_ext, (c - 1) * q.sw + q.kw_ext, 1, q.ow)) {
        valid = true;
        break;
      }
      if (c == 1) break;
    }
  }
  if (!valid) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "valid");
  // Filled by hand because the gather buffers need a planner of their own. run_section() reads the
  // section counts from it and works as it does for the other forms.
  quant_plan p{};
  p.nsecs = q.n;
  p.nslice = 1;
  p.ocsecs = ocsecs;
  p.ocslice = ocslice;
  p.ohsecs = ohsecs;
  p.owsecs = owsecs;
  p.ohslice = static_cast<int>(div_up(q.oh, ohsecs));
  p.owslice = static_cast<int>(div_up(q.ow, owsecs));
  printf("[DBG] nsecs=%d  nslice=%d\n", p.nsecs, p.nslice);
  printf("[DBG] ocsecs=%d  ocslice=%d\n", p.ocsecs, p.ocslice);
  printf("[DBG] ohsecs=%d  ohslice=%d\n", p.ohsecs, p.ohslice);
  printf("[DBG] owsecs=%d  owslice=%d\n", p.owsecs, p.owslice);

  // Local memory: coefficients, bias, kzp, pad, two gathers, ping-pong.
  const int64_t bias_at = block + icp * q.kh * q.kw;
  const int64_t kzp_at =
      bias_at + (quant_mode == 0 && has_bias ? tpu_data_type_size(bias_dtype) : 0);
  // One zero point byte at most precedes the pad values, and the rounding puts the INT16 data at
  // an even address.
  const int64_t pad_at = align_to(kzp_at + (kzp_is_const ? 0 : 1), 2);
  const int64_t coeff_end = pad_at + (pad_is_const ? 0 : 2 * div_up(q.ic, npu));
  const int64_t ihs = std::min<int64_t>(q.kh_ext + int64_t{p.ohslice - 1} * q.sh, q.ih);
  const int64_t iws = std::min<int64_t>(q.kw_ext + int64_t{p.owslice - 1} * q.sw, q.iw);
  const int64_t G = I(ihs, iws);
  const int64_t osize = O(p.ohslice, p.owslice);
  // The gather buffers lie between the coefficients and the ping-pong pairs and exist once. They
  // hold intermediate data that is made and used within one compute call.
  const int64_t g1 = align_to(coeff_end, bank), g2 = align_to(g1 + G, bank);
  const int64_t in0 = align_to(g2 + G, bank), in1 = align_to(in0 + G, bank);
  const int64_t out0 = align_to(in1 + G, bank), out1 = align_to(out0 + osize, bank);
  if (out1 + osize > lms)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc,
                            "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE");
  printf("[DBG] weight   local addr = 0x%x, bank id = %d\n", 0, 0);
  const int64_t addr[4] = {in0, in1, out0, out1};
  const char* const names[4] = {"in  ping", "in  pong", "out ping", "out pong"};
  for (int i = 0; i < 4; ++i)
    printf("[DBG] %s local addr = 0x%x, bank id = %d\n", names[i], static_cast<unsigned>(addr[i]),
           static_cast<int>(addr[i] / bank));
  if (quant_mode == 1 && ocsecs > 1) {
    printf("[ERR] Not implement.");
    fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "0");
  }
  const buffers buf{{static_cast<uint32_t>(in0), static_cast<uint32_t>(in1)},
                    {static_cast<uint32_t>(out0), static_cast<uint32_t>(out1)}};
  const scalar32_t kzp_c{
      tpu_cast(static_cast<uint32_t>(kzp_val), kzp_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  const scalar32_t pad_c{
      tpu_cast(static_cast<uint32_t>(pad_val), input_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  // Pieces are stored one behind the other in local memory, so piece pc starts pc * piece_bytes
  // after the merged block.
  const int64_t piece_bytes = icp * bh * bw;  // per output channel
  const int64_t D_all = div_up(q.oc, npu);
  // Length of one lane's stored block over all output channels: the words-and-biases part and then
  // the weights of D_all slots. It is the lane stride in the merged copies below.
  const int64_t L_all =
      (quant_mode == 2   ? 4 * align_to(3 + (D_all - 1) * eu32 + (has_bias ? D_all : 0), eu32)
       : quant_mode == 1 ? 4 * align_to(has_bias ? D_all : 0, eu32)
                         : 0) +
      D_all * icp * q.kh * q.kw;
  // There is just one group, so the pad values are loaded once and stay for all sections.
  if (!pad_is_const) {
    const dim4 pshape{1, q.ic, 1, 1};
    tpu_gdma_compact_S2L(static_cast<uint32_t>(pad_at), pad_addr, &pshape, DT_INT16);
  }
  int pp = 0;
  for (int o0 = 0; o0 < q.ocg; o0 += ocslice) {
    const int s = std::min(ocslice, q.ocg - o0);
    const int c0 = o0;
    if (quant_mode == 0) {
      // The arranger keeps each output channel's record whole: its kernel
      // pieces one after the other, a piece being d_h x d_w taps (one
      // kernel line across a direction whose stride fits).
      const int cb_n = static_cast<int>(div_up(q.ic, 64));
      // Bytes of one output channel over all its pieces: 64 input channels with a 32 x 32 kernel
      // give 65536. It is the distance between channels in the source.
      const int64_t record = icp * q.kh * q.kw;
      const uint64_t from = weight_addr + static_cast<uint64_t>(c0) * record;
      // With both strides large the stored piece order is the order the computation reads, so the
      // records are copied as they are.
      if (big_h && big_w) {
        const dim4 wshape{1, s, cb_n * q.kh * q.kw, 64};
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        tpu_gdma_cpy_S2L(0, from, &wshape, &wdst, &wsrc, weight_dtype);
      } else if (big_w) {
        // Arranged pieces of 1 x bw taps, row after row; this kernel's
        // piece pw holds all kh rows.
        for (int y = 0; y < q.kh; ++y)
          for (int pw = 0; pw < pw_n; ++pw)
            for (int cb = 0; cb < cb_n; ++cb) {
              // One copy moves a run of bw taps of 64 channels for all s output channels. The
              // source channel stride skips a whole record, and each lane receives its own
              // channel.
              const dim4 shape{1, s, 1, bw * 64};
              const dim4 src{static_cast<int>(s * record), static_cast<int>(record), bw * 64, 1};
              const dim4 dst{bw * 64, bw * 64, bw * 64, 1};
              // The source runs over rows, then pieces, then channel groups; the destination runs
              // over pieces, then channel groups, then rows. With kh = 2, two pieces, one group
              // and bw = 15, row 1 of piece 0 is read at 2 * 960 = 1920 and written at 960.
              const int64_t at = ((int64_t{y} * pw_n + pw) * cb_n + cb) * bw * 64;
              const int64_t to = pw * piece_bytes + (int64_t{cb} * q.kh + y) * bw * 64;
              tpu_gdma_cpy_S2L(static_cast<uint32_t>(to), from + static_cast<uint64_t>(at), &shape,
                               &dst, &src, weight_dtype);
            }
      } else {
        // Arranged pieces of bh x 1 taps, column after column.
        for (int ph = 0; ph < ph_n; ++ph)
          for (int x = 0; x < q.kw; ++x)
            for (int cb = 0; cb < cb_n; ++cb) {
              const dim4 shape{1, s, bh, 64};
              const dim4 src{static_cast<int>(s * record), static_cast<int>(record), 64, 1};
              // The destination row stride is a full kernel row. A stored column of bh taps is
              // thereby spread over bh rows, which turns the column order of the source into the
              // row order of the convolution.
              const dim4 dst{bh * q.kw * 64, bh * q.kw * 64, q.kw * 64, 1};
              // For one channel group, kw = 2 and bh = 15, column 1 of the first piece is read at
              // 15 * 64 = 960. Its first tap is written at 64 and the following ones 128 bytes
              // apart.
              const int64_t at = ((int64_t{ph} * q.kw + x) * cb_n + cb) * bh * 64;
              const int64_t to = ph * piece_bytes + int64_t{cb} * bh * q.kw * 64 + int64_t{x} * 64;
              tpu_gdma_cpy_S2L(static_cast<uint32_t>(to), from + static_cast<uint64_t>(at), &shape,
                               &dst, &src, weight_dtype);
            }
      }
      if (has_bias) {
        const dim4 bshape{1, s, 1, 1};
        tpu_gdma_compact_S2L(static_cast<uint32_t>(bias_at),
                             bias_addr + static_cast<uint64_t>(c0) * tpu_data_type_size(bias_dtype),
                             &bshape, bias_dtype);
      }
    } else {
      const int lanes = std::min(s, npu);
      // A section covers exactly one slot of each lane, so its number is also the slot index in
      // the stored block.
      const int64_t k0 = c0 / npu;
      auto part = [&](int64_t local, int64_t from, int64_t bytes) {
        const dim4 shape{1, lanes, 1, static_cast<int>(bytes)};
        const dim4 src{static_cast<int>(lanes * L_all), static_cast<int>(L_all),
                       static_cast<int>(bytes), 1};
        dim4 dst;
        tpu_compact_stride(&dst, 0, &shape);
        tpu_gdma_cpy_S2L(static_cast<uint32_t>(local), weight_addr + static_cast<uint64_t>(from),
                         &shape, &dst, &src, DT_INT8);
      };
      // Twelve bytes are the three requantisation words of the single slot. No gap has to be
      // copied, unlike in the form with several slots.
      if (quant_mode == 2) part(0, 4 * k0 * eu32, 12);
      if (has_bias)
        part(quant_mode == 2 ? 12 : 0,
             quant_mode == 2 ? 4 * ((D_all - 1) * eu32 + 3) + k0 * 4 : k0 * 4, 4);
      // What is left of the stored block without the weights is its words-and-biases part, so this
      // is where the weights begin in the source.
      const int64_t all_block = L_all - D_all * icp * q.kh * q.kw;
      part(block, all_block + k0 * icp * q.kh * q.kw, icp * q.kh * q.kw);
    }
    if (!kzp_is_const) {
      const dim4 kshape{1, s, 1, 1};
      tpu_gdma_compact_S2L(static_cast<uint32_t>(kzp_at), kzp_addr + static_cast<uint64_t>(c0),
                           &kshape, kzp_dtype);
    }
    // The 12 is 4 * ((1 - 1) * eu32 + 3), the general mode 2 offset for a single slot, and it
    // matches the address the bias was copied to.
    const int64_t bias_local = quant_mode == 0 ? bias_at : quant_mode == 1 ? 0 : 12;
    run_section(
        q, p, buf, 0, c0, s, *pad, input_addr, output_addr, input_dtype, stored, result_add, &pp,
        [&](const step_slice& st, uint32_t in, uint32_t out) {
          const dim4 oshape{1, s, st.rows_out, st.cols_out};
          const uint32_t gather1 = static_cast<uint32_t>(g1), gather2 = static_cast<uint32_t>(g2);
          for (int ph = 0; ph < ph_n; ++ph) {
            // Starting values for a direction that is not gathered: it keeps the slice's own
            // padding and line count. gather_lines() replaces them with those of the gathered
            // lines.
            conv_gather::gather_result gr{st.pad.top, st.pad.bottom, st.window.h};
            uint32_t rows_src = in;
            if (big_h) {
              // Picks the input rows that taps ph * bh to ph * bh + bh - 1 meet for each output
              // row. This is done once per ph, and the result serves all column pieces of the
              // inner loop.
              gr = conv_gather::gather_lines(true, gather1, in, q.ic, st.window.h, st.window.w,
                                             st.rows_out, q.sh, ph * bh, bh, q.dh, st.pad.top,
                                             st.window.h, input_dtype);
              rows_src = gather1;
            }
            for (int pw = 0; pw < pw_n; ++pw) {
              conv_gather::gather_result gc{st.pad.left, st.pad.right, st.window.w};
              uint32_t src = rows_src;
              if (big_w) {
                // With both directions large, gather1 still holds the rows that the following
                // column pieces need, so the columns go to gather2. With one large direction
                // gather1 is free.
                const uint32_t dst = big_h ? gather2 : gather1;
                // The height passed is gr.lines, since the source may already have been gathered
                // in rows.
                gc = conv_gather::gather_lines(false, dst, rows_src, q.ic, gr.lines, st.window.w,
                                               st.cols_out, q.sw, pw * bw, bw, q.dw, st.pad.left,
                                               st.window.w, input_dtype);
                src = dst;
              }
              if (gc.lead > 15)
                backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "slice_pad.left <= 15");
              const padding_t bpad{gr.lead, gr.trail, gc.lead, gc.trail};
              const dim4 gshape{1, q.ic, gr.lines, gc.lines};
              const dim2 bkernel{bh, bw};
              // In a gathered direction the lines of one output lie side by side, so the stride
              // equals the piece size. Four output rows with bh = 15 make 60 lines, padding
              // included, and steps of 15 yield exactly 4 rows.
              const dim2 bstride{big_h ? bh : q.sh, big_w ? bw : q.sw};
              // The gather already skipped the lines between dilated taps, so the dilation is 1
              // there. A direction that was not gathered keeps its own.
              const dim2 bdil{big_h ? 1 : q.dh, big_w ? 1 : q.dw};
              // The order of pieces, columns fastest, has to agree with the order in which the
              // weights were placed, or a piece would meet the taps of another.
              const int pc = ph * pw_n + pw;
              const uint32_t wat = static_cast<uint32_t>(block + pc * piece_bytes);
              // The first piece overwrites what the buffer holds from an earlier step, unless the
              // output was loaded to be added to. Later pieces must add.
              const bool add = pc > 0 || result_add;
              if (kzp_is_const)
                tpu_bdc_int8_asym_quant_conv2d(out, src, wat, kzp_c, pad_c, &gshape, nullptr, s,
                                               &bkernel, &bpad, &bstride, &bdil, acc_dtype,
                                               input_dtype, weight_dtype, kzp_dtype, add);
              else
                tpu_bdc_int8_asym_pc_quant_conv2d(out, src, wat, static_cast<uint32_t>(kzp_at),
                                                  static_cast<uint32_t>(pad_at), &gshape, nullptr,
                                                  s, &bkernel, &bpad, &bstride, &bdil, acc_dtype,
                                                  input_dtype, weight_dtype, kzp_dtype, add);
              // The bias belongs to the sum over all pieces, so it is added once, with the first.
              // Adding it for each piece would count it ph_n * pw_n times.
              if (pc == 0 && has_bias) {
                const dim4 bst{0, 1, 0, 0};
                tpu_bdc_int_add(out, out, static_cast<uint32_t>(bias_local), &oshape, nullptr,
                                nullptr, &bst, sum_dtype, acc_dtype, bias_dtype, 0, RM_HALF_TO_EVEN,
                                true);
              }
            }
          }
          // Requantisation rounds and narrows the value, so it has to wait until all pieces have
          // been accumulated in 32 bits.
          if (quant_mode == 2)
            nodechip_requant_int_local(static_cast<int32_t>(out), static_cast<int32_t>(out), 0,
                                       static_cast<int32_t>(out), 1, s, st.rows_out, st.cols_out, 1,
                                       0, 0, 0, DT_INT32, output_dtype, 2, round_mode);
        });
  }
}

namespace {

// Fold of the three-input-channel form: K_h, K_w and the expanded plane
// of a slice by the fold code's two low bits.
struct fold3ic {
  bool fh, fw;
  // Kh and Kw are the taps taken over by the fold, 1 in a direction that is not folded. K is their
  // product, the number of lanes each input channel is copied to.
  int Kh, Kw, K;
};

// Bit 0 folds the rows and bit 1 the columns; higher bits are ignored here. For a 3 x 3 kernel
// code 1 gives K = 3 and code 3 gives K = 9.
fold3ic fold_of(int code, const dim2* kernel) {
  fold3ic f{};
  f.fh = (code & 1) != 0;
  f.fw = (code & 2) != 0;
  f.Kh = f.fh ? kernel->h : 1;
  f.Kw = f.fw ? kernel->w : 1;
  f.K = f.Kh * f.Kw;
  return f;
}

}  // namespace

// Tests whether one batch item of the given size fits with the folded plane added. The three sizes
// are written even when the answer is false, because the planner uses them to choose its first row
// count.
extern "C" bool is_local_mem_enough_for3ic(int* sizes, int ic, int ih, int iw, int oc, int oh,
                                           int ow, const dim2* kernel, data_type_t input_dtype,
                                           data_type_t output_dtype, int coeff_bytes,
                                           int use_3ic_optimize) {
  const fold3ic f = fold_of(use_3ic_optimize, kernel);
  const int npu = tpu_npu_num();
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  // The one-hot pass applies the stride in the folded directions, so its result already has the
  // output extent there and keeps the input extent elsewhere.
  const int64_t H = f.fh ? oh : ih, W = f.fw ? ow : iw;
  // Besides the expanded plane this counts the K bytes of a lane's one-hot kernel and the 128
  // bytes of spacing that the layout places between them.
  const int64_t X =
      f.K + 128 +
      (ic == 0 ? 0 : div_up(int64_t{ic} * f.K, npu) * feature_bytes(H * W, input_dtype));
  const int64_t I = div_up(ic, npu) * feature_bytes(int64_t{ih} * iw, input_dtype);
  const int64_t O = div_up(oc, npu) * feature_bytes(int64_t{oh} * ow, output_dtype);
  // The reported sizes are capped to fit an int, but the comparison below uses the full 64-bit
  // values.
  sizes[0] = static_cast<int>(std::min<int64_t>(X, INT32_MAX));
  sizes[1] = static_cast<int>(std::min<int64_t>(I, INT32_MAX));
  sizes[2] = static_cast<int>(std::min<int64_t>(O, INT32_MAX));
  return align_to(coeff_bytes, bank) + align_to(X, bank) + 2 * align_to(I, bank) +
             2 * align_to(O, bank) <=
         tpu_local_mem_size_per_npu();
}

// Planner of the folded form, with the same search order as split_conv_quant(): output channels
// until the coefficients fit, then rows, then columns. It reports through sections and stops the
// run if nothing fits.
extern "C" void split_conv_quant_for3ic(const dim4* ishape, const dim4* oshape, int groups,
                                        const dim2* kernel, const dim2* dilation,
                                        const dim2* stride, bool has_bias, bool kzp_is_const,
                                        bool pad_is_const, int quant_mode, data_type_t input_dtype,
                                        data_type_t bias_dtype, data_type_t result_dtype,
                                        int* sections, int use_3ic_optimize) {
  const int npu = tpu_npu_num();
  const int64_t eu32 = tpu_eu_num(DT_INT32);
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int ic = ishape->c / groups, ocpg = oshape->c / groups;
  const int kh = kernel->h, kw = kernel->w;
  const int kh_ext = (kh - 1) * dilation->h + 1, kw_ext = (kw - 1) * dilation->w + 1;
  const int oh = oshape->h, ow = oshape->w;
  sections[0] = ishape->n;
  sections[1] = sections[2] = sections[3] = 1;
  const int code = use_3ic_optimize & 3;
  // Folding merges taps into the channel direction, so the rounding to 64 is shared by K taps. For
  // 3 input channels and a 3 x 3 kernel, code 3 needs 27, rounded to 64 bytes, per output channel,
  // against 576 without the fold.
  int64_t W0 = 0;
  const int64_t dpg = div_up(ocpg, npu);
  if (code == 1)
    W0 = dpg * align_to(int64_t{ic} * kh, 64) * kw;
  else if (code == 2)
    W0 = dpg * align_to(int64_t{ic} * kw, 64) * kh;
  else if (code == 3)
    W0 = dpg * align_to(int64_t{ic} * kh * kw, 64);
  else {
    printf("[ERR] param [use_3ic_optimize] with invalid value = %d \n", use_3ic_optimize);
    fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "split_conv_quant_for3ic", "0");
  }
  // The parts besides the weights, by the same rules as in coeff_estimate(). The weights are kept
  // apart because their size depends on the fold.
  auto extras = [&](int64_t s) {
    const int64_t D = div_up(s, npu);
    int64_t e = 0;
    if (quant_mode == 2)
      e += 4 * align_to(3 + (D - 1) * eu32 + (has_bias ? D : 0), eu32);
    else if (quant_mode == 1)
      e += 4 * align_to(has_bias ? D : 0, eu32);
    else if (has_bias)
      e += D * tpu_data_type_size(bias_dtype);
    if (!kzp_is_const) e += div_up(ocpg, npu);
    if (!pad_is_const) e += 2 * div_up(ic, npu);
    return e;
  };
  int64_t s = ocpg;
  int64_t E = W0 + extras(s);
  // Five banks are kept free here: four for the ping and pong buffers and one for the expanded
  // plane with its one-hot kernels.
  while (s > 65535 || E >= bank * (tpu_bank_num() - 5)) {
    if (s <= npu) {
      printf(
          "[ERR] Fail to split conv_quant_for3ic: ic=%d, oc=%d, kh=%d, kw=%d: the "
          "coefficients of %d output channels need %lld bytes per lane\n",
          ic, ocpg, kh, kw, static_cast<int>(s), static_cast<long long>(E));
      fflush(stdout);
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "split_conv_quant_for3ic", "valid");
    }
    ++sections[3];
    s = align_to(div_up(ocpg, sections[3]), npu);
    // Once the channels are cut, the weights are charged at their unfolded size. It is at least
    // the folded one, because rounding ic * K up to 64 cannot exceed K times the rounded ic.
    E = div_up(s, npu) * align_to(ic, 64) * kh * kw + extras(s);
  }
  int sizes[3];
  const int coeff = static_cast<int>(E);
  auto fit = [&](int ih, int iw, int oh_, int ow_) {
    return is_local_mem_enough_for3ic(sizes, ic, ih, iw, static_cast<int>(s), oh_, ow_, kernel,
                                      input_dtype, result_dtype, coeff, use_3ic_optimize);
  };
  if (fit(ishape->h, ishape->w, oh, ow)) return;
  // Read directly after the test of the full image. Each later call of fit() overwrites sizes with
  // those of a smaller slice.
  const int64_t X = sizes[0], I = sizes[1];
  // The expanded plane and the input over the free memory, plus one, give the first row count to
  // try, capped at one output row per section. The division is possible because E leaves at least
  // five banks.
  sections[1] = static_cast<int>(std::min<int64_t>(oh, (X + I) / (lms - align_to(E, bank)) + 1));
  if (oh > 1) {
    for (;; ++sections[1]) {
      const int r = static_cast<int>(div_up(oh, sections[1]));
      if (fit(kh_ext + stride->h * (r - 1), ishape->w, r, ow)) return;
      if (r == 1) break;
    }
  } else {
    sections[1] = 1;
  }
  if (ow > 1) {
    // Reached when single output rows did not fit either, so each test takes one output row and
    // the kernel's row span.
    for (sections[2] = 1;; ++sections[2]) {
      const int c = static_cast<int>(div_up(ow, sections[2]));
      if (fit(kh_ext, kw_ext + stride->w * (c - 1), 1, c)) return;
      if (c == 1) break;
    }
  }
  backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "split_conv_quant_for3ic", "valid");
}

namespace {

// Both three-input-channel forms: each input channel is broadcast to K
// lanes and a depthwise pass with one-hot kernels shifts copy k by tap k,
// so that the main convolution runs on ic x K channels with a kernel K
// times smaller.
void conv_quant_3ic(bool sym, uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr,
                    uint64_t kzp_addr, uint64_t pad_addr, uint64_t output_addr, const dim4* ishape,
                    int groups, int oc, const dim2* kernel, const dim2* stride,
                    const dim2* dilation, const padding_t* pad, bool has_bias, bool result_add,
                    bool kzp_is_const, bool pad_is_const, int kzp_val, int pad_val,
                    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
                    data_type_t kzp_dtype, int quant_mode, data_type_t output_dtype,
                    int use_3ic_optimize, ROUND_MODE round_mode, bool do_relu, int relu_upper_limit,
                    uint8_t rshift_num, bool bias_lane_arranged) {
  const char* const func = sym ? "nodechip_conv_quant_sym_parallel_3ic_optimized"
                               : "nodechip_conv_quant_asym_parallel_3ic_optimized";
  // Without one of the two low bits there is no direction to fold, and K would be 1.
  if ((use_3ic_optimize & 3) == 0) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "0");
  // The fold pads with one scalar: per-channel pad values have no place.
  if (!pad_is_const) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "pad_is_const");
  const quant_shape q = shape_of(ishape, groups, oc, kernel, stride, dilation, pad);
  const fold3ic f = fold_of(use_3ic_optimize, kernel);
  const int npu = tpu_npu_num();
  // Each copy of an input channel needs a lane of its own, since lane numbers are computed
  // directly from i * K below. With 64 lanes, 3 channels and a 3 x 3 fold use 27, but a 5 x 5 fold
  // would need 75 and is refused.
  if (int64_t{q.icg} * f.K > npu)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "ic * K <= NPU_NUM");
  const bool acc_unsigned = !sym && !tpu_is_data_type_signed(input_dtype) &&
                            !tpu_is_data_type_signed(weight_dtype) &&
                            !tpu_is_data_type_signed(kzp_dtype) && kzp_is_const && kzp_val == 0;
  // The symmetric command delivers its final type, so there the buffers and the store all use
  // output_dtype. The asymmetric form keeps 32-bit sums as in the general kernel.
  const data_type_t acc_dtype = sym ? output_dtype : acc_unsigned ? DT_UINT32 : DT_INT32;
  const data_type_t sum_dtype = sym ? output_dtype
                                : acc_unsigned && !tpu_is_data_type_signed(bias_dtype) ? DT_UINT32
                                                                                       : DT_INT32;
  const data_type_t stored = sym ? output_dtype : quant_mode == 2 ? output_dtype : sum_dtype;
  const dim4 os{q.n, q.oc, q.oh, q.ow};
  int sec[4];
  // For the symmetric form the zero point and the mode are replaced by neutral values, so the
  // planner does not reserve room for them.
  split_conv_quant_for3ic(ishape, &os, groups, kernel, dilation, stride, has_bias,
                          sym || kzp_is_const, sym || pad_is_const, sym ? 0 : quant_mode,
                          input_dtype, bias_dtype, acc_dtype, sec, use_3ic_optimize);
  quant_plan p{};
  p.nsecs = sec[0];
  p.ohsecs = sec[1];
  p.owsecs = sec[2];
  p.ocsecs = sec[3];
  p.nslice = static_cast<int>(div_up(q.n, p.nsecs));
  p.ocslice = static_cast<int>(div_up(q.ocg, p.ocsecs));
  if (p.ocsecs > 1) p.ocslice = static_cast<int>(align_to(p.ocslice, npu));
  p.ohslice = static_cast<int>(div_up(q.oh, p.ohsecs));
  p.owslice = static_cast<int>(div_up(q.ow, p.owsecs));
  printf("[DBG] nsecs=%d  nslice=%d\n", p.nsecs, p.nslice);
  printf("[DBG] ocsecs=%d  ocslice=%d\n", p.ocsecs, p.ocslice);
  printf("[DBG] ohsecs=%d  ohslice=%d\n", p.ohsecs, p.ohslice);
  printf("[DBG] owsecs=%d  owslice=%d\n", p.owsecs, p.owslice);

  const int64_t eu32 = tpu_eu_num(DT_INT32);
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int64_t D = div_up(p.ocslice, npu);
  // Taps left for the main convolution after K of them have moved into the channels: a 3 x 3
  // kernel with code 1 keeps 3, with code 3 just 1.
  const int64_t points = int64_t{q.kh} * q.kw / f.K;
  // Channels seen by the main convolution, rounded to the weight unit of 64. For 3 input channels,
  // K = 3 and 3 remaining taps an output channel takes 3 * 64 = 192 bytes.
  const int64_t icK = align_to(int64_t{q.icg} * f.K, 64);
  const int64_t per_channel = points * icK;
  // The symmetric form has no merged block, so its weights start at local address 0 whatever
  // quant_mode says.
  auto block_bytes = [&](int64_t d) {
    return sym               ? int64_t{0}
           : quant_mode == 2 ? 4 * align_to(3 + (d - 1) * eu32 + (has_bias ? d : 0), eu32)
           : quant_mode == 1 ? 4 * align_to(has_bias ? d : 0, eu32)
                             : int64_t{0};
  };
  const int64_t bias_at = block_bytes(D) + D * per_channel;
  const int64_t bias_bytes =
      sym ? (has_bias ? 2 * D : 0)
          : (quant_mode == 0 && has_bias ? D * tpu_data_type_size(bias_dtype) : 0);
  const int64_t kzp_at = bias_at + bias_bytes;
  const int64_t pad_at = align_to(kzp_at + (sym || kzp_is_const ? 0 : D), 2);
  const int64_t coeff_end = pad_at;
  // Extent of the expanded plane: output rows if the one-hot pass already strides over the rows,
  // otherwise the input rows of the slice. This mirrors the calculation in
  // is_local_mem_enough_for3ic().
  const int64_t Hx =
      f.fh ? p.ohslice : std::min<int64_t>(q.ih, q.kh_ext + int64_t{p.ohslice - 1} * q.sh);
  const int64_t Wx =
      f.fw ? p.owslice : std::min<int64_t>(q.iw, q.kw_ext + int64_t{p.owslice - 1} * q.sw);
  const int64_t expanded =
      div_up(int64_t{q.icg} * f.K, npu) * p.nslice * feature_bytes(Hx * Wx, input_dtype);
  const int64_t buf_at = align_to(coeff_end, bank);
  // The one-hot kernels lie behind the expanded plane with some spacing. The first input buffer
  // starts after K + 128 further bytes, so steps do not write over them.
  const int64_t onehot_at = align_to(buf_at + expanded, 64) + 128;
  const int64_t ihs = std::min<int64_t>(q.kh_ext + int64_t{p.ohslice - 1} * q.sh, q.ih);
  const int64_t iws = std::min<int64_t>(q.kw_ext + int64_t{p.owslice - 1} * q.sw, q.iw);
  const int64_t isize = div_up(q.icg, npu) * p.nslice * feature_bytes(ihs * iws, input_dtype);
  const int64_t osize = D * p.nslice * feature_bytes(int64_t{p.ohslice} * p.owslice, sum_dtype);
  const int64_t in0 = align_to(buf_at + f.K + 128 + expanded, bank);
  const int64_t in1 = align_to(in0 + isize, bank);
  const int64_t out0 = align_to(in1 + isize, bank), out1 = align_to(out0 + osize, bank);
  if (out1 + osize > lms)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func,
                            "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE");
  printf("[DBG] weight   local addr = 0x%x, bank id = %d\n", 0, 0);
  // The symmetric form has no bias, kzp or pad lines.
  const std::pair<const char*, int64_t> lines[] = {
      {"bias    ", bias_at}, {"kzp     ", kzp_at}, {"pad     ", pad_at}, {"buffer  ", buf_at},
      {"in  ping", in0},     {"in  pong", in1},    {"out ping", out0},   {"out pong", out1}};
  for (size_t i = sym ? 3 : 0; i < sizeof(lines) / sizeof(lines[0]); ++i)
    printf("[DBG] %s local addr = 0x%x, bank id = %d\n", lines[i].first,
           static_cast<unsigned>(lines[i].second), static_cast<int>(lines[i].second / bank));
  if (!sym && quant_mode == 1 && p.ocsecs > 1) {
    printf("[ERR] Not implement.");
    fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "0");
  }
  if (sym && has_bias && bias_lane_arranged && groups != 1)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "groups ==1");

  // One-hot kernels: lane c holds a 1 at tap c mod K.
  const uint32_t onehot = static_cast<uint32_t>(onehot_at);
  {
    // The kernels are built once before the loops and are used by each step. Zeros are written
    // first, over all lanes, and then a single 1 per lane.
    const dim4 kshape{1, q.icg * f.K, 1, f.K};
    tpu_bdc_set_C(onehot, scalar32_t{0}, &kshape, nullptr, DT_UINT8);
    // Single bytes: the strided form takes any byte address.
    const dim4 one{1, 1, 1, 1};
    // The lane number sits above bit 18 of the address and the byte offset below it. With K = 9, c
    // = 13 writes to lane 13 at offset 13 % 9 = 4: copy 4 of input channel 1.
    for (int c = 0; c < q.icg * f.K; ++c)
      tpu_bdc_set_C((static_cast<uint32_t>(c) << 18) | (onehot + static_cast<uint32_t>(c % f.K)),
                    scalar32_t{1}, &one, &one, DT_UINT8);
  }
  const buffers buf{{static_cast<uint32_t>(in0), static_cast<uint32_t>(in1)},
                    {static_cast<uint32_t>(out0), static_cast<uint32_t>(out1)}};
  const uint32_t expanded_at = static_cast<uint32_t>(buf_at);
  // The fold needs a pad scalar in both forms; in the symmetric one it is zero.
  const scalar32_t pad_c{tpu_cast(static_cast<uint32_t>(sym ? 0 : pad_val), input_dtype, DT_INT32,
                                  RM_HALF_AWAY_FROM_ZERO)};
  const scalar32_t kzp_c{
      tpu_cast(static_cast<uint32_t>(kzp_val), kzp_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  const sym_quant_output cmd = sym_quant_output_of(output_dtype, input_dtype, weight_dtype,
                                                   bias_dtype, has_bias, do_relu, relu_upper_limit);
  const scalar32_t limit{
      tpu_cast(static_cast<uint32_t>(cmd.upper), cmd.dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  const dim2 fold_kernel{f.Kh, f.Kw};
  // Stride and dilation of a folded direction are used up by the one-hot pass, and the main
  // convolution then steps by 1 there. With code 1 and strides 2 x 2 the fold gets {2, 1} and the
  // main pass {1, 2}. Applying one in both passes would stride twice.
  const dim2 fold_stride{f.fh ? q.sh : 1, f.fw ? q.sw : 1};
  const dim2 fold_dil{f.fh ? q.dh : 1, f.fw ? q.dw : 1};
  const dim2 main_kernel{f.fh ? 1 : q.kh, f.fw ? 1 : q.kw};
  const dim2 main_stride{f.fh ? 1 : q.sh, f.fw ? 1 : q.sw};
  const dim2 main_dil{f.fh ? 1 : q.dh, f.fw ? 1 : q.dw};
  const int bsz = tpu_data_type_size(bias_dtype);
  const int64_t D_all = div_up(q.oc, npu);
  int pp = 0;
  for (int g = 0; g < groups; ++g) {
    for (int o0 = 0; o0 < q.ocg; o0 += p.ocslice) {
      const int s = std::min(p.ocslice, q.ocg - o0);
      const int c0 = g * q.ocg + o0;
      const int64_t Ds = div_up(s, npu);
      // As in the general kernel, the weights follow the block of the current section, whose
      // length depends on Ds and not on D.
      const int64_t weights_at = block_bytes(Ds);
      if (sym || quant_mode == 0) {
        // The width of 64 is one weight unit, and the rows count the units of a channel: the
        // remaining taps times the rounded folded channels over 64.
        const dim4 wshape{1, s, static_cast<int>(points * (icK / 64)), 64};
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        tpu_gdma_cpy_S2L(0, weight_addr + static_cast<uint64_t>(c0) * per_channel, &wshape, &wdst,
                         &wsrc, weight_dtype);
        if (has_bias) {
          const dim4 bshape = sym && bias_lane_arranged
                                  ? dim4{1, npu, 1, static_cast<int>(div_up(s, npu))}
                                  : dim4{1, s, 1, 1};
          const uint64_t from = sym && bias_lane_arranged ? static_cast<uint64_t>(o0 / npu) * bsz
                                                          : static_cast<uint64_t>(c0) * bsz;
          tpu_gdma_compact_S2L(static_cast<uint32_t>(bias_at), bias_addr + from, &bshape,
                               bias_dtype);
        }
      } else {
        load_merged_coeffs(weight_addr, weight_dtype, groups, p, c0, s, has_bias, per_channel,
                           block_bytes(Ds), block_bytes(D_all), D_all, func);
      }
      if (!sym && !kzp_is_const) {
        const dim4 kshape{1, s, 1, 1};
        tpu_gdma_compact_S2L(static_cast<uint32_t>(kzp_at), kzp_addr + static_cast<uint64_t>(c0),
                             &kshape, kzp_dtype);
      }
      // Mode 0 and the symmetric form read the separate bias area. For merged blocks the position
      // inside the block is used, the same as in the general kernel.
      const int64_t bias_local = sym || quant_mode == 0 ? bias_at
                                 : quant_mode == 1      ? 0
                                                        : 4 * ((Ds - 1) * eu32 + 3);
      run_section(
          q, p, buf, g, c0, s, *pad, input_addr, output_addr, input_dtype, stored,
          !sym && result_add, &pp, [&](const step_slice& st, uint32_t in, uint32_t out) {
            // Fold, step 1: channel i to lanes i x K .. i x K + K - 1,
            // the highest channel first so that no channel is overwritten
            // before it is broadcast.
            for (int i = q.icg - 1; i >= 0; --i) {
              // The copies keep the byte offset of the input buffer and differ in the lane alone.
              // With K = 9, channel 1 goes from lane 1 to lanes 9 to 17, and then channel 0 fills
              // lanes 0 to 8, over the original of channel 1, which is no longer needed.
              const dim4 bshape{1, f.K, st.window.h, st.window.w};
              tpu_bdc_npu_bcast((static_cast<uint32_t>(i * f.K) << 18) | in,
                                (static_cast<uint32_t>(i) << 18) | in, &bshape, input_dtype);
            }
            // Step 2: the one-hot depthwise pass shifts copy k by tap k.
            const dim4 fshape{1, q.icg * f.K, st.window.h, st.window.w};
            // Each direction is padded exactly once: here if it is folded, and otherwise in the
            // main convolution through mpad. The slice's padding is thus split between the two
            // passes.
            const padding_t fpad{f.fh ? st.pad.top : 0, f.fh ? st.pad.bottom : 0,
                                 f.fw ? st.pad.left : 0, f.fw ? st.pad.right : 0};
            // A kernel with a single 1 and no shift passes the chosen pixel through unchanged, so
            // the result keeps input_dtype and the main convolution can treat it as ordinary
            // input.
            tpu_bdc_int8_depthwise2d(expanded_at, in, onehot, 0, pad_c, &fshape, &fold_kernel,
                                     &fpad, &fold_stride, &fold_dil, input_dtype, input_dtype,
                                     DT_UINT8, DT_INT32, 0, false, false, RM_HALF_TO_EVEN);
            // Shape after the one-hot pass: K times the channels, with output extents where the
            // fold has already strided and window extents elsewhere.
            const dim4 xshape{1, q.icg * f.K, f.fh ? st.rows_out : st.window.h,
                              f.fw ? st.cols_out : st.window.w};
            const padding_t mpad{f.fh ? 0 : st.pad.top, f.fh ? 0 : st.pad.bottom,
                                 f.fw ? 0 : st.pad.left, f.fw ? 0 : st.pad.right};
            const dim4 oshape{1, s, st.rows_out, st.cols_out};
            if (sym) {
              // The bias, the shift and ReLU are part of this command. The symmetric branch
              // therefore returns after the optional clamp and skips the separate steps that
              // follow for the asymmetric form.
              tpu_bdc_int8_sym_quant_conv2d(out, expanded_at, 0, static_cast<uint32_t>(bias_at),
                                            &xshape, nullptr, s, &main_kernel, &mpad, &main_stride,
                                            &main_dil, cmd.dtype, input_dtype, weight_dtype,
                                            cmd.bias_dtype, rshift_num, has_bias, cmd.do_relu);
              if (cmd.upper >= 1)
                tpu_bdc_min_C(out, out, limit, &oshape, nullptr, nullptr, cmd.dtype);
              return;
            }
            if (kzp_is_const)
              tpu_bdc_int8_asym_quant_conv2d(out, expanded_at, static_cast<uint32_t>(weights_at),
                                             kzp_c, pad_c, &xshape, nullptr, s, &main_kernel, &mpad,
                                             &main_stride, &main_dil, acc_dtype, input_dtype,
                                             weight_dtype, kzp_dtype, result_add);
            else
              tpu_bdc_int8_asym_pc_quant_conv2d(
                  out, expanded_at, static_cast<uint32_t>(weights_at),
                  static_cast<uint32_t>(kzp_at), static_cast<uint32_t>(pad_at), &xshape, nullptr, s,
                  &main_kernel, &mpad, &main_stride, &main_dil, acc_dtype, input_dtype,
                  weight_dtype, kzp_dtype, result_add);
            // The separate bias addition repeats one value per channel over the plane through zero
            // row and column strides, and gives a result in sum_dtype.
            if (has_bias) {
              const dim4 bst{0, 1, 0, 0};
              tpu_bdc_int_add(out, out, static_cast<uint32_t>(bias_local), &oshape, nullptr,
                              nullptr, &bst, sum_dtype, acc_dtype, bias_dtype, 0, RM_HALF_TO_EVEN,
                              true);
            }
            // Runs last and in place, on sums that already include the bias, with the words at
            // local address 0 where the merged block begins.
            if (quant_mode == 2)
              nodechip_requant_int_local(static_cast<int32_t>(out), static_cast<int32_t>(out), 0,
                                         static_cast<int32_t>(out), 1, s, st.rows_out, st.cols_out,
                                         1, 0, 0, 0, DT_INT32, output_dtype, 2, round_mode);
          });
    }
  }
}

}  // namespace

// Asymmetric entry to the shared folded kernel. ReLU, upper limit, shift and the lane-arranged
// bias flag are passed as off or zero, because that kernel uses them for the symmetric form alone.
extern "C" void nodechip_conv_quant_asym_parallel_3ic_optimized(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr,
    uint64_t pad_addr, uint64_t output_addr, const dim4* ishape, int groups, int oc,
    const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad,
    bool has_bias, bool result_add, bool kzp_is_const, bool pad_is_const, int kzp_val, int pad_val,
    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
    data_type_t kzp_dtype, int quant_mode, data_type_t output_dtype, int use_3ic_optimize,
    ROUND_MODE round_mode) {
  conv_quant_3ic(false, input_addr, weight_addr, bias_addr, kzp_addr, pad_addr, output_addr, ishape,
                 groups, oc, kernel, stride, dilation, pad, has_bias, result_add, kzp_is_const,
                 pad_is_const, kzp_val, pad_val, input_dtype, weight_dtype, bias_dtype, kzp_dtype,
                 quant_mode, output_dtype, use_3ic_optimize, round_mode, false, 0, 0, false);
}
