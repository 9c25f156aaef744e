// Test-vector files and test data of the C model, in child runs: the files a
// set-up makes, register and command lines, binary and text dumps, loads in
// fixed-input mode, and the fills against glibc rand() drawn from Python.
#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>

#include "backend_7104x_api.h"
#include "cmodel_memory.h"
#include "qylib_test_util.h"
#include "wq_tv_gen_util.h"

namespace {

using qylibtest::read_file;
using qylibtest::run_child;

// A fresh working folder in the build tree; returns its path.
std::string fresh_dir(const std::string& name) {
  const std::string dir = std::string(QY_BINARY_DIR) + "/test_fixtures/" + name;
  // Files left by an earlier run would break the exact comparison of the folder's contents in
  // TvFiles, so the folder is removed first. The empty tv folder is made here because the tests
  // change into the result and use the relative prefix "tv/".
  std::string rm = "rm -rf '" + dir + "'";
  EXPECT_EQ(0, std::system(rm.c_str()));
  EXPECT_EQ(0, std::system(("mkdir -p '" + dir + "/tv'").c_str()));
  return dir;
}

// Collects names into a sorted set, because readdir gives no fixed order. Names that begin with a
// dot are skipped, and a folder that cannot be opened gives an empty set.
std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

// The strict bound leaves room for the terminating zero, which the copy of size + 1 bytes
// includes. A failed ASSERT leaves this helper but not the test that called it, so the caller
// would go on with the old prefix.
void set_prefix(const std::string& p) {
  ASSERT_LT(p.size(), sizeof(path_int));
  std::memcpy(path_int, p.c_str(), p.size() + 1);
}

// Offsets and lengths are in 32-bit words, while the result is raw bytes: first_word 25 with words
// 1 gives bytes 100 to 103 of the lane.
std::string lane_bytes(local_mem* m, int lane, uint32_t first_word, uint32_t words) {
  return std::string(reinterpret_cast<const char*>(m->mem_arr[lane]) + first_word * 4, words * 4);
}

// Goes through one life of the dump files in a single process: set up, write, close, compare, then
// load the same files again in fixed-input mode. The later steps depend on the earlier ones, since
// the reload is checked against the copy of global memory taken before the first dump.
TEST(QylibChild, DISABLED_TvFiles) {
  const std::string dir = fresh_dir("qylib_tv_files");
  ASSERT_EQ(0, chdir(dir.c_str()));
  ASSERT_EQ(0, cmodel_init(0, 1 << 20));
  set_cur_nodechip_idx(0);
  set_prefix("tv/");
  ASSERT_EQ(1, wq_tv_gen_init(0));
  std::set<std::string> want = {"config_log.dat", "wqdnn_reg_host.dat", "wqdnn_host_data_i.dat",
                                "wqdnn_host_data_o.dat"};
  for (const char* base : {"reg", "cmd", "log", "hau_i", "hau_o", "blane_mask_i", "blane_mask_o",
                           "blocal_mem_i", "blocal_mem_o", "glocal_mem_i", "glocal_mem_o"})
    want.insert(std::string("wqdnn_") + base + "_0.dat");
  for (const char* e : {"b", "g", "gde", "sort", "nms", "c"})
    for (const char* m : {"ddr", "smem", "l2"})
      for (const char* io : {"i", "o"})
        want.insert(std::string("wqdnn_") + e + m + "_" + io + "_0.dat");
  // 4 files without a node suffix, 11 for the node, and 6 engines x 3 memories x 2 directions = 36
  // make 51.
  EXPECT_EQ(51u, want.size());
  EXPECT_EQ(want, files_in(dir + "/tv"));
  EXPECT_EQ(" 0000000000000001 0000000000000040 0000000000100000\n",
            read_file("tv/config_log.dat"));
  // The parent removes WQ_TV_GEN_DUMP_BIN from the environment, which gives flag 0 and binary
  // files. TvText sets the variable to 0 and gets flag 1 and text files.
  EXPECT_EQ(0, g_bBIN_TXT_IND);
  EXPECT_STREQ("rb", I_FILE_MODE_STR);

  // Register and command lines.
  const uint32_t gdma16[4] = {0x11, 0x6, 0x33, 0x44};  // GDMA type 6: 16 bytes
  dump_cmd(0, gdma16, 1);
  wq_read32_wait_ge_tv(0x100, 5, 3, 4, 0);
  wq_read32_wait_eq_tv(0x58000000, 1, 1, 1, 0);
  wq_wr_tv_dump_reg(0x58000010, 0xabc, 0);
  // This write is expected in wqdnn_reg_host.dat, while the write before it goes to
  // wqdnn_reg_0.dat.
  wq_wr_tv_dump_reg_pointer(0x20, 0xffffffff, 1);
  wq_wr_tv_dump_sync();
  wq_tv_dump_blane_mask(0, 0xF0F0ull, 0);
  wq_tv_dump_blane_mask(0, 0x1ull, 1);
  const uint8_t host[6] = {1, 2, 3, 4, 5, 6};
  wq_tv_dump_host_data(reinterpret_cast<const uint32_t*>(host), 1, 6);
  wqdnn_log_occupy_space(wq_tv_dump_get_log_file(0), 2);
  std::fputc('\n', wq_tv_dump_get_log_file(0));
  wqdnn_log_channel_remain(wq_tv_dump_get_log_file(0), 1, 1, 1, 2);

  // Memory dumps: global memory as it is, static memory of engine 5.
  auto* g = static_cast<uint8_t*>(get_global_memaddr(0));
  // The factor 31 is odd, so 256 neighbouring bytes hold 256 different values and a shifted or
  // partly loaded block shows up in the comparison.
  for (uint32_t i = 0; i < (1u << 20); ++i) g[i] = static_cast<uint8_t>(i * 31 + 7);
  auto* smem = static_cast<uint8_t*>(get_static_memaddr_by_node(0));
  // The second, third and fourth arguments pick engine, memory and direction in the order of the
  // name lists above: 5, 1, 1 writes wqdnn_csmem_o_0.dat. Memory 3 lies past ddr, smem and l2, so
  // the answer is 0.
  EXPECT_EQ(1, wq_tv_io_mem(0, 0, 0, 0));
  EXPECT_EQ(1, wq_tv_io_mem(0, 5, 1, 1));
  EXPECT_EQ(0, wq_tv_io_mem(0, 0, 3, 0));
  // Copies are needed because global memory is cleared further down, before the reload is compared
  // with it.
  const std::string gmem(reinterpret_cast<const char*>(g), 1u << 20);
  const std::string smem_copy(reinterpret_cast<const char*>(smem), STATIC_MEM_SIZE);

  // An indexed output dump of local memory: lane 0's mask all 0xFF, lane 1's
  // every third byte.
  local_mem* mask = get_local_mem_mask(0, 0);
  ASSERT_NE(nullptr, mask);
  EXPECT_EQ(nullptr, get_local_mem_mask(0, 2));
  std::memset(mask->mem_arr[0], 0xFF, LOCAL_MEM_SIZE);
  // 0x7F is nonzero but must leave its mask bit clear, so this lane tells a test for a full 0xFF
  // byte from a test for a nonzero one.
  for (uint32_t b = 0; b < LOCAL_MEM_SIZE; ++b) mask->mem_arr[1][b] = b % 3 == 0 ? 0xFF : 0x7F;
  for (int lane = 2; lane < 64; ++lane) std::memset(mask->mem_arr[lane], 0, LOCAL_MEM_SIZE);
  local_mem* lmem = get_local_mem(0);
  // Pattern 0 stores lane * 65536 + word, so a value names its own place: lane 3, word 5 holds
  // 196608 + 5 = 196613.
  wq_tv_init_localmem(lmem, 0, 0);
  std::vector<uint32_t> hist(64u * 65536u, 0);
  uint32_t* per_engine[2] = {hist.data(), nullptr};
  uint32_t** per_node[1] = {per_engine};
  // The history buffer is reached through node, then engine, then a flat array of 65536 words for
  // each of 64 lanes. The tables are locals of this test, so the global pointer is cleared again
  // right after the dump.
  history_dump_buf_O = per_node;
  EXPECT_EQ(1, wq_tv_io_localmem_idx(lmem, 0, 1, 0, 3, mask));
  history_dump_buf_O = nullptr;
  EXPECT_EQ(196613u, hist[65536u * 3 + 5]);
  const std::string mask_file = read_file("tv/wqdnn_blocal_mem_o_mask_0_3.dat");
  // The mask file has one bit for each byte of local memory: a lane of 65536 words is 262144
  // bytes, and 262144 / 32 = 8192 mask words.
  ASSERT_EQ(64u * 8192u * 4u, mask_file.size());
  const auto* mw = reinterpret_cast<const uint32_t*>(mask_file.data());
  EXPECT_EQ(0xFFFFFFFFu, mw[0]);
  EXPECT_EQ(0xFFFFFFFFu, mw[8191]);
  EXPECT_EQ(0x49249249u, mw[8192]);  // bytes 0, 3, ..., 30 of lane 1
  EXPECT_EQ(0x92492492u, mw[8193]);  // bytes 33, 36, ... (offsets 1, 4, ...)
  EXPECT_EQ(0u, mw[2 * 8192]);
  const std::string data_file = read_file("tv/wqdnn_blocal_mem_o_0_3.dat");
  ASSERT_EQ(64u * LOCAL_MEM_SIZE, data_file.size());
  EXPECT_EQ(lane_bytes(lmem, 63, 0, 65536), data_file.substr(63u * LOCAL_MEM_SIZE));
  // The call raises the counter and answers the new value. The indexed dump above was handed its
  // number 3 directly and left this counter at zero, so counting starts at 1; engine 5's output
  // counts separately.
  EXPECT_EQ(1u, get_localmem_cur_engine_dump_idx(0, 0, 0));
  EXPECT_EQ(2u, get_localmem_cur_engine_dump_idx(0, 0, 0));
  EXPECT_EQ(1u, get_localmem_cur_engine_dump_idx(5, 0, 1));
  EXPECT_EQ(1u, localmem_engine_id_dump_num[0][5]);  // engine 5's output is the sixth counter
  wq_tv_gen_deinit(0);

  // These files are read after the deinit, because stdio may keep written lines in its buffer
  // until a file is flushed or closed. The four words appear at addresses 4 bytes apart.
  EXPECT_EQ(
      "00_58000000_00000011\n00_58000004_00000006\n00_58000008_00000033\n00_5800000c_00000044\n",
      read_file("tv/wqdnn_cmd_0.dat"));
  // A wait gives two lines with the same tag, 01 for ge and 03 for eq. The second line fits the
  // last and first bit of a field: 3 bits from bit 4 give 4 + 3 - 1 = 6 and 4, and 1 bit from bit
  // 1 gives 1 and 1.
  EXPECT_EQ(
      "01_00000100_00000005\n01_00000006_00000004\n03_58000000_00000001\n03_00000001_00000001\n"
      "00_58000010_00000abc\n02_00000000_00000000\n",
      read_file("tv/wqdnn_reg_0.dat"));
  EXPECT_EQ("00_00000020_ffffffff\n", read_file("tv/wqdnn_reg_host.dat"));
  EXPECT_EQ("f0f0\n", read_file("tv/wqdnn_blane_mask_i_0.dat"));
  EXPECT_EQ("1\n", read_file("tv/wqdnn_blane_mask_o_0.dat"));
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06", 6), read_file("tv/wqdnn_host_data_o.dat"));
  EXPECT_EQ(
      "-------------------    --------    --------\n"
      "xxxxxxxxxxxxxxxxxxx    xxxxxxxx    xxxxxxxx\n"
      "-------------------    --------    xxxxxxxx\n",
      read_file("tv/wqdnn_log_0.dat"));
  EXPECT_EQ(gmem, read_file("tv/wqdnn_bddr_i_0.dat"));
  EXPECT_EQ(smem_copy, read_file("tv/wqdnn_csmem_o_0.dat"));

  // Fixed-input mode reads back what the dump wrote.
  std::memset(g, 0, 1u << 20);
  enable_fixed_i_tv_mode();
  EXPECT_EQ(1, wq_tv_gen_init(0));
  EXPECT_EQ(1, wq_tv_io_mem(0, 0, 0, 0));
  EXPECT_EQ(0, std::memcmp(gmem.data(), g, 1u << 20));
  wq_tv_gen_deinit(0);
  // A shorter file: what it holds, the rest unchanged, and one line.
  FILE* f = std::fopen("tv/wqdnn_gddr_i_0.dat", "wb");
  ASSERT_NE(nullptr, f);
  std::fwrite("\xAA\xBB\xCC\xDD\xEE", 1, 5, f);
  std::fclose(f);
  EXPECT_EQ(1, wq_tv_gen_init(0));
  std::printf("-- short load\n");
  EXPECT_EQ(1, wq_tv_io_mem(0, 1, 0, 0));
  EXPECT_EQ(0, std::memcmp("\xAA\xBB\xCC\xDD\xEE", g, 5));
  // The bytes past the fifth still hold the pattern from the full load before, so this check
  // relies on that load having succeeded.
  EXPECT_EQ(0, std::memcmp(gmem.data() + 5, g + 5, (1u << 20) - 5));
  wq_tv_gen_deinit(0);
  // An empty prefix folder: the tensor engine's input answers -1; with the
  // switch off the other inputs are missing and nothing is loaded.
  set_prefix("none/");
  EXPECT_EQ(0, mkdir("none", 0755));
  // With the switch on, a missing input ends the process, as TvMissingInputWithSwitchOn shows.
  // Here the calls must return so that their answers can be checked, and the switch goes back on
  // afterwards.
  forbid_atomic_cmodel_assert();
  EXPECT_EQ(-1, wq_tv_gen_init(0));
  std::printf("-- missing load\n");
  EXPECT_EQ(0, wq_tv_io_mem(0, 0, 0, 0));
  EXPECT_EQ(0, wq_tv_io_mem(0, 9, 0, 0));  // no such engine
  EXPECT_EQ(0, wq_tv_io_mem(0, 0, 7, 0));  // no such memory
  EXPECT_EQ(0u, get_localmem_cur_engine_dump_idx(6, 0, 0));
  allow_atomic_cmodel_assert();
  wq_tv_gen_deinit(0);
  disable_fixed_i_tv_mode();
  cmodel_deinit(0);
}

TEST(QylibChild, DISABLED_TvText) {
  const std::string dir = fresh_dir("qylib_tv_text");
  ASSERT_EQ(0, chdir(dir.c_str()));
  ASSERT_EQ(0, cmodel_init(0, 1 << 16));
  set_cur_nodechip_idx(0);
  // This test leaves path_int alone, so the prefix can come from the environment. It is relative,
  // which is why the change of folder has to come first.
  ASSERT_EQ(1, wq_tv_gen_init(0));  // the prefix from TV_GEN_LOG_PATH
  EXPECT_STREQ("tv/", path_int);
  EXPECT_EQ(1, g_bBIN_TXT_IND);
  EXPECT_STREQ("r", I_FILE_MODE_STR);
  EXPECT_STREQ("wt", DIFF_MODE_STR);
  const uint8_t host[6] = {1, 2, 3, 4, 5, 6};
  wq_tv_dump_host_data(reinterpret_cast<const uint32_t*>(host), 0, 6);
  auto* smem = static_cast<uint32_t*>(get_static_memaddr_by_node(0));
  // The product wraps at 32 bits from word 256 on; the last one, 16383 * 0x01010101, becomes
  // 0x3F3F3EFF.
  for (uint32_t i = 0; i < STATIC_MEM_SIZE / 4; ++i) smem[i] = i * 0x01010101u;
  EXPECT_EQ(1, wq_tv_io_mem(0, 2, 1, 1));
  wq_tv_gen_deinit(0);
  // Text mode prints whole little-endian words: bytes 1 to 4 give 04030201, and the two bytes left
  // over are filled up with zeros to 00000605.
  EXPECT_EQ("04030201\n00000605\n", read_file("tv/wqdnn_host_data_i.dat"));
  const std::string text = read_file("tv/wqdnn_gdesmem_o_0.dat");
  // A word takes eight hex digits and a newline, hence 9 bytes.
  ASSERT_EQ(STATIC_MEM_SIZE / 4 * 9, text.size());
  EXPECT_EQ("00000000\n01010101\n02020202\n", text.substr(0, 27));
  char last[16];
  std::snprintf(last, sizeof(last), "%08x\n", 16383u * 0x01010101u);
  EXPECT_EQ(last, text.substr(text.size() - 9));
  // A text input of three words: loaded, one line, the rest unchanged.
  FILE* f = std::fopen("tv/wqdnn_gdesmem_i_0.dat", "w");
  ASSERT_NE(nullptr, f);
  std::fputs("deadbeef\n00000001\nabcdef01\n", f);
  std::fclose(f);
  enable_fixed_i_tv_mode();
  EXPECT_EQ(1, wq_tv_gen_init(0));
  EXPECT_EQ(1, wq_tv_io_mem(0, 2, 1, 0));
  EXPECT_EQ(0xdeadbeefu, smem[0]);
  EXPECT_EQ(1u, smem[1]);
  EXPECT_EQ(0xabcdef01u, smem[2]);
  // Word 3 lies past the end of the three-line file and keeps 0x03030303 from the fill above.
  EXPECT_EQ(3u * 0x01010101u, smem[3]);
  wq_tv_gen_deinit(0);
  disable_fixed_i_tv_mode();
  cmodel_deinit(0);
}

TEST(QylibChild, DISABLED_TvLongPrefix) {
  EXPECT_EQ(-1, wq_tv_gen_init(0));  // TV_GEN_LOG_PATH of 3000 bytes
  // The refused path must not leave a cut-off prefix behind.
  EXPECT_EQ('\0', path_int[0]);
  // Without a terminating zero, reading path_int as a C string would run past the array, so the
  // set-up has to find this before it builds a file name.
  std::memset(path_int, 'a', sizeof(path_int));  // no end in the buffer
  EXPECT_EQ(-1, wq_tv_gen_init(0));
  EXPECT_EQ(-1, wq_tv_gen_init(1));
}

TEST(QylibChild, DISABLED_TvMissingInputWithSwitchOn) {
  const std::string dir = fresh_dir("qylib_tv_missing");
  ASSERT_EQ(0, chdir(dir.c_str()));
  set_prefix("tv/");
  enable_fixed_i_tv_mode();
  // The tv folder is empty, so the first input cannot be opened and the process is expected to end
  // inside this call. That is why no result is checked.
  wq_tv_gen_init(0);
  std::printf("-- not reached\n");
}

// Fills are appended to one string in the order in which the script draws them. They share a
// single rand() sequence, so an added, dropped or moved random fill shifts the bytes after it. The
// script runs as its own process and takes no draws from this one.
TEST(QylibChild, DISABLED_TvData) {
  // No draw before these: the process's rand() is unseeded.
  const std::string dir = qylibtest::run_models("rand");
  ASSERT_FALSE(dir.empty());
  const std::string want = read_file(dir + "/rand.bin");
  local_mem img{};
  alloc_local_mem(&img, 64, LOCAL_MEM_SIZE, LOCAL_MEM_BANKS);
  std::string got;
  std::vector<uint8_t> buf(32);  // two guard bytes after the 30 filled
  const std::pair<int, unsigned> types[] = {{4, 0},  {11, 0},  {12, 0},    {13, 0}, {14, 0},
                                            {16, 0}, {17, 10}, {18, 1000}, {19, 7}, {99, 0}};
  for (const auto& t : types) {
    std::fill(buf.begin(), buf.end(), 0xEE);
    wq_tv_init_mem_by_mask_index(buf.data(), 30, t.first, t.second);
    got.append(reinterpret_cast<const char*>(buf.data()), 30);
    EXPECT_EQ(0xEE, buf[30]) << "type " << t.first;
    EXPECT_EQ(0xEE, buf[31]) << "type " << t.first;
  }
  uint32_t words[6];
  wq_tv_init_mem(words, 24, 3);
  got.append(reinterpret_cast<const char*>(words), 24);
  wq_tv_init_mem(words, 16, 7);
  got.append(reinterpret_cast<const char*>(words), 16);
  // The last three arguments at 0 fill all 64 lanes. In the next call the lanes run from 62 up to
  // but not including 66 and wrap at 64, giving 62, 63, 0 and 1.
  wq_tv_init_part_localmem(&img, 4, 7, 3, 0, 0, 0);
  for (int lane = 0; lane < 64; ++lane) got += lane_bytes(&img, lane, 7, 3);
  wq_tv_init_part_localmem(&img, 9, 10, 6, 62, 0, 66);
  for (int l = 62; l < 66; ++l) got += lane_bytes(&img, l % 64, 10, 6);
  wq_tv_init_part_localmem(&img, 10, 20, 5, 3, 4, 6);
  for (int l = 3; l < 6; ++l) got += lane_bytes(&img, l, 20, 5);
  // Offset and length are bytes here: 100 is the start of word 25, and the 3 bytes are cut out of
  // that word for the comparison.
  wq_tv_init_lmem_by_mask_index(&img, 100, 3, 17, 10);
  for (int lane = 0; lane < 64; ++lane) got += lane_bytes(&img, lane, 25, 1).substr(0, 3);
  // 10 x 30 + 24 + 16 + 64 x 12 + 4 x 24 + 3 x 20 + 64 x 3 = 1456 bytes. Equal sizes also keep the
  // index in the loop below within both strings.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(want[i]), static_cast<uint8_t>(got[i])) << "byte " << i;

  // Fixed patterns.
  wq_tv_init_localmem(&img, 0, 0);
  EXPECT_EQ(196613u, reinterpret_cast<uint32_t*>(img.mem_arr[3])[5]);
  wq_tv_init_localmem(&img, 2, 0);
  // Pattern 2 repeats every three words: the word's own index, 999, then all ones. Lane 40 also
  // starts at 0, so the lane number plays no part.
  const uint32_t two[7] = {0, 999, 0xFFFFFFFFu, 3, 999, 0xFFFFFFFFu, 6};
  EXPECT_EQ(0, std::memcmp(two, img.mem_arr[40], sizeof(two)));
  // This constant is also the background for the partial fills below, where an untouched word must
  // still hold it.
  wq_tv_init_localmem(&img, 20, 0x12345678u);
  EXPECT_EQ(0x12345678u, reinterpret_cast<uint32_t*>(img.mem_arr[63])[65535]);
  // Words 100-103 of lanes 63 and 0 become 1.0; their neighbours stay.
  wq_tv_init_part_localmem(&img, 6, 100, 4, 63, 0, 65);
  // The end lane 65 is excluded, so lane 65 % 64 = 1 is the neighbour that must stay unchanged.
  for (int lane : {63, 0, 1}) {
    const auto* w = reinterpret_cast<const uint32_t*>(img.mem_arr[lane]);
    for (uint32_t j = 99; j <= 104; ++j)
      EXPECT_EQ(lane != 1 && j >= 100 && j <= 103 ? 0x3F800000u : 0x12345678u, w[j])
          << "lane " << lane << " word " << j;
  }
  // Column 65530, length 100: six words per lane.
  wq_tv_init_part_localmem(&img, 5, 65530, 100, 62, 0, 66);
  // 65536 - 65530 leaves 6 words, so the length of 100 is cut at the end of the lane. Lane 2,
  // which is 66 % 64, is outside the range.
  for (int lane : {62, 63, 0, 1, 2}) {
    const auto* w = reinterpret_cast<const uint32_t*>(img.mem_arr[lane]);
    EXPECT_EQ(0x12345678u, w[65529]);
    EXPECT_EQ(lane == 2 ? 0x12345678u : 0u, w[65530]);
    EXPECT_EQ(lane == 2 ? 0x12345678u : 0u, w[65535]);
  }
  // A modulus of 0 is refused: nothing written.
  std::fill(buf.begin(), buf.end(), 0xEE);
  wq_tv_init_mem_by_mask_index(buf.data(), 30, 18, 0);
  EXPECT_EQ(std::vector<uint8_t>(32, 0xEE), buf);
  free_local_mem(&img);
}

TEST(QylibTestVectors, SetUpDumpsAndFixedInputLoads) {
  // Both variables are removed so that settings of the calling shell cannot change the prefix or
  // the file format.
  auto r = run_child("TvFiles", "env -u WQ_TV_GEN_DUMP_BIN -u TV_GEN_LOG_PATH");
  QYLIB_EXPECT_CHILD_PASSES(r);
  const std::string& out = r.output;
  EXPECT_NE(std::string::npos, out.find("tv/wqdnn_blocal_mem_o_mask_0_3.dat 0\n"));
  // The marker and the message are matched as one string, which ties the message to that step of
  // the child.
  EXPECT_NE(std::string::npos, out.find("-- short load\nThe data file is ended\n"));
  EXPECT_NE(std::string::npos,
            out.find("-- missing load\ninvalid dump file pointer, nothing loaded.\n"));
  EXPECT_EQ(std::string::npos, out.find("ASSERT")) << out;
  r = run_child("TvText", "WQ_TV_GEN_DUMP_BIN=0 TV_GEN_LOG_PATH=tv/");
  QYLIB_EXPECT_CHILD_PASSES(r);
  // The dumps are large: the folders go once checked.
  for (const char* d : {"qylib_tv_files", "qylib_tv_text"})
    std::system(("rm -rf '" + std::string(QY_BINARY_DIR) + "/test_fixtures/" + d + "'").c_str());
}

TEST(QylibTestVectors, BadPrefixesAndMissingInputs) {
  auto r = run_child("TvLongPrefix", "TV_GEN_LOG_PATH=" + std::string(3000, 'p'));
  QYLIB_EXPECT_CHILD_PASSES(r);
  EXPECT_NE(std::string::npos,
            r.output.find("wq_tv_gen_init: TV_GEN_LOG_PATH is longer than 2047 bytes\n"));
  EXPECT_NE(std::string::npos, r.output.find("prefix fills its 2048-byte buffer without an end\n"));
  EXPECT_NE(std::string::npos, r.output.find("node chip 1 has no test-vector files"));
  r = run_child("TvMissingInputWithSwitchOn", "env -u TV_GEN_LOG_PATH");
  // A finished gtest run normally ends with 0 or 1, so 255 sets the failed check apart from a
  // failed expectation.
  EXPECT_EQ(255, r.status) << r.output;
  // The source line number is matched as a run of digits, so edits to that source do not break the
  // test.
  EXPECT_TRUE(std::regex_search(
      r.output, std::regex("ASSERT c_model/src/wq_tv_gen_util: wq_tv_gen_init: [0-9]+: "
                           "\\(g_wqdnn_host_data_i_file = fopen\\(filename, mode\\)\\)\n")))
      << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("-- not reached"));
}

TEST(QylibTestVectors, FillsMatchPatternsAndGlibcRandomData) {
  const auto r = run_child("TvData");
  QYLIB_EXPECT_CHILD_PASSES(r);
  EXPECT_NE(std::string::npos,
            r.output.find("wq_tv_init_mem_by_mask_index: a modulus of 0 cannot bound type 18\n"));
}

}  // namespace
