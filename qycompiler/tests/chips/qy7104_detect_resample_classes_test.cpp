// QY7104 classes of the detection outputs, YOLO, upsampling (plain and by
// mask), interpolation and the TF split, and the lookup, group-norm and
// masked-fill classes: where each layer runs, which kernel its global hook
// reaches on the recording stand-in (the same calls as its generator's, so
// the class hands it the layer unchanged), the split's scratch query and
// local call, and every refusal with its line and status 255.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_hook_fixture.h"
#include "port_layer_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "stub_record_checks.h"
#include "test_util.h"

namespace qytest {
namespace detect_resample {
namespace {

using port_graph::add_port_layer;
using port_graph::addr_of;
using port_graph::Port;

constexpr DATA_TYPE_T F32 = DTYPE_FP32, I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I16 = DTYPE_INT16,
                      I32 = DTYPE_INT32;
// Third member of a Port where given. In the 4N mode 8-bit batches count in groups of four, which
// is why the local split table below expects batch 6 to become 2.
constexpr int k4N = STORE_MODE_4N;

// For rows that need no parameters: the record stays as layer_param(type) made it.
void none(layer_param&) {}
// Every dimension after the channels doubles in the tables that use this: {1, 3, 4, 4} gives {1,
// 3, 8, 8}, and with five dims {2, 3, 2, 4, 5} gives {2, 3, 4, 8, 10}.
void upsample2(layer_param& p) { p.layer_param_u.upsample_param.size = 2; }
// The first values have to agree with the 255 channels of the yolo shapes in the tables: 3 * (80 +
// 4 + 1) = 255.
void yolo(layer_param& p) { p.layer_param_u.yolo_param = {3, 80, 4, 0, 1}; }
void interp(layer_param& p) {
  auto& q = p.layer_param_u.interp_param;
  q.shape_is_fixed = 1;
  q.align_corners = 1;
  q.platform_sp = 2;
}
void groupnorm3(layer_param& p) { p.layer_param_u.group_norm_param = {2, 3, 1e-5f}; }
void fill(layer_param& p) { p.layer_param_u.masked_fill_param.value = -2.5f; }
// An even split into `parts` along `axis`, or the sizes given.
void split(layer_param& p, int axis, std::vector<int> sizes) {
  // The length of `sizes` picks the form. One element is the even split: {3} stores split_num = 1
  // and split_size[0] = 3, and the layer is expected to make three equal parts. With two or more
  // elements split_num is the part count and every entry is one part's size along the axis.
  auto& s = p.layer_param_u.split_tf_layer_param;
  s.axis = axis;
  s.split_num = static_cast<int>(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) s.split_size[i] = sizes[i];
}

// The chip is chosen before the graph makes its layer objects.
struct Qy7104Chosen {
  // This is a base class because C++ constructs bases before members, so the chip exists before
  // Layer::net does. The same statement in the body of Layer's constructor would run only after
  // the graph had been constructed.
  Qy7104Chosen() { new TPUInfo("QY7104"); }
};

// One layer of `type` on the QY7104: inputs in slots 0.., outputs in 9...
struct Layer : Qy7104Chosen {
  // `set` is a plain function pointer, so a lambda passed here cannot capture. Tests that take
  // parameters from a table row at run time write them into the graph's record after construction
  // instead.
  Layer(layer_type type, const std::vector<Port>& ins, const std::vector<Port>& outs,
        void (*set)(layer_param&), bool dynamic = false) {
    // The assignment replaces the whole record, so it has to come before `set`; the other way
    // round it would wipe the parameters just written.
    lp = layer_param(type);
    set(lp);
    net.set_dynamic(dynamic);
    id = add_port_layer(net.get_basic_graph(), lp, ins, outs);
    in_ids = net.get_layer_input_tensors(id);
    out_ids = net.get_layer_output_tensors(id);
  }
  // Borrowed pointer: ownership stays with the smart pointer the graph hands out, so use it only
  // while this Layer is alive and do not delete it.
  qycompiler_layer* layer() { return net.get_qycompiler_layer(id).get(); }

