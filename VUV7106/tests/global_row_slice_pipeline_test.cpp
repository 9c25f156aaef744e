// The global kernels that run their slices through the shared double-buffered
// pipeline emit, command for command, the streams they emitted when each
// wrote the loop by hand (digests recorded from those kernels).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "global_elementwise_kernels.h"
#include "kernel_test_util.h"
#include "row_slice_pipeline.h"

namespace row_slice_pipeline_test {

// FNV-1a over the words of one stream.
uint64_t digest(const Words& words) {
  // The start value and the multiplier below are both baked into every recorded digest, so
  // changing either means recording them all again. An empty stream returns this start value
  // unchanged, which is one reason the word counts are checked as well.
  uint64_t h = 1469598103934665603ull;
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) {
      // Bytes go in from the least significant up, taken by shifts rather than from memory, so the
      // digest is the same on hosts of either byte order: 0x01020304 is fed as 04, 03, 02, 01.
      h ^= (w >> (8 * b)) & 0xFF;
      // The product wraps modulo 2^64, which is well defined for an unsigned type. Multiplying
      // after each byte makes the result depend on order, so two commands that trade places change
      // the digest although the words are the same.
      h *= 1099511628211ull;
    }
  // A digest can only tell that a stream changed, not where. To find the first differing command,
  // the words themselves have to be dumped from both builds.
  return h;
}

// Fixed addresses for the kernels that need no data in memory. They lie far apart: kCoeff to kAux
// and kAux to kOut are 32 MiB each. The digests were recorded with these values, and a command
// that carries an address changes with it, so treat them as part of the recording.
constexpr uint64_t kIn = 0x100000, kOut = 0x8000000, kCoeff = 0x4000000, kAux = 0x6000000;

// One row of a table: a kernel call and what its two streams must look like. The call is a
// std::function so that one array can hold lambdas without captures beside the ROI ones, which
// capture local addresses by reference.
struct Case {
  const char* name;
  std::function<void()> run;
  // Sizes are in 32-bit words of the stream, not in commands. Both pairs put GDMA before BDC; the
  // members of a pair share a type, so a swapped row compiles and shows only as a failure.
  size_t gdma_words, bdc_words;
  uint64_t gdma_digest, bdc_digest;
};

// Taking the array by reference lets the compiler deduce N, so a row can be added to a table
// without a count to keep in step. Passed as a plain pointer, the array would lose its length and
// the range loop would not compile.
template <size_t N>
void expect_recorded_streams(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    // The checks below sit on the same lines for every row, so without this trace a failure would
    // not say which kernel it belongs to.
    SCOPED_TRACE(c.name);
    // A new capture for each row keeps one kernel's words out of the next one's digest. It has to
    // exist before the call and outlive g and b, which are references to what it returns.
    Capture cap;
    c.run();
    const Words& g = cap.gdma_words();
    const Words& b = cap.bdc_words();
    // Counts and digests fail in different ways: a changed count means words were added or lost,
    // while an equal count with another digest means a changed field or order. These are EXPECTs,
    // so one mismatch still lets the other streams and the remaining rows be checked.
    EXPECT_EQ(c.gdma_words, g.size());
    EXPECT_EQ(c.bdc_words, b.size());
    EXPECT_EQ(c.gdma_digest, digest(g));
    EXPECT_EQ(c.bdc_digest, digest(b));
  }
}

