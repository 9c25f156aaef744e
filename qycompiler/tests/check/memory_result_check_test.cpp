// Results in the QY7104X C model's global and local memory against
// reference data: numpy builds the references and the chip's batch
// interleave (1N, 2N, 4N, inside a concat output), the comparison must
// agree on them and catch a real difference; margins, write-backs, ARG
// indices and shape tensors follow their own rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "graph_test_layer.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qyfunc/result_check_tally.h"
#include "qylog.h"
#include "test_util.h"

namespace qytest {
namespace {

// Per case: the reference (dense N, C, H, W) and the global-memory image
// of the storage tensor in the chip's batch interleave.
const char kGlobalOracle[] = R"PY(
import numpy as np
types = {'f32': np.float32, 'i8': np.int8, 'i16': np.int16, 'i32': np.int32,
         'f16': np.float16, 'b16': np.uint16}
def interleave(a, g):
    n = a.shape[0]
    pad = (-n) % g
    flat = a.reshape(n, -1)
    flat = np.concatenate([flat, np.zeros((pad, flat.shape[1]), flat.dtype)])
    return np.ascontiguousarray(flat.reshape(-1, g, flat.shape[1]).transpose(0, 2, 1))
for line in open('cases.txt'):
    k, t, g, N, C, H, W, before = line.split()
    g, N, C, H, W, before = map(int, (g, N, C, H, W, before))
    rng = np.random.default_rng(int(k) + 5)
    dt = types[t]
    def make(shape):
        if t in ('f32', 'f16'):
            return rng.standard_normal(shape).astype(dt)
        if t == 'b16':  # bfloat16: the upper half of a float32
            f = rng.standard_normal(shape).astype(np.float32)
            return (f.view(np.uint32) >> 16).astype(np.uint16)
        info = np.iinfo(dt)
        return rng.integers(info.min, info.max + 1, size=shape).astype(dt)
    ref = make((N, C, H, W))
    store = ref
    if before:
        store = np.concatenate([make((N, before, H, W)), ref], axis=1)
    ref.tofile('ref%s.bin' % k)
    interleave(store, g).tofile('image%s.bin' % k)
)PY";

struct GlobalCase {
  const char* what;
  const char* type;
  DATA_TYPE_T dtype;
  int store_mode;
  int group;  // items interleaved
  int shape[4];
  int concat_before;  // channels of the concat input before the tensor, 0: no concat
  int elem_count;     // 0: not set
  int bad_item;       // an item whose reference is spoiled must disagree
  int spared_item;    // -1, or an item past the element count: spoiling it changes nothing
};

// clang-format off
const GlobalCase kGlobal[] = {
    {"1N fp32", "f32", DTYPE_FP32, STORE_MODE_1N, 1, {2, 3, 2, 2}, 0, 0, 1, -1},
    {"2N int16", "i16", DTYPE_INT16, STORE_MODE_2N, 2, {3, 2, 2, 3}, 0, 0, 2, -1},
    {"2N fp16", "f16", DTYPE_FP16, STORE_MODE_2N, 2, {3, 2, 2, 3}, 0, 0, 1, -1},
    {"2N bf16, last item alone in its pair", "b16", DTYPE_BFP16, STORE_MODE_2N, 2, {3, 2, 2, 3}, 0, 0, 2, -1},
    {"4N int8, five items", "i8", DTYPE_INT8, STORE_MODE_4N, 4, {5, 2, 3, 3}, 0, 0, 4, -1},
    {"4N int8, last item of a group", "i8", DTYPE_INT8, STORE_MODE_4N, 4, {5, 2, 3, 3}, 0, 0, 3, -1},
    {"fp32 inside a concat output", "f32", DTYPE_FP32, STORE_MODE_1N, 1, {2, 3, 2, 2}, 2, 0, 1, -1},
    {"int32, element count 10 of 8 per item", "i32", DTYPE_INT32, STORE_MODE_1N, 1, {3, 2, 2, 2}, 0, 10, 1, 2},
};
// clang-format on

// Builds src -> P -> t (and the concat when asked) with t's storage in
// global memory at `offset`; returns t's id.
// The chip is chosen before the net graph binds its layer classes.
// The C model writes the arrays of a failed comparison into the current
// folder: each child process works in a folder of its own.
struct ChipFirst {
  ChipFirst() {
    EXPECT_EQ(chdir(make_temp_dir().c_str()), 0);
    new TPUInfo("QY7104X");
  }
};

struct GlobalWorld : ChipFirst {
  GlobalWorld() {
    f = QYFunc::init(QY7104X);
    f->dl_cmodel_init(0, 0x1000000);
    g = net.get_basic_graph();
  }
  int add(const GlobalCase& c, layer_type producer = QYNET_RELU,
          DATA_TYPE_T producer_in = DTYPE_FP32) {
    tensor_param p = tp(QYNET_NEURON, c.dtype, {c.shape[0], c.shape[1], c.shape[2], c.shape[3]});
    p.global_store_mode = c.store_mode;
    p.reshape_elem_num = c.elem_count;
    tensor_param in = p;
    in.data_type = producer_in;
    layer_param lp(producer);
    g->add_layer(lp, Named{{"src", in}}, Named{{"t", p}});
    GraphEdge* t = g->get_tensor_by_name("t");
    GraphEdge* store = t;
    if (c.concat_before > 0) {
      tensor_param a = p;
      a.shape[1] = a.shape_dyn[1] = c.concat_before;
      tensor_param cat = p;
      cat.shape[1] = cat.shape_dyn[1] = c.concat_before + c.shape[1];
      layer_param concat(QYNET_CONCAT);
      GraphNode* l = g->add_layer(concat, Named{{"a", a}, {"t", p}}, Named{{"cat", cat}});
      t->param.st_by_concatway_flag = 1;
      t->param.concat_layer_id = l->get_id();
      store = g->get_tensor_by_name("cat");
    }
    const uint64_t off = 0x10000;
    store->param.global_mem = {TPUInfo::current().get_gmem_start() + off, 0x8000, off};
    return t->get_id();
  }
  uint8_t* memory(int tensor_id) {
    GraphEdge* t = g->get_tensor_by_id(tensor_id);
    if (t->param.st_by_concatway_flag == 1) t = g->get_tensor_by_name("cat");
    return f->get_global_memaddr(t->param.global_mem);
  }

