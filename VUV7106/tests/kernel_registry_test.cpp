// Registry of kernels run by name, and the plug-in library opened while the
// backend loads. The loader runs once per process, so its cases run this
// test binary again as a child with LANEKIT_FIRMWARE_PATH set.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "backend_test_util.h"
#include "tpu_kernel.h"

namespace {

// These three kernels differ only in the number they write through param, so the value a caller
// reads back tells which function a name led to. run_by_name supplies the int they write to; a
// kernel called with a pointer to anything smaller would write past it.
void builtin_shadowed(void* param) { *static_cast<int*>(param) = 0xB106; }
void first_twin(void* param) { *static_cast<int*>(param) = 1; }
void second_twin(void* param) { *static_cast<int*>(param) = 2; }

// Stands in for a built-in kernel: registered while the program loads, after
// the backend's loader has run.
const bool g_builtin_registered = [] {
  // The marker 0xB106 belongs to this entry alone. In a run with the plug-in, a lookup that yields
  // 0x9106 instead shows that the plug-in's earlier entry of the same name answered.
  tpu_register_kernel_func("shadowed_kernel", builtin_shadowed);
  return true;
}();

// Looks the name up and calls the function on a local int, so the value returned identifies the
// function. A name that is not found gives -1, which the probe prints through its cast as
// 0xffffffff.
int run_by_name(const char* name) {
  tpu_kernel_func_t f = tpu_get_kernel_func_by_name(name);
  if (f == nullptr) return -1;
  // A kernel that wrote nothing would leave 0, which is neither the value for a missing name nor
  // one of the markers the tests expect.
  int marker = 0;
  f(&marker);
  return marker;
}

// Registering a name twice is accepted and both entries stay in the table, but a lookup stops at
// the older one. Hence marker 1 for twin_kernel along with two lines in the dump.
TEST(KernelRegistry, FirstRegistrationOfANameWinsAndTheDumpListsAll) {
  ASSERT_TRUE(g_builtin_registered);
  // Capture has to start before the registrations, since registering prints a line too and those
  // lines are checked below.
  testing::internal::CaptureStdout();
  tpu_register_kernel_func("twin_kernel", first_twin);
  tpu_register_kernel_func("twin_kernel", second_twin);
  // 64 characters is the longest name the registry takes; the death test below shows 65 being
  // refused.
  const std::string name64(64, 'k');
  tpu_register_kernel_func(name64.c_str(), second_twin);
  EXPECT_EQ(1, run_by_name("twin_kernel"));
  EXPECT_EQ(2, run_by_name(name64.c_str()));
  // A prefix of a registered name must not match, so the comparison has to cover the whole name.
  EXPECT_EQ(-1, run_by_name("twin"));
  EXPECT_EQ(-1, run_by_name(""));
  tpu_dump_registered_kernel_funcs();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Lanekit register function twin_kernel\n"
                                        "Lanekit register function twin_kernel\n"));
  EXPECT_NE(std::string::npos, out.find("Lanekit function twin is not found\n"));
  EXPECT_NE(std::string::npos, out.find("Lanekit function  is not found\n"));
  // The backend's 31 rows hold indices 0 to 30, so the static registration of this binary comes
  // next at 31. This counts on no plug-in having put entries ahead of them.
  EXPECT_NE(std::string::npos, out.find("Lanekit function 31: shadowed_kernel\n"));
  // The second search starts one character past the first match, so it can only succeed on another
  // entry.
  const size_t first = out.find(": twin_kernel\n");
  ASSERT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, out.find(": twin_kernel\n", first + 1)) << "both are listed";
  EXPECT_NE(std::string::npos, out.find(": " + name64 + "\n"));
}

#define REGISTRY_FAIL(cond)                                                                \
  "ASSERT_FS firmware_core/src/atomic/tpu_kernel: tpu_register_kernel_func: [0-9]+: " cond \
  "\nASSERT info: none.\nObtained"

