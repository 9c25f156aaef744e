// Device memory: the best-fit pool against a model of its rules, the neuron
// size limit, and copies through the three memory windows.
#include <cstdio>
#include <cstring>
#include <regex>

#include "backend_7104x_api.h"
#include "qylib.h"
#include "qylib_device.h"
#include "qylib_test_util.h"

namespace {

using qylibtest::run_child;

// The two reserved areas of the device, then the test's own steps; f<k>
// frees the k-th allocation.
constexpr const char* kPoolOps =
    "a16777216 a1048576 a1 a4096 a8192 a4096 f4 a4096 f3 f5 f6 f2 a9000 f7";

std::string free_list_text(qy_handle_t h) {
  std::string s;
  for (const auto& slot : h->qy_dev->mem_pool->free_slots()) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), " %llx:%llx", static_cast<unsigned long long>(slot.first),
                  static_cast<unsigned long long>(slot.second));
    s += buf;
  }
  return s;
}

std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(v));
  return buf;
}

TEST(QylibChild, DISABLED_Pool) {
  const std::string dir = qylibtest::run_models(std::string("pool '") + kPoolOps + "' 0x2000000");
  ASSERT_FALSE(dir.empty());
  const auto model = qylibtest::lines_of(qylibtest::read_file(dir + "/pool.txt"));
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  // After the reserved areas.
  ASSERT_EQ(14u, model.size());
  EXPECT_EQ(model[1].substr(model[1].find(' ')), free_list_text(h));
  std::vector<qy_mem_desc> allocs(2);
  const std::vector<std::string> ops =
      qylibtest::lines_of(std::regex_replace(std::string(kPoolOps), std::regex(" "), "\n"));
  for (size_t step = 2; step < ops.size(); ++step) {
    SCOPED_TRACE(ops[step]);
    std::string addr = "-";
    if (ops[step][0] == 'a') {
      qy_mem_desc m{};
      m.flags = 0x28;  // heap id 5 in bits 3-5: kept, type bits cleared
      ASSERT_EQ(
          0, qy_malloc_device_byte(h, &m, static_cast<uint32_t>(std::stoul(ops[step].substr(1)))));
      EXPECT_EQ(0x28u, m.flags);
      EXPECT_EQ(std::stoul(ops[step].substr(1)), m.size);
      addr = hex(m.addr);
      allocs.push_back(m);
    } else {
      qy_free_device(h, allocs[std::stoul(ops[step].substr(1))]);
    }
    EXPECT_EQ(model[step], addr + free_list_text(h));
  }
  EXPECT_EQ("101100000", hex(allocs[2].addr));  // the first caller block
  EXPECT_EQ(allocs[4].addr, allocs[6].addr);    // the 8 KiB hole's start
  unsigned heap = 0;
  EXPECT_EQ(2, qy_get_gmem_heap_id(h, &allocs[2], &heap));  // heap id 5
  qy_mem_desc plain = qy_mem_from_device(0x100000000ull, 4);
  EXPECT_EQ(0, qy_get_gmem_heap_id(h, &plain, &heap));
  EXPECT_EQ(4, qy_get_gmem_heap_id(h, nullptr, &heap));
  qy_mem_desc sys = qy_mem_from_system(&heap);
  EXPECT_EQ(2, qy_get_gmem_heap_id(h, &sys, &heap));

  // The 4 GiB limit of the neuron form: refused before the pool.
  const std::string before = free_list_text(h);
  qy_mem_desc n{};
  EXPECT_EQ(9, qy_malloc_neuron_device(h, &n, 1, 1, 1, 0x40000000));
  EXPECT_EQ(9, qy_malloc_neuron_device(h, &n, 2, 2, 0x10000, 0x10000));
  EXPECT_EQ(before, free_list_text(h));
  // Null handles and descriptors.
  EXPECT_EQ(1, qy_malloc_device_byte(nullptr, &n, 4));
  EXPECT_EQ(1, qy_malloc_device_byte(h, nullptr, 4));
  EXPECT_EQ(1, qy_malloc_device_dword(h, nullptr, 4));
  EXPECT_EQ(1, qy_malloc_neuron_device(nullptr, &n, 1, 1, 1, 1));
  EXPECT_EQ(1, qy_malloc_device_byte_heap_mask(h, &n, 0, 4));
  EXPECT_EQ(1, qy_memcpy_s2d(nullptr, plain, &heap));
  EXPECT_EQ(1, qy_memcpy_d2s(nullptr, &heap, plain));
  qy_free_device(nullptr, plain);
  EXPECT_EQ(before, free_list_text(h));
  qy_dev_free(h);  // the pool's checks: everything came back
  std::printf("-- freed\n");
}

