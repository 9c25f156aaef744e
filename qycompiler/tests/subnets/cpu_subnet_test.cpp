// CPU subnet execution: a TOPK layer between two TPU layers runs once
// through the stand-in CPU-operator library on the C model's device memory
// when reference data is given, never without, and its outputs are checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "qycpu_binding.h"
#include "qycpu_params.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "subnets/qycompiler_subnet_cpu.h"
#include "test_util.h"

namespace qytest {
namespace {

// The C model writes the arrays of a failed comparison into the current
// folder: each child process works in a folder of its own.
struct ChipFirst {
  ChipFirst() {
    EXPECT_EQ(chdir(make_temp_dir().c_str()), 0);
    new TPUInfo("QY7104X");
  }
};

// x -> RELU -> a -> TOPK(k=3) -> v, i -> RELU -> y; a, v and i in device memory.
// Another operator kind may take TOPK's place (with TOPK's record).
struct CpuWorld : ChipFirst {
  explicit CpuWorld(int op = CPU_TOPK) {
    f = QYFunc::init(QY7104X);
    f->dl_cmodel_init(0, 0x1000000);
    g = net.get_basic_graph();
    layer_param relu(QYNET_RELU);
    const tensor_param a = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, 6});
    const tensor_param v = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, 3});
    const tensor_param i = tp(QYNET_NEURON, DTYPE_INT32, {1, 1, 1, 3});
    g->add_layer(relu, Named{{"x", a}}, Named{{"a", a}});
    layer_param cpu(QYNET_CPU);
    cpu.layer_param_u.cpu_param.op_type = op;
    topk.k = 3;
    topk.dim = -1;
    cpu.layer_param_u.cpu_param.param = &topk;
    cpu.layer_param_u.cpu_param.param_size = sizeof(topk);
    layer = g->add_layer(cpu, Named{{"a", a}}, Named{{"v", v}, {"i", i}});
    g->add_layer(relu, Named{{"v", v}}, Named{{"y", v}});
    uint64_t off = 0x10000;
    for (const char* n : {"a", "v", "i"}) {
      g->get_tensor_by_name(n)->param.global_mem = {TPUInfo::current().get_gmem_start() + off,
                                                    0x100, off};
      memset(mem(n), 0x5a, 0x100);
      off += 0x10000;
    }
    const float values[6] = {3, 1, 4, 1.5f, 9, 2.6f};
    memcpy(mem("a"), values, sizeof(values));
    ctx = std::make_unique<Context>();
    ctx->m_subnet_info_vec.resize(1);
    ctx->m_cur_subnet_num_vec = {1};
    sub = std::make_unique<qycompiler_subnet_cpu>(
        nullptr, std::vector<GraphNode*>{layer},
        std::vector<GraphEdge*>{g->get_tensor_by_name("a")},
        std::vector<GraphEdge*>{g->get_tensor_by_name("v"), g->get_tensor_by_name("i")});
    sub->get_pass_ir()->net_graph = &net;
    sub->get_pass_ir()->graph = g;
  }
  ~CpuWorld() {
    sub.reset();
    ctx.reset();
  }
  uint8_t* mem(const char* n) {
    return f->get_global_memaddr(g->get_tensor_by_name(n)->param.global_mem);
  }
  template <typename T>
  std::vector<T> read(const char* n, int count) {
    std::vector<T> v(count);
    memcpy(v.data(), mem(n), count * sizeof(T));
    return v;
  }

  QYFunc* f = nullptr;
  NetGraph net;
  Graph* g = nullptr;
  cpu_topk_param topk;
  GraphNode* layer = nullptr;
  std::unique_ptr<Context> ctx;
  std::unique_ptr<qycompiler_subnet_cpu> sub;
};

// By hand: the three largest of {3, 1, 4, 1.5, 9, 2.6} and their places.
const float kTop[3] = {9, 4, 3};
const int32_t kIdx[3] = {4, 2, 0};

