// Work the firmware thread does for the device runtime: fills and device
// copies (against numpy) and kernels launched by name.
#include <cstdio>
#include <cstring>
#include <regex>

#include "backend_7104x_api.h"
#include "cmodel_multi_thread.h"
#include "qylib.h"
#include "qylib_test_util.h"
#include "tpu_kernel.h"

namespace {

using qylibtest::run_child;

// Parameters of the probe kernel: it copies n bytes into global memory.
struct copy_probe_param {
  uint64_t dst;
  uint32_t n;
  uint8_t data[20];
};

void qylib_copy_probe(void* param) {
  const auto* p = static_cast<const copy_probe_param*>(param);
  host_dma_copy_s2d_cmodel(p->dst, p->data, p->n < sizeof(p->data) ? p->n : sizeof(p->data), 0);
}

std::vector<uint8_t> formula_bytes(uint32_t mul, uint32_t add) {
  std::vector<uint8_t> v(4096);
  for (uint32_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * mul + add);
  return v;
}

TEST(QylibChild, DISABLED_Work) {
  const std::string dir = qylibtest::run_models("work");
  ASSERT_FALSE(dir.empty());
  const std::string want = qylibtest::read_file(dir + "/work_dst.bin");
  tpu_register_kernel_func("qylib_copy_probe", qylib_copy_probe);
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  qy_mem_desc src{}, dst{};
  ASSERT_EQ(0, qy_malloc_device_byte(h, &src, 4096));
  ASSERT_EQ(0, qy_malloc_device_byte(h, &dst, 4096));
  auto s = formula_bytes(7, 3), d = formula_bytes(13, 5);
  ASSERT_EQ(0, qy_memcpy_s2d(h, src, s.data()));
  ASSERT_EQ(0, qy_memcpy_s2d(h, dst, d.data()));
  auto at = [](const qy_mem_desc& m, uint64_t off, uint32_t size) {
    return qy_mem_from_device(m.addr + off, size);
  };
  uint32_t v1 = 0x777777AB, v2 = 0x1234, v3 = 0x00C0FFEE, v4 = 0xDEADBEEF;
  // The assertion switch stays on: these run whatever it says.
  EXPECT_EQ(0, qy_memset_device_ext(h, &v1, 1, at(dst, 0, 64)));
  EXPECT_EQ(0, qy_memset_device_ext(h, &v2, 2, at(dst, 64, 64)));
  EXPECT_EQ(0, qy_memset_device_ext(h, &v3, 3, at(dst, 128, 12)));
  EXPECT_EQ(0, qy_memset_device_ext(h, &v4, 4, at(dst, 192, 64)));
  EXPECT_EQ(0, qy_memset_device(h, 0x01020304, at(dst, 256, 32)));
  EXPECT_EQ(0, qy_memcpy_d2d(h, at(dst, 512, 256), 4, at(src, 0, 256), 8, 16));
  EXPECT_EQ(0, qy_memcpy_d2d_byte(h, at(dst, 1024, 100), 5, at(src, 100, 100), 3, 37));
  EXPECT_EQ(0, qy_memcpy_d2d_stride(h, at(dst, 2048, 64), 4, at(src, 200, 16), 1, 16, 1));
  EXPECT_EQ(0, qy_memcpy_d2d_stride(h, at(dst, 2200, 20), 1, at(src, 300, 20), 1, 10, 2));
  EXPECT_EQ(0, qy_memcpy_d2d_stride(h, at(dst, 2400, 16), 1, at(src, 400, 32), 2, 4, 4));
  // Refusals: nothing is sent (the write index stays).
  const uint32_t w = cmodel_read_share_reg(0, 0);
  struct Refusal {
    const char* what;
    qy_status_t got;
  };
  const Refusal refusals[] = {
      {"mode 3 on 10 bytes", qy_memset_device_ext(h, &v3, 3, at(dst, 0, 10))},
      {"mode 0", qy_memset_device_ext(h, &v3, 0, at(dst, 0, 8))},
      {"mode 5", qy_memset_device_ext(h, &v3, 5, at(dst, 0, 8))},
      {"null value", qy_memset_device_ext(h, nullptr, 4, at(dst, 0, 8))},
      {"dst stride 2", qy_memcpy_d2d_stride(h, at(dst, 0, 64), 2, at(src, 0, 64), 1, 4, 1)},
      {"dst stride 4, format 2",
       qy_memcpy_d2d_stride(h, at(dst, 0, 64), 4, at(src, 0, 64), 1, 4, 2)},
      {"src stride 0", qy_memcpy_d2d_stride(h, at(dst, 0, 64), 1, at(src, 0, 64), 0, 4, 1)},
      {"format 3", qy_memcpy_d2d_stride(h, at(dst, 0, 64), 1, at(src, 0, 64), 1, 4, 3)},
      {"dst too small", qy_memcpy_d2d_stride(h, at(dst, 0, 15), 4, at(src, 0, 64), 1, 4, 1)},
      {"src too small", qy_memcpy_d2d_stride(h, at(dst, 0, 64), 1, at(src, 0, 7), 2, 4, 1)},
      {"14-byte parameters", tpu_kernel_launch_sync(h, "qylib_copy_probe", s.data(), 14)},
      {"65-character name", tpu_kernel_launch_sync(h, std::string(65, 'k').c_str(), s.data(), 8)},
      {"send of 6 bytes", qy_send_api(h, 2, s.data(), 6)},
      {"payload larger than the ring", qy_send_api(h, 2, s.data(), 1022 * 4)},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(4, r.got) << r.what;
  EXPECT_EQ(w, cmodel_read_share_reg(0, 0));
  EXPECT_EQ(1, qy_send_api(nullptr, 2, s.data(), 8));
  EXPECT_EQ(1, tpu_kernel_launch_sync(nullptr, "x", s.data(), 8));
  EXPECT_EQ(1, qy_memset_device(nullptr, 0, dst));
  std::vector<uint8_t> got(4096);
  ASSERT_EQ(0, qy_memcpy_d2s(h, got.data(), dst));
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(want[i]), got[i]) << "byte " << i;

  // Launch by name: the probe's parameters arrive; the plug-in's kernel runs.
  copy_probe_param p{};
  p.dst = dst.addr + 3000;
  p.n = 20;
  for (uint32_t i = 0; i < 20; ++i) p.data[i] = static_cast<uint8_t>(0xC0 + i);
  EXPECT_EQ(0, tpu_kernel_launch_sync(h, "qylib_copy_probe", &p, sizeof(p)));
  uint8_t back[20] = {};
  EXPECT_EQ(0, qy_memcpy_d2s_partial_offset(h, back, dst, 20, 3000));
  EXPECT_EQ(0, std::memcmp(p.data, back, 20));
  int marker = 0;
  EXPECT_EQ(0, tpu_kernel_launch_sync(h, "plugin_only_kernel", &marker, sizeof(marker)));
  EXPECT_EQ(0, tpu_kernel_launch_sync(h, "qylib_no_such_kernel", &marker, sizeof(marker)));
  qy_free_device(h, src);
  qy_free_device(h, dst);
  qy_dev_free(h);
}

// The firmware ends the process from its own thread: the device's teardown
// at exit must not wait for an answer that never comes.
TEST(QylibChild, DISABLED_FirmwareEndsTheProcess) {
  qy_handle_t h = nullptr;
  ASSERT_EQ(0, qy_dev_request(&h, 0));
  const uint32_t word = 0;
  EXPECT_EQ(0, qy_send_api(h, 77, reinterpret_cast<const uint8_t*>(&word), 4));
  sleep(20);
  std::printf("-- not reached\n");
}

TEST(QylibFirmwareWork, AFirmwareFailureEndsTheProcessWithoutAHang) {
  const auto r = run_child("FirmwareEndsTheProcess");
  EXPECT_EQ(255, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("[FW ERR] api_id = 77 not supported\n")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("-- not reached"));
}

TEST(QylibFirmwareWork, FillsCopiesAndLaunchesChangeDeviceMemoryAsNumpyPredicts) {
  const std::string plugin = QY_TEST_KERNEL_PLUGIN;
  const auto r = run_child("Work", "LANEKIT_FIRMWARE_PATH='" + plugin + "'");
  QYLIB_EXPECT_CHILD_PASSES(r);
  const std::string& out = r.output;
  EXPECT_NE(std::string::npos, out.find("Lanekit register function plugin_only_kernel\n"));
  EXPECT_NE(std::string::npos,
            out.find("[qylib_memory][error]memset mode 3 is mismatch with size 10\n"));
  EXPECT_NE(std::string::npos, out.find("[qylib_memory][error]input wrong memset mode = 5\n"));
  EXPECT_NE(std::string::npos,
            out.find("[qylib_memory][error]stride not supported, dst_stride:2, src_stride:1\n"));
  EXPECT_NE(std::string::npos,
            out.find("[qylib_memory][error]format_size only support 1/2/4, not support 3\n"));
  EXPECT_NE(
      std::string::npos,
      out.find("dst mem size is not enough. dst size:15, dst_stride:4, count:4, format_size:1\n"));
  EXPECT_NE(
      std::string::npos,
      out.find("src mem size is not enough. src size:7, src_stride:2, count:4, format_size:1\n"));
  EXPECT_NE(std::string::npos, out.find("[tpu_kernel][error]Length of the function name " +
                                        std::string(65, 'k') + " is greater than 64\n"));
  EXPECT_NE(std::string::npos, out.find("[qylib_runtime][error]invalid size = 0x6!\n"));
  EXPECT_NE(std::string::npos, out.find("[qylib_runtime][error]api size = 0xff8 is larger than the "
                                        "ring holds (1021 payload words)\n"));
  // The plug-in's kernel is found; the unknown name is the firmware's report
  // and still completes.
  EXPECT_EQ(std::string::npos, out.find("Lanekit function plugin_only_kernel is not found"));
  EXPECT_NE(std::string::npos, out.find("Lanekit function qylib_no_such_kernel is not found"));
  EXPECT_EQ(std::string::npos, out.find("ASSERT")) << out;
}

}  // namespace
