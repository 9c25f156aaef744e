// Firmware API messages on the real kernels, sent through the ring: copies,
// memset, ReLU, pooling, gemm and launch by name change device memory as
// numpy says; malformed messages end with one line, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "../../tools/tests/oracle_cache.h"
#include "backend_test_util.h"
#include "dynamic_stream_util.h"
#include "firmware_api_records.h"
#include "firmware_main.h"
#include "firmware_runtime.h"
#include "atomic_dma_gen_cmd.h"
#include "cmodel_multi_thread.h"
#include "stored_streams_util.h"
#include "tpu_kernel.h"

namespace {

constexpr uint64_t G = 0x100000000ull;
constexpr uint64_t IN = G + 0x10000, IN2 = G + 0x20000, OUT = G + 0x40000;
constexpr uint32_t kLaunchByName = 0xFFFFFFEu;

const std::string& oracle_dir() {
  static std::string why;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/firmware_api_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/test_fixtures", "firmware_api_", "numpy",
       "firmware_api_oracle.py wrote no ok"},
      &why);
  EXPECT_FALSE(dir.empty()) << why;
  return dir;
}

std::string oracle(const std::string& name) {
  return qyoracle::read_text(oracle_dir() + "/" + name + ".bin");
}

void put(uint64_t addr, const std::string& bytes) {
  host_dma_copy_s2d_cmodel(addr, bytes.data(), bytes.size(), 0);
}

std::string get(uint64_t addr, size_t n) {
  std::string b(n, '\0');
  host_dma_copy_d2s_cmodel(&b[0], addr, n, 0);
  return b;
}

// Writes the message into the ring at word 2040, so longer records wrap.
template <typename T>
void place(uint32_t id, const T& record, size_t bytes = sizeof(T)) {
  std::vector<uint32_t> words((bytes + 3) / 4, 0);
  std::memcpy(words.data(), &record, bytes);
  const uint32_t r = 2040;
  *cmodel_get_share_memory_addr(r, 0) = id;
  *cmodel_get_share_memory_addr(r + 1, 0) = static_cast<uint32_t>(words.size());
  for (size_t i = 0; i < words.size(); ++i)
    *cmodel_get_share_memory_addr((r + 2 + i) % 2048, 0) = words[i];
  cmodel_write_share_reg(1, r, 0);
}

int handle() {
  cmodel_nodechip_t arg{};
  return fw_handle_api_msg(&arg);
}

// The handler's result through the ring, its stdout in *out.
template <typename T>
int send(uint32_t id, const T& record, std::string* out = nullptr, size_t bytes = sizeof(T)) {
  place(id, record, bytes);
  testing::internal::CaptureStdout();
  const int rc = handle();
  const std::string text = testing::internal::GetCapturedStdout();
  if (out != nullptr) *out = text;
  return rc;
}

class FirmwareApi : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    if (oracle_dir().empty()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  }
};

// The lookup tables the firmware loads at start-up, against Python's math.
TEST_F(FirmwareApi, LookupTablesHoldPythonsValues) {
  load_lookup_tables();
  const auto* smem = static_cast<const uint8_t*>(get_static_memaddr_by_node(0));
  std::istringstream in(qyoracle::read_text(oracle_dir() + "/luts.txt"));
  int checked = 0;
  for (uint32_t offset, bits; in >> offset >> bits; ++checked) {
    uint32_t got;
    std::memcpy(&got, smem + offset, 4);
    EXPECT_EQ(bits, got) << "byte " << offset;
  }
  EXPECT_EQ(6, checked);
}

TEST_F(FirmwareApi, MemsetModesFillTheirElements) {
  for (int mode = 1; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    put(OUT, std::string(48, '\x77'));
    const wq_api_memset_t m = {OUT, 1, 40, mode, 0x12345678u};
    EXPECT_EQ(0, send(1, m));
    EXPECT_EQ(oracle("memset_" + std::to_string(mode)), get(OUT, 48));
  }
  // Mode 4 of 262,148 bytes: 65,537 words in pieces of 32,768, 32,768 and 1;
  // the word behind the fill keeps its value.
  put(OUT, std::string(262148 + 4, '\x77'));
  const wq_api_memset_t big = {OUT, 1, 262148, 4, 0xA1B2C3D4u};
  EXPECT_EQ(0, send(1, big));
  std::vector<uint32_t> words(65538);
  host_dma_copy_d2s_cmodel(words.data(), OUT, words.size() * 4, 0);
  std::vector<uint32_t> want(65537, 0xA1B2C3D4u);
  want.push_back(0x77777777u);
  EXPECT_EQ(want, words);
}

