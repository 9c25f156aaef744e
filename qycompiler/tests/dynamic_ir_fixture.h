// Hand-built QY7104X nets for the dynamic-run IR tests: a net whose layer
// kinds are served by a test dynamic class with a settable firmware kind and
// height geometry, tensors with addresses and buffers, and time-step tables
// with pipeline stages.
#ifndef QYCOMPILER_DYNAMIC_IR_FIXTURE_H_
#define QYCOMPILER_DYNAMIC_IR_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_pass_fixture.h"
#include "ir_gen/qycompiler_net_ir.h"
#include "ir_gen/static_gdma_irgen_ctrl.h"
#include "layers/dynamic_layer.h"
#include "qycompiler.h"
#include "qycompiler_context.h"
#include "qycompiler_net.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "subnets/qycompiler_subnet_tpu_ir.h"
#include "test_util.h"

namespace qytest {

// Height geometry of one layer: kernel, stride and the two paddings.
struct Geo {
  int k = 1, s = 1, up = 0, down = 0;
};

class GeoDyn : public dynamic_layer {
 public:
  explicit GeoDyn(int fw) : fw(fw) {}
  int fw;
  std::map<int, Geo>* geo = nullptr;
  bool uneven = false;  // writes four bytes more than it measured

  bool if_set_to_global_layer(int) override { return false; }
  int get_fw_layer_type() const override { return fw; }
  int write_global_ir_param(void* buffer) override { return block(buffer, 4); }
  int write_local_ir_param(void* buffer) override { return block(buffer, 6); }
  // false: a class without a local block (the writer above stands unused).
  bool local_form = true;
  bool writes_local_ir() const override { return local_form; }
  int backward_hslice(int id, int out, int) override { return (out - 1) * at(id).s + at(id).k; }
  int backward_kh(int id, int kh) override { return (kh - 1) * at(id).s + at(id).k; }
  int backward_stride_h(int id, int s) override { return s * at(id).s; }
  int backward_up_pad_h(int id, int p) override { return p * at(id).s + at(id).up; }
  int backward_down_pad_h(int id, int p) override { return p * at(id).s + at(id).down; }
  int forward_height(int id, int h) override {
    return h >= at(id).k ? (h - at(id).k) / at(id).s + 1 : 0;
  }

 private:
  Geo at(int id) const {
    if (geo == nullptr || geo->count(id) == 0) return Geo();
    return geo->at(id);
  }
  int block(void* buffer, int n) {
    if (buffer == nullptr) return n;
    const int written = uneven ? n + 4 : n;
    std::memset(buffer, 0x5A, static_cast<size_t>(written));
    return written;
  }
};

// A time-step table whose pipeline stage count the test sets.
class StagedTimeStep : public NetTimeStep {
 public:
  void set_stage_num(int s) { swpipl_stage_num = s; }
  // A buffer of `id` living from step `start` to `end` at `offset`.
  void buffer(int id, int start, int end, int offset) {
    get_lmem_buffer()[mem_buffer_key{start, id, 0}] = mem_buffer_value{end, offset, 0x100};
  }
};

class DynamicIrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_chip("QY7104X");
    net = std::make_unique<qycompiler_net>();
    ng = net->get_net_graph();
    ng->clear();  // tensor and layer ids from 0
    g = ng->get_basic_graph();
    saved_layers = qycompiler_layer::qycompiler_layers_;
    saved_backslice = use_backslice_optimize;
    use_backslice_optimize = false;  // as in every dynamic subnet
    reset_moved_concat_occurrences();
  }
  void TearDown() override {
    qycompiler_layer::qycompiler_layers_ = saved_layers;
    use_backslice_optimize = saved_backslice;
    reset_moved_concat_occurrences();
    net.reset();
  }

  // Layers of `type` are served by a test class of firmware kind `fw`.
  std::shared_ptr<GeoDyn> serve(layer_type type, int fw) {
    auto object = std::make_shared<GeoDyn>(fw);
    object->geo = &geo;
    object->setParam(ng);
    qycompiler_layer::qycompiler_layers_[type] = object;
    return object;
  }

  // The tensor of that name; made with this description on first use.
  GraphEdge* T(const std::string& name, std::initializer_list<int> shape = {1, 4, 8, 8},
               DATA_TYPE_T dtype = DTYPE_FP32, TENSOR_TYPE_T type = QYNET_NEURON,
               uint64_t addr = 0) {
    if (GraphEdge* t = g->get_tensor_by_name(name)) return t;
    tensor_param p = tp(type, dtype, shape);
    p.global_mem.address = addr != 0 ? addr : 0x100000000ull + 0x10000ull * next_addr_++;
    return g->add_tensor(name, p);
  }
  GraphNode* L(layer_type type, const std::vector<std::string>& ins,
               const std::vector<std::string>& outs) {
    std::vector<GraphEdge*> in, out;
    for (auto& n : ins) in.push_back(T(n));
    for (auto& n : outs) out.push_back(T(n));
    layer_param p(type);
    return g->add_layer(p, in, out);
  }
  // Unnamed tensors until the next one made gets id `id`.
  void skip_to_tensor_id(int id) {
    for (int k = 0; GraphEdge::next_id < id; ++k) T("filler" + std::to_string(k));
  }
  int id(const std::string& name) { return g->get_tensor_by_name(name)->get_id(); }
  unsigned uid(const std::string& name) { return static_cast<unsigned>(id(name)); }

  // Runs `script` with the stream kit on its path over `cases` ("cases.txt")
  // and `expect` ("expect.py"); each of its `count` result lines must be OK.
  static void run_kit_script(const std::string& script, const std::string& cases,
                             const std::string& expect, int count) {
    const std::string dir = make_temp_dir();
    std::ofstream(dir + "/cases.txt") << cases;
    std::ofstream(dir + "/expect.py") << expect;
    std::ofstream(dir + "/kit_cases.py") << script;
    const std::string cmd = "cd '" + dir + "' && " + QY_TEST_PYTHON + " kit_cases.py '" +
                            QY_TEST_SOURCE_DIR + "/tests' > kit.log 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << "see " << dir << "/kit.log";
    std::ifstream in(dir + "/results.txt");
    int seen = 0;
    for (std::string line; std::getline(in, line); ++seen) {
      EXPECT_EQ(line.rfind("OK ", 0), 0u) << line;
    }
    EXPECT_EQ(seen, count);
  }

  std::unique_ptr<qycompiler_net> net;
  NetGraph* ng = nullptr;
  Graph* g = nullptr;
  std::map<int, Geo> geo;

 private:
  std::vector<std::shared_ptr<qycompiler_layer>> saved_layers;
  bool saved_backslice = false;
  int next_addr_ = 0;
};

