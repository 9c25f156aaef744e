// DMA wrappers of the kernel interface: the commands each wrapper emits
// (decoded through the command fields), the splitting of large shapes, and
// the data the wrappers move on the C model against an index model of the
// copies and transposes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "cmodel_common.h"
#include "gdma_cmd_format.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The three global buffers start above 4 GiB, so their high address word is 1 and a wrapper that
// dropped the upper register would fail the address checks. G0 usually holds input, G1 the result,
// and G2 a mask, an index table or an intermediate. They lie about 4 MiB apart, far more than a
// test moves.
constexpr uint64_t G0 = 0x100010000ull;
constexpr uint64_t G1 = 0x100400000ull;
constexpr uint64_t G2 = 0x100800000ull;

// Builds the kernel-side local address: each NPU owns 0x40000 bytes, so the NPU index sits above
// bit 18. For example, lmem(3, 0x100) is 0xC0100. The offset must stay below 0x40000, since the OR
// would otherwise mix it into the NPU bits.
uint32_t lmem(int npu, uint32_t offset) { return (static_cast<uint32_t>(npu) << 18) | offset; }
// The same position as lmem(), but in the form a command carries, with GDMA_LMEM_ADDR_BASE set.
// Calls take lmem() and expectations take this one, so the translation between the two is itself
// under test.
uint64_t lmem_cmd_addr(int npu, uint32_t offset) {
  return GDMA_LMEM_ADDR_BASE | (static_cast<uint64_t>(npu) << 18) | offset;
}

// Reads one field of a captured command. A register id holds the field's bit position in its low
// 16 bits, which is why strides() can step by 32 and why the failure message masks with 0xFFFF.
uint64_t field(const Words& cmd, uint32_t reg) { return get_reg_id_val(cmd.data(), reg); }
// Joins the low word and the high part into one 64-bit address, so cases can compare whole
// addresses.
uint64_t src_addr(const Words& c) {
  return field(c, GDMA_REG_src_addr_l) | (field(c, GDMA_REG_src_addr_h) << 32);
}
uint64_t dst_addr(const Words& c) {
  return field(c, GDMA_REG_dst_addr_l) | (field(c, GDMA_REG_dst_addr_h) << 32);
}

using Fields = std::vector<std::pair<uint32_t, uint64_t>>;
// The expected content of one command. Source and destination are compared for each command, while
// among the other fields only those listed are checked, so a case names just what it is about.
// Constant fills have no source and expect 0 there.
struct CmdExpect {
  uint64_t src, dst;
  Fields fields;
};
// One call and the commands it must emit, in order. An empty list is an expectation too: the call
// must emit nothing.
struct WrapperCase {
  const char* name;
  std::function<void()> call;
  std::vector<CmdExpect> cmds;
};