TEST_F(FirmwareApi, CopiesMoveTheirElements) {
  const std::string src = oracle("wstride_src");  // 16 u16
  put(IN, src);
  // 2: UINT32 words; 136: bytes.
  put(OUT, std::string(32, '\0'));
  wq_api_memcpy_t words{};
  words.src = IN, words.dst = OUT, words.words = 3;
  EXPECT_EQ(0, send(2, words));
  EXPECT_EQ(src.substr(0, 12) + std::string(20, '\0'), get(OUT, 32));
  put(OUT, std::string(32, '\0'));
  const wq_api_memcpy_byte_t bytes = {IN, OUT, 0x100000000ull + 7};  // low 32 bits: 7
  EXPECT_EQ(0, send(136, bytes));
  EXPECT_EQ(src.substr(0, 7) + std::string(25, '\0'), get(OUT, 32));
  // 137: five u16 elements, source stride 3, destination stride 2.
  put(OUT, std::string(24, '\xEE'));
  const wq_api_memcpy_wstride_t ws = {IN, OUT, 3, 2, 5, 2};
  EXPECT_EQ(0, send(137, ws));
  EXPECT_EQ(oracle("wstride_dst"), get(OUT, 24));
  // Element width 3 copies bytes: five bytes with the same strides.
  put(OUT, std::string(12, '\0'));
  const wq_api_memcpy_wstride_t odd = {IN, OUT, 3, 2, 5, 3};
  EXPECT_EQ(0, send(137, odd));
  const std::string got = get(OUT, 12);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(src[3 * i], got[2 * i]) << i;
}

TEST_F(FirmwareApi, ReluAndPoolingMatchNumpy) {
  put(IN, oracle("relu_in"));
  for (auto [limit, want] : {std::pair<float, std::string>{0.0f, "relu_out"}, {1.5f, "relu6_out"}}) {
    SCOPED_TRACE(want);
    put(OUT, std::string(480, '\0'));
    const wq_api_relu_t relu = {IN, OUT, 2, 3, 4, 5, limit, 0};
    EXPECT_EQ(0, send(15, relu));
    EXPECT_EQ(oracle(want), get(OUT, 480));
  }
  put(IN2, oracle("pool_in"));
  for (int avg = 0; avg <= 1; ++avg) {
    SCOPED_TRACE(avg);
    put(OUT, std::string(48, '\0'));
    wq_api_pooling_parallel_t p{};
    p.input = IN2, p.output = OUT;
    p.n = 1, p.c = 2, p.h = 4, p.w = 6, p.oh = 2, p.ow = 3, p.kh = 2, p.kw = 2;
    p.stride_h = 2, p.stride_w = 2, p.dh = 1, p.dw = 1, p.is_avg_pool = avg;
    EXPECT_EQ(0, send(3, p));
    const std::string want = oracle(avg ? "pool_avg" : "pool_max"), got = get(OUT, 48);
    std::vector<float> w(12), g(12);
    std::memcpy(w.data(), want.data(), 48);
    std::memcpy(g.data(), got.data(), 48);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(w[i], g[i], avg ? 1e-6f * std::abs(w[i]) : 0.0f) << i;
  }
  // n = 0: no work, nothing written.
  put(OUT, std::string(48, '\x55'));
  wq_api_pooling_parallel_t none{};
  none.input = IN2, none.output = OUT;
  EXPECT_EQ(0, send(3, none));
  EXPECT_EQ(std::string(48, '\x55'), get(OUT, 48));
}

