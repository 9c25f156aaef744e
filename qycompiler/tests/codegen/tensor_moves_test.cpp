// Tensor data moves: every move of a time step reaches the DMA controller
// operation of its tensor kind, under the command-id prefix of that kind.
// The controller here records its calls; the prefix is read from the
// recording stub backend at the moment the controller is called. Each test
// runs in a child process (the backend binding is process-wide).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "cmd_gen/tensor_gdma_util.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "graph_test_layer.h"
#include "interface/qycompiler_if_guard.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

namespace qytest {
namespace {

struct CtrlCall {
  std::string op;
  std::string prefix;  // the prefix set last before the call, "" when none
  NetGraph* graph;
  Context* ctx;
  void* node;
  int tensor_id;
  NetTimeStep* ts;
  int ts_idx;
  group_type_t group;
  int count_only;  // of the tensor object, during the call
};

class RecordingCtrl : public tensor_gdma_ctrl {
 public:
  std::vector<CtrlCall> calls;

#define RECORD_SLOT(name)                                                                  \
  void name(NetGraph* g, Context* c, void* n, int id, NetTimeStep* ts, int idx) override { \
    record(#name, g, c, n, id, ts, idx);                                                   \
  }
  RECORD_SLOT(coeff_load_cmdgen)
  RECORD_SLOT(coeff_fc_load_cmdgen)
  RECORD_SLOT(coeff_winograd_load_cmdgen)
  RECORD_SLOT(neuron_load_cmdgen)
  RECORD_SLOT(neuron_3ic_load_cmdgen)
  RECORD_SLOT(coeff_neuron_load_cmdgen)
  RECORD_SLOT(coeff_align_load_cmdgen)
  RECORD_SLOT(neuron_store_cmdgen)
  RECORD_SLOT(neuron_fc_store_cmdgen)
  RECORD_SLOT(neuron_move_cmdgen)
  RECORD_SLOT(tensor_ld_g2l2_cmdgen)
#undef RECORD_SLOT

 private:
  void record(const char* op, NetGraph* g, Context* c, void* n, int id, NetTimeStep* ts, int idx) {
    std::string prefix;
    const stub_call* last = StubLog::last();
    if (last != nullptr && std::string(last->symbol) == "set_cmd_id_prefix") {
      prefix = reinterpret_cast<const char*>(last->args[1].bits);
    }
    const int count_only = g->get_qycompiler_tensor(id)->count_only;
    calls.push_back({op, prefix, g, c, n, id, ts, idx, get_group_type(), count_only});
  }
};

// A net with one tensor of every kind, named "t<kind>", bound to the QY7104
// recording stub and a recording controller.
struct MoveBench {
  explicit MoveBench(const char* chip = "QY7104", qytpu_arch arch = QY7104) {
    new TPUInfo(chip);
    QYFunc::init(arch);
    net = std::make_unique<NetGraph>();
    Named ins;
    for (int k = QYNET_NEURON; k <= QYNET_COEFF_ALIGN; ++k) {
      ins.emplace_back("t" + std::to_string(k),
                       tp(static_cast<TENSOR_TYPE_T>(k), DTYPE_FP32, {1, 4, 2, 2}));
    }
    layer_param p(QYNET_ACTIVE);
    net->get_basic_graph()->add_layer(p, ins, Named{{"out", neuron({1, 4, 2, 2})}});
    ctrl = std::make_shared<RecordingCtrl>();
    tensor_gdma_ctrl::inst = ctrl;
    StubLog::reset();
  }
  int id(int kind) { return net->get_tensor_id_by_name("t" + std::to_string(kind)); }