// Only the command streams are compared here; no input is filled and no output is read. A
// deliberate change to the commands of a kernel therefore needs its row recorded again, and
// correct results have to be shown by other tests.
TEST(GlobalRowSlicePipeline, FoldedKernelsEmitTheirRecordedStreams) {
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  // The shape arrays are static so that lambdas with an empty capture list can name them; a plain
  // local array would have to be captured.
  static const int32_t tri_shape[3] = {8, 2000, 2000};
  static const int32_t ss_shape[4] = {1, 64, 200, 200};
  static const int32_t d2s_shape[4] = {2, 256, 100, 120}, d2s_block[2] = {2, 2};
  // Begin and end span the whole tensor and the last two strides are 2, so every second row and
  // column is taken and 200 x 200 becomes 100 x 100.
  static const int32_t ss_begin[4] = {0, 0, 0, 0}, ss_end[4] = {1, 64, 200, 200},
                       ss_stride[4] = {1, 1, 2, 2};
  // Each row reads: name, call, GDMA words, BDC words, GDMA digest, BDC digest.
  const Case cases[] = {
      {"mulshift_fix8b",
       [] {
         nodechip_mulshift_fix8b(kIn, kOut, 1, 64, 400, 500, 3, 2, DT_INT8, DT_INT8, DT_UINT8,
                                 RM_HALF_TO_EVEN);
       },
       336, 224, 0x931fda48ec8bcc66ull, 0x8c0726945a9cff41ull},
      {"upsample", [] { nodechip_upsample(kIn, kOut, 1, 64, 200, 300, 2, 0, DT_FP32); }, 480, 480,
       0xb659c8f5ce901214ull, 0x19c234d6c96623d1ull},
      {"triangularize", [] { nodechip_triangularize(kIn, kOut, tri_shape, 3, 1, 0, DT_FP32); },
       2688, 1264, 0xf7421b25afa2f5c1ull, 0xefd76083f3fa3787ull},
      {"scale",
       [] {
         nodechip_scale_forward(kIn, kCoeff, kAux, kOut, 2, 64, 0.f, 200, 200, 1, 1, 1, 0, 0,
                                DT_FP32);
       },
       960, 320, 0x9e04ae14abe4308dull, 0x88392e5f7f9a4cebull},
      {"bnscale_fix8b",
       [] {
         // This call needs one address more than there are constants, so the extra one is placed
         // 64 KiB above kAux, still well below kOut.
         nodechip_bnscale_fix8b_forward_with_split_c(kIn, kCoeff, kAux, kAux + 0x10000, kOut, 2, 64,
                                                     200, 200, 1, 1, 1, 0, 0, 0, RM_HALF_TO_EVEN,
                                                     0);
       },
       264, 256, 0xe490fb40d48ab739ull, 0x414e26ecb52efc47ull},
      {"stride_slice",
       [] {
         // The kernel takes these three arrays as integers, so the compiler checks neither their
         // element type nor their length. They must be host arrays of int32_t that stay alive
         // through the call, as the static ones do.
         nodechip_stride_slice(kIn, kOut, ss_shape, 4, 0, 0, reinterpret_cast<uint64_t>(ss_begin),
                               reinterpret_cast<uint64_t>(ss_end),
                               reinterpret_cast<uint64_t>(ss_stride), DT_FP32);
       },
       144, 48, 0x0164b7da76ab2845ull, 0xf4748eb27641134aull},
      {"dequant_int",
       [] {
         nodechip_dequant_int(kIn, kOut, kCoeff, 1, 64, 300, 300, 1, 3, 2, 0, 1, 0, DT_INT8,
                              DT_INT32, RM_HALF_TO_EVEN);
       },
       408, 384, 0x3655bffcf1703fb9ull, 0x42a61adf0e6f67ffull},
      {"dequant_float",
       [] { nodechip_dequant_float(kIn, kOut, kCoeff, 1, 64, 300, 0.5f, 300, 1, 0, DT_INT8); }, 408,
       64, 0xe1d9b62fd527d85eull, 0xdfe3f6e37a0e21bfull},
      {"group_norm",
       [] { nodechip_group_norm(kIn, kCoeff, kAux, kOut, 4, 64, 1e-5f, 100, 100, 8, 1, DT_FP32); },
       456, 696, 0x9226e512f4b6db6dull, 0xc31edc0a389e78b0ull},
      {"depth2space_crd",
       [] { nodechip_depth2space(kIn, kOut, d2s_shape, 4, d2s_block, 1, 1, 0, 1, DT_FP32); }, 384,
       128, 0x8a9c1401235e94dfull, 0x5bbffd6d71e85871ull},
      {"space2depth",
       [] { nodechip_depth2space(kIn, kOut, d2s_shape, 4, d2s_block, 1, 1, 1, 0, DT_FP32); }, 49152,
       16384, 0x6a447bc0f3c5bbceull, 0xc464ec2a3d49c62bull},
      {"interp_bilinear_items",
       [] { nodechip_interp_parallel(kIn, kOut, 4, 64, 8, 8, 16, 16, 0, 0, 0, 0, 4, DT_FP32); },
       264, 1056, 0x3a18cc8fd97f92e9ull, 0xea0aec1b9fcff4d4ull},
      {"interp_bilinear_rows",
       [] {
         // Both sides double exactly, 100 to 200. The interp_bilinear_general row goes from 50 to
         // 75 instead, a ratio of 1.5, so the two rows cover different paths of the same entry.
         nodechip_interp_parallel(kIn, kOut, 1, 64, 100, 100, 200, 200, 0, 0, 0, 0, 4, DT_FP32);
       },
       456, 1580, 0x525925329acd52faull, 0x2b71ab61713e06dfull},
      {"interp_nearest",
       [] {
         nodechip_interp_parallel(kIn, kOut, 1, 64, 100, 100, 200, 200, 0, 0, 0, 0, 3, DT_FP32);
       },
       144, 144, 0x55af2c38aa2f09f4ull, 0xf6e623ed18e4a974ull},
      {"interp_bilinear_general",
       [] { nodechip_interp_parallel(kIn, kOut, 1, 64, 50, 50, 75, 75, 0, 0, 1, 0, 0, DT_FP32); },
       // Recorded again once the general path took PyTorch's source positions
       // (three exact partial products a position).
       336, 1200, 0x2033f7bdb60d5638ull, 0x77581a12751d7eeaull},
  };
  expect_recorded_streams(cases);
}