  QYFunc* f = nullptr;
  NetGraph net;
  Graph* g = nullptr;
};

int elem_bytes(DATA_TYPE_T t) { return TPUInfo::get_data_byte_size(t); }

// Spoils every element of one batch item of a dense reference.
void spoil(std::vector<uint8_t>& ref, const GlobalCase& c, int item) {
  const int b = elem_bytes(c.dtype);
  const size_t chw = static_cast<size_t>(c.shape[1]) * c.shape[2] * c.shape[3];
  for (size_t k = 0; k < chw; ++k) {
    uint8_t* e = ref.data() + (item * chw + k) * b;
    if (c.dtype == DTYPE_FP32) {
      float v;
      memcpy(&v, e, 4);
      v = -v * 3 + 7;
      memcpy(e, &v, 4);
    } else {
      e[b - 1] ^= 0x80;  // flips the sign: far off for any integer
    }
  }
}

TEST(GlobalResultCheck, ChipLayoutsAgreeAndASpoiledItemDoesNot) {
  QY_REQUIRE_NUMPY();
  // The oracle's files are made once per build tree: the children, which
  // re-run this test up to their own statement, find them made.
  std::ostringstream cases;
  int row = 0;
  for (const GlobalCase& c : kGlobal)
    cases << row++ << " " << c.type << " " << c.group << " " << c.shape[0] << " " << c.shape[1] << " "
          << c.shape[2] << " " << c.shape[3] << " " << c.concat_before << "\\n";
  const std::string dir =
      cached_python_dir("open('cases.txt', 'w').write('" + cases.str() + "')\n" + kGlobalOracle);
  ASSERT_FALSE(dir.empty());
  int k = 0;
  for (const GlobalCase& c : kGlobal) {
    const std::string key = std::to_string(k++);
    QY_IN_CHILD(false, {
      SCOPED_TRACE(c.what);
      GlobalWorld w;
      const int id = w.add(c);
      std::vector<uint8_t> ref = read_binary<uint8_t>(dir + "/ref" + key + ".bin");
      const std::vector<uint8_t> image = read_binary<uint8_t>(dir + "/image" + key + ".bin");
      ASSERT_FALSE(image.empty());
      memcpy(w.memory(id), image.data(), image.size());
      EXPECT_EQ(global_memory_result_cmp(&w.net, ref.data(), id), 1);
      if (c.spared_item >= 0) {
        std::vector<uint8_t> spared = ref;
        spoil(spared, c, c.spared_item);
        EXPECT_EQ(global_memory_result_cmp(&w.net, spared.data(), id), 1);
      }
      if (c.elem_count > 0) {
        // Elements past the count inside the item that holds the last valid one.
        std::vector<uint8_t> tail = ref;
        const int b = elem_bytes(c.dtype);
        const int chw = c.shape[1] * c.shape[2] * c.shape[3];
        for (int e = c.elem_count; e < (c.elem_count / chw + 1) * chw; ++e)
          tail[e * b + b - 1] ^= 0x80;
        EXPECT_EQ(global_memory_result_cmp(&w.net, tail.data(), id), 1);
      }
      if (c.dtype == DTYPE_FP16 || c.dtype == DTYPE_BFP16) {
        // One element of one item off: each element meets its own reference.
        const size_t chw = static_cast<size_t>(c.shape[1]) * c.shape[2] * c.shape[3];
        const uint16_t far = c.dtype == DTYPE_FP16 ? 0x63D0 : 0x447A;  // 1000.0
        for (int item = 0; item < c.shape[0]; ++item) {
          std::vector<uint8_t> one = ref;
          memcpy(one.data() + (item * chw + chw / 2) * 2, &far, 2);
          EXPECT_EQ(global_memory_result_cmp(&w.net, one.data(), id), 0) << "item " << item;
        }
      }
      spoil(ref, c, c.bad_item);
      EXPECT_EQ(global_memory_result_cmp(&w.net, ref.data(), id), 0);
    });
  }
}

// An INT8 result one off from its reference: the producer decides the margin.
struct MarginCase {
  const char* what;
  layer_type producer;
  DATA_TYPE_T producer_in;
  int user_margin;
  bool agrees;
  bool written_back;
};

// The host pointer into a tensor's device memory: the block's place, and
// none for a tensor that has no block (not the memory's base).
TEST(GlobalResultCheck, DevicePointerOnlyForATensorWithABlock) {
  QY_IN_CHILD(false, {
    GlobalWorld w;
    const GlobalCase c = {"", "f32", DTYPE_FP32, STORE_MODE_1N, 1, {1, 1, 2, 2}, 0, 0, 0, -1};
    const int id = w.add(c);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(w.net.get_tensor_gmem_ptr(id)), w.memory(id));
    const int src = w.g->get_tensor_by_name("src")->get_id();
    EXPECT_EQ(w.net.get_tensor_gmem_ptr(src), nullptr);
  });
}

