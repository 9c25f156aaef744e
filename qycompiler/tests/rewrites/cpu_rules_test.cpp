// Rules over host layers: fused host operators, resize layouts, adaptive
// pools as reductions and gathers as strided slices. numpy (with torch for
// ROI align, grids and adaptive pools) evaluates every graph before and
// after; fused records are compared with struct-packed bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "python_batch.h"
#include "qycpu_params.h"
#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Fixture whose builders each put one small graph into g without running a rule. The table tests
// hand a builder, the layer kinds expected afterwards and an optional check to run_rule_cases; the
// other tests call a rule directly on the layer producing a named tensor. Tensors are looked up by
// name with T(), so a lookup after a rewrite gives the new producer, or null for a tensor that was
// dropped.
class CpuRules : public RuleGraphTest {
 public:
  // GATHER(axis) of x [2, 7, 4] by constant indices, then a ReLU.
  void gather(int axis, std::vector<int32_t> idx) {
    input("x", {2, 7, 4});
    shape_const("i", idx);
    GraphNode* l = uninferred(QYNET_CPU, {"x", "i"}, {"y"});
    cpu_gather rec{axis};
    l->to_cpu_layer(CPU_GATHER, rec);
    // The record keeps the axis as given, so a rule sees negative values too; only the declared
    // shape needs the normalized one. Axis -2 of the 3 dims becomes 1, and three indices give y
    // the shape [2, 3, 4].
    const int a = axis < 0 ? axis + 3 : axis;
    std::vector<int> shape = {2, 7, 4};
    shape[a] = static_cast<int>(idx.size());
    l->outs[0]->param = rule_tensor(QYNET_NEURON, DTYPE_FP32, shape);
    L(QYNET_RELU, {"y"}, {"z"});
  }
  // Reads a union member, so it means something only once y's producer has become a STRIDESLICE.
  const stride_slice_layer_param& slice() const {
    return T("y")->in->param.layer_param_u.stride_slice_param;
  }

  // A host layer of a kind with its record; the outputs get the given
  // FP32 shapes (the host library infers nothing here).
  template <typename Rec>
  GraphNode* host(CPU_LAYER_TYPE_T kind, const Rec& rec, std::vector<std::string> ins,
                  std::vector<std::string> outs, std::vector<std::vector<int>> shapes) {
    GraphNode* l = uninferred(QYNET_CPU, ins, outs);
    // The record arrives const, so the layer is handed a local mutable copy.
    Rec copy = rec;
    l->to_cpu_layer(kind, copy);
    // Needs one shape per output. An output of another type is retyped afterwards with shaped(),
    // as fpn() does for restore.
    for (size_t i = 0; i < outs.size(); ++i)
      T(outs[i])->param = rule_tensor(QYNET_NEURON, DTYPE_FP32, shapes[i]);
    return l;
  }
  // Replaces the whole param of a tensor that a layer has already declared; it creates none.
  void shaped(const std::string& name, std::vector<int> shape, DATA_TYPE_T dtype = DTYPE_FP32) {
    T(name)->param = rule_tensor(QYNET_NEURON, dtype, shape);
  }
  std::vector<std::string> names(const std::vector<GraphEdge*>& ts) const {
    std::vector<std::string> n;
    for (const GraphEdge* t : ts) n.push_back(t->name);
    return n;
  }

  // cond [6] (0/1) -> WHERE (K, 1) -> SQUEEZE -> CPU GATHERs of d0 [6, 3]
  // (axis 0), d1 [2, 6] (axis 1), d2 [2, 3, 6] (axis -1), ... `gathers` of
  // them, cycling.
  void where_chain(bool device_where, int gathers, std::vector<int> where_shape = {6, 1}) {
    input("cond", {6}, DTYPE_INT32);
    // Overrides the feed with 0/1 values, each being 1 with a chance of about 0.6, so the number
    // of selected indices varies with the data.
    feed_overrides += "feeds['cond'] = (rng.random(6) > 0.4).astype(np.int32)\n";
    if (device_where) {
      uninferred(QYNET_WHERE, {"cond"}, {"w"});
    } else {
      // The host form sets only the op type and carries no parameter record, which is why it does
      // not go through host().
      uninferred(QYNET_CPU, {"cond"}, {"w"},
                 [](layer_param& p) { p.layer_param_u.cpu_param.op_type = CPU_WHERE; });
    }
    shaped("w", where_shape, DTYPE_INT32);
    // SQUEEZE can drop axis 1 only from a [n, 1] list. With any other shape the graph ends at the
    // WHERE, and `gathers` has no effect.
    if (where_shape.size() != 2 || where_shape[1] != 1) return;
    L(QYNET_SQUEEZE_DIM, {"w"}, {"r"}, [](layer_param& p) {
      p.layer_param_u.squeeze_dim_param.axis_list[0] = 1;
      p.layer_param_u.squeeze_dim_param.axis_num = 1;
    });
    // Each data shape has size 6 on the axis gathered at the same position below, so every index
    // WHERE can give for the six conditions (0 to 5) is in range.
    const std::vector<std::vector<int>> data = {{6, 3}, {2, 6}, {2, 3, 6}};
    const int axes[3] = {0, 1, -1};
    for (int i = 0; i < gathers; ++i) {
      const std::string d = "d" + std::to_string(i), y = "y" + std::to_string(i);
      input(d, data[i % 3]);
      // The output is declared with the shape of its input, an upper bound reached when all six
      // conditions hold; the real size on the gathered axis depends on cond.
      host(CPU_GATHER, cpu_gather{axes[i % 3]}, {d, "r"}, {y}, {data[i % 3]});
    }
  }

