// The QY7104 stand-in backend's global memory: what it leaves in
// "global.mem" when the C model is released is the memory up to its last
// non-zero byte, wherever the compile wrote through the memory's address.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "qyfunc/qyfunc.h"
#include "test_util.h"

using namespace qycompiler;

namespace {

std::vector<uint8_t> left_memory(const std::string& dir) {
  return qytest::read_binary<uint8_t>(dir + "/global.mem");
}

TEST(BackendStubMemory, LeftMemoryEndsAtTheLastNonZeroByte) {
  const uint64_t kSize = 4ull << 20;  // 1,024 pages
  struct Write {
    uint64_t at;
    uint8_t value;
  };
  struct Case {
    const char* what;
    std::vector<Write> writes;
    std::vector<uint64_t> reads;  // offsets only read
    uint64_t expect;              // bytes left (0: no file)
  };
  const Case cases[] = {
      {"nothing written", {}, {}, 0},
      {"one byte", {{10, 7}}, {}, 11},
      {"the last byte", {{10, 7}, {kSize - 1, 9}}, {}, kSize},
      {"a high page written back to zero", {{5000, 1}, {kSize - 4096, 3}, {kSize - 4096, 0}}, {}, 5001},
      {"high pages only read", {{70000, 2}}, {kSize - 1, kSize / 2}, 70001},
      {"the end of a page", {{3 * 4096 - 1, 4}}, {}, 3 * 4096},
  };
  // The children re-run the test from its start: one folder for all of
  // them, named by the environment, and one sub-folder per case.
  const char* kDirVar = "QY_STUB_MEMORY_TEST_DIR";
  const std::string root = qytest::shared_dir(kDirVar);
  ASSERT_FALSE(root.empty());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root + "/" + std::to_string(index++);
    mkdir(dir.c_str(), 0755);
    QY_IN_CHILD(true, {
      setenv("QY7104_STUB_RECORD_DIR", dir.c_str(), 1);
      QYFunc* f = QYFunc::init(QY7104);
      f->dl_cmodel_init(0, kSize);
      volatile uint8_t* base = static_cast<uint8_t*>(f->dl_get_global_memaddr(0));
      if (base == nullptr) std::exit(3);
      for (const Write& w : c.writes) base[w.at] = w.value;
      unsigned sum = 0;
      for (const uint64_t r : c.reads) sum += base[r];
      if (sum != 0) std::exit(4);
      f->dl_cmodel_deinit(0);
    });
    const std::vector<uint8_t> got = left_memory(dir);
    ASSERT_EQ(got.size(), c.expect);
    std::vector<uint8_t> want(c.expect, 0);
    for (const Write& w : c.writes)
      if (w.at < want.size()) want[w.at] = w.value;
    EXPECT_EQ(got, want);
  }
  unsetenv(kDirVar);
}

// A device larger than the stand-in holds gets no memory: its address is
// refused, not answered by the script (a null the compile then wrote through).
TEST(BackendStubMemory, MoreThanTheStandInHoldsIsRefused) {
  qytest::ChildProcessScope scope(true);
  EXPECT_DEATH(
      {
        QYFunc* f = QYFunc::init(QY7104);
        f->dl_cmodel_init(0, 5ull << 30);
        f->dl_get_global_memaddr(0);
        std::exit(0);
      },
      "cmodel_init asked for 5368709120 bytes of global memory; the stand-in holds at most 4 GiB");
}

}  // namespace
