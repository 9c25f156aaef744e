// The host library's indexing kinds (PyTorch gather, advanced index,
// index_put, repeat_interleave, where and both top-k directions) and the
// fused kinds the rewrite rules make (where-gather, FPN distribution with
// ROI aligns, affine grid with sampling), called through its bound entry
// points on random data and checked against torch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "backend_test_util.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "python_batch.h"
#include "qycpu_binding.h"
#include "qycpu_params.h"
#include "test_util.h"

namespace qytest {
namespace {

using namespace qycompiler;
using shapes_t = std::vector<std::vector<int>>;

// A tensor handed to the library: its shape and its 4-byte elements.
struct Buffer {
  std::vector<int> shape;
  std::vector<float> data;
};

Buffer floats(std::vector<int> shape, std::mt19937& rng) {
  Buffer b{shape, {}};
  size_t n = 1;
  for (int d : shape) n *= static_cast<size_t>(d);
  std::normal_distribution<float> dist;
  for (size_t i = 0; i < n; ++i) b.data.push_back(dist(rng));
  return b;
}

Buffer ints(std::vector<int> shape, const std::vector<int32_t>& v) {
  Buffer b{shape, std::vector<float>(v.size())};
  std::memcpy(b.data.data(), v.data(), v.size() * 4);
  return b;
}

// The library's answer: 0 and the outputs when its shape inference gives
// `out_shapes` (or keeps them, for kinds whose shape depends on values).
struct HostRun {
  int reshape = -1;
  shapes_t shapes;
  std::vector<std::vector<float>> outputs;
};

template <typename T>
HostRun run(int op, const T* record, const std::vector<Buffer>& ins, const shapes_t& out_shapes) {
  void *process = nullptr, *handle = nullptr, *reshape = nullptr, *dtype = nullptr;
  get_cpulayer_handler(&process, &handle, &reshape, &dtype);
  EXPECT_NE(process, nullptr);
  HostRun r;
  if (process == nullptr) return r;
  shapes_t in_shapes;
  std::vector<float*> in_data;
  std::vector<std::vector<float>> copies;
  for (const Buffer& b : ins) copies.push_back(b.data);
  for (size_t i = 0; i < ins.size(); ++i) {
    in_shapes.push_back(ins[i].shape);
    in_data.push_back(copies[i].data());
  }
  void* block = const_cast<T*>(record);
  const int size = record == nullptr ? 0 : static_cast<int>(sizeof(T));
  r.shapes = out_shapes;
  r.reshape =
      reinterpret_cast<qycpu_reshape_t>(reshape)(handle, op, block, size, in_shapes, r.shapes);
  std::vector<float*> out_data;
  for (const auto& s : out_shapes) {
    size_t n = 1;
    for (int d : s) n *= static_cast<size_t>(d);
    r.outputs.emplace_back(n, -12345.0f);
  }
  for (auto& o : r.outputs) out_data.push_back(o.data());
  reinterpret_cast<qycpu_process_t>(process)(handle, op, block, size, in_data, in_shapes, out_data,
                                             out_shapes);
  return r;
}

// The torch computations of one test, run by one Python process: each
// job runs `body` with torch on the inputs a0.. (float32 arrays of their
// shapes; `int_inputs` marks those holding int32 bits, read as int64
// tensors); the outputs named in `outs` come back as float32.
class TorchJobs {
 public:
  TorchJobs() = default;
  TorchJobs(const TorchJobs&) = delete;
  TorchJobs& operator=(const TorchJobs&) = delete;
  // The tests run in death-test children, which end without the exit
  // handlers that would remove the folders.
  ~TorchJobs() {
    std::error_code ignored;
    for (const Job& j : jobs_) std::filesystem::remove_all(j.dir, ignored);
  }