  // ROI rows [n, 5] of images 0..images-1 with boxes whose sides spread
  // over `spread` pixels.
  void rois(const std::string& name, int n, int images, int spread) {
    input(name, {n, 5});
    char line[256];
    // Column 0 is an image index, floor(r * images), so 2 images give 0 or 1. Columns 1 and 2 are
    // one corner within 16 pixels, and columns 3 and 4 add 2 to 2 + spread to it, which keeps both
    // sides positive. The text must fit the buffer, as snprintf would cut off the final feeds
    // assignment.
    snprintf(line, sizeof(line),
             "r = rng.random((%d, 5)).astype(np.float32)\n"
             "r[:, 0] = np.floor(r[:, 0] * %d)\n"
             "r[:, 1:3] *= 16\n"
             "r[:, 3:5] = r[:, 1:3] + 2 + r[:, 3:5] * %d\n"
             "feeds['%s'] = r\n",
             n, images, spread, name.c_str());
    feed_overrides += line;
  }

  // rois [12, 5] -> DISTRIBUTE (levels 2..5) -> four ROI aligns over maps
  // m0..m3 -> CONCAT; with `stray`, level 3's align feeds a ReLU instead;
  // with `swapped`, the CONCAT reads levels 0 and 1 the other way round.
  void fpn(bool stray, bool swapped = false) {
    rois("rois", 12, 1, 400);
    const cpu_distribute_fpn_proposals_param d = {224, 4, 5, 2, 0, {}};
    // Three rows per level is a nominal split of the 12 RoIs; how many rows a level really gets
    // depends on the box sizes.
    host(CPU_DISTRIBUTE_FPN_PROPOSALS, d, {"rois"}, {"l0", "l1", "l2", "l3", "restore"},
         {{3, 5}, {3, 5}, {3, 5}, {3, 5}, {12}});
    shaped("restore", {12}, DTYPE_INT32);
    std::vector<std::string> aligned;
    for (int i = 0; i < 4; ++i) {
      const std::string m = "m" + std::to_string(i), a = "a" + std::to_string(i);
      // Sides run 64, 32, 16, 8 while the scales below run 1/4, 1/8, 1/16, 1/32, so each map
      // covers the same 256 pixels of the image.
      const int side = 64 >> i;
      input(m, {1, 2, side, side});
      // No two levels share a record: the scale halves each time and the last two values
      // alternate. A fused record with its levels mixed up therefore differs from the bytes packed
      // in FusedBlobsMatchStructPack.
      const cpu_pytorch_roi_align_param r = {
          2, 3, 1.0f / static_cast<float>(4 << i), 2 - (i % 2), static_cast<uint8_t>(i % 2), {}};
      host(CPU_PYTORCH_ROI_ALIGN, r, {m, "l" + std::to_string(i)}, {a}, {{3, 2, 2, 3}});
      if (!(stray && i == 3)) aligned.push_back(a);
    }
    if (stray) L(QYNET_RELU, {"a3"}, {"a3r"});
    // Only the order of the CONCAT inputs changes; each align still reads its own level and map.
    if (swapped) std::swap(aligned[0], aligned[1]);
    uninferred(QYNET_CONCAT, aligned, {"feat"});
    // Three rows for each concatenated level: 12 normally, 9 when level 3 is left out.
    shaped("feat", {3 * static_cast<int>(aligned.size()), 2, 2, 3});
  }

