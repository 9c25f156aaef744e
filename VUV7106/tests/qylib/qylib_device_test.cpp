// Device life, handles, queries and the log facility of the device runtime,
// each case in a process of its own.
#include "qylib_device.h"

#include <dirent.h>

#include <cstdio>
#include <regex>

#include "backend_7104x_api.h"
#include "cmodel_memory.h"
#include "qylib.h"
#include "qylib_test_util.h"

namespace {

using qylibtest::run_child;

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Only run as children by the tests below.
TEST(QylibChild, DISABLED_Life) {
  const int threads_before = thread_count();
  qy_handle_t h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h1, 0));
  ASSERT_EQ(0, qy_dev_request(&h2, 0));
  ASSERT_NE(nullptr, h1);
  EXPECT_NE(h1, h2);
  EXPECT_EQ(h1->qy_dev, h2->qy_dev);
  EXPECT_EQ(0, qy_get_devid(h2));
  EXPECT_EQ(threads_before + 2, thread_count());  // firmware and poll threads
  EXPECT_EQ(0x2000000u, cmodel_get_global_mem_size(0));
  EXPECT_EQ(0x2000000u, h1->qy_dev->mem_pool->total_size());
  qy_dev_free(h1);
  // The device works on through the second handle.
  qy_mem_desc m{};
  ASSERT_EQ(0, qy_malloc_device_byte(h2, &m, 16));
  EXPECT_EQ(0, qy_memset_device(h2, 0x11223344, m));
  uint32_t got[4] = {};
  EXPECT_EQ(0, qy_memcpy_d2s(h2, got, m));
  for (uint32_t v : got) EXPECT_EQ(0x11223344u, v);
  qy_free_device(h2, m);
  std::printf("-- second free\n");
  qy_dev_free(h2);
  EXPECT_EQ(0, get_nodechip_status(0));  // the C model is freed
  EXPECT_EQ(threads_before, thread_count());
  std::printf("-- done\n");
}