  size_t add(const std::vector<Buffer>& ins, const std::vector<bool>& int_inputs,
             const std::string& body, const std::vector<std::string>& outs) {
    const std::string dir = make_temp_dir();
    std::string script = "import numpy as np\nimport torch\n";
    for (size_t i = 0; i < ins.size(); ++i) {
      const std::string name = "a" + std::to_string(i);
      std::ofstream(dir + "/" + name + ".bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(ins[i].data.data()), ins[i].data.size() * 4);
      std::string shape = "(";
      for (int d : ins[i].shape) shape += std::to_string(d) + ",";
      shape += ")";
      script += name + " = torch.from_numpy(np.fromfile('" + name + ".bin', dtype=np." +
                (int_inputs[i] ? "int32" : "float32") + ").reshape(" + shape + "))" +
                (int_inputs[i] ? ".long()" : "") + "\n";
    }
    script += body;
    for (const auto& o : outs) {
      script += "np.asarray(" + o + ", dtype=np.float32).tofile('" + o + ".out')\n";
    }
    batch_.add(dir, script);
    jobs_.push_back({dir, outs});
    return jobs_.size() - 1;
  }

  // Runs every job; false (and a failure) when one of them failed.
  bool run() {
    const std::vector<int> status = batch_.run();
    bool ok = true;
    for (size_t i = 0; i < status.size(); ++i) {
      EXPECT_EQ(status[i], 0) << "torch job " << i << " in " << jobs_[i].dir;
      ok = ok && status[i] == 0;
    }
    return ok;
  }

  // The outputs of job `i`, in the order of its `outs`.
  std::vector<std::vector<float>> result(size_t i) const {
    std::vector<std::vector<float>> r;
    for (const auto& o : jobs_[i].outs)
      r.push_back(read_binary<float>(jobs_[i].dir + "/" + o + ".out"));
    return r;
  }

 private:
  struct Job {
    std::string dir;
    std::vector<std::string> outs;
  };
  PythonBatch batch_;
  std::vector<Job> jobs_;
};

std::vector<float> as_floats(const std::vector<float>& int_bits) {
  std::vector<float> v;
  for (float f : int_bits) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    v.push_back(static_cast<float>(i));
  }
  return v;
}

class CpuIndexKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!python_has_module("torch")) GTEST_SKIP() << "the test Python lacks torch";
  }
};

TEST_F(CpuIndexKinds, GatherAlongAnAxis) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(29);
    const Buffer x = floats({3, 4, 5}, rng);
    struct Case {
      int axis;
      Buffer index;
    };
    const Case cases[] = {
        {1, ints({3, 2, 5}, std::vector<int32_t>(30, 0))},
        {-1,
         ints({2, 4, 3}, {4, 0, 2, 1, 3, 3, 0, 0, 4, 2, 2, 1, 1, 4, 0, 3, 2, 1, 0, 4, 4, 3, 2, 1})},
        {0, ints({1, 4, 5}, std::vector<int32_t>(20, 2))},
    };
    TorchJobs torch_jobs;
    std::vector<HostRun> runs;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.axis);
      const cpu_gather_pt_param p{k.axis};
      runs.push_back(run(CPU_GATHER_PT, &p, {x, k.index}, {k.index.shape}));
      EXPECT_EQ(runs.back().reshape, 0);
      EXPECT_EQ(runs.back().shapes[0], k.index.shape);
      torch_jobs.add({x, k.index}, {false, true},
                     "y = torch.gather(a0, " + std::to_string(k.axis) + ", a1)\n", {"y"});
    }
    ASSERT_TRUE(torch_jobs.run());
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].axis);
      EXPECT_EQ(runs[i].outputs[0], torch_jobs.result(i)[0]);
    }
  });
}

