// A compiler object whose graph the layer-builder tests fill and read back.
#ifndef QYCOMPILER_BUILDERS_FIXTURE_H_
#define QYCOMPILER_BUILDERS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface_layers.h"
#include "test_util.h"

namespace qytest {

// One builder call and what its layer must look like: type, input and
// output names in order, and the record (null check: every byte zero).
struct LayerCase {
  const char* what;
  std::function<void(void*)> build;
  const char* out;  // an output that names the layer
  qycompiler::layer_type type;
  std::vector<std::string> ins;
  std::vector<std::string> outs;
  std::function<void(const qycompiler::layer_param&)> check;
};

// Every byte of the record beyond `prefix` bytes is zero.
inline bool zero_after(const qycompiler::layer_param& p, size_t prefix) {
  const uint8_t* raw = p.layer_param_u.raw;
  for (size_t i = prefix; i < qycompiler::kLayerParamUnionSize; ++i) {
    if (raw[i] != 0) return false;
  }
  return true;
}

// A fatal builder call must add no layer first. Death-test statements run in
// a child, so the count is checked there, at exit: a layer added before the
// fatal error turns the child's status into 99.
inline void check_no_layer_added_at_exit(const qycompiler::Graph* graph) {
  static const qycompiler::Graph* watched = nullptr;
  static int before = 0;
  watched = graph;
  before = graph->layer_num();
  std::atexit([] {
    if (watched->layer_num() != before) std::_Exit(99);
  });
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override { open("QY7104X"); }
  void TearDown() override { delete_qycompiler(handle_); }

  // Replaces the object by one for another chip; the newest chip answers
  // every chip query of the process.
  void open(const char* chip) {
    if (handle_ != nullptr) delete_qycompiler(handle_);
    dir_ = make_temp_dir();
    handle_ = create_qycompiler_dir(chip, dir_.c_str());
    net_ = static_cast<qycompiler::Qycompiler*>(handle_)->get_qycompiler_net();
    graph_ = net_->get_net_graph();
  }

  qycompiler::GraphEdge* tensor(const std::string& name) const {
    return graph_->get_tensor_by_name(name);
  }
  qycompiler::GraphNode* producer(const std::string& name) const {
    qycompiler::GraphEdge* t = tensor(name);
    return t != nullptr ? t->get_src_layer() : nullptr;
  }
  // The layer that reads `name` first.
  qycompiler::GraphNode* consumer(const std::string& name) const {
    qycompiler::GraphEdge* t = tensor(name);
    return t != nullptr && !t->get_dst_layers().empty() ? t->get_dst_layers()[0] : nullptr;
  }
  int layer_count(qycompiler::layer_type type) const {
    int n = 0;
    for (const auto& kv : graph_->get_basic_graph()->get_layers()) n += kv.second->is(type);
    return n;
  }

  // Runs each case and checks its layer; by-name outputs stay unshaped
  // until tensor inference.
  void check_layer_cases(const std::vector<LayerCase>& cases, bool outputs_unshaped) {
    for (const LayerCase& c : cases) {
      SCOPED_TRACE(c.what);
      c.build(handle_);
      qycompiler::GraphNode* layer = producer(c.out);
      ASSERT_NE(layer, nullptr);
      EXPECT_EQ(layer->get_type(), c.type);
      std::vector<std::string> ins, outs;
      for (const qycompiler::GraphEdge* t : layer->get_input_tensors())
        ins.push_back(t->get_name());
      for (const qycompiler::GraphEdge* t : layer->get_output_tensors())
        outs.push_back(t->get_name());
      EXPECT_EQ(ins, c.ins);
      EXPECT_EQ(outs, c.outs);
      if (c.check) {
        c.check(layer->get_param());
      } else {
        EXPECT_TRUE(zero_after(layer->get_param(), 0));
      }
      for (const std::string& name : c.outs) {
        if (outputs_unshaped) {
          EXPECT_EQ(tensor(name)->get_param().dims, -1) << name;
        }
      }
    }
  }

  // A builder call that must end the process: the pattern matches its
  // condition and detail lines.
  struct FatalCase {
    const char* what;
    std::function<void(void*)> call;
    const char* pattern;
  };
  // Each call exits with status 255 before any layer is added.
  void check_fatal_cases(const std::vector<FatalCase>& cases) {
    for (const FatalCase& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EXIT(
          {
            check_no_layer_added_at_exit(graph_->get_basic_graph());
            c.call(handle_);
          },
          ::testing::ExitedWithCode(255), c.pattern);
    }
  }

  std::string dir_;
  void* handle_ = nullptr;
  qycompiler::qycompiler_net* net_ = nullptr;
  qycompiler::NetGraph* graph_ = nullptr;
};

inline std::vector<int> shape_of(const qycompiler::GraphEdge* t) {
  const qycompiler::tensor_param& p = t->get_param();
  return std::vector<int>(p.shape, p.shape + (p.dims > 0 ? p.dims : 0));
}

inline std::vector<std::string> names_of(const std::vector<qycompiler::GraphEdge*>& tensors) {
  std::vector<std::string> names;
  for (const qycompiler::GraphEdge* t : tensors) names.push_back(t->get_name());
  return names;
}

template <typename T>
std::vector<T> data_of(const qycompiler::GraphEdge* t) {
  return t->get_param().host_mem.to_vector<T>();
}

}  // namespace qytest

#endif  // QYCOMPILER_BUILDERS_FIXTURE_H_