  std::unique_ptr<NetGraph> net;
  std::shared_ptr<RecordingCtrl> ctrl;
  Context ctx;
  NetTimeStep ts;
  int node = 0;  // the command-id node is only passed through
};

TEST(TensorMoves, EveryKindReachesItsControllerOperationWithItsPrefix) {
  struct Row {
    TENSOR_TYPE_T kind;
    const char* load_op;  // "" : the load does nothing
    const char* load_prefix;
    bool stores;  // the store reaches neuron_store_cmdgen with ST_%d_N
  };
  const Row rows[] = {
      {QYNET_NEURON, "neuron_load_cmdgen", "LD_%d_N", true},
      {QYNET_COEFF, "coeff_load_cmdgen", "LD_%d_C", false},
      {QYNET_COEFF_NEURON, "coeff_neuron_load_cmdgen", "LD_%d_C_N", false},
      {QYNET_COEFF_FC, "coeff_load_cmdgen", "LD_%d_C", false},
      {QYNET_COEFF_WINOGRAD, "coeff_winograd_load_cmdgen", "LD_%d_C", false},
      {QYNET_NEURON_FC, "neuron_load_cmdgen", "LD_%d_N", true},
      {QYNET_NEURON_CONST, "neuron_load_cmdgen", "LD_%d_N", false},
      {QYNET_NEURON_SHAPE, "", "", false},
      {QYNET_NEURON_CPU, "neuron_load_cmdgen", "LD_%d_N", true},
      {QYNET_NEURON_ARRAY, "", "", false},
      {QYNET_NEURON_FLOW, "", "", false},
      {QYNET_NEURON_3IC, "neuron_3ic_load_cmdgen", "LD_%d_N", false},
      {QYNET_CPU_CONST, "", "", false},
      {QYNET_COEFF_ALIGN, "coeff_align_load_cmdgen", "LD_%d_CA", false},
  };
  QY_IN_CHILD(true, {
    MoveBench b;
    auto fmt = [](const char* pattern, int id) {
      char s[64];
      snprintf(s, sizeof(s), pattern, id);
      return std::string(s);
    };
    for (const Row& r : rows) {
      const int id = b.id(r.kind);
      const std::string what = get_tensor_type_short_string(r.kind);
      struct Move {
        ld_st_type type;
        std::string op, prefix;
      };
      const Move moves[] = {
          {TIMESTEP_LOAD, r.load_op, r.load_op[0] ? fmt(r.load_prefix, id) : ""},
          {TIMESTEP_STORE, r.stores ? "neuron_store_cmdgen" : "",
           r.stores ? fmt("ST_%d_N", id) : ""},
          {TIMESTEP_MOVE, "neuron_move_cmdgen", fmt("G2G_%d_N", id)},
          {TIMESTEP_LD_G2L2, "tensor_ld_g2l2_cmdgen", fmt("G2L2_%d_N", id)},
      };
      for (const Move& m : moves) {
        b.ctrl->calls.clear();
        StubLog::reset();
        std::pair<int, ld_st_type> entry(id, m.type);
        call_tensor_gdma_operation(b.net.get(), &b.ctx, &b.node, entry, &b.ts, 5, GROUP_3D);
        const std::string ctx = what + " move type " + std::to_string(m.type);
        if (m.op.empty()) {
          // Nothing at all: no controller call and no prefix.
          EXPECT_TRUE(b.ctrl->calls.empty()) << ctx;
          EXPECT_EQ(StubLog::count(), 0) << ctx;
          continue;
        }
        ASSERT_EQ(b.ctrl->calls.size(), 1u) << ctx;
        const CtrlCall& c = b.ctrl->calls[0];
        EXPECT_EQ(c.op, m.op) << ctx;
        EXPECT_EQ(c.prefix, m.prefix) << ctx;
        EXPECT_EQ(c.graph, b.net.get()) << ctx;
        EXPECT_EQ(c.ctx, &b.ctx) << ctx;
        EXPECT_EQ(c.node, &b.node) << ctx;
        EXPECT_EQ(c.tensor_id, id) << ctx;
        EXPECT_EQ(c.ts, &b.ts) << ctx;
        EXPECT_EQ(c.ts_idx, 5) << ctx;
        EXPECT_EQ(c.group, GROUP_3D) << ctx;
        // The prefix went to the node the move was given.
        ASSERT_EQ(StubLog::count(), 1) << ctx;
        EXPECT_EQ(StubLog::at(0)->args[0].bits, reinterpret_cast<uint64_t>(&b.node)) << ctx;
      }
    }
  });
}

TEST(TensorMoves, ProgressDotsLogLinesAndCycleCounting) {
  QY_IN_CHILD(true, {
    MoveBench b;
    qylog::set_v(4);
    const int n = b.id(QYNET_NEURON), w = b.id(QYNET_COEFF_WINOGRAD), s = b.id(QYNET_NEURON_SHAPE);
    b.ts.get_double_buffer_tensor_info()[w] = 0;
    auto neuron_obj = b.net->get_qycompiler_tensor(n);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    neuron_obj->gdma_operation(&b.ctx, &b.node, n, &b.ts, 0, TIMESTEP_LOAD, GROUP_NORMAL);
    neuron_obj->gdma_operation(&b.ctx, &b.node, n, &b.ts, 0, TIMESTEP_STORE, GROUP_NORMAL);
    b.net->get_qycompiler_tensor(w)->gdma_operation(&b.ctx, &b.node, w, &b.ts, 0, TIMESTEP_LOAD,
                                                    GROUP_NORMAL);
    b.net->get_qycompiler_tensor(s)->gdma_operation(&b.ctx, &b.node, s, &b.ts, 0, TIMESTEP_LD_G2L2,
                                                    GROUP_NORMAL);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "....");  // one dot per move that did something
    EXPECT_NE(err.find("load neuron tensor_id " + std::to_string(n)), std::string::npos) << err;
    EXPECT_NE(
        err.find("load coeff winograd tensor_id " + std::to_string(w) + " if_double_buffer = 1"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("load tensor_id " + std::to_string(s) + " to l2mem"), std::string::npos)
        << err;
    // The store has no line of its own.
    EXPECT_EQ(err.find("store"), std::string::npos) << err;

    // Counting cycles: the same controller call, no dot, no line, and the
    // flag is back to 0 afterwards.
    b.ctrl->calls.clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    neuron_obj->get_gdma_cycle_count(&b.ctx, &b.node, n, &b.ts, 0, TIMESTEP_LOAD, GROUP_NORMAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("load neuron"), std::string::npos);
    ASSERT_EQ(b.ctrl->calls.size(), 1u);
    EXPECT_EQ(b.ctrl->calls[0].op, "neuron_load_cmdgen");
    EXPECT_EQ(b.ctrl->calls[0].count_only, 1);
    EXPECT_EQ(b.ctrl->calls[0].prefix, "LD_" + std::to_string(n) + "_N");
    EXPECT_EQ(neuron_obj->count_only, 0);
  });
}

TEST(TensorMoves, GroupTypeOfTheLatestMoveStaysWithTheController) {
  QY_IN_CHILD(true, {
    MoveBench b;
    const int cst = b.id(QYNET_NEURON_CONST);
    // A store of a constant does nothing, but the group type is handed over.
    b.net->get_qycompiler_tensor(cst)->gdma_operation(&b.ctx, &b.node, cst, &b.ts, 0,
                                                      TIMESTEP_STORE, GROUP_3D);
    EXPECT_TRUE(b.ctrl->calls.empty());
    EXPECT_EQ(b.ctrl->get_group_type(), GROUP_3D);
    b.net->get_qycompiler_tensor(cst)->gdma_operation(&b.ctx, &b.node, cst, &b.ts, 0,
                                                      TIMESTEP_STORE, GROUP_NORMAL);
    EXPECT_EQ(b.ctrl->get_group_type(), GROUP_NORMAL);
  });
}

TEST(TensorMoves, FatalMoves) {
  // A 3-D group on the QY7102 ends the process even for a move that does nothing.
  QY_CHILD_DIES(true, 255, "!group_type(.|\n)*ASSERT info: 7102 has not 3D groups!", {
    MoveBench b("QY7102", QY7102);
    const int s = b.id(QYNET_NEURON_SHAPE);
    b.net->get_qycompiler_tensor(s)->gdma_operation(&b.ctx, &b.node, s, &b.ts, 0, TIMESTEP_STORE,
                                                    GROUP_3D);
  });
  // The shared 19-argument stride move never reaches QY7102's 18-argument entry.
  QY_CHILD_DIES(true, 255, "has no QY7102 form \\(its entry takes 18\\)", {
    MoveBench b("QY7102", QY7102);
    const int64_t strides[4] = {16, 4, 2, 1};
    gdma_util::stride_move(b.net->chip(), 0, 0, 0, 1, 4, 2, 2, strides, strides, 0,
                           gdma_util::kToLocal, &b.node);
  });
  QY_CHILD_DIES(true, 255, "Unknown timestep gdma type 4", {
    MoveBench b;
    const int n = b.id(QYNET_NEURON);
    b.net->get_qycompiler_tensor(n)->gdma_operation(&b.ctx, &b.node, n, &b.ts, 0,
                                                    static_cast<ld_st_type>(4), GROUP_NORMAL);
  });
}

// A fatal stop of the backend while a layer group's move makes its commands
// (an encoder's or the C model's assertion) names the move and its tensor:
// no layer's generation is in progress there.
TEST(TensorMoves, AFatalStopInsideAMoveNamesTheMoveAndItsTensor) {
  struct DyingCtrl : RecordingCtrl {
    void neuron_load_cmdgen(NetGraph*, Context*, void*, int, NetTimeStep*, int) override {
      std::exit(255);
    }
  };
  QY_CHILD_DIES(true, 255,
                "code generation stopped in the load of tensor 't[0-9]+' \\(tensor_id=[0-9]+\\)", {
                  MoveBench b;
                  tensor_gdma_ctrl::inst = std::make_shared<DyingCtrl>();
                  const int n = b.id(QYNET_NEURON);
                  b.net->get_qycompiler_tensor(n)->gdma_operation(&b.ctx, &b.node, n, &b.ts, 0,
                                                                  TIMESTEP_LOAD, GROUP_NORMAL);
                });
}

// ---- the controller singleton and its failing defaults

TEST(TensorGdmaCtrl, SingletonLifecycle) {
  QY_IN_CHILD(false, {
    new TPUInfo("QY7104X");
    EXPECT_EQ(tensor_gdma_ctrl::instance(), nullptr);
    tensor_gdma_ctrl* first = tensor_gdma_ctrl::init(QY7104X);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tensor_gdma_ctrl::init(QY7102), first);  // a second init keeps the first
    tensor_gdma_ctrl::deinit();
    EXPECT_EQ(tensor_gdma_ctrl::instance(), nullptr);
    EXPECT_NE(tensor_gdma_ctrl::init(Corvid2), nullptr);
    tensor_gdma_ctrl::deinit();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tensor_gdma_ctrl::init(7), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("invalid arch7"), std::string::npos);
  });
}

TEST(TensorGdmaCtrl, MissingOperationsNameThemselvesAndTheChip) {
  struct Case {
    void (tensor_gdma_ctrl::*op)(NetGraph*, Context*, void*, int, NetTimeStep*, int);
    const char* name;
  };
  const Case cases[] = {
      {&tensor_gdma_ctrl::coeff_align_load_cmdgen, "coeff_align_load"},
      {&tensor_gdma_ctrl::tensor_ld_g2l2_cmdgen, "tensor_ld_g2l2"},
      {&tensor_gdma_ctrl::coeff_winograd_load_cmdgen, "coeff_winograd_load_cmdgen"},
      {&tensor_gdma_ctrl::neuron_fc_store_cmdgen, "neuron_fc_store"},
  };
  for (const Case& c : cases) {
    QY_CHILD_DIES(false, 255,
                  std::string("Not implemented \\(") + c.name +
                      "\\) on QY7104(.|\n)*0(.|\n)*ASSERT info: none\\.",
                  {
                    new TPUInfo("QY7104");
                    tensor_gdma_ctrl ctrl;
                    (ctrl.*c.op)(nullptr, nullptr, nullptr, 0, nullptr, 0);
                  });
  }
}

// ---- the per-layer dispatch of a global layer

class GlobalProbe : public qycompiler_layer {
 public:
  int calls = 0;
  Context* seen_ctx = nullptr;
  int seen_id = -1;
  std::string prefix;  // set on the context's node when the layer runs
  bool if_set_to_global_layer(int) override { return true; }
  void global_layer_proc() override {
    const stub_call* last = StubLog::last();
    if (last != nullptr && std::string(last->symbol) == "set_cmd_id_prefix") {
      prefix = reinterpret_cast<const char*>(last->args[1].bits);
    }
    ++calls;
    seen_ctx = ctx;
    seen_id = layer_id;
  }
};

TEST(CmdGenDispatch, GlobalLayerNamesItsCommandsAndCallsItsObject) {
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    NetGraph net;
    auto probe = std::make_shared<GlobalProbe>();
    probe->setParam(&net);
    qycompiler_layer::qycompiler_layers_[QYNET_CONV] = probe;
    layer_param p(QYNET_CONV);
    p.layer_param_u.conv_param.use_winograd = 1;
    GraphNode* l = net.get_basic_graph()->add_layer(p, Named{{"x", neuron({1, 4, 2, 2})}},
                                                    Named{{"y", neuron({1, 4, 2, 2})}});
    Context ctx;
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x2000);
    StubLog::reset();
    qylog::set_v(4);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call_gdma_include_layer_compiler(l, &ctx), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "...");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Global layer id " + std::to_string(l->id) + " layer type "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" winograd compute"), std::string::npos) << err;
    ASSERT_EQ(StubLog::count(), 1);
    EXPECT_EQ(std::string(StubLog::at(0)->symbol), "set_cmd_id_prefix");
    EXPECT_EQ(StubLog::at(0)->args[0].bits, 0x2000u);
    EXPECT_EQ(probe->calls, 1);
    EXPECT_EQ(probe->seen_ctx, &ctx);
    EXPECT_EQ(probe->seen_id, l->id);
    EXPECT_EQ(probe->prefix, "LAYER_" + std::to_string(l->id));
  });
}

// An arithmetic shift by a tensor with its shift input missing: the QY7104
// generator reads input 1 by position. Under the flat interface's guard the
// compile ends naming the layer, not only the library's range message.
TEST(CmdGenDispatch, AGeneratorReadingAMissingInputEndsNamingTheLayer) {
  QY_CHILD_DIES(true, 255, "code generation stopped in layer_id=[0-9]+ type=QYNET_ARITH_SHIFT", {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    NetGraph net;
    layer_param p(QYNET_ARITH_SHIFT);
    p.layer_param_u.arith_shift_param.shift_is_const = 0;
    GraphNode* l = net.get_basic_graph()->add_layer(
        p, Named{{"x", tp(QYNET_NEURON, DTYPE_INT32, {1, 4, 2, 2})}},
        Named{{"y", tp(QYNET_NEURON, DTYPE_INT32, {1, 4, 2, 2})}});
    Context ctx;
    qycompiler::flat_call("finish_qycompiler", [&] { call_gdma_include_layer_compiler(l, &ctx); });
  });
}

}  // namespace
}  // namespace qytest
