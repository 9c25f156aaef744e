// Running stored command streams on the engine threads: FIFOs and their
// reserve, dependency waits, the feeder, completion, deinit, and the
// firmware thread with its share registers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ar_test_util.h"
#include "atomic_dma_gen_cmd.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "backend_test_util.h"
#include "cmodel_multi_thread.h"
#include "firmware_main.h"
#include "stored_streams_util.h"

namespace {

using Words = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t G = 0x100000000ull;
constexpr uint64_t IN = G + 0x10000, OUT = G + 0x20000, SRC = G + 0x40000, DST = G + 0x80000;
constexpr uint64_t BDC_STREAM = G + 0x100000, GDMA_STREAM = G + 0x200000;

// Bounds a wait on another thread; a test that hangs is a failure too.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

Bytes global_bytes(uint64_t addr, size_t n) {
  Bytes b(n);
  host_dma_copy_d2s_cmodel(b.data(), addr, n, 0);
  return b;
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return b;
}

class EngineThreads : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    cmodel_multi_thread_cxt_init(0);
  }
  void TearDown() override { cmodel_multi_thread_cxt_deinit(0); }

  static void replay(const std::vector<uint32_t>& end_ids, bool bdc, bool gdma) {
    const uint64_t start[2] = {BDC_STREAM, GDMA_STREAM};
    const bool has[2] = {bdc, gdma};
    EXPECT_EQ(0, cmodel_multi_engine(start, has, 0));
    const uint32_t ids[2] = {bdc ? end_ids[0] : 0, gdma ? end_ids[1] : 0};
    EXPECT_TRUE(eventually([&] { return check_all_engine_done(0, ids); }));
  }
};

// GDMA through the ring: 96-byte commands straddle its end, and every copy
// still lands whole.
TEST_F(EngineThreads, GdmaStreamReplayedThroughTheRing) {
  const int copies = 400;  // 38,400 bytes of commands in a 32,768-byte ring
  const Bytes data = pattern(copies * 64, 3);
  host_dma_copy_s2d_cmodel(SRC, data.data(), data.size(), 0);
  const Bytes zero(data.size(), 0);
  host_dma_copy_s2d_cmodel(DST, zero.data(), zero.size(), 0);
  std::vector<uint32_t> ends;
  {
    StoredStreams s;
    for (int i = 0; i < copies; ++i)
      general_gdma_gen_cmd(SRC + i * 64, DST + i * 64, INT8, 64, s.node);
    ends = s.finish();
    ASSERT_EQ((96u * copies + 16 + 127) / 128 * 128, s.gdma.size() * 4) << "96-byte copies";
  }
  EXPECT_EQ(zero, global_bytes(DST, zero.size())) << "storing alone runs nothing";
  replay(ends, false, true);
  EXPECT_EQ(data, global_bytes(DST, data.size()));
}

// The BDC end command runs through the system-command simulator.
bool system_simulator_linked() { return dlsym(RTLD_DEFAULT, "atomic_sys") != nullptr; }

// DMA in, a tensor-engine add, DMA out: ordered only by the command ids.
void add_one_round_trip(cmd_id_node* node) {
  static const int zero4[4] = {0, 0, 0, 0};
  const int ss[3] = {0, 0, 0}, sign[2] = {1, 1}, prec[3] = {INT8, INT8, INT8};
  tensor_align_move_gen_cmd(0x0, 0, IN, 2, 8, 3, 5, INT8, 0, 0, node);
  atomic_tensor_arithmetic_gen_cmd(0x0, 1, 0x4000, 2, 8, 3, 5, zero4, zero4, zero4, 0, 1, ss, sign,
                                   prec, AR_ADD, node);
  tensor_align_move_gen_cmd(0x4000, 0, OUT, 2, 8, 3, 5, INT8, 1, 0, node);
}