Fields sizes_src(int n, int c, int h, int w) {
  return {{GDMA_REG_src_nsize, n},
          {GDMA_REG_src_csize, c},
          {GDMA_REG_src_hsize, h},
          {GDMA_REG_src_wsize, w}};
}
// Expects four strides in n, c, h, w order, relying on the stride registers being consecutive
// 32-bit fields starting at n_reg. The casts keep a stride as its 32-bit pattern, because a
// negative int widened straight to 64 bits could not equal a 32-bit field.
Fields strides(uint32_t n_reg, int n, int c, int h, int w) {
  return {{n_reg, static_cast<uint32_t>(n)},
          {n_reg + 32, static_cast<uint32_t>(c)},
          {n_reg + 64, static_cast<uint32_t>(h)},
          {n_reg + 96, static_cast<uint32_t>(w)}};
}
// Lets a case assemble its expectation from the helper lists. Fields are appended, not merged, so
// a register named twice would be compared against both values.
Fields operator+(Fields a, const Fields& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The fields that select the operation. The prec argument is the format code found in the command,
// not the data_type_t: the cases below pair INT8 with 0, FP16 with 1, FP32 with 2, INT16 with 3
// and INT32 with 4.
Fields kind(GDMA_TYPE type, int sf, int prec, int stride_enable) {
  return {{GDMA_REG_type, type},
          {GDMA_REG_special_function, sf},
          {GDMA_REG_src_format, prec},
          {GDMA_REG_stride_enable, stride_enable}};
}
// First registers of the source and destination stride groups, for use as the n_reg argument of
// strides().
constexpr uint32_t SN = GDMA_REG_src_nstride, DN = GDMA_REG_dst_nstride;

// Runs each wrapper under a Capture and compares the emitted commands with the table. Shapes and
// strides are static so that the lambdas can take their addresses without capturing anything.
TEST(KernelDmaCommands, EachWrapperEmitsItsOperands) {
  static const dim4 s2345{2, 3, 4, 5};
  // Sizes around the largest W one command takes, 65535: exactly at the limit, one past it, and
  // twice the limit. They split into one piece, 65535 + 1, and 65535 + 65535.
  static const dim4 w65535{1, 1, 1, 65535}, w65536{1, 1, 1, 65536}, w131070{1, 1, 1, 131070};
  // 70000 elements split into 65535 and 4465. At 4 bytes each the second piece starts 262140 bytes
  // on, still just below the 262144 bytes of one NPU.
  static const dim4 fp70000{1, 1, 1, 70000};
  static const dim4 c64{1, 64, 2, 3};
  // Caller strides that differ from any packed or aligned default of the shapes used here, so a
  // wrapper that ignored them would show up.
  static const dim4 given{100, 50, 10, 1};
  const uint64_t L3 = lmem_cmd_addr(3, 0x100);
  const std::vector<WrapperCase> cases = {
      {"S2L within limits: one aligned command",
       [] { tpu_gdma_cpy_S2L(lmem(3, 0x100), G0, &w65535, nullptr, nullptr, DT_INT8); },
       {{G0, L3, kind(GDMA_TYPE_TENSOR, 0, 0, 0) + sizes_src(1, 1, 1, 65535)}}},
      {"S2L 65536: W 65535 then W 1 one piece further on",
       [] { tpu_gdma_cpy_S2L(lmem(3, 0x100), G0, &w65536, nullptr, nullptr, DT_INT8); },
       {{G0, L3, sizes_src(1, 1, 1, 65535)},
        {G0 + 65535, lmem_cmd_addr(3, (0x100 + 65535) % 0x40000), sizes_src(1, 1, 1, 1)}}},
      {"S2L 131070: two full pieces",
       [] { tpu_gdma_cpy_S2L(lmem(3, 0x100), G0, &w131070, nullptr, nullptr, DT_INT8); },
       {{G0, L3, sizes_src(1, 1, 1, 65535)},
        {G0 + 65535, lmem_cmd_addr(3, 0x100 + 65535), sizes_src(1, 1, 1, 65535)}}},
      {"S2L FP32 70000: second piece 65535 x 4 bytes on",
       [] { tpu_gdma_cpy_S2L(lmem(0, 0), G0, &fp70000, nullptr, nullptr, DT_FP32); },
       {{G0, lmem_cmd_addr(0, 0), kind(GDMA_TYPE_TENSOR, 0, 2, 0) + sizes_src(1, 1, 1, 65535)},
        {G0 + 65535 * 4, lmem_cmd_addr(0, (65535 * 4) % 0x40000), sizes_src(1, 1, 1, 4465)}}},
      {"S2L source stride only: aligned local stride at NPU 1",
       [] { tpu_gdma_cpy_S2L(lmem(1, 0), G0, &c64, nullptr, &given, DT_INT8); },
       // slot 64 bytes; channels 1..64 span two lanes
       {{G0, lmem_cmd_addr(1, 0),
         kind(GDMA_TYPE_TENSOR, 0, 0, 1) + strides(SN, 100, 50, 10, 1) +
             strides(DN, 128, 64, 3, 1)}}},
      {"L2S: continuous destination default",
       [] { tpu_gdma_cpy_L2S(G1, lmem(2, 0x40), &s2345, nullptr, &given, DT_INT16); },
       {{lmem_cmd_addr(2, 0x40), G1,
         kind(GDMA_TYPE_TENSOR, 0, 3, 1) + strides(SN, 100, 50, 10, 1) +
             strides(DN, 60, 20, 5, 1)}}},
      {"nc_trans S2L: source (3,2,4,5) continuous",
       [] {
         // The shape names the destination (2,3,4,5), so the source is (3,2,4,5). Its packed
         // strides are h = 5, c = 4 x 5 = 20 and n = 2 x 20 = 40, which the case expects although
         // the call gives only the destination stride.
         static const dim4 d{200, 40, 5, 1};
         tpu_gdma_cpy_nc_trans_S2L(lmem(0, 0), G0, &s2345, &d, nullptr, DT_INT8);
       },
       {{G0, lmem_cmd_addr(0, 0),
         kind(GDMA_TYPE_TENSOR, GDMA_SF_NC_TRANS, 0, 1) + sizes_src(3, 2, 4, 5) +
             strides(SN, 40, 20, 5, 1) + strides(DN, 200, 40, 5, 1)}}},
      {"nc_trans L2S: source stride aligned over (3,2,4,5)",
       [] {
         // With the source stride null, the local side is laid out for the source shape (3,2,4,5).
         // One channel needs 4 x 5 = 20 bytes, rounded up to 64, and both channels fit in one row
         // of NPUs, so n is 64 as well.
         static const dim4 d{60, 20, 5, 1};
         tpu_gdma_cpy_nc_trans_L2S(G1, lmem(0, 0), &s2345, &d, nullptr, DT_INT8);
       },
       {{lmem_cmd_addr(0, 0), G1,
         kind(GDMA_TYPE_TENSOR, GDMA_SF_NC_TRANS, 0, 1) + sizes_src(3, 2, 4, 5) +
             strides(SN, 64, 64, 5, 1)}}},
      {"cw_trans S2L with null strides: stride enable 0",
       [] { tpu_gdma_cpy_cw_trans_S2L(lmem(0, 0), G0, &s2345, nullptr, nullptr, DT_INT8); },
       {{G0, lmem_cmd_addr(0, 0),
         Fields{{GDMA_REG_type, GDMA_TYPE_CW_TRANS}, {GDMA_REG_stride_enable, 0}} +
             sizes_src(2, 5, 4, 3)}}},
      {"cw_trans S2S with given strides: stride enable 1",
       [] {
         // All six n, c and h strides differ, so swapping the sides or two axes cannot go
         // unnoticed. W stays 1 because these transposes assert it. The emitted source size is
         // (2,5,4,3), the destination shape with C and W exchanged.
         static const dim4 d{90, 30, 7, 1}, s{80, 20, 5, 1};
         tpu_gdma_cpy_cw_trans_S2S(G1, G0, &s2345, &d, &s, DT_INT8);
       },
       {{G0, G1,
         Fields{{GDMA_REG_type, GDMA_TYPE_CW_TRANS}, {GDMA_REG_stride_enable, 1}} +
             sizes_src(2, 5, 4, 3) +
             Fields{{GDMA_REG_src_nstride, 80},
                    {GDMA_REG_src_cstride, 20},
                    {GDMA_REG_src_hstride, 5},
                    {GDMA_REG_dst_nstride, 90},
                    {GDMA_REG_dst_cstride, 30},
                    {GDMA_REG_dst_hstride, 7}}}}},
      {"S2S 65536: two general pieces",
       [] { tpu_gdma_cpy_S2S(G1, G0, &w65536, nullptr, nullptr, DT_INT16); },
       {{G0, G1, Fields{{GDMA_REG_type, GDMA_TYPE_TENSOR}} + sizes_src(1, 1, 1, 65535)},
        {G0 + 65535 * 2, G1 + 65535 * 2, sizes_src(1, 1, 1, 1)}}},
      {"S2S with N 0 emits nothing",
       [] {
         // A zero dimension must end the call before a command is built. The empty expectation
         // makes the size check below the whole test.
         static const dim4 z{0, 3, 4, 5};
         tpu_gdma_cpy_S2S(G1, G0, &z, nullptr, nullptr, DT_INT8);
       },
       {}},
      {"L2L: each side aligned at its own NPU",
       [] { tpu_gdma_cpy_L2L(lmem(63, 0), lmem(0, 0x200), &c64, nullptr, nullptr, DT_INT8); },
       {{lmem_cmd_addr(0, 0x200), lmem_cmd_addr(63, 0),
         Fields{{GDMA_REG_type, GDMA_TYPE_TENSOR}} + strides(SN, 64, 64, 3, 1) +
             strides(DN, 128, 64, 3, 1)}}},
      {"matrix_trans L2S passes (cols, rows)",
       [] { tpu_gdma_matrix_trans_L2S(G1, lmem(0, 0), 3, 70, 16, 80, DT_INT8); },
       {{lmem_cmd_addr(0, 0), G1,
         Fields{{GDMA_REG_type, GDMA_TYPE_MATRIX},
                {GDMA_REG_special_function, 1},
                {GDMA_REG_dst_nstride + 64, 80},  // global row stride
                {GDMA_REG_dst_hsize, 70},
                {GDMA_REG_dst_wsize, 3}}}}},
      {"vector S2L: one row, row stride 0",
       [] { tpu_gdma_vector_S2L(lmem(5, 0), G0, 100, 16, DT_FP32); },
       {{G0, lmem_cmd_addr(5, 0),
         Fields{{GDMA_REG_type, GDMA_TYPE_MATRIX},
                {GDMA_REG_src_hstride, 0},
                {GDMA_REG_src_hsize, 1},
                {GDMA_REG_src_wsize, 100},
                {GDMA_REG_dst_csize, 7},
                {GDMA_REG_dst_wsize, 16}}}}},
      {"set_C_system 65536: fills of 65535 and 1, the second 65535 bytes on",
       [] { tpu_gdma_set_C_system(G0, scalar32_t{0x1A2B3C5Du}, &w65536, nullptr, DT_INT8); },
       {{0, G0,
         Fields{{GDMA_REG_const_fill, 1},
                {GDMA_REG_const_value, 0x5D},
                {GDMA_REG_dst_wsize, 65535},
                {GDMA_REG_stride_enable, 1}}},
        {0, G0 + 65535, Fields{{GDMA_REG_dst_wsize, 1}, {GDMA_REG_dst_nstride, 65536}}}}},
      {"set_C_local FP16 at NPU 1: n stride of two slots",
       [] {
         // Starting at NPU 1, 64 channels run past NPU 63 and need a second slot. A slot is 64
         // bytes, or 32 FP16 elements, so the channel stride is 32 and the n stride 2 x 32 = 64.
         static const dim4 s{1, 64, 1, 1};
         tpu_gdma_set_C_local(lmem(1, 0x80), scalar32_t{0x3C00u}, &s, nullptr, DT_FP16);
       },
       {{0, lmem_cmd_addr(1, 0x80),
         Fields{{GDMA_REG_const_value, 0x3C00}, {GDMA_REG_src_format, 1}} +
             strides(DN, 64, 32, 1, 1)}}},
      {"mask select L2S with a global mask: whole address",
       [] {
         // The false flag marks the mask address as global, so it must reach the index registers
         // whole, split over the low and high words. The data and the mask have separate types,
         // hence the two format codes 2 and 3.
         tpu_gdma_mask_select_L2S(G1, lmem(2, 0x40), G2 + 64, false, &s2345, DT_FP32, DT_UINT16);
       },
       {{lmem_cmd_addr(2, 0x40), G1,
         Fields{{GDMA_REG_type, GDMA_TYPE_MASKED_SELECT},
                {GDMA_REG_src_format, 2},
                {GDMA_REG_dst_format, 3},
                {GDMA_REG_index_addr_l, (G2 + 64) & 0xFFFFFFFFu},
                {GDMA_REG_index_addr_h, (G2 + 64) >> 32}}}}},
      {"mask select S2S with a local mask: offset and NPU",
       [] { tpu_gdma_mask_select_S2S(G1, G0, lmem(5, 0x100), true, &s2345, DT_INT8, DT_UINT8); },
       {{G0, G1,
         Fields{{GDMA_REG_index_addr_l, lmem_cmd_addr(5, 0x100) & 0xFFFFFFFFu},
                {GDMA_REG_dst_format, 0}}}}},
      {"nonzero S2S: INT32 indices, value passed through",
       [] { tpu_gdma_nonzero_S2S(G1, G0, &s2345, DT_INT16, 77); },
       {{G0, G1,
         Fields{{GDMA_REG_type, GDMA_TYPE_NONZERO},
                {GDMA_REG_src_format, 3},
                {GDMA_REG_dst_format, 4}}}}},
      {"gather with no strides: stride enable 0",
       [] {
         // The shape is that of the output, so its H of 4 goes to the destination and the separate
         // argument 6 gives the rows of the param. With all strides null the stride fields stay 0.
         static const dim4 s{1, 3, 4, 5};
         tpu_gdma_h_gather_S2S(G1, G0, G2, false, scalar32_t{9}, &s, 6, nullptr, nullptr, nullptr,
                               DT_INT8);
       },
       {{G0, G1,
         Fields{{GDMA_REG_type, GDMA_TYPE_GATHER},
                {GDMA_REG_stride_enable, 0},
                {GDMA_REG_sg_const_value, 9},
                {GDMA_REG_sg_src_hsize, 6},
                {GDMA_REG_sg_dst_hsize, 4},
                {GDMA_REG_sg_wsize, 5},
                {GDMA_REG_sg_src_cstride, 0}}}}},
      {"gather with only an index stride: defaults for output and param",
       [] {
         // One given stride turns strides on for the whole command, so the other two must be
         // filled in. The global param is packed: h = 5, c = 6 x 5 = 30. The local INT16 output
         // needs 20 elements, or 40 bytes, per channel, rounded up to 64 bytes, which is 32
         // elements.
         static const dim4 s{1, 3, 4, 5}, is{12, 4, 1, 1};
         tpu_gdma_h_gather_S2L(lmem(1, 0), G0, G2, false, scalar32_t{0}, &s, 6, nullptr, nullptr,
                               &is, DT_INT16);
       },
       {{G0, lmem_cmd_addr(1, 0),
         Fields{{GDMA_REG_stride_enable, 1},
                {GDMA_REG_sg_src_cstride, 30},
                {GDMA_REG_sg_src_hstride, 5},
                {GDMA_REG_sg_dst_cstride, 32},
                {GDMA_REG_sg_dst_hstride, 5},
                {GDMA_REG_sg_index_cstride, 4},
                {GDMA_REG_sg_index_hstride, 1}}}}},
      {"scatter L2S with a local index: default index stride is u32 aligned",
       [] {
         // Here the param has 2 rows of 5 bytes per channel, rounded up to a stride of 64. The
         // local index holds 2 entries of 4 bytes, also rounded up to 64 bytes, which is 16 when
         // counted in 32-bit elements.
         static const dim4 s{1, 3, 4, 5}, os{60, 20, 5, 1};
         tpu_gdma_h_scatter_L2S(G1, lmem(0, 0), lmem(7, 0x200), true, &s, 2, &os, nullptr, nullptr,
                                DT_INT8);
       },
       {{lmem_cmd_addr(0, 0), G1,
         Fields{{GDMA_REG_type, GDMA_TYPE_SCATTER},
                {GDMA_REG_sg_src_cstride, 64},
                {GDMA_REG_sg_src_hstride, 5},
                {GDMA_REG_sg_index_cstride, 16},
                {GDMA_REG_sg_dst_cstride, 20},
                {GDMA_REG_index_addr_l, lmem_cmd_addr(7, 0x200) & 0xFFFFFFFFu}}}}},
      {"system copy: count elements",
       [] { tpu_gdma_system_cpy(G1, G0, 77, DT_FP16); },
       {{G0, G1,
         Fields{{GDMA_REG_type, GDMA_TYPE_GENERAL},
                {GDMA_REG_src_format, 1},
                {GDMA_REG_src_cstride, 77}}}}},
  };
  // The Capture is built before the call and dropped at the end of the pass, so the commands of
  // one case never mix with those of the next.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Capture cap;
    tc.call();
    const auto cmds = cap.gdma();
    // Must be fatal: the loop below indexes the expected list by the captured count, and a longer
    // capture would read past its end.
    ASSERT_EQ(tc.cmds.size(), cmds.size());
    for (size_t i = 0; i < cmds.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tc.cmds[i].src, src_addr(cmds[i]));
      EXPECT_EQ(tc.cmds[i].dst, dst_addr(cmds[i]));
      for (const auto& f : tc.cmds[i].fields)
        EXPECT_EQ(f.second, field(cmds[i], f.first)) << "field at bit " << (f.first & 0xFFFF);
      // Command ids count from 1 within a case, so the pieces of a split shape must be numbered
      // consecutively in the order they were emitted.
      EXPECT_EQ(i + 1, field(cmds[i], GDMA_REG_cmd_id)) << "numbered under the kernel's node";
    }
  }
}