TEST(CpuSubnet, RunsOnceWithReferenceDataAndComparesItsOutputs) {
  QY_IN_CHILD(true, {
    CpuWorld w;
    qycpu_setup();
    EXPECT_EQ(w.sub->codegen_and_compare({}, {{"v", kTop}, {"i", kIdx}}, w.ctx.get()), 0);
    EXPECT_EQ(w.read<float>("v", 3), std::vector<float>(kTop, kTop + 3));
    EXPECT_EQ(w.read<int32_t>("i", 3), std::vector<int32_t>(kIdx, kIdx + 3));
    // Zeroed up to the outputs' size, nothing past it.
    EXPECT_EQ(w.mem("v")[12], 0x5a);
    EXPECT_TRUE(w.ctx->get_cpu_compute_flag());
    ASSERT_EQ(w.ctx->m_subnet_info_vec[0].size(), 1u);
    SUBNET_INFO_T* r = w.ctx->m_subnet_info_vec[0][0];
    EXPECT_EQ(r->subnet_mode, 1);
    EXPECT_EQ(r->cpu_info.op_type, CPU_TOPK);
    EXPECT_EQ(r->output_names, (std::vector<std::string>{"v", "i"}));
    int dims[4];
    w.net.get_tensor_dim_dyn(w.g->get_tensor_by_name("i")->get_id(), dims, 4);
    EXPECT_EQ(dims[3], 3);
  });
}

TEST(CpuSubnet, WithoutReferenceDataOnlyRecords) {
  // No CPU-operator library is bound: it is never needed.
  QY_IN_CHILD(false, {
    CpuWorld w;
    qylog::set_v(3);
    EXPECT_EQ(w.sub->codegen_and_compare({}, {}, w.ctx.get()), 0);
    EXPECT_FALSE(w.ctx->get_cpu_compute_flag());
    EXPECT_EQ(w.ctx->m_subnet_info_vec[0].size(), 1u);
    EXPECT_EQ(w.mem("v")[0], 0x5a);
  });
}

TEST(CpuSubnet, ReplacementGoesIntoTheDeviceBlockOnly) {
  QY_IN_CHILD(true, {
    CpuWorld w;
    qycpu_setup();
    const float other[6] = {0, 5, 1, 7, 2, 6};
    const float top[3] = {7, 6, 5};
    const int32_t idx[3] = {3, 5, 1};
    EXPECT_EQ(w.sub->codegen_and_compare({}, {{"a@qyreplace", other}, {"v", top}, {"i", idx}},
                                         w.ctx.get()),
              0);
    EXPECT_EQ(w.read<float>("a", 6), std::vector<float>(other, other + 6));
    // The block's bytes past the tensor are left alone.
    EXPECT_EQ(w.mem("a")[24], 0x5a);
  });
}

TEST(CpuSubnet, WrongResultEndsTheCompile) {
  QY_CHILD_DIES(true, 255, "global_compare failed!", {
    CpuWorld w;
    qycpu_setup();
    const int32_t wrong[3] = {4, 0, 2};
    w.sub->codegen_and_compare({}, {{"v", kTop}, {"i", wrong}}, w.ctx.get());
  });
  QY_CHILD_DIES(false, 255, "qycpu_process != __null", {
    CpuWorld w;
    w.sub->codegen_and_compare({}, {{"v", kTop}}, w.ctx.get());
  });
}

// A host layer that cannot run ends the process with one line naming the
// layer and what is missing: checked before code generation and when it runs.
TEST(CpuSubnet, HostLayerThatCannotRunEndsWithOneLine) {
  const std::string no_kind =
      "layer 'v' \\(BOX_WITH_NMS_LIMIT\\) runs on the host CPU: the host CPU-operator library "
      "does not compute operator kind 34\n";
  const std::string no_library =
      "layer 'v' \\(TOPK\\) runs on the host CPU: libqycpu.so was not found beside "
      "libqycompiler.so or on the loader's path\n";
  struct Case {
    bool with_library;
    int op;
    bool run;  // through the run itself, else the check before code generation
    const std::string& pattern;
  };
  const Case cases[] = {
      {true, CPU_BOX_WITH_NMS_LIMIT, false, no_kind},
      {true, CPU_BOX_WITH_NMS_LIMIT, true, no_kind},
      {false, CPU_TOPK, false, no_library},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + (c.run ? " (run)" : ""));
    QY_CHILD_DIES(c.with_library, 255, c.pattern, {
      CpuWorld w(c.op);
      qycpu_setup();
      if (c.run) {
        w.sub->codegen_and_compare({}, {{"v", kTop}, {"i", kIdx}}, w.ctx.get());
      } else {
        w.sub->require_host_run();
      }
      exit(0);
    });
  }
  // A kind it computes passes the check before code generation.
  QY_IN_CHILD(true, {
    CpuWorld w;
    qycpu_setup();
    w.sub->require_host_run();
  });
}

}  // namespace
}  // namespace qytest
