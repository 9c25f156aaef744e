// Placement answers of the sort, top-k, tile, transpose, triangularize,
// unfold, upsample, upsample-mask, where, where-squeeze-gather, detection
// and temporal-shift classes; which class serves each type per chip; what
// the tile, upsample and YOLO classes hand their hooks on a hand-filled
// time-step table; the unfold size query on the QY7104; every stop.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "general_layer_fixture.h"
#include "layer_hook_fixture.h"
#include "layers/index/qycompiler_sortlayer.h"
#include "layers/detect/qycompiler_ssd_detect_outlayer.h"
#include "layers/movement/qycompiler_temporalshiftlayer.h"
#include "layers/movement/qycompiler_tilelayer.h"
#include "layers/index/qycompiler_topklayer.h"
#include "layers/movement/qycompiler_transposelayer.h"
#include "layers/movement/qycompiler_triangularizelayer.h"
#include "layers/movement/qycompiler_unfoldlayer.h"
#include "layers/resize/qycompiler_upsamplelayer.h"
#include "layers/resize/qycompiler_upsamplemasklayer.h"
#include "layers/index/qycompiler_where_squeeze_gatherlayer.h"
#include "layers/index/qycompiler_wherelayer.h"
#include "layers/detect/qycompiler_yololayer.h"
#include "layers/detect/qycompiler_yolov3_detect_outlayer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"