// The second fold: kernels whose loops stored, loaded and computed in
// another order within a section (each engine's stream is the same), kept
// three rotating buffers, or loaded in a section of their own. Digests
// recorded from the hand-written loops.
TEST(GlobalRowSlicePipeline, KernelsFoldedLaterEmitTheirRecordedStreams) {
  // The setup is repeated from the test above because gtest can run each test alone or in shuffled
  // order.
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  // The second shape has 1 for n and h, so one block of 64 x 300 values serves both items and all
  // 400 rows of the first operand.
  static const int32_t bc_a[4] = {2, 64, 400, 300}, bc_b[4] = {1, 64, 1, 300};
  // The sizes 67, 33 and 29 are all odd, so no cut of these shapes into two can be even and the
  // shorter remainder is part of the recorded stream.
  static const int32_t bc_small_a[4] = {3, 67, 33, 29}, bc_small_b[4] = {1, 67, 1, 29};
  static const int32_t bs_a[4] = {4, 64, 400, 300}, bs_b[4] = {1, 64, 1, 300};
  static const int32_t as_shape[4] = {4, 64, 300, 300};
  static const int32_t as_small[3] = {3, 67, 29};
  // n, c, d, h, w; kernels, strides and dilations d, h, w; pads front,
  // back, top, bottom, left, right.
  static const int32_t c3_shape[5] = {1, 8, 16, 64, 64}, d3_shape[5] = {1, 16, 8, 32, 32},
                       d3_large[5] = {1, 1024, 2, 6, 6}, p3_big[5] = {2, 64, 16, 128, 128};
  // With no padding, k222 and s222 halve an even size in pooling, (16 - 2) / 2 + 1 = 8, and double
  // it in deconvolution, (8 - 1) * 2 + 2 = 16. In convolution k333, s111 and a pad of 1 on every
  // side keep it: 16 + 2 - 3 + 1 = 16.
  static const int32_t k333[3] = {3, 3, 3}, k222[3] = {2, 2, 2}, k188[3] = {1, 8, 8},
                       s111[3] = {1, 1, 1}, s222[3] = {2, 2, 2}, s122[3] = {1, 2, 2};
  // The empty braces set every element to zero. pads0 serves the pooling rows as well as the
  // deconvolutions.
  static const int32_t pads1[6] = {1, 1, 1, 1, 1, 1}, pads0[6] = {}, outpads0[3] = {};
  // 2-D deconvolution: n, c, h, w; pads top, bottom, left, right.
  static const int32_t dq_shape[4] = {1, 32, 200, 200}, k44[2] = {4, 4}, s22[2] = {2, 2},
                       s11[2] = {1, 1}, pads2d[4] = {1, 1, 1, 1}, outpads2d[2] = {};
  // Each shape is large in another place: 257 rows, an odd number that cannot be halved evenly,
  // then 1000 channels, then 400 columns. rd_big is large in channels, rows and columns together.
  static const int rd_rows[4] = {1, 3, 257, 128}, rd_channels[4] = {1, 1000, 40, 40},
                   rd_cols[4] = {1, 2, 300, 400}, rd_big[4] = {2, 1000, 100, 100};
  // Regions (batch, x1, y1, x2, y2) read from global memory by the ROI kernels.
  const uint64_t g = tpu_global_mem_get_start_addr();
  // Unlike the fixed constants above, these are offsets from the real start of global memory,
  // because the regions are actually read. The 64 x 50 x 50 FP32 map holds 640,000 bytes of values
  // and has 7 MiB before the output. The map is left unfilled, since the streams are compared and
  // not the results.
  const uint64_t roi_r = g, roi_x = g + 0x100000, roi_y = g + 0x800000;
  // Three regions of five values. The batch index is 0 in each because the map has a single image,
  // and 49 is the last row and column of its 50 x 50 pixels. The counts 3 and 5 appear again in
  // both ROI calls and must change with this array.
  const float regions[15] = {0, 0, 0, 40, 40, 0, 5, 10, 30, 45, 0, 20, 3, 49, 49};
  // Written once, ahead of the table, and needed only by its last two rows, so no earlier row may
  // write over this place.
  std::memcpy(tpu_global_mem_addr(roi_r), regions, sizeof(regions));
  const Case cases[] = {
      {"prelu_per_channel",
       [] { nodechip_prelu(kIn, kOut, kCoeff, 5, 300, 13, 0.f, 6.f, 11, 0, DT_FP32); }, 1008, 1600,
       0x89405c2f60f9b9a2ull, 0xa046345e1066ee1eull},
      {"prelu_per_channel_hw_slices",
       [] { nodechip_prelu(kIn, kOut, kCoeff, 2, 100, 300, 0.f, 0.f, 300, 0, DT_FP16); }, 27096,
       36096, 0x0fce639b4c53ed90ull, 0xaa2df155d0a25cf8ull},
      {"prelu_fix8b_per_channel",
       [] { nodechip_prelu_fix8b(kIn, kOut, kCoeff, 5, 130, 13, 11, 0, 0, 2, 0, 1); }, 168, 192,
       0x439e486312954e74ull, 0x3c273240ca88dbbbull},
      {"bcbinary_fp_reused_b",
       [] { nodechip_bcbinary_fp(kIn, kCoeff, kOut, bc_a, bc_b, 4, 4, 2, DT_FP32, 1, 0.f); }, 1560,
       1024, 0x890b3926baa0e39eull, 0x842b118f0cafb0abull},
      {"bcbinary_fix8b",
       [] {
         nodechip_bcbinary_fix8b(kIn, kCoeff, kOut, bc_small_a, bc_small_b, 4, 4, 1, 2, 3, 1, 0,
                                 DT_INT8, DT_UINT8, DT_INT16, 1, 0);
       },
       72, 64, 0x31318879770a1033ull, 0x304fbdc142f6d1aaull},
      {"binary_shift_reused_b",
       [] {
         nodechip_binary_shift(kIn, kCoeff, kOut, bs_a, bs_b, 4, 0, 1, 0, 0, 0, 0, 0, DT_INT8,
                               DT_INT8, DT_INT8);
       },
       792, 256, 0xca556b42b156139dull, 0x82aaf9ba08c60d1bull},
      {"binary_shift_const",
       [] {
         // There is no second tensor in this row: its address is 0 and the first shape is passed
         // twice.
         nodechip_binary_shift(kIn, 0, kOut, bs_a, bs_a, 4, 2, 2, 1, -3, 0, 0, 1, DT_INT16, DT_INT8,
                               DT_INT8);
       },
       960, 320, 0x1ef4a3ed338e71feull, 0x83af1cc4c9c2f2ebull},
      {"depthwise",
       [] {
         nodechip_depthwise_normal(kIn, kCoeff, kAux, kOut, 2, 130, 200, 200, 3, 3, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, 1, DT_FP32, 0.f);
       },
       1872, 1216, 0xffad37a296d9f3beull, 0xc9128f76c676c687ull},
      {"depthwise_cast_bias",
       [] {
         nodechip_depthwise_normal_bias_typed(kIn, kCoeff, kAux, kOut, 2, 130, 120, 120, 5, 5, 2, 2,
                                              2, 2, 2, 2, 1, 1, 1, 0, DT_FP16, 0.f, DT_FP32);
       },
       336, 112, 0x7528e8483cbb8f73ull, 0xb530ecc8a5cf9c59ull},
      {"depthwise_fix8b",
       [] {
         nodechip_depthwise_fix8b_normal(kIn, kCoeff, kAux, kOut, 2, 130, 400, 400, 3, 3, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 0, 0, 3, 0, 1, 1, 1, DT_INT8,
                                         ROUND_HALF_UP);
       },
       1008, 320, 0xaa04247f3edd0450ull, 0x6030c3ac37a78e58ull},
      {"depthwise_fix8b_merged_coeff",
       [] {
         nodechip_depthwise_fix8b_normal(kIn, kCoeff, kAux, kOut, 1, 200, 150, 150, 3, 3, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 0, 0, 0, 2, 1, 1, 1, DT_INT8,
                                         ROUND_HALF_UP);
       },
       264, 120, 0x7fb0f0e87ec7214bull, 0xbb0a0b78440bb0c4ull},
      {"arithmetic_shift_rows",
       [] {
         nodechip_arithmetic_shift(kIn, kCoeff, kOut, as_shape, 4, 1, 0, DT_INT16, DT_INT8, DT_INT8,
                                   1);
       },
       // Recorded again once the shift kernels planned their slices with the
       // shared planner that cuts W and channel blocks too.
       792, 768, 0xed66ff8206e1d167ull, 0x8cba359b1fccca1bull},
      {"arithmetic_shift_items",
       [] {
         nodechip_arithmetic_shift(kIn, kCoeff, kOut, as_small, 3, 0, 3, DT_INT32, DT_INT8,
                                   DT_INT16, 0);
       },
       // Recorded again once a constant left shift saturated (an add with a
       // saturating result shift in place of the shift command).
       48, 32, 0x07d9b9c71689de68ull, 0xef1c5ba1aa776db3ull},
      {"requant_float_per_channel",
       [] {
         // The float stands between two of the sizes in this parameter list. Integers and floats
         // convert into each other implicitly, so misplaced arguments can still compile and would
         // show only as a changed stream.
         nodechip_requant_float(kIn, kOut, kCoeff, 3, 67, 331, 0.f, 29, 1, 0, DT_FP32, DT_INT8, 0,
                                RM_HALF_TO_EVEN);
       },
       168, 192, 0xfd4e2b750fa0d266ull, 0xba14bdde98ab5566ull},
      {"requant_int",
       [] {
         nodechip_requant_int(kIn, kOut, kCoeff, 3, 67, 331, 290, 1, 0, 0, 0, DT_INT32, DT_INT8, 2,
                              0, RM_HALF_TO_EVEN);
       },
       744, 120, 0x21b35a2c88362629ull, 0x895b914da2322448ull},
      {"requant_int_with_zx",
       [] {
         nodechip_requant_int_with_zx(kIn, kOut, kCoeff, 3, 67, 331, 29, 0, 300, -9, 2, 128,
                                      DT_UINT8, DT_INT8, 0, RM_HALF_TO_EVEN);
       },
       96, 48, 0x181f07dc1d3bf610ull, 0x672cc5c959277e2aull},
      {"interp_nearest_half_pixel_rows",
       [] {
         // The sizes are those of interp_nearest in the first test. Only the two integers before
         // the type differ, 1 and 7 in place of 0 and 3, and the streams grow from 144 and 144
         // words to 264 and 992.
         nodechip_interp_parallel(kIn, kOut, 1, 64, 100, 100, 200, 200, 0, 0, 0, 1, 7, DT_FP32);
       },
       264, 992, 0xcd7ee8b319689709ull, 0xab3affbd444cd2a9ull},
      {"interp_nearest_half_pixel_items",
       [] { nodechip_interp_parallel(kIn, kOut, 4, 64, 8, 8, 16, 32, 0, 0, 0, 1, 7, DT_FP32); },
       264, 416, 0x978db46eb3b7f40full, 0x33d0622c1d949912ull},
      // The arg rows were recorded again when ties came to give the first
      // index (more commands per searched slice).
      {"arg_rows",
       [] { nodechip_arg_parallel(kIn, kOut, kAux, 130, 4, 30, 30, 1, 1, 1, 1, DT_FP32); }, 144,
       408, 0x0d22d38c96938598ull, 0xb0791ae515e4d7cfull},
      {"arg_w_rows",
       [] { nodechip_arg_parallel(kIn, kOut, kAux, 1, 1, 200, 5000, 3, 0, 1, 1, DT_FP16); }, 144,
       2968, 0x4e5f179ed2a090feull, 0xb560614cf8189017ull},
      {"arg_v1_h_layout",
       [] { nontrivial_arg_parallel_v1(kIn, kOut, kAux, 128, 3, 8, 8, 1, 1, 1, 1, DT_FP32); }, 72,
       204, 0xa99b102c1bc5fce5ull, 0x41ba89c1f85c92a6ull},
      {"arg_v1_int8",
       [] { nontrivial_arg_parallel_v1(kIn, kOut, kAux, 2, 70, 300, 9, 3, 0, 0, 1, DT_INT8); }, 72,
       220, 0xa26fa31a96a5f076ull, 0xc6ce73c5b64fde84ull},
      // GDMA digests of the float h-and-w reductions taken again when their
      // one-value-a-channel stores came to be C/W transposed moves.
      {"reduce_hw_rows", [] { nodechip_reduce_hw(kIn, kOut, rd_rows, 4, 3, DT_FP32); }, 96, 288,
       0xca28b355c696055full, 0x3b7dabdb47a0c5c2ull},
      {"reduce_hw_channels", [] { nodechip_reduce_hw(kIn, kOut, rd_channels, 4, 0, DT_FP32); }, 96,
       64, 0xe0bc455aaf8fe126ull, 0x3f5b63056bdc5e26ull},
      {"reduce_w", [] { nodechip_reduce_w(kIn, kOut, rd_rows, 4, 3, DT_FP32); }, 144, 192,
       0x93fe4ce1e6e4dac9ull, 0x05d78417450fc442ull},
      {"reduce_h_columns", [] { nodechip_reduce_h(kIn, kOut, rd_cols, 4, 1, DT_FP16); }, 144, 48,
       0x9de797bd9aae4ccaull, 0x7c2d6123a1905becull},
      {"reduce_fix8b_hw",
       [] { nodechip_reduce_fix8b_hw(kIn, kOut, rd_big, 4, 0, 0, 0.5f, 0.25f, DT_INT8, DT_INT8); },
       528, 1056, 0x82d56b24d526b132ull, 0xf537cd95a4ecb863ull},
      {"conv_float",
       [] {
         // The descriptors are built inside the lambda because the kernel takes them by pointer;
         // they live until the call returns.
         const dim4 in{2, 64, 120, 120};
         const dim2 k{3, 3}, one{1, 1};
         const padding_t pad{1, 1, 1, 1};
         nodechip_conv_float_parallel(kIn, kCoeff, kAux, kOut, &in, 1, 128, &k, &one, &one, &pad,
                                      true, true, false, DT_FP32, DT_FP32, false, 0.f);
       },
       // GDMA digests of both convolutions taken again when the bias block
       // came to be loaded by one C/W transposed move.
       240, 128, 0x0bfb7ca2899edaabull, 0x1bae842b59c937bfull},
      {"conv_float_fp16_accumulating",
       [] {
         // The 5 x 5 kernel with stride 2 and pads of 2 halves the map: (200 + 4 - 5) / 2 + 1 =
         // 100, with the division rounded down.
         const dim4 in{1, 32, 200, 200};
         const dim2 k{5, 5}, stride{2, 2}, one{1, 1};
         const padding_t pad{2, 2, 2, 2};
         nodechip_conv_float_parallel(kIn, kCoeff, kAux, kOut, &in, 1, 64, &k, &stride, &one, &pad,
                                      true, false, true, DT_FP16, DT_FP32, false, 6.f);
       },
       192, 64, 0x60751165e31511b0ull, 0x603f93cc625dcf15ull},
      {"conv3d_float",
       [] {
         nodechip_conv3d_float_parallel(kIn, kCoeff, kAux, kOut, c3_shape, 1, 0.f, 16, k333, s111,
                                        s111, pads1, 1, 1, DT_FP32, DT_FP32);
       },
       3888, 512, 0x81166e7e90399850ull, 0x34f70d9caf1e9803ull},
      {"deconv3d_float",
       [] {
         nodechip_deconv3d_float_parallel(kIn, kCoeff, kAux, kOut, d3_shape, 1, 0.f, 8, k222, s222,
                                          s111, pads0, outpads0, 1, 0, DT_FP32, DT_FP32);
       },
       12720, 256, 0x6626db62f0b9e3d9ull, 0x9dba5c7a9579c7fdull},
      {"deconv3d_float_large_kernel",
       [] {
         // The 1 x 8 x 8 kernel with strides 1, 2, 2 turns 2 x 6 x 6 into 2 x 18 x 18, as (6 - 1)
         // * 2 + 8 = 18.
         nodechip_deconv3d_float_parallel(kIn, kCoeff, kAux, kOut, d3_large, 1, 0.f, 16, k188, s122,
                                          s111, pads0, outpads0, 1, 1, DT_FP32, DT_FP32);
       },
       49296, 192, 0xc85caad0d96c7fbbull, 0x2bfff229f1901574ull},
      {"pool3d_max",
       [] {
         // The output size 8, 32, 32 is given by the caller and has to agree with the shape,
         // kernel and stride: 16 x 64 x 64 halved. The four arrays go in as integers, so their
         // types are not checked.
         nodechip_pool3d_fp(kIn, kOut, c3_shape, 8, 32, 32, 0.f, reinterpret_cast<uint64_t>(k222),
                            reinterpret_cast<uint64_t>(s222), reinterpret_cast<uint64_t>(s111),
                            reinterpret_cast<uint64_t>(pads0), 0, 0, 0, DT_FP32);
       },
       384, 384, 0x93e5ff13a2120d9eull, 0x2ab79ed7d37168dbull},
      {"pool3d_avg_slices",
       [] {
         nodechip_pool3d_fp(kIn, kOut, p3_big, 8, 64, 64, 0.f, reinterpret_cast<uint64_t>(k222),
                            reinterpret_cast<uint64_t>(s222), reinterpret_cast<uint64_t>(s111),
                            reinterpret_cast<uint64_t>(pads0), 1, 0, 1, DT_FP32);
       },
       4032, 5376, 0x705c721b57a8d07eull, 0xc302b00c623f8421ull},
      {"conv_quant_sym",
       [] {
         const dim4 in{2, 64, 300, 300};
         const dim2 k{3, 3}, one{1, 1};
         const padding_t pad{1, 1, 1, 1};
         nodechip_conv_quant_sym_parallel(kIn, kCoeff, kAux, kOut, &in, 1, 64, &k, &one, &one, &pad,
                                          true, false, 0, 4, DT_INT8, DT_INT8, DT_INT16, DT_INT8,
                                          false, 0);
       },
       240, 64, 0x6093589e1c32423dull, 0x160b688f52c77920ull},
      {"deconv_quant_sym",
       [] {
         // Kernel 4, stride 2 and pads of 1 double the map exactly: (200 - 1) * 2 + 4 - 2 = 400.
         nodechip_deconv_quant_sym_parallel(kIn, kCoeff, kAux, kOut, dq_shape, 1, 16, k44, s22, s11,
                                            pads2d, outpads2d, 1, 0, 0, 3, DT_INT8, DT_INT8,
                                            DT_INT16, DT_INT8);
       },
       144, 32, 0x6037ea182a062f61ull, 0x52fb1a74c7ecfcb9ull},
      {"conv3d_quant_asym",
       [] {
         // Both word counts equal those of conv3d_float, 3888 and 512; only the digests tell the
         // two rows apart.
         nodechip_conv3d_quant_asym_parallel(kIn, kCoeff, kAux, 0, 0, kOut, c3_shape, 1, 16, k333,
                                             s111, s111, pads1, 1, 1, 1, 3, -2, DT_INT8, DT_INT8,
                                             DT_INT32, DT_INT8);
       },
       3888, 512, 0x1f09c7f5226d1ed2ull, 0xc7be87a8a1cd9577ull},
      {"deconv3d_quant_asym",
       [] {
         nodechip_deconv3d_quant_asym_parallel(kIn, kCoeff, kAux, 0, 0, kOut, d3_shape, 1, 8, k222,
                                               s222, s111, pads0, outpads0, 1, 1, 1, 3, -2, 0,
                                               DT_INT8, DT_INT8, DT_INT32, DT_INT8);
       },
       12720, 512, 0xf45272755635d636ull, 0xf70906edb552cc5bull},
      {"roi_align",
       [&] {
         // The scale sits between the height and the width here, whereas nodechip_roi_pooling
         // below takes it after the bin counts. The capture by reference is sound because the
         // table is run before this test body returns.
         nodechip_roi_align_parallel(roi_x, roi_r, roi_y, 1, 64, 50, 1.0f, 50, 3, 5, 7, 7, 2, false,
                                     false, 0, DT_FP32);
       },
       144, 2720, 0x240c841bf0a405deull, 0x3e6a3f72aa12e3d5ull},
      {"roi_pooling",
       [&] {
         nodechip_roi_pooling(roi_x, roi_r, roi_y, 1, 64, 50, 50, 3, 5, 7, 7, 1.0f, 0, DT_FP32);
       },
       216, 84, 0x8d7f036720dddc0bull, 0x6d1faf09284fda3full},
  };
  expect_recorded_streams(cases);
}