// A result within its unit is accepted but stays as the chip computed it:
// the reference is never written over it.
TEST(GlobalResultCheck, MarginOfOneNeverWritesTheReferenceBack) {
  const MarginCase cases[] = {
      {"FP32 to INT8 conversion", QYNET_DTYPE_CONVERT, DTYPE_FP32, 0, true, false},
      {"activation", QYNET_ACTIVE, DTYPE_INT8, 0, true, false},
      {"ReLU is exact", QYNET_RELU, DTYPE_INT8, 0, false, false},
      {"user margin 2 stays, no write-back", QYNET_DTYPE_CONVERT, DTYPE_FP32, 2, true, false},
      // The strict check fails and stays failed: an offset of one on a ramp
      // is highly similar, but integers at margin 0 must match exactly.
      {"INT8 to INT8 conversion keeps margin 0", QYNET_DTYPE_CONVERT, DTYPE_INT8, 0, false, false},
  };
  for (const MarginCase& m : cases) {
    QY_IN_CHILD(false, {
      SCOPED_TRACE(m.what);
      qylog::set_v(4);
      fixpoint_cmp_margin = m.user_margin;
      GlobalWorld w;
      const GlobalCase c = {"", "i8", DTYPE_INT8, STORE_MODE_1N, 1, {1, 2, 4, 4}, 0, 0, 0, -1};
      const int id = w.add(c, m.producer, m.producer_in);
      std::vector<int8_t> chip(32), ref(32);
      for (int i = 0; i < 32; ++i) {
        chip[i] = static_cast<int8_t>(3 * i - 40);
        ref[i] = static_cast<int8_t>(chip[i] + (i % 2));
      }
      memcpy(w.memory(id), chip.data(), 32);
      EXPECT_EQ(global_memory_result_cmp(&w.net, ref.data(), id), m.agrees ? 1 : 0);
      const std::vector<int8_t>& want = m.written_back ? ref : chip;
      EXPECT_EQ(memcmp(w.memory(id), want.data(), 32), 0);
    });
  }
}

// A tensor stored into its concatenation is judged by its own producer's
// bound, not the concatenation's: an FP32-to-INT8 conversion one off is
// within its unit there too, a spoiled one is not.
TEST(GlobalResultCheck, ATensorStoredIntoItsConcatenationKeepsItsOwnBound) {
  for (const bool spoiled : {false, true}) {
    QY_IN_CHILD(false, {
      SCOPED_TRACE(spoiled ? "spoiled" : "one off");
      GlobalWorld w;
      const GlobalCase c = {"", "i8", DTYPE_INT8, STORE_MODE_1N, 1, {1, 2, 4, 4}, 2, 0, 0, -1};
      const int id = w.add(c, QYNET_DTYPE_CONVERT, DTYPE_FP32);
      std::vector<int8_t> chip(32), ref(32);
      for (int i = 0; i < 32; ++i) {
        chip[i] = static_cast<int8_t>(3 * i - 40);
        ref[i] = static_cast<int8_t>(chip[i] + (i % 2));
      }
      if (spoiled) ref[5] = static_cast<int8_t>(chip[5] + 9);
      // Behind the two channels of "a" in the concatenation's block.
      memcpy(w.memory(id) + 2 * 16, chip.data(), 32);
      EXPECT_EQ(global_memory_result_cmp(&w.net, ref.data(), id), spoiled ? 0 : 1);
    });
  }
}