namespace qytest {
namespace {

// Chip classes in miniature that record what their hook was handed.
class Tile : public qycompiler_tilelayer {
 public:
  // Copies the fields that the base class filled in before calling the hook. The list grows with
  // the rank: four fixed entries and then input_dims extents, so a 4-dim input gives eight.
  void qytpu_forward_local() override {
    seen = {input_offset, output_offset, input_dims, input_dtype};
    seen.insert(seen.end(), input_shape, input_shape + input_dims);
  }
  // Empty until the hook has run, so a hook that was not reached fails the comparison as well.
  std::vector<int> seen;
};
class Upsample : public qycompiler_upsamplelayer {
 public:
  // The order here is the order of the expected list in the upsample test; the two have to change
  // together.
  void qytpu_forward_local() override {
    seen = {input_offset, output_offset, input_n,  input_c,  input_h,    input_w,
            output_n,     output_c,      output_h, output_w, input_sign, input_dtype};
  }
  std::vector<int> seen;
};
class Yolo : public qycompiler_yololayer {
 public:
  // The buffer offset sits at index 3, which the YOLO test reads on its own.
  void qytpu_forward_local() override {
    seen = {input_dtype, input_offset, output_offset, buffer_offset, n, c, h, w};
  }
  std::vector<int> seen;
};
class Triangularize : public qycompiler_triangularizelayer {
 public:
  // The tests use this class for placement answers and shape inference and run no layer process
  // through it, so both bodies can stay empty.
  void local_layer_proc() override {}
  void global_layer_proc() override {}
};

// Returning the common base pointer gives make<T> the same signature for each T, so its address
// fits the one function pointer type held in the table below.
template <typename T>
std::shared_ptr<qycompiler_layer> make(GeneralGraph& gg) {
  return bound_object<T>(gg);
}

// ---- placement answers

TEST(SelectionLayoutAnswers, PerClassTable) {
  // The rows are filled by position and the last five fields are plain bools, so a changed order
  // here would still compile while checking the wrong answers.
  struct Case {
    const char* name;
    std::shared_ptr<qycompiler_layer> (*make)(GeneralGraph&);
    std::vector<int> input;  // shape of input 0
    bool local, global, must_dynamic, dynamic_shape, split;
  };
  // Some answers depend on the rank of input 0, which is why a class can have several rows.
  // Triangularize is local for 3 dims and global for 2 or 4; upsample is local for 4 dims and
  // answers yes to both questions for 5.
  const Case cases[] = {
      {"QYNET_SORT_PER_DIM", &make<qycompiler_sortlayer>, {2, 8}, false, true, true, false, true},
      {"QYNET_TOPK", &make<qycompiler_topklayer>, {2, 8}, false, true, true, false, true},
      {"QYNET_TILE", &make<Tile>, {1, 2, 3, 4}, true, false, false, false, false},
      {"QYNET_TRANSPOSE",
       &make<qycompiler_transposelayer>,
       {1, 2, 3, 4},
       false,
       true,
       false,
       false,
       true},
      {"QYNET_TRIANGULARIZE", &make<Triangularize>, {2, 4, 4}, true, false, false, false, true},
      {"QYNET_TRIANGULARIZE", &make<Triangularize>, {4, 4}, false, true, false, false, true},
      {"QYNET_TRIANGULARIZE", &make<Triangularize>, {1, 2, 4, 4}, false, true, false, false, true},
      {"QYNET_UNFOLD", &make<qycompiler_unfoldlayer>, {2, 10}, false, true, false, false, true},
      {"QYNET_UPSAMPLE", &make<Upsample>, {1, 3, 4, 5}, true, false, false, false, false},
      {"QYNET_UPSAMPLE", &make<Upsample>, {1, 3, 2, 4, 5}, true, true, false, false, false},
      {"QYNET_UPSAMPLEMASK",
       &make<qycompiler_upsamplemasklayer>,
       {1, 3, 4, 5},
       false,
       true,
       false,
       false,
       true},
      {"QYNET_WHERE", &make<qycompiler_wherelayer>, {2, 3}, false, true, false, true, true},
      {"QYNET_WHERE_SQUEEZE_GATHER",
       &make<qycompiler_where_squeeze_gatherlayer>,
       {2, 3},
       false,
       true,
       false,
       true,
       true},
      {"QYNET_SSD_DETECT_OUT",
       &make<qycompiler_ssd_detect_outlayer>,
       {1, 8},
       false,
       true,
       false,
       true,
       true},
      {"QYNET_YOLOV3_DETECT_OUT",
       &make<qycompiler_yolov3_detect_outlayer>,
       {1, 8},
       false,
       true,
       false,
       true,
       true},
      {"QYNET_YOLO", &make<Yolo>, {1, 18, 4, 4}, false, true, false, false, true},
      {"QYNET_TEMPORAL_SHIFT",
       &make<qycompiler_temporalshiftlayer>,
       {8, 4, 2, 2},
       false,
       true,
       false,
       false,
       true},
  };
  // Numbers the rows in failure messages, since names repeat: the three triangularize rows are #4,
  // #5 and #6.
  int k = 0;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    // The node is a convolution whichever class is asked, so the expected name has to come from
    // the class. What the node contributes is its id and the shape of its input.
    GraphNode* l = gg.layer(layer_param(QYNET_CONV), {gg.neuron("x", c.input)});
    std::shared_ptr<qycompiler_layer> o = c.make(gg);
    const std::string what = std::string(c.name) + " #" + std::to_string(k++);
    EXPECT_EQ(o->get_layer_name(l->id), c.name) << what;
    EXPECT_EQ(o->has_local_layer(l->id), c.local) << what;
    EXPECT_EQ(o->if_set_to_global_layer(l->id), c.global) << what;
    EXPECT_EQ(o->must_dynamic_run(l->id), c.must_dynamic) << what;
    EXPECT_EQ(o->output_shape_is_dynamic(l->id), c.dynamic_shape) << what;
    // Asks about five axes even where the input has two dims, so the expected answer is the same
    // for each axis, in range or not.
    for (int d = 0; d < 5; ++d) EXPECT_EQ(o->allow_data_split(l->id, d), c.split) << what;
    // Upsample is the one class in the table that accepts a merged relu. It is found by name,
    // which covers both of its rows.
    EXPECT_EQ(o->can_merge_relu(l->id, 0.0f), std::string(c.name) == "QYNET_UPSAMPLE") << what;
    EXPECT_FALSE(o->is_reshape_layer(l->id)) << what;
  }
}

// Which class serves each type: the every-chip classes on every chip, the
// general layer for TILE (but on the chips with QY7104X classes) and for
// TRANSPOSE on the QY7102 and QY7104.
TEST(SelectionLayoutAnswers, ClassesServingEachTypePerChip) {
  // The chip is fixed when the graph is built, so each chip gets a graph of its own.
  for (const char* chip : {"QY7102", "QY7104", "QY5180", "QY7104X", "Corvid2"}) {
    GeneralGraph gg(chip);
    NetGraph& net = *gg.net;
    // Goes through the net's own lookup, which chooses the class from the chip and the layer type;
    // bound_object would fix the class beforehand. The type's number goes into the tensor names
    // because several layers share this graph.
    auto object = [&](layer_type type) {
      GraphNode* l = gg.layer(layer_param(type), {gg.neuron("x" + std::to_string(type), {2, 3})},
                              "y" + std::to_string(type));
      return net.get_qycompiler_layer(l->id);
    };
    // The pointer returned by object() is a temporary that lives to the end of the statement, long
    // enough for the cast and the comparison.
    EXPECT_NE(dynamic_cast<qycompiler_sortlayer*>(object(QYNET_SORT_PER_DIM).get()), nullptr);
    EXPECT_NE(dynamic_cast<qycompiler_unfoldlayer*>(object(QYNET_UNFOLD).get()), nullptr);
    EXPECT_NE(dynamic_cast<qycompiler_upsamplemasklayer*>(object(QYNET_UPSAMPLEMASK).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<qycompiler_wherelayer*>(object(QYNET_WHERE).get()), nullptr);
    EXPECT_NE(dynamic_cast<qycompiler_where_squeeze_gatherlayer*>(
                  object(QYNET_WHERE_SQUEEZE_GATHER).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<qycompiler_temporalshiftlayer*>(object(QYNET_TEMPORAL_SHIFT).get()),
              nullptr);
    const bool qy7104x_classes = std::string(chip) == "QY7104X" || std::string(chip) == "Corvid2";
    EXPECT_EQ(object(QYNET_TILE)->is_general_layer(), !qy7104x_classes) << chip;
    // QY5180 falls between the two groups: the general layer serves its tile, but not its
    // transpose.
    const bool general_transpose = std::string(chip) == "QY7102" || std::string(chip) == "QY7104";
    EXPECT_EQ(object(QYNET_TRANSPOSE)->is_general_layer(), general_transpose) << chip;
  }
}

// ---- hooks on a hand-filled time-step table

constexpr int kTs = 3;

// The slice is recorded on the tensor and the offsets in the time-step table;
// local_layer_proc_with_param turns both into the fields that the hook then records. No backend
// kernel is called, since the hook is overridden.
TEST(SelectionLayoutHooks, TileHandsTheSlicedShape) {
  struct Case {
    std::vector<int> shape;
    DATA_TYPE_T dtype;
    std::vector<int> expect;  // offsets, dims, dtype, then the shape
  };
  // n 2, h 3, w 5 are the slice; c and any further axis stay whole.
  const Case cases[] = {
      {{4, 6, 8, 10}, DTYPE_FP32, {0x100, 0x200, 4, DTYPE_FP32, 2, 6, 3, 5}},
      {{4, 6, 8, 10, 7}, DTYPE_INT8, {0x100, 0x200, 5, DTYPE_INT8, 2, 6, 3, 5, 7}},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    GraphEdge* x = gg.neuron("x", c.shape, c.dtype);
    GraphNode* l = gg.layer(layer_param(QYNET_TILE), {x});
    // The arguments are the n extent, then start and extent for h, then start and extent for w.
    // Here h covers 1 to 3 of 8 and w covers 4 to 8 of 10. The starts do not appear in what the
    // hook sees; the extents do.
    set_slice(x, 2, 1, 3, 4, 5);
    NetTimeStep ts;
    // Both offsets have to be in the table before the call. They differ, so an exchange of input
    // and output would show.
    put_buffer(ts, x->id, 0x100);
    put_buffer(ts, l->outs[0]->id, 0x200);
    auto tile = bound_object<Tile>(gg);
    // One zeroed pair serves for the four extent arguments.
    int ext[2] = {0, 0};
    tile->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, true, true, ext,
                                      ext, ext, ext, GROUP_NORMAL);
    EXPECT_EQ(tile->seen, c.expect);
  }
}

// On a split axis the slice may reach past the tensor, and the hook must see the part inside it. A
// start of -1 with extent 3 covers -1 to 1, of which rows 0 and 1 exist, so h is 2 and the output
// h is 4. A start of 3 with extent 3 on height 4 leaves one row and an output of 2. For w, -2 with
// 10 covers -2 to 7 and is cut to the whole 6, giving 12.
TEST(SelectionLayoutHooks, UpsampleClampsSplitSlicesToTheTensor) {
  struct Case {
    const char* what;
    bool h_split, w_split;
    // The starts may be negative: a slice can begin in the padding before the tensor.
    int h_idx, h_slice, w_idx, w_slice;
    std::vector<int> extents;  // input h, w, output h, w
  };
  // Input [2, 3, 4, 6] upsampled by 2 to [2, 3, 8, 12]; the output slice is
  // recorded as h 5, w 7 (the back-sliced values).
  const Case cases[] = {
      {"first h slice from the padding", true, false, -1, 3, 0, 6, {2, 6, 4, 7}},
      {"last h slice past the height", true, false, 3, 3, 0, 6, {1, 6, 2, 7}},
      {"inner h slice", true, false, 1, 2, 0, 6, {2, 6, 4, 7}},
      {"w split at both ends", false, true, 0, 4, -2, 10, {4, 6, 5, 12}},
      {"no split: as recorded", false, false, -1, 3, 5, 4, {3, 4, 5, 7}},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    GraphEdge* x = gg.neuron("x", {2, 3, 4, 6}, DTYPE_INT8);
    layer_param p(QYNET_UPSAMPLE);
    p.layer_param_u.upsample_param.size = 2;
    GraphNode* l = gg.layer(p, {x});
    auto up = bound_object<Upsample>(gg);
    // Inference has to come first: it gives the output its shape, [2, 3, 8, 12], before a slice is
    // recorded on it.
    ASSERT_TRUE(up->tensor_inference(l->id));
    set_slice(x, 1, c.h_idx, c.h_slice, c.w_idx, c.w_slice);
    // 5 x 7 is not twice the input slice in these rows, so the result tells the sources apart. In
    // the inner h slice row the output h is 4, computed as 2 x 2, while the output w stays at the
    // recorded 7 because w is not split.
    set_slice(l->outs[0], 1, 0, 5, 0, 7);
    NetTimeStep ts;
    put_buffer(ts, x->id, 0x40);
    put_buffer(ts, l->outs[0]->id, 0x80);
    int ext[2] = {0, 0};
    up->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, c.h_split, c.w_split,
                                    ext, ext, ext, ext, GROUP_NORMAL);
    // Same order as Upsample::seen. n is the slice's 1 and c the full 3. The sign is asked of the
    // net, so the test does not fix its value.
    const std::vector<int> expect = {0x40,
                                     0x80,
                                     1,
                                     3,
                                     c.extents[0],
                                     c.extents[1],
                                     1,
                                     3,
                                     c.extents[2],
                                     c.extents[3],
                                     gg.net->get_tensor_sign(x->id),
                                     DTYPE_INT8};
    EXPECT_EQ(up->seen, expect) << c.what;
  }
}

// Three runs on one object: with a work buffer, while counting, and with the buffer flag cleared.
// The first must give a non-zero offset, or the zeros afterwards would prove nothing.
TEST(SelectionLayoutHooks, YoloBufferOffsetOnlyOutsideCounting) {
  GeneralGraph gg("QY7104X");
  GraphEdge* x = gg.neuron("x", {4, 18, 8, 8}, DTYPE_FP16);
  layer_param p(QYNET_YOLO);
  // Marks the layer as having a work buffer; the last part of the test clears it again.
  p.imm_buffer_flag = 1;
  GraphNode* l = gg.layer(p, {x});
  set_slice(x, 2, 2, 4, 0, 6);
  NetTimeStep ts;
  put_buffer(ts, x->id, 0x100);
  put_buffer(ts, l->outs[0]->id, 0x200);
  // The work buffer is entered under the layer's own id, not a tensor's, and for the step kTs that
  // is passed to the calls below.
  put_buffer(ts, l->id, 0x300, kTs);
  auto yolo = bound_object<Yolo>(gg);
  int ext[2] = {0, 0};
  yolo->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, true, false, ext, ext,
                                    ext, ext, GROUP_NORMAL);
  // n, h and w come from the slice (2, 4, 6), while c stays at the full 18.
  EXPECT_EQ(yolo->seen, std::vector<int>({DTYPE_FP16, 0x100, 0x200, 0x300, 2, 18, 4, 6}));
  // Counting only: no look-up, offset 0.
  yolo->local_layer_setParam(nullptr, nullptr, l->id, &ts, kTs, false, true, false, ext, ext, ext,
                             ext, GROUP_NORMAL);
  // The parameter step and the process step are called separately here so that the flag is set
  // between them. The first run left 0x300 in seen[3], so a 0 shows that the hook ran again and
  // got no buffer.
  yolo->count_only = true;
  yolo->local_layer_proc();
  EXPECT_EQ(yolo->seen[3], 0);
  // Without a work buffer: offset 0.
  l->param.imm_buffer_flag = 0;
  // The 0x300 entry is still in the time-step table at this point, so a 0 here does not come from
  // an absent entry.
  yolo->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, true, false, ext, ext,
                                    ext, ext, GROUP_NORMAL);
  EXPECT_EQ(yolo->seen[3], 0);
}