// The local-memory paths of tile and split, against numpy.
TEST_F(FirmwareApi, TileAndSplitOnTheirLocalPaths) {
  struct TileRec {
    uint64_t input, buffer, output;
    int32_t shape[8], tiles[8], dims, mode, dtype, global_path;
  };
  static_assert(sizeof(TileRec) == sizeof(wq_api_tile_t), "tile record");
  put(IN, oracle("tile_in"));
  const std::string tile_want = oracle("tile_out");
  put(OUT, std::string(tile_want.size(), '\0'));
  const TileRec t = {IN, 0, OUT, {2, 3, 7, 7}, {2, 3, 0, 0}, 4, 0, 0, 0};
  EXPECT_EQ(0, send(57, t));
  EXPECT_EQ(tile_want, get(OUT, tile_want.size()));

#pragma pack(push, 1)
  struct SplitRec {
    uint64_t input, outputs;
    int32_t shape[8], dims, axis, count;
    uint64_t sizes;
    int32_t dtype, global_path;
  };
#pragma pack(pop)
  static_assert(sizeof(SplitRec) == sizeof(wq_api_split_t), "split record");
  const uint64_t OUTS = G + 0x60000, SIZES = G + 0x61000;
  put(IN2, oracle("split_in"));
  std::vector<uint64_t> outs;
  for (int k = 0; k < 4; ++k) outs.push_back(OUT + 0x1000 * k);
  put(OUTS, std::string(reinterpret_cast<const char*>(outs.data()), outs.size() * 8));
  const int32_t four = 4;
  put(SIZES, std::string(reinterpret_cast<const char*>(&four), 4));
  for (uint64_t a : outs) put(a, std::string(48, '\0'));
  const SplitRec sp = {IN2, OUTS, {1, 8, 2, 3, 1, 1, 1, 1}, 4, 1, 1, SIZES, 0, 0};
  EXPECT_EQ(0, send(58, sp));
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(oracle("split_out" + std::to_string(k)), get(outs[k], 48)) << "output " << k;
}

TEST_F(FirmwareApi, GemmOfInt8IntoInt16UsesTheQuantisedKernel) {
  put(IN, oracle("gemm_l"));
  put(IN2, oracle("gemm_r"));
  put(OUT, std::string(128, '\0'));
  const wq_api_gemm_t g = {IN, IN2, OUT, 4, 8, 16, 0, 2, 2, 4};
  std::string out;
  EXPECT_EQ(0, send(39, g, &out));
  EXPECT_EQ(oracle("gemm_y"), get(OUT, 128));
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      out, "gemm calc_time:\\(L: 4x8, R: 8x16, LR_dtype = 2,Y_dtype = 4\\) cost time [0-9]+ us\n"))
      << out;
}

// A kernel registered by name: copies count bytes between two addresses.
#pragma pack(push, 1)
struct CopyParams {
  uint64_t src, dst;
  uint32_t count;
};
#pragma pack(pop)
void copy_by_name_kernel(void* param) {
  CopyParams p;
  std::memcpy(&p, param, sizeof(p));
  tpu_initialize();
  tpu_gdma_system_cpy(p.dst, p.src, p.count, DT_UINT8);
  tpu_poll();
}

#pragma pack(push, 1)
struct NamedLaunch {
  char name[WQ_API_KERNEL_PARAM_OFFSET];
  CopyParams params;
};
#pragma pack(pop)
static_assert(offsetof(NamedLaunch, params) == WQ_API_KERNEL_PARAM_OFFSET, "parameters at 68");

TEST_F(FirmwareApi, LaunchByName) {
  tpu_register_kernel_func("copy_by_name_kernel", copy_by_name_kernel);
  put(IN, "firmware by name");
  put(OUT, std::string(16, '\0'));
  NamedLaunch m{};
  std::strcpy(m.name, "copy_by_name_kernel");
  m.params = {IN, OUT, 16};
  EXPECT_EQ(0, send(kLaunchByName, m));
  EXPECT_EQ("firmware by name", get(OUT, 16));
  // Unknown name, a name without its NUL, a payload shorter than 68 bytes:
  // 1004, nothing runs, the message is still acknowledged.
  put(OUT, std::string(16, '\0'));
  NamedLaunch unknown = m;
  std::strcpy(unknown.name, "no_such_kernel");
  NamedLaunch unterminated = m;
  std::memset(unterminated.name, 'k', WQ_API_KERNEL_NAME_BYTES);
  for (const auto& [rec, bytes, line] :
       {std::tuple<NamedLaunch, size_t, std::string>{unknown, sizeof(m), "Lanekit function no_such_kernel is not found"},
        {unterminated, sizeof(m), "no NUL-terminated kernel name"},
        {m, 64, "payload of 64 bytes, the parameters start at byte 68"}}) {
    SCOPED_TRACE(line);
    pthread_mutex_lock(&msg_done_mutex);
    const int before = msg_done;
    pthread_mutex_unlock(&msg_done_mutex);
    std::string out;
    EXPECT_EQ(FW_RESULT_KERNEL_NOT_FOUND, send(kLaunchByName, rec, &out, bytes));
    EXPECT_NE(std::string::npos, out.find(line)) << out;
    EXPECT_EQ(std::string(16, '\0'), get(OUT, 16));
    pthread_mutex_lock(&msg_done_mutex);
    EXPECT_EQ(before + 1, msg_done);
    msg_done = before;
    pthread_mutex_unlock(&msg_done_mutex);
  }
}