// Positions of an arg over channels are exact: the chip takes the first of
// equal values, as numpy, PyTorch and TensorFlow do, so another position of
// an equal value is wrong; one pointing at a value within the input's float
// bound of the reference's (the rounding of the chip's own input) is as
// right; without the input's reference nothing is judged. The values of
// the four columns, channel by channel: {1,5,5}, {3,1,2}, {0,9,9.00001},
// {2,7,7}; numpy's argmax gives {1, 0, 2, 1}.
TEST(GlobalResultCheck, ArgPositionsAreExactButForTheInputsRounding) {
  const float values[12] = {1, 3, 0, 2, 5, 1, 9, 7, 5, 2, 9.00001f, 7};
  const int32_t ref[4] = {1, 0, 2, 1};
  const struct {
    const char* what;
    layer_type producer;
    int32_t chip[4];
    bool with_values;
    bool agrees;
  } cases[] = {
      {"the reference's positions", QYNET_ARG, {1, 0, 2, 1}, true, true},
      {"another position of an equal value", QYNET_ARG, {2, 0, 2, 1}, true, false},
      {"a value within the input's float bound", QYNET_ARG, {1, 0, 1, 1}, true, true},
      {"a smaller value", QYNET_ARG, {1, 2, 2, 1}, true, false},
      {"a position outside the axis", QYNET_ARG, {3, 0, 2, 1}, true, false},
      {"a tie without the input's reference", QYNET_ARG, {2, 0, 2, 1}, false, false},
      {"not an index: exact", QYNET_RELU, {2, 0, 2, 1}, true, false},
  };
  for (const auto& c : cases) {
    auto body = [&] {
      GlobalWorld w;
      tensor_param in = tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 2, 2});
      tensor_param p = tp(QYNET_NEURON, DTYPE_INT32, {1, 1, 2, 2});
      layer_param lp(c.producer);
      lp.layer_param_u.arg_param.axis = 1;
      w.g->add_layer(lp, Named{{"src", in}}, Named{{"t", p}});
      GraphEdge* t = w.g->get_tensor_by_name("t");
      t->param.global_mem = {TPUInfo::current().get_gmem_start() + 0x10000, 0x8000, 0x10000};
      memcpy(w.memory(t->get_id()), c.chip, sizeof(c.chip));
      std::map<std::string, const void*> refs = {{"t", ref}};
      if (c.with_values) refs["src"] = values;
      global_memory_result_cmp_check(&w.net, refs, t->get_id());
    };
    SCOPED_TRACE(c.what);
    if (c.agrees) {
      QY_IN_CHILD(false, body());
    } else {
      QY_CHILD_DIES(false, 255,
                    ::testing::ContainsRegex("tensor 't' of layer [^\n]*: 1 of 4 "
                                             "(elements|positions)(.|\n)*global_compare failed!"),
                    body());
    }
  }
}

// An SSD detection output: rows (image, label, score, box) by label, a
// label's rows by falling score. Rows of equal score may come in either
// order (the framework's sort is not stable); any other row moved, changed
// or dropped fails the check.
TEST(GlobalResultCheck, DetectionRowsOfEqualScoreAreASetEveryOtherRowIsExact) {
  // clang-format off
  const std::vector<float> ref = {
      0, 1, 0.9f, 0.1f, 0.1f, 0.3f, 0.3f,
      0, 1, 0.5f, 0.2f, 0.2f, 0.4f, 0.4f,
      0, 1, 0.5f, 0.5f, 0.5f, 0.7f, 0.7f,
      0, 2, 0.8f, 0.1f, 0.2f, 0.3f, 0.4f,
      0, 2, 0.3f, 0.3f, 0.3f, 0.9f, 0.9f,
      0, 3, 0.7f, 0.0f, 0.0f, 0.5f, 0.5f,
  };
  // clang-format on
  using Edit = std::function<void(std::vector<float>&)>;
  auto swap_rows = [](int a, int b) {
    return [a, b](std::vector<float>& v) {
      for (int k = 0; k < 7; ++k) std::swap(v[a * 7 + k], v[b * 7 + k]);
    };
  };
  auto set = [](int at, float value) { return [at, value](std::vector<float>& v) { v[at] = value; }; };
  const struct {
    const char* what;
    Edit edit;
    bool agrees;
  } cases[] = {
      {"the reference's rows", [](std::vector<float>&) {}, true},
      {"the two rows of equal score swapped", swap_rows(1, 2), true},
      {"a box corner off by 0.01", set(4 * 7 + 5, 0.91f), false},
      {"a score off by 0.001", set(0 * 7 + 2, 0.901f), false},
      {"a label's rows of other scores swapped", swap_rows(3, 4), false},
      {"rows of two labels swapped", swap_rows(4, 5), false},
      {"another label", set(5 * 7 + 1, 4), false},
      {"the last row dropped", [](std::vector<float>& v) {
         for (int k = 1; k < 7; ++k) v[5 * 7 + k] = -1;
       }, false},
  };
  for (const auto& c : cases) {
    auto body = [&] {
      GlobalWorld w;
      tensor_param in = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 8, 4});
      tensor_param p = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 6, 7});
      layer_param lp(QYNET_SSD_DETECT_OUT);
      w.g->add_layer(lp, Named{{"loc", in}}, Named{{"det", p}});
      GraphEdge* t = w.g->get_tensor_by_name("det");
      t->param.global_mem = {TPUInfo::current().get_gmem_start() + 0x10000, 0x8000, 0x10000};
      std::vector<float> chip = ref;
      c.edit(chip);
      memcpy(w.memory(t->get_id()), chip.data(), chip.size() * sizeof(float));
      global_memory_result_cmp_check(&w.net, {{"det", ref.data()}}, t->get_id());
    };
    SCOPED_TRACE(c.what);
    if (c.agrees) {
      QY_IN_CHILD(false, body());
    } else {
      QY_CHILD_DIES(false, 255,
                    ::testing::ContainsRegex("tensor 'det' of layer [^\n]*: [0-9]+ of 6 detection rows"
                                             "(.|\n)*global_compare failed!"),
                    body());
    }
  }
}