  // theta [2, 2, 3], size (2, 3, 7, 9) -> AFFINE_GRID_GENERATOR -> grid
  // [2, 7, 9, 2] -> GRID_SAMPLER over image [2, 3, 5, 6].
  void affine_grid(int interp, int padding) {
    input("theta", {2, 2, 3});
    // Scales the values already fed instead of replacing them, so this line relies on
    // feeds['theta'] being filled before the overrides run.
    feed_overrides += "feeds['theta'] = feeds['theta'] / 4\n";
    // The size must agree with the other shapes: 2 is the batch of theta and image, 3 the image
    // channels, and 7 x 9 the grid. The generator's record repeats 2, 7 and 9 but not the
    // channels.
    shape_const("size", {2, 3, 7, 9});
    input("image", {2, 3, 5, 6});
    const cpu_affine_grid_generator_param gen = {1, {}, 2, 7, 9};
    host(CPU_AFFINE_GRID_GENERATOR, gen, {"theta", "size"}, {"grid"}, {{2, 7, 9, 2}});
    const cpu_grid_sampler_param smp = {interp, padding, 1, {}};
    host(CPU_GRID_SAMPLER, smp, {"image", "grid"}, {"out"}, {{2, 3, 7, 9}});
  }

  // x [1, 6, 8, 3] (NHWC) -> TRANSPOSE (0, 3, 1, 2) -> RESIZE to 12 x 16 ->
  // TRANSPOSE (0, 2, 3, 1); `shared` lets a ReLU read the first transpose too.
  void resize(bool shared, int nearest) {
    input("x", {1, 6, 8, 3});
    // The returned lambda captures its own copy of the order, as the parameter is gone by the time
    // the layer is set up.
    auto order = [](std::vector<int> o) {
      return [o](layer_param& p) {
        std::copy(o.begin(), o.end(), p.layer_param_u.transpose_param.order);
      };
    };
    L(QYNET_TRANSPOSE, {"x"}, {"xt"}, order({0, 3, 1, 2}));
    if (shared) L(QYNET_RELU, {"xt"}, {"xr"});
    // The two zeros before the 12 x 16 size are the layout flags. They start as 0 because the
    // resize reads and writes channels first between the transposes; the rule sets them to 1 when
    // it absorbs a transpose.
    const cpu_resize_interpolation_param r = {0, 1, nearest, 0, 0, 12, 16};
    host(CPU_RESIZE_INTERPOLATION, r, {"xt"}, {"rs"}, {{1, 3, 12, 16}});
    L(QYNET_TRANSPOSE, {"rs"}, {"y"}, order({0, 2, 3, 1}));
  }
  // Valid only when y comes straight from the resize, that is after the second transpose has been
  // folded away.
  const cpu_resize_interpolation_param& resize_record() const {
    return *T("y")->in->cpu_param<cpu_resize_interpolation_param>(nullptr);
  }

  // x [2, 3, 5, 7] -> adaptive pool of a kind to `size`.
  void adaptive(int kind, std::vector<int> size) {
    // The kind is a plain int so that a case can pass a bare number as well as an enum name. The
    // third size in the record is 0, since this input has only two spatial dims.
    input("x", {2, 3, 5, 7});
    cpu_adaptive_pool_param_t rec = {{size[0], size[1], 0}};
    host(static_cast<CPU_LAYER_TYPE_T>(kind), rec, {"x"}, {"y"}, {{2, 3, size[0], size[1]}});
  }
};

using Case = RuleCase<CpuRules>;

TEST(CpuRulesTables, AscendingConstantGathersBecomeStridedSlices) {
  const std::vector<std::string> kept = {"QYNET_CPU", "QYNET_RELU", "QYNET_SHAPE_CONST"};
  const std::vector<Case> cases = {
      {"axis -2, indices 1 3 5",
       [](CpuRules& f) {
         f.gather(-2, {1, 3, 5});
       },
       {"QYNET_RELU", "QYNET_STRIDESLICE"},
       [](CpuRules& f) {
         const stride_slice_layer_param& s = f.slice();
         EXPECT_EQ(s.shape_size, 3);
         // Indices 1 3 5 become begin 1, stride 2 and end 6, one past the last index.
         EXPECT_EQ(s.begin_index[1], 1);
         EXPECT_EQ(s.end_index[1], 6);
         EXPECT_EQ(std::vector<int>(s.stride, s.stride + 3), (std::vector<int>{1, 2, 1}));
         // The masks are bit sets by dim: 5 is binary 101, which leaves dims 0 and 2 unbounded and
         // keeps the explicit bounds on axis 1.
         EXPECT_EQ(s.begin_mask, 5);
         EXPECT_EQ(s.end_mask, 5);
         EXPECT_EQ(f.T("y")->param.shape[1], 3);
         // The index list is now part of the parameters, so x is the only input and the
         // SHAPE_CONST layer disappears from the expected kinds.
         EXPECT_EQ(f.T("y")->in->ins.size(), 1u);
       }},
      {"axis 1, index -1",
       [](CpuRules& f) { f.gather(1, {-1}); },
       {"QYNET_RELU", "QYNET_STRIDESLICE"},
       [](CpuRules& f) {
         // The end of a slice at -1 would be -1 + 1 = 0, which selects nothing. The end of axis 1
         // is therefore masked as well, giving binary 111 = 7, and the slice runs from the last
         // element to the end of the axis.
         EXPECT_EQ(f.slice().begin_index[1], -1);
         EXPECT_EQ(f.slice().end_mask, 7);
       }},
      {"indices 1 3 6",
       [](CpuRules& f) {
         // The steps are 2 and then 3, so no single stride fits.
         f.gather(1, {1, 3, 6});
       },
       kept, nullptr},
      {"indices -1 0",
       [](CpuRules& f) {
         // The step is an even 1, but the indices mean elements 6 and 0. A slice starting at -1
         // stops at the end of the axis and does not wrap around.
         f.gather(1, {-1, 0});
       },
       kept, nullptr},
      {"indices 3 2 1",
       [](CpuRules& f) {
         // The step is even but negative, and the rule takes ascending lists only.
         f.gather(1, {3, 2, 1});
       },
       kept, nullptr},
  };
  run_rule_cases(cases);
}