// Size checks: the handler's header, its name and the expression, status 233.
TEST(FirmwareApiDeath, RecordSizeChecks) {
  ensure_cmodel();
  struct Case {
    uint32_t id;
    std::string report;
  };
  const std::vector<Case> cases = {
      {1, "firmware_core/include/firmware_api_adapters:[0-9]+: wq_api_memset: Assertion \"size == sizeof\\(wq_api_memset_t\\)\" failed"},
      {2, "firmware_core/include/firmware_api_handlers:[0-9]+: wq_api_memcpy: Assertion \"size == sizeof\\(wq_api_memcpy_t\\)\" failed"},
      {3, "wq_api_pooling: Assertion \"size == sizeof\\(wq_api_pooling_parallel_t\\)\" failed"},
      {15, "wq_api_relu: Assertion \"size == sizeof\\(wq_api_relu_t\\)\" failed"},
      {21, "wq_api_fc_quant_sym: Assertion \"size == sizeof\\(wq_api_fc_t\\)\" failed"},
      {39, "wq_api_gemm: Assertion \"size == sizeof\\(wq_api_gemm_t\\)\" failed"},
      {55, "wq_api_column_hash: Assertion \"size == sizeof\\(wq_api_column_hash_t\\)\" failed"},
      {136, "wq_api_memcpy_byte: Assertion \"size == sizeof\\(wq_api_memcpy_byte_t\\)\" failed"},
      {137, "wq_api_memcpy_wstride: Assertion \"size == sizeof\\(wq_api_memcpy_wstride_t\\)\" failed"},
  };
  const uint32_t four = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EXIT(IN_CHILD(place(c.id, four); handle()), testing::ExitedWithCode(233), c.report);
  }
  const wq_api_memset_t bad_mode = {OUT, 1, 4, 5, 0};
  EXPECT_EXIT(IN_CHILD(place(1, bad_mode); handle()), testing::ExitedWithCode(233),
              "wq_api_memset: Assertion \"\\(api->mode == 1\\) \\|\\|\\(api->mode == 2\\) \\|\\| "
              "\\(api->mode == 3\\) \\|\\|\\(api->mode == 4\\)\" failed");
}


// A dynamic-run stream packed by the stream kit, run by API 0xFFFFFFC
// through the ring: outputs equal PyTorch's and the 40-byte shape records
// land at the shape address.

std::vector<uint32_t> dynamic_message(uint64_t ir_at, const std::vector<uint64_t>& ins,
                                      const std::vector<int>& shape, uint64_t out_at,
                                      uint64_t shape_at, uint32_t regions, uint64_t base) {
  std::vector<uint32_t> w;
  auto u64 = [&](uint64_t v) {
    w.push_back(static_cast<uint32_t>(v));
    w.push_back(static_cast<uint32_t>(v >> 32));
  };
  u64(ir_at);
  w.push_back(0);
  w.push_back(static_cast<uint32_t>(ins.size()));
  for (uint64_t a : ins) {
    u64(a);
    w.push_back(static_cast<uint32_t>(shape.size()));  // dims, FP32
    for (int d : shape) w.push_back(static_cast<uint32_t>(d));
    w.push_back(0);
  }
  w.push_back(1);
  u64(out_at);
  w.push_back(1);  // shapes back
  u64(shape_at);
  u64(0);  // context limit
  w.push_back(regions);
  for (uint32_t i = 0; i < regions; ++i) u64(UINT64_MAX);
  for (uint32_t i = 0; i < regions; ++i) u64(base);
  u64(base);
  return w;
}

int send_words(uint32_t id, const std::vector<uint32_t>& w) {
  return send(id, w[0], nullptr, w.size() * 4);
}