inline std::string to_hex(const void* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  const uint8_t* b = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// The readable dump of what a builder holds.
inline std::string readable_dump(qycompiler::qycompiler_net_ir& ir) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  ir.write_readable_ir_to_file(f);
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

// A readable IR dump against its checked-in copy, tests/data/ir_dump/<name>.txt.
// After a deliberate change of the dump, run the tests with
// QY_REGENERATE_IR_DUMPS=1 to rewrite the copies, and review their diff.
inline void expect_dump_file(const std::string& name, const std::string& text) {
  const std::string path = std::string(QY_TEST_SOURCE_DIR) + "/tests/data/ir_dump/" + name + ".txt";
  const char* regenerate = std::getenv("QY_REGENERATE_IR_DUMPS");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path << " is missing (QY_REGENERATE_IR_DUMPS=1 writes it)";
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(text, expected) << "the dump differs from " << path;
}

// The output folder of a model compiled in a test's child process, named by
// the test and the parent's pid.
inline std::string model_out_dir(const std::string& name, pid_t parent) {
  return std::string(QY_BINARY_DIR) + "/" + name + "." + std::to_string(parent);
}

// Runs the Python `script` over dir/compilation.qymodel with arguments: the
// stream kit's folder, flatc, the model schema, the model file, then `args`.
// Removes dir; returns the exit status and what the script printed.
inline std::pair<int, std::string> walk_model_file(const std::string& dir,
                                                   const std::string& script,
                                                   const std::string& args = "") {
  std::ofstream(dir + "/walk.py") << script;
  const std::string cmd = std::string(QY_TEST_PYTHON) + " '" + dir + "/walk.py' '" +
                          QY_TEST_SOURCE_DIR + "/tests' /usr/bin/flatc '" + QY_TEST_SOURCE_DIR +
                          "/../tpu-qymodel/schema/qymodel.fbs' '" + dir + "/compilation.qymodel' " +
                          args + " > '" + dir + "/walk.txt' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(dir + "/walk.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return {rc, text};
}

// The flat interface's checked dynamic compile step by step, with `inspect`
// called on the net's subnets before the net is emptied, which the compile
// flow does at its end.
inline void compile_ir_and_inspect(void* handle, const std::map<std::string, const void*>& inputs,
                                   const std::map<std::string, const void*>& refs,
                                   const std::string& name,
                                   const std::function<void(qycompiler_net*)>& inspect) {
  Qycompiler* qc = static_cast<Qycompiler*>(handle);
  qycompiler_net* net = qc->get_qycompiler_net();
  Context* ctx = qc->get_qycompiler_context();
  qc->backend_setup();
  ctx->new_neuron_net_compile(name);
  ctx->dump_ref_data_enable();
  net->compile_multi_subnet(ctx, true, inputs, refs);
  inspect(net);
  net->clear();
}

// The readable dumps of every dynamic subnet of a compiled net, in order.
inline std::string dynamic_subnet_dumps(qycompiler_net* net) {
  std::string text;
  for (const auto& sub : net->get_sub_nets()) {
    if (sub->get_subnet_type() != SUBNET_IR) continue;
    text += "== dynamic subnet\n" +
            readable_dump(*static_cast<qycompiler_subnet_tpu_ir*>(sub.get())->get_net_ir());
  }
  return text;
}

}  // namespace qytest

#endif  // QYCOMPILER_DYNAMIC_IR_FIXTURE_H_
