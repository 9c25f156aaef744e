// Binding of the chip backend libraries: once-per-process opening, symbol
// cache, per-chip classes and libraries, the per-chip operations and the
// fatal paths. Each test runs in its own child process.
#include "qyfunc/qyfunc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy5180/qyfunc_5180.h"
#include "chips/qy7102/qyfunc_7102.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "chips/qy7104x/qyfunc_7104x.h"
#include "graph/qycompiler_basics.h"

using namespace qycompiler;
using qytest::args_of;
using qytest::StubLog;

namespace {

// Gives the part after the last slash, so "/x/lib/libbackend_7104.so" becomes
// "libbackend_7104.so"; a path without a slash comes back whole. Comparing this part keeps a check
// independent of the folder the library was opened from.
std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops the last slash along with the name, so callers add their own "/" when they build a path
// from the result. Both a bare name and a file directly under the root, such as "/x", give an
// empty string.
std::string dir_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Keeps the 32 bits and changes their type, where a cast would convert the value: 7u becomes a
// tiny denormal, not 7.0f. The copy goes through memcpy because reading the integer through a
// float pointer would break the aliasing rules.
float bit_cast_float(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

}  // namespace

// The binding is static state of the process and a second init returns the first one, so each case
// needs a child of its own. Run in one process, every case after the first would see the class and
// library of QY7102.
TEST(QYFuncBinding, EachChipGetsItsClassAndLibrary) {
  struct Case {
    qytpu_arch arch;
    const char* library;
    // The lambdas return the cast pointer and std::function turns it into a bool: null, meaning
    // the object is of another class, becomes false.
    std::function<bool(QYFunc*)> is_class;
  };
  // QY7104X and Corvid2 share the class QYFunc7104x and differ in the library they open, so the
  // class check alone could not tell these two apart.
  const std::vector<Case> cases = {
      {QY7102, "libbackend_7102.so", [](QYFunc* f) { return dynamic_cast<QYFunc7102*>(f); }},
      {QY7104, "libbackend_7104.so", [](QYFunc* f) { return dynamic_cast<QYFunc7104*>(f); }},
      {QY5180, "libbackend_5180.so", [](QYFunc* f) { return dynamic_cast<QYFunc5180*>(f); }},
      {QY7104X, "libbackend_7104x.so", [](QYFunc* f) { return dynamic_cast<QYFunc7104x*>(f); }},
      {Corvid2, "libbackend_corvid2.so", [](QYFunc* f) { return dynamic_cast<QYFunc7104x*>(f); }},
  };
  for (const Case& c : cases) {
    // All cases fail on the same source lines; the trace tells which library was being tried.
    SCOPED_TRACE(c.library);
    // The child has to start unbound, which the first expectation confirms before init is called.
    // The two ASSERT checks guard the pointers that the later lines dereference.
    QY_IN_CHILD(true, {
      EXPECT_EQ(QYFunc::instance(), nullptr);
      QYFunc* f = QYFunc::init(c.arch);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(QYFunc::instance(), f);
      EXPECT_TRUE(c.is_class(f));
      ASSERT_NE(QYFunc::lib, nullptr);
      EXPECT_EQ(base_name(QYFunc::lib->path), c.library);
    });
  }
}

// The expected folder is not written down but derived: dladdr finds the shared object that
// contains QYFunc::instance, and its folder must be the one the backend was opened from. dladdr
// returns 0 on failure and then leaves info unusable, hence the ASSERT before dli_fname is read.
TEST(QYFuncBinding, RealBackendIsTakenFromTheCoreLibraryFolder) {
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104X);
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&QYFunc::instance), &info), 0);
    EXPECT_EQ(QYFunc::lib->path, dir_name(info.dli_fname) + "/libbackend_7104x.so");
    // The stub folder is on the loader path, yet the folder of the core library wins.
    // (The test names the build folder through a link: compared as real paths.)
    EXPECT_EQ(std::filesystem::canonical(dir_name(QYFunc::lib->path)),
              std::filesystem::canonical(std::string(QY_BINARY_DIR) + "/lib"));
  });
}