  NetGraph net;
  Context ctx;
  // The record as it was handed to add_port_layer. Later changes are made to the graph's record,
  // reached through net.get_layer_param(id), and this one does not follow them.
  layer_param lp;
  int id = -1;
  // In slot order, so in_ids[1] of a lookup is its table.
  std::vector<int> in_ids, out_ids;
};

// ---- placement

struct Placement {
  // Printed through SCOPED_TRACE, so a failure inside the loop names its row.
  const char* what;
  layer_type type;
  std::vector<Port> ins, outs;
  // Lambdas in the table must be free of captures to convert to this type, hence the axis and
  // sizes written out inside each one.
  void (*set)(layer_param&);
  bool dynamic;
  // Expected answer of if_set_to_global_layer. For static 4-dim splits it turns on type and axis:
  // along the batch fp32 and int32 stay local while int8 and int16 go global, and int8 along other
  // axes stays local. Five dims or a dynamic graph make a split global. Axis -4 of 4 dims is -4 +
  // 4 = 0 and must be placed as axis 0 is.
  bool global;
};

// clang-format off
const Placement kPlacements[] = {
    {"upsample of a 4-D input", QYNET_UPSAMPLE, {{F32, {1, 3, 4, 4}}}, {{F32, {1, 3, 8, 8}}}, upsample2, false, false},
    {"upsample of a 3-D 8-bit input", QYNET_UPSAMPLE, {{I8, {3, 4, 4}, k4N}}, {{I8, {3, 8, 8}, k4N}}, upsample2, false, false},
    {"upsample of a 5-D input", QYNET_UPSAMPLE, {{F32, {1, 3, 2, 4, 4}}}, {{F32, {1, 3, 4, 8, 8}}}, upsample2, false, true},
    {"upsample by mask", QYNET_UPSAMPLEMASK, {{F32, {1, 3, 4, 4}}, {F32, {1, 3, 4, 4}}}, {{F32, {1, 3, 8, 8}}}, none, false, true},
    {"SSD detection output", QYNET_SSD_DETECT_OUT, {{F32, {1, 16}}, {F32, {1, 8}}, {F32, {1, 2, 16}}}, {{F32, {1, 1, 10, 7}}}, none, false, true},
    {"YOLOv3 detection output", QYNET_YOLOV3_DETECT_OUT, {{F32, {1, 255, 13, 13}}}, {{F32, {1, 1, 10, 7}}}, none, false, true},
    {"yolo", QYNET_YOLO, {{F32, {1, 255, 13, 13}}}, {{F32, {1, 255, 13, 13}}}, yolo, false, true},
    {"interpolation of a 4-D input", QYNET_INTERP, {{F32, {1, 3, 4, 4}}}, {{F32, {1, 3, 8, 8}}}, interp, false, true},
    {"split fp32 along the batch", QYNET_SPLIT_TF, {{F32, {4, 3, 2, 2}}}, {{F32, {2, 3, 2, 2}}, {F32, {2, 3, 2, 2}}},
     [](layer_param& p) { split(p, 0, {2}); }, false, false},
    {"split int32 along axis -4 (the batch)", QYNET_SPLIT_TF, {{I32, {4, 3, 2, 2}}}, {{I32, {2, 3, 2, 2}}, {I32, {2, 3, 2, 2}}},
     [](layer_param& p) { split(p, -4, {2}); }, false, false},
    {"split int8 along the batch", QYNET_SPLIT_TF, {{I8, {4, 3, 2, 2}, k4N}}, {{I8, {2, 3, 2, 2}, k4N}, {I8, {2, 3, 2, 2}, k4N}},
     [](layer_param& p) { split(p, 0, {2}); }, false, true},
    {"split int8 along axis -4 (the batch)", QYNET_SPLIT_TF, {{I8, {4, 3, 2, 2}, k4N}}, {{I8, {2, 3, 2, 2}, k4N}, {I8, {2, 3, 2, 2}, k4N}},
     [](layer_param& p) { split(p, -4, {2}); }, false, true},
    {"split int16 along the batch", QYNET_SPLIT_TF, {{I16, {4, 3, 2, 2}}}, {{I16, {2, 3, 2, 2}}, {I16, {2, 3, 2, 2}}},
     [](layer_param& p) { split(p, 0, {2}); }, false, true},
    {"split int8 along the channels", QYNET_SPLIT_TF, {{I8, {4, 6, 2, 2}, k4N}}, {{I8, {4, 2, 2, 2}, k4N}, {I8, {4, 4, 2, 2}, k4N}},
     [](layer_param& p) { split(p, 1, {2, 4}); }, false, false},
    {"split int8 along axis -1", QYNET_SPLIT_TF, {{I8, {4, 6, 2, 2}, k4N}}, {{I8, {4, 6, 2, 1}, k4N}, {I8, {4, 6, 2, 1}, k4N}},
     [](layer_param& p) { split(p, -1, {2}); }, false, false},
    {"split of a 5-D input", QYNET_SPLIT_TF, {{F32, {2, 4, 3, 2, 2}}}, {{F32, {2, 2, 3, 2, 2}}, {F32, {2, 2, 3, 2, 2}}},
     [](layer_param& p) { split(p, 1, {2}); }, false, true},
    {"split in a dynamic graph", QYNET_SPLIT_TF, {{F32, {4, 6, 2, 2}}}, {{F32, {4, 3, 2, 2}}, {F32, {4, 3, 2, 2}}},
     [](layer_param& p) { split(p, 1, {2}); }, true, true},
};
// clang-format on

TEST(Qy7104DetectResampleClasses, PlacementFollowsTheRules) {
  // No kernel hook is run here, so the rows do without the QY_IN_CHILD and QYFunc::init that the
  // hook tests use. Each row builds its own graph, so no placement can depend on the row before.
  for (const Placement& c : kPlacements) {
    SCOPED_TRACE(c.what);
    Layer l(c.type, c.ins, c.outs, c.set, c.dynamic);
    EXPECT_EQ(l.layer()->if_set_to_global_layer(l.id), c.global);
  }
  // Interpolation has no local form and asks no local scratch; the split
  // has one, and leaves both 8-bit store modes open.
  Layer in(QYNET_INTERP, {{F32, {1, 3, 4, 4}}}, {{F32, {1, 3, 8, 8}}}, interp);
  EXPECT_FALSE(in.layer()->has_local_layer(in.id));
  // The slice is the whole input, so the expected 0 is not owed to an empty slice.
  const int slice[4] = {1, 3, 4, 4};
  const int* slices[1] = {slice};
  EXPECT_EQ(in.layer()->get_local_buffer_size(in.id, slices), 0);
  Layer sp(QYNET_SPLIT_TF, {{I8, {4, 6, 2, 2}, k4N}}, {{I8, {4, 3, 2, 2}}, {I8, {4, 3, 2, 2}}},
           [](layer_param& p) { split(p, 1, {2}); });
  EXPECT_TRUE(sp.layer()->has_local_layer(sp.id));
  fix8b_store_mode_layer_info_t info;
  // Seeded with a value other than the expected 1, so a query that leaves a field untouched fails
  // the comparison.
  info.info0 = info.info1 = info.info2 = 7;
  sp.layer()->get_fix8b_store_mode_info(sp.id, &info);
  EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), std::vector<int>({1, 1, 1}));
}

// ---- the global hooks

struct Hook {
  const char* what;
  // Also picks the generator in call_generator: a row with a new type needs a case there too.
  layer_type type;
  std::vector<Port> ins, outs;
  void (*set)(layer_param&);
  // Name of the backend function expected in the single recorded call. It depends on the data type
  // as well as the layer type, as the fp32 and 8-bit rows of upsampling, interpolation and split
  // show.
  const char* symbol;
};

// clang-format off
const Hook kHooks[] = {
    {"upsample fp32", QYNET_UPSAMPLE, {{F32, {2, 3, 4, 5}}}, {{F32, {2, 3, 8, 10}}}, upsample2,
     "nodechip_upsample_forward_parallel_with_data_split"},
    {"upsample int8 of 5 dims", QYNET_UPSAMPLE, {{I8, {2, 3, 2, 4, 5}, k4N}}, {{I8, {2, 3, 4, 8, 10}, k4N}}, upsample2,
     "nodechip_upsample_forward_parallel_fix8b"},
    {"upsample by mask", QYNET_UPSAMPLEMASK, {{F32, {1, 3, 4, 4}}, {F32, {1, 3, 4, 4}}}, {{F32, {1, 3, 8, 8}}}, none,
     "nodechip_upsample_mask_forward"},
    {"yolo", QYNET_YOLO, {{F32, {1, 255, 13, 13}}}, {{F32, {1, 255, 13, 13}}}, yolo, "nodechip_yolo"},
    {"interpolation fp32", QYNET_INTERP, {{F32, {1, 3, 4, 5}}}, {{F32, {1, 3, 8, 10}}}, interp,
     "nodechip_interp_forward_parallel"},
    {"interpolation uint8", QYNET_INTERP, {{U8, {1, 3, 4, 5}}}, {{U8, {1, 3, 8, 10}}}, interp,
     "nodechip_interp_forward_fix8b_parallel"},
    {"split fp32 in three", QYNET_SPLIT_TF, {{F32, {2, 6, 4}}}, {{F32, {2, 2, 4}}, {F32, {2, 2, 4}}, {F32, {2, 2, 4}}},
     [](layer_param& p) { split(p, -2, {3}); }, "nodechip_split_tf_md"},
    {"split int8 along the batch", QYNET_SPLIT_TF, {{I8, {8, 3, 2, 2}, k4N}}, {{I8, {4, 3, 2, 2}, k4N}, {I8, {4, 3, 2, 2}, k4N}},
     [](layer_param& p) { split(p, 0, {4, 4}); p.global_buffer_addr = 0x2400000000ull; }, "nodechip_split_tf_fix8b_md"},
    {"lookup", QYNET_LUT, {{I8, {2, 3, 4, 5, 6}, k4N}, {F32, {256}}}, {{F32, {2, 3, 4, 5, 6}}}, none, "nodechip_lut_v2"},
    {"group norm", QYNET_GROUP_NORM, {{F32, {2, 8, 3, 3}}, {F32, {8}}, {F32, {8}}}, {{F32, {2, 8, 3, 3}}}, groupnorm3,
     "nodechip_group_norm"},
    {"masked fill", QYNET_MASKED_FILL, {{F32, {2, 3, 4}}, {U8, {2, 1, 4}}}, {{F32, {2, 3, 4}}}, fill, "nodechip_masked_fill"},
};
// clang-format on

// The generator of the hook's layer type, called as the class should call it.
void call_generator(Layer& l) {
  NetGraph* g = &l.net;
  Context* c = &l.ctx;
  // Read back from the graph rather than taken from l.lp, so the generator gets the record that
  // belongs to the layer's id.
  const layer_param* p = &l.net.get_layer_param(l.id);
  switch (l.lp.layer_type) {
    case QYNET_UPSAMPLE:
      return qy7104_global_upsample_ctrl(g, c, l.in_ids, l.out_ids, p);
    case QYNET_UPSAMPLEMASK:
      return qy7104_global_upsamplemask_ctrl(g, c, l.in_ids, l.out_ids, p);
    case QYNET_YOLO:
      return qy7104_global_yolo_ctrl(g, c, l.in_ids, l.out_ids, p);
    case QYNET_INTERP:
      return qy7104_global_interp_ctrl(g, c, l.in_ids, l.out_ids, p);
    case QYNET_SPLIT_TF:
      return qy7104_global_splittf_ctrl(g, c, l.in_ids, l.out_ids, p);
    case QYNET_LUT:
      return qy7104_global_lut_ctrl(g, c, l.in_ids, l.out_ids, p);
    case QYNET_GROUP_NORM:
      return qy7104_global_groupnorm_ctrl(g, c, l.in_ids, l.out_ids, p);
    case QYNET_MASKED_FILL:
      return qy7104_global_maskedfill_ctrl(g, c, l.in_ids, l.out_ids, p);
    default:
      // Only marks the test as failed and returns. The caller goes on to compare against an empty
      // recording, so a second failure follows from the same cause.
      ADD_FAILURE() << "no generator for type " << l.lp.layer_type;
  }
}

// The recorded calls with host pointers (above the test's device
// addresses) written as PTR: the arrays behind them are kept as bytes.
std::string recorded_calls() {
  // The text is cut into words at blanks and newlines and put together again with the same
  // separators, so two recordings still compare word for word and line for line.
  std::string text = recorded(false, true), out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(" \n", at);
    // The last word may have no separator after it; it then runs to the end of the text, and the
    // `at = end + 1` below ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    if (word.rfind("8:", 0) == 0 && word.size() > 2 && word.find('|') == std::string::npos &&
        std::stoull(word.substr(2)) >= (1ull << 40)) {
      // Host arrays may lie at different addresses in two runs, which would make equal calls look
      // different. The limit of 1 << 40 is 1099511627776; the split row's buffer address
      // 0x2400000000 is 154618822656, below it, so that address is still compared. The length test
      // before stoull matters because stoull throws when there are no digits.
      word = "8:PTR";
    }
    out += word + (end < text.size() ? text.substr(end, 1) : "");
    at = end + 1;
  }
  return out;
}