// 0xFFFF_FFFC bytes pass the size test and reach the pool, which a 32 MiB
// device cannot serve.
TEST(QylibChild, DISABLED_NeuronJustBelowFourGiB) {
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  qy_mem_desc n{};
  qy_malloc_neuron_device(h, &n, 1, 1, 1, 0x3FFFFFFF);
  std::printf("-- not reached\n");
}

TEST(QylibChild, DISABLED_NeuronExhaustionWithSwitchOff) {
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  forbid_atomic_cmodel_assert();
  qy_mem_desc n{};
  qy_malloc_neuron_device(h, &n, 1, 1, 1, 0x3FFFFFFF);
  std::printf("-- not reached\n");
}

std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

TEST(QylibChild, DISABLED_Copies) {
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  qy_mem_desc g{};
  ASSERT_EQ(0, qy_malloc_device_byte(h, &g, 0x280000));  // 2.5 MiB: chunks of 1, 1 and 0.5 MiB
  struct Window {
    const char* what;
    qy_mem_desc mem;
  };
  const std::vector<Window> windows = {
      {"global", g},
      {"L2", qy_mem_from_device(0x10000000ull, 0x180000)},
      {"L2 end", qy_mem_from_device(0x101FA000ull, 0x1000)},
      // The last 4 KiB of static memory, up to and including its last byte.
      {"static end", qy_mem_from_device(0x0900F000ull, 0x1000)},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.what);
    const auto src = pattern_bytes(w.mem.size, w.mem.size ^ static_cast<uint32_t>(w.mem.addr));
    std::vector<uint8_t> back(w.mem.size, 0);
    EXPECT_EQ(0, qy_memcpy_s2d(h, w.mem, const_cast<uint8_t*>(src.data())));
    EXPECT_EQ(0, qy_memcpy_d2s(h, back.data(), w.mem));
    EXPECT_EQ(src, back);
    std::fill(back.begin(), back.end(), 0);
    EXPECT_EQ(0, qy_memcpy_d2s_normal(h, back.data(), w.mem));
    EXPECT_EQ(src, back);
    std::fill(back.begin(), back.end(), 0);
    EXPECT_EQ(0, qy_memcpy_d2s_fast(h, back.data(), w.mem));
    EXPECT_EQ(src, back);
  }
  // The global copy landed in the C model's global memory at its offset.
  const auto gsrc = pattern_bytes(g.size, g.size ^ static_cast<uint32_t>(g.addr));
  const auto* model =
      static_cast<const uint8_t*>(get_global_memaddr(0)) + (g.addr - 0x100000000ull);
  EXPECT_EQ(0, std::memcmp(gsrc.data(), model, g.size));
  uint64_t mapped = 0;
  EXPECT_EQ(0, qy_mem_mmap_device_mem(h, &g, &mapped));
  EXPECT_EQ(reinterpret_cast<uint64_t>(model), mapped);
  // Partial copies at an offset.
  uint8_t part[8] = {1, 2, 3, 4, 5, 6, 7, 8}, got[8] = {};
  EXPECT_EQ(0, qy_memcpy_s2d_partial_offset(h, g, part, 8, 0x100000 - 4));
  EXPECT_EQ(0, qy_memcpy_d2s_partial_offset(h, got, g, 8, 0x100000 - 4));
  EXPECT_EQ(0, std::memcmp(part, got, 8));
  EXPECT_EQ(0, std::memcmp(part, model + 0x100000 - 4, 8));
  // System memory to new device memory.
  std::vector<uint8_t> host = pattern_bytes(64, 5);
  qy_mem_desc conv{};
  EXPECT_EQ(0, qy_mem_convert_system_to_device_coeff_byte(h, &conv, qy_mem_from_system(host.data()),
                                                          true, 64));
  std::vector<uint8_t> conv_back(64);
  EXPECT_EQ(0, qy_memcpy_d2s(h, conv_back.data(), conv));
  EXPECT_EQ(host, conv_back);
  qy_free_device(h, conv);
  EXPECT_EQ(4, qy_mem_convert_system_to_device_neuron(h, &conv, conv, true, 1, 1, 1, 4));
  EXPECT_EQ(9, qy_memcpy_c2c());
  qy_free_device(h, g);
  qy_dev_free(h);
  std::printf("-- freed\n");
}