// The second init asks for a different chip on purpose. Getting the same object and library back
// shows that the argument is ignored once a binding exists, whereas a repeated QY7104 would prove
// nothing about that. Compare acquire, which ends the process in the same situation.
TEST(QYFuncBinding, SecondInitKeepsTheFirstBinding) {
  QY_IN_CHILD(true, {
    QYFunc* first = QYFunc::init(QY7104);
    DynamicLibrary* lib = QYFunc::lib;
    EXPECT_EQ(QYFunc::init(QY7104X), first);
    EXPECT_EQ(QYFunc::lib, lib);
    EXPECT_NE(dynamic_cast<QYFunc7104*>(QYFunc::instance()), nullptr);
    EXPECT_EQ(base_name(QYFunc::lib->path), "libbackend_7104.so");
  });
}

// A failed lookup is stored as a null entry, so "looked up and absent" differs from "not looked up
// yet". For that reason count() is checked before the cache is indexed: operator[] on a map
// inserts a null entry for a missing key and would make the next check pass by itself. The size of
// 1 also shows that init left nothing in the cache.
TEST(QYFuncBinding, SymbolsAreLookedUpOnceAndCachedNullIncluded) {
  // The planted marker is the address of a local int and is compared, not called. The last lookup
  // goes through get_func_ptr_check for a name the library lacks: it survives because the checked
  // form reads the same cache and finds a non-null entry.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    DynamicLibrary* lib = QYFunc::lib;
    EXPECT_EQ(QYFunc::get_func_ptr("no_such_entry"), nullptr);
    ASSERT_EQ(lib->cache.count("no_such_entry"), 1u);
    EXPECT_EQ(lib->cache["no_such_entry"], nullptr);
    EXPECT_EQ(QYFunc::get_func_ptr("no_such_entry"), nullptr);
    EXPECT_EQ(lib->cache.size(), 1u);

    void* present = QYFunc::get_func_ptr("allow_store_cmd");
    EXPECT_NE(present, nullptr);
    EXPECT_EQ(present, dlsym(lib->handle, "allow_store_cmd"));
    // A planted answer proves that the loader is not asked a second time.
    int marker = 0;
    lib->cache["allow_store_cmd"] = &marker;
    lib->cache["no_such_entry"] = &marker;
    EXPECT_EQ(QYFunc::get_func_ptr("allow_store_cmd"), &marker);
    EXPECT_EQ(QYFunc::get_func_ptr_check("no_such_entry"), &marker);
  });
}

// Between the two bindings there is no instance and no library, and get_func_ptr must answer null
// in that state instead of failing. The cache has to be empty after the second init because
// addresses kept from the closed library would no longer be valid.
TEST(QYFuncBinding, DeinitThenInitBindsAnotherChip) {
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    void* first = QYFunc::get_func_ptr("allow_store_cmd");
    ASSERT_NE(first, nullptr);
    QYFunc::deinit();
    EXPECT_EQ(QYFunc::instance(), nullptr);
    EXPECT_EQ(QYFunc::lib, nullptr);
    EXPECT_EQ(QYFunc::get_func_ptr("allow_store_cmd"), nullptr);

    QYFunc* second = QYFunc::init(QY5180);
    EXPECT_NE(dynamic_cast<QYFunc5180*>(second), nullptr);
    EXPECT_EQ(base_name(QYFunc::lib->path), "libbackend_5180.so");
    EXPECT_TRUE(QYFunc::lib->cache.empty());
    void* again = QYFunc::get_func_ptr("allow_store_cmd");
    EXPECT_EQ(again, dlsym(QYFunc::lib->handle, "allow_store_cmd"));
    EXPECT_NE(again, first);
  });
}