TEST_F(FirmwareApi, DynamicRunByMessageMatchesTorch) {
  const std::string dir = dyn_test::cmodel_cases_dir();
  if (dir.empty()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::string txt = qyoracle::read_text(dir + "/glb_eltwise.txt");
  std::istringstream lines(txt);
  std::vector<int> shape;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream ls(line);
    std::string kind;
    int k;
    ls >> kind >> k;
    if (kind != "in") continue;
    shape.clear();
    for (int d; ls >> d;) shape.push_back(d);
  }
  ASSERT_FALSE(shape.empty()) << txt;
  const uint64_t g = G, ir_at = G + 0x200040;  // 64-byte aligned
  put(ir_at, qyoracle::read_text(dir + "/glb_eltwise.bin"));
  const std::vector<uint64_t> ins = {G + 0x100000, G + 0x180000};
  put(ins[0], qyoracle::read_text(dir + "/glb_eltwise.in0.f32"));
  put(ins[1], qyoracle::read_text(dir + "/glb_eltwise.in1.f32"));
  const std::string want = qyoracle::read_text(dir + "/glb_eltwise.ref0.f32");
  const uint64_t out_at = G + 0x300000, shape_at = G + 0x380000;
  put(out_at, std::string(want.size(), '\0'));
  put(shape_at, std::string(80, '\x5A'));
  EXPECT_EQ(0, send_words(0xFFFFFFCu, dynamic_message(ir_at, ins, shape, out_at, shape_at, 1, g)));
  const std::string got = get(out_at, want.size());
  std::vector<float> w(want.size() / 4), o(want.size() / 4);
  std::memcpy(w.data(), want.data(), want.size());
  std::memcpy(o.data(), got.data(), got.size());
  for (size_t i = 0; i < w.size(); ++i) ASSERT_NEAR(w[i], o[i], 1e-4f) << i;
  int32_t rec[10];  // dims, eight dims, element count
  const std::string shapes = get(shape_at, 44);
  std::memcpy(rec, shapes.data(), 40);
  EXPECT_EQ(static_cast<int32_t>(shape.size()), rec[0]);
  for (size_t d = 0; d < shape.size(); ++d) EXPECT_EQ(shape[d], rec[1 + d]) << d;
  EXPECT_EQ(std::string(4, '\x5A'), shapes.substr(40)) << "one record for one output";
}

TEST(FirmwareApiDeath, DynamicRunRegionCounts) {
  ensure_cmodel();
  const std::vector<int> shape = {1, 4};
  for (auto [regions, cond] : {std::pair<uint32_t, std::string>{0, "apd_ctx_num > 0"},
                               {1024, "apd_ctx_num < max_ctx_num"}}) {
    SCOPED_TRACE(regions);
    std::vector<uint32_t> m =
        dynamic_message(G + 0x200040, {G + 0x100000}, shape, G + 0x300000, G + 0x380000, 0, G);
    m[m.size() - 3] = regions;  // count word before the empty lists and the base
    EXPECT_EXIT(IN_CHILD(place(0xFFFFFFCu, m[0], m.size() * 4); handle()),
                testing::ExitedWithCode(kAssertStatus),
                "ASSERT_FS firmware_core/src/main_control/nodechip_dynamic_fullnet_compile: "
                "wq_api_dynamic_fullnet: [0-9]+: " + cond);
  }
  // An IR off the 64-byte grid stops at the cache check before the walk.
  const std::vector<uint32_t> m =
      dynamic_message(G + 0x200020, {G + 0x100000}, shape, G + 0x300000, G + 0x380000, 1, 0);
  EXPECT_EXIT(IN_CHILD(place(0xFFFFFFCu, m[0], m.size() * 4); handle()),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT firmware_core/include/firmware_common_inline: invalidate_cache: [0-9]+: "
              "address % 64 == 0");
}

// A stream placed at the end of global memory that runs past it: the walk
// stops before reading a byte beyond the node chip's memory, whatever the
// stream's counts say (here more net input ids than the 64 bytes left hold).
TEST(FirmwareApiDeath, DynamicRunStreamPastTheEndOfGlobalMemory) {
  ensure_cmodel();
  const uint64_t end = G + cmodel_get_global_mem_size(0);
  const std::vector<uint64_t> ins(20, G + 0x100000);
  const std::vector<uint32_t> m =
      dynamic_message(end - 64, ins, {1, 4}, G + 0x300000, G + 0x380000, 1, G);
  EXPECT_EXIT(IN_CHILD(place(0xFFFFFFCu, m[0], m.size() * 4); handle()),
              testing::ExitedWithCode(255),
              "\\[FW ERR\\] the IR stream runs past the end of global memory \\(4 bytes wanted, 0 "
              "left\\)");
}