// Index lists of slices and index tensors, adjacent or apart, broadcast and
// negative.
TEST_F(CpuIndexKinds, AdvancedIndex) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(54);
    const Buffer x = floats({3, 4, 5}, rng);
    struct Case {
      const char* expr;  // torch's indexing of a0 by a1, a2
      std::vector<int> kinds;
      std::vector<Buffer> index;
      std::vector<int> out;
    };
    const Case cases[] = {
        {"a0[:, a1]", {0, 5}, {ints({2}, {3, -1})}, {3, 2, 5}},
        {"a0[a1, a2]", {5, 5}, {ints({2}, {0, 2}), ints({2}, {1, 3})}, {2, 5}},
        {"a0[a1, :, a2]", {5, 0, 5}, {ints({2, 1}, {1, -3}), ints({3}, {0, 4, 2})}, {2, 3, 4}},
        {"a0[:, a1, a2]", {0, 5, 5}, {ints({2, 1}, {3, 0}), ints({1, 3}, {1, 2, -5})}, {3, 2, 3}},
        {"a0[a1]", {5}, {ints({2, 2}, {2, 0, 1, 1})}, {2, 2, 4, 5}},
    };
    TorchJobs torch_jobs;
    std::vector<HostRun> runs;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.expr);
      cpu_index_param p = {};
      p.count = static_cast<int32_t>(k.kinds.size());
      p.dtype = DTYPE_FP32;
      int pos = 1;
      for (size_t i = 0; i < k.kinds.size(); ++i) {
        p.entries[i].kind = k.kinds[i];
        if (k.kinds[i] == CPU_INDEX_TENSOR) p.entries[i].input_pos = pos++;
      }
      std::vector<Buffer> ins = {x};
      ins.insert(ins.end(), k.index.begin(), k.index.end());
      runs.push_back(run(CPU_INDEX, &p, ins, {k.out}));
      EXPECT_EQ(runs.back().reshape, 0);
      EXPECT_EQ(runs.back().shapes[0], k.out);
      std::vector<bool> is_int(ins.size(), true);
      is_int[0] = false;
      torch_jobs.add(ins, is_int, std::string("y = ") + k.expr + "\n", {"y"});
    }
    ASSERT_TRUE(torch_jobs.run());
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].expr);
      EXPECT_EQ(runs[i].outputs[0], torch_jobs.result(i)[0]);
    }
    // A record whose tensor entries miss an input is refused.
    cpu_index_param bad = {};
    bad.count = 2;
    bad.entries[1].kind = CPU_INDEX_TENSOR;
    bad.entries[1].input_pos = 2;
    EXPECT_NE(run(CPU_INDEX, &bad, {x, ints({2}, {0, 1})}, {{3, 2, 5}}).reshape, 0);
  });
}

TEST_F(CpuIndexKinds, IndexPut) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(26);
    const Buffer x = floats({4, 3}, rng);
    struct Case {
      const char* expr;  // torch's index_put of a0 at a1 by a2
      int mode;
      int accumulate;
      Buffer index;
      Buffer values;
    };
    const Buffer mask = {{4}, {1.0f, 0.0f, 1.0f, 1.0f}};
    const Case cases[] = {
        {"a0.index_put((a1,), a2)", 1, 0, ints({2}, {3, -4}), floats({2, 3}, rng)},
        {"a0.index_put((a1,), a2, accumulate=True)", 1, 1, ints({3}, {1, 1, 2}),
         floats({3, 3}, rng)},
        {"a0.index_put((a1,), a2)", 1, 0, ints({2}, {2, 0}), floats({3}, rng)},
        {"a0.index_put((a1.bool(),), a2, accumulate=True)", 0, 1, mask, floats({3, 3}, rng)},
        {"a0.index_put((a1.bool(),), a2)", 0, 0, mask, floats({1}, rng)},
    };
    TorchJobs torch_jobs;
    std::vector<HostRun> runs;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.expr);
      const cpu_index_put_param p{k.mode, k.accumulate};
      runs.push_back(run(CPU_INDEX_PUT, &p, {x, k.index, k.values}, {{4, 3}}));
      EXPECT_EQ(runs.back().reshape, 0);
      torch_jobs.add({x, k.index, k.values}, {false, k.mode == 1, false},
                     std::string("y = ") + k.expr + "\n", {"y"});
    }
    ASSERT_TRUE(torch_jobs.run());
    for (size_t c = 0; c < std::size(cases); ++c) {
      SCOPED_TRACE(cases[c].expr);
      const HostRun& r = runs[c];
      const auto want = torch_jobs.result(c);
      ASSERT_EQ(r.outputs[0].size(), want[0].size());
      for (size_t i = 0; i < want[0].size(); ++i) EXPECT_FLOAT_EQ(r.outputs[0][i], want[0][i]) << i;
    }
  });
}