// The QY7104's lookup reads its table from L2 memory: a time step without
// that buffer stops naming the layer and the table (its -1 reached the
// kernel as address 0xffffffff).
TEST(SelectionLayoutHooks, LookupWithoutAnL2TableStops) {
  // x and the output get buffer entries and t gets none, which is the one condition under test.
  // The graph is built inside the child, which is expected to exit with 255 after naming layer and
  // table.
  QY_CHILD_DIES(false, 255, "layer_id=[0-9]+ type=QYNET_LUT name=.*: its table t has no L2 buffer",
                {
                  GeneralGraph gg("QY7104");
                  GraphEdge* x = gg.neuron("x", {1, 4, 2, 2}, DTYPE_INT8);
                  GraphEdge* t = gg.tensor<float>("t", QYNET_COEFF, DTYPE_FP32, {1, 256});
                  GraphNode* l = gg.layer(layer_param(QYNET_LUT), {x, t});
                  set_slice(x, 1, 0, 2, 0, 2);
                  NetTimeStep ts;
                  put_buffer(ts, x->id, 0x100);
                  put_buffer(ts, l->outs[0]->id, 0x200);
                  run_hook(*gg.object(l), l->id, &ts);
                });
}

// ---- the unfold size query

TEST(UnfoldBuffer, AsksTheQY7104BackendOnly) {
  // Runs in a child process, so the backend chosen by the static QYFunc::init and the stub's log
  // do not reach the other chips below. The stub's result, 0x12345, has to come back as info.size.
  // Arguments 2 and 7 are left out of the value table because they are pointers: the shape is
  // checked through the logged blob, 12 bytes for three ints, and the size pointer just for being
  // non-null.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    GeneralGraph gg("QY7104");
    layer_param p(QYNET_UNFOLD);
    p.layer_param_u.unfold_param = {1, 3, 2};
    GraphNode* l = gg.layer(p, {gg.neuron("x", {2, 10, 5})});
    StubLog::reset();
    StubLog::set_result(0x12345);
    qycompiler_layer::intermedia_buf_info_st info{7, 7, true};
    gg.object(l)->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, 0x12345u);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
    ASSERT_EQ(StubLog::count(), 1);
    const stub_call* call = StubLog::last();
    EXPECT_STREQ(call->symbol, "nodechip_unfold");
    ASSERT_EQ(call->nargs, 10);
    // input 0, dims, shape, axis, size, step, buffer 0, size pointer,
    // output 0, no node
    const uint64_t expect[] = {0, 3, 0, 1, 3, 2, 0, 0, 0, 0};
    for (int i : {0, 1, 3, 4, 5, 6, 8, 9}) EXPECT_EQ(call->args[i].bits, expect[i]) << i;
    EXPECT_NE(call->args[7].bits, 0u);
    int bytes = 0;
    const void* blob = reinterpret_cast<stub_call_blob_fn>(
        QYFunc::get_func_ptr_check("stub_call_blob"))(0, &bytes);
    ASSERT_EQ(bytes, 12);
    std::vector<int> shape(3);
    memcpy(shape.data(), blob, 12);
    EXPECT_EQ(shape, std::vector<int>({2, 10, 5}));
  });
  // Elsewhere the layer asks for nothing (and no backend is consulted).
  for (const char* chip : {"QY7102", "QY5180", "QY7104X", "Corvid2"}) {
    GeneralGraph gg(chip);
    layer_param p(QYNET_UNFOLD);
    // Axis 1, window size 3, step 2, the same as in the QY7104 part.
    p.layer_param_u.unfold_param = {1, 3, 2};
    GraphNode* l = gg.layer(p, {gg.neuron("x", {2, 10})});
    // Starts from non-zero sizes, so the zeros checked below must have been written by the call
    // and are not left over.
    qycompiler_layer::intermedia_buf_info_st info{7, 7, true};
    gg.object(l)->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, 0u) << chip;
    EXPECT_EQ(info.size2, 0u) << chip;
  }
}