// ---- Data on the C model ----

Bytes random_bytes(size_t n, uint32_t seed) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. Equal seeds also
  // give equal leading bytes for different lengths, which matters to callers that reuse a seed.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}
void put_global(uint64_t addr, const Bytes& b) {
  host_dma_copy_s2d_cmodel(addr, b.data(), b.size(), 0);
}
Bytes get_global(uint64_t addr, size_t n) {
  Bytes b(n);
  host_dma_copy_d2s_cmodel(b.data(), addr, n, 0);
  return b;
}
// Widens the first factor so that the whole product is computed in size_t rather than int.
size_t count(const dim4& s) { return static_cast<size_t>(s.n) * s.c * s.h * s.w; }

// dst[n][c][h][w] = src[at(n, c, h, w)], elements of esize bytes.
Bytes remap(const Bytes& src, const dim4& dst_shape, int esize,
            const std::function<size_t(int, int, int, int)>& at) {
  Bytes out(count(dst_shape) * esize);
  // k walks the destination in its packed order, W fastest. The at callback returns an element
  // index, not a byte offset; both indices are scaled by esize here.
  size_t k = 0;
  for (int n = 0; n < dst_shape.n; ++n)
    for (int c = 0; c < dst_shape.c; ++c)
      for (int h = 0; h < dst_shape.h; ++h)
        for (int w = 0; w < dst_shape.w; ++w, ++k)
          std::memcpy(&out[k * esize], &src[at(n, c, h, w) * esize], esize);
  return out;
}