TEST_F(CpuIndexKinds, RepeatInterleaveByCounts) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(57);
    const Buffer x = floats({2, 3}, rng);
    struct Case {
      int axis;
      Buffer counts;
      std::vector<int> out;
    };
    const Case cases[] = {
        {1, ints({3}, {1, 0, 2}), {2, 3}},
        {0, ints({2}, {3, 1}), {4, 3}},
        {-1, ints({1}, {2}), {2, 6}},
    };
    TorchJobs torch_jobs;
    std::vector<HostRun> runs;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.axis);
      const cpu_repeat_interleave_param p{k.axis};
      runs.push_back(run(CPU_REPEAT_INTERLEAVE, &p, {x, k.counts}, {k.out}));
      EXPECT_EQ(runs.back().reshape, 0);
      torch_jobs.add({x, k.counts}, {false, true},
                     "y = torch.repeat_interleave(a0, a1, " + std::to_string(k.axis) + ")\n",
                     {"y"});
    }
    ASSERT_TRUE(torch_jobs.run());
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].axis);
      EXPECT_EQ(runs[i].outputs[0], torch_jobs.result(i)[0]);
    }
    // Counts that disagree with the output's extent compute nothing.
    const cpu_repeat_interleave_param p{1};
    const HostRun r = run(CPU_REPEAT_INTERLEAVE, &p, {x, ints({3}, {1, 1, 2})}, {{2, 3}});
    EXPECT_EQ(r.outputs[0], std::vector<float>(6, -12345.0f));
  });
}

// Coordinates of the non-zero elements; the rows past their count are zero.
TEST_F(CpuIndexKinds, WhereCoordinates) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    const Buffer x = {{2, 3}, {0.5f, 0.0f, -2.0f, 0.0f, 0.0f, 1.0f}};
    const HostRun r = run<int>(CPU_WHERE, nullptr, {x}, {{6, 2}});
    EXPECT_EQ(r.reshape, 0);
    TorchJobs torch_jobs;
    torch_jobs.add({x}, {false},
                   "n = torch.nonzero(a0)\n"
                   "y = torch.cat([n, torch.zeros(6 - n.shape[0], 2).long()])\n",
                   {"y"});
    ASSERT_TRUE(torch_jobs.run());
    EXPECT_EQ(as_floats(r.outputs[0]), torch_jobs.result(0)[0]);
  });
}

// The integer running sum along each axis of a [2, 3, 4] tensor against
// an int64 model of it taken modulo 2^32 (PyTorch's INT32 sum wraps): values
// beyond 2^24 and at both ends of the range stay exact. Records the kind does
// not compute (another type, an axis outside the shape) are refused by the
// shape inference.
TEST_F(CpuIndexKinds, IntegerCumsumIsExactOverTheInt32Range) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(61);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::vector<int32_t> v = {INT32_MAX, 1, INT32_MIN, -1, 16777217, 16777219, 3, -16777217};
    while (v.size() < 24) v.push_back(any(rng));
    const std::vector<int> shape = {2, 3, 4};
    const Buffer x = ints(shape, v);
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(axis);
      const cpu_cumsum_param_t p{axis, DTYPE_INT32};
      const HostRun r = run(CPU_CUMSUM, &p, {x}, {shape});
      ASSERT_EQ(r.reshape, 0);
      EXPECT_EQ(r.shapes[0], shape);
      int stride = 1;
      for (int d = axis + 1; d < 3; ++d) stride *= shape[d];
      for (int i = 0; i < 24; ++i) {
        int64_t sum = 0;
        const int k = i / stride % shape[axis];
        for (int j = 0; j <= k; ++j) sum += v[i - (k - j) * stride];
        int32_t got;
        std::memcpy(&got, &r.outputs[0][i], 4);
        ASSERT_EQ(got, static_cast<int32_t>(static_cast<uint32_t>(sum))) << "element " << i;
      }
    }
    for (const cpu_cumsum_param_t bad :
         {cpu_cumsum_param_t{1, DTYPE_FP32}, cpu_cumsum_param_t{3, DTYPE_INT32},
          cpu_cumsum_param_t{-1, DTYPE_INT32}}) {
      EXPECT_EQ(run(CPU_CUMSUM, &bad, {x}, {shape}).reshape, -1) << bad.axis << " " << bad.dtype;
    }
  });
}