// ---- every stop

// gtest's regular expression of a literal text.
std::string literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    // Escapes the characters that are special in a regular expression, so "size()" becomes
    // "size\(\)". Others, the newline among them, pass unchanged, because a backslash before an
    // ordinary character can take on a meaning of its own.
    if (strchr("\\^$.|?*+()[]{}", ch) != nullptr) out += '\\';
    out += ch;
  }
  return out;
}

// An assertion: its condition text, then its message.
std::string assertion(const std::string& cond, const std::string& message) {
  // The condition must be followed directly by a line end; after that the pattern accepts further
  // text, over several lines, up to the message. Both arguments are taken literally, so a pattern
  // such as [0-9]+ cannot be passed through here.
  return literal(cond) + "\n(.|\n)*" + literal("ASSERT info: " + message);
}

using Action = std::function<void(GeneralGraph&)>;

// A layer of the type with the inputs, its output described like input 0.
GraphNode* described(GeneralGraph& gg, const layer_param& p, const std::vector<GraphEdge*>& ins) {
  // Copying the whole description gives the output a known type and shape without running
  // inference, which the process and buffer calls are then made with. ins must hold at least one
  // tensor.
  GraphNode* l = gg.layer(p, ins);
  l->outs[0]->param = ins[0]->param;
  return l;
}

