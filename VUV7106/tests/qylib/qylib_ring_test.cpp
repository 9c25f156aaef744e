// The host side of the firmware message ring against a model of its rules
// (free space, the room rule, where each word goes), and per-thread
// completion through the poll thread. A kernel that holds the firmware lets
// the test set the ring's indices while nothing reads them.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "backend_7104x_api.h"
#include "cmodel_multi_thread.h"
#include "qylib.h"
#include "qylib_device.h"
#include "qylib_test_util.h"
#include "tpu_kernel.h"

namespace {

using qylibtest::run_child;

std::atomic<int> g_stalls_entered{0};
std::atomic<bool> g_release{false};
std::mutex g_record_mutex;
std::vector<std::vector<uint32_t>> g_records;

void qylib_stall(void*) {
  ++g_stalls_entered;
  while (!g_release.load()) usleep(1000);
}

// Keeps the first ten parameter words.
void qylib_record(void* param) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  const auto* w = static_cast<const uint32_t*>(param);
  g_records.emplace_back(w, w + 10);
}

uint32_t& ring(uint32_t i) { return *cmodel_get_share_memory_addr(i % 2048, 0); }

// A launch-by-name payload of `words` words for `name`, parameter word i = base + i.
std::vector<uint32_t> launch_payload(const char* name, uint32_t words, uint32_t base) {
  std::vector<uint32_t> p(words, 0);
  std::memcpy(p.data(), name, std::strlen(name) + 1);
  for (uint32_t i = 17; i < words; ++i) p[i] = base + (i - 17);
  return p;
}

qy_status_t send(qy_handle_t h, const std::vector<uint32_t>& p) {
  return qy_send_api(h, QYLIB_API_LAUNCH_BY_NAME, reinterpret_cast<const uint8_t*>(p.data()),
                     static_cast<uint32_t>(p.size() * 4));
}

struct RingModel {
  uint32_t w, r, n, free, waits, next, count_at, first, last;
};

std::vector<RingModel> ring_model(const std::string& cases) {
  std::vector<RingModel> out;
  const std::string dir = qylibtest::run_models("ring '" + cases + "'");
  if (dir.empty()) return out;
  for (const std::string& line : qylibtest::lines_of(qylibtest::read_file(dir + "/ring.txt"))) {
    std::istringstream in(line);
    RingModel m{};
    in >> m.w >> m.r >> m.n >> m.free >> m.waits >> m.next >> m.count_at >> m.first >> m.last;
    out.push_back(m);
  }
  return out;
}

void wait_for(const std::atomic<int>& v, int want) {
  for (int i = 0; i < 5000 && v.load() < want; ++i) usleep(1000);
}