// Each row is checked twice: the symbol and first argument against fixed values, then the full
// recording against a direct call of the generator. The second check alone would pass if class and
// generator shared a wrong kernel.
TEST(Qy7104DetectResampleClasses, GlobalHooksReachTheirGenerators) {
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    for (const Hook& h : kHooks) {
      SCOPED_TRACE(h.what);
      Layer l(h.type, h.ins, h.outs, h.set);
      // Cleared after the layer is built, so the count below covers the hook's own calls and
      // nothing from the set-up.
      StubLog::reset();
      l.layer()->global_layer_proc_with_param(&l.ctx, l.id);
      // Fatal on purpose: the lines below dereference StubLog::last(), which needs a recorded
      // call.
      ASSERT_EQ(StubLog::count(), 1);
      EXPECT_STREQ(StubLog::last()->symbol, h.symbol);
      // The kernel reads the layer's input first.
      EXPECT_EQ(StubLog::last()->args[0].bits, addr_of(0));
      // Copied out as a string before the log is reset for the second run. Both runs use the same
      // Layer, so ids and device addresses agree and a difference can only come from how the call
      // was made.
      const std::string through_class = recorded_calls();
      StubLog::reset();
      call_generator(l);
      EXPECT_EQ(through_class, recorded_calls());
    }
  });
}