// Adds nothing to OnCmodel; it gives the tests that really move data a suite of their own, apart
// from the command tests that only capture.
class KernelDmaData : public OnCmodel {};

// Each case carries data from G0 to G1, mostly through local memory, and compares the result with
// a reordering computed on the host. The run lambdas receive the result's shape and derive the
// input's shape from it where a plain copy needs that.
TEST_F(KernelDmaData, RoundTripsAndTransposesMatchTheIndexModel) {
  struct Case {
    const char* name;
    dim4 shape;  // the result's shape in global memory
    data_type_t dtype;
    dim4 src_shape;                                     // the input's shape in global memory
    std::function<void(const dim4&, data_type_t)> run;  // G0 -> ... -> G1
    std::function<size_t(const dim4&, int, int, int, int)> at;  // index into the input
  };
  auto ident = [](const dim4& s, int n, int c, int h, int w) {
    return ((static_cast<size_t>(n) * s.c + c) * s.h + h) * s.w + w;
  };
  // Takes result coordinates and the result's shape, and gives the position in an input with N and
  // C exchanged. For shape (3,4,5,6), element (1,2,0,0) comes from (2 x 3 + 1) x 5 x 6 = 210.
  auto nc = [](const dim4& s, int n, int c, int h, int w) {  // input (C, N, H, W)
    return ((static_cast<size_t>(c) * s.n + n) * s.h + h) * s.w + w;
  };
  // The counterpart for exchanged C and W, with H in place. For shape (2,9,3,5), element (0,1,2,3)
  // comes from (3 x 3 + 2) x 9 + 1 = 100.
  auto cw = [](const dim4& s, int n, int c, int h, int w) {  // input (N, W, H, C)
    return ((static_cast<size_t>(n) * s.w + w) * s.h + h) * s.c + c;
  };
  // A start at NPU 3 with a nonzero offset makes wide shapes wrap: the 67 channels of the first
  // case reach NPU 63 and continue in a second slot from NPU 0. A layout computed for NPU 0 would
  // not match.
  const uint32_t L = lmem(3, 0x40);
  const std::vector<Case> cases = {
      {"S2L then L2S at NPU 3",
       {3, 67, 5, 7},
       DT_INT8,
       {3, 67, 5, 7},
       [&](const dim4& s, data_type_t t) {
         tpu_gdma_cpy_S2L(L, G0, &s, nullptr, nullptr, t);
         tpu_gdma_cpy_L2S(G1, L, &s, nullptr, nullptr, t);
       },
       ident},
      {"strided S2L then L2S",
       {2, 5, 3, 9},
       DT_FP32,
       {2, 5, 3, 9},
       [&](const dim4& s, data_type_t t) {
         dim4 ls;
         // The NPU argument has to be the one L starts on, as the stride depends on where the
         // channels wrap. The same stride goes to the load as destination and to the store as
         // source; with different ones the store would read other places than the load wrote.
         tpu_line_aligned_stride(&ls, 3, &s, t);
         tpu_gdma_cpy_S2L(L, G0, &s, &ls, nullptr, t);
         tpu_gdma_cpy_L2S(G1, L, &s, nullptr, &ls, t);
       },
       ident},
      {"nc_trans S2L",
       {3, 4, 5, 6},
       DT_INT16,
       {4, 3, 5, 6},
       [&](const dim4& s, data_type_t t) {
         tpu_gdma_cpy_nc_trans_S2L(L, G0, &s, nullptr, nullptr, t);
         tpu_gdma_cpy_L2S(G1, L, &s, nullptr, nullptr, t);
       },
       nc},
      {"nc_trans L2S",
       {3, 4, 5, 6},
       DT_INT8,
       {4, 3, 5, 6},
       [&](const dim4& s, data_type_t t) {
         // The plain load moves untransposed data and so needs the input's shape, while the
         // transposing store takes the shape of its result. Passing s to both would load the data
         // under the wrong channel count.
         const dim4 in{s.c, s.n, s.h, s.w};
         tpu_gdma_cpy_S2L(L, G0, &in, nullptr, nullptr, t);
         tpu_gdma_cpy_nc_trans_L2S(G1, L, &s, nullptr, nullptr, t);
       },
       nc},
      {"nc_trans L2L to NPU 60",
       {3, 4, 5, 6},
       DT_INT8,
       {4, 3, 5, 6},
       [&](const dim4& s, data_type_t t) {
         const dim4 in{s.c, s.n, s.h, s.w};
         // The four result channels land on NPUs 60 to 63, the last ones available, while the
         // source begins at NPU 3, so the copy cannot rely on both sides sharing a start.
         const uint32_t L2 = lmem(60, 0x8000);
         tpu_gdma_cpy_S2L(L, G0, &in, nullptr, nullptr, t);
         tpu_gdma_cpy_nc_trans_L2L(L2, L, &s, nullptr, nullptr, t);
         tpu_gdma_cpy_L2S(G1, L2, &s, nullptr, nullptr, t);
       },
       nc},
      {"nc_trans S2S",
       {3, 4, 5, 6},
       DT_FP32,
       {4, 3, 5, 6},
       [&](const dim4& s, data_type_t t) {
         tpu_gdma_cpy_nc_trans_S2S(G1, G0, &s, nullptr, nullptr, t);
       },
       nc},
      {"cw_trans S2L",
       {2, 9, 3, 70},
       DT_INT8,
       {2, 70, 3, 9},
       [&](const dim4& s, data_type_t t) {
         // The 70 input channels become the W axis and only 9 channels are stored locally. The
         // shape passed is again that of the result.
         tpu_gdma_cpy_cw_trans_S2L(L, G0, &s, nullptr, nullptr, t);
         tpu_gdma_cpy_L2S(G1, L, &s, nullptr, nullptr, t);
       },
       cw},
      {"cw_trans L2S with a destination stride",
       {2, 9, 3, 5},
       DT_INT16,
       {2, 5, 3, 9},
       [&](const dim4& s, data_type_t t) {
         const dim4 in{s.n, s.w, s.h, s.c};
         dim4 ds;
         // Spells out the packed layout as an explicit stride. The expected bytes stay dense, but
         // the call now has a destination stride that is not null.
         tpu_continuous_stride(&ds, &s);
         tpu_gdma_cpy_S2L(L, G0, &in, nullptr, nullptr, t);
         tpu_gdma_cpy_cw_trans_L2S(G1, L, &s, &ds, nullptr, t);
       },
       cw},
      {"cw_trans S2S",
       {2, 9, 3, 5},
       DT_FP32,
       {2, 5, 3, 9},
       [&](const dim4& s, data_type_t t) {
         tpu_gdma_cpy_cw_trans_S2S(G1, G0, &s, nullptr, nullptr, t);
       },
       cw},
      {"cw_trans L2L",
       {1, 8, 2, 6},
       DT_INT8,
       {1, 6, 2, 8},
       [&](const dim4& s, data_type_t t) {
         const dim4 in{s.n, s.w, s.h, s.c};
         const uint32_t L2 = lmem(10, 0x8000);
         tpu_gdma_cpy_S2L(L, G0, &in, nullptr, nullptr, t);
         tpu_gdma_cpy_cw_trans_L2L(L2, L, &s, nullptr, nullptr, t);
         tpu_gdma_cpy_L2S(G1, L2, &s, nullptr, nullptr, t);
       },
       cw},
      {"compact S2L then strided L2S",
       {2, 70, 3, 5},
       DT_INT8,
       {2, 70, 3, 5},
       [&](const dim4& s, data_type_t t) {
         dim4 cs;
         // The compact load takes no stride argument, so the ordinary store must be told the
         // layout. Left at null it would assume aligned slots. This also ties the compact layout
         // to the stride function instead of to the compact store.
         tpu_compact_stride(&cs, 3, &s);
         tpu_gdma_compact_S2L(L, G0, &s, t);
         tpu_gdma_cpy_L2S(G1, L, &s, nullptr, &cs, t);
       },
       ident},
      {"cw_trans S2L of a vector into the compact layout of its channels",
       {1, 150, 1, 1},
       DT_FP32,
       {1, 1, 1, 150},
       [&](const dim4& s, data_type_t t) {
         dim4 cs;
         // A row of 150 values becomes 150 channels of one FP32 each: 61 on NPUs 3 to 63, then 64,
         // then 25. The compact store takes no stride, so it reads the data correctly only if the
         // transpose honored cs.
         tpu_compact_stride(&cs, 3, &s);
         tpu_gdma_cpy_cw_trans_S2L(L, G0, &s, &cs, nullptr, t);
         tpu_gdma_compact_L2S(G1, L, &s, t);
       },
       cw},
      {"compact S2L then compact L2S",
       {3, 5, 7, 3},
       DT_FP16,
       {3, 5, 7, 3},
       [&](const dim4& s, data_type_t t) {
         tpu_gdma_compact_S2L(L, G0, &s, t);
         tpu_gdma_compact_L2S(G1, L, &s, t);
       },
       ident},
      {"compact nc_trans S2L then compact L2S",
       {3, 5, 7, 3},
       DT_INT8,
       {5, 3, 7, 3},
       [&](const dim4& s, data_type_t t) {
         tpu_gdma_compact_nc_trans_S2L(L, G0, &s, t);
         tpu_gdma_compact_L2S(G1, L, &s, t);
       },
       nc},
      {"compact S2L then compact nc_trans L2S",
       {3, 5, 7, 3},
       DT_INT8,
       {5, 3, 7, 3},
       [&](const dim4& s, data_type_t t) {
         // As in the aligned case, the load uses the exchanged shape (5,3,7,3) and the transposing
         // store the result's shape.
         const dim4 in{s.c, s.n, s.h, s.w};
         tpu_gdma_compact_S2L(L, G0, &in, t);
         tpu_gdma_compact_nc_trans_L2S(G1, L, &s, t);
       },
       nc},
      {"L2L between NPUs, then S2S into a strided block",
       {2, 3, 4, 5},
       DT_INT8,
       {2, 3, 4, 5},
       [&](const dim4& s, data_type_t t) {
         // Three channels from NPU 62 occupy 62 and 63 and then wrap to NPU 0 in the next slot,
         // while the source on NPUs 3 to 5 does not wrap. The two sides therefore need separately
         // computed strides.
         const uint32_t L2 = lmem(62, 0x100);
         tpu_gdma_cpy_S2L(L, G0, &s, nullptr, nullptr, t);
         tpu_gdma_cpy_L2L(L2, L, &s, nullptr, nullptr, t);
         tpu_gdma_cpy_L2S(G2, L2, &s, nullptr, nullptr, t);
         tpu_gdma_cpy_S2S(G1, G2, &s, nullptr, nullptr, t);
       },
       ident},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const int es = tpu_data_type_size(tc.dtype);
    const Bytes in = random_bytes(count(tc.src_shape) * es, 7);
    put_global(G0, in);
    // Clearing the output matters because all cases draw their input from the same seed. Bytes
    // left by an earlier case could otherwise pass for the result of a move that did nothing.
    put_global(G1, Bytes(count(tc.shape) * es, 0));
    tc.run(tc.shape, tc.dtype);
    // The expectation is built from the host's copy of the input and never read back from the
    // device.
    const Bytes want = remap(
        in, tc.shape, es, [&](int n, int c, int h, int w) { return tc.at(tc.shape, n, c, h, w); });
    EXPECT_EQ(want, get_global(G1, want.size()));
  }
}