// The data elements where the mask is set, in the broadcast shape's order,
// then zeros up to the bound the shape inference gives (only the output's
// size was computed before: every element came back -12345).
TEST_F(CpuIndexKinds, MaskedSelectValues) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(29);
    struct Case {
      Buffer x, mask;
      int from_begin;
      std::string torch_mask;  // the mask as torch broadcasts it
    };
    const Buffer x = floats({2, 3, 4}, rng);
    std::vector<float> bits(24);
    for (int i = 0; i < 24; ++i) bits[i] = (i * 7 + 3) % 5 < 2 ? 1.0f : 0.0f;
    const Case cases[] = {
        {x, {{2, 3, 4}, bits}, 0, "a1 != 0"},
        {x, {{4}, {1, 0, 0, 1}}, 0, "a1 != 0"},
        {x, {{2, 3}, {0, 1, 1, 0, 0, 1}}, 1, "(a1 != 0).reshape(2, 3, 1)"},
        {x, {{3, 1}, {1, 0, 1}}, 0, "a1 != 0"},
    };
    TorchJobs torch_jobs;
    std::vector<HostRun> runs;
    for (const Case& c : cases) {
      const cpu_masked_select_param_t p{static_cast<uint8_t>(c.from_begin)};
      runs.push_back(run(CPU_MASKED_SELECT, &p, {c.x, c.mask}, {{24}}));
      EXPECT_EQ(runs.back().reshape, 0);
      EXPECT_EQ(runs.back().shapes, (shapes_t{{24}}));
      torch_jobs.add({c.x, c.mask}, {false, false},
                     "v = torch.masked_select(a0, " + c.torch_mask +
                         ")\ny = torch.cat([v, torch.zeros(24 - v.numel())])\n",
                     {"y"});
    }
    ASSERT_TRUE(torch_jobs.run());
    for (size_t k = 0; k < runs.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(runs[k].outputs[0], torch_jobs.result(k)[0]);
    }
  });
}

// Both directions, k from the record or from the second input.
TEST_F(CpuIndexKinds, TopKDirections) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(17);
    const Buffer x = floats({2, 5, 3}, rng);
    struct Case {
      int op;
      int k;  // -1: the input holds 3
      int dim;
      int largest;
    };
    const Case cases[] = {{CPU_TOPK, 2, 1, 1},
                          {CPU_TOPK, -1, -2, 1},
                          {CPU_TOPK, 3, 1, 0},
                          {CPU_TOPK_ASCENDING, -1, 1, 1},
                          {CPU_TOPK_ASCENDING, 5, -2, 1}};
    TorchJobs torch_jobs;
    std::vector<HostRun> runs;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(k.op) + " k " + std::to_string(k.k));
      cpu_topk_param p;
      p.k = k.k;
      p.dim = k.dim;
      p.descending = static_cast<uint8_t>(k.largest);
      const int kept = k.k == -1 ? 3 : k.k;
      const std::vector<int> out = {2, kept, 3};
      runs.push_back(run(k.op, &p, {x, ints({}, {kept})}, {out, out}));
      const bool largest = k.op == CPU_TOPK && k.largest;
      torch_jobs.add({x}, {false},
                     "v, i = torch.topk(a0, " + std::to_string(kept) + ", 1, " +
                         (largest ? "True" : "False") + ")\n",
                     {"v", "i"});
    }
    ASSERT_TRUE(torch_jobs.run());
    for (size_t c = 0; c < std::size(cases); ++c) {
      SCOPED_TRACE(std::to_string(cases[c].op) + " k " + std::to_string(cases[c].k));
      const auto want = torch_jobs.result(c);
      EXPECT_EQ(runs[c].outputs[0], want[0]);
      EXPECT_EQ(as_floats(runs[c].outputs[1]), want[1]);
    }
  });
}