TEST_F(EngineThreads, StoredStreamsLeaveTheMemoriesAsImmediateExecution) {
  const size_t n = 2 * 8 * 3 * 5;
  const Bytes in = pattern(n, 9), zero(n, 0);
  host_dma_copy_s2d_cmodel(IN, in.data(), n, 0);
  // The first 32 KiB of the eight NPUs the tensors occupy.
  auto local = [] {
    Bytes b;
    for (int npu = 0; npu < 8; ++npu) {
      const uint8_t* p = static_cast<const uint8_t*>(get_local_memaddr_by_node(0, npu));
      b.insert(b.end(), p, p + 0x8000);
    }
    return b;
  };
  fill_local_mem(0);
  // At once, on this thread.
  host_dma_copy_s2d_cmodel(OUT, zero.data(), n, 0);
  cmd_id_node* node = create_cmd_id_node();
  add_one_round_trip(node);
  destroy_cmd_id_node(node);
  const Bytes want = global_bytes(OUT, n);
  const Bytes want_local = local();
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<uint8_t>(in[i] + 1), want[i]);
  // Stored, then replayed on the engine threads.
  host_dma_copy_s2d_cmodel(OUT, zero.data(), n, 0);
  fill_local_mem(0);
  std::vector<uint32_t> ends;
  Words bdc;
  {
    StoredStreams s;
    add_one_round_trip(s.node);
    ends = s.finish();
    bdc = s.bdc;
  }
  EXPECT_EQ(zero, global_bytes(OUT, n));
  if (system_simulator_linked()) {
    replay(ends, true, true);
  } else {
    // The BDC end command needs the system-command simulator: hand the
    // tensor engine its commands before the end one, and feed the GDMA stream.
    uint32_t last_id = 0;
    for (size_t w = 0; !(((bdc[w + 1] >> 9) & 15u) == 15 && ((bdc[w + 1] >> 13) & 31u) == 31);
         w += get_cmd_bytesize(&bdc[w], ENGINE_BD) / 4) {
      bool accepted = false;
      send_command_to_fifo(0, &bdc[w], ENGINE_BD, &accepted);
      ASSERT_TRUE(accepted);
      last_id = (bdc[w] >> 1) & 0xFFFFFu;
    }
    replay(ends, false, true);
    EXPECT_TRUE(eventually([&] { return get_sync_id(0, ENGINE_BD) == last_id; }));
  }
  EXPECT_EQ(want, global_bytes(OUT, n));
  EXPECT_TRUE(want_local == local()) << "local memory differs";
}

TEST_F(EngineThreads, DependencyWaits) {
  const Bytes data = pattern(256, 5), zero(256, 0);
  host_dma_copy_s2d_cmodel(SRC, data.data(), data.size(), 0);
  host_dma_copy_s2d_cmodel(DST, zero.data(), zero.size(), 0);
  Words gdma, bdc;
  {
    StoredStreams s;
    general_gdma_gen_cmd(SRC, DST, INT8, 256, s.node);
    const int zero4[4] = {0, 0, 0, 0}, ss[3] = {0, 0, 0}, sign[2] = {1, 1},
              prec[3] = {INT8, INT8, INT8};
    atomic_tensor_arithmetic_gen_cmd(0x0, 1, 0x4000, 1, 4, 1, 4, zero4, zero4, zero4, 0, 1, ss,
                                     sign, prec, AR_ADD, s.node);
    gdma = s.gdma;
    bdc = s.bdc;
  }
  gdma[2] = 5;  // the copy waits for BDC command 5
  // The add would wait for GDMA command 99, but its wait enable is 0.
  bdc[0] = (bdc[0] & 0x1FFFFFu) | 99u << 21;
  bdc[1] &= ~(0xFu << 23);
  bool accepted = false;
  send_command_to_fifo(0, bdc.data(), ENGINE_BD, &accepted);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(eventually([] { return get_sync_id(0, ENGINE_BD) == 1; }));
  send_command_to_fifo(0, gdma.data(), ENGINE_GDMA, &accepted);
  ASSERT_TRUE(accepted);
  set_sync_id(0, ENGINE_BD, 5);
  EXPECT_TRUE(eventually([] { return get_sync_id(0, ENGINE_GDMA) == 1; }));
  EXPECT_EQ(data, global_bytes(DST, data.size()));
}

TEST_F(EngineThreads, NothingToFeedReturnsAtOnce) {
  const uint64_t start[2] = {0, 0};
  const bool has[2] = {false, false};
  EXPECT_EQ(0, cmodel_multi_engine(start, has, 0));
}

// Deinit ends threads that wait for a command or for a dependency that
// will never be met.
TEST(EngineThreadsLifecycle, DeinitReturnsWhileAThreadWaits) {
  ensure_cmodel();
  Words gdma;
  {
    StoredStreams s;
    general_gdma_gen_cmd(SRC, DST, INT8, 64, s.node);
    gdma = s.gdma;
  }
  gdma[2] = 1000;  // a BDC command that never comes
  cmodel_multi_thread_cxt_init(0);
  bool accepted = false;
  send_command_to_fifo(0, gdma.data(), ENGINE_GDMA, &accepted);
  EXPECT_TRUE(accepted);
  cmodel_multi_thread_cxt_deinit(0);
  cmodel_multi_thread_cxt_init(0);  // the context starts again from empty FIFOs
  cmodel_multi_thread_cxt_deinit(0);
  EXPECT_EQ(0u, get_sync_id(0, ENGINE_GDMA));
}