// ---- the split's scratch query and local form

struct Query {
  const char* what;
  DATA_TYPE_T dt;
  std::vector<int> shape;
  // Negative values count from the end: -1 of 4 dims is 3, and -2 of 2 dims is 0. The result is
  // what axis_passed holds.
  int axis;
  std::vector<int> split_sizes;  // as the record holds them
  std::vector<std::vector<int>> outs;
  int axis_passed;  // -1: no query
  // One size per output, with the even form written out: {3} on a dimension of 6 becomes {2, 2,
  // 2}, while {2, 7} on a dimension of 9 passes as it stands.
  std::vector<int> sizes_passed;
};

// clang-format off
const Query kQueries[] = {
    {"int8 along axis -1 in three", I8, {8, 3, 2, 6}, -1, {3}, {{8, 3, 2, 2}, {8, 3, 2, 2}, {8, 3, 2, 2}}, 3, {2, 2, 2}},
    {"uint8 along the batch by sizes", U8, {8, 3, 2, 2}, 0, {4, 4}, {{4, 3, 2, 2}, {4, 3, 2, 2}}, 0, {4, 4}},
    {"int8 of 2 dims along axis -2", I8, {9, 5}, -2, {2, 7}, {{2, 5}, {7, 5}}, 0, {2, 7}},
    {"uint8 of 5 dims unevenly", U8, {2, 3, 10, 2, 2}, 2, {1, 4, 5}, {{2, 3, 1, 2, 2}, {2, 3, 4, 2, 2}, {2, 3, 5, 2, 2}}, 2, {1, 4, 5}},
    {"fp32 asks nothing", F32, {8, 3, 2, 2}, 1, {3}, {{8, 1, 2, 2}, {8, 1, 2, 2}, {8, 1, 2, 2}}, -1, {}},
    {"int16 asks nothing", I16, {8, 3, 2, 2}, 1, {3}, {{8, 1, 2, 2}, {8, 1, 2, 2}, {8, 1, 2, 2}}, -1, {}},
};
// clang-format on