// An index past the axis is no slice of it (numpy cannot evaluate it).
TEST_F(CpuRules, IndexPastTheAxisStaysOnTheHost) {
  // The axis has indices 0 to 6. A slice 1:8:6 would be clipped to the axis and quietly return one
  // element instead of two.
  gather(1, {1, 7});
  EXPECT_FALSE(qy_filter_cpu_gather(g, T("y")->in));
  EXPECT_TRUE(T("y")->in->is(CPU_GATHER));
}

// GATHERs by the range (start, delta, limit) of scalar shape tensors (1, 2,
// 7): on
// axis 1 of two 4-dim inputs (sharing the padded tensors) and on axis 0 of
// a 1-dim input; numpy evaluates the graph before and after.
TEST_F(CpuRules, RangeGathersBecomeSlicesByShapeTensors) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy not available for the oracle";
  // Stands for indices 1, 3, 5, which is why idx is declared with 3 entries below.
  const int32_t range[3] = {1, 2, 7};
  const char* parts[3] = {"start", "delta", "limit"};
  for (int i = 0; i < 3; ++i)
    g->add_shape_const_layer(parts[i], nullptr, 0, DTYPE_INT32, &range[i], -1);
  uninferred(QYNET_SHAPE_RANGE, {"start", "delta", "limit"}, {"idx"});
  T("idx")->param = rule_tensor(QYNET_NEURON_SHAPE, DTYPE_INT32, {3});
  input("x", {2, 7, 4, 3});
  input("x2", {1, 7, 2, 2});
  input("v", {7});
  host(CPU_GATHER, cpu_gather{1}, {"x", "idx"}, {"y"}, {{2, 3, 4, 3}});
  // Axis -3 of 4 dims is axis 1, so this gather needs the same padding as the first one.
  host(CPU_GATHER, cpu_gather{-3}, {"x2", "idx"}, {"y2"}, {{1, 3, 2, 2}});
  host(CPU_GATHER, cpu_gather{0}, {"v", "idx"}, {"y3"}, {{3}});
  // Taken before any rule runs, since the rules change g in place.
  const std::string before = interpret_graph(*g, "before");
  const std::string feeds = interpreter_feeds(*g);

  ASSERT_TRUE(qy_filter_cpu_gather(g, T("y")->in));
  GraphNode* y = T("y")->in;
  EXPECT_TRUE(y->is(QYNET_STRIDESLICE));
  // The slice reads begin, end, stride, so limit comes before delta although the range lists delta
  // second. Each scalar is widened to the 4 dims of x with one entry on the left and two on the
  // right, filled with 0 for the bounds and 1 for the stride: begin [0, 1, 0, 0], end [0, 7, 0,
  // 0], stride [1, 2, 1, 1].
  EXPECT_EQ(names(y->ins), (std::vector<std::string>{"x", "start@pack_1_2_0", "limit@pack_1_2_0",
                                                     "delta@pack_1_2_1"}));
  EXPECT_NE(T("start@expand1"), nullptr);
  EXPECT_NE(T("start@expand1@leftpad_1_0"), nullptr);
  EXPECT_NE(T("delta@expand1@rightpad_2_1"), nullptr);
  const int layers = g->layer_num();
  ASSERT_TRUE(qy_filter_cpu_gather(g, T("y2")->in));
  EXPECT_EQ(g->layer_num(), layers);  // the padded tensors are shared
  EXPECT_EQ(T("y2")->in->ins, (std::vector<GraphEdge*>{T("x2"), y->ins[1], y->ins[2], y->ins[3]}));
  ASSERT_TRUE(qy_filter_cpu_gather(g, T("y3")->in));
  // A 1-dim input needs no padding, so the slice reads the one-element tensors directly.
  EXPECT_EQ(names(T("y3")->in->ins),
            (std::vector<std::string>{"v", "start@expand1", "limit@expand1", "delta@expand1"}));
  // The last reader gone, the range layer and its list went too.
  EXPECT_EQ(T("idx"), nullptr);
  EXPECT_EQ(check_links(*g), "");

  PythonBatch batch;
  batch.add(make_temp_dir(),
            compare_script(before, interpret_graph(*g, "after"), feeds, {"y", "y2", "y3"}));
  EXPECT_EQ(batch.run(), std::vector<int>{0});
}