// A wrapper keeps the address it resolved; a library opened since (by a new
// binding, or put in place directly as some tests do) must be asked again,
// or the call lands in the library that was closed.
TEST(QYFuncBinding, WrappersResolveAgainInEachNewLibrary) {
  QY_IN_CHILD(true, {
    std::string stub_5180;
    for (qytpu_arch arch : {QY7104, QY5180, QY7104}) {
      // The order matters: the middle round records the path of the 5180 stub, which the last
      // round needs for its swap. Returning to QY7104 at the end also checks a chip that was
      // bound, closed and opened again.
      QYFunc* f = QYFunc::init(arch);
      if (arch == QY5180) stub_5180 = QYFunc::lib->path;
      // Clears earlier entries so that the count and the indexes below refer to this round's three
      // calls.
      StubLog::reset();
      f->dl_allow_store_cmd();
      f->dl_forbid_store_cmd();
      // Calling the first wrapper again after another one checks that a repeated call, which can
      // use the address already resolved, still reaches its own symbol.
      f->dl_allow_store_cmd();
      // An ASSERT, since the lines below index entries 0 to 2 and need them to exist.
      ASSERT_EQ(StubLog::count(), 3) << "arch " << arch;
      EXPECT_STREQ(StubLog::at(0)->symbol, "allow_store_cmd");
      EXPECT_STREQ(StubLog::at(1)->symbol, "forbid_store_cmd");
      EXPECT_STREQ(StubLog::at(2)->symbol, "allow_store_cmd");
      // True in the third round alone: the first round is QY7104 too, but no 5180 path has been
      // recorded by then.
      if (arch == QY7104 && !stub_5180.empty()) {
        DynamicLibrary* kept = QYFunc::lib;  // the 7104 stub stays open
        // Replaces the library without deinit or init, while f stays the same object. A wrapper
        // that forgot its address merely on a new binding would miss this change and call into the
        // 7104 stub, which is still open and would not crash.
        QYFunc::lib = new DynamicLibrary(stub_5180);
        StubLog::reset();
        f->dl_allow_store_cmd();
        ASSERT_EQ(StubLog::count(), 1);
        EXPECT_STREQ(StubLog::last()->symbol, "allow_store_cmd");
        // Back to the binding's own library, which deinit closes.
        delete QYFunc::lib;
        QYFunc::lib = kept;
      }
      // Without this the next init would return the existing binding and the loop would test one
      // chip three times.
      QYFunc::deinit();
    }
  });
}

// Users are counted: two acquires of the same chip share one object, the first release leaves it
// in place and the second one, which brings the count from 1 to 0, removes both the instance and
// the library. Each acquire therefore needs its own release.
TEST(QYFuncBinding, AcquireAndReleaseKeepTheBindingWhileUsed) {
  QY_IN_CHILD(true, {
    QYFunc* f = QYFunc::acquire(QY7104);
    EXPECT_EQ(QYFunc::acquire(QY7104), f);
    QYFunc::release();
    EXPECT_EQ(QYFunc::instance(), f);
    EXPECT_NE(QYFunc::lib, nullptr);
    QYFunc::release();
    EXPECT_EQ(QYFunc::instance(), nullptr);
    EXPECT_EQ(QYFunc::lib, nullptr);
    // The next user binds afresh, possibly another chip.
    EXPECT_NE(dynamic_cast<QYFunc5180*>(QYFunc::acquire(QY5180)), nullptr);
    QYFunc::release();
    EXPECT_EQ(QYFunc::instance(), nullptr);
  });
}

// The second acquire is the one that must die, because the first user still holds the binding and
// its object cannot serve another chip. The message gives the enum values: 1 for QY7104, 3 for
// QY7104X.
TEST(QYFuncBinding, AcquireForAnotherChipWhileBoundIsFatal) {
  QY_CHILD_DIES(true, 255, "bound to chip arch 1 by another compiler object.*arch 3", {
    QYFunc::acquire(QY7104);
    QYFunc::acquire(QY7104X);
  });
}

// Init reads the variable, so it has to be set beforehand; the default cosine tolerance of 0.98 is
// still in place after setenv and changes with init. Mind the order of the two numbers: the first,
// 0.95, is expected in L2_tolerance and the second, 0.99, in cos_tolerance.
TEST(QYFuncBinding, InitReadsTheComparisonTolerances) {
  QY_IN_CHILD(true, {
    setenv("QYCOMPILER_CMP_TOLERANCE", "0.95 0.99", 1);
    EXPECT_FLOAT_EQ(VectorSimiliarity::cos_tolerance, 0.98f);
    QYFunc::init(QY5180);
    EXPECT_FLOAT_EQ(VectorSimiliarity::cos_tolerance, 0.99f);
    EXPECT_FLOAT_EQ(VectorSimiliarity::L2_tolerance, 0.95f);
  });
}

