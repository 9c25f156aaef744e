// The firmware's message ring: framing and wrap of the read index against a
// model of the ring's rules, the error results, completions, the stop
// message, and one run of the firmware thread.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/tests/oracle_cache.h"
#include "backend_test_util.h"
#include "cmodel_multi_thread.h"
#include "firmware_api_records.h"
#include "firmware_main.h"
#include "firmware_runtime.h"
#include "tpu_kernel.h"

namespace {

constexpr uint64_t G = 0x100000000ull;
constexpr uint32_t kLaunchByName = 0xFFFFFFEu;

struct RingCase {
  uint32_t r, n, count_at, next;
  std::vector<uint32_t> payload_at;  // ring word of each payload word, in order
};

// One Python run for every (R, N) the tests use.
const std::vector<RingCase>& ring_model() {
  static std::vector<RingCase> cases = [] {
    std::string why;
    const std::string dir = qyoracle::run_cached(
        {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/firmware_ring_model.py",
         "2040:10 2046:20 2047:20 2040:6 100:0 1:1021 30:17", std::string(QY_BINARY_DIR) + "/test_fixtures",
         "firmware_ring_", "python3", "firmware_ring_model.py wrote no ok"},
        &why);
    std::vector<RingCase> out;
    EXPECT_FALSE(dir.empty()) << why;
    if (dir.empty()) return out;
    std::istringstream in(qyoracle::read_text(dir + "/ring.txt"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      RingCase c;
      ls >> c.r >> c.n >> c.count_at >> c.next;
      uint32_t w;
      while (ls >> w) c.payload_at.push_back(w);
      out.push_back(c);
    }
    return out;
  }();
  return cases;
}

const RingCase& ring_case(uint32_t r, uint32_t n) {
  for (const RingCase& c : ring_model())
    if (c.r == r && c.n == n) return c;
  ADD_FAILURE() << "no model case " << r << ":" << n;
  static RingCase none;
  return none;
}

uint32_t& ring(uint32_t i) { return *cmodel_get_share_memory_addr(i % 2048, 0); }

int done_count() {
  pthread_mutex_lock(&msg_done_mutex);
  const int n = msg_done;
  pthread_mutex_unlock(&msg_done_mutex);
  return n;
}

void take_all_done() {
  pthread_mutex_lock(&msg_done_mutex);
  msg_done = 0;
  pthread_mutex_unlock(&msg_done_mutex);
}

// Fills the ring with a pattern, then places id, count and payload where the
// model says the firmware reads them.
void place(const RingCase& c, uint32_t id, const std::vector<uint32_t>& payload) {
  for (uint32_t i = 0; i < 2048; ++i) ring(i) = 0xA5000000u | i;
  ring(c.r) = id;
  ring(c.count_at) = c.n;
  for (size_t k = 0; k < payload.size() && k < c.payload_at.size(); ++k)
    ring(c.payload_at[k]) = payload[k];
  cmodel_write_share_reg(1, c.r, 0);
}

int handle() {
  cmodel_nodechip_t arg{};
  testing::internal::CaptureStdout();
  const int rc = fw_handle_api_msg(&arg);
  (void)testing::internal::GetCapturedStdout();
  return rc;
}

std::vector<uint32_t> words_of(const void* p, size_t bytes) {
  std::vector<uint32_t> w((bytes + 3) / 4, 0);
  std::memcpy(w.data(), p, bytes);
  return w;
}

// Kernel run by name that keeps what it was handed: the parameter bytes up
// to the end of the message buffer.
std::vector<uint8_t> g_probe_params;
void ring_probe_kernel(void* param) {
  const auto* p = static_cast<const uint8_t*>(param);
  g_probe_params.assign(p, p + (FW_MSG_BUFFER_BYTES - WQ_API_KERNEL_PARAM_OFFSET));
}

std::vector<uint32_t> probe_name_words() {
  std::vector<uint32_t> w(WQ_API_KERNEL_PARAM_OFFSET / 4, 0);
  std::memcpy(w.data(), "ring_probe_kernel", sizeof("ring_probe_kernel"));
  return w;
}

class FirmwareRing : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    take_all_done();
  }
};