std::vector<int> ints_at(const uint8_t* blob, int offset, size_t count) {
  // `offset` is in bytes and `count` in ints. The copy avoids reading ints through a byte pointer
  // of unknown alignment. Nothing is bounds-checked here, so callers first compare the blob's size
  // with what they are about to read.
  std::vector<int> v(count);
  std::memcpy(v.data(), blob + offset, count * sizeof(int));
  return v;
}

// A layer of one neuron input whose tensor names end in `tag`, so that
// several layers share one graph.
int add_tagged_layer(Graph* g, layer_param& lp, const Port& in, const std::vector<Port>& outs,
                     const std::string& tag) {
  // Builds a tensor record from a Port. `dims` is set along with the shapes because only the first
  // `dims` entries are written, and shape and shape_dyn start out equal.
  auto t = [](const Port& port) {
    tensor_param p(QYNET_NEURON, port.dt);
    p.dims = static_cast<int>(port.shape.size());
    std::copy(port.shape.begin(), port.shape.end(), p.shape);
    std::copy(port.shape.begin(), port.shape.end(), p.shape_dyn);
    p.global_store_mode = port.mode;
    return p;
  };
  Named out;
  for (size_t i = 0; i < outs.size(); ++i)
    out.push_back({"o" + std::to_string(i) + "_" + tag, t(outs[i])});
  // With tag "2" the tensors are i_2, o0_2, o1_2 and so on. The tag must differ for each layer of
  // a graph, or two layers would name the same tensors.
  return g->add_layer(lp, Named{{"i_" + tag, t(in)}}, out)->get_id();
}

// Every split of one graph, queried last to first: each query binds its own
// layer, and the stand-in's answer lands in `info`.
TEST(Qy7104SplittfClass, SizeQueryRebindsAndPassesTheSplit) {
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    new TPUInfo("QY7104");
    NetGraph net;
    std::vector<int> ids;
    for (const Query& q : kQueries) {
      layer_param lp(QYNET_SPLIT_TF);
      split(lp, q.axis, q.split_sizes);
      std::vector<Port> outs;
      // Outputs are 1N while the input is 4N, so the two store mode arguments differ and swapping
      // them would be noticed.
      for (const std::vector<int>& o : q.outs) outs.push_back({q.dt, o, STORE_MODE_1N});
      // The tag is the row's index, and ids grows in table order, so ids[k] belongs to
      // kQueries[k]. The loop below relies on that.
      ids.push_back(add_tagged_layer(net.get_basic_graph(), lp, {q.dt, q.shape, k4N}, outs,
                                     std::to_string(ids.size())));
    }
    auto blob_of =
        reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
    for (int k = static_cast<int>(ids.size()) - 1; k >= 0; --k) {
      const Query& q = kQueries[k];
      SCOPED_TRACE(q.what);
      StubLog::reset();
      // A different answer for every row, 5000 for row 0 and 5192 for row 3, so a size left over
      // from another row's query cannot pass.
      StubLog::set_result(5000 + 64 * k);
      qycompiler_layer::intermedia_buf_info_st info;
      // Filled with wrong values first: the query has to write all three fields, including the
      // zero size of the rows that ask nothing.
      info.size = info.size2 = 99;
      info.use_arm_reserved = true;
      net.get_qycompiler_layer(ids[k])->get_global_buffer_size(ids[k], info);
      EXPECT_EQ(info.size2, 0u);
      EXPECT_FALSE(info.use_arm_reserved);
      // fp32 and int16 splits need no scratch: size 0 and no backend call at all, so there are no
      // arguments to look at.
      if (q.axis_passed < 0) {
        EXPECT_EQ(info.size, 0u);
        EXPECT_EQ(StubLog::count(), 0);
        continue;
      }
      EXPECT_EQ(info.size, static_cast<uint64_t>(5000 + 64 * k));
      ASSERT_EQ(StubLog::count(), 1);
      const stub_call* call = StubLog::last();
      EXPECT_STREQ(call->symbol, "nodechip_split_tf_fix8b_md");
      // Addresses 0, a size pointer, the dims, store modes in and out, the
      // axis, the part count, no output addresses and no node.
      const int d = static_cast<int>(q.shape.size());
      const int k_parts = static_cast<int>(q.sizes_passed.size());
      std::vector<uint64_t> args;
      for (int a = 0; a < call->nargs; ++a) args.push_back(call->args[a].bits);
      // Must hold before args[12] and the others are indexed.
      ASSERT_EQ(args.size(), 13u);
      EXPECT_EQ(std::vector<uint64_t>(args.begin(), args.begin() + 3), std::vector<uint64_t>(3, 0));
      EXPECT_NE(args[3], 0u);
      // args[4] and args[9] are left out of this comparison; the shape and the part sizes are
      // compared by content through the blob further down.
      EXPECT_EQ(
          std::vector<uint64_t>({args[5], args[6], args[7], args[8], args[10], args[11], args[12]}),
          std::vector<uint64_t>({static_cast<uint64_t>(d), STORE_MODE_4N, STORE_MODE_1N,
                                 static_cast<uint64_t>(q.axis_passed),
                                 static_cast<uint64_t>(k_parts), 0, 0}));
      int size = 0;
      const uint8_t* blob = static_cast<const uint8_t*>(blob_of(0, &size));
      ASSERT_NE(blob, nullptr);
      // The blob holds the dims first and the part sizes right after them. For the 5-dim row with
      // three parts that is (5 + 3) * 4 = 32 bytes, with the sizes starting at byte 20.
      ASSERT_GE(size, static_cast<int>((d + k_parts) * sizeof(int)));
      // The shape goes through unscaled: an int8 batch of 8 in 4N mode is still passed as 8. The
      // local hook differs, as it counts such batches in groups.
      EXPECT_EQ(ints_at(blob, 0, d), q.shape);
      EXPECT_EQ(ints_at(blob, d * sizeof(int), k_parts), q.sizes_passed);
    }
  });
}