TEST_F(KernelDmaData, MatrixVectorAndBroadcastMoves) {
  const uint32_t L = lmem(3, 0x40);
  {
    SCOPED_TRACE("matrix with a row stride, and its transpose");
    // A global row holds 37 values and 3 elements of gap. In sections of 8, the 37 columns fill
    // four channels and put the last 5 values in a fifth.
    const int rows = 5, cols = 37, rs = 40;
    const Bytes in = random_bytes(rows * rs * 4, 3);
    put_global(G0, in);
    for (int trans = 0; trans < 2; ++trans) {
      // Cleared on each pass, since both passes must give the same rows and the second would
      // otherwise find the first one's result already there.
      put_global(G1, Bytes(rows * rs * 4, 0));
      if (trans) {
        tpu_gdma_matrix_trans_S2L(L, G0, rows, cols, 8, rs, DT_FP32);
        // The counts reach the encoder swapped, so the local cols x rows
        // transpose is named by its own shape on the way back.
        tpu_gdma_matrix_trans_L2S(G1, L, cols, rows, 8, rs, DT_FP32);
      } else {
        tpu_gdma_matrix_S2L(L, G0, rows, cols, 8, rs, DT_FP32);
        tpu_gdma_matrix_L2S(G1, L, rows, cols, 8, rs, DT_FP32);
      }
      const Bytes got = get_global(G1, rows * rs * 4);
      // Compares 37 elements per row and leaves the gap out.
      for (int r = 0; r < rows; ++r)
        EXPECT_EQ(0, std::memcmp(&in[r * rs * 4], &got[r * rs * 4], cols * 4))
            << "row " << r << " trans " << trans;
    }
    // Column j of the untransposed load sits in channel j / 8: read it back
    // as a tensor (rows, 5, 1, 8) with the aligned layout.
    tpu_gdma_matrix_S2L(L, G0, rows, cols, 8, rs, DT_FP32);
    // The fifth channel holds only 5 of its 8 values, so the check stops at column 32, where each
    // section is complete.
    const dim4 t{rows, 4, 1, 8};  // the four full channels
    put_global(G1, Bytes(rows * 32 * 4, 0));
    dim4 ls;
    const dim4 full{rows, 5, 1, 8};
    // The stride describes the layout of the whole load, five channels from NPU 3, while the copy
    // below takes just four of them.
    tpu_aligned_stride(&ls, 3, &full, DT_FP32);
    tpu_gdma_cpy_L2S(G1, L, &t, nullptr, &ls, DT_FP32);
    const Bytes got = get_global(G1, rows * 32 * 4);
    for (int r = 0; r < rows; ++r)
      EXPECT_EQ(0, std::memcmp(&in[r * rs * 4], &got[r * 32 * 4], 32 * 4)) << "row " << r;
  }
  {
    // 100 values in sections of 16 give six full channels and a seventh with the remaining 4,
    // starting at element 96.
    SCOPED_TRACE("vector of 100 in sections of 16");
    const Bytes in = random_bytes(400, 4);
    put_global(G0, in);
    put_global(G1, Bytes(400, 0));
    tpu_gdma_vector_S2L(L, G0, 100, 16, DT_FP32);
    // Channel 6 (NPU 9) holds the last 4 values at its start.
    const dim4 one{1, 1, 1, 4};
    // Channel 6 counted from NPU 3 is NPU 9, and the offset must be the same 0x40 as in L. This
    // checks the placement itself, which the round trip below could not show alone.
    tpu_gdma_cpy_L2S(G2, lmem(9, 0x40), &one, nullptr, nullptr, DT_FP32);
    EXPECT_EQ(0, std::memcmp(&in[96 * 4], get_global(G2, 16).data(), 16));
    tpu_gdma_vector_L2S(G1, L, 100, 16, DT_FP32);
    EXPECT_EQ(in, get_global(G1, 400));
  }
  {
    SCOPED_TRACE("channel broadcast from global and inside local memory");
    const dim4 s{2, 60, 3, 5};
    // The source has a single channel: 2 x 3 x 5 elements of 2 bytes. The expectation therefore
    // ignores the channel coordinate and repeats those 15 elements per N across all 60 channels.
    const Bytes in = random_bytes(2 * 15 * 2, 5);
    put_global(G0, in);
    const Bytes want =
        remap(in, s, 2, [](int n, int, int h, int w) { return (n * 3 + h) * 5 + w; });
    put_global(G1, Bytes(want.size(), 0));
    tpu_gdma_channel_bcast_S2L(L, G0, &s, nullptr, nullptr, DT_INT16);
    tpu_gdma_cpy_L2S(G1, L, &s, nullptr, nullptr, DT_INT16);
    EXPECT_EQ(want, get_global(G1, want.size()));

    const dim4 one{2, 1, 3, 5};
    // 60 channels from NPU 4 end exactly on NPU 63, so the broadcast stays within one row of NPUs.
    const uint32_t L2 = lmem(4, 0x1000);
    dim4 ss;
    // The source of the second broadcast is channel 0 of the first one's result, still at L on NPU
    // 3. Its 15 INT16 elements take 30 bytes, rounded up to 64, so both the n and c strides are 32
    // elements.
    tpu_aligned_stride(&ss, 3, &one, DT_INT16);
    // The second broadcast must produce the same bytes as the first, so the old result has to go
    // before it can count as evidence.
    put_global(G1, Bytes(want.size(), 0));
    tpu_gdma_channel_bcast_L2L(L2, L, &s, nullptr, &ss, DT_INT16);
    tpu_gdma_cpy_L2S(G1, L2, &s, nullptr, nullptr, DT_INT16);
    EXPECT_EQ(want, get_global(G1, want.size()));
  }
  {
    SCOPED_TRACE("system copy");
    const Bytes in = random_bytes(999 * 4, 6);
    put_global(G0, in);
    // The count is in elements, so 999 INT32 values move 3996 bytes.
    tpu_gdma_system_cpy(G1, G0, 999, DT_INT32);
    EXPECT_EQ(in, get_global(G1, in.size()));
  }
}

