// The test-vector facility and the column hash of mode 4, as an outside
// program reaches them: looked up by name in the loaded library and called
// through what the lookup gives.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend_7104x_api.h"
#include "column_hash_kernels.h"
#include "tpu_kernel.h"
#include "wq_tv_gen_util.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every name of the facility's interface, functions and variables.
const char* const kTestVectorNames[] = {
    "wq_tv_gen_init", "wq_tv_gen_deinit", "enable_fixed_i_tv_mode", "disable_fixed_i_tv_mode",
    "dump_cmd", "wq_wr_tv_dump_reg", "wq_wr_tv_dump_reg_pointer", "wq_read32_wait_ge_tv",
    "wq_read32_wait_eq_tv", "wq_wr_tv_dump_sync", "wq_tv_dump_blane_mask", "wq_tv_dump_host_data",
    "wq_tv_dump_get_log_file", "wq_tv_dump_get_hau_i_file", "wq_tv_dump_get_hau_o_file",
    "wq_dump_mem2file", "wq_tv_io_mem", "wq_tv_io_localmem", "wq_tv_io_localmem_idx",
    "get_local_mem_mask", "get_localmem_cur_engine_dump_idx", "wqdnn_log_occupy_space",
    "wqdnn_log_channel_remain", "wq_tv_init_localmem", "wq_tv_init_part_localmem", "wq_tv_init_mem",
    "wq_tv_init_mem_by_mask_index", "wq_tv_init_lmem_by_mask_index",
    // deinit_dump_context(int, int), under its C++ name
    "_Z19deinit_dump_contextii", "path_int", "I_FILE_MODE_STR", "DIFF_MODE_STR", "g_bBIN_TXT_IND",
    "localmem_engine_id_dump_num", "history_dump_buf_I", "history_dump_buf_O",
    "nodechip_column_hash_global_v5"};

template <typename F>
F* bound(const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, name));
}
#define BOUND(name) bound<decltype(name)>(#name)

TEST(QylibExports, TestVectorsAndColumnHashV5ThroughTheLibrary) {
  std::string missing;
  for (const char* name : kTestVectorNames)
    if (dlsym(RTLD_DEFAULT, name) == nullptr) missing += std::string(" ") + name;
  ASSERT_EQ("", missing) << "not exported by the library";

  char dir_template[] = "/tmp/qylib_exports_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string dir = dir_template;
  ASSERT_EQ(0, cmodel_init(0, uint64_t{32} << 20));
  set_cur_nodechip_idx(0);
  char* prefix = static_cast<char*>(dlsym(RTLD_DEFAULT, "path_int"));
  std::strcpy(prefix, (dir + "/").c_str());
  ASSERT_EQ(1, BOUND(wq_tv_gen_init)(0));
  const uint32_t gdma16[4] = {0x11, 0x6, 0x33, 0x44};  // GDMA type 6: 16 bytes
  BOUND(dump_cmd)(0, gdma16, 1);
  BOUND(wq_read32_wait_eq_tv)(0x58000000, 1, 1, 1, 0);
  BOUND(wq_wr_tv_dump_sync)();
  uint32_t words[6] = {};
  BOUND(wq_tv_init_mem)(words, sizeof(words), 2);
  EXPECT_EQ((std::vector<uint32_t>{0, 999, 0xFFFFFFFFu, 3, 999, 0xFFFFFFFFu}),
            std::vector<uint32_t>(words, words + 6));
  BOUND(wq_tv_gen_deinit)(0);
  EXPECT_EQ(
      "00_58000000_00000011\n00_58000004_00000006\n00_58000008_00000033\n00_5800000c_00000044\n",
      read_file(dir + "/wqdnn_cmd_0.dat"));
  EXPECT_EQ("03_58000000_00000001\n03_00000001_00000001\n02_00000000_00000000\n",
            read_file(dir + "/wqdnn_reg_0.dat"));
  std::system(("rm -rf '" + dir + "'").c_str());

  // Mode 4 hashes the first golden row to its hash, its tables written by
  // the same call.
  std::istringstream golden(read_file(QY_TEST_SOURCE_DIR "/tests/column_hash_data/golden.txt"));
  std::vector<std::vector<uint8_t>> row;
  std::string word;
  for (int k = 0; k < 12 && golden >> word; ++k) {
    std::vector<uint8_t> bytes(word.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(std::stoi(word.substr(2 * i, 2), nullptr, 16));
    row.push_back(bytes);
  }
  ASSERT_EQ(12u, row.size());
  constexpr uint64_t kStart = 0x100000000ull, kCols = 0x100100000ull, kOut = 0x100700000ull;
  constexpr uint64_t kBlock = 0x100900000ull;
  uint8_t* base = static_cast<uint8_t*>(get_global_memaddr(0));
  column_hash_desc_t desc;
  for (int k = 0; k < 11; ++k) {
    desc.words[k] = kCols + 0x80000ull * k;
    std::memcpy(base + (desc.words[k] - kStart), row[k].data(), 32);
  }
  std::memset(base + (kOut - kStart), 0xA5, 32);
  cmd_id_node zero;
  std::memset(&zero, 0, sizeof(zero));
  tpu_set_id_node(&zero);
  BOUND(nodechip_column_hash_global_v5)(&desc, kOut, kBlock, 1, 1);
  EXPECT_EQ(0, std::memcmp(base + (kOut - kStart), row[11].data(), 32));
  cmodel_deinit(0);
}

}  // namespace
