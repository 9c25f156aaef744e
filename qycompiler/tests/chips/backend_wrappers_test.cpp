// Backend entry wrappers: every row of the wrapper tables reaches its symbol
// with exactly the declared argument bits (checked by the recording stub
// backends), the QY7104X local-memory access converts its arguments, and
// the wrappers work against the real QY7104X backend.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>

#include "backend_entry_rows.h"
#include "backend_test_util.h"
#include "chips/qy5180/qyfunc_5180.h"
#include "chips/qy7102/qyfunc_7102.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "chips/qy7104x/qyfunc_7104x.h"
#include "qyfunc/qyfunc.h"
#include "qylog.h"

using namespace qycompiler;
using qytest::args_of;
using qytest::StubLog;

namespace {

const int64_t kScriptedResult = 0x0A0B0C0D0E0F1011ll;

// A distinct value per argument position, chosen so that a wrong width, a
// lost sign or a swapped register class changes the bits the callee sees.
template <typename T>
T make_arg(int pos) {
  if constexpr (std::is_same_v<T, bool>) {
    return pos % 2 == 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(-1.5 - pos);
  } else if constexpr (std::is_pointer_v<T>) {
    // Real memory: the stubs read the arrays some entries are given.
    static uint8_t arena[64 * 512];
    return reinterpret_cast<T>(arena + 512 * pos);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(pos % 6);
  } else {
    return static_cast<T>(0xF1E2D3C4B5A69780ull + pos);
  }
}

template <typename R>
R scripted() {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(static_cast<uintptr_t>(kScriptedResult));
  } else {
    return static_cast<R>(kScriptedResult);
  }
}

template <typename R>
void expect_scripted(R got, const char* wrapper) {
  EXPECT_EQ(got, scripted<R>()) << wrapper;
}

// What one call of a wrapper must have done: one stub call with the
// arguments' exact bits. Apart from check_row so that it is compiled once,
// not once per row.
void expect_one_call(const std::vector<qytest::ArgBits>& expected, const char* wrapper,
                     const char* symbol) {
  EXPECT_EQ(StubLog::count(), 1) << wrapper;
  qytest::expect_call(StubLog::last(), symbol, expected, wrapper);
}

// A generated argument depends only on its type and position, so the
// wrapper's arguments and the bits the stub must record are made by the
// same expressions. They are not held in a std::tuple: the tuple
// constructors of the 30-argument entries cost the compiler far more than
// the calls themselves.
template <typename Sig>
struct RowCheck;
template <typename R, typename... A>
struct RowCheck<R(A...)> {
  template <typename Call, size_t... I>
  static void run(const char* wrapper, const char* symbol, Call& call, std::index_sequence<I...>) {
    StubLog::reset();
    StubLog::set_result(kScriptedResult);
    if constexpr (std::is_void_v<R>) {
      call(make_arg<A>(static_cast<int>(I))...);
    } else {
      expect_scripted<R>(call(make_arg<A>(static_cast<int>(I))...), wrapper);
    }
    expect_one_call(qytest::args_of(make_arg<A>(static_cast<int>(I))...), wrapper, symbol);
  }
};

// Calls one wrapper with generated arguments and checks the stub's record.
template <typename Sig, typename Call>
void check_row(const char* wrapper, const char* symbol, Call call) {
  RowCheck<Sig>::run(wrapper, symbol, call,
                     std::make_index_sequence<entry_signature<Sig>::arity>());
}

}  // namespace