// The statements run in child processes, so neither the filled table nor the switched-off checks
// reach the other tests.
TEST(KernelRegistryDeath, OverlongNamesAndAFullTableAreRefused) {
  const std::string name65(65, 'k');
  EXPECT_EXIT(IN_CHILD(tpu_register_kernel_func(name65.c_str(), first_twin)),
              testing::ExitedWithCode(kAssertStatus),
              REGISTRY_FAIL("strlen\\(name\\) <= \\(64\\)"));
  // The table already holds the entries made at load time, so the limit is met before the loop
  // ends. 2049 rounds would exceed even an empty table.
  EXPECT_EXIT(IN_CHILD(for (int i = 0; i < 2049; ++i) tpu_register_kernel_func("fill", first_twin)),
              testing::ExitedWithCode(kAssertStatus), REGISTRY_FAIL("num < \\(2048\\)"));
  // With the checks off nothing is written past the table: the 2048th entry
  // is the last one.
  EXPECT_EXIT(IN_CHILD({
                forbid_atomic_cmodel_assert();
                for (int i = 0; i < 2049; ++i) tpu_register_kernel_func("fill", first_twin);
                tpu_register_kernel_func(name65.c_str(), first_twin);
                tpu_dump_registered_kernel_funcs();
                std::fflush(stdout);
                std::_Exit(0);
              }),
              testing::ExitedWithCode(0),
              "Lanekit cannot register function fill\n(.|\n)*"
              "Lanekit cannot register function k{65}\n(.|\n)*"
              "Lanekit function 2047: fill\n$");
}

// ---- The plug-in loader, observed in a child run of this binary ----

std::string self_path() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. A failed
  // call or an empty result gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Runs the probe below in a fresh process; env_prefix sets or unsets the
// variable. Returns the child's output.
std::string run_probe(const std::string& env_prefix, int* status) {
  // The child runs the probe alone, whichever shard of the tests this
  // process runs.
  const std::string cmd = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + env_prefix + " '" +
                          self_path() +
                          "' --gtest_also_run_disabled_tests "
                          "--gtest_filter=KernelPluginProbe.DISABLED_Probe 2>&1";
  std::string out;
  // popen hands the command to a shell, and its 2>&1 puts warnings from stderr into the same
  // string as the normal output.
  FILE* p = popen(cmd.c_str(), "r");
  // On this path status is not written, so the caller keeps the value it had and gets an empty
  // output.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// Only run as a child by the tests below.
TEST(KernelPluginProbe, DISABLED_Probe) {
  // Both lookups finish before printf writes, so a message about a name that is not found comes
  // ahead of this line.
  std::printf("probe shadowed_kernel=0x%x plugin_only_kernel=0x%x\n",
              static_cast<unsigned>(run_by_name("shadowed_kernel")),
              static_cast<unsigned>(run_by_name("plugin_only_kernel")));
  // The dump gives the parent test the table indices to check.
  tpu_dump_registered_kernel_funcs();
}

// Each part is searched for behind the end of the one before, so a text listed twice must occur
// twice. The plug-in test relies on this for the two registrations of shadowed_kernel. Other
// output may lie between the parts.
void expect_in_order(const std::string& out, std::initializer_list<std::string> parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = out.find(part, at);
    // The ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_NE(std::string::npos, found)
        << "missing after offset " << at << ": " << part << "\n--- output ---\n"
        << out;
    at = found + part.size();
  }
}

// The plug-in's kernels register while the library is being opened, between the loading and loaded
// lines, and take indices 0 and 1. The backend's 31 rows then fill 2 to 32 and this binary's own
// entry lands at 33. The lookup gives 0x9106 because the oldest entry of a name wins.
TEST(KernelPluginLoader, PluginKernelsRegisterFirstAndShadowBuiltInOnes) {
  const std::string plugin = QY_TEST_KERNEL_PLUGIN;
  int status = -1;
  const std::string out = run_probe("LANEKIT_FIRMWARE_PATH='" + plugin + "'", &status);
  EXPECT_EQ(0, status) << out;
  expect_in_order(
      out,
      {"loading cmodel firmware " + plugin + "\n", "Lanekit register function shadowed_kernel\n",
       "Lanekit register function plugin_only_kernel\n", "loaded cmodel firmware " + plugin + "\n",
       "Lanekit register function shadowed_kernel\n",  // the built-in one
       "probe shadowed_kernel=0x9106 plugin_only_kernel=0x9107\n",
       "Lanekit function 0: shadowed_kernel\n", "Lanekit function 1: plugin_only_kernel\n",
       "Lanekit function 2: cv_absdiff\n",  // the backend's own rows follow the plug-in's
       "Lanekit function 33: shadowed_kernel\n"});
}