// The detection output of the test above with the chip's rows `chip`, by
// a layer that keeps `keep_top_k` rows per image.
void check_detection_rows(const std::vector<float>& ref, const std::vector<float>& chip,
                          int keep_top_k) {
  GlobalWorld w;
  tensor_param in = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 8, 4});
  tensor_param p = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, static_cast<int>(ref.size() / 7), 7});
  layer_param lp(QYNET_SSD_DETECT_OUT);
  lp.layer_param_u.ssd_detect_out_param.keep_top_k = keep_top_k;
  w.g->add_layer(lp, Named{{"loc", in}}, Named{{"det", p}});
  GraphEdge* t = w.g->get_tensor_by_name("det");
  t->param.global_mem = {TPUInfo::current().get_gmem_start() + 0x10000, 0x8000, 0x10000};
  memcpy(w.memory(t->get_id()), chip.data(), chip.size() * sizeof(float));
  global_memory_result_cmp_check(&w.net, {{"det", ref.data()}}, t->get_id());
}

// Detection rows are measured like every other compared tensor: one line
// in QYCOMPILER_CMP_MEASURE's file (type, label, elements, range, largest
// difference, its share of the bound, failing rows), so that the mutation
// harness picks them too.
TEST(GlobalResultCheck, DetectionRowsAreRecordedInTheMeasureFile) {
  const std::vector<float> ref = {0, 1, 0.9f, 0.1f, 0.1f, 0.3f, 0.3f,
                                  0, 2, 0.5f, 0.2f, 0.2f, 0.4f, 0.4f};
  std::vector<float> chip = ref;
  chip[3] = std::nextafter(chip[3], 1.0f);
  // The child re-runs this test from its start: the file's name is fixed.
  const std::string file = testing::TempDir() + "detection_rows_measure.tsv";
  std::remove(file.c_str());
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_CMP_MEASURE", file.c_str(), 1);
    check_detection_rows(ref, chip, 2);
  });
  std::ifstream in(file);
  std::string line, found;
  while (std::getline(in, line))
    if (line.find("tensor 'det' of layer '") != std::string::npos) found = line;
  std::remove(file.c_str());
  ASSERT_FALSE(found.empty()) << "no line for the detection rows";
  std::vector<std::string> f;
  std::stringstream fields(found);
  for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
  ASSERT_EQ(f.size(), 8u) << found;
  EXPECT_EQ(f[0], "F32");
  EXPECT_EQ(f[2], "14");
  EXPECT_FLOAT_EQ(std::stof(f[3]), 2.0f);                               // the range
  EXPECT_FLOAT_EQ(std::stof(f[4]), std::nextafter(0.1f, 1.0f) - 0.1f);  // largest difference
  EXPECT_GT(std::stod(f[5]), 0.0);
  EXPECT_EQ(f[6], "0");
  EXPECT_EQ(f[7], "0");  // no inherited term: the rows' layer has no model
}

// Rows tied in score at the keep_top_k cut: which of the tied candidates
// the chip keeps may differ from the framework's choice, and the check
// has no list of the candidates, only the rows kept. A kept row it cannot
// verify (another label and box at the cut's score) stops the check: it
// is never accepted unseen.
TEST(GlobalResultCheck, ARowTiedAtTheKeepTopKCutThatDiffersStopsTheCheck) {
  const std::vector<float> ref = {0,    1,    0.9f, 0.1f, 0.1f, 0.3f, 0.3f, 0,    1,    0.6f, 0.2f,
                                  0.2f, 0.4f, 0.4f, 0,    2,    0.4f, 0.5f, 0.5f, 0.7f, 0.7f};
  std::vector<float> other = ref;
  const float d[7] = {0, 3, 0.4f, 0.6f, 0.1f, 0.8f, 0.3f};
  std::copy(d, d + 7, other.begin() + 14);
  QY_IN_CHILD(false, check_detection_rows(ref, ref, 3));
  QY_CHILD_DIES(false, 255,
                ::testing::ContainsRegex("tensor 'det' of layer [^\n]*: 1 of 3 detection rows"),
                check_detection_rows(ref, other, 3));
}

