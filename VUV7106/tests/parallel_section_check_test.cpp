// Every parallel section the global element-wise kernels emit is free of
// local-memory conflicts: no command writes a range that another command
// of the same section reads or writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "global_elementwise_kernels.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "parallel_section_checker.h"

namespace {

using namespace global_kernel_test;

// Adds nothing to OnCmodel; it gives the tests below a suite name of their own.
class ParallelSections : public OnCmodel {};

// Ends each entry with a newline, so an empty list gives an empty string. The kernel test relies
// on that when it compares the result with "".
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

TEST_F(ParallelSections, CheckerSeesAConflictAndItsAbsence) {
  // With 64 channels over 64 lanes, each lane holds one channel of 4 x 16 FP32 values, 256 bytes,
  // so a tile at 0x4000 ends at 0x4100. The local addresses used below lie much further apart than
  // that and overlap only where they are equal.
  const dim4 shape{1, 64, 4, 16};
  const uint64_t g = tpu_global_mem_get_start_addr();
  scalar32_t zero;
  zero.u32 = 0;
  ParallelSectionChecker checker;
  tpu_parallel_start();
  tpu_gdma_cpy_S2L(0x4000, g, &shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_max_C(0x8000, 0x4000, zero, &shape, nullptr, nullptr, DT_FP32);  // reads the load
  tpu_parallel_end();
  tpu_parallel_start();
  // The load writes 0x4000 again, but no other command in this section touches that tile, so the
  // section must add no conflict.
  tpu_gdma_cpy_S2L(0x4000, g, &shape, nullptr, nullptr, DT_FP32);
  // This command and the next swap 0x8000 and 0x10000, so each writes what the other reads. A
  // checker that ignored which engine runs a command would report them.
  tpu_bdc_max_C(0x8000, 0x10000, zero, &shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_max_C(0x10000, 0x8000, zero, &shape, nullptr, nullptr, DT_FP32);  // same engine: ordered
  tpu_gdma_cpy_L2S(g + 0x100000, 0x20000, &shape, nullptr, nullptr, DT_FP32);
  tpu_parallel_end();
  // Two sections hold 2 + 4 commands. The counts show that the clean second section was really
  // observed, since a checker that missed its commands would also report no conflict there.
  EXPECT_EQ(2, checker.sections());
  EXPECT_EQ(6, checker.commands()) << "every command passes the wrappers";
  ASSERT_EQ(1u, checker.conflicts().size()) << joined(checker.conflicts());
  // Sections are numbered from 1 in the message, and the load is named as the writer.
  EXPECT_NE(std::string::npos, checker.conflicts()[0].find("section 1: tpu_gdma_cpy_S2L writes"));
}

// A command the checker sizes short, or does not see, hides a race: in
// each section one engine writes (or reads) the far end of a tile that the
// other engine's command reads (or writes). A matrix move of 128 sections
// of 16 FP32 values over 2 rows holds two sections per lane a row (128
// bytes a row, 256 in all), not 2 x 16 values.
TEST_F(ParallelSections, CheckerSeesTheWholeTileOfMatrixMovesTransposesAndSequences) {
  const uint64_t g = tpu_global_mem_get_start_addr();
  // One section of 16 FP32 values, 64 bytes, on each of the 64 lanes.
  const dim4 tail{1, 64, 1, 16};
  // Channels and width are equal, so the tile keeps its shape when a transpose swaps them: 32 FP32
  // values, 128 bytes a lane, on 32 lanes.
  const dim4 small{1, 32, 1, 32};
  scalar32_t zero;
  zero.u32 = 0;
  struct Case {
    const char* what;
    const char* dma, *bdc;  // the pair the conflict names
    std::function<void()> run;
  };
  // The commands sit in lambdas so that none is issued until the loop below has opened a section.
  const Case cases[] = {
      {"matrix load, its second section read", "tpu_gdma_matrix_S2L", "tpu_bdc_max_C",
       [&] {
         tpu_gdma_matrix_S2L(0x4000, g, 2, 128 * 16, 16, 128 * 16, DT_FP32);
         // Row 1 starts 128 bytes in and its second section 64 bytes later, so 0x4000 + 192 =
         // 0x40C0 is the last 64 bytes of the 256 loaded. A checker that counted 2 x 16 values
         // would end the load at 0x4080 and miss this read.
         tpu_bdc_max_C(0x20000, 0x40C0, zero, &tail, nullptr, nullptr, DT_FP32);
       }},
      {"matrix store, its second section written", "tpu_gdma_matrix_L2S", "tpu_bdc_max_C",
       [&] {
         tpu_gdma_matrix_L2S(g + 0x100000, 0x4000, 2, 128 * 16, 16, 128 * 16, DT_FP32);
         // The same far section with the roles turned round: the store reads it from local memory
         // while this command writes it.
         tpu_bdc_max_C(0x40C0, 0x20000, zero, &tail, nullptr, nullptr, DT_FP32);
       }},
      {"channel-width transpose over a load", "tpu_gdma_cpy_S2L", "tpu_bdc_cw_trans",
       [&] {
         tpu_gdma_cpy_S2L(0x8000, g, &small, nullptr, nullptr, DT_FP32);
         // Both commands write 0x8000, so the conflict is between two writes; the transpose reads
         // from 0x24000, clear of the load.
         tpu_bdc_cw_trans(0x8000, 0x24000, &small, DT_FP32);
       }},
      {"width-channel transpose reading a load", "tpu_gdma_cpy_S2L", "tpu_bdc_wc_trans",
       [&] {
         tpu_gdma_cpy_S2L(0x8000, g, &small, nullptr, nullptr, DT_FP32);
         // Here the transpose reads the loaded tile, which tests its source range where the case
         // above tests its destination.
         tpu_bdc_wc_trans(0x24000, 0x8000, &small, DT_FP32);
       }},
      {"sequence broadcast over a load", "tpu_gdma_cpy_S2L", "tpu_bdc_arithmetic_sequence_bcast",
       [&] {
         tpu_gdma_cpy_S2L(0xC000, g, &tail, nullptr, nullptr, DT_FP32);
         // A sequence command has no local source, so its destination is the only range that can
         // reveal the overlap.
         tpu_bdc_arithmetic_sequence_bcast(0xC000, 64, 0, 1, 16);
       }},
      {"sequence distribution over a load", "tpu_gdma_cpy_S2L",
       "tpu_bdc_arithmetic_sequence_distribute",
       [&] {
         tpu_gdma_cpy_S2L(0xC000, g, &tail, nullptr, nullptr, DT_FP32);
         tpu_bdc_arithmetic_sequence_distribute(0xC000, 0, 1, 64);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new checker for each case keeps one case's conflicts from satisfying the next.
    ParallelSectionChecker checker;
    tpu_parallel_start();
    c.run();
    tpu_parallel_end();
    const std::string all = joined(checker.conflicts());
    EXPECT_FALSE(checker.conflicts().empty()) << "the race goes unseen";
    EXPECT_NE(std::string::npos, all.find(c.dma)) << all;
    EXPECT_NE(std::string::npos, all.find(c.bdc)) << all;
  }
}

TEST_F(ParallelSections, ElementwiseKernelsHaveNoConflicts) {
  // The addresses are 4 MiB apart. The FP32 relu input, 3 x 67 x 331 x 29 values or 7,717,596
  // bytes, runs on through b, which that kernel does not use, but ends below o at 8,388,608. A
  // larger input would overlap its own output.
  const uint64_t a = tpu_global_mem_get_start_addr(), b = a + (4 << 20), o = a + (8 << 20);
  // 67 channels go once round the 64 lanes and leave 3 over, so the lanes are unevenly filled.
  const int32_t shape[4] = {3, 67, 33, 29};
  // Broadcasts over the batch and the rows: 1 against 3 and 1 against 33.
  const int32_t bshape[4] = {1, 67, 1, 29};
  // Reductions whose slice plans cut rows (w a multiple of EU), channels
  // and columns.
  const int32_t rshape_rows[4] = {1, 3, 257, 128};
  // 1000 channels over 64 lanes put up to 16 on one lane, which leaves room to cut by channels.
  const int32_t rshape_channels[4] = {1, 1000, 40, 40};
  // The two channels already sit on separate lanes, so cutting channels would not shrink a lane's
  // share: 300 x 400 FP16 values, 240,000 bytes.
  const int32_t rshape_cols[4] = {1, 2, 300, 400};
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"relu", [&] { nodechip_relu_parallel(a, o, 3, 67, 331, 29, 6.f, DT_FP32); }},
      {"prelu shared",
       [&] { nodechip_prelu_channel_shared(a, o, 2, 67, 33, 29, 0.5f, 0.f, DT_FP16); }},
      {"prelu 8-bit shared",
       [&] { nodechip_prelu_fix8b_channel_shared(a, o, 2, 67, 33, 29, 3, 1, 0, DT_INT8); }},
      {"prelu per channel", [&] { nodechip_prelu(a, o, b, 5, 300, 13, 0.f, 0.f, 11, 0, DT_FP32); }},
      {"prelu 8-bit per channel",
       [&] { nodechip_prelu_fix8b(a, o, b, 5, 130, 13, 11, 0, 0, 2, 0, 1); }},
      {"eltwise 8-bit",
       [&] {
         nodechip_eltwise_fix8b(a, b, o, 40, 130, 3, 65, 1, 3, 5, 1, 0, 2, 1, 1, ROUND_HALF_UP);
       }},
      {"constant binary",
       [&] { nodechip_const_binary_fp(a, o, shape, 4, 1, 1, 0.5f, 2.f, DT_FP32, 1); }},
      {"constant binary 8-bit",
       [&] {
         nodechip_const_binary_fix8b(a, o, shape, 4, 2, 3, 100, 0, 0, DT_INT8, DT_UINT16, DT_INT16,
                                     1, 0);
       }},
      {"round half to odd", [&] { nodechip_round_fp(a, o, shape, 4, DT_FP32, 4); }},
      {"round half up", [&] { nodechip_round_fp(a, o, shape, 4, DT_FP16, 1); }},
      {"cast", [&] { nodechip_cast(a, o, shape, 4, DT_FP32, DT_INT8, RM_HALF_TO_EVEN); }},
      {"broadcast binary",
       [&] { nodechip_bcbinary_fp(a, b, o, shape, bshape, 4, 4, 10001, DT_FP32, 1, 0.f); }},
      {"reduce h and w, rows cut", [&] { nodechip_reduce_hw(a, o, rshape_rows, 4, 3, DT_FP32); }},
      {"reduce h and w, channels cut",
       [&] { nodechip_reduce_hw(a, o, rshape_channels, 4, 0, DT_FP32); }},
      {"reduce w, min", [&] { nodechip_reduce_w(a, o, rshape_rows, 4, 3, DT_FP32); }},
      {"reduce h, columns cut", [&] { nodechip_reduce_h(a, o, rshape_cols, 4, 1, DT_FP16); }},
      {"activation hswish",
       [&] {
         const float coef[8] = {};
         nodechip_active(a, o, shape, 4, DT_FP32, 18, coef);
       }},
      {"activation square FP16", [&] { nodechip_active(a, o, shape, 4, DT_FP16, 6, nullptr); }},
      {"broadcast binary 8-bit",
       [&] {
         nodechip_bcbinary_fix8b(a, b, o, shape, bshape, 4, 4, 1, 2, 3, 1, 0, DT_INT8, DT_UINT8,
                                 DT_INT16, 1, 0);
       }},
      {"dequantise to float per channel",
       [&] { nodechip_dequant_float(a, o, b, 3, 67, 331, 0.5f, 29, 1, 0, DT_INT8); }},
      {"dequantise to integers, mode 1",
       [&] {
         nodechip_dequant_int(a, o, b, 3, 67, 131, 29, 0, 1 << 30, -2, 3, 1, 0, DT_INT8, DT_INT16,
                              RM_HALF_TO_EVEN);
       }},
      {"requantise integers per channel",
       [&] {
         nodechip_requant_int(a, o, b, 3, 67, 131, 29, 1, 0, 0, 0, DT_INT32, DT_INT8, 2, 0,
                              RM_HALF_TO_EVEN);
       }},
      {"requantise after a zero point",
       [&] {
         nodechip_requant_int_with_zx(a, o, b, 3, 67, 131, 29, 0, 300, -9, 2, 128, DT_UINT8,
                                      DT_INT8, 0, RM_HALF_TO_EVEN);
       }},
      {"select",
       [&] { nodechip_select_fp(a, o, b, 0, a, 1, 0.f, 2.f, shape, 4, DT_INT32, DT_FP32); }},
      {"lookup", [&] { nodechip_lut(a, b, o, shape, 4, 256, DT_UINT8, DT_FP32, DT_FP16); }},
      {"requant per channel",
       [&] {
         nodechip_requant_float(a, o, b, 3, 67, 33, 0.f, 29, 1, 0, DT_FP32, DT_INT8, 0,
                                RM_HALF_TO_EVEN);
       }},
  };
  // Finite inputs and a tame per-channel table.
  std::memset(tpu_global_mem_addr(a), 0, 8 << 20);
  for (const Case& c : cases) {
    reset_kernel_node();
    ParallelSectionChecker checker;
    c.run();
    // Without this check a kernel that opened no parallel section would pass with an empty
    // conflict list.
    EXPECT_GT(checker.sections(), 2) << c.name;
    // Comparing text rather than a count makes a failure print the conflicting commands.
    EXPECT_EQ("", joined(checker.conflicts())) << c.name;
  }
}

}  // namespace