// Returns the work instead of doing it: the case table is filled first, and the action runs later
// on the graph of its own case. The parameters are captured by copy because they are gone by then.
template <typename T>
Action global_of(layer_param p, std::vector<int> shape = {1, 2, 3, 4}) {
  return [p, shape](GeneralGraph& gg) {
    GraphNode* l = described(gg, p, {gg.neuron("x", shape)});
    Context ctx;
    bound_object<T>(gg)->global_layer_proc_with_param(&ctx, l->id);
  };
}

// global_of with the chip's class of the type (see chip_class).
template <typename T>
Action chip_global_of(layer_param p, std::vector<int> shape = {1, 2, 3, 4}) {
  return [p, shape](GeneralGraph& gg) {
    GraphNode* l = described(gg, p, {gg.neuron("x", shape)});
    Context ctx;
    std::shared_ptr<T> obj = chip_class<T>(p.layer_type);
    // The object from chip_class still has to be given the net, and that must happen before the
    // process call, which gets no more than a layer id to find its tensors.
    obj->setParam(gg.net.get());
    obj->global_layer_proc_with_param(&ctx, l->id);
  };
}

template <typename T>
Action local_of(layer_param p) {
  return [p](GeneralGraph& gg) {
    GraphNode* l = described(gg, p, {gg.neuron("x", {1, 2, 3, 4})});
    int ext[2] = {0, 0};
    // There is no time-step table here, just a null pointer and step 0. That suits classes whose
    // local process stops before it looks at the table; a class that reads slices needs a filled
    // one, as in the hook tests above.
    bound_object<T>(gg)->local_layer_proc_with_param(
        nullptr, nullptr, l->id, nullptr, 0, false, false, false, ext, ext, ext, ext, GROUP_NORMAL);
  };
}

using Ins = std::function<std::vector<GraphEdge*>(GeneralGraph&)>;
using Extra = std::function<GraphEdge*(GeneralGraph&)>;

// Neurons of the shapes, then the extra tensors.
Ins inputs(std::vector<std::vector<int>> shapes, DATA_TYPE_T dtype = DTYPE_FP32,
           std::vector<Extra> extra = {}) {
  // Nothing is created until the returned function is called with a graph, so one Ins can serve
  // several cases, each with its own tensors.
  return [shapes, dtype, extra](GeneralGraph& gg) {
    std::vector<GraphEdge*> ins;
    for (const std::vector<int>& s : shapes) {
      // The current count gives the names n0, n1 and so on, unique within the layer.
      ins.push_back(gg.neuron("n" + std::to_string(ins.size()), s, dtype));
    }
    // Extras come after the neurons. With one shape the extra is input 1; with an empty shape list
    // it becomes input 0, as the tile case with a CPU constant needs.
    for (const Extra& e : extra) ins.push_back(e(gg));
    return ins;
  };
}