// ---- host-operator fusions

TEST(CpuRulesTables, HostChainsFuseAndComputeTheSame) {
  const std::vector<std::string> one = {"QYNET_CPU"};
  const std::vector<Case> cases = {
      {"WHERE, SQUEEZE, three gathers", [](CpuRules& f) { f.where_chain(true, 3); }, one,
       [](CpuRules& f) {
         GraphNode* l = f.T("y0")->in;
         ASSERT_TRUE(l->is(CPU_WHERE_SQUEEZE_GATHER));
         const cpu_where_squeeze_gather* p = l->cpu_param<cpu_where_squeeze_gather>(nullptr);
         // Unused slots hold 0, which is also a real axis, so the array alone does not tell how
         // many gathers were fused; the numbers of inputs and outputs do.
         EXPECT_EQ(std::vector<int>(p->axes, p->axes + 8),
                   (std::vector<int>{0, 1, -1, 0, 0, 0, 0, 0}));
         // The data inputs come in the order of the axes, and the condition is last.
         EXPECT_EQ(f.names(l->ins), (std::vector<std::string>{"d0", "d1", "d2", "cond"}));
         EXPECT_EQ(f.names(l->outs), (std::vector<std::string>{"y0", "y1", "y2"}));
         EXPECT_EQ(f.T("w"), nullptr);
         EXPECT_EQ(f.T("r"), nullptr);
       }},
      {"host WHERE, one gather", [](CpuRules& f) { f.where_chain(false, 1); }, one,
       [](CpuRules& f) { EXPECT_TRUE(f.T("y0")->in->is(CPU_WHERE_SQUEEZE_GATHER)); }},
      {"WHERE of two index columns",
       [](CpuRules& f) {
         f.where_chain(true, 0, {6, 2});
       },
       {"QYNET_WHERE"},
       nullptr},
      {"three masked selections on one mask",
       [](CpuRules& f) {
         f.input("mask", {4, 5}, DTYPE_INT32);
         f.feed_overrides += "feeds['mask'] = (rng.random((4, 5)) > 0.5).astype(np.int32)\n";
         for (const char* n : {"a", "b", "c"}) {
           f.input(n, {4, 5});
           f.uninferred(QYNET_MASKED_SELECT, {n, "mask"}, {std::string(n) + "s"});
           // Declares the most a selection can return: all 4 x 5 = 20 elements.
           f.shaped(std::string(n) + "s", {20});
         }
       },
       {"QYNET_MULTI_MASKED_SELECT"},
       [](CpuRules& f) {
         EXPECT_EQ(f.T("as")->in->param.layer_param_u.multi_masked_select_param.multi_num, 3);
       }},
      {"one masked selection",
       [](CpuRules& f) {
         f.input("mask", {4, 5}, DTYPE_INT32);
         f.input("a", {4, 5});
         f.uninferred(QYNET_MASKED_SELECT, {"a", "mask"}, {"as"});
         f.shaped("as", {20});
         // Gives the mask a second reader that is not a selection, so having two readers must not
         // be enough to trigger the fusion.
         f.L(QYNET_RELU, {"mask"}, {"mr"});
       },
       {"QYNET_MASKED_SELECT", "QYNET_RELU"},
       nullptr},
      {"split RoIs, two ROI aligns, concat",
       [](CpuRules& f) {
         f.input("x", {2, 4, 16, 16});
         f.rois("all", 6, 2, 12);
         // Splits the 6 RoIs by rows into 2 and 4. The CONCAT joins the results in the same order,
         // so one align over the unsplit list gives the same rows.
         f.L(QYNET_SPLIT_TF, {"all"}, {"p0", "p1"}, [](layer_param& p) {
           split_tf_layer_param_t& s = p.layer_param_u.split_tf_layer_param;
           s.shape_dim = 2;
           s.axis = 0;
           s.split_size[0] = 2;
           s.split_size[1] = 4;
           s.split_num = 2;
         });
         // Both aligns use this one record and the same map, as the single fused layer has room
         // for only one of each.
         const cpu_pytorch_roi_align_param r = {3, 2, 0.5f, 2, 1, {}};
         f.host(CPU_PYTORCH_ROI_ALIGN, r, {"x", "p0"}, {"a0"}, {{2, 4, 3, 2}});
         f.host(CPU_PYTORCH_ROI_ALIGN, r, {"x", "p1"}, {"a1"}, {{4, 4, 3, 2}});
         f.L(QYNET_CONCAT, {"a0", "a1"}, {"y"});
       },
       one,
       [](CpuRules& f) {
         GraphNode* l = f.T("y")->in;
         EXPECT_TRUE(l->is(CPU_PYTORCH_ROI_ALIGN));
         EXPECT_EQ(f.names(l->ins), (std::vector<std::string>{"x", "all"}));
       }},
      {"distribution, ROI align per level, concat", [](CpuRules& f) { f.fpn(false); }, one,
       [](CpuRules& f) {
         GraphNode* l = f.T("feat")->in;
         ASSERT_TRUE(l->is(CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT));
         EXPECT_EQ(f.names(l->ins), (std::vector<std::string>{"rois", "m0", "m1", "m2", "m3"}));
         // feat takes over from the CONCAT, while restore, the fifth output of the distribution,
         // has to survive the fusion.
         EXPECT_EQ(f.names(l->outs), (std::vector<std::string>{"feat", "restore"}));
         for (const char* gone : {"l0", "l3", "a0", "a3"}) EXPECT_EQ(f.T(gone), nullptr) << gone;
       }},
      {"a level's ROI align feeds another layer",
       [](CpuRules& f) { f.fpn(true); },
       {"QYNET_CONCAT", "QYNET_CPU", "QYNET_CPU", "QYNET_CPU", "QYNET_CPU", "QYNET_CPU",
        "QYNET_RELU"},
       nullptr},
      {"the four levels concatenated out of order",
       [](CpuRules& f) { f.fpn(false, true); },
       {"QYNET_CONCAT", "QYNET_CPU", "QYNET_CPU", "QYNET_CPU", "QYNET_CPU", "QYNET_CPU"},
       nullptr},
      {"affine grid and bilinear sampler",
       [](CpuRules& f) { f.affine_grid(0, 1); },
       {"QYNET_CPU", "QYNET_SHAPE_CONST"},
       [](CpuRules& f) {
         GraphNode* l = f.T("out")->in;
         EXPECT_TRUE(l->is(CPU_AFFINE_GRID_SAMPLER));
         // The generator's inputs come first and the image last. The size constant is still read,
         // so its layer remains in the expected kinds.
         EXPECT_EQ(f.names(l->ins), (std::vector<std::string>{"theta", "size", "image"}));
         EXPECT_EQ(f.T("grid"), nullptr);
       }},
      {"affine grid and nearest sampler, reflection",
       [](CpuRules& f) { f.affine_grid(1, 2); },
       {"QYNET_CPU", "QYNET_SHAPE_CONST"},
       nullptr},
      {"resize between NHWC transposes", [](CpuRules& f) { f.resize(false, 0); }, one,
       [](CpuRules& f) {
         EXPECT_EQ(f.resize_record().input_nhwc, 1);
         EXPECT_EQ(f.resize_record().output_nhwc, 1);
         EXPECT_EQ(f.T("y")->in->ins[0], f.T("x"));
       }},
      {"nearest resize whose fed transpose has another reader",
       [](CpuRules& f) { f.resize(true, 1); },
       {"QYNET_CPU", "QYNET_RELU", "QYNET_TRANSPOSE"},
       [](CpuRules& f) {
         // The ReLU keeps the first transpose alive, yet the resize bypasses it and reads x
         // itself. Only the second transpose goes, which leaves one in the expected kinds.
         EXPECT_EQ(f.resize_record().input_nhwc, 1);
         EXPECT_EQ(f.resize_record().output_nhwc, 1);
       }},
      {"adaptive average pool to 1 x 1",
       [](CpuRules& f) {
         f.adaptive(CPU_ADAPTIVE_AVGPOOL, {1, 1});
       },
       {"QYNET_REDUCE_FULL"},
       [](CpuRules& f) {
         const reduce_full_layer_param& r = f.T("y")->in->param.layer_param_u.reduce_full_param;
         // Pooling to 1 x 1 averages the whole of dims 2 and 3. Keeping the reduced dims preserves
         // the pool's [2, 3, 1, 1] output shape.
         EXPECT_EQ(r.keep_dims, 1);
         EXPECT_EQ(r.reduce_method, 0);
         EXPECT_EQ(r.axis_num, 2);
         EXPECT_EQ(r.axis_list[0], 2);
         EXPECT_EQ(r.axis_list[1], 3);
         EXPECT_EQ(r.out_dtype, DTYPE_FP32);
       }},
      {"adaptive max pool to 1 x 1",
       [](CpuRules& f) {
         f.adaptive(CPU_ADAPTIVE_MAXPOOL, {1, 1});
       },
       {"QYNET_REDUCE_FULL"},
       [](CpuRules& f) {
         // Max differs from average in the method number: 2 here against 0 above.
         EXPECT_EQ(f.T("y")->in->param.layer_param_u.reduce_full_param.reduce_method, 2);
       }},
      {"adaptive pool of kind 55 to 1 x 1",
       [](CpuRules& f) {
         f.adaptive(55, {1, 1});
       },
       {"QYNET_REDUCE_FULL"},
       nullptr},
      {"adaptive average pool to 2 x 2",
       [](CpuRules& f) {
         // Each of the four outputs covers only part of the 5 x 7 plane, which a reduction over
         // whole axes cannot express.
         f.adaptive(CPU_ADAPTIVE_AVGPOOL, {2, 2});
       },
       one, nullptr},
  };
  run_rule_cases(cases);
}