// Launch-by-name messages: every payload word beyond the name reaches the
// kernel from the ring word the model names, and the buffer after the
// payload is zero.
TEST_F(FirmwareRing, PayloadWordsComeFromTheModelsRingWords) {
  tpu_register_kernel_func("ring_probe_kernel", ring_probe_kernel);
  for (auto [r, n] : {std::pair<uint32_t, uint32_t>{2046, 20}, {2047, 20}, {1, 1021}, {30, 17}}) {
    SCOPED_TRACE(testing::Message() << "R " << r << " N " << n);
    const RingCase& c = ring_case(r, n);
    ASSERT_EQ(n, c.payload_at.size());
    std::vector<uint32_t> payload = probe_name_words();
    for (uint32_t k = payload.size(); k < n; ++k) payload.push_back(0x5E000000u + k * 7);
    place(c, kLaunchByName, payload);
    g_probe_params.clear();
    EXPECT_EQ(0, handle());
    ASSERT_EQ(FW_MSG_BUFFER_BYTES - WQ_API_KERNEL_PARAM_OFFSET, g_probe_params.size());
    std::vector<uint32_t> want(payload.begin() + WQ_API_KERNEL_PARAM_OFFSET / 4, payload.end());
    want.resize(g_probe_params.size() / 4, 0);
    EXPECT_EQ(want, words_of(g_probe_params.data(), g_probe_params.size()));
    EXPECT_EQ(c.next, cmodel_read_share_reg(1, 0));
    EXPECT_EQ(1, done_count());
    take_all_done();
  }
}

// Copies whose records straddle the ring's end change device memory as sent.
TEST_F(FirmwareRing, CopyMessagesAcrossTheRingEnd) {
  struct Case {
    uint32_t r, n, id;
  };
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint64_t SRC = G + 0x1000, DST = G + 0x2000;
  host_dma_copy_s2d_cmodel(SRC, src.data(), src.size(), 0);
  // 2040 with ten words: an API 2 record with two spare words, so the check
  // of its size is off; 2040 with six: API 136, ending exactly at word 2048.
  for (const Case& k : {Case{2040, 10, 2}, Case{2040, 6, 136}}) {
    SCOPED_TRACE(k.id);
    const std::vector<uint8_t> zero(src.size(), 0);
    host_dma_copy_s2d_cmodel(DST, zero.data(), zero.size(), 0);
    std::vector<uint32_t> p(k.n, 0);
    p[0] = static_cast<uint32_t>(SRC), p[1] = static_cast<uint32_t>(SRC >> 32);
    p[2] = static_cast<uint32_t>(DST), p[3] = static_cast<uint32_t>(DST >> 32);
    if (k.id == 2) p[7] = 4;    // UINT32 words
    if (k.id == 136) p[4] = 16;  // bytes
    if (k.id == 2) p[8] = p[9] = 0xDEADBEEFu;
    const RingCase& c = ring_case(k.r, k.n);
    place(c, k.id, p);
    if (k.id == 2) forbid_atomic_cmodel_assert();
    EXPECT_EQ(0, handle());
    allow_atomic_cmodel_assert();
    std::vector<uint8_t> got(src.size());
    host_dma_copy_d2s_cmodel(got.data(), DST, got.size(), 0);
    EXPECT_EQ(src, got);
    EXPECT_EQ(c.next, cmodel_read_share_reg(1, 0));
    EXPECT_EQ(1, done_count());
    take_all_done();
  }
  EXPECT_EQ(4u, ring_case(2040, 10).next);
  EXPECT_EQ(0u, ring_case(2040, 6).next);
}

TEST_F(FirmwareRing, EmptyPayloadIsDispatchedWithSizeZero) {
  AssertSwitchOff off;
  place(ring_case(100, 0), 15, {});  // ReLU with n read as 0: no work
  EXPECT_EQ(0, handle());
  EXPECT_EQ(102u, cmodel_read_share_reg(1, 0));
  EXPECT_EQ(1, done_count());
}