// Repeatable values below modulo, which must not be 0. A positive zero_percent makes an extra draw
// that forces zeros on top of those the modulo gives: modulo 5 with 50 percent yields about 60
// percent zeros. That extra draw also shifts the sequence for the same seed.
template <typename T>
std::vector<T> random_values(size_t n, uint32_t seed, uint32_t modulo, int zero_percent = 0) {
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (auto& x : v) {
    x = static_cast<T>(rng() % modulo);
    if (zero_percent > 0 && static_cast<int>(rng() % 100) < zero_percent) x = 0;
  }
  return v;
}
// Typed counterpart of put_global. It copies the elements' raw bytes, so T has to be a plain value
// type.
template <typename T>
void put_values(uint64_t addr, const std::vector<T>& v) {
  host_dma_copy_s2d_cmodel(addr, v.data(), v.size() * sizeof(T), 0);
}
// Takes a count of elements, not bytes, unlike get_global.
template <typename T>
std::vector<T> get_values(uint64_t addr, size_t n) {
  std::vector<T> v(n);
  host_dma_copy_d2s_cmodel(v.data(), addr, n * sizeof(T), 0);
  return v;
}

TEST_F(KernelDmaData, FillsWriteTheConstantOnlyInsideTheTensor) {
  {
    SCOPED_TRACE("local FP16 fill of 1.0 at NPU 3");
    const dim4 s{2, 70, 3, 5};
    // 70 channels from NPU 3 wrap into a second slot, so the fill has to follow the default layout
    // past NPU 63. The read-back uses the same default.
    tpu_gdma_set_C_local(lmem(3, 0x40), scalar32_t{0x3C00u}, &s, nullptr, DT_FP16);
    put_values(G1, std::vector<uint16_t>(count(s), 0));
    tpu_gdma_cpy_L2S(G1, lmem(3, 0x40), &s, nullptr, nullptr, DT_FP16);
    EXPECT_EQ(std::vector<uint16_t>(count(s), 0x3C00), get_values<uint16_t>(G1, count(s)));
  }
  {
    SCOPED_TRACE("global strided fill");
    // The tensor covers 120 of the 400 elements, the last at 200 + 2 x 50 + 3 x 10 + 4 = 334. The
    // other 280 are gaps along W, H and C.
    const dim4 s{2, 3, 4, 5}, st{200, 50, 10, 1};
    // The background value 7 makes stray writes visible: the comparison covers the whole block, so
    // a fill that ran through the gaps would fail.
    put_values(G1, std::vector<uint32_t>(400, 7));
    tpu_gdma_set_C_system(G1, scalar32_t{0xDEADBEEFu}, &s, &st, DT_INT32);
    std::vector<uint32_t> want(400, 7);
    for (int n = 0; n < 2; ++n)
      for (int c = 0; c < 3; ++c)
        for (int h = 0; h < 4; ++h)
          for (int w = 0; w < 5; ++w) want[n * 200 + c * 50 + h * 10 + w] = 0xDEADBEEFu;
    EXPECT_EQ(want, get_values<uint32_t>(G1, 400));
  }
}