// The visited selection keeps its place last before the mask; the others
// go to the front in scan order.
TEST_F(CpuRules, MaskedSelectionsJoinInScanOrder) {
  input("mask", {4, 5}, DTYPE_INT32);
  input("other", {4, 5}, DTYPE_INT32);
  for (const char* n : {"b", "a", "c"}) {
    input(n, {4, 5});
    uninferred(QYNET_MASKED_SELECT, {n, "mask"}, {std::string(n) + "s"});
  }
  // The mask selected by another mask stays apart.
  uninferred(QYNET_MASKED_SELECT, {"mask", "other"}, {"ms"});
  // The mask's readers were added as b, a, c, and the rule starts at a. Putting each other
  // selection in front turns [a] into [b, a] and then [c, b, a], with outputs in the same order.
  GraphNode* a = T("as")->in;
  ASSERT_TRUE(qy_filter_masked_select(g, a));
  EXPECT_EQ(names(a->ins), (std::vector<std::string>{"c", "b", "a", "mask"}));
  EXPECT_EQ(names(a->outs), (std::vector<std::string>{"cs", "bs", "as"}));
  // The fused layer counts as one reader of the mask. The other reader takes the mask as data, not
  // as its mask, so it is not joined.
  EXPECT_EQ(T("mask")->outs, (std::vector<GraphNode*>{a, T("ms")->in}));
  EXPECT_TRUE(T("ms")->in->is(QYNET_MASKED_SELECT));
  EXPECT_EQ(g->layer_num(), 2);
  EXPECT_EQ(check_links(*g), "");
}