// The load-ahead stream: each slice is stored in the section that computes
// the next one, the last after that section has closed; a stream with no
// slice emits nothing and leaves no section open.
TEST(GlobalRowSlicePipeline, StreamStoresEachSliceBesideTheNextComputeAndDrainsTheLast) {
  // This test checks the stream class by itself: the callbacks only write down when they are
  // called, so the order of calls can be compared as text.
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  reset_kernel_node();
  std::vector<std::string> events;
  // The section state is read at the moment of the call, which is what separates a store made
  // beside a compute from the final one made after the section has closed.
  auto note = [&](const char* what, int s) {
    events.push_back(std::string(what) + " " + std::to_string(s) +
                     (tpu_is_parallel_state() ? " in a section" : " outside"));
  };
  // The store callback is given once, while each step brings its own compute. Both refer to events
  // and note, which are declared earlier and so outlive the stream.
  row_slice_stream<int> stream([&](const int& s) { note("store", s); });
  // Finishing before any step must not call the store callback, as there is no slice to hand it.
  // The stream is then used again below, so this early finish must also leave it ready for steps.
  stream.finish();
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(tpu_is_parallel_state());
  // Step 0 has nothing to store; step 1 computes 1 and stores 0; step 2 computes 2 and stores 1.
  // When store 0 is due, s is already 1, so a stream that kept only a reference to s would report
  // the wrong slice.
  for (int s = 0; s < 3; ++s) stream.step(s, [&] { note("compute", s); });
  stream.finish();
  // The second call must do nothing: if the last slice stayed pending after the first, "store 2
  // outside" would appear twice.
  stream.finish();
  // Within a section the compute is expected before the store, so the list also fixes the order in
  // which the two callbacks run, not just which section they share.
  const std::vector<std::string> want = {"compute 0 in a section", "compute 1 in a section",
                                         "store 0 in a section",   "compute 2 in a section",
                                         "store 1 in a section",   "store 2 outside"};
  EXPECT_EQ(want, events);
  EXPECT_FALSE(tpu_is_parallel_state());
  // Resets the node again so that the sections opened here leave nothing behind for a test that
  // runs later in the same process.
  reset_kernel_node();
}

}  // namespace row_slice_pipeline_test