struct LocalSplit {
  const char* what;
  DATA_TYPE_T dt;
  std::vector<int> shape;  // also the slice: the whole tensor
  int axis;
  std::vector<int> split_sizes;
  std::vector<std::vector<int>> outs;
  // For 8-bit types the batch is divided by four and rounded up: 6 becomes 2 and 4 becomes 1. fp32
  // keeps 6 although its tensors are marked 4N too, so the data type decides and not the store
  // mode.
  std::vector<int> shape_passed;
  int axis_passed;
  // The even form written out here as well: {2} on a width of 2 gives {1, 1}.
  std::vector<int> sizes_passed;
};

// clang-format off
const LocalSplit kLocalSplits[] = {
    {"int8 batch 6 counts two 4N groups", I8, {6, 4, 3, 2}, 1, {1, 3}, {{6, 1, 3, 2}, {6, 3, 3, 2}}, {2, 4, 3, 2}, 1, {1, 3}},
    {"uint8 batch 4 along axis -1", U8, {4, 4, 3, 2}, -1, {2}, {{4, 4, 3, 1}, {4, 4, 3, 1}}, {1, 4, 3, 2}, 3, {1, 1}},
    {"fp32 keeps its batch", F32, {6, 6, 3, 2}, -3, {3}, {{6, 2, 3, 2}, {6, 2, 3, 2}, {6, 2, 3, 2}}, {6, 6, 3, 2}, 1, {2, 2, 2}},
    {"fp32 along the batch", F32, {6, 2, 3, 2}, 0, {2, 4}, {{2, 2, 3, 2}, {4, 2, 3, 2}}, {6, 2, 3, 2}, 0, {2, 4}},
};
// clang-format on

// The local split hands the backend the slice in place: its offsets, the
// shape with 8-bit batches counted in 4N groups, the axis from the end
// made positive, and one size per output.
TEST(Qy7104SplittfClass, LocalHookPassesTheSliceAndItsParts) {
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    auto blob_of =
        reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
    for (const LocalSplit& c : kLocalSplits) {
      SCOPED_TRACE(c.what);
      std::vector<Port> outs;
      for (const std::vector<int>& o : c.outs) outs.push_back({c.dt, o, k4N});
      Layer l(QYNET_SPLIT_TF, {{c.dt, c.shape, k4N}}, outs, [](layer_param&) {});
      // Written into the graph's own record because the values come from `c`, which a capture-free
      // setter cannot reach. It has to happen before run_hook, as the Layer was built with an
      // empty setter.
      split(l.net.get_layer_param(l.id), c.axis, c.split_sizes);
      NetTimeStep ts;
      GraphEdge* in = l.net.get_layer_input_edges(l.id).at(0);
      // The arguments are the batch, then start and length for height and for width. Channels are
      // not sliced, so none are given.
      set_slice(in, c.shape[0], 0, c.shape[2], 0, c.shape[3]);
      put_hook_buffer(ts, l.in_ids[0], 0x1000);
      std::vector<int> offsets;
      for (size_t i = 0; i < l.out_ids.size(); ++i) {
        set_slice(l.net.get_layer_output_edges(l.id)[i], c.outs[i][0], 0, c.outs[i][2], 0,
                  c.outs[i][3]);
        // Distinct offsets, 0x2000, 0x2400, 0x2800, so the comparison below also proves that the
        // outputs are passed in order.
        offsets.push_back(0x2000 + 0x400 * static_cast<int>(i));
        put_hook_buffer(ts, l.out_ids[i], offsets.back());
      }
      StubLog::reset();
      run_hook(*l.layer(), l.id, &ts);
      ASSERT_EQ(StubLog::count(), 1);
      const stub_call* call = StubLog::last();
      EXPECT_STREQ(call->symbol, "nodechip_split_tf_local");
      ASSERT_EQ(call->nargs, 8);
      const int parts = static_cast<int>(c.sizes_passed.size());
      EXPECT_EQ(call->args[0].bits, 0x1000u);
      EXPECT_EQ(call->args[3].bits, static_cast<uint64_t>(c.axis_passed));
      EXPECT_EQ(call->args[5].bits, static_cast<uint64_t>(parts));
      int size = 0;
      const uint8_t* blob = static_cast<const uint8_t*>(blob_of(0, &size));
      // Three runs of ints: one offset per part, four shape entries, one size per part. Three
      // parts make 2 * 3 + 4 = 10 ints or 40 bytes, with the sizes starting at byte 28. The exact
      // size is required, so an additional array in the call fails too.
      ASSERT_EQ(size, static_cast<int>((2 * parts + 4) * sizeof(int)));
      EXPECT_EQ(ints_at(blob, 0, parts), offsets);
      EXPECT_EQ(ints_at(blob, parts * sizeof(int), 4), c.shape_passed);
      EXPECT_EQ(ints_at(blob, (parts + 4) * sizeof(int), parts), c.sizes_passed);
    }
  });
}