// With no engine thread running the FIFOs only fill; a BDC or GDMA FIFO
// keeps 128 bytes in reserve, the others room for one whole command.
TEST(EngineThreadsLifecycle, FifoReserve) {
  ensure_cmodel();
  cmodel_multi_thread_cxt_init(0);  // empties the FIFOs
  cmodel_multi_thread_cxt_deinit(0);
  const uint32_t bdc_sys[4] = {0, 15u << 9 | 31u << 13, 0, 0};  // 16 bytes
  bool accepted = false;
  for (int i = 0; i < 32640 / 16; ++i) {
    send_command_to_fifo(0, bdc_sys, ENGINE_BD, &accepted);
    ASSERT_TRUE(accepted) << i;
  }
  send_command_to_fifo(0, bdc_sys, ENGINE_BD, &accepted);
  EXPECT_TRUE(accepted) << "32,640 bytes held";
  send_command_to_fifo(0, bdc_sys, ENGINE_BD, &accepted);
  EXPECT_FALSE(accepted) << "32,656 bytes held";
  const uint32_t sort_cmd[36] = {};
  for (int i = 0; i < 4; ++i) {
    send_command_to_fifo(0, sort_cmd, ENGINE_SORT, &accepted);
    EXPECT_TRUE(accepted) << i;
  }
  send_command_to_fifo(0, sort_cmd, ENGINE_SORT, &accepted);
  EXPECT_FALSE(accepted);
  cmodel_multi_thread_cxt_init(0);
  cmodel_multi_thread_cxt_deinit(0);
}

TEST(EngineThreadsLifecycle, SyncIdsAndCompletion) {
  struct Case {
    uint32_t bdc, gdma, want_bdc, want_gdma;
    bool done;
  };
  const Case cases[] = {
      {0, 0, 0, 0, true},
      {4, 7, 4, 7, true},
      {4, 7, 5, 7, false},
      {4, 7, 4, 8, false},
      {9, 9, 3, 2, true},
      {0x80000000u, 0, 0x7FFFFFFFu, 0, true},
      {1, 1, 0xFFFFFFFFu, 0, false},
  };
  for (const Case& c : cases) {
    set_sync_id(0, ENGINE_BD, c.bdc);
    set_sync_id(0, ENGINE_GDMA, c.gdma);
    const uint32_t ids[2] = {c.want_bdc, c.want_gdma};
    EXPECT_EQ(c.done, check_all_engine_done(0, ids)) << c.bdc << " " << c.gdma;
  }
  set_sync_id(0, ENGINE_NMS, 3);
  reset_all_engine_cmd_id(0);
  for (int e = 0; e < ENGINE_END; ++e) EXPECT_EQ(0u, get_sync_id(0, e));
}

TEST(EngineThreadsLifecycle, ProgressPrintEveryHundredIds) {
  const uint32_t bdc200[4] = {200u << 1 | 7u << 21, 0, 0, 0};
  const uint32_t bdc201[4] = {201u << 1, 0, 0, 0};
  Words gdma300(24, 0);
  gdma300[0] = 300u << 9;
  gdma300[2] = 12;
  testing::internal::CaptureStdout();
  show_sync_id(0, bdc200, ENGINE_BD, true);
  show_sync_id(0, bdc201, ENGINE_BD, true);
  show_sync_id(0, gdma300.data(), ENGINE_GDMA, false);
  EXPECT_EQ(
      "read cmd  bdc nodechip idx 0 bid 200 gid 7 \n"
      "write cmd  gdma nodechip idx 0 bid 12 gid 300 \n",
      testing::internal::GetCapturedStdout());
}

// The firmware thread announces itself, passes over a message that wraps the
// ring's end, and stops at the stop message.
TEST(FirmwareThread, ReadyMarkerMessagesAndStop) {
  ensure_cmodel();
  cmodel_nodechip_runtime_init(0);
  EXPECT_TRUE(eventually([] { return cmodel_read_share_reg(9, 0) == FW_READY_MARKER; }));
  // A one-byte copy (API 136), then the stop message.
  const uint64_t src = G + 0x50000, dst = G + 0x60000;
  const uint32_t msg[] = {136,           6, uint32_t(src), uint32_t(src >> 32), uint32_t(dst),
                          uint32_t(dst >> 32), 1, 0, FW_API_QUIT, 0};
  // Start near the end of the ring so the first message wraps around it.
  cmodel_write_share_reg(1, 2046, 0);
  for (uint32_t i = 0; i < 10; ++i) *cmodel_get_share_memory_addr((2046 + i) % 2048, 0) = msg[i];
  cmodel_write_share_reg(0, (2046 + 10) % 2048, 0);
  cmodel_nodechip_runtime_exit(0);
  EXPECT_EQ(8u, cmodel_read_share_reg(1, 0));
  EXPECT_EQ(FW_READY_MARKER, cmodel_read_share_reg(9, 0));
}

TEST(FirmwareThreadDeath, ShareRegisterAndMemoryBounds) {
  ensure_cmodel();
  EXPECT_EXIT(IN_CHILD(cmodel_write_share_reg(14, 1, 0)), testing::ExitedWithCode(kAssertStatus),
              "ASSERT info: share register 14 does not exist");
  EXPECT_EXIT(IN_CHILD(cmodel_get_share_memory_addr(4096, 0)),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT info: share memory word 4096 lies outside share memory");
}

}  // namespace