TEST(GlobalResultCheck, ShapeTensorsCompareTheirHostValues) {
  QY_IN_CHILD(false, {
    GlobalWorld w;
    auto shape_tensor = [&](const char* name, DATA_TYPE_T dtype) {
      tensor_param p = tp(QYNET_NEURON_SHAPE, dtype, {3});
      layer_param lp(QYNET_RELU);
      w.g->add_layer(lp, Named{{std::string(name) + "_in", p}}, Named{{name, p}});
      return w.g->get_tensor_by_name(name);
    };
    GraphEdge* s = shape_tensor("s", DTYPE_INT32);
    s->param.host_mem.assign_vector(std::vector<int32_t>{2, 3, 4});
    const int32_t same[3] = {2, 3, 4}, other[3] = {2, 3, 5};
    EXPECT_EQ(global_memory_result_cmp(&w.net, same, s->get_id()), 1);
    EXPECT_EQ(global_memory_result_cmp(&w.net, other, s->get_id()), 0);
    GraphEdge* h = shape_tensor("h", DTYPE_FP16);
    const uint16_t any[3] = {1, 2, 3};
    EXPECT_EQ(global_memory_result_cmp(&w.net, any, h->get_id()), 1);
  });
}

TEST(GlobalResultCheck, MismatchEndsTheCompileNamingTheTensor) {
  QY_CHILD_DIES(
      false, 255,
      // The last line says which layer and tensor, not only that it failed.
      ::testing::ContainsRegex("global_compare failed! tensor_id=[0-9]+, tensor_name=t"
                               "(.|\n)*ASSERT info: result check failed in layer_id=[0-9]+ "
                               "type=QYNET_[A-Z_]+ name=[^\n]+: tensor 't' \\(tensor_id=[0-9]+\\) "
                               "differs from its reference in global memory\n*$"),
      {
        GlobalWorld w;
        const GlobalCase c = {"", "i32", DTYPE_INT32, STORE_MODE_1N, 1, {1, 1, 2, 2}, 0, 0, 0, -1};
        const int id = w.add(c);
        const int32_t chip[4] = {0, 1, 2, 3}, ref[4] = {0, 1, 3, 3};
        memcpy(w.memory(id), chip, sizeof(chip));
        global_memory_result_cmp_check(&w.net, {{"t", ref}, {"other", nullptr}}, id);
      });
  // A tensor without reference data is not compared.
  QY_IN_CHILD(false, {
    GlobalWorld w;
    const GlobalCase c = {"", "i32", DTYPE_INT32, STORE_MODE_1N, 1, {1, 1, 2, 2}, 0, 0, 0, -1};
    const int id = w.add(c);
    global_memory_result_cmp_check(&w.net, {{"other", nullptr}}, id);
  });
}

// ---- local memory

// A slice [n0, n0+ns) x [h0, h0+hs) x [w0, w0+ws) of a dense reference.
const char kLocalOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(3)
ref = rng.standard_normal((3, 4, 6, 5)).astype(np.float32)
ref.tofile('ref.bin')
np.ascontiguousarray(ref[1:3, :, 2:5, 1:4]).tofile('slice.bin')
)PY";

struct LocalWorld : GlobalWorld {
  int add_local(DATA_TYPE_T dtype, int store_mode, std::initializer_list<int> shape,
                layer_type producer, DATA_TYPE_T producer_in, int n0, int ns, int h0, int hs,
                int w0, int ws) {
    tensor_param p = tp(QYNET_NEURON, dtype, shape);
    p.global_store_mode = store_mode;
    tensor_param in = p;
    in.data_type = producer_in;
    layer_param lp(producer);
    g->add_layer(lp, Named{{"src", in}}, Named{{"t", p}});
    const int id = g->get_tensor_by_name("t")->get_id();
    net.set_tensor_slice(id, n0, ns, 0, 1, h0, hs, w0, ws);
    ts.get_lmem_buffer()[mem_buffer_key{0, id, 0}] = mem_buffer_value{0, 0x400, 0x4000};
    return id;
  }
  NetTimeStep ts;
};

TEST(LocalResultCheck, SliceAgreesWithNumpyAndASpoiledOneEndsTheCompile) {
  QY_REQUIRE_NUMPY();
  // Made once per build tree, not again in each child.
  const std::string dir = cached_python_dir(kLocalOracle);
  ASSERT_FALSE(dir.empty());
  const std::vector<float> ref = read_binary<float>(dir + "/ref.bin");
  const std::vector<float> slice = read_binary<float>(dir + "/slice.bin");
  ASSERT_EQ(slice.size(), 2u * 4 * 3 * 3);
  auto setup = [&](LocalWorld& w, std::vector<float> data) {
    const int id = w.add_local(DTYPE_FP32, STORE_MODE_1N, {3, 4, 6, 5}, QYNET_RELU, DTYPE_FP32, 1,
                               2, 2, 3, 1, 3);
    w.f->dl_set_local_mem_tensor_data(data.data(), 2, 4, 3, 3, 0, 0x400, 0, true, false);
    return id;
  };
  QY_IN_CHILD(false, {
    LocalWorld w;
    const int id = setup(w, slice);
    local_memory_result_cmp(&w.net, ref.data(), id, &w.ts, 0, GROUP_NORMAL);
    // The layer check and the load check reach the same comparison by name.
    local_layer_result_check(&w.net, {{"t", ref.data()}}, w.net.get_tensor_source_layer(id), &w.ts,
                             0, GROUP_NORMAL);
    gdma_load_neuron_check(&w.net, {{"t", ref.data()}}, id, &w.ts, 0, GROUP_NORMAL);
  });
  std::vector<float> spoiled = slice;
  for (size_t i = 36; i < spoiled.size(); ++i) spoiled[i] = -3 * spoiled[i] + 5;  // item n=2
  QY_CHILD_DIES(false, 255,
                ::testing::ContainsRegex("KO: the comparison of local mem tensor_id [0-9]+\n"
                                         "(.|\n)* nidx 2 didx 0 hidx 2 widx 1 cslice 4 dslice 1 "
                                         "hslice 3 wslice 3 failed!(.|\n)*layer_id: [0-9]+, "
                                         "layer_type: (.|\n)*ASSERT info: result check failed "
                                         "in layer_id=[0-9]+ type=QYNET_RELU name=[^\n]+: "
                                         "tensor 't' \\(tensor_id=[0-9]+\\) differs from its "
                                         "reference in local memory, batch item 2\n*$"),
                {
                  LocalWorld w;
                  const int id = setup(w, spoiled);
                  local_layer_result_check(&w.net, {{"t", ref.data()}},
                                           w.net.get_tensor_source_layer(id), &w.ts, 0,
                                           GROUP_NORMAL);
                });
}