// Each fatal path ends its process, so each gets a separate child, and the message is matched to
// be sure that the intended check fired. In the divide case the qualified call
// f->QYFunc::dl_cmd_id_divide switches off virtual dispatch; a plain call on the QY7102 would
// reach __cmd_id_divide, which its library does have.
TEST(QYFuncBindingDeath, MissingLibraryOrSymbolEndsTheProcess) {
  // The constructor itself ends the process, so a caller does not get an object without an open
  // library.
  QY_CHILD_DIES(true, 255, "open libbackend_nosuch\\.so failed",
                { DynamicLibrary lib("libbackend_nosuch.so"); });
  // The QY7104X library beside the core library does not stand in for Corvid2's.
  QY_CHILD_DIES(false, 255, "open libbackend_corvid2\\.so failed", { QYFunc::init(Corvid2); });
  // The unchecked lookup comes first so that a null entry is already cached. The checked lookup
  // must treat that cached null as a failure too, not return it as a hit.
  QY_CHILD_DIES(true, 255, "dlsym no_such_entry failed", {
    QYFunc::init(QY7104);
    QYFunc::get_func_ptr("no_such_entry");
    QYFunc::get_func_ptr_check("no_such_entry");
  });
  // A wrapper whose symbol the chip's library lacks: the common divide on the QY7102.
  QY_CHILD_DIES(true, 255, "dlsym cmd_id_divide failed", {
    QYFunc* f = QYFunc::init(QY7102);
    f->QYFunc::dl_cmd_id_divide(nullptr, nullptr, nullptr);
  });
  // With no library bound, the checked lookup ends in the ordinary dlsym message, while
  // get_func_ptr returns null in the same state.
  QY_CHILD_DIES(true, 255, "dlsym allow_store_cmd failed", {
    QYFunc::init(QY7104);
    QYFunc::deinit();
    QYFunc::get_func_ptr_check("allow_store_cmd");
  });
}

// The null and zero arguments are enough because the chip check has to fire before they are used.
// QY5180 rejects both forms of the call; the other two chips here reject one form each.
TEST(QYFuncBindingDeath, DynamicFullnetCompileOnTheWrongChip) {
  QY_CHILD_DIES(true, 255, "0.*ASSERT info: Not supported for ARCH=2", {
    QYFunc::init(QY5180)->nodechip_dynamic_fullnet_compile_v2(nullptr, 0, 0, nullptr, 0, nullptr,
                                                              nullptr, 0, 0, nullptr, nullptr);
  });
  QY_CHILD_DIES(true, 255, "0.*ASSERT info: Not supported for ARCH=2", {
    QYFunc::init(QY5180)->nodechip_dynamic_fullnet_compile(nullptr, 0, 0, nullptr, 0, nullptr,
                                                           nullptr, nullptr, nullptr);
  });
  // Corvid2 accepts the form without the v2 suffix and rejects v2.
  QY_CHILD_DIES(true, 255, "ASSERT info: Not supported for ARCH=4", {
    QYFunc::init(Corvid2)->nodechip_dynamic_fullnet_compile_v2(nullptr, 0, 0, nullptr, 0, nullptr,
                                                               nullptr, 0, 0, nullptr, nullptr);
  });
  // The mirror case: QY7104 accepts v2 and rejects the form without the suffix.
  QY_CHILD_DIES(true, 255, "ASSERT info: Not supported for ARCH=1", {
    QYFunc::init(QY7104)->nodechip_dynamic_fullnet_compile(nullptr, 0, 0, nullptr, 0, nullptr,
                                                           nullptr, nullptr, nullptr);
  });
}

