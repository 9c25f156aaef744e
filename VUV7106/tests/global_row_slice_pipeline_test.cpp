// The global kernels that run their slices through the shared double-buffered
// pipeline emit, command for command, the streams they emitted when each
// wrote the loop by hand (digests recorded from those kernels).
#include <gtest/gtest.h>

#include <functional>

#include "backend_kernels.h"
#include "kernel_test_util.h"

namespace row_slice_pipeline_test {

// FNV-1a over the words of one stream.
uint64_t digest(const Words& words) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) {
      h ^= (w >> (8 * b)) & 0xFF;
      h *= 1099511628211ull;
    }
  return h;
}

constexpr uint64_t kIn = 0x100000, kOut = 0x8000000, kCoeff = 0x4000000, kAux = 0x6000000;

struct Case {
  const char* name;
  std::function<void()> run;
  size_t gdma_words, bdc_words;
  uint64_t gdma_digest, bdc_digest;
};

TEST(GlobalRowSlicePipeline, FoldedKernelsEmitTheirRecordedStreams) {
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  static const int32_t tri_shape[3] = {8, 2000, 2000};
  static const int32_t ss_shape[4] = {1, 64, 200, 200};
  static const int32_t d2s_shape[4] = {2, 256, 100, 120}, d2s_block[2] = {2, 2};
  static const int32_t ss_begin[4] = {0, 0, 0, 0}, ss_end[4] = {1, 64, 200, 200},
                       ss_stride[4] = {1, 1, 2, 2};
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
         nodechip_bnscale_fix8b_forward_with_split_c(kIn, kCoeff, kAux, kAux + 0x10000, kOut, 2, 64,
                                                     200, 200, 1, 1, 1, 0, 0, 0, RM_HALF_TO_EVEN,
                                                     0);
       },
       264, 256, 0xe490fb40d48ab739ull, 0x414e26ecb52efc47ull},
      {"stride_slice",
       [] {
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
       336, 752, 0xfb22f7d74d6b9490ull, 0x505fb4b54e3b7e8eull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    c.run();
    const Words& g = cap.gdma_words();
    const Words& b = cap.bdc_words();
    EXPECT_EQ(c.gdma_words, g.size());
    EXPECT_EQ(c.bdc_words, b.size());
    EXPECT_EQ(c.gdma_digest, digest(g));
    EXPECT_EQ(c.bdc_digest, digest(b));
  }
}

}  // namespace row_slice_pipeline_test