template <typename T>
Extra extra(const char* name, TENSOR_TYPE_T type, DATA_TYPE_T dtype, std::vector<int> shape,
            std::vector<T> values) {
  // The capture copies the shape and the values but just the pointer of name, so name must outlive
  // the function; the string literals used here do.
  return [=](GeneralGraph& gg) { return gg.tensor<T>(name, type, dtype, shape, values); };
}

// Leaves the outputs at dims -1, meaning unknown, so that inference has to work them out. The
// outputs argument sets how many there are, which lets a case break a rule on the output count:
// top-k with one output stops, as it needs two.
template <typename T>
Action infer_of(layer_param p, Ins ins, int outputs = 1) {
  return [p, ins, outputs](GeneralGraph& gg) {
    std::vector<GraphEdge*> outs;
    tensor_param unknown;
    unknown.dims = -1;
    for (int i = 0; i < outputs; ++i)
      outs.push_back(gg.g->add_tensor("o" + std::to_string(i), unknown));
    // The captured p is const inside the lambda, so add_layer is given a copy of its own.
    layer_param q = p;
    GraphNode* l = gg.g->add_layer(q, ins(gg), outs);
    bound_object<T>(gg)->tensor_inference(l->id);
  };
}

// The data type is what a case varies; the [2, 3] shape is fixed. The filled info is not looked
// at, because the call is expected to stop.
template <typename T>
Action buffer_of(layer_param p, DATA_TYPE_T dtype) {
  return [p, dtype](GeneralGraph& gg) {
    GraphNode* l = described(gg, p, {gg.neuron("x", {2, 3}, dtype)});
    qycompiler_layer::intermedia_buf_info_st info;
    bound_object<T>(gg)->get_global_buffer_size(l->id, info);
  };
}

// The braces fill axis, size and step in that order.
layer_param unfold(int axis, int size, int step) {
  layer_param p(QYNET_UNFOLD);
  p.layer_param_u.unfold_param = {axis, size, step};
  return p;
}

layer_param with_order(std::vector<int> order) {
  layer_param p(QYNET_TRANSPOSE);
  // Entries beyond the given ones keep what layer_param set, so with_order({}) changes nothing;
  // the cases that use it supply the order as a second input. The order must not be longer than
  // the parameter's array.
  for (size_t i = 0; i < order.size(); ++i) p.layer_param_u.transpose_param.order[i] = order[i];
  return p;
}