TEST_F(KernelDmaData, FilteringMovesAndRowGathersMatchTheModel) {
  const dim4 s{2, 3, 4, 5};
  const size_t n = count(s);
  const auto x = random_values<uint32_t>(n, 11, 1000);
  // Roughly 60 percent zeros leaves both kept and dropped elements. Nonzero entries range from 1
  // to 4, so the filter has to test for nonzero and not for 1.
  const auto mask = random_values<uint16_t>(n, 12, 5, 50);
  // Kept elements are expected packed together in their original order, with N outermost and W
  // innermost.
  std::vector<uint32_t> selected;
  for (size_t i = 0; i < n; ++i)
    if (mask[i] != 0) selected.push_back(x[i]);
  put_values(G0, x);
  put_values(G2, mask);
  {
    SCOPED_TRACE("mask select S2S, global mask");
    tpu_gdma_mask_select_S2S(G1, G0, G2, false, &s, DT_INT32, DT_UINT16);
    // The count belongs to the filter command just issued, so it is read before another one runs.
    // The check is fatal because the comparison below is meaningful only for the right number of
    // elements.
    ASSERT_EQ(selected.size(), tpu_gdma_get_filter_num());
    EXPECT_EQ(selected, get_values<uint32_t>(G1, selected.size()));
  }
  {
    SCOPED_TRACE("mask select L2S, local mask");
    tpu_gdma_cpy_S2L(lmem(4, 0), G0, &s, nullptr, nullptr, DT_INT32);
    // Data and mask share a start NPU but lie 0x10000 bytes apart, which leaves ample room for the
    // data. The mask stays in place for the nonzero test from local memory further down.
    tpu_gdma_cpy_S2L(lmem(4, 0x10000), G2, &s, nullptr, nullptr, DT_UINT16);
    put_values(G1, std::vector<uint32_t>(n, 0));
    tpu_gdma_mask_select_L2S(G1, lmem(4, 0), lmem(4, 0x10000), true, &s, DT_INT32, DT_UINT16);
    ASSERT_EQ(selected.size(), tpu_gdma_get_filter_num());
    EXPECT_EQ(selected, get_values<uint32_t>(G1, selected.size()));
  }
  {
    SCOPED_TRACE("nonzero S2S and L2S from a first index");
    // The result is the first index plus the flat position of each nonzero entry, so a nonzero
    // mask[7] gives 1007. Here the mask serves as the data being searched.
    std::vector<uint32_t> idx;
    for (size_t i = 0; i < n; ++i)
      if (mask[i] != 0) idx.push_back(static_cast<uint32_t>(1000 + i));
    tpu_gdma_nonzero_S2S(G1, G2, &s, DT_UINT16, 1000);
    ASSERT_EQ(idx.size(), tpu_gdma_get_filter_num());
    EXPECT_EQ(idx, get_values<uint32_t>(G1, idx.size()));
    put_values(G1, std::vector<uint32_t>(n, 0));
    tpu_gdma_nonzero_L2S(G1, lmem(4, 0x10000), &s, DT_UINT16, 1000);
    ASSERT_EQ(idx.size(), tpu_gdma_get_filter_num());
    EXPECT_EQ(idx, get_values<uint32_t>(G1, idx.size()));
  }
  {
    SCOPED_TRACE("row gather and scatter along H");
    const int C = 3, H = 4, W = 5, PH = 6;
    const dim4 out{1, C, H, W};
    const auto param = random_values<uint16_t>(C * PH * W, 13, 65536);
    // Values run from 0 to 7 while the param has rows 0 to 5, so 6 and 7 ask for rows that do not
    // exist.
    auto index = random_values<uint32_t>(C * H, 14, PH + 2);  // some rows out of range
    // Guarantees at least one index out of range, and the largest one: read as signed it would be
    // -1 and pass a plain less-than test.
    index[0] = 0xFFFFFFFFu;
    put_values(G0, param);
    put_values(G2, index);
    std::vector<uint16_t> want(C * H * W);
    for (int c = 0; c < C; ++c)
      for (int h = 0; h < H; ++h)
        for (int w = 0; w < W; ++w) {
          // Each channel has its own list of H row numbers into its own PH rows. The comparison
          // with PH is unsigned for the sake of 0xFFFFFFFF; rows out of range are expected to hold
          // the constant 0xABCD in all W places.
          const uint32_t r = index[c * H + h];
          want[(c * H + h) * W + w] =
              r < static_cast<uint32_t>(PH) ? param[(c * PH + r) * W + w] : uint16_t{0xABCD};
        }
    put_values(G1, std::vector<uint16_t>(want.size(), 0));
    tpu_gdma_h_gather_S2S(G1, G0, G2, false, scalar32_t{0xABCDu}, &out, PH, nullptr, nullptr,
                          nullptr, DT_FP16);
    EXPECT_EQ(want, get_values<uint16_t>(G1, want.size()));

    // The same through local memory, index in local memory, default strides.
    const dim4 idx_shape{1, C, H, 1};
    const dim4 param_shape{1, C, PH, W};
    dim4 idx_st;
    // Computed for NPU 9, where the index is loaded. Four 32-bit entries take 16 bytes, rounded up
    // to 64, so the channel stride is 16 elements, the same default the load below uses with its
    // null stride.
    tpu_aligned_stride(&idx_st, 9, &idx_shape, DT_UINT32);
    tpu_gdma_cpy_S2L(lmem(9, 0x3000), G2, &idx_shape, nullptr, nullptr, DT_UINT32);
    tpu_gdma_cpy_S2L(lmem(2, 0), G0, &param_shape, nullptr, nullptr, DT_FP16);
    // Passes on the n and c strides and sets h and w to 1, since an index stride must have h equal
    // to 1.
    const dim4 is_given{idx_st.n, idx_st.c, 1, 1};
    tpu_gdma_h_gather_L2L(lmem(5, 0x8000), lmem(2, 0), lmem(9, 0x3000), true, scalar32_t{0xABCDu},
                          &out, PH, nullptr, nullptr, &is_given, DT_FP16);
    put_values(G1, std::vector<uint16_t>(want.size(), 0));
    tpu_gdma_cpy_L2S(G1, lmem(5, 0x8000), &out, nullptr, nullptr, DT_FP16);
    EXPECT_EQ(want, get_values<uint16_t>(G1, want.size()));

    // Scatter: param rows to the rows the index names; distinct indices.
    std::vector<uint32_t> perm(C * PH);
    // 5 and 6 share no factor, so each channel gets every row number once; channel 0 gets 0, 5, 4,
    // 3, 2, 1. Each output row is then written exactly once and the result does not depend on the
    // order of writes.
    for (int c = 0; c < C; ++c)
      for (int h = 0; h < PH; ++h) perm[c * PH + h] = static_cast<uint32_t>((h * 5 + c) % PH);
    put_values(G2, perm);
    std::vector<uint16_t> swant(C * PH * W);
    for (int c = 0; c < C; ++c)
      for (int h = 0; h < PH; ++h)
        for (int w = 0; w < W; ++w)
          swant[(c * PH + perm[c * PH + h]) * W + w] = param[(c * PH + h) * W + w];
    // The output has as many rows as the param, and since perm covers them all, no element keeps
    // the zero written beforehand.
    const dim4 sout{1, C, PH, W};
    put_values(G1, std::vector<uint16_t>(swant.size(), 0));
    tpu_gdma_h_scatter_S2S(G1, G0, G2, false, &sout, PH, nullptr, nullptr, nullptr, DT_FP16);
    EXPECT_EQ(swant, get_values<uint16_t>(G1, swant.size()));
  }
}