// Three refusals built one after another in the same graph; each rule is called on its own layer
// and must return false.
TEST_F(CpuRules, WhereRefusalsAndLimits) {
  // Two readers of the index list.
  where_chain(true, 1);
  // Fusing would remove w, which this ReLU still needs.
  L(QYNET_RELU, {"w"}, {"wr"});
  EXPECT_FALSE(qy_filter_where(g, T("w")->in));
  // A ROI align over parts of another kind of split stays.
  input("x", {1, 2, 8, 8});
  input("all", {4, 5});
  uninferred(QYNET_SPLIT, {"all"}, {"p0", "p1"});
  const cpu_pytorch_roi_align_param r = {2, 2, 1.0f, 1, 0, {}};
  host(CPU_PYTORCH_ROI_ALIGN, r, {"x", "p0"}, {"a0"}, {{2, 2, 2, 2}});
  host(CPU_PYTORCH_ROI_ALIGN, r, {"x", "p1"}, {"a1"}, {{2, 2, 2, 2}});
  uninferred(QYNET_CONCAT, {"a0", "a1"}, {"cat"});
  EXPECT_FALSE(qy_filter_roi_align(g, T("cat")->in));
  // Pools over more dims than the record holds stay on the host.
  input("x6", {1, 2, 3, 4, 5, 6});
  cpu_adaptive_pool_param_t ones = {{1, 1, 1}};
  host(CPU_ADAPTIVE_AVGPOOL, ones, {"x6"}, {"p6"}, {{1, 2, 1, 1, 1, 6}});
  EXPECT_FALSE(qy_filter_adaptive_pool(g, T("p6")->in));
}