// The per-chip operations: which backend symbol each chip calls, with which
// argument bits, or that nothing is called.
TEST(QYFuncBinding, PerChipOperationsCallTheirSymbols) {
  // Made-up addresses: the stubs log the bits of a pointer and nothing reads through it. The
  // values differ so that swapped arguments show up.
  FILE* const kFile = reinterpret_cast<FILE*>(uintptr_t(0x5000));
  void* const n0 = reinterpret_cast<void*>(uintptr_t(0x1000));
  void* const n1 = reinterpret_cast<void*>(uintptr_t(0x2000));
  void* const n2 = reinterpret_cast<void*>(uintptr_t(0x3000));
  const char* const dir = "/tmp/profile";
  // Needs more than 32 bits, so a wrapper that narrowed it would log 0x23456789 and fail.
  const uint64_t size = 0x123456789ull;
  struct Expected {
    const char* symbol;
    // The comparison covers the width of an argument as well as its bits, so the literals in the
    // table need the exact types of the backend's parameters: true and 1 are different
    // expectations, as are 6 and 6u.
    std::vector<qytest::ArgBits> args;
  };
  struct Case {
    const char* name;
    qytpu_arch arch;
    // The lambdas capture the locals of this test by reference, so they may run only while the
    // test function is active, as in the loop at its end.
    std::function<void(QYFunc*)> run;
    std::vector<Expected> calls;  // empty: nothing reaches the backend
  };
  // Cases named "common" show the shared behaviour, and their neighbours show the chips that
  // depart from it. For instance cmodel_init(size) sends (0, size) on QY7104, (1, 64, size) on
  // QY7102, and on Corvid2 (0, size) followed by a second call, load_lookup_tables.
  const std::vector<Case> cases = {
      {"cmodel_init common",
       QY7104,
       [&](QYFunc* f) { f->cmodel_init(size); },
       {{"cmodel_init", args_of(0, size)}}},
      {"cmodel_init 7102",
       QY7102,
       [&](QYFunc* f) { f->cmodel_init(size); },
       {{"cmodel_init", args_of(1, 64, size)}}},
      {"cmodel_init 7104x",
       Corvid2,
       [&](QYFunc* f) { f->cmodel_init(size); },
       {{"cmodel_init", args_of(0, size)}, {"load_lookup_tables", {}}}},
      {"cmodel_deinit common",
       QY5180,
       [&](QYFunc* f) { f->cmodel_deinit(); },
       {{"cmodel_deinit", args_of(0)}}},
      {"cmodel_deinit 7102",
       QY7102,
       [&](QYFunc* f) { f->cmodel_deinit(); },
       {{"cmodel_deinit", {}}}},
      {"dl_cmodel_init",
       QY5180,
       [&](QYFunc* f) { f->dl_cmodel_init(3, size); },
       {{"cmodel_init", args_of(3, size)}}},
      {"memcpy s2d",
       QY7104,
       [&](QYFunc* f) {
         // The address and the offset are both set to show which one counts: the backend must get
         // 0x100000040 as it stands, not 0x100000080 with the offset added.
         qycompiler_mem_info mem;
         mem.address = 0x100000040ull;
         mem.size = 0x30;
         mem.offset = 0x40;
         f->qy_memcpy_s2d(mem, n0);
       },
       {{"host_dma_copy_s2d_cmodel", args_of(uint64_t(0x100000040ull), n0, uint64_t(0x30), 0)}}},
      {"memcpy d2s",
       QY7104,
       [&](QYFunc* f) {
         // In this direction the host pointer comes first and the device address second, the
         // reverse of the copy to the device.
         qycompiler_mem_info mem;
         mem.address = 0x100000080ull;
         mem.size = 0x18;
         f->qy_memcpy_d2s(n1, mem);
       },
       {{"host_dma_copy_d2s_cmodel", args_of(n1, uint64_t(0x100000080ull), uint64_t(0x18), 0)}}},
      {"local get common",
       QY5180,
       [&](QYFunc* f) { f->dl_get_local_mem_tensor_data(n0, 1, 2, 3, 4, 5, 6u, 7u, true, false); },
       {{"get_local_mem_tensor_data", args_of(n0, 1, 2, 3, 4, 5, 6u, 7u, true, false)}}},
      {"local set fix16b common",
       QY7104,
       [&](QYFunc* f) {
         // The indexes all differ, so a dropped or shifted argument is noticed. The two flags are
         // false, true here and true, false in the get case, which exposes an exchange of the two.
         f->dl_set_local_mem_tensor_data_fix16b(n0, 1, 2, 3, 4, 5, 6u, 7u, false, true,
                                                static_cast<uint32_t*>(n1), -1);
       },
       {{"set_local_mem_tensor_data_fix16b",
         args_of(n0, 1, 2, 3, 4, 5, 6u, 7u, false, true, static_cast<uint32_t*>(n1), -1)}}},
      {"assert switch 7104",
       QY7104,
       [&](QYFunc* f) {
         f->dl_allow_atomic_cmodel_assert();
         f->dl_forbid_atomic_cmodel_assert();
       },
       {{"allow_atomic_cmodel_assert", {}}, {"forbid_atomic_cmodel_assert", {}}}},
      {"assert switch 7102",
       QY7102,
       [&](QYFunc* f) {
         // On this chip both wrappers must return without a backend call, hence the empty list of
         // expected calls.
         f->dl_allow_atomic_cmodel_assert();
         f->dl_forbid_atomic_cmodel_assert();
       },
       {}},
      {"store_cmd_end common",
       QY7104,
       [&](QYFunc* f) {
         // The first two wrappers do nothing on QY7104, so the log must hold the profile call
         // alone.
         f->dl_store_cmd_end();
         f->dl_set_cmd_len_ptr(n0, n1);
         f->dl_set_fw_profile(true, kFile);
       },
       {{"__set_fw_profile", args_of(true, kFile)}}},
      {"fw profile 5180", QY5180, [&](QYFunc* f) { f->dl_set_fw_profile(true, kFile); }, {}},
      {"store_cmd_end 7104x",
       Corvid2,
       [&](QYFunc* f) {
         // The same three calls with the opposite outcome: the first two reach the backend and the
         // profile switch does not.
         f->dl_store_cmd_end();
         f->dl_set_cmd_len_ptr(n0, n1);
         f->dl_set_fw_profile(true, kFile);
       },
       {{"store_cmd_end", {}}, {"set_cmd_len_ptr", args_of(n0, n1)}}},
      {"statistics common",
       QY5180,
       [&](QYFunc* f) {
         f->dl_qy_stas_dump(n0);
         // A negative value checks that all 64 bits arrive with the sign intact.
         f->dl_qy_flops_dump(int64_t(-5), n1);
         f->dl_qy_stas_reset();
         f->dl_qy_set_profile_dump(true);
         f->dl_qy_set_profile_path(dir);
       },
       {{"qy_stas_dump", args_of(n0)},
        {"qy_flops_dump", args_of(int64_t(-5), n1)},
        {"qy_stas_reset", {}},
        {"qy_set_profile_dump", args_of(true)},
        {"qy_set_profile_path", args_of(dir)}}},
      {"statistics 7104x",
       Corvid2,
       [&](QYFunc* f) {
         f->dl_qy_stas_dump(n0);
         // 1 << 40 would become 0 if it were narrowed to 32 bits.
         f->dl_qy_flops_dump(int64_t(1) << 40, n1);
         f->dl_qy_stas_reset();
         f->dl_qy_set_profile_dump(true);
         f->dl_qy_set_profile_path(dir);
       },
       {{"wq_stas_dump", args_of(n0)},
        {"wq_flops_dump", args_of(int64_t(1) << 40, n1)},
        {"wq_stas_reset", {}},
        // The QY7104X backend takes the switch as an int.
        {"wq_set_profile_dump", args_of(1)},
        {"wq_set_profile_path", args_of(dir)}}},
      {"divide merge common",
       QY5180,
       [&](QYFunc* f) {
         f->dl_cmd_id_divide(n0, n1, n2);
         // The arguments are passed in reverse order, so a merge wrapper that reused the divide's
         // log entry or reordered its arguments would fail.
         f->dl_cmd_id_merge(n2, n1, n0);
       },
       {{"cmd_id_divide", args_of(n0, n1, n2)}, {"cmd_id_merge", args_of(n2, n1, n0)}}},
      // A word of a host value: its bits reach the device unconverted (here
      // an INT32 7, a float denormal) as the value of a 1x1x1x1 memset.
      {"fill word 7102",
       QY7102,
       [&](QYFunc* f) { f->fill_device_word(0x1000040ull, 7u, static_cast<cmd_id_node*>(n0)); },
       {{"nodechip_memset", args_of(uint64_t(0x1000040ull), 1, 1, 1, 1, 1, 1, 1, bit_cast_float(7u),
                                    static_cast<cmd_id_node*>(n0))}}},
      {"fill word 7104",
       QY7104,
       [&](QYFunc* f) {
         // 0xBF800000 is the bit pattern of -1.0f: sign bit set, biased exponent 127, fraction
         // zero. Converting the integer instead would give a value of about 3.2e9.
         f->fill_device_word(0x100000080ull, 0xBF800000u, static_cast<cmd_id_node*>(n1));
       },
       {{"nodechip_memset", args_of(uint64_t(0x100000080ull), 1, 1, 1, 1, 1, 1, 1, -1.0f,
                                    static_cast<cmd_id_node*>(n1))}}},
      {"divide merge 7102",
       QY7102,
       [&](QYFunc* f) {
         // QY7102 exports these two under names with leading underscores, so its class has to
         // replace the shared wrappers.
         f->dl_cmd_id_divide(n0, n1, n2);
         f->dl_cmd_id_merge(n2, n1, n0);
       },
       {{"__cmd_id_divide", args_of(n0, n1, n2)}, {"__cmd_id_merge", args_of(n2, n1, n0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is reset after init, so backend calls made while binding are not counted. The number
    // of calls is asserted before the entries are read; for cases with an empty list that count is
    // the entire check.
    QY_IN_CHILD(true, {
      QYFunc* f = QYFunc::init(c.arch);
      StubLog::reset();
      c.run(f);
      ASSERT_EQ(StubLog::count(), static_cast<int>(c.calls.size()));
      for (size_t i = 0; i < c.calls.size(); ++i) {
        qytest::expect_call(StubLog::at(static_cast<int>(i)), c.calls[i].symbol, c.calls[i].args,
                            c.name);
      }
    });
  }
}

// The limits and offsets reach the backend as pointers to arrays whose addresses the test cannot
// know. Their logged bits are therefore copied into the expected list, which makes those two
// positions match by themselves, and the contents are checked through extra[]: one limit with all
// bits set and one offset equal to the argument.
TEST(QYFuncBinding, DynamicFullnetCompilePacksOneAddressRegion) {
  const void* ir = reinterpret_cast<const void*>(uintptr_t(0x7000));
  auto* in = reinterpret_cast<const fw_fullnet_tensor_info_t*>(uintptr_t(0x7100));
  auto* out = reinterpret_cast<fw_fullnet_tensor_info_t*>(uintptr_t(0x7200));
  auto* node = reinterpret_cast<cmd_id_node*>(uintptr_t(0x7300));
  void** p = reinterpret_cast<void**>(uintptr_t(0x7400));
  void** q = reinterpret_cast<void**>(uintptr_t(0x7500));
  // Same addresses as p and q, typed with volatile because the v2 form takes its last two
  // parameters that way.
  auto* vp = reinterpret_cast<void volatile**>(uintptr_t(0x7400));
  auto* vq = reinterpret_cast<void volatile**>(uintptr_t(0x7500));
  // This and the reserved address exceed 32 bits and differ from each other, so both truncation
  // and a mix-up would be seen.
  const uint64_t offset = 0x1234567890ull;
  const uint64_t reserved = 0x101000000ull;
  // 7104X: (ir, low limit 0, one region, limits, offsets, low offset, ...).
  QY_IN_CHILD(true, {
    QYFunc::init(Corvid2)->nodechip_dynamic_fullnet_compile(ir, offset, 2, in, 3, out, node, p, q);
    const stub_call* call = StubLog::last();
    ASSERT_NE(call, nullptr);
    qytest::ArgBits limits = {8, call->args[3].bits}, offsets = {8, call->args[4].bits};
    qytest::expect_call(
        call, "nodechip_dynamic_fullnet_compile",
        {qytest::arg_bits(ir), qytest::arg_bits(uint64_t(0)), qytest::arg_bits(uint32_t(1)), limits,
         offsets, qytest::arg_bits(offset), qytest::arg_bits(2), qytest::arg_bits(in),
         qytest::arg_bits(3), qytest::arg_bits(out), qytest::arg_bits(node), qytest::arg_bits(p),
         qytest::arg_bits(q)},
        "7104x");
    ASSERT_EQ(call->nextra, 2);
    EXPECT_EQ(call->extra[0], 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(call->extra[1], offset);
  });
  // 7104: the same eleven, then reserved address, flag, null, p, q.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104)->nodechip_dynamic_fullnet_compile_v2(ir, offset, 2, in, 3, out, node,
                                                              reserved, 0x80000001u, vp, vq);
    const stub_call* call = StubLog::last();
    ASSERT_NE(call, nullptr);
    qytest::ArgBits limits = {8, call->args[3].bits}, offsets = {8, call->args[4].bits};
    qytest::expect_call(
        call, "nodechip_dynamic_fullnet_compile_v2",
        {qytest::arg_bits(ir), qytest::arg_bits(uint64_t(0)), qytest::arg_bits(uint32_t(1)), limits,
         offsets, qytest::arg_bits(offset), qytest::arg_bits(2), qytest::arg_bits(in),
         qytest::arg_bits(3), qytest::arg_bits(out), qytest::arg_bits(node),
         qytest::arg_bits(reserved), qytest::arg_bits(0x80000001u),
         qytest::arg_bits(static_cast<void*>(nullptr)), qytest::arg_bits(vp), qytest::arg_bits(vq)},
        "7104");
    ASSERT_EQ(call->nextra, 2);
    EXPECT_EQ(call->extra[0], 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(call->extra[1], offset);
  });
  // 7102: the older list (ir, 0, offset, offset, ...).
  QY_IN_CHILD(true, {
    QYFunc::init(QY7102)->nodechip_dynamic_fullnet_compile_v2(ir, offset, 2, in, 3, out, node,
                                                              reserved, 7u, vp, vq);
    qytest::expect_call(StubLog::last(), "nodechip_dynamic_fullnet_compile_v2",
                        args_of(ir, uint64_t(0), offset, offset, 2, in, 3, out, node, reserved, 7u,
                                static_cast<void*>(nullptr), vp, vq),
                        "7102");
  });
}

// The result is the simulator's base plus the distance from the start of global memory: with the
// stub returning 0x10000, an address 0x40 past the start gives 0x10040. The form that takes a
// mem_info adds its offset directly, so 0x80 gives 0x10080 whatever the address field says.
TEST(QYFuncBinding, GlobalMemoryAddressesAreRelativeToTheSimulatorBase) {
  // The TPUInfo pointer is not kept; the object is reached through TPUInfo::current(), so it has
  // to be created before the start of global memory is asked for. The stub's result likewise has
  // to be set before the first translation.
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    QYFunc* f = QYFunc::init(QY7104);
    StubLog::set_result(0x10000);
    EXPECT_EQ(f->get_global_memaddr(TPUInfo::current().get_gmem_start() + 0x40),
              reinterpret_cast<uint8_t*>(uintptr_t(0x10040)));
    qycompiler_mem_info mem;
    mem.address = 0x999;  // only the offset counts
    mem.offset = 0x80;
    EXPECT_EQ(f->get_global_memaddr(mem), reinterpret_cast<uint8_t*>(uintptr_t(0x10080)));
    qytest::expect_call(StubLog::last(), "get_global_memaddr", args_of(0), "node 0");
  });
}

// Against the real QY7104X backend: the start of global memory is the
// simulator's node-0 memory, and host copies land there.
TEST(QYFuncBinding, RealBackendGlobalMemoryRoundTrip) {
  // The simulator must be initialised before its memory is located or copied to, and it is shut
  // down last. The address and offset of mem must describe the same place, since the copies use
  // the address and get_global_memaddr uses the offset. Both directions are checked against the
  // original data, and back starts zeroed so that a copy that did nothing would fail.
  QY_IN_CHILD(false, {
    new TPUInfo("QY7104X");
    QYFunc* f = QYFunc::init(QY7104X);
    f->dl_cmodel_init(0, 0x1000000);
    uint8_t* base = f->get_global_memaddr(TPUInfo::current().get_gmem_start());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base, static_cast<uint8_t*>(f->dl_get_global_memaddr(0)));
    const uint32_t data[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
    qycompiler_mem_info mem;
    mem.offset = 0x200;
    mem.address = TPUInfo::current().get_gmem_start() + mem.offset;
    mem.size = sizeof(data);
    f->qy_memcpy_s2d(mem, data);
    EXPECT_EQ(memcmp(f->get_global_memaddr(mem), data, sizeof(data)), 0);
    uint32_t back[4] = {};
    f->qy_memcpy_d2s(back, mem);
    EXPECT_EQ(memcmp(back, data, sizeof(data)), 0);
    f->dl_cmodel_deinit(0);
  });
}

// The statistics entries the set-up binds by name are exported by the real
// QY7104X backend, so the set-up calls them instead of skipping them.
TEST(QYFuncBinding, RealBackendExportsTheStatisticsEntries) {
  // Uses the unchecked lookup so that a missing name yields null and the loop goes on to report
  // the others; get_func_ptr_check would end the process at the first one.
  QY_IN_CHILD(false, {
    QYFunc::init(QY7104X);
    for (const char* name : {"wq_set_profile_path", "wq_set_profile_dump", "wq_stas_reset",
                             "wq_stas_dump", "wq_flops_dump"})
      EXPECT_NE(QYFunc::get_func_ptr(name), nullptr) << name;
  });
}