TEST_F(FirmwareRing, ErrorResultsStillAdvanceAndComplete) {
  AssertSwitchOff off;
  struct Case {
    uint32_t id, n;
    int result;
    std::string out;
  };
  const std::vector<Case> cases = {
      {15, 1022, FW_RESULT_MSG_TOO_LARGE,
       "[FW ERR] qyfw: api size  = 0x400 is too large than max size!\n"
       "[FW ERR] qyfw: api = 15 copy_message_from_sharemem fail\n"},
      {0, 0, FW_RESULT_API_NOT_SUPPORTED, "[FW ERR] api_id = 0 not supported\n"},
      {0xFFFFFFDu, 2, FW_RESULT_API_NOT_SUPPORTED, "[FW ERR] api_id = 268435453 not supported\n"},
      {77, 1, FW_RESULT_API_NOT_SUPPORTED, "[FW ERR] api_id = 77 not supported\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    ring(500) = k.id;
    ring(501) = k.n;
    cmodel_write_share_reg(1, 500, 0);
    cmodel_nodechip_t arg{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(k.result, fw_handle_api_msg(&arg));
    EXPECT_EQ(k.out, testing::internal::GetCapturedStdout());
    EXPECT_EQ(500 + k.n + 2, cmodel_read_share_reg(1, 0));
    EXPECT_EQ(1, done_count());
    take_all_done();
  }
}

// Counts near 2^32 neither wrap into a small size (the copy ran 2^32 words
// into a 4 KiB buffer) nor leave the read index outside the ring.
TEST_F(FirmwareRing, HugeCountsKeepTheReadIndexInTheRing) {
  AssertSwitchOff off;
  struct Case {
    uint32_t r, id, n;
    int result;
  };
  const Case cases[] = {
      {500, 15, 0xFFFFFFFFu, FW_RESULT_MSG_TOO_LARGE},
      {500, 15, 0xFFFFFFFEu, FW_RESULT_MSG_TOO_LARGE},
      {2047, FW_API_QUIT, 0x7FFFFFFFu, 0},
      {1000, FW_API_QUIT, 5000, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    ring(k.r) = k.id;
    ring(k.r + 1) = k.n;
    cmodel_write_share_reg(1, k.r, 0);
    cmodel_nodechip_t arg{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(k.result, fw_handle_api_msg(&arg));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ((uint64_t{k.r} + k.n + 2) % 2048, cmodel_read_share_reg(1, 0));
    take_all_done();
  }
}

TEST_F(FirmwareRing, StopMessageSignalsNoCompletion) {
  ring(2047) = FW_API_QUIT;
  ring(0) = 3;
  cmodel_write_share_reg(1, 2047, 0);
  cmodel_nodechip_t arg{};
  EXPECT_EQ(0, fw_handle_api_msg(&arg));
  EXPECT_EQ(4u, cmodel_read_share_reg(1, 0));
  EXPECT_EQ(0, done_count());
}

TEST(FirmwareRingDeath, OversizedMessageStopsWithTheSwitchOn) {
  ensure_cmodel();
  ring(7) = 15;
  ring(8) = 1022;
  cmodel_write_share_reg(1, 7, 0);
  cmodel_nodechip_t arg{};
  EXPECT_EXIT(IN_CHILD(fw_handle_api_msg(&arg)), testing::ExitedWithCode(kAssertStatus),
              "api size  = 0x400 is too large than max size!\n"
              "ASSERT firmware_core/src/main_control/firmware_runtime: "
              "copy_message_from_sharemem: [0-9]+: 0\nASSERT info: none.");
  ring(7) = 77;
  ring(8) = 0;
  EXPECT_EXIT(IN_CHILD(fw_handle_api_msg(&arg)), testing::ExitedWithCode(kAssertStatus),
              "api_id = 77 not supported\n"
              "ASSERT firmware_core/src/main_control/firmware_runtime: fw_handle_api_msg: [0-9]+: 0");
}

// The thread: ready marker, three messages written at once with three
// completions, and the stop message ending the thread.
TEST(FirmwareThread, ThreeMessagesThreeCompletionsThenStop) {
  ensure_cmodel();
  take_all_done();
  const uint64_t SRC = G + 0x3000, DST = G + 0x4000;
  const std::vector<uint8_t> src = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  host_dma_copy_s2d_cmodel(SRC, src.data(), src.size(), 0);
  cmodel_nodechip_runtime_init(0);
  for (int i = 0; i < 2000 && cmodel_read_share_reg(9, 0) != FW_READY_MARKER; ++i) usleep(1000);
  ASSERT_EQ(FW_READY_MARKER, cmodel_read_share_reg(9, 0));
  uint32_t w = 0;
  for (uint32_t m = 0; m < 3; ++m) {  // byte copies of 3 bytes each
    const uint64_t s = SRC + 3 * m, d = DST + 3 * m;
    const uint32_t msg[] = {136, 6, uint32_t(s), uint32_t(s >> 32), uint32_t(d), uint32_t(d >> 32), 3, 0};
    for (uint32_t v : msg) ring(w++) = v;
  }
  cmodel_write_share_reg(0, w, 0);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(0, api_poll(0));
  EXPECT_EQ(w, cmodel_read_share_reg(1, 0));
  std::vector<uint8_t> got(src.size());
  host_dma_copy_d2s_cmodel(got.data(), DST, got.size(), 0);
  EXPECT_EQ(src, got);
  ring(w) = FW_API_QUIT;
  ring(w + 1) = 0;
  cmodel_write_share_reg(0, w + 2, 0);
  cmodel_nodechip_runtime_exit(0);  // joins the thread
  EXPECT_EQ(w + 2, cmodel_read_share_reg(1, 0));
  EXPECT_EQ(0, done_count());
}

}  // namespace