// Multi-fullnet (API 0xFFFFFFB): an input copy, two networks whose stored
// streams lie one after the other, an output copy. Network 1 copies X to Y
// and network 2 Y to Z, so the output holds the input only when both ran in
// order from their own stream addresses.
TEST(FirmwareMultiFullnet, TwoStoredNetworksRunBetweenTheCopies) {
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  const uint64_t SRC = G + 0x500000, X = G + 0x510000, Y = G + 0x520000, Z = G + 0x530000,
                 DST = G + 0x540000;
  std::string data(64, '\0');
  for (int i = 0; i < 64; ++i) data[i] = static_cast<char>(i * 37 + 5);
  put(SRC, data);
  for (uint64_t a : {X, Y, Z, DST}) put(a, std::string(64, '\0'));
  struct Net {
    uint32_t bdc_num, gdma_num, bdc_bytes, gdma_bytes;
  };
  std::vector<Net> nets;
  uint64_t bdc_at = kStoredBdcAt, gdma_at = kStoredGdmaAt;
  for (auto [from, to] : {std::pair<uint64_t, uint64_t>{X, Y}, {Y, Z}}) {
    StoredStreams s;
    general_gdma_gen_cmd(from, to, 0, 64, s.node);
    const std::vector<uint32_t> ends = s.finish(bdc_at, gdma_at);
    nets.push_back({ends[0], ends[1], uint32_t(s.bdc.size() * 4), uint32_t(s.gdma.size() * 4)});
    bdc_at += s.bdc.size() * 4;
    gdma_at += s.gdma.size() * 4;
  }
  std::string rec;
  auto add = [&](const auto& v) { rec.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
  add(int32_t{1});
  add(SRC), add(X), add(uint32_t{64});
  add(int32_t{1});
  add(DST), add(Z), add(uint32_t{64});
  add(kStoredBdcAt), add(kStoredGdmaAt), add(int32_t(nets.size()));
  for (const Net& n : nets) add(n);
  std::vector<uint32_t> words((rec.size() + 3) / 4, 0);
  std::memcpy(words.data(), rec.data(), rec.size());
  cmodel_multi_thread_cxt_init(0);
  EXPECT_EQ(0, send(0xFFFFFFBu, words[0], nullptr, words.size() * 4));
  cmodel_multi_thread_cxt_deinit(0);
  EXPECT_EQ(data, get(DST, 64));
  EXPECT_EQ(data, get(Y, 64)) << "network 1";
}

TEST(FirmwareApiDeath, MultiFullnetNeedsTheEngineThreads) {
  ensure_cmodel();
  struct {
    int32_t ni, no;
    uint64_t bdc, gdma;
    int32_t nn;
    uint32_t net[4];
  } __attribute__((packed)) rec = {0, 0, kStoredBdcAt, kStoredGdmaAt, 1, {0, 1, 0, 128}};
  EXPECT_EXIT(IN_CHILD(place(0xFFFFFFBu, rec); handle()), testing::ExitedWithCode(kAssertStatus),
              "nodechip_multi_fullnet: [0-9]+: .*\nASSERT info: the engine threads of node chip 0 "
              "are not running");
}

TEST(FirmwareApiDeath, MultiFullnetListsMustFitThePayload) {
  ensure_cmodel();
  const int32_t rec[3] = {2, 0, 0};  // two input records announced, none sent
  EXPECT_EXIT(IN_CHILD(place(0xFFFFFFBu, rec); handle()), testing::ExitedWithCode(233),
              "wq_api_multi_fullnet: Assertion \"the record's lists fit the message payload\"");
}

// A dynamic-run message whose lists reach beyond its payload.
TEST(FirmwareApiDeath, DynamicRunListsMustFitThePayload) {
  ensure_cmodel();
  struct Rec {
    uint64_t ir;
    uint32_t spare, inputs;
  };
  const Rec r = {G, 0, 1000};
  EXPECT_EXIT(IN_CHILD(place(0xFFFFFFCu, r); handle()), testing::ExitedWithCode(233),
              "wq_api_dynamic_fullnet: Assertion \"the record's lists fit the message payload\"");
}

}  // namespace