// The upsample's local hook passes its slice as the generic class gathered
// it; the lookup's reads its table at the table's L2 address.
TEST(Qy7104DetectResampleClasses, UpsampleAndLookupLocalHooksPassTheirSlice) {
  // The two halves have separate graphs and time steps. The upsample's blob is 32 bytes, eight
  // ints: input slice {2, 3, 4, 5}, then output slice {2, 3, 8, 10}. The lookup's table gets no
  // local buffer; it is entered in the L2 map under in_ids[1], so argument 1 must be 0x8400 while
  // arguments 0 and 3 are the local offsets of input and output.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    {
      Layer l(QYNET_UPSAMPLE, {{F32, {2, 3, 4, 5}}}, {{F32, {2, 3, 8, 10}}}, upsample2);
      NetTimeStep ts;
      set_slice(l.net.get_layer_input_edges(l.id)[0], 2, 0, 4, 0, 5);
      set_slice(l.net.get_layer_output_edges(l.id)[0], 2, 0, 8, 0, 10);
      put_hook_buffer(ts, l.in_ids[0], 0x1000);
      put_hook_buffer(ts, l.out_ids[0], 0x3000);
      StubLog::reset();
      run_hook(*l.layer(), l.id, &ts);
      ASSERT_EQ(StubLog::count(), 1);
      const stub_call* call = StubLog::last();
      EXPECT_STREQ(call->symbol, "nodechip_upsample_forward_local");
      EXPECT_EQ(call->args[0].bits, 0x1000u);
      EXPECT_EQ(call->args[1].bits, 0x3000u);
      int size = 0;
      const uint8_t* blob = static_cast<const uint8_t*>(reinterpret_cast<stub_call_blob_fn>(
          QYFunc::get_func_ptr_check("stub_call_blob"))(0, &size));
      ASSERT_EQ(size, 32);
      EXPECT_EQ(ints_at(blob, 0, 8), std::vector<int>({2, 3, 4, 5, 2, 3, 8, 10}));
    }
    {
      Layer l(QYNET_LUT, {{I8, {2, 3, 4, 5}, k4N}, {F32, {256}}}, {{I8, {2, 3, 4, 5}, k4N}}, none);
      NetTimeStep ts;
      set_slice(l.net.get_layer_input_edges(l.id)[0], 2, 0, 4, 0, 5);
      set_slice(l.net.get_layer_output_edges(l.id)[0], 2, 0, 4, 0, 5);
      put_hook_buffer(ts, l.in_ids[0], 0x1000);
      put_hook_buffer(ts, l.out_ids[0], 0x3000);
      ts.get_l2mem_buffer()[mem_buffer_key{0, l.in_ids[1], 0}] = mem_buffer_value{6, 0x8400, 1024};
      StubLog::reset();
      run_hook(*l.layer(), l.id, &ts);
      ASSERT_EQ(StubLog::count(), 1);
      const stub_call* call = StubLog::last();
      EXPECT_STREQ(call->symbol, "nodechip_lut_local_v2");
      std::vector<uint64_t> args;
      for (int a = 0; a < call->nargs; ++a) args.push_back(call->args[a].bits);
      ASSERT_GE(args.size(), 4u);
      EXPECT_EQ(args[0], 0x1000u);
      EXPECT_EQ(args[1], 0x8400u);
      EXPECT_EQ(args[3], 0x3000u);
    }
  });
}

// ---- refusals

struct Fatal {
  const char* what;
  layer_type type;
  std::vector<Port> ins, outs;
  void (*set)(layer_param&);
  // The entry point expected to refuse: run_global, run_local or run_size below.
  void (*run)(Layer&);
  // A regular expression, so the || of an asserted condition is escaped, and ".*\n.*" carries a
  // match over to the message on the next line.
  const char* pattern;
};