TEST(LocalResultCheck, TensorStoredInsideALocalConcatOutput) {
  // 70 channels precede it in the concat output at 0x800: lane 6 of the
  // second channel group, one FP32 3x3 channel (64 bytes) further on.
  std::vector<float> data(5 * 9);
  for (size_t i = 0; i < data.size(); ++i) data[i] = 0.25f * i - 3;
  for (bool spoiled : {false, true}) {
    auto body = [&] {
      LocalWorld w;
      const int id = w.add_local(DTYPE_FP32, STORE_MODE_1N, {1, 5, 3, 3}, QYNET_RELU, DTYPE_FP32, 0,
                                 1, 0, 3, 0, 3);
      layer_param concat(QYNET_CONCAT);
      tensor_param a = tp(QYNET_NEURON, DTYPE_FP32, {1, 70, 3, 3});
      tensor_param cat = tp(QYNET_NEURON, DTYPE_FP32, {1, 75, 3, 3});
      GraphNode* l = w.g->add_layer(
          concat, Named{{"a", a}, {"t", w.g->get_tensor_by_id(id)->param}}, Named{{"cat", cat}});
      w.ts.get_lmem_buffer().clear();
      w.ts.get_local_concat_tensor_info()[id] = l->get_id();
      w.ts.get_lmem_buffer()[mem_buffer_key{0, w.g->get_tensor_by_name("cat")->get_id(), 0}] =
          mem_buffer_value{0, 0x800, 0x1000};
      std::vector<float> chip = data;
      if (spoiled)
        for (float& v : chip) v = -2 * v + 1;
      w.f->dl_set_local_mem_tensor_data(chip.data(), 1, 5, 3, 3, 0, 0x800 + 64, 6, true, false);
      local_memory_result_cmp(&w.net, data.data(), id, &w.ts, 0, GROUP_NORMAL);
    };
    if (spoiled) {
      QY_CHILD_DIES(false, 255, "KO: the comparison of local mem tensor_id", body());
    } else {
      QY_IN_CHILD(false, body());
    }
  }
}

// Substituted data a front end gives for the input of an arg ("t@qyreplace")
// reaches it inside a group: after the producer's local layer it stands in
// local memory where the slice lies. A tensor no index layer reads keeps
// the chip's values (its substitution acts on global layers only).
TEST(LocalResultCheck, SubstitutedInputOfAnArgReplacesTheSliceInLocalMemory) {
  for (bool read_by_arg : {true, false}) {
    QY_IN_CHILD(false, {
      SCOPED_TRACE(read_by_arg ? "read by an arg" : "read by a relu");
      LocalWorld w;
      std::vector<float> data(2 * 3 * 4 * 2), chip(2 * 3 * 2 * 2, -1.0f), back(chip.size());
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
      const int id = w.add_local(DTYPE_FP32, STORE_MODE_1N, {2, 3, 4, 2}, QYNET_RELU, DTYPE_FP32,
                                 0, 2, 2, 2, 0, 2);
      layer_param reader(read_by_arg ? QYNET_ARG : QYNET_RELU);
      reader.layer_param_u.arg_param.axis = 1;
      w.g->add_layer(reader, Named{{"t", w.g->get_tensor_by_id(id)->param}},
                     Named{{"pos", tp(QYNET_NEURON, DTYPE_INT32, {2, 1, 4, 2})}});
      w.f->dl_set_local_mem_tensor_data(chip.data(), 2, 3, 2, 2, 0, 0x400, 0, true, false);
      local_layer_result_check(&w.net, {{"t@qyreplace", data.data()}},
                               w.net.get_tensor_source_layer(id), &w.ts, 0, GROUP_NORMAL);
      w.f->dl_get_local_mem_tensor_data(back.data(), 2, 3, 2, 2, 0, 0x400, 0, true, false);
      std::vector<float> rows;  // rows 2 and 3 of each item and channel
      for (int n = 0; n < 2; ++n)
        for (int c = 0; c < 3; ++c)
          for (int h = 2; h < 4; ++h)
            for (int x = 0; x < 2; ++x) rows.push_back(data[((n * 3 + c) * 4 + h) * 2 + x]);
      EXPECT_EQ(back, read_by_arg ? rows : chip);
    });
  }
}