// Each row names a chip, an action and the pattern that its stderr must match. Fixed texts go
// through assertion(), while rows with a varying layer id are written as patterns directly. Where
// "layer_id:0" is spelled out, it holds because the graph of that case has a single layer.
TEST(SelectionLayoutStops, EveryFatalTextAndPlaceholder) {
  // Spelled as the layers print it; a corrected spelling here would no longer match.
  const std::string unknown_process = "layer id [0-9]+ unkown layer process!";
  // Matches an assertion whose condition is a bare 0, printed after a closing bracket, and whose
  // message is "none.".
  const std::string temporal_stop = "\\] 0\n(.|\n)*ASSERT info: none\\.";
  struct Case {
    const char* chip;
    Action run;
    std::string pattern;
  };
  const layer_param sort(QYNET_SORT_PER_DIM), topk(QYNET_TOPK), wsg(QYNET_WHERE_SQUEEZE_GATHER);
  const layer_param where(QYNET_WHERE), mask(QYNET_UPSAMPLEMASK), ts(QYNET_TEMPORAL_SHIFT);
  const layer_param ssd(QYNET_SSD_DETECT_OUT), yolov3(QYNET_YOLOV3_DETECT_OUT);
  const layer_param tile(QYNET_TILE), tri(QYNET_TRIANGULARIZE);
  layer_param topk_dim = topk;
  // One past the last axis of the [2, 3] input, whose valid range is [0, 2).
  topk_dim.layer_param_u.topk_param.dim = 2;
  const Ins x23 = inputs({{2, 3}});
  // A k of the right kind with no elements and no values, which leads to the stop about an absent
  // host value.
  const Extra shape_k = extra<int>("k", QYNET_NEURON_SHAPE, DTYPE_INT32, {0}, {});
  // This one and the next break one rule each against a [2, 3] input: the first has two dims where
  // one is needed, the second has three counts for two axes.
  const Extra counts_2d = extra<int>("c", QYNET_NEURON_SHAPE, DTYPE_INT32, {2, 1}, {1, 1});
  const Extra counts_3 = extra<int>("c", QYNET_NEURON_SHAPE, DTYPE_INT32, {3}, {1, 1, 1});
  // Well formed, so the case that uses it gets past the checks on the counts and stops at the
  // number of inputs.
  const Extra counts_2 = extra<int>("c", QYNET_NEURON_SHAPE, DTYPE_INT32, {2}, {1, 1});
  const Extra cpu_const = extra<int>("s", QYNET_CPU_CONST, DTYPE_INT32, {2}, {});
  // The three orders fail one after the other: two dims, then one entry for two axes, then a float
  // type. The last has the right rank and length, so the type check is the one that stops it.
  const Extra order_2d = extra<int>("o", QYNET_NEURON_SHAPE, DTYPE_INT32, {1, 2}, {1, 0});
  const Extra order_1 = extra<int>("o", QYNET_NEURON_SHAPE, DTYPE_INT32, {1}, {0});
  const Extra order_fp = extra<float>("o", QYNET_NEURON_SHAPE, DTYPE_FP32, {2}, {1, 0});
  // Values are chosen to pass the earlier checks and fail the one named. For unfold, (1, 4, 1)
  // asks for a window of 4 on an axis of 3, and (1, 2, 0) has a valid axis and size, so it gets as
  // far as the step. For transpose, an entry of -3 is reported as -1, that is -3 plus the two
  // dims, and an entry of 2 is reported as it stands.
  const std::vector<Case> cases = {
      // sort and top-k
      {"QY7104", buffer_of<qycompiler_sortlayer>(sort, DTYPE_INT32),
       assertion("data_type == DTYPE_INT8 || data_type == DTYPE_UINT8 || data_type == DTYPE_FP32",
                 "in_tensor_id:0 tensor data_type:6 only support DTYPE_UINT8: 3, DTYPE_INT8: 2, "
                 "DTYPE_FP32: 0")},
      {"QY7104", local_of<qycompiler_sortlayer>(sort), unknown_process},
      {"QY7104", local_of<qycompiler_topklayer>(topk), unknown_process},
      {"QY7102", chip_global_of<qycompiler_sortlayer>(sort), "not support QY7102 TPU"},
      {"QY7104", chip_global_of<qycompiler_sortlayer>(sort),
       "qy7104_global_sort_ctrl: sort layer \"out\" has no index output"},
      {"QY7104X", chip_global_of<qycompiler_sortlayer>(sort), "unkown QY TPU"},
      {"QY7104X", infer_of<qycompiler_topklayer>(topk, inputs({{2, 3}, {1}, {2}}), 2),
       assertion("in_tensors.size() == 1 || in_tensors.size() == 2", "none.")},
      {"QY7104X", infer_of<qycompiler_topklayer>(topk, x23, 1),
       assertion("out_tensors.size() == 2", "none.")},
      {"QY7104X", infer_of<qycompiler_topklayer>(topk_dim, x23, 2),
       assertion("p.dim >= 0 && p.dim < dims", "layer_id:0, topk dim:2 should lie in [0, 2)")},
      {"QY7104X", infer_of<qycompiler_topklayer>(topk, inputs({{2, 3}}, DTYPE_FP32, {shape_k}), 2),
       "layer_id:0, the k input k holds no host value"},
      // tile and transpose
      {"QY7104X", infer_of<Tile>(tile, inputs({{2, 3}}, DTYPE_FP32, {counts_2d})),
       assertion("ins[1]->param.dims == 1", "layer_id: 0, ins[1] dims:2 should be 1")},
      {"QY7104X", infer_of<Tile>(tile, inputs({{2, 3}}, DTYPE_FP32, {counts_3})),
       assertion("ins[1]->param.shape[0] == ins[0]->param.dims",
                 "layer_id: 0, ins[1] shape[0]:3 should be equal to ins[0] dims:2")},
      {"QY7104X", infer_of<Tile>(tile, inputs({}, DTYPE_FP32, {cpu_const})),
       assertion("ins[0]->is(QYNET_NEURON_SHAPE)",
                 "layer_id:0 input_edges ins[0] is not QYNET_NEURON_SHAPE:7")},
      {"QY7104X",
       // Three inputs: the count check names the expected two.
       infer_of<Tile>(tile,
                      [=](GeneralGraph& gg) {
                        // The Ins returned by inputs() is called at once on this graph, which
                        // yields the neuron and the counts; the extra neuron then raises the
                        // number of inputs to 3, against 1 + 1 with the counts as a tensor.
                        std::vector<GraphEdge*> ins = inputs({{4, 3}}, DTYPE_FP32, {counts_2})(gg);
                        ins.push_back(gg.neuron("third", {1}));
                        return ins;
                      }),
       assertion("(int)ins.size() == 1 + coeff_is_dynamic",
                 "layer_id:0,  ins.size():3 , (1 + coeff_is_dynamic):2")},
      {"QY7104X",
       infer_of<qycompiler_transposelayer>(with_order({}),
                                           inputs({{2, 3}}, DTYPE_FP32, {order_2d})),
       assertion("ins[1]->param.dims == 1", "layer_id: 0, ins[1] dims:2 should be 1")},
      {"QY7104X",
       infer_of<qycompiler_transposelayer>(with_order({}), inputs({{2, 3}}, DTYPE_FP32, {order_1})),
       assertion("ins[1]->param.shape[0] == in->param.dims",
                 "layer_id: 0, ins[1] shape[0]:1 should be equal to in dims:2")},
      {"QY7104X",
       infer_of<qycompiler_transposelayer>(with_order({}),
                                           inputs({{2, 3}}, DTYPE_FP32, {order_fp})),
       assertion("ins[1]->get_data_type() == DTYPE_INT32",
                 "layer_id:0 input_edges ins[1] data_type:0 should be DTYPE_INT32: 6")},
      {"QY7104X", infer_of<qycompiler_transposelayer>(with_order({0, 2}), x23),
       assertion("pos >= 0 && pos < in->param.dims", "0 <= pos:2 < in dims:2")},
      {"QY7104X", infer_of<qycompiler_transposelayer>(with_order({-3, 0}), x23),
       assertion("pos >= 0 && pos < in->param.dims", "0 <= pos:-1 < in dims:2")},
      // triangularize and unfold
      {"QY7104X", infer_of<Triangularize>(tri, x23, 2),
       assertion("ins.size() == 1 && outs.size() == 1", "none.")},
      {"QY7104", infer_of<qycompiler_unfoldlayer>(unfold(1, 2, 1), inputs({{2, 3}}, DTYPE_FP16)),
       assertion("ins[0]->get_data_type() == DTYPE_FP32",
                 "layer_id: 0, input_edges ins[0] data_type:1  should be DTYPE_FP32: 0")},
      {"QY7104", infer_of<qycompiler_unfoldlayer>(unfold(-1, 2, 1), x23),
       assertion("param.axis >= 0 && param.axis < ins[0]->param.dims",
                 "layer_id: 0,0 <= axis:-1 < ins[0] dims:2")},
      {"QY7104", infer_of<qycompiler_unfoldlayer>(unfold(1, 4, 1), x23),
       assertion("param.size <= input_shape[param.axis]",
                 "layer_id: 0, param.size:4 < input_shape[param.axis]:3, param.axis:1")},
      {"QY7104", infer_of<qycompiler_unfoldlayer>(unfold(1, 2, 0), x23),
       assertion("param.step > 0", "layer_id: 0, param.step:0")},
      {"QY7102", chip_global_of<qycompiler_unfoldlayer>(unfold(1, 2, 1)),
       "Unfold layer is not supported on this backend yet!"},
      {"QY5180", chip_global_of<qycompiler_unfoldlayer>(unfold(1, 2, 1)),
       "Unfold layer is not supported on this backend yet!"},
      {"QY7104", chip_global_of<qycompiler_unfoldlayer>(unfold(1, 2, 1)),
       "qy7104_global_unfold_ctrl: the backend binding is not the QY7104.s"},
      {"Corvid2", chip_global_of<qycompiler_unfoldlayer>(unfold(1, 2, 1)), "Unkown QY TPU!"},
      // upsample-mask
      {"QY7104X", infer_of<qycompiler_upsamplemasklayer>(mask, inputs({{2, 3, 4}, {2, 3, 4}})),
       assertion("(in_tensor->param.dims) == (4)", "in_tensor->param.dims=3 vs 4=4")},
      {"QY7104X", local_of<qycompiler_upsamplemasklayer>(mask), unknown_process},
      {"QY7102", global_of<qycompiler_upsamplemasklayer>(mask),
       "layer id [0-9]+: QYNET_UPSAMPLEMASK is not supported on this chip"},
      {"QY5180", global_of<qycompiler_upsamplemasklayer>(mask),
       "layer id [0-9]+: QYNET_UPSAMPLEMASK is not supported on this chip"},
      // where and where-squeeze-gather
      {"QY7104X", buffer_of<qycompiler_wherelayer>(where, DTYPE_INT8),
       assertion("data_type == DTYPE_FP32 || data_type == DTYPE_INT32",
                 "in_tensor_id:0, tensor data_type:2 should be DTYPE_FP32:0")},
      {"QY7104X", local_of<qycompiler_wherelayer>(where),
       "layer id [0-9]+ unkown local layer process!"},
      {"QY7104X", global_of<qycompiler_wherelayer>(where),
       "layer id [0-9]+ unkown global layer process!"},
      {"QY7104", local_of<qycompiler_where_squeeze_gatherlayer>(wsg),
       "layer id [0-9]+ unkown local layer process!"},
      {"QY7104", global_of<qycompiler_where_squeeze_gatherlayer>(wsg),
       "layer id [0-9]+ unkown global layer process!"},
      {"QY7104X", buffer_of<qycompiler_where_squeeze_gatherlayer>(wsg, DTYPE_FP32),
       "layer_id:[0-9]+, 1 inputs for 1 outputs: one data input per output and a mask are needed"},
      // detection outputs
      {"QY7104X", local_of<qycompiler_ssd_detect_outlayer>(ssd), unknown_process},
      {"QY7104X", global_of<qycompiler_ssd_detect_outlayer>(ssd), unknown_process},
      {"QY7104", local_of<qycompiler_yolov3_detect_outlayer>(yolov3), unknown_process},
      {"QY7102", global_of<qycompiler_yolov3_detect_outlayer>(yolov3), unknown_process},
      // temporal shift: never lowered
      {"QY7104X", local_of<qycompiler_temporalshiftlayer>(ts), temporal_stop},
      {"QY5180", global_of<qycompiler_temporalshiftlayer>(ts), temporal_stop},
  };
  for (const Case& c : cases) {
    GeneralGraph gg(c.chip);
    // The graph is built in the parent, but c.run works on the child's copy. Unlike the table of
    // the region-of-interest tests, no exit follows the call: if it returns, gtest itself reports
    // that the statement did not end the process.
    EXPECT_EXIT(c.run(gg), ::testing::ExitedWithCode(255), c.pattern) << c.chip << " " << c.pattern;
  }
}

}  // namespace
}  // namespace qytest