TEST(QylibChild, DISABLED_StaticPastItsEnd) {
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  std::vector<uint8_t> src(0x1004, 1);
  qy_memcpy_s2d(h, qy_mem_from_device(0x0900F000ull, 0x1004), src.data());
  std::printf("-- not reached\n");
}

TEST(QylibChild, DISABLED_L2PastItsEnd) {
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  std::vector<uint8_t> back(0x2000);
  qy_memcpy_d2s(h, back.data(), qy_mem_from_device(0x101FA000ull, 0x2000));
  std::printf("-- not reached\n");
}

TEST(QylibMemory, PoolFollowsTheBestFitModelAndComesBackWhole) {
  const auto r = run_child("Pool");
  QYLIB_EXPECT_CHILD_PASSES(r);
  EXPECT_NE(
      std::string::npos,
      r.output.find("[qylib_memory][error]qy_malloc_neuron_device, malloc device size >= 4G\n"));
  EXPECT_NE(std::string::npos,
            r.output.find("[qylib_memory][warning]tensor_dim = 0x1000000000 is illegal"));
  EXPECT_NE(std::string::npos, r.output.find("-- freed"));
  EXPECT_EQ(std::string::npos, r.output.find("ASSERT")) << r.output;
}

// Exhaustion and copies outside a window end the process.
TEST(QylibMemory, FailedChecksEndTheProcess) {
  struct Case {
    const char* child;
    int status;
    const char* pattern;
  };
  const Case cases[] = {
      {"NeuronJustBelowFourGiB", 255,
       "Memory exhausted: cannot find a slot.\nASSERT qylib_tmp/src/qylib_mmpool: "
       "qy_mem_pool_alloc: "
       "[0-9]+: 0\nASSERT info: none."},
      {"NeuronExhaustionWithSwitchOff", 251,
       "Memory exhausted: cannot find a slot.\n\\[qylib_memory\\]\\[error\\]No memory in device "
       "mem\n"
       "\\[QY_CHECK\\]\\[error\\]QY_CHECK_RET failed 5\n"},
      {"StaticPastItsEnd", 255,
       "ASSERT qylib_tmp/src/qylib_memory: qy_device_memcpy_s2d: [0-9]+: "
       "\\(cur_dst_addr \\+ size_step\\) <= \\(0x09000000UL \\+ \\(0x10000\\)\\)\n"},
      {"L2PastItsEnd", 255,
       "The src address of cdma is invalid\nASSERT qylib_tmp/src/qylib_memory: "
       "qy_device_memcpy_d2s: "
       "[0-9]+: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    const auto r = run_child(c.child);
    EXPECT_EQ(c.status, r.status) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.pattern))) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("-- not reached"));
  }
}

TEST(QylibMemory, CopiesRoundTripThroughEveryWindow) {
  const auto r = run_child("Copies");
  QYLIB_EXPECT_CHILD_PASSES(r);
  EXPECT_NE(std::string::npos, r.output.find("-- freed"));
  EXPECT_EQ(std::string::npos, r.output.find("ASSERT")) << r.output;
}

}  // namespace