TEST(QylibChild, DISABLED_Ring) {
  const auto model =
      ring_model("0:0:3 10:2000:0 2000:10:26 2028:10:27 2028:100:27 76:76:20 0:0:1021");
  ASSERT_EQ(7u, model.size());
  EXPECT_EQ(2048u, model[0].free);
  EXPECT_EQ(5u, model[0].next);
  EXPECT_EQ(1990u, model[1].free);
  EXPECT_EQ(0u, model[6].waits);  // the largest payload fits an empty ring
  tpu_register_kernel_func("qylib_stall", qylib_stall);
  tpu_register_kernel_func("qylib_record", qylib_record);
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  qy_device* dev = h->qy_dev;
  EXPECT_EQ(2048u, dev->_poll_message_fifo_cnt());
  // This thread has sent nothing yet: a line and 2 with the switch off.
  forbid_atomic_cmodel_assert();
  EXPECT_EQ(2, qy_sync_api(h));
  allow_atomic_cmodel_assert();

  // Hold the firmware inside a kernel, then set the indices.
  ASSERT_EQ(0, send(h, launch_payload("qylib_stall", 17, 0)));
  EXPECT_EQ(19u, cmodel_read_share_reg(0, 0));
  wait_for(g_stalls_entered, 1);
  ASSERT_EQ(1, g_stalls_entered.load());
  cmodel_write_share_reg(1, 10, 0);
  cmodel_write_share_reg(0, 2000, 0);
  EXPECT_EQ(model[2].free, dev->_poll_message_fifo_cnt());
  EXPECT_EQ(58u, model[2].free);
  const auto p26 = launch_payload("qylib_record", 26, 0xA000);
  ASSERT_EQ(0u, model[2].waits);
  EXPECT_EQ(0, send(h, p26));  // at once
  EXPECT_EQ(model[2].next, cmodel_read_share_reg(0, 0));
  EXPECT_EQ(2028u, model[2].next);
  EXPECT_EQ(QYLIB_API_LAUNCH_BY_NAME, ring(2000));
  EXPECT_EQ(26u, ring(model[2].count_at));
  EXPECT_EQ(p26.front(), ring(model[2].first));
  EXPECT_EQ(p26.back(), ring(model[2].last));

  // 27 words wait for room until the read index moves.
  const auto p27 = launch_payload("qylib_record", 27, 0xB000);
  ASSERT_EQ(1u, model[3].waits);
  std::atomic<int> sent27{0};
  std::thread t([&] {
    EXPECT_EQ(0, send(h, p27));
    ++sent27;
  });
  usleep(300000);
  EXPECT_EQ(0, sent27.load());
  EXPECT_EQ(2028u, cmodel_read_share_reg(0, 0));
  ASSERT_EQ(0u, model[4].waits);
  cmodel_write_share_reg(1, 100, 0);
  t.join();
  EXPECT_EQ(model[4].next, cmodel_read_share_reg(0, 0));
  EXPECT_EQ(27u, ring(model[4].count_at));
  EXPECT_EQ(p27.front(), ring(model[4].first));
  EXPECT_EQ(p27.back(), ring(model[4].last));  // wrapped past word 2047
  EXPECT_LT(model[4].last, model[4].first);

  // Give the firmware the two messages where it will read next (after the
  // held message), then let it go on.
  std::vector<uint32_t> copy;
  for (uint32_t i = 0; i < 28 + 29; ++i) copy.push_back(ring(2000 + i));
  for (uint32_t i = 0; i < copy.size(); ++i) ring(19 + i) = copy[i];
  cmodel_write_share_reg(0, 19 + static_cast<uint32_t>(copy.size()), 0);
  g_release.store(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, qy_device_sync(h));
  const std::string sync_out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, sync_out.find("SYNC DEVICE API: device last seq 1\n")) << sync_out;
  {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    ASSERT_EQ(2u, g_records.size());
    EXPECT_EQ(std::vector<uint32_t>(p26.begin() + 17, p26.begin() + 26),
              std::vector<uint32_t>(g_records[0].begin(), g_records[0].begin() + 9));
    EXPECT_EQ(std::vector<uint32_t>(p27.begin() + 17, p27.end()), g_records[1]);
  }

  // A launch with 12 parameter bytes: 20 payload words, 22 ring words.
  const uint32_t w0 = cmodel_read_share_reg(0, 0);
  ASSERT_EQ(model[5].w, w0);
  const uint32_t params[3] = {7, 8, 9};
  EXPECT_EQ(0, tpu_kernel_launch_sync(h, "qylib_record", params, sizeof(params)));
  EXPECT_EQ(model[5].next, cmodel_read_share_reg(0, 0));
  EXPECT_EQ(w0 + 22, model[5].next);

  // Two threads, two messages each: B's wait ends while A's second message
  // is still held by the firmware.
  g_release.store(false);
  std::atomic<int> b_sent{0}, a_done{0}, b_done{0};
  std::atomic<int> a_go{0};
  uint64_t a_tid = 0, b_tid = 0;
  // A new thread may get the id of a joined one, and with it its counts.
  uint32_t a_base = 0, b_base = 0;
  // The table is read under the send lock, as the library reads it.
  auto info_of = [dev](uint64_t tid) {
    pthread_mutex_lock(&dev->send_lock);
    thread_api_info* i = dev->qy_get_thread_api_info(tid);
    pthread_mutex_unlock(&dev->send_lock);
    return i;
  };
  auto base_of = [&info_of](uint64_t tid) {
    thread_api_info* i = info_of(tid);
    return i != nullptr ? i->sent_count : 0u;
  };
  std::thread b([&] {
    b_tid = static_cast<uint64_t>(pthread_self());
    b_base = base_of(b_tid);
    EXPECT_EQ(0, send(h, launch_payload("qylib_record", 18, 0xB1)));
    EXPECT_EQ(0, send(h, launch_payload("qylib_record", 18, 0xB2)));
    ++b_sent;
    wait_for(g_stalls_entered, 2);
    EXPECT_EQ(0, qy_sync_api(h));
    ++b_done;
  });
  wait_for(b_sent, 1);
  std::thread a([&] {
    a_tid = static_cast<uint64_t>(pthread_self());
    a_base = base_of(a_tid);
    EXPECT_EQ(0, send(h, launch_payload("qylib_record", 18, 0xA1)));
    EXPECT_EQ(0, send(h, launch_payload("qylib_stall", 17, 0)));
    ++a_go;
    EXPECT_EQ(0, qy_thread_sync(h));
    ++a_done;
  });
  wait_for(b_done, 1);
  EXPECT_EQ(1, b_done.load());
  EXPECT_EQ(0, a_done.load());
  wait_for(a_go, 1);
  {
    thread_api_info* ai = info_of(a_tid);
    thread_api_info* bi = info_of(b_tid);
    ASSERT_NE(nullptr, ai);
    ASSERT_NE(nullptr, bi);
    EXPECT_EQ(b_base + 2, bi->sent_count);
    EXPECT_EQ(b_base + 2, bi->completed_count.load());
    EXPECT_EQ(a_base + 2, ai->sent_count);
    EXPECT_EQ(a_base + 1, ai->completed_count.load());
  }
  g_release.store(true);
  a.join();
  b.join();
  EXPECT_EQ(1, a_done.load());
  EXPECT_EQ(0, qy_flush(h));

  qy_dev_free(h);
}

TEST(QylibRing, FreeSpaceRoomAndCompletionFollowTheModel) {
  const auto r = run_child("Ring");
  QYLIB_EXPECT_CHILD_PASSES(r);
  EXPECT_NE(std::string::npos, r.output.find("Error: thread api info "));
  EXPECT_NE(std::string::npos, r.output.find(" is not found!\n"));
  EXPECT_EQ(std::string::npos, r.output.find("ASSERT")) << r.output;
}

}  // namespace