void run_global(Layer& l) { l.layer()->global_layer_proc_with_param(&l.ctx, l.id); }
// A token slice is enough: full batch, height and width 1, and one shared offset each for inputs
// and outputs. The rows that come here are expected to be refused, so no call is inspected.
void run_local(Layer& l) {
  NetTimeStep ts;
  for (GraphEdge* e : l.net.get_layer_input_edges(l.id))
    set_slice(e, e->param.shape[0], 0, 1, 0, 1);
  for (GraphEdge* e : l.net.get_layer_output_edges(l.id))
    set_slice(e, e->param.shape[0], 0, 1, 0, 1);
  for (int id : l.in_ids) put_hook_buffer(ts, id, 0x1000);
  for (int id : l.out_ids) put_hook_buffer(ts, id, 0x2000);
  run_hook(*l.layer(), l.id, &ts);
}
// `info` is never read, since the query is expected to end the process.
void run_size(Layer& l) {
  qycompiler_layer::intermedia_buf_info_st info;
  l.layer()->get_global_buffer_size(l.id, info);
}

// Some split rows sit just past a limit. Axis 4 of 4 dims is one beyond the last valid index 3.
// The 9-size row writes eight sizes and raises only split_num, so the count alone must trigger the
// refusal. An even split into 3 meets just 2 outputs. Axis -1 of 5 dims becomes 4, which the local
// form does not take.
TEST(Qy7104DetectResampleClasses, RefusalsEndTheCompile) {
  // clang-format off
  const Fatal kFatal[] = {
      {"yolo int8", QYNET_YOLO, {{I8, {1, 255, 13, 13}}}, {{I8, {1, 255, 13, 13}}}, yolo, run_global,
       "does not support global yolo fix8b"},
      {"yolo local hook", QYNET_YOLO, {{F32, {1, 255, 13, 13}}}, {{F32, {1, 255, 13, 13}}}, yolo,
       run_local, "layer id [0-9]+ unkown layer process!"},
      {"upsample int16", QYNET_UPSAMPLE, {{I16, {1, 3, 4, 4}}}, {{I16, {1, 3, 8, 8}}}, upsample2, run_global,
       "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {"SSD detection output", QYNET_SSD_DETECT_OUT, {{F32, {1, 16}}}, {{F32, {1, 1, 10, 7}}}, none, run_global,
       "layer id [0-9]+ unkown layer process!"},
      {"YOLOv3 detection output", QYNET_YOLOV3_DETECT_OUT, {{F32, {1, 255, 13, 13}}}, {{F32, {1, 1, 10, 7}}}, none, run_global,
       "layer id [0-9]+ unkown layer process!"},
      {"split int16 globally", QYNET_SPLIT_TF, {{I16, {4, 3, 2, 2}}}, {{I16, {2, 3, 2, 2}}, {I16, {2, 3, 2, 2}}},
       [](layer_param& p) { split(p, 0, {2}); }, run_global,
       "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:4"},
      {"split query of axis 4 of 4 dims", QYNET_SPLIT_TF, {{I8, {4, 3, 2, 2}}}, {{I8, {2, 3, 2, 2}}, {I8, {2, 3, 2, 2}}},
       [](layer_param& p) { split(p, 4, {2}); }, run_size,
       "QY7104Splittf: split layer \"o0\" has axis 4 for 4 dims"},
      {"split query of 9 sizes", QYNET_SPLIT_TF, {{I8, {9, 3, 2, 2}}}, {{I8, {1, 3, 2, 2}}},
       [](layer_param& p) { split(p, 0, {1, 1, 1, 1, 1, 1, 1, 1}); p.layer_param_u.split_tf_layer_param.split_num = 9; }, run_size,
       "QY7104Splittf: split layer \"o0\" has 9 split sizes, 1 to 8 are read"},
      {"local split of more parts than outputs", QYNET_SPLIT_TF, {{F32, {4, 6, 2, 2}}}, {{F32, {4, 2, 2, 2}}, {F32, {4, 2, 2, 2}}},
       [](layer_param& p) { split(p, 1, {3}); }, run_local,
       "QY7104Splittf: split layer \"o0\" makes 3 parts for 2 outputs"},
      {"local split of the fifth axis", QYNET_SPLIT_TF, {{F32, {1, 2, 3, 2, 4}}}, {{F32, {1, 2, 3, 2, 2}}, {F32, {1, 2, 3, 2, 2}}},
       [](layer_param& p) { split(p, -1, {2}); }, run_local,
       "QY7104Splittf: split layer \"o0\" has axis 4 of 5 dims, local splits take 4"},
  };
  // clang-format on
  for (const Fatal& f : kFatal) {
    SCOPED_TRACE(f.what);
    // A refusal ends the process, so every row needs its own child; in a shared one the rows after
    // the first would never run. The layer is built inside the child as well, after QYFunc::init.
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(4);
      QYFunc::init(QY7104);
      Layer l(f.type, f.ins, f.outs, f.set);
      f.run(l);
    });
  }
}

}  // namespace
}  // namespace detect_resample
}  // namespace qytest