// EMBEDDING as the framework's lookup: one table row per id, zeros for the
// padding index (-1: none) and for ids outside the table.
TEST_F(CpuIndexKinds, EmbeddingRowsAndPadding) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    const Buffer table{{4, 2}, {0, 1, 10, 11, 20, 21, 30, 31}};
    const Buffer ids = ints({2, 3}, {1, 2, 5, -1, 0, 3});
    const struct {
      int32_t padding_idx;
      std::vector<float> want;
    } cases[] = {
        {2, {10, 11, 0, 0, 0, 0, 0, 0, 0, 1, 30, 31}},
        {-1, {10, 11, 20, 21, 0, 0, 0, 0, 0, 1, 30, 31}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.padding_idx);
      const cpu_embedding_param_t p{c.padding_idx, 0};
      const HostRun r = run(CPU_EMBEDDING, &p, {ids, table}, {{2, 3, 2}});
      EXPECT_EQ(r.reshape, 0);
      EXPECT_EQ(r.shapes[0], (std::vector<int>{2, 3, 2}));
      EXPECT_EQ(r.outputs[0], c.want);
    }
    // A table that is not a matrix has no row width.
    const cpu_embedding_param_t p{-1, 0};
    EXPECT_NE(run(CPU_EMBEDDING, &p, {ids, Buffer{{8}, table.data}}, {{2, 3, 2}}).reshape, 0);
  });
}