TEST(QylibChild, DISABLED_Queries) {
  int count = 0;
  EXPECT_EQ(4, qy_dev_getcount(nullptr));
  EXPECT_EQ(0, qy_dev_getcount(&count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(0, qy_dev_query(7));
  unsigned chip = 0;
  EXPECT_EQ(0, qy_get_chipid(nullptr, &chip));
  EXPECT_EQ(0x7106u, chip);
  EXPECT_EQ(0x0001000100010001ull, qy_get_version());
  uint64_t t = 99;
  EXPECT_EQ(0, qy_get_device_time_us(nullptr, &t));
  EXPECT_EQ(0u, t);
  t = 99;
  EXPECT_EQ(0, qy_get_last_api_process_time_us(nullptr, &t));
  EXPECT_EQ(0u, t);
#define QYLIB_TEST_ANSWERS(name, status) EXPECT_EQ(status, name(nullptr)) << #name;
#define QYLIB_TEST_NINE(name) QYLIB_TEST_ANSWERS(name, 9)
#define QYLIB_TEST_ZERO(name) QYLIB_TEST_ANSWERS(name, 0)
  QYLIB_UNSUPPORTED_QUERIES(QYLIB_TEST_NINE)
  QYLIB_NOOP_FUNCTIONS(QYLIB_TEST_ZERO)
  EXPECT_EQ(-1, qy_get_devid(nullptr));
  qy_dev_free(nullptr);
  qy_set_debug_mode(nullptr, 1);
  EXPECT_EQ(16, qylib_log_get_level());
  qylib_log_set_level(40);
  EXPECT_EQ(40, qylib_log_get_level());
  EXPECT_EQ(0, qylib_log_mutex_lock());
  EXPECT_EQ(0, qylib_log_mutex_unlock());
  qylib_log("tpu_kernel", 16, "first %d\n", 1);
  qylib_log("tpu_kernel", 5, "second %s\n", "x");
  qylib_log("qylib_memory", 24, "third\n");
  qylib_log_set_callback(nullptr);
  qylib_log("tpu_kernel", 16, "silenced\n");
  EXPECT_EQ(-1, qy_get_devid(nullptr));
  qylib_log_set_callback(qylib_log_default_callback);
  qylib_log("tpu_kernel", 48, "back\n");
  std::fflush(stdout);
}

TEST(QylibChild, DISABLED_IndexOutsideWithSwitchOff) {
  forbid_atomic_cmodel_assert();
  qy_handle_t h = reinterpret_cast<qy_handle_t>(0x1);
  EXPECT_EQ(4, qy_dev_request(&h, 1));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(4, qy_dev_request(&h, -1));
  EXPECT_EQ(4, qy_dev_request(nullptr, 0));
  EXPECT_EQ(0, get_nodechip_status(0));                 // no device was made
  qy_device_manager::get_dev_mgr()->free_qy_device(5);  // nothing to free, no access
  allow_atomic_cmodel_assert();
}

TEST(QylibChild, DISABLED_IndexOutsideWithSwitchOn) {
  qy_handle_t h = nullptr;
  qy_dev_request(&h, 1);
  std::printf("-- not reached\n");
}

TEST(QylibDevice, TwoRequestsShareOneDeviceUntilTheLastFree) {
  const auto r = run_child("Life");
  QYLIB_EXPECT_CHILD_PASSES(r);
  const std::string& out = r.output;
  EXPECT_EQ(out.find("begin to cmodel init..."), out.rfind("begin to cmodel init..."));
  EXPECT_TRUE(
      std::regex_search(out, std::regex("begin to cmodel init...\n(.*\n)?cmodel_init complete\n"
                                        "npu num = 64\neu num = 16\nglobal mem size = 33554432\n")))
      << out;
  // Quit message and joins only after the second free.
  const size_t second = out.find("-- second free");
  const size_t quit = out.find("QYLIB Send Quit Message");
  ASSERT_NE(std::string::npos, second) << out;
  EXPECT_GT(quit, second);
  EXPECT_EQ(quit, out.rfind("QYLIB Send Quit Message"));
  EXPECT_LT(quit, out.find("-- done"));
  EXPECT_EQ(std::string::npos, out.find("ASSERT")) << out;
}

TEST(QylibDevice, QueriesAnswerFixedValuesAndTheLogPrintsLevelNames) {
  const auto r = run_child("Queries");
  QYLIB_EXPECT_CHILD_PASSES(r);
  const std::string& out = r.output;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\\[qylib_runtime\\]\\[error\\]handle is nullptr [^:]*qylib_device.cpp: "
                      "qy_get_devid: [0-9]+\n")))
      << out;
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex("\\[qylib_runtime\\]\\[error\\]handle is nullptr [^:]*: qy_dev_free: [0-9]+\n")));
  EXPECT_NE(std::string::npos, out.find("fw log dump not support now \n"));
  EXPECT_NE(
      std::string::npos,
      out.find("[tpu_kernel][error]first 1\n[tpu_kernel][]second x\n[qylib_memory][warning]third\n"
               "[tpu_kernel][debug]back\n"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("silenced"));
  // One handle message before the callback was cleared, none while it was.
  EXPECT_EQ(out.find("qy_get_devid: "), out.rfind("qy_get_devid: "));
}

TEST(QylibDevice, IndexOutsideTheManager) {
  auto r = run_child("IndexOutsideWithSwitchOff");
  QYLIB_EXPECT_CHILD_PASSES(r);
  r = run_child("IndexOutsideWithSwitchOn");
  EXPECT_EQ(255, r.status) << r.output;
  EXPECT_TRUE(
      std::regex_search(r.output, std::regex("ASSERT qylib_tmp/src/qylib_device: get_qy_device: "
                                             "[0-9]+: dev_id < max_dev_cnt\nASSERT info: none.")))
      << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("-- not reached"));
}

}  // namespace

namespace {

TEST(QylibDevice, AGlobalMemorySizeThatIsNoNumberIsRefused) {
  for (const char* bad : {"12abc", "0", "-5"}) {
    SCOPED_TRACE(bad);
    const auto r = run_child("Life", std::string("CMODEL_GLOBAL_MEM_SIZE=") + bad);
    EXPECT_EQ(255, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(std::string("QY: CMODEL_GLOBAL_MEM_SIZE='") + bad +
                                               "' is not a memory size\n"))
        << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("begin to cmodel init..."));
  }
}

}  // namespace