// Each case breaks one precondition of a wrapper and expects the process to end with code 233 and
// a message naming the function and the condition. The remaining arguments are chosen so that no
// other check fires first.
TEST(KernelDmaDeathTest, StrideChecksEndWith233) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* cond;
    const char* func;
  };
  static const dim4 s{1, 2, 3, 4};
  // The W stride of 2 violates the rule that elements are contiguous along W, and the H stride of
  // 4 violates the one for index strides.
  static const dim4 w2{24, 12, 4, 2};
  const std::vector<Case> cases = {
      {"cw S2L dst", [] { tpu_gdma_cpy_cw_trans_S2L(0, G0, &s, &w2, nullptr, DT_INT8); },
       "dst_stride->w == 1", "tpu_gdma_cpy_cw_trans_S2L"},
      {"cw S2S src", [] { tpu_gdma_cpy_cw_trans_S2S(G1, G0, &s, nullptr, &w2, DT_INT8); },
       "src_stride->w == 1", "tpu_gdma_cpy_cw_trans_S2S"},
      {"bcast S2L dst", [] { tpu_gdma_channel_bcast_S2L(0, G0, &s, &w2, nullptr, DT_INT8); },
       "dst_stride->w == 1", "tpu_gdma_channel_bcast_S2L"},
      {"bcast L2L src", [] { tpu_gdma_channel_bcast_L2L(0, 0x8000, &s, nullptr, &w2, DT_INT8); },
       "src_stride->w == 1", "tpu_gdma_channel_bcast_L2L"},
      {"gather n 2",
       [] {
         // Gather works on a single N, so the shape itself is at fault here and all strides are
         // null.
         static const dim4 g{2, 3, 4, 5};
         tpu_gdma_h_gather_S2S(G1, G0, G2, false, scalar32_t{0}, &g, 4, nullptr, nullptr, nullptr,
                               DT_INT8);
       },
       "shape->n == 1", "tpu_gdma_h_gather_S2S"},
      {"gather output w",
       [] {
         // N is 1 so that the call gets past the shape check and reaches the stride check.
         static const dim4 g{1, 3, 4, 5};
         tpu_gdma_h_gather_S2L(0, G0, G2, false, scalar32_t{0}, &g, 4, &w2, nullptr, nullptr,
                               DT_INT8);
       },
       "output_stride->w == 1", "tpu_gdma_h_gather_S2L"},
      {"scatter param w",
       [] {
         static const dim4 g{1, 3, 4, 5};
         tpu_gdma_h_scatter_S2S(G1, G0, G2, false, &g, 4, nullptr, &w2, nullptr, DT_INT8);
       },
       "param_stride->w == 1", "tpu_gdma_h_scatter_S2S"},
      {"scatter index h",
       [] {
         // The index stride is tested on h, where w2 holds 4; output and param strides stay null
         // to keep their checks out of the way.
         static const dim4 g{1, 3, 4, 5};
         tpu_gdma_h_scatter_L2L(0, 0x8000, G2, false, &g, 4, nullptr, nullptr, &w2, DT_INT8);
       },
       "index_stride->h == 1", "tpu_gdma_h_scatter_L2L"},
  };
  // The line number in the message is matched by a pattern, so edits to the kernel source do not
  // break the test. Function and condition go into the regular expression unescaped, which works
  // because none of them contains special characters; a condition with parentheses or an asterisk
  // would need escaping.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EXIT(IN_CHILD(tc.call()), testing::ExitedWithCode(233),
                std::string("firmware_core/src/atomic/tpu_kernel:[0-9]+: ") + tc.func +
                    ": Assertion \"" + tc.cond + "\" failed");
  }
}

}  // namespace