// Each message once behind the one prefix of the fatal report.
TEST(CpuRulesDeath, FatalChecksReportTheirMessageOnce) {
  // In this style the child process runs the test again from its start instead of continuing from
  // a fork of the current state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // `at` names a tensor whose producer is handed to the rule, which is expected to abort with
  // `message`.
  struct Death {
    std::function<void(CpuRules&)> build;
    bool (*rule)(Graph*, GraphNode*);
    const char* at;
    const char* message;
  };
  const std::vector<Death> deaths = {
      {[](CpuRules& f) { f.where_chain(true, 9); }, qy_filter_where, "w",
       "gather_count:9 shouldn't larger than max_axes_count:8"},
      {[](CpuRules& f) {
         f.where_chain(true, 0, {6, 1, 1});
       },
       qy_filter_where, "w", "where_out dims:3 should be 2"},
      {[](CpuRules& f) {
         f.input("image", {1, 2, 4, 4});
         f.input("grid", {1, 3, 3, 2});
         f.input("extra", {1});
         f.host(CPU_GRID_SAMPLER, cpu_grid_sampler_param{0, 0, 0, {}}, {"image", "grid", "extra"},
                {"out"}, {{1, 2, 3, 3}});
       },
       qy_filter_grid_sampler, "out", "layer ins size:3 should be 2"},
      {[](CpuRules& f) {
         f.rois("rois", 4, 1, 40);
         f.host(CPU_DISTRIBUTE_FPN_PROPOSALS,
                cpu_distribute_fpn_proposals_param{224, 4, 5, 2, 0, {}}, {"rois"},
                {"l0", "l1", "l2", "l3"}, {{1, 5}, {1, 5}, {1, 5}, {1, 5}});
       },
       qy_filter_distribute_fpn_proposals, "l0", "layer outs size:4 should be 5"},
  };
  for (const Death& d : deaths) {
    // The graph is built inside the statement, so the child does all the work, with SetUp called
    // by hand because this is a plain TEST. The pattern wants the message right after the prefix
    // and a line end right after the message, so a repeated prefix or trailing text between them
    // would not match. The brackets are escaped because the text is a regular expression.
    EXPECT_DEATH(
        {
          CpuRules f;
          f.SetUp();
          d.build(f);
          d.rule(f.g, f.T(d.at)->in);
        },
        std::string("\\[QYCompiler:F\\] ASSERT info: ") + d.message + "\n");
  }
}

// The fused records byte for byte against Python's struct packing.
TEST(CpuRulesRecords, FusedBlobsMatchStructPack) {
  if (!python_has_numpy()) GTEST_SKIP() << "Python not available";
  // Each graph is built, rewritten by one rule at the layer producing
  // `at`, and the blob of the layer producing `fused` is kept.
  struct Blob {
    std::function<void(CpuRules&)> build;
    bool (*rule)(Graph*, GraphNode*);
    const char* at;
    const char* fused;
    const char* pack;
    std::string bytes;
  };
  // The '<' formats add no alignment of their own, so the padding after each one-byte field is
  // written as 3x, which packs zeros; the padding in the C++ records must be zero as well. The
  // distribution blob is a 20-byte header followed by four 20-byte align records, 100 bytes in
  // all.
  std::vector<Blob> blobs = {
      {[](CpuRules& f) { f.where_chain(false, 2); },
       qy_filter_where,
       "w",
       "y0",
       "struct.pack('<8i', 0, 1, 0, 0, 0, 0, 0, 0)",
       {}},
      {[](CpuRules& f) { f.affine_grid(0, 1); },
       qy_filter_grid_sampler,
       "out",
       "out",
       "struct.pack('<B3xiiiiiB3x', 1, 2, 7, 9, 0, 1, 1)",
       {}},
      {[](CpuRules& f) { f.fpn(false); },
       qy_filter_distribute_fpn_proposals,
       "l0",
       "feat",
       "struct.pack('<iiiiB3x', 224, 4, 5, 2, 0) + b''.join("
       "struct.pack('<iifiB3x', 2, 3, 1.0 / (4 << i), 2 - i % 2, i % 2) for i in range(4))",
       {}},
      {[](CpuRules& f) { f.resize(false, 1); },
       qy_filter_resize_interpolation,
       "rs",
       "y",
       "struct.pack('<7i', 0, 1, 1, 1, 1, 12, 16)",
       {}},
  };
  for (Blob& b : blobs) {
    SCOPED_TRACE(b.pack);
    CpuRules f;
    f.SetUp();
    b.build(f);
    // The layer is found through `at` before the rewrite and through `fused` after it, because the
    // rule may drop the first tensor, as it does with w.
    ASSERT_TRUE(b.rule(f.g, f.T(b.at)->in));
    const cpu_layer_param& cp = f.T(b.fused)->in->param.layer_param_u.cpu_param;
    char hex[3];
    // Takes the length from the layer, so a record that is too long or too short also fails the
    // comparison.
    for (int i = 0; i < cp.param_size; ++i) {
      snprintf(hex, sizeof(hex), "%02x", static_cast<const uint8_t*>(cp.param)[i]);
      b.bytes += hex;
    }
    f.TearDown();
  }
  // One script checks all blobs and collects the indices of those that differ, so a single run
  // reports every mismatch.
  std::string script = "import struct, sys\nbad = []\n";
  for (size_t i = 0; i < blobs.size(); ++i) {
    script += "if bytes.fromhex('" + blobs[i].bytes + "') != " + blobs[i].pack + ": bad.append(" +
              std::to_string(i) + ")\n";
  }
  // sys.exit with a string prints it and ends with status 1, while 0 means that all blobs matched.
  script += "sys.exit('blobs %s differ' % bad if bad else 0)\n";
  PythonBatch batch;
  batch.add(make_temp_dir(), script);
  EXPECT_EQ(batch.run(), std::vector<int>{0});
}

}  // namespace