#define QY_CHECK_ROW(R, NAME, SYM, N, ...)                                            \
  check_row<R(__VA_ARGS__)>(#NAME, #SYM, [&](auto... a) { return obj->NAME(a...); }); \
  ++rows;
#define QY_CHECK_API_ROW(NAME, SYM, N)                                                 \
  check_row<decltype(::SYM)>(#NAME, #SYM, [&](auto... a) { return obj->NAME(a...); }); \
  ++rows;

TEST(BackendWrappers, CommonAndQY7104RowsPassExactArguments) {
  QY_IN_CHILD(true, {
    int rows = 0;
    {
      QYFunc* obj = QYFunc::init(QY7104);
      QYFUNC_COMMON_ENTRIES(QY_CHECK_API_ROW)
      QYFUNC_COMMON_OUTSIDE_ENTRIES(QY_CHECK_ROW)
    }
    {
      QYFunc7104* obj = dynamic_cast<QYFunc7104*>(QYFunc::instance());
      ASSERT_NE(obj, nullptr);
      QYFUNC_7104_ENTRIES(QY_CHECK_ROW)
    }
    EXPECT_GT(rows, 20);
  });
}

TEST(BackendWrappers, QY7102RowsPassExactArguments) {
  QY_IN_CHILD(true, {
    int rows = 0;
    QYFunc7102* obj = dynamic_cast<QYFunc7102*>(QYFunc::init(QY7102));
    ASSERT_NE(obj, nullptr);
    QYFUNC_7102_ENTRIES(QY_CHECK_ROW)
    EXPECT_EQ(rows, 56);
  });
}

TEST(BackendWrappers, QY7104xRowsPassExactArguments) {
  QY_IN_CHILD(true, {
    int rows = 0;
    QYFunc7104x* obj = dynamic_cast<QYFunc7104x*>(QYFunc::init(Corvid2));
    ASSERT_NE(obj, nullptr);
    QYFUNC_7104X_ENTRIES(QY_CHECK_API_ROW)
    // The shared rows whose symbols the QY7104X backend has in the same form.
    QYFunc* base = obj;
    check_row<void*(int)>("dl_get_global_memaddr", "get_global_memaddr",
                          [&](auto... a) { return base->dl_get_global_memaddr(a...); });
    check_row<uint64_t(cmd_id_node*)>("dl_get_cmd_id_cycle", "get_cmd_id_cycle",
                                      [&](auto... a) { return base->dl_get_cmd_id_cycle(a...); });
    EXPECT_EQ(rows, 9);
  });
}

// The common local-memory form (host buffer, N, C, H, W, node, offset,
// lane, aligned, flag) becomes one full-form call with a flat address. The
// lanes are those of the chip the binding was made for (Corvid2's stand-in
// records the calls: 0x18000 bytes a lane), whatever description is the
// newest one: `chip` names that description.
TEST(BackendWrappers, QY7104xLocalMemoryAccessConvertsItsArguments) {
  void* const buf = reinterpret_cast<void*>(uintptr_t(0x4000));
  const void* const no_stride = nullptr;
  const uint64_t all_lanes = 0xFFFFFFFFFFFFFFFFull;
  struct Case {
    const char* name;
    const char* chip;
    std::function<void(QYFunc*)> run;
    const char* symbol;
    std::vector<qytest::ArgBits> args;
  };
  const std::vector<Case> cases = {
      {"get fp32, lane 3, a QY7104X description newest", "QY7104X",
       [&](QYFunc* f) {
         f->dl_get_local_mem_tensor_data(buf, 2, 3, 4, 5, 0, 0x100, 3, true, false);
       },
       "get_local_mem_tensor_data",
       args_of(buf, 0, 2u, 3u, 4u, 5u, 0x48100u, 0, no_stride, 4, false)},
      {"set fp32 compact, lane 2", "Corvid2",
       [&](QYFunc* f) {
         f->dl_set_local_mem_tensor_data(buf, 1, 6, 1, 7, 1, 0x20, 2, false, true);
       },
       "set_local_mem_tensor_data",
       args_of(buf, 1, 1u, 6u, 1u, 7u, 0x30020u, 1, no_stride, 4, all_lanes, false, true)},
      {"get fix8b", "QY7104X",
       [&](QYFunc* f) {
         f->dl_get_local_mem_tensor_data_fix8b(buf, 1, 2, 3, 4, 0, 0x40, 63, true, false, nullptr,
                                               1);
       },
       "get_local_mem_tensor_data",
       args_of(buf, 0, 1u, 2u, 3u, 4u, 0x5E8040u, 0, no_stride, 0, false)},
      {"get fix16b ignores the sign", "QY7104X",
       [&](QYFunc* f) {
         f->dl_get_local_mem_tensor_data_fix16b(buf, 1, 2, 3, 4, 0, 0x40, 1, true, false, nullptr,
                                                -7);
       },
       "get_local_mem_tensor_data",
       args_of(buf, 0, 1u, 2u, 3u, 4u, 0x18040u, 0, no_stride, 3, false)},
      {"set fix8b", "QY7104X",
       [&](QYFunc* f) {
         f->dl_set_local_mem_tensor_data_fix8b(buf, 1, 2, 3, 4, 0, 0, 0, false, false, nullptr, 0);
       },
       "set_local_mem_tensor_data",
       args_of(buf, 0, 1u, 2u, 3u, 4u, 0u, 1, no_stride, 0, all_lanes, false, false)},
      {"set fix16b", "QY7104X",
       [&](QYFunc* f) {
         f->dl_set_local_mem_tensor_data_fix16b(buf, 1, 2, 3, 4, 0, 0x3FFFC, 2, true, true, nullptr,
                                                1);
       },
       "set_local_mem_tensor_data",
       args_of(buf, 0, 1u, 2u, 3u, 4u, 0x6FFFCu, 0, no_stride, 3, all_lanes, false, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(true, {
      new TPUInfo(c.chip);
      QYFunc* f = QYFunc::init(Corvid2);
      StubLog::reset();
      c.run(f);
      ASSERT_EQ(StubLog::count(), 1);
      qytest::expect_call(StubLog::last(), c.symbol, c.args, c.name);
    });
  }
}

TEST(BackendWrappersDeath, QY7104xFixedPointAccessRejectsAStride) {
  uint32_t stride[4] = {1, 1, 1, 1};
  const std::vector<std::function<void(QYFunc*)>> calls = {
      [&](QYFunc* f) {
        f->dl_get_local_mem_tensor_data_fix8b(nullptr, 1, 1, 1, 1, 0, 0, 0, true, false, stride, 1);
      },
      [&](QYFunc* f) {
        f->dl_get_local_mem_tensor_data_fix16b(nullptr, 1, 1, 1, 1, 0, 0, 0, true, false, stride,
                                               1);
      },
      [&](QYFunc* f) {
        f->dl_set_local_mem_tensor_data_fix8b(nullptr, 1, 1, 1, 1, 0, 0, 0, true, false, stride, 1);
      },
      [&](QYFunc* f) {
        f->dl_set_local_mem_tensor_data_fix16b(nullptr, 1, 1, 1, 1, 0, 0, 0, true, false, stride,
                                               1);
      },
  };
  for (const auto& call : calls) {
    QY_CHILD_DIES(true, 255, "stride == nullptr.*\n.*ASSERT info: stride should be NULL", {
      new TPUInfo("QY7104X");
      call(QYFunc::init(Corvid2));
    });
  }
}

// The real QY7104X backend: command-id nodes and local memory through the
// binding.
TEST(BackendWrappers, RealBackendCommandIdNode) {
  QY_IN_CHILD(false, {
    QYFunc* f = QYFunc::init(QY7104X);
    auto* node = static_cast<cmd_id_node*>(f->dl_create_cmd_id_node());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->bd_cmd_id, 0u);
    EXPECT_EQ(node->cmd_id_cycle, 0u);
    f->dl_set_cmd_id_prefix(node, "net0/");
    EXPECT_STREQ(node->id_prefix, "net0/");
    node->cmd_id_cycle = 0x123456789ull;
    EXPECT_EQ(f->dl_get_cmd_id_cycle(node), 0x123456789ull);
    node->gdma_cmd_id = 9;
    f->dl_reset_cmd_id(node);
    EXPECT_EQ(node->gdma_cmd_id, 0u);
    EXPECT_EQ(node->cmd_id_cycle, 0u);
    f->dl_destroy_cmd_id_node(node);
  });
}

TEST(BackendWrappers, RealBackendLocalMemoryRoundTrip) {
  QY_IN_CHILD(false, {
    new TPUInfo("QY7104X");
    QYFunc* f = QYFunc::init(QY7104X);
    f->dl_cmodel_init(0, 0x1000000);
    float data[2 * 3 * 4] = {};
    for (int i = 0; i < 24; ++i) data[i] = 0.5f * i - 3.0f;
    f->dl_set_local_mem_tensor_data(data, 1, 2, 3, 4, 0, 0x100, 3, true, false);
    float back[24] = {};
    f->dl_get_local_mem_tensor_data(back, 1, 2, 3, 4, 0, 0x100, 3, true, false);
    EXPECT_EQ(memcmp(back, data, sizeof(data)), 0);

    int8_t bytes[1 * 4 * 2 * 8];
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<int8_t>(i * 7 - 100);
    f->dl_set_local_mem_tensor_data_fix8b(bytes, 1, 4, 2, 8, 0, 0x2000, 5, true, false, nullptr, 1);
    int8_t bytes_back[64] = {};
    f->dl_get_local_mem_tensor_data_fix8b(bytes_back, 1, 4, 2, 8, 0, 0x2000, 5, true, false,
                                          nullptr, 1);
    EXPECT_EQ(memcmp(bytes_back, bytes, sizeof(bytes)), 0);
    f->dl_cmodel_deinit(0);
  });
}

// Every kernel wrapper of the QY7104, QY7102 and QY5180 bindings against the
// hand-written entry tables: symbol, argument bits and widths, and the
// contents of the arrays whose length the table gives.
TEST(BackendEntryWrappers, QY7104GlobalKernels) {
  QY_IN_CHILD(true, { qyentry::check_rows(QYFunc::init(QY7104), qyentry::qy7104_global_rows()); });
}

TEST(BackendEntryWrappers, QY7104LocalKernels) {
  QY_IN_CHILD(true, { qyentry::check_rows(QYFunc::init(QY7104), qyentry::qy7104_local_rows()); });
}

TEST(BackendEntryWrappers, QY7102KernelsAndCommands) {
  QY_IN_CHILD(true, {
    new TPUInfo("QY7102");
    qyentry::check_rows(QYFunc::init(QY7102), qyentry::qy7102_rows());
  });
}

// The issue call hands the backend's "atomic_global_dma" on as the callback:
// looked up once while a library stays bound, again in a newly bound one.
TEST(BackendEntryWrappers, QY7102IssueResolvesItsCallbackOncePerLibrary) {
  QY_IN_CHILD(true, {
    void* const cmd = reinterpret_cast<void*>(uintptr_t(0x7e0000001230));
    void* const ctx = reinterpret_cast<void*>(uintptr_t(0x7e0000004560));
    auto* f = dynamic_cast<QYFunc7102*>(QYFunc::init(QY7102));
    ASSERT_NE(f, nullptr);
    void* const callback = dlsym(QYFunc::lib->handle, "atomic_global_dma");
    ASSERT_NE(callback, nullptr);
    StubLog::reset();
    f->qycompiler_issue_atomic_global_dma(0, cmd, ENGINE_GDMA, ctx);
    EXPECT_EQ(QYFunc::lib->cache.count("atomic_global_dma"), 1u);
    int marker = 0;  // a planted answer would show a second lookup
    QYFunc::lib->cache["atomic_global_dma"] = &marker;
    f->qycompiler_issue_atomic_global_dma(0, cmd, ENGINE_GDMA, ctx);
    ASSERT_EQ(StubLog::count(), 2);
    for (int i = 0; i < 2; ++i) {
      qytest::expect_call(StubLog::at(i), "qycompiler_issue_command",
                          args_of(0, callback, cmd, ENGINE_GDMA, ctx), "issue");
    }

    QYFunc::deinit();
    f = dynamic_cast<QYFunc7102*>(QYFunc::init(QY7102));
    EXPECT_EQ(QYFunc::lib->cache.count("atomic_global_dma"), 0u);
    StubLog::reset();
    f->qycompiler_issue_atomic_global_dma(0, cmd, ENGINE_GDMA, ctx);
    EXPECT_EQ(QYFunc::lib->cache.count("atomic_global_dma"), 1u);
    qytest::expect_call(
        StubLog::last(), "qycompiler_issue_command",
        args_of(0, dlsym(QYFunc::lib->handle, "atomic_global_dma"), cmd, ENGINE_GDMA, ctx),
        "issue after a new binding");
  });
}

TEST(BackendEntryWrappersDeath, QY7102IssueWithoutTheCallbackEntry) {
  // The QY5180 stub has no "atomic_global_dma".
  const std::string stub_5180 = qytest::stub_lib_dir() + "/libbackend_5180.so";
  QY_CHILD_DIES(true, 255, "dlsym atomic_global_dma failed", {
    auto* f = dynamic_cast<QYFunc7102*>(QYFunc::init(QY7102));
    delete QYFunc::lib;
    QYFunc::lib = new DynamicLibrary(stub_5180);
    f->qycompiler_issue_atomic_global_dma(0, nullptr, ENGINE_GDMA, nullptr);
  });
}

// The QY7102 reorganisation takes 32-bit addresses: the low bits of an
// address less than 4 GiB beyond the start of global memory, or the end.
TEST(BackendEntryWrappersDeath, QY7102ReorgRefusesAddressesBeyond4GiB) {
  const uint64_t start = 0x100000000ull;
  QY_IN_CHILD(true, {
    new TPUInfo("QY7102");
    auto* f = dynamic_cast<QYFunc7102*>(QYFunc::init(QY7102));
    StubLog::reset();
    f->dl_nodechip_reorg_forward(0, start + 0xFFFFFFFFull, start, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(StubLog::count(), 1);
    EXPECT_EQ(StubLog::last()->args[1].bits, 0xFFFFFFFFull);
    EXPECT_EQ(StubLog::last()->args[2].bits, 0u);
  });
  for (int which = 0; which < 2; ++which) {
    const uint64_t far = start + (1ull << 32);
    QY_CHILD_DIES(
        true, 255,
        "dl_nodechip_reorg_forward: global address 0x200000000 lies 4 GiB or more beyond", {
          new TPUInfo("QY7102");
          auto* f = dynamic_cast<QYFunc7102*>(QYFunc::init(QY7102));
          f->dl_nodechip_reorg_forward(0, which == 0 ? far : start, which == 0 ? start : far,
                                       nullptr, nullptr, 0, nullptr);
        });
  }
}

TEST(BackendEntryWrappers, QY5180Kernels) {
  QY_IN_CHILD(true, { qyentry::check_rows(QYFunc::init(QY5180), qyentry::qy5180_rows()); });
}

// The three operations the QY5180 lacks end the process, with a line only
// while level-0 logging is on.
TEST(BackendEntryWrappersDeath, QY5180UnsupportedEntries) {
  const std::vector<std::pair<const char*, std::function<void(QYFunc5180*)>>> cases = {
      {"nodechip_concat_fix8b",
       [](QYFunc5180* f) {
         f->nodechip_concat_fix8b(1, 4, 2, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
       }},
      {"nodechip_pad_fix8b",
       [](QYFunc5180* f) {
         f->nodechip_pad_fix8b(0, 0, false, 0, false, 0, 1, 2, 3, 4, nullptr, 'x', 0, nullptr);
       }},
      {"nodechip_concat_fix8b_local",
       [](QYFunc5180* f) {
         f->nodechip_concat_fix8b_local(0, 1, nullptr, 0, nullptr, nullptr, nullptr);
       }},
  };
  for (const auto& c : cases) {
    const std::string line = std::string(c.first) + " not implemented";
    QY_CHILD_DIES(true, 255, "QYCompiler.*" + line,
                  { c.second(dynamic_cast<QYFunc5180*>(QYFunc::init(QY5180))); });
    QY_CHILD_DIES(true, 255, ::testing::Not(::testing::HasSubstr(line)), {
      qylog::set_v(-1);
      c.second(dynamic_cast<QYFunc5180*>(QYFunc::init(QY5180)));
    });
  }
}

// A backend without one entry still binds and serves the others; the first
// call of the wrapper that needs the entry ends the process.
TEST(BackendEntryWrappersDeath, QY7104BackendLackingOneEntry) {
  const std::string lacking = qytest::stub_lib_dir() + "/libbackend_7104_lacking.so";
  QY_CHILD_DIES(true, 255, "dlsym nodechip_lut_v2 failed(.|\n)*undefined symbol: nodechip_lut_v2", {
    auto* f = dynamic_cast<QYFunc7104*>(QYFunc::init(QY7104));
    delete QYFunc::lib;
    QYFunc::lib = new DynamicLibrary(lacking);
    StubLog::reset();
    f->dl_nodechip_cumsum(0, 0, 1, 1, 1, 1, 1, nullptr);
    if (StubLog::count() != 1) exit(3);
    f->dl_nodechip_lut(0, 0, 0, 1, 1, 1, 1, 0, 0, 0, nullptr);
  });
}

namespace {

std::set<std::string> exported_names(const std::string& lib) {
  std::set<std::string> names;
  FILE* p = popen(("nm -D --defined-only " + lib + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return names;
  char line[1024];
  while (fgets(line, sizeof(line), p) != nullptr) {
    char addr[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", addr, type, name) == 3) names.insert(name);
  }
  pclose(p);
  return names;
}

std::set<std::string> symbols_of(std::initializer_list<std::vector<qyentry::Row>> tables) {
  std::set<std::string> out;
  for (const auto& rows : tables) {
    for (const auto& row : rows) out.insert(row.symbol);
  }
  return out;
}

}  // namespace

// Each stub exports its chip's entries and none that only another chip has,
// and no C++ names of its own making.
TEST(BackendEntryWrappers, StubsExportTheirChipsEntries) {
  std::map<std::string, std::set<std::string>> chips = {
      {"7104", symbols_of({qyentry::qy7104_global_rows(), qyentry::qy7104_local_rows()})},
      {"7102", symbols_of({qyentry::qy7102_rows()})},
      {"5180", symbols_of({qyentry::qy5180_rows()})},
  };
  chips["7102"].insert("atomic_global_dma");
  // The move encoders every chip's backend has, each in its own form.
  const std::set<std::string> shared = {"tensor_compact_move_gen_cmd", "tensor_stride_move_gen_cmd",
                                        "tensor_general_move_gen_cmd"};
  for (const auto& [chip, own] : chips) {
    SCOPED_TRACE(chip);
    const std::set<std::string> names =
        exported_names(qytest::stub_lib_dir() + "/libbackend_" + chip + ".so");
    ASSERT_FALSE(names.empty()) << "nm -D gave nothing";
    for (const std::string& s : own) EXPECT_EQ(names.count(s), 1u) << s;
    for (const auto& [other, theirs] : chips) {
      for (const std::string& s : theirs) {
        if (other != chip && own.count(s) == 0 && shared.count(s) == 0) {
          EXPECT_EQ(names.count(s), 0u) << s;
        }
      }
    }
    for (const std::string& s : names) EXPECT_NE(s.rfind("_Z", 0), 0u) << s;
  }
  const std::set<std::string> lacking =
      exported_names(qytest::stub_lib_dir() + "/libbackend_7104_lacking.so");
  EXPECT_EQ(lacking.count("nodechip_lut_v2"), 0u);
  std::set<std::string> full = exported_names(qytest::stub_lib_dir() + "/libbackend_7104.so");
  full.erase("nodechip_lut_v2");
  EXPECT_EQ(lacking, full);
}

// Size-only queries (every address 0, a size pointer, no node) get the
// scripted byte count.
TEST(BackendEntryWrappers, QY7104SizeQueriesAnswerTheScriptedSize) {
  QY_IN_CHILD(true, {
    auto* f = dynamic_cast<QYFunc7104*>(QYFunc::init(QY7104));
    int shape[8] = {2, 3, 4, 5, 1, 1, 1, 1}, sizes[8] = {1, 2, 0, 0, 0, 0, 0, 0};
    int begin[8] = {}, end[8] = {2, 3, 4, 5, 1, 1, 1, 1}, stride[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint64_t outs[2] = {0, 0};
    const std::vector<std::pair<const char*, std::function<void(uint64_t*)>>> queries = {
        {"split_tf_fix8b",
         [&](uint64_t* size) {
           f->dl_nodechip_split_tf_fix8b(0, 0, 0, size, shape, 4, 0, 0, 1, sizes, 2, outs, nullptr);
         }},
        {"stride_slice_fix8b",
         [&](uint64_t* size) {
           f->dl_nodechip_stride_slice_fix8b(0, 0, 0, 0, size, shape, 4, 0, 0, 0, 0, begin, end,
                                             stride, 0, nullptr);
         }},
        {"unfold",
         [&](uint64_t* size) { f->dl_nodechip_unfold(0, 4, shape, 1, 2, 1, 0, size, 0, nullptr); }},
    };
    for (const auto& q : queries) {
      StubLog::reset();
      StubLog::set_result(0x12345678);
      uint64_t size = 7;
      q.second(&size);
      EXPECT_EQ(size, 0x12345678u) << q.first;
    }
  });
}