// The count the programs print includes what was compared inside layer
// groups: the slices of a tensor add up, to at most its size, and the same
// tensor compared whole as well counts once.
TEST(LocalResultCheck, ComparedSlicesCountTowardTheTally) {
  QY_IN_CHILD(false, {
    LocalWorld w;
    std::vector<float> ref(2 * 3 * 4 * 2);
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = 0.5f * i - 7;
    const int id = w.add_local(DTYPE_FP32, STORE_MODE_1N, {2, 3, 4, 2}, QYNET_RELU, DTYPE_FP32, 0,
                               2, 0, 2, 0, 2);
    auto compare_rows = [&](int h0) {
      std::vector<float> slice;
      for (int n = 0; n < 2; ++n)
        for (int c = 0; c < 3; ++c)
          for (int h = h0; h < h0 + 2; ++h)
            for (int x = 0; x < 2; ++x) slice.push_back(ref[((n * 3 + c) * 4 + h) * 2 + x]);
      w.net.set_tensor_slice(id, 0, 2, 0, 1, h0, 2, 0, 2);
      w.f->dl_set_local_mem_tensor_data(slice.data(), 2, 3, 2, 2, 0, 0x400, 0, true, false);
      local_memory_result_cmp(&w.net, ref.data(), id, &w.ts, 0, GROUP_NORMAL);
    };
    qycompiler_result_check_tally_reset();
    uint64_t tensors = 0, elements = 0;
    compare_rows(0);
    qycompiler_result_check_tally(&tensors, &elements);
    EXPECT_EQ(tensors, 1u);
    EXPECT_EQ(elements, 24u);
    compare_rows(2);
    compare_rows(1);  // overlaps both
    qycompiler_result_check_tally(&tensors, &elements);
    EXPECT_EQ(tensors, 1u);
    EXPECT_EQ(elements, 48u);
    qycompiler_result_check_count(&w.net, id, 48);
    qycompiler_result_check_tally(&tensors, &elements);
    EXPECT_EQ(tensors, 1u);
    EXPECT_EQ(elements, 48u);
  });
}

// An LRN result within one and ARG indices that point at values within the
// input's rounding of the reference's (the input's two items differ in the
// last bit) are accepted, and the chip's values stay in local memory: the
// next layer reads what the chip computed.
TEST(LocalResultCheck, LrnInt8WithinOneAndArgIndicesAreNotWrittenBack) {
  const struct {
    layer_type producer;
    DATA_TYPE_T dtype;
    int store_mode;
    int diff;
  } cases[] = {{QYNET_LRN, DTYPE_INT8, STORE_MODE_4N, 1},
               {QYNET_ARG, DTYPE_INT32, STORE_MODE_1N, 7}};
  for (const auto& c : cases) {
    QY_IN_CHILD(false, {
      LocalWorld w;
      const int id = w.add_local(c.dtype, c.store_mode, {2, 3, 2, 2}, c.producer, DTYPE_FP32, 0, 2,
                                 0, 2, 0, 2);
      const int n = 2 * 3 * 2 * 2, b = elem_bytes(c.dtype);
      std::vector<uint8_t> chip(n * b), ref(n * b), back(n * b);
      const bool arg = c.producer == QYNET_ARG;
      std::vector<float> values(n, 1.5f);
      for (int i = n / 2; i < n; ++i) values[i] = std::nextafter(1.5f, 2.0f);
      for (int i = 0; i < n; ++i) {
        // Positions along axis 0 (two items): 0 or 1, both near ties.
        const int v = arg ? i % 2 : 5 * i - 50, r = arg ? 0 : v + (i % 3 == 0 ? c.diff : 0);
        memcpy(&chip[i * b], &v, b);  // little-endian: the low bytes
        memcpy(&ref[i * b], &r, b);
      }
      const bool is8 = c.dtype == DTYPE_INT8;
      if (is8) {
        w.f->dl_set_local_mem_tensor_data_fix8b(chip.data(), 2, 3, 2, 2, 0, 0x400, 0, true, true,
                                                nullptr, 1);
      } else {
        w.f->dl_set_local_mem_tensor_data(chip.data(), 2, 3, 2, 2, 0, 0x400, 0, true, false);
      }
      local_layer_result_check(&w.net, {{"t", ref.data()}, {"src", values.data()}},
                               w.net.get_tensor_source_layer(id), &w.ts, 0, GROUP_NORMAL);
      if (is8) {
        w.f->dl_get_local_mem_tensor_data_fix8b(back.data(), 2, 3, 2, 2, 0, 0x400, 0, true, true,
                                                nullptr, 1);
      } else {
        w.f->dl_get_local_mem_tensor_data(back.data(), 2, 3, 2, 2, 0, 0x400, 0, true, false);
      }
      EXPECT_EQ(back, chip) << c.producer;
    });
  }
}

}  // namespace
}  // namespace qytest