// Fused kinds against torch's composition of their parts.
TEST_F(CpuIndexKinds, FusedKindsComputeTheirParts) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(41);
    TorchJobs torch_jobs;
    std::vector<HostRun> runs;

    // WHERE_SQUEEZE_GATHER: data along axes 0, 1 and -1 at the non-zero
    // positions of the condition.
    const Buffer cond = {{7}, {1, 0, 0, 1, 1, 0, 1}};
    const Buffer d0 = floats({7, 3}, rng), d1 = floats({2, 7}, rng), d2 = floats({2, 3, 7}, rng);
    const cpu_where_squeeze_gather w = {{0, 1, -1}};
    runs.push_back(
        run(CPU_WHERE_SQUEEZE_GATHER, &w, {d0, d1, d2, cond}, {{4, 3}, {2, 4}, {2, 3, 4}}));
    EXPECT_EQ(runs.back().reshape, 0);
    torch_jobs.add({d0, d1, d2, cond}, {false, false, false, false},
                   "i = torch.nonzero(a3)[:, 0]\n"
                   "y0 = a0.index_select(0, i)\ny1 = a1.index_select(1, i)\n"
                   "y2 = a2.index_select(-1, i)\n",
                   {"y0", "y1", "y2"});

    // AFFINE_GRID_SAMPLER: bilinear with border padding, aligned corners.
    Buffer theta = floats({2, 2, 3}, rng);
    for (float& v : theta.data) v /= 2;
    const Buffer size = ints({4}, {2, 3, 7, 9});
    const Buffer image = floats({2, 3, 5, 6}, rng);
    const cpu_affine_grid_sampler_param g = {{1, {}, 2, 7, 9}, {0, 1, 1, {}}};
    runs.push_back(run(CPU_AFFINE_GRID_SAMPLER, &g, {theta, size, image}, {{2, 3, 7, 9}}));
    EXPECT_EQ(runs.back().reshape, 0);
    torch_jobs.add({theta, size, image}, {false, true, false},
                   "F = torch.nn.functional\n"
                   "grid = F.affine_grid(a0, [2, 3, 7, 9], align_corners=True)\n"
                   "y = F.grid_sample(a2, grid, 'bilinear', 'border', True)\n",
                   {"y"});

    // DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT: regions of several sizes
    // over levels 2 to 5, each pooled from its level's map.
    Buffer rois = floats({12, 5}, rng);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int r = 0; r < 12; ++r) {
      float* row = rois.data.data() + 5 * r;
      row[0] = 0;
      row[1] = 16 * unit(rng);
      row[2] = 16 * unit(rng);
      const float side = 8.0f * static_cast<float>(1 << (r % 6));
      row[3] = row[1] + side;
      row[4] = row[2] + side * (0.5f + unit(rng));
    }
    std::vector<Buffer> ins = {rois};
    cpu_distribute_fpn_proposals_roi_align_concat_param f = {};
    f.distribute = {224, 4, 5, 2, 0, {}};
    for (int l = 0; l < 4; ++l) {
      ins.push_back(floats({1, 2, 64 >> l, 64 >> l}, rng));
      f.roi_align[l] = {2, 3, 1.0f / static_cast<float>(4 << l), 2, static_cast<uint8_t>(l % 2),
                        {}};
    }
    runs.push_back(
        run(CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT, &f, ins, {{12, 2, 2, 3}, {12}}));
    EXPECT_EQ(runs.back().reshape, 0);
    torch_jobs.add(ins, {false, false, false, false, false},
                   "import torchvision\n"
                   "r = a0\n"
                   "area = ((r[:, 3] - r[:, 1]) * (r[:, 4] - r[:, 2])).clamp(min=0)\n"
                   "lv = torch.floor(4 + torch.log2(torch.sqrt(area) / 224 + 1e-6)).clamp(2, 5)\n"
                   "parts, order = [], []\n"
                   "for l, m in enumerate([a1, a2, a3, a4]):\n"
                   "    pick = torch.nonzero(lv == l + 2)[:, 0]\n"
                   "    order.append(pick)\n"
                   "    parts.append(torchvision.ops.roi_align(m, r[pick], (2, 3), 1.0 / (4 << l), "
                   "2, l % 2 == 1))\n"
                   "y = torch.cat(parts)\n"
                   "restore = torch.empty(12)\n"
                   "restore[torch.cat(order)] = torch.arange(12).float()\n",
                   {"y", "restore"});

    ASSERT_TRUE(torch_jobs.run());
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(runs[0].outputs[k], torch_jobs.result(0)[k]) << k;
    for (size_t j = 1; j < 3; ++j) {
      const std::vector<float> want = torch_jobs.result(j)[0];
      const std::vector<float>& got = runs[j].outputs[0];
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << j << " @" << i;
    }
    EXPECT_EQ(as_floats(runs[2].outputs[1]), torch_jobs.result(2)[1]);
  });
}

// A declared count past the condition's length, or two counts, is refused.
TEST_F(CpuIndexKinds, WhereGatherCountsMustAgree) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    std::mt19937 rng(3);
    const Buffer cond = {{3}, {1, 0, 1}};
    const Buffer d = floats({3, 2}, rng);
    const cpu_where_squeeze_gather w = {{0, 0}};
    EXPECT_NE(run(CPU_WHERE_SQUEEZE_GATHER, &w, {d, cond}, {{4, 2}}).reshape, 0);
    EXPECT_NE(run(CPU_WHERE_SQUEEZE_GATHER, &w, {d, d, cond}, {{2, 2}, {1, 2}}).reshape, 0);
    EXPECT_EQ(run(CPU_WHERE_SQUEEZE_GATHER, &w, {d, d, cond}, {{2, 2}, {2, 2}}).reshape, 0);
  });
}

}  // namespace
}  // namespace qytest
