// An 8-bit net of the core builders (quantised convolution, PReLU, pooling
// and FC) compiled for the QY5180 through the compile entry against the
// recording stand-in: the model is written, and its command groups hold
// exactly the commands the stand-in appended, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "qymodel_ctx.h"
#include "test_util.h"

namespace qytest {
namespace {

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

uint32_t fnv(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s != '\0'; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  return h;
}

TEST(Qy5180Compile, AnEightBitNetIsWrittenWithTheCommandsTheBackendAppended) {
  const char* kDirVar = "QY5180_COMPILE_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  const std::string left = dir + "/stand_in", out = dir + "/model";
  QY_IN_CHILD(true, {
    setenv("QY7104_STUB_RECORD_DIR", left.c_str(), 1);
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x8000000", 1);
    if (system(("mkdir -p '" + left + "' '" + out + "'").c_str()) != 0) std::_Exit(3);
    void* h = create_qycompiler_dir("QY5180", out.c_str());
    add_input(h, "x");
    const int xs[4] = {1, 4, 8, 8}, cs[4] = {1, 8, 8, 8}, ps[4] = {1, 8, 4, 4}, fs[2] = {1, 10};
    std::vector<int8_t> w(8 * 4 * 9), slope(8), fw(10 * 128);
    std::vector<int16_t> b(8), fb(10);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int8_t>(i % 7 - 3);
    for (size_t i = 0; i < fw.size(); ++i) fw[i] = static_cast<int8_t>(i % 5 - 2);
    for (int i = 0; i < 8; ++i)
      slope[i] = static_cast<int8_t>(i - 4), b[i] = static_cast<int16_t>(10 * i);
    add_conv_layer_fix8b(h, xs, 4, "x", cs, 4, "c", "conv", w.data(), b.data(), 3, 3, 1, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 3, false);
    add_prelu_layer_fix8b(h, cs, 4, "c", cs, 4, "p", "prelu", 0, slope.data(), 1, 1, 1, 2);
    add_pooling_layer_fix8b(h, cs, 4, "p", ps, 4, "m", 2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 1, 1, 0, 0);
    add_fc_layer_fix8b(h, ps, 4, "m", fs, 2, "y", "fc", 128, 10, fw.data(), fb.data(), 1, 0, 1, 1,
                       1, 1, 4);
    __qycompile(h, "net5180");
    finish_qycompiler(h);
  });
  unsetenv(kDirVar);

  qymodel::ModelCtx m(out + "/compilation.qymodel");
  ASSERT_TRUE(static_cast<bool>(m)) << "no model written";
  EXPECT_EQ(m.model()->chip()->str(), "QY5180");
  // The stand-in's commands: its call index, the FNV-1a hash of its symbol,
  // zeros; 112 bytes a compute command, 64 a DMA command.
  const std::vector<uint8_t> issued[2] = {file_bytes(left + "/bdc.cmd"),
                                          file_bytes(left + "/gdma.cmd")};
  const size_t kBytes[2] = {112, 64};
  std::vector<uint8_t> written[2];
  uint32_t commands[2] = {0, 0};
  for (const auto* net : *m.model()->net()) {
    for (const auto* stage : *net->parameter()) {
      ASSERT_NE(stage->cmd_group(), nullptr);
      for (const auto* g : *stage->cmd_group()) {
        const qymodel::Binary* bins[2] = {g->binary_bdc(), g->binary_gdma()};
        const uint32_t nums[2] = {g->bdc_num(), g->gdma_num()};
        for (int e = 0; e < 2; ++e) {
          std::vector<uint8_t> bytes(bins[e] != nullptr ? bins[e]->size() : 0);
          if (!bytes.empty()) m.read_binary(bins[e], bytes.data());
          EXPECT_EQ(bytes.size(), nums[e] * kBytes[e]) << "engine " << e;
          written[e].insert(written[e].end(), bytes.begin(), bytes.end());
          commands[e] += nums[e];
        }
      }
    }
  }
  EXPECT_GT(commands[0], 0u);
  EXPECT_GT(commands[1], 0u);
  const uint32_t encoders[] = {fnv("tensor_stride_move_gen_cmd"),
                               fnv("tensor_compact_move_gen_cmd"),
                               fnv("tensor_general_move_gen_cmd")};
  // One group holds the whole net: each layer's local kernel, in net order.
  std::vector<uint32_t> kernels;
  for (size_t at = 0; at + kBytes[0] <= written[0].size(); at += kBytes[0]) {
    uint32_t symbol;
    std::memcpy(&symbol, &written[0][at + 4], sizeof(symbol));
    kernels.push_back(symbol);
  }
  EXPECT_EQ(kernels, (std::vector<uint32_t>{fnv("nodechip_conv_forward_local_fix8b"),
                                            fnv("nodechip_prelu_forward_local_fix8b"),
                                            fnv("nodechip_pooling_fix8b_forward_local"),
                                            fnv("nodechip_fc_fix8b_forward_local")}));
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(e == 0 ? "compute" : "DMA");
    EXPECT_EQ(written[e], issued[e]);
    int64_t last = -1;
    for (size_t at = 0; at + kBytes[e] <= written[e].size(); at += kBytes[e]) {
      uint32_t words[2];
      std::memcpy(words, &written[e][at], sizeof(words));
      EXPECT_GT(int64_t{words[0]}, last);
      last = words[0];
      const bool encoder =
          std::find(std::begin(encoders), std::end(encoders), words[1]) != std::end(encoders);
      EXPECT_EQ(encoder, e == 1) << "command " << at / kBytes[e];
    }
  }
}

}  // namespace
}  // namespace qytest