// A library that cannot be opened costs only a warning: the child still exits with 0, the
// backend's rows begin at index 0 and this binary's entry is at 31.
TEST(KernelPluginLoader, MissingPluginWarnsAndTheBackendLoadsOn) {
  int status = -1;
  std::string out = run_probe("LANEKIT_FIRMWARE_PATH=/nonexistent/libnofw.so", &status);
  EXPECT_EQ(0, status) << out;
  expect_in_order(out,
                  {"loading cmodel firmware /nonexistent/libnofw.so\n"
                   "[WARN] cannot load firmware /nonexistent/libnofw.so\n"
                   "  -->/nonexistent/libnofw.so: cannot open shared object file",
                   "Lanekit register function shadowed_kernel\n",
                   "Lanekit function plugin_only_kernel is not found\n",
                   "probe shadowed_kernel=0xb106 plugin_only_kernel=0xffffffff\n",
                   "Lanekit function 0: cv_absdiff\n", "Lanekit function 31: shadowed_kernel\n"});
  // 31 backend rows and one entry of this binary make 32 in all, so index 31 has to be the last.
  EXPECT_EQ(std::string::npos, out.find("Lanekit function 32:"));

  // Unset: the default library name, looked for on the loader's path only.
  out = run_probe("env -u LANEKIT_FIRMWARE_PATH", &status);
  EXPECT_EQ(0, status) << out;
  // The loading line shows the variable as it was read, null here, while the warning names the
  // library that was tried in its place.
  expect_in_order(out, {"loading cmodel firmware (null)\n"
                        "[WARN] cannot load firmware libchipfw_sim.so\n  -->",
                        "probe shadowed_kernel=0xb106"});
}

// ---- The backend's own registered kernels ----

// The 31 rows in registration order, written out here as the host sees them.
const char* const kBackendKernels[] = {"cv_absdiff",
                                       "cv_add_weighted",
                                       "cv_axpy",
                                       "cv_bitwise",
                                       "cv_calc_hist",
                                       "cv_cmulp",
                                       "cv_convert_to",
                                       "wq_cv_copy_to",
                                       "cv_crop_",
                                       "cv_distance",
                                       "cv_gemm",
                                       "cv_matmul",
                                       "cv_min_max",
                                       "cv_multi_crop_resize",
                                       "cv_rgb2yuv_",
                                       "cv_sort",
                                       "cv_threshold",
                                       "cv_transpose",
                                       "wq_cv_warp_perspective_7104x",
                                       "cv_width_align",
                                       "cv_yuv2rgb",
                                       "faiss_api_indexflatIP",
                                       "faiss_api_indexflatL2",
                                       "wq_cv_warp_affine_7104x",
                                       "tpu_column_hash_v7",
                                       "tpu_column_hash_v6",
                                       "tpu_column_hash_v5",
                                       "tpu_column_hash_v4",
                                       "tpu_column_hash_v3",
                                       "tpu_column_hash_v2",
                                       "tpu_column_hash"};

TEST(BackendKernels, LoadRegistersTheRowsInTableOrderAfterTheLoader) {
  int status = -1;
  const std::string out = run_probe("LANEKIT_FIRMWARE_PATH=/nonexistent/libnofw.so", &status);
  EXPECT_EQ(0, status) << out;
  // Consecutive lines straight after the loader's warning, none between.
  std::string rows =
      "  -->/nonexistent/libnofw.so: cannot open shared object file: "
      "No such file or directory\n";
  // Builds one unbroken block of lines. Unlike expect_in_order, the search for it fails on a line
  // in between as well as on a changed order, so a new backend row has to be entered in
  // kBackendKernels at its place.
  for (const char* name : kBackendKernels)
    rows += std::string("Lanekit register function ") + name + "\n";
  EXPECT_NE(std::string::npos, out.find("[WARN] cannot load firmware /nonexistent/libnofw.so\n" +
                                        rows + "Lanekit register function shadowed_kernel\n"))
      << out;
}

// Two symbols are looked up for each row: a registration function, named by a prefix plus the
// kernel's name, and the kernel itself. Comparing addresses shows that the registered name leads
// to the very function exported under it.
TEST(BackendKernels, EachNameFindsTheExportedFunctionOfThatNameAndCropNeedsItsUnderscore) {
  testing::internal::CaptureStdout();
  for (const char* name : kBackendKernels) {
    const std::string ctor = std::string("tpu_kernel_register_") + name;
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, ctor.c_str())) << ctor;
    void* exported = dlsym(RTLD_DEFAULT, name);
    // This must be an ASSERT: two null pointers would compare equal on the next line.
    ASSERT_NE(nullptr, exported) << name;
    EXPECT_EQ(exported, reinterpret_cast<void*>(tpu_get_kernel_func_by_name(name))) << name;
  }
  EXPECT_EQ(nullptr, tpu_get_kernel_func_by_name("cv_crop"));
  EXPECT_EQ(nullptr, tpu_get_kernel_func_by_name("cv_rgb2yuv"));
  const std::string out = testing::internal::GetCapturedStdout();
  // Comparing the whole capture also shows that the successful lookups in the loop printed
  // nothing.
  EXPECT_EQ("Lanekit function cv_crop is not found\nLanekit function cv_rgb2yuv is not found\n",
            out);
}

}  // namespace
